// Pattern mode end to end: patterns of a hand-made bank loaded and looped,
// a pattern created, filled and named, a recovery file brought back, and
// the refusals, checked against the MIDI log and the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "e2e_support.h"

namespace {

// The songs of the bar songs writer beside the demo library, in list order.
const char* const SONGS[] = {"BARS",    "FULL",   "GROOVE", "LONG",
                             "LOOPSIG", "ONEBAR", "SWEEP",  "WALTZ"};

constexpr std::size_t PATTERN_NAME_CHARACTERS = 10, BANK_NAME_CHARACTERS = 8;
// A script that leaves the loop playing ends here instead of never.
constexpr const char* MAX_RUN_MS = "120000";

struct LoggedMessage {
    uint64_t time = 0;
    std::string bytes;
};

class PatternMode : public EndToEndTest {
  protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        CopyData();
        for (const char* writer : {WRITE_BAR_SONGS, WRITE_PATTERN_BANK}) {
            RunResult r = RunCommand(std::string(writer) + " " + dir.string(), dir);
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
    }
    static std::string LoadSong(const std::string& song) {
        std::string s = "wait 200\nkey Space\nwait 100\nkey l\nkey s\nkey Right\n";
        const auto position =
            std::find(std::begin(SONGS), std::end(SONGS), song) - std::begin(SONGS);
        for (int i = 0; i < position; ++i) s += "key Down\n";
        return s + "key Enter\nwait 2000\n";
    }
    // The pattern at position 1-3 of the LOAD menu's pattern list.
    static std::string LoadPattern(int position) {
        std::string s = "key l\nkey p\nkey Right\n";
        for (int i = 1; i < position; ++i) s += "key Down\n";
        return s + "key Enter\nwait 500\n";
    }
    void Run(const std::string& script) {
        RunResult r =
            RunCommand(std::string(KALIMBORATRON) + " --start-dir " + dir.string() +
                           " --midi-out log:" + (dir / "midi.log").string() + " --max-time " +
                           MAX_RUN_MS + " --script " + Script(script).string(),
                       dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // The messages of the log (no comments) from the first start on.
    std::vector<LoggedMessage> Log(bool fromStart) {
        std::istringstream in(ReadFile(dir / "midi.log"));
        std::vector<LoggedMessage> out;
        std::string line;
        bool started = !fromStart;
        while (std::getline(in, line)) {
            if (line.find('#') != std::string::npos) continue;
            const auto space = line.find(' ');
            if (space == std::string::npos) continue;
            LoggedMessage m{std::stoull(line.substr(0, space)), line.substr(space + 1)};
            if (m.bytes == "FA") started = true;
            if (!started) continue;
            out.push_back(m);
        }
        return out;
    }
    fs::path Kal(const char* name) const { return dir / "kal" / name; }
};

// Microseconds of a tick at the song's tempo (GROOVE: 112) and 120 ticks a
// quarter note.
constexpr double TICK_US = 60e6 / (112.0 * 120.0);

// The note messages from the start, as "bytes@tick": tick 0 is the first
// clock after the start.
std::vector<std::string> NotesOnTicks(const std::vector<LoggedMessage>& log) {
    std::vector<std::string> out;
    uint64_t start = 0;
    bool clockAwaited = false;
    for (const LoggedMessage& m : log) {
        if (m.bytes == "FA") clockAwaited = true;
        if (m.bytes == "F8" && clockAwaited) {
            start = m.time;
            clockAwaited = false;
        }
        if (m.bytes[0] != '9') continue;
        const long tick = std::lround(static_cast<double>(m.time - start) / TICK_US);
        out.push_back(m.bytes + "@" + std::to_string(tick));
    }
    return out;
}

TEST_F(PatternMode, TheThirdPatternOfTheBankPlaysOnItsTicksAfterItsProgram) {
    Run(LoadSong("GROOVE") + LoadPattern(3) +
        "screenshot loaded.png\nkey p\nwait 4000\nkey p\nwait 300\n");
    const std::vector<LoggedMessage> all = Log(false);
    // Loading sends the pattern's program on its channel before anything plays.
    const auto program = std::find_if(all.begin(), all.end(),
                                      [](const LoggedMessage& m) { return m.bytes == "C2 28"; });
    const auto start = std::find_if(all.begin(), all.end(),
                                    [](const LoggedMessage& m) { return m.bytes == "FA"; });
    ASSERT_NE(program, all.end());
    ASSERT_NE(start, all.end());
    EXPECT_LT(program - all.begin(), start - all.begin());
    // 3/4 bars of 360 ticks: 67 at 0 for 60, 72 at 480 for 60; then the loop again at 720.
    const std::vector<std::string> notes = NotesOnTicks(Log(true));
    ASSERT_GE(notes.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(notes.begin(), notes.begin() + 6),
              (std::vector<std::string>{"92 43 5A@0", "92 43 00@60", "92 48 5A@480", "92 48 00@540",
                                        "92 43 5A@720", "92 43 00@780"}));
}

TEST_F(PatternMode, TheEmptyPatternLoopsInSilence) {
    Run(LoadSong("GROOVE") + LoadPattern(2) + "key p\nwait 2000\nkey p\nwait 300\n");
    const std::vector<LoggedMessage> log = Log(true);
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(NotesOnTicks(log).empty());
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [](const LoggedMessage& m) { return m.bytes == "FC"; }),
              log.end());
}

TEST_F(PatternMode, AllSixteenTracksUsedRefusesANewPattern) {
    Run(LoadSong("FULL") + "key c\nkey p\nwait 100\nscreenshot refused.png\nwait 2000\n" +
        LoadPattern(1) + "screenshot after.png\n");
    // Neither a pattern track nor its recovery file.
    EXPECT_FALSE(fs::exists(Kal("temoin.tmn")));
    ExpectMatchesGolden(dir / "refused.png", "shell/pattern_no_free_track.png");
}

TEST_F(PatternMode, WithoutASongNoPatternIsMade) {
    Run("wait 200\nkey Space\nwait 100\nkey c\nkey p\nwait 100\nscreenshot refused.png\nwait "
        "2000\n");
    EXPECT_FALSE(fs::exists(Kal("temoin.tmn")));
    ExpectMatchesGolden(dir / "refused.png", "shell/pattern_without_song.png");
}

TEST_F(PatternMode, ACreatedPatternIsFilledPlayedAndMustBeNamed) {
    // A note clicked into bar 1, the loop played, Esc asks for the name.
    Run(LoadSong("GROOVE") + "key c\nkey p\nwait 500\nclick left 60 100\nwait 200\n" +
        "key p\nwait 10000\nkey p\nwait 300\nkey Esc\nwait 200\nscreenshot name.png\n" +
        "type GROOVY\nkey Enter\nwait 300\nscreenshot left.png\n");
    const std::vector<std::string> notes = NotesOnTicks(Log(true));
    ASSERT_GE(notes.size(), 4u);
    // The same note in the first two passes of the four bars (1920 ticks).
    const std::string first = notes[0].substr(0, notes[0].find('@'));
    const long tick = std::stol(notes[0].substr(notes[0].find('@') + 1));
    EXPECT_EQ(notes[2], first + "@" + std::to_string(tick + 1920));
    ExpectMatchesGolden(dir / "name.png", "shell/pattern_name_prompt.png");
    ExpectMatchesGolden(dir / "left.png", "shell/pattern_named_left.png");
    // Named but not stored: its recovery file stays.
    EXPECT_TRUE(fs::exists(Kal("temoin.tmn")));
}

TEST_F(PatternMode, TheRecoveryFileIsOfferedRecoveredAndPlayed) {
    // Two bars of 4/4: note 64 at tick 120 of bar 2, for 120 ticks.
    const std::vector<uint8_t> crash = {0xF8, 0xF8, 0,  0xF9, 120,  0x90, 64,   80,
                                        120,  0x90, 64, 0,    0xF8, 0,    0xF9, 0};
    std::ofstream(Kal("temoin.tmn"), std::ios::binary)
        .write(reinterpret_cast<const char*>(crash.data()),
               static_cast<std::streamsize>(crash.size()));
    Run(LoadSong("GROOVE") + "key c\nkey p\nwait 300\nscreenshot question.png\nkey j\nwait 500\n" +
        "screenshot recovered.png\nkey p\nwait 8000\nkey p\nwait 300\n");
    ExpectMatchesGolden(dir / "question.png", "shell/pattern_recovery_question.png");
    ExpectMatchesGolden(dir / "recovered.png", "shell/pattern_recovered.png");
    const std::vector<std::string> notes = NotesOnTicks(Log(true));
    ASSERT_GE(notes.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(notes.begin(), notes.begin() + 4),
              (std::vector<std::string>{"90 40 50@600", "90 40 00@720", "90 40 50@1560",
                                        "90 40 00@1680"}));
}

TEST_F(PatternMode, NoToTheRecoveryQuestionErasesTheFile) {
    std::ofstream(Kal("temoin.tmn"), std::ios::binary).write("\xF8\xF8\x00\xF9\x00", 5);
    Run(LoadSong("GROOVE") + "key c\nkey p\nwait 300\nkey n\nwait 500\nscreenshot new.png\n" +
        "key Esc\nwait 300\n");
    // The new empty pattern left without a name keeps no recovery file.
    EXPECT_FALSE(fs::exists(Kal("temoin.tmn")));
}

}  // namespace

namespace {

TEST_F(PatternMode, WhatIsPlayedIntoTheLoopIsMergedAndPlaysBackOnItsTicks) {
    // R arms, P starts; notes come in at the card's input while the four
    // empty bars loop; Space stops, P plays the loop back.
    Run(LoadSong("GROOVE") + "key c\nkey p\nwait 500\nkey r\nwait 300\nkey p\nwait 1000\n" +
        "midi 90 3C 64\nwait 500\nmidi 90 3C 00\nwait 2000\nmidi 90 40 64\nwait 200\n" +
        "midi 80 40 00\nwait 3000\nkey Space\nwait 1000\nscreenshot recorded.png\n" +
        "key p\nwait 10000\nkey p\nwait 500\n");
    // The recording starts with a continue, the playback with the first start.
    const std::vector<std::string> notes = NotesOnTicks(Log(true));
    ASSERT_GE(notes.size(), 5u);
    auto tickOf = [](const std::string& n) { return std::stol(n.substr(n.find('@') + 1)); };
    auto bytesOf = [](const std::string& n) { return n.substr(0, n.find('@')); };
    // The card's input channel becomes the pattern's; a note-off a note-on of velocity 0.
    EXPECT_EQ(bytesOf(notes[0]), "90 3C 64");
    EXPECT_EQ(bytesOf(notes[1]), "90 3C 00");
    EXPECT_EQ(bytesOf(notes[2]), "90 40 64");
    EXPECT_EQ(bytesOf(notes[3]), "90 40 00");
    // As far apart as they were played (500 ms, 2000 ms and 200 ms at 112 a minute),
    // and the loop's next pass four bars on.
    EXPECT_NEAR(tickOf(notes[1]) - tickOf(notes[0]), 112, 2);
    EXPECT_NEAR(tickOf(notes[2]) - tickOf(notes[1]), 448, 2);
    EXPECT_NEAR(tickOf(notes[3]) - tickOf(notes[2]), 45, 2);
    EXPECT_EQ(notes[4], bytesOf(notes[0]) + "@" + std::to_string(tickOf(notes[0]) + 1920));
    // The recovery file holds what was recorded: four bars.
    const std::string crash = ReadFile(Kal("temoin.tmn"));
    EXPECT_EQ(std::count(crash.begin(), crash.end(), '\xF9'), 4);
    ExpectMatchesGolden(dir / "recorded.png", "shell/pattern_recorded.png");
}

}  // namespace

namespace {

std::vector<std::string> FirstNotes(const std::vector<std::string>& notes, std::size_t n) {
    return std::vector<std::string>(notes.begin(), notes.begin() + std::min(n, notes.size()));
}

TEST_F(PatternMode, TheBarCountFieldMakesThePatternLongerAndKeepsItsBars) {
    // FOUR is one bar; "+" on BARS makes two, the second empty.
    Run(LoadSong("GROOVE") + LoadPattern(1) + "mouse 480 268\nwait 100\nkey +\nwait 300\n" +
        "screenshot longer.png\nkey p\nwait 5000\nkey p\nwait 300\n");
    EXPECT_EQ(FirstNotes(NotesOnTicks(Log(true)), 6),
              (std::vector<std::string>{"90 3C 64@0", "90 3C 00@120", "90 40 64@240",
                                        "90 40 00@360", "90 3C 64@960", "90 3C 00@1080"}));
}

TEST_F(PatternMode, ABarWithEventsIsNeverCutOff) {
    // WALTZ's second bar holds a note: one bar is refused, the loop stays two bars long.
    Run(LoadSong("GROOVE") + LoadPattern(3) + "mouse 480 268\nwait 100\nkey F5\nwait 100\n" +
        "wait 200\nkey 1\nwait 200\nkey Enter\nwait 300\nscreenshot refused.png\nwait 2000\nkey "
        "p\nwait 4000\n" +
        "key p\nwait 300\n");
    ExpectMatchesGolden(dir / "refused.png", "shell/pattern_bars_kept.png");
    const std::vector<std::string> notes = NotesOnTicks(Log(true));
    ASSERT_GE(notes.size(), 5u);
    EXPECT_EQ(notes[2], "92 48 5A@480");
    EXPECT_EQ(notes[4], "92 43 5A@720");
}

TEST_F(PatternMode, TheChannelColumnMovesThePatternToAnotherChannel) {
    // "+" on CHAN. of the pattern's row: channel 2 (1 inside), its program sent.
    Run(LoadSong("GROOVE") + LoadPattern(1) + "mouse 212 40\nwait 100\nkey +\nwait 300\n" +
        "screenshot channel.png\nkey p\nwait 2000\nkey p\nwait 300\n");
    const std::vector<std::string> notes = NotesOnTicks(Log(true));
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes[0], "91 3C 64@0");
    ExpectMatchesGolden(dir / "channel.png", "shell/pattern_channel_stepped.png");
}

TEST_F(PatternMode, ANamedPatternNeverStoredIsNotDroppedWithoutAQuestion) {
    // Filled and named, left; the next CREATE asks, N keeps it and the song.
    Run(LoadSong("GROOVE") + "key c\nkey p\nwait 500\nclick left 60 100\nwait 200\nkey Esc\n" +
        "wait 200\ntype GROOVY\nkey Enter\nwait 300\nkey c\nkey p\nwait 300\n" +
        "screenshot question.png\nkey n\nwait 300\nscreenshot kept.png\n");
    ExpectMatchesGolden(dir / "question.png", "shell/pattern_unstored_question.png");
    ExpectMatchesGolden(dir / "kept.png", "shell/pattern_unstored_kept.png");
    EXPECT_TRUE(fs::exists(Kal("temoin.tmn")));
}

}  // namespace

namespace {

TEST_F(PatternMode, AnEmptyPatternTakesANewSignatureAndItsNameFromItsRow) {
    // TIME SIG: 3/4, four bars of 360 ticks; F5 on the row's comment names it.
    Run(LoadSong("GROOVE") + "key c\nkey p\nwait 500\nmouse 615 317\nwait 100\nkey F5\n" +
        "wait 200\nkey -\nwait 200\nkey Enter\nwait 300\nmouse 100 40\nwait 100\nkey F5\n" +
        "wait 200\ntype WALZER\nkey Enter\nwait 300\nclick left 60 100\nwait 200\n" +
        "screenshot named.png\nkey p\nwait 8000\nkey p\nwait 300\nkey Esc\nwait 300\n" +
        "screenshot left.png\n");
    const std::vector<std::string> notes = NotesOnTicks(Log(true));
    ASSERT_GE(notes.size(), 3u);
    const std::string first = notes[0].substr(0, notes[0].find('@'));
    const long tick = std::stol(notes[0].substr(notes[0].find('@') + 1));
    EXPECT_EQ(notes[2], first + "@" + std::to_string(tick + 1440));
    ExpectMatchesGolden(dir / "named.png", "shell/pattern_named_in_row.png");
    // Named, it leaves without a question.
    ExpectMatchesGolden(dir / "left.png", "shell/pattern_named_left_at_once.png");
}

}  // namespace

namespace {

TEST_F(PatternMode, InsOnAnEmptyRowMakesATrackOfTheSelectedPattern) {
    // FOUR loaded and left (it has a name): BARS 2, Ins on row 4 makes track 4
    // of the pattern, its one bar twice; the song plays it on the pattern's channel.
    Run(LoadSong("GROOVE") + LoadPattern(1) + "key Esc\nwait 300\nmouse 480 268\nwait 100\n" +
        "key +\nwait 100\nmouse 464 71\nwait 100\nkey Ins\nwait 300\nscreenshot filled.png\n" +
        "key p\nwait 5000\nkey Space\nwait 300\n");
    std::vector<std::string> channelOne;
    for (const std::string& n : NotesOnTicks(Log(true)))
        if (n.rfind("90 ", 0) == 0) channelOne.push_back(n);
    EXPECT_EQ(channelOne, (std::vector<std::string>{"90 3C 64@0", "90 3C 00@120", "90 40 64@240",
                                                    "90 40 00@360", "90 3C 64@480", "90 3C 00@600",
                                                    "90 40 64@720", "90 40 00@840"}));
    ExpectMatchesGolden(dir / "filled.png", "shell/pattern_track_by_ins.png");
}

}  // namespace

namespace {

TEST_F(PatternMode, APatternOfABankWithAnUnsafeNameIsNeverOpened) {
    // The index names bank CON (a device): listed, but loading it is refused.
    std::vector<uint8_t> index;
    auto put = [&index](const std::string& text, std::size_t size) {
        index.push_back(static_cast<uint8_t>(text.size()));
        for (std::size_t i = 0; i < size; ++i)
            index.push_back(static_cast<uint8_t>(i < text.size() ? text[i] : ' '));
    };
    put("EVIL", PATTERN_NAME_CHARACTERS);
    put("CON", BANK_NAME_CHARACTERS);
    index.push_back(1);
    std::ofstream(Kal("PATTERNS.NDX"), std::ios::binary)
        .write(reinterpret_cast<const char*>(index.data()),
               static_cast<std::streamsize>(index.size()));
    Run(LoadSong("GROOVE") + LoadPattern(1) + "screenshot refused.png\nwait 2000\n");
    ExpectMatchesGolden(dir / "refused.png", "shell/pattern_unsafe_bank.png");
    EXPECT_FALSE(fs::exists(Kal("temoin.tmn")));
}

TEST_F(PatternMode, ADamagedRecoveryFileGivesAWholePattern) {
    // A note cut off in its data: the bar before it is kept, the rest closed.
    const std::vector<uint8_t> crash = {0xF8, 0xF8, 0, 0xF9, 10, 0x90, 64, 0xF7, 3};
    std::ofstream(Kal("temoin.tmn"), std::ios::binary)
        .write(reinterpret_cast<const char*>(crash.data()),
               static_cast<std::streamsize>(crash.size()));
    Run(LoadSong("GROOVE") + "key c\nkey p\nwait 300\nkey j\nwait 500\nscreenshot recovered.png\n" +
        "key p\nwait 3000\nkey p\nwait 300\nkey Esc\nwait 300\n");
    EXPECT_TRUE(NotesOnTicks(Log(true)).empty());
    ExpectMatchesGolden(dir / "recovered.png", "shell/pattern_damaged_recovery.png");
    // Empty and unnamed, it was left without a question and its file went.
    EXPECT_FALSE(fs::exists(Kal("temoin.tmn")));
}

}  // namespace

namespace {

TEST_F(PatternMode, QuittingAsksAboutANamedPatternNeverStored) {
    // N keeps the program running; the second F8 with J goes.
    Run(LoadSong("GROOVE") + "key c\nkey p\nwait 500\nclick left 60 100\nwait 200\nkey Esc\n" +
        "wait 200\ntype GROOVY\nkey Enter\nwait 300\nkey F8\nwait 300\nscreenshot asked.png\n" +
        "key n\nwait 300\nscreenshot stayed.png\n");
    ExpectMatchesGolden(dir / "asked.png", "shell/pattern_quit_question.png");
    ExpectMatchesGolden(dir / "stayed.png", "shell/pattern_quit_declined.png");
}

}  // namespace

namespace {

TEST_F(PatternMode, EnterOnThePatternLineRenamesTheSelectedPattern) {
    Run(LoadSong("GROOVE") + LoadPattern(1) + "key Esc\nwait 300\nmouse 480 255\nwait 100\n" +
        "key Enter\nwait 200\nscreenshot asked.png\ntype KICK2\nkey Enter\nwait 300\n" +
        "screenshot renamed.png\n");
    ExpectMatchesGolden(dir / "asked.png", "shell/pattern_rename_prompt.png");
    ExpectMatchesGolden(dir / "renamed.png", "shell/pattern_renamed.png");
}

}  // namespace
