// The sequencer end to end: start-up files, the title, menus, loading a song
// and quitting, driven by scripts on the simulated clock and checked by
// screenshots, the card trace and the MIDI log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "e2e_support.h"

namespace {

// A start directory with the bundled start-up files and demo library.
class Sequencer : public EndToEndTest {
  protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        CopyData();
    }
    // The start directory, the MIDI log, the card trace and, through Shot and Png, the screenshots
    // all share dir. A second Run in one test therefore meets the files of the first, and a script
    // that reuses a picture name writes over it. Options go in before --script.
    RunResult Run(const std::string& script, const std::string& options = "") {
        return RunCommand(std::string(KALIMBORATRON) + " --start-dir " + dir.string() +
                              " --midi-out log:" + (dir / "midi.log").string() + " --mpu-trace " +
                              (dir / "trace.txt").string() + " " + options + " --script " +
                              Script(script).string(),
                          dir);
    }
    // Truncating makes the file exactly as long as bytes, which the tests of short files depend
    // on. The stream creates no directory, so kal must already be there when a name such as
    // kal/index.kal is written.
    void WriteBytes(const std::string& name, std::vector<uint8_t> bytes) {
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    fs::path Shot(const std::string& name) { return dir / name; }
    Image Png(const std::string& name) { return ReadPng(dir / name); }
};

// Ends the title with a key that does nothing, then works on the main screen.
const char* const PAST_TITLE = "wait 200\nkey Space\nwait 100\n";

// Colours are 0xRRGGBB, as Image::At gives them. Light red is the colour looked for where a
// pull-down or a question box should be open.
constexpr uint32_t BLACK = 0x000000, LIGHT_RED = 0xFF5555, CYAN = 0x00AAAA;

TEST_F(Sequencer, ScreensMatchTheirGoldenImagesInBothLayouts) {
    struct Layout {
        const char* adapter;
        const char* prefix;
    };
    // Both passes use the same screenshot names, so the pictures must be compared before the next
    // adapter runs. For hercules, title.png is held against shell/mono_title.png.
    for (Layout l : {Layout{"vga", "colour"}, Layout{"hercules", "mono"}}) {
        RunResult r = Run(std::string("wait 200\nscreenshot title.png\n") +
                              "key Space\nwait 100\n"
                              "screenshot main.png\nkey l\nwait 50\nkey s\nwait 100\n"
                              "screenshot load.png\nkey Esc\nwait 50\nkey Esc\nwait 50\nkey F8\n"
                              "wait 100\nscreenshot quit.png\nkey n\nwait 50\n",
                          std::string("--adapter ") + l.adapter);
        // Stops here on a failed run; otherwise the second pass could compare pictures left by the
        // first.
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (const char* screen : {"title", "main", "load", "quit"})
            ExpectMatchesGolden(Shot(std::string(screen) + ".png"),
                                std::string("shell/") + l.prefix + "_" + screen + ".png");
    }
}

TEST_F(Sequencer, KeyThatEndsTheTitleRunsAsACommand) {
    // PAST_TITLE is left out on purpose: the l is the first key pressed, so it has to end the
    // title and open the menu as well.
    RunResult r = Run("wait 200\nkey l\nwait 100\nscreenshot menu.png\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Image menu = Png("menu.png");
    EXPECT_EQ(menu.At(100, 30), LIGHT_RED);  // the LOAD pull-down is open
}

TEST_F(Sequencer, LoadingASongFromTheListSendsItsSettingsAndResets) {
    // No Down is sent, so Enter loads the name the cursor starts on. The tempo checked below holds
    // only while that name is GROOVE.
    RunResult r = Run(std::string(PAST_TITLE) + "key l\nkey s\nkey Right\nkey Enter\nwait 2000\n" +
                      "screenshot loaded.png\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string trace = ReadFile(dir / "trace.txt");
    // GROOVE's tempo 112 (0x70) and 4/4: 0xE4 24, 0xE6 4.
    EXPECT_NE(trace.find("> C E0\n"), std::string::npos);
    EXPECT_NE(trace.find("> D 70\n"), std::string::npos) << "tempo 112 sent";
    // Each message is one line of the log, so the count below is exact: 16 channels times 8 resets
    // is 128, and the 128 of the channel table make 256. One message more or less fails the test.
    std::string log = ReadFile(dir / "midi.log");
    // The controller resets on every channel, ending with 121 on channel 16.
    for (const char* message :
         {" B0 01 00\n", " B0 07 7F\n", " B0 0A 40\n", " B0 79 00\n", " BF 40 00\n", " BF 79 00\n"})
        EXPECT_NE(log.find(message), std::string::npos) << message;
    // Then the song's channel table: 128 messages.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 16 * 8 + 128);
    // The track table shows the song: its rows are filled with names.
    Image loaded = Png("loaded.png");
    ASSERT_GT(loaded.width, 0);
    int lit = 0;
    // Each comparison adds 1 for a pixel that is not the table's cyan, over the 130 pixels of one
    // line through row 1. An empty row would leave the sum near 0.
    for (int x = 60; x < 190; ++x) lit += loaded.At(x, 32) != CYAN;
    EXPECT_GT(lit, 5) << "the comment DRUMS on row 1";
}

// index.kal of 65,536 records: one more than the song list holds. The
// list takes the first 65,535, says so once, and its last name loads.
TEST_F(Sequencer, AnIndexLargerThanTheListListsWhatFitsAndLoadsItsLastName) {
    constexpr int RECORDS = 65536, RECORD_BYTES = 185;
    // The vector starts zeroed, so record bytes not set in the loop are 0. In all it holds 65,536
    // times 185, or 12,124,160 bytes.
    std::vector<uint8_t> index(std::size_t{RECORDS} * RECORD_BYTES);
    for (int k = 0; k < RECORDS; ++k) {
        uint8_t* r = index.data() + std::size_t(k) * RECORD_BYTES;
        char name[16];
        // Padding to five digits makes the names sort in the order of their numbers, and even
        // N65535 fits the 8-byte name field.
        std::snprintf(name, sizeof name, "N%05d", k);
        uint8_t tempo = 120;
        // Both assignments belong to the if, joined by the comma. ZIEL stands early in the file
        // but sorts after every N name, so it is last in the list only if the list is sorted.
        if (k == 100) std::snprintf(name, sizeof name, "ZIEL"), tempo = 101;  // last in the list
        // ZZZ would sort after ZIEL, but it is the 65,536th record and must be dropped. If it were
        // listed, the load could send its tempo 140 (8C) in place of 101 (65).
        if (k == RECORDS - 1) std::snprintf(name, sizeof name, "ZZZ"), tempo = 140;  // unlisted
        // A name is stored as a length byte and 8 characters padded with blanks; the tempo follows
        // at offset 9.
        std::memset(r + 1, ' ', 8);
        r[0] = static_cast<uint8_t>(std::strlen(name));
        std::memcpy(r + 1, name, r[0]);
        r[9] = tempo;
        r[11] = r[12] = 4;
    }
    WriteBytes("kal/index.kal", index);
    std::string script = std::string(PAST_TITLE) + "wait 100\nscreenshot full.png\nwait 2000\n" +
                         "key l\nkey s\nwait 50\nkey End\n";
    // End alone is not relied on to reach the last name; the Downs carry the cursor the rest of
    // the way before Enter loads it.
    for (int i = 0; i < 15; ++i) script += "key Down\n";
    script += "wait 50\nscreenshot end.png\nkey Enter\nwait 2000\n";
    RunResult r = Run(script);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectMatchesGolden(Shot("full.png"), "shell/colour_list_full.png");
    ExpectMatchesGolden(Shot("end.png"), "shell/colour_list_end.png");
    // The tempo command of the load, 0xE0, and its data byte.
    const std::string trace = ReadFile(dir / "trace.txt");
    // Searched from the end, because an earlier tempo command in the trace would not belong to
    // this load.
    const std::size_t tempoCommand = trace.rfind("> C E0\n");
    ASSERT_NE(tempoCommand, std::string::npos);
    // Starting at the command skips data bytes sent before it, so the first one found is the
    // tempo's own.
    const std::size_t data = trace.find("> D ", tempoCommand);
    ASSERT_NE(data, std::string::npos);
    EXPECT_EQ(trace.substr(data, 6), "> D 65") << "ZIEL's tempo 101";
}

TEST_F(Sequencer, QuitConfirmationTakesOnlyJNOrEsc) {
    // The keys x, 1 and Enter are pressed while the question is up, and asked.png is taken after
    // them, so it shows whether one of them closed it. The second F8 is answered with J to reach
    // the farewell screen.
    RunResult r = Run(std::string(PAST_TITLE) +
                      "key F8\nwait 50\nkey x\nkey 1\nkey Enter\nwait 50\nscreenshot asked.png\n"
                      "key n\nwait 50\nscreenshot declined.png\nkey F8\nwait 50\nkey j\nwait 100\n"
                      "screenshot farewell.png\nkey Space\nwait 50\nkey q\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Png("asked.png").At(60, 230), LIGHT_RED) << "the question is still up";
    EXPECT_NE(Png("declined.png").At(60, 230), LIGHT_RED) << "N closes it";
    Image farewell = Png("farewell.png");
    // One point near the corner and one where the question box stood: both black means the box
    // went along with the main screen.
    EXPECT_EQ(farewell.At(5, 5), BLACK);
    EXPECT_EQ(farewell.At(60, 230), BLACK);
}

TEST_F(Sequencer, MessageDurationZeroSilencesMessagesButNotQuestions) {
    // CREATE "A SONG" under a name that exists is refused with a timed message.
    const std::string script = std::string(PAST_TITLE) +
                               "key c\nkey s\nwait 50\ntype GROOVE\nkey Enter\nwait 200\n"
                               "screenshot refused.png\nwait 5000\nkey Esc\nkey Esc\nkey Esc\n"
                               "wait 50\nkey F8\nwait 50\nscreenshot asked.png\nkey n\n";
    RunResult shown = Run(script);
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    // Read into memory now, because the second run writes refused.png again.
    Image withMessage = Png("refused.png");
    // Byte 2 is the message duration, 0 here and 5 in the button test below. Byte 3 is the length
    // of the library name that follows it, kal.
    std::vector<uint8_t> config = {10, 8, 0, 3, 'k', 'a', 'l'};
    // Filled up to the full 28 bytes; a shorter config.kal ends the program with exit code 100.
    config.resize(28, 0);
    config[24] = 1;
    config[26] = 7;
    config[27] = 1;
    WriteBytes("config.kal", config);
    RunResult silent = Run(script);
    ASSERT_EQ(silent.exitCode, 0) << silent.err;
    Image without = Png("refused.png");
    long differing = 0;
    for (int y = 0; y < 350; ++y)
        for (int x = 0; x < 640; ++x) differing += withMessage.At(x, y) != without.At(x, y);
    EXPECT_GT(differing, 100) << "the refusal shows with duration 5 and not with 0";
    // This asked.png comes from the second run, the one with duration 0.
    EXPECT_EQ(Png("asked.png").At(60, 230), LIGHT_RED) << "questions still appear";
}

TEST_F(Sequencer, RightButtonFunctionTwoSwapsTheButtons) {
    // A primary click on "LOAD" in the menu bar opens the menu.
    const std::string script = std::string(PAST_TITLE) + "click left 90 12\nwait 100\n" +
                               "screenshot left.png\nkey Esc\nwait 50\nclick right 90 12\n" +
                               "wait 100\nscreenshot right.png\n";
    // The Esc between the two clicks closes the menu the left button opened, so right.png shows
    // only what the right button did.
    RunResult normal = Run(script);
    ASSERT_EQ(normal.exitCode, 0) << normal.err;
    EXPECT_EQ(Png("left.png").At(100, 30), LIGHT_RED);
    EXPECT_NE(Png("right.png").At(100, 30), LIGHT_RED);
    std::vector<uint8_t> config = {10, 8, 5, 3, 'k', 'a', 'l'};
    config.resize(28, 0);
    // Byte 24 is the right button's function: 2 swaps the buttons, while the duration test writes
    // 1.
    config[24] = 2;
    config[26] = 7;
    config[27] = 1;
    WriteBytes("config.kal", config);
    RunResult swapped = Run(script);
    ASSERT_EQ(swapped.exitCode, 0) << swapped.err;
    EXPECT_NE(Png("left.png").At(100, 30), LIGHT_RED);
    EXPECT_EQ(Png("right.png").At(100, 30), LIGHT_RED);
}

TEST_F(Sequencer, PaletteFileSetsAsManyEntriesAsItsCountAndKeepsNegativeOnes) {
    struct Case {
        // The first byte of the file. It may exceed the 16 entries that follow, as 20 does in the
        // first case, and then all 16 are set.
        uint8_t count;
        uint8_t entry0, entry1;
        uint32_t background;  // entry 0 on the screen
        uint32_t text;        // entry 15
    };
    // Entry 15 is set to code 0x04 (red) in every file; the count decides.
    const Case cases[] = {
        {20, 0x01, 0xFF, 0x0000AA, 0xAA0000},  // all 16 set; entry 1 kept
        {4, 0x01, 0x02, 0x0000AA, 0xFFFFFF},   // entries 0-3 only
        {0, 0x01, 0x02, 0x000000, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        // Seventeen bytes: the count, then entries 0 to 15, so entry n is byte n + 1 and the
        // closing 0x04 is entry 15. An entry of 0xFF is -1 when read as a signed byte.
        std::vector<uint8_t> palette = {c.count, c.entry0, c.entry1, 3,  4,  5,  20, 7,   56,
                                        57,      58,       59,       60, 61, 62, 63, 0x04};
        WriteBytes("COLOR.PAL", palette);
        RunResult r = Run(std::string(PAST_TITLE) + "screenshot main.png\n");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        Image main = Png("main.png");
        // The count is cast to int so that a failure prints a number and not a character.
        EXPECT_EQ(main.At(620, 200), c.background) << int(c.count);
        // The "T" of TRACK in the track table's header is drawn in entry 15.
        uint32_t text = 0;
        // Only the outer loop stops once text is set, so the scan finishes the first column that
        // holds a lettering pixel and keeps the lowest one there. Background and cyan pixels are
        // passed over.
        for (int x = 23; x < 45 && text == 0; ++x)
            for (int y = 18; y < 26; ++y)
                if (main.At(x, y) != c.background && main.At(x, y) != CYAN) text = main.At(x, y);
        EXPECT_EQ(text, c.text) << int(c.count);
    }
}

TEST_F(Sequencer, StartUpFilesOfTheWrongLengthEndWithTheErrorNumberAndSayWhich) {
    struct Case {
        const char* file;
        size_t bytes;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {"config.kal", 3, 100, "kalimboratron: config.kal is shorter than its 28 bytes\n"},
        {"COLOR.PAL", 3, 100, "kalimboratron: COLOR.PAL is shorter than its 17 bytes\n"},
        {"4x6.fon", 284, 100, "kalimboratron: 4x6.fon is shorter than its 285 bytes\n"},
    };
    for (const Case& c : cases) {
        // Kept so that the file can be put back after its case; otherwise the next case would
        // still meet this short file and report it instead.
        const std::string saved = ReadFile(dir / c.file);
        WriteBytes(c.file, std::vector<uint8_t>(c.bytes, 1));
        RunResult r = Run("key q\n");
        EXPECT_EQ(r.exitCode, c.exitCode) << c.file;
        EXPECT_EQ(r.err, c.message) << c.file;
        // The unnamed stream is closed at the end of the statement, so the file is complete before
        // the next run starts.
        std::ofstream(dir / c.file, std::ios::binary) << saved;
    }
    // Absent files mean defaults and no message.
    fs::remove(dir / "COLOR.PAL");
    // config.kal stays, restored by the loop; the palette, the font and the whole song library are
    // gone, and the run must still exit with 0 and an empty error output.
    fs::remove(dir / "4x6.fon");
    fs::remove_all(dir / "kal");
    RunResult r = Run(std::string(PAST_TITLE) + "key F8\nkey j\nwait 50\nkey x\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(Sequencer, AdaptersOtherThanEgaVgaAndHerculesAreNamedFirst) {
    RunResult cga = Run("key q\n", "--adapter cga");
    EXPECT_EQ(cga.exitCode, 0);
    EXPECT_EQ(cga.out, "GraphDriver = 1    GraphMode = 4    \n");
    // Unlike the cga run, this one is taken through the title and the quit question, and the
    // picture saved at its end shows the height of the screen chosen.
    RunResult mcga = Run(std::string(PAST_TITLE) + "key F8\nkey j\nwait 50\nkey x\n",
                         "--adapter mcga --screenshot-at-end " + Shot("end.png").string());
    EXPECT_EQ(mcga.exitCode, 0) << mcga.err;
    EXPECT_EQ(mcga.out, "GraphDriver = 2    GraphMode = 5    \n");
    EXPECT_EQ(Png("end.png").height, 480);
}

TEST_F(Sequencer, InterruptLineComesFromTheSecondArgument) {
    // The card's line is 2; a program listening on line 5 never hears it, so
    // its start-up still completes (the probe polls) and the run ends.
    RunResult r = RunCommand(
        std::string(KALIMBORATRON) + " --start-dir " + dir.string() + " --mpu-trace " +
            (dir / "trace.txt").string() + " --midi-out log:/dev/null --script " +
            Script(std::string(PAST_TITLE) + "key F8\nkey j\nwait 50\nkey x\n").string() + " x 5",
        dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Command FF is the reset of the MPU-401, so finding it shows that start-up did reach the
    // card.
    EXPECT_NE(ReadFile(dir / "trace.txt").find("> C FF"), std::string::npos);
}

TEST_F(Sequencer, AnInterruptLineOtherThanTwoToSevenEndsTheProgramAndIsNamed) {
    struct Case {
        const char* argument;
        const char* message;
    };
    // Only the first character counts, so 19 is refused as 1. The quotes in the last case are for
    // the shell, which passes on an empty argument.
    const Case cases[] = {
        {"9", "kalimboratron: interrupt line \"9\" is not one of 2 to 7\n"},
        {"Z", "kalimboratron: interrupt line \"Z\" is not one of 2 to 7\n"},
        {"19", "kalimboratron: interrupt line \"1\" (of \"19\") is not one of 2 to 7\n"},
        {"''", "kalimboratron: interrupt line \"\" is not one of 2 to 7\n"},
    };
    for (const Case& c : cases) {
        // Removed before each case so that a trace from an earlier one cannot be taken for this
        // one's. ReadFile then has to give an empty string.
        fs::remove(dir / "trace.txt");
        RunResult r = RunCommand(std::string(KALIMBORATRON) + " --start-dir " + dir.string() +
                                     " --mpu-trace " + (dir / "trace.txt").string() + " --script " +
                                     Script("key q\n").string() + " x " + c.argument,
                                 dir);
        EXPECT_EQ(r.exitCode, 2) << c.argument;
        EXPECT_EQ(r.err, c.message) << c.argument;
        EXPECT_EQ(ReadFile(dir / "trace.txt"), "") << "the card was never reached";
    }
}

TEST_F(Sequencer, StartUpToTheTitleIsQuick) {
    // Real time, on a clock that never steps back; the script's own waits run on the simulated
    // clock. The span includes starting the process.
    auto start = std::chrono::steady_clock::now();
    RunResult r = Run("wait 100\n");
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_LT(seconds, 10.0) << "a sanity bound only; the figure is in the README";
}

}  // namespace
