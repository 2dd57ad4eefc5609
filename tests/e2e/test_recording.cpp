// Recording end to end on the simulated clock: a Standard MIDI File is played
// into MIDI IN from the record start, R records it into a track, the take is
// kept (or recorded again), saved and read back with kaltool dump.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "e2e_support.h"
#include "song_dump.h"

namespace {

// 2004 ticks: 1002 ms after the record start, just past tick 240.
constexpr int ONE_SECOND = 2004;

const char* const PAST_TITLE = "wait 200\nkey Space\nwait 100\n";
const char* const NEW_SONG = "key c\nkey s\nwait 50\ntype TAKE\nkey Enter\nwait 300\n";
// The pointer off the track table: no track is selected.
const char* const ON_NOTHING = "mouse 600 180\nwait 100\n";
const char* const ON_BAR_NUMBER = "mouse 510 315\nwait 100\n";
// R, no comment, P: the take runs for ms, then Space stops it.
std::string Take(int ms) {
    return std::string("key r\nwait 200\nkey n\nwait 300\nkey p\nwait ") + std::to_string(ms) +
           "\nkey Space\nwait 1000\n";
}
const char* const SAVE = "key v\nkey s\nwait 2000\n";

// The songs the LOAD menu lists with the test songs.
const char* const SONGS[] = {"CHASE",  "EXTSYNC", "FSKSYNC", "GROOVE", "HOLD",
                             "LEADIN", "LOOP",    "MASTER",  "NOTES",  "QUANT",
                             "SIGCHG", "SOLO",    "SWEEP",   "TEMPO",  "WALTZ"};

class Recording : public EndToEndTest {
  protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        CopyData();
    }
    static std::string Load(const std::string& song) { return LoadSongScript(SONGS, song); }
    void WriteTestSongs() {
        RunResult r = RunCommand(std::string(WRITE_TEST_SONGS) + " " + dir.string(), dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    void Run(const std::string& smf, const std::string& script, const std::string& options = "") {
        std::ofstream(dir / "in.mid", std::ios::binary) << smf;
        RunResult r = RunCommand(std::string(KALIMBORATRON) + options + " --start-dir " +
                                     dir.string() + " --midi-in smf:" + (dir / "in.mid").string() +
                                     " --midi-out log:" + (dir / "midi.log").string() +
                                     " --script " + Script(script).string(),
                                 dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    Dump DumpOf(const std::string& song) { return ParseDump(SongDump(song)); }
    void ExpectRefused() {
        const std::string before = ReadFile(dir / "before.png");
        ASSERT_FALSE(before.empty());
        EXPECT_NE(ReadFile(dir / "message.png"), before) << "no message";
        EXPECT_EQ(ReadFile(dir / "after.png"), before) << "a question is left open";
    }
};

// The tick of the first item of a bar ("EF 92 3C 64" is at 239).
int FirstTick(const std::string& bar) {
    int tick = 0;
    std::istringstream items(bar);
    for (std::string item; std::getline(items, item, '|');) {
        if (item == "F8") {
            tick += 240;
            continue;
        }
        return tick + std::stoi(item.substr(0, 2), nullptr, 16);
    }
    return -1;
}

TEST_F(Recording, ANoteOneSecondInLandsOnTick240AndTheTrackTakesItsChannel) {
    Run(Smf({{ONE_SECOND, {0x92, 0x3C, 0x64}}, {500, {0x82, 0x3C, 0x40}}}),
        std::string(PAST_TITLE) + NEW_SONG + ON_NOTHING + Take(3000) +
            "screenshot keep.png\nkey j\nwait 500\n" + SAVE);
    const Dump dump = DumpOf("TAKE");
    ASSERT_EQ(dump.bars.count(1), 1u) << ReadFile(dir / "stdout.txt");
    const std::vector<std::string>& bars = dump.bars.at(1);
    ASSERT_GE(bars.size(), 1u);
    EXPECT_NEAR(FirstTick(bars[0]), 240, 1);
    EXPECT_NE(bars[0].find("92 3C 64"), std::string::npos) << bars[0];
    EXPECT_NE(bars[0].find("92 3C 00"), std::string::npos) << bars[0];
    // One channel: the track plays on it, and no split was asked (the save
    // went through).
    EXPECT_EQ(dump.headers.at(1).rfind("channel 3 ", 0), 0u) << dump.headers.at(1);
    EXPECT_EQ(dump.bars.size(), 1u);
    ExpectLibraryChecks();
}

TEST_F(Recording, ANoteHeldAtTheEndIsClosedBeforeTheLastBarLine) {
    Run(Smf({{ONE_SECOND, {0x90, 0x40, 0x50}}}),
        std::string(PAST_TITLE) + NEW_SONG + ON_NOTHING + Take(1500) + "key j\nwait 500\n" + SAVE);
    const Dump dump = DumpOf("TAKE");
    ASSERT_EQ(dump.bars.count(1), 1u);
    const std::string& bar = dump.bars.at(1).at(0);
    EXPECT_NE(bar.find("90 40 50"), std::string::npos) << bar;
    EXPECT_NE(bar.find("90 40 00"), std::string::npos) << bar;
    EXPECT_LT(bar.find("90 40 00"), bar.find("F9")) << bar;
    ExpectLibraryChecks();
}

TEST_F(Recording, TwoChannelsSplitAcceptedLeaveTwoPartsAndNoSource) {
    Run(Smf({{ONE_SECOND, {0x90, 0x3C, 0x64}},
             {100, {0x93, 0x40, 0x64}},
             {400, {0x80, 0x3C, 0x00}},
             {0, {0x83, 0x40, 0x00}}}),
        std::string(PAST_TITLE) + NEW_SONG + ON_NOTHING + Take(3000) +
            "key j\nwait 300\nscreenshot split.png\nkey j\nwait 1000\n" + SAVE);
    const Dump dump = DumpOf("TAKE");
    EXPECT_EQ(dump.bars.count(1), 0u) << "the source is deleted";
    ASSERT_EQ(dump.comments.size(), 2u);
    std::vector<std::string> channels;
    for (const auto& [track, comment] : dump.comments) {
        EXPECT_NE(comment.find("TEIL DER SPUR"), std::string::npos) << comment;
        channels.push_back(dump.headers.at(track).substr(0, dump.headers.at(track).find(' ', 8)));
    }
    EXPECT_EQ(channels, (std::vector<std::string>{"channel 1", "channel 4"}));
    ExpectLibraryChecks();
}

TEST_F(Recording, TheTakeAfterNReplacesTheFirst) {
    // The first take holds the note; the second is stopped before it.
    Run(Smf({{ONE_SECOND, {0x90, 0x3C, 0x64}}, {200, {0x80, 0x3C, 0x00}}}),
        std::string(PAST_TITLE) + NEW_SONG + ON_NOTHING + Take(3000) +
            "key n\nwait 300\nkey p\nwait 500\nkey Space\nwait 1000\nkey j\nwait 500\n" + SAVE);
    const Dump dump = DumpOf("TAKE");
    ASSERT_EQ(dump.bars.count(1), 1u);
    EXPECT_EQ(dump.bars.size(), 1u);
    for (const std::string& bar : dump.bars.at(1))
        EXPECT_EQ(bar.find("90 3C"), std::string::npos) << bar;
    ExpectLibraryChecks();
}

TEST_F(Recording, ATakeFromBar5OfAnEightBarSongStartsWithFourEmptyBars) {
    WriteTestSongs();
    Run(Smf({{ONE_SECOND, {0x91, 0x48, 0x64}}, {200, {0x81, 0x48, 0x00}}}),
        Load("HOLD") + ON_BAR_NUMBER + "key F5\nwait 300\ntype 5\nkey Enter\nwait 300\n" +
            ON_NOTHING + Take(3000) + "screenshot bar5.png\nkey j\nwait 500\n" + SAVE);
    const Dump dump = DumpOf("HOLD");
    ASSERT_EQ(dump.bars.count(2), 1u);
    const std::vector<std::string>& bars = dump.bars.at(2);
    ASSERT_GE(bars.size(), 5u);
    for (int b = 0; b < 4; ++b) EXPECT_EQ(bars[b], "F8|F8|00 F9") << "bar " << b + 1;
    EXPECT_NEAR(FirstTick(bars[4]), 240, 1) << bars[4];
    EXPECT_NE(bars[4].find("91 48 64"), std::string::npos) << bars[4];
    EXPECT_EQ(dump.bars.at(1).size(), 8u) << "the other track is untouched";
    ExpectLibraryChecks();
}

TEST_F(Recording, EscAtTheCommentQuestionLeavesNoTrack) {
    Run(Smf({}), std::string(PAST_TITLE) + NEW_SONG + ON_NOTHING +
                     "key r\nwait 200\nkey Esc\nwait 300\nscreenshot esc.png\n" + SAVE);
    EXPECT_TRUE(DumpOf("TAKE").bars.empty());
}

TEST_F(Recording, TheCommentIsTypedIntoTheTrackAndAMixCommentIsRefused) {
    Run(Smf({}), std::string(PAST_TITLE) + NEW_SONG + ON_NOTHING +
                     "key r\nwait 200\nkey j\nwait 300\ntype MIXBASS\nkey Enter\nwait 300\n"
                     "key p\nwait 500\nkey Space\nwait 1000\nkey j\nwait 500\n" +
                     SAVE);
    const Dump dump = DumpOf("TAKE");
    ASSERT_EQ(dump.comments.count(1), 1u);
    // The X that would make a mix track is refused; the rest goes in.
    EXPECT_EQ(dump.comments.at(1), "\"MIBASS\"");
}

// R with the pointer on a track row: the row's track is the selected one.
const char* const ON_TRACK_1 = "mouse 100 41\nwait 100\n";

TEST_F(Recording, ASelectedTrackWithDataSendsTheTakeToTheLowestFreeTrack) {
    WriteTestSongs();
    Run(Smf({{ONE_SECOND, {0x90, 0x3C, 0x64}}, {200, {0x80, 0x3C, 0x00}}}),
        Load("HOLD") + ON_TRACK_1 + Take(1500) + "key j\nwait 500\n" + SAVE);
    const Dump dump = DumpOf("HOLD");
    ASSERT_EQ(dump.bars.count(2), 1u);
    EXPECT_NE(dump.bars.at(2).at(0).find("90 3C 64"), std::string::npos);
    EXPECT_EQ(dump.bars.at(1).size(), 8u);
}

// R refused: a message is shown for a while and then the screen is as it
// was, with no question left open.
const char* const REFUSED_R =
    "screenshot before.png\nkey r\nwait 300\nscreenshot message.png\nwait 2500\n"
    "screenshot after.png\n";

// Refused: the song keeps its tracks, and the keys after R record nothing.
TEST_F(Recording, ALoopingSelectedTrackIsRefused) {
    WriteTestSongs();
    Run(Smf({{ONE_SECOND, {0x90, 0x3C, 0x64}}}), Load("LOOP") + ON_TRACK_1 + REFUSED_R + SAVE);
    ExpectRefused();
    const Dump dump = DumpOf("LOOP");
    EXPECT_EQ(dump.bars.size(), 1u);
    EXPECT_EQ(dump.bars.count(2), 0u);
}

TEST_F(Recording, OutsideInternalSyncRIsRefused) {
    WriteTestSongs();
    Run(Smf({{ONE_SECOND, {0x90, 0x3C, 0x64}}}), Load("EXTSYNC") + ON_NOTHING + REFUSED_R + SAVE);
    ExpectRefused();
    EXPECT_EQ(DumpOf("EXTSYNC").bars.count(2), 0u);
}

TEST_F(Recording, WithALeadInTheTakeStartsAfterTheCountAndTheStopButtonEndsIt) {
    WriteTestSongs();
    // The stop button: the pointer's hot spot on the STOP box.
    Run(Smf({{ONE_SECOND, {0x90, 0x3C, 0x64}}, {200, {0x80, 0x3C, 0x00}}}),
        Load("LEADIN") + ON_NOTHING +
            "key r\nwait 200\nkey n\nwait 300\nkey p\nwait 7000\nclick left 240 295\nwait "
            "1000\nkey j\nwait 500\n" +
            SAVE);
    const Dump dump = DumpOf("LEADIN");
    ASSERT_EQ(dump.bars.count(2), 1u);
    EXPECT_NEAR(FirstTick(dump.bars.at(2).at(0)), 240, 1) << dump.bars.at(2).at(0);
    ExpectLibraryChecks();
}

TEST_F(Recording, WithAllSixteenTracksInUseRIsRefused) {
    RunResult r = RunCommand(std::string(WRITE_BAR_SONGS) + " " + dir.string(), dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // FULL is second in the LOAD menu's list of the bar songs.
    Run(Smf({{ONE_SECOND, {0x90, 0x3C, 0x64}}}),
        std::string(PAST_TITLE) + "key l\nkey s\nkey Right\nkey Down\nkey Enter\nwait 2000\n" +
            ON_NOTHING + REFUSED_R + SAVE);
    ExpectRefused();
    const Dump dump = DumpOf("FULL");
    ASSERT_EQ(dump.bars.size(), 16u);
    for (const auto& [track, bars] : dump.bars) EXPECT_EQ(bars.size(), 4u) << track;
}

TEST_F(Recording, WithoutTheCardRIsRefused) {
    Run(Smf({}), std::string(PAST_TITLE) + NEW_SONG + ON_NOTHING + REFUSED_R + SAVE, " --no-mpu");
    ExpectRefused();
    EXPECT_TRUE(DumpOf("TAKE").bars.empty());
}

// The ticks of a bar: its timing bytes up to the end of the bar.
int BarTicks(const std::string& bar) {
    int ticks = 0;
    std::istringstream items(bar);
    for (std::string item; std::getline(items, item, '|');)
        ticks += item == "F8" ? 240 : std::stoi(item.substr(0, 2), nullptr, 16);
    return ticks;
}

TEST_F(Recording, AFiveEightSignatureOnAnEmptySongGoesToTheCardAndMakesBarsOf300Ticks) {
    // 4/4: + on the numerator, Space, + on the denominator.
    Run(Smf({{ONE_SECOND, {0x90, 0x3C, 0x64}}, {200, {0x80, 0x3C, 0x00}}}),
        std::string(PAST_TITLE) + NEW_SONG + "mouse 600 315\nwait 100\nkey F5\nwait 300\n" +
            "type +\nwait 300\nkey Space\ntype +\nwait 300\nkey Enter\nwait 300\n" + ON_NOTHING +
            Take(4000) + "key j\nwait 500\n" + SAVE,
        " --mpu-trace " + (dir / "trace.txt").string());
    std::string sent;
    std::istringstream trace(ReadFile(dir / "trace.txt"));
    for (std::string line; std::getline(trace, line);)
        if (line.find(" > ") != std::string::npos) sent += line.substr(line.find(" > ") + 1) + "\n";
    EXPECT_NE(sent.find("> C E4\n> D 0C\n> C E6\n> D 05\n> C E7\n> D 30\n"), std::string::npos);
    const Dump dump = DumpOf("TAKE");
    ASSERT_EQ(dump.bars.count(1), 1u);
    const std::vector<std::string>& bars = dump.bars.at(1);
    ASSERT_GE(bars.size(), 2u);
    for (const std::string& bar : bars) EXPECT_EQ(BarTicks(bar), 300) << bar;
    EXPECT_NE(bars[0].find("90 3C 64"), std::string::npos) << bars[0];
    ExpectLibraryChecks();
}

// The record filter's page by mouse: pitch bend switched off with the
// secondary button on its state, the volume's thinning stepped to 3 with
// two clicks of the primary one (it then keeps one message in two). MIDI
// thru goes off first: with it on, the filter passes everything.
TEST_F(Recording, ClicksOnTheRecordFilterPageSwitchAndThinWhatATakeKeeps) {
    const std::string page =
        "key o\nwait 100\nkey t\nwait 200\nkey f\nwait 200\n"
        "click right 355 89\nwait 300\nclick left 390 149\nwait 300\nclick left 390 149\n"
        "wait 300\nscreenshot filters.png\n";
    const std::string smf = Smf({{ONE_SECOND, {0x90, 0x3C, 0x64}},
                                 {100, {0xE0, 0x00, 0x50}},
                                 {100, {0xE0, 0x00, 0x60}},
                                 {100, {0xB0, 0x07, 0x10}},
                                 {100, {0xB0, 0x07, 0x20}},
                                 {100, {0xB0, 0x07, 0x30}},
                                 {100, {0xB0, 0x07, 0x40}},
                                 {200, {0x80, 0x3C, 0x00}}});
    Run(smf, std::string(PAST_TITLE) + page, " --adapter hercules");
    ExpectMatchesGolden(dir / "filters.png", "shell/mono_record_filters_clicked.png");
    Run(smf, std::string(PAST_TITLE) + NEW_SONG + page +
                 "key Enter\nwait 200\nkey Esc\nwait 200\n" + ON_NOTHING + Take(3000) +
                 "key j\nwait 500\n" + SAVE);
    ExpectMatchesGolden(dir / "filters.png", "shell/colour_record_filters_clicked.png");
    const Dump dump = DumpOf("TAKE");
    ASSERT_EQ(dump.bars.count(1), 1u);
    std::string take;
    for (const std::string& bar : dump.bars.at(1)) take += bar + "|";
    EXPECT_NE(take.find("90 3C 64"), std::string::npos) << take;
    EXPECT_EQ(take.find("E0"), std::string::npos) << take;
    int volumes = 0;
    for (size_t at = take.find("B0 07"); at != std::string::npos; at = take.find("B0 07", at + 1))
        ++volumes;
    EXPECT_EQ(volumes, 2) << take;
    ExpectLibraryChecks();
}

TEST_F(Recording, AKeptTakeIsAskedAboutOnQuit) {
    WriteTestSongs();
    // J to the save question, J to quitting: the take is saved. Without the
    // question the first J would quit and the take would be lost.
    Run(Smf({{ONE_SECOND, {0x90, 0x3C, 0x64}}, {200, {0x80, 0x3C, 0x00}}}),
        Load("HOLD") + ON_NOTHING + Take(1500) +
            "key j\nwait 500\nkey F8\nwait 300\nkey j\nwait 1000\nkey j\nwait 500\n");
    const Dump dump = DumpOf("HOLD");
    ASSERT_EQ(dump.bars.count(2), 1u);
    EXPECT_NE(dump.bars.at(2).at(0).find("90 3C 64"), std::string::npos);
    ExpectLibraryChecks();
}

// A dense take: sixteen channels, 1000 messages a second for 60 s, with
// running status, both kinds of note-off, controllers and pitch bends. Every
// message is stored, in order, on the tick the card stamped it with: alone
// in a new song, and from bar 5 of a song at tempo 112 whose three tracks
// play along (the file is written at the song's tempo).
struct DenseCase {
    const char* name;
    const char* song;
    int tempo;
    int track;       // the take's
    int startTicks;  // of the empty bars before it
    std::string before;
    int takeMs;
};
void PrintTo(const DenseCase& c, std::ostream* out) {
    *out << c.name;
}

const DenseCase DENSE_CASES[] = {
    {"AloneInANewSong", "TAKE", 120, 1, 0, std::string(NEW_SONG) + ON_NOTHING, 63000},
    {"FromBar5WithThreeTracksPlaying", "GROOVE", 112, 4, 4 * 480,
     std::string("key l\nkey s\nkey Right\nkey Enter\nwait 2000\n") + ON_BAR_NUMBER +
         "key F5\nwait 300\ntype 5\nkey Enter\nwait 300\n" + ON_NOTHING,
     68000},
};

class DenseTake : public Recording, public ::testing::WithParamInterface<DenseCase> {};

TEST_P(DenseTake, KeepsEveryMessageOnItsTick) {
    const DenseCase& c = GetParam();
    // A new song has no tracks before the take.
    const Dump before = c.before.rfind(NEW_SONG, 0) == 0 ? Dump{} : DumpOf(c.song);
    const fs::path file = dir / "dense.mid";
    RunResult w = RunCommand(
        std::string(DENSE_TAKE) + " write " + file.string() + " 60 " + std::to_string(c.tempo),
        dir);
    ASSERT_EQ(w.exitCode, 0) << w.err;
    Run(ReadFile(file), std::string(PAST_TITLE) + c.before + Take(c.takeMs) +
                            "key j\nwait 300\nkey n\nwait 500\n" + SAVE);
    RunResult d =
        RunCommand(std::string(KALTOOL) + " dump " + (dir / "kal").string() + " " + c.song, dir);
    ASSERT_EQ(d.exitCode, 0) << d.err;
    std::ofstream(dir / "dump.txt") << d.out;
    RunResult compared = RunCommand(
        std::string(DENSE_TAKE) + " compare " + file.string() + " " + (dir / "dump.txt").string() +
            " " + std::to_string(c.track) + " " + std::to_string(c.startTicks),
        dir);
    EXPECT_EQ(compared.exitCode, 0) << compared.out << compared.err;
    EXPECT_NE(compared.out.find("60016 messages, each on its tick"), std::string::npos)
        << compared.out;
    // The tracks that played along are as they were.
    const Dump after = ParseDump(d.out);
    for (const auto& [track, bars] : before.bars) EXPECT_EQ(after.bars.at(track), bars) << track;
    ExpectLibraryChecks();
}

INSTANTIATE_TEST_SUITE_P(Recording, DenseTake, ::testing::ValuesIn(DENSE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Bar 999 is the last a track holds. In the looping song (which plays on
// past it) a take from bar 999 stops by itself at the end of that bar, as a
// full storage does: the user is told, the held note is closed inside the
// bar, and the kept take has 999 bars.
const char* const TO_BAR_999 =
    "mouse 510 315\nwait 100\nkey F5\nwait 300\ntype 999\nkey Enter\nwait 300\n";

TEST_F(Recording, ATakeReachingTheEndOfBar999StopsThereAndKeepsItsBars) {
    WriteTestSongs();
    Run(Smf({{ONE_SECOND, {0x90, 0x3C, 0x64}}}),
        Load("LOOP") + TO_BAR_999 + ON_NOTHING +
            "key r\nwait 200\nkey n\nwait 300\nkey p\nwait 2800\nscreenshot limit.png\n"
            "wait 3000\nscreenshot keep.png\nkey Space\nwait 300\nkey j\nwait 500\n" +
            SAVE);
    const Dump dump = DumpOf("LOOP");
    ASSERT_EQ(dump.bars.count(2), 1u);
    const std::vector<std::string>& bars = dump.bars.at(2);
    ASSERT_EQ(bars.size(), 999u);
    EXPECT_EQ(bars[997], "F8|F8|00 F9");
    EXPECT_EQ(BarTicks(bars[998]), 480) << bars[998];
    EXPECT_NE(bars[998].find("90 3C 64"), std::string::npos) << bars[998];
    EXPECT_NE(bars[998].find("90 3C 00"), std::string::npos) << "the held note is closed";
    EXPECT_EQ(dump.bars.at(1).size(), 2u) << "the loop is untouched";
    ExpectLibraryChecks();
    // The message while it is shown, then the keep question.
    EXPECT_TRUE(ReadFile(dir / "limit.png") != ReadFile(dir / "keep.png")) << "no message";
}

// Played on past bar 999, R is refused there and no track is touched.
TEST_F(Recording, PastBar999RIsRefused) {
    WriteTestSongs();
    Run(Smf({{ONE_SECOND, {0x90, 0x3C, 0x64}}}), Load("LOOP") + TO_BAR_999 +
                                                     "key p\nwait 4500\nkey Space\nwait 500\n" +
                                                     ON_NOTHING + REFUSED_R + SAVE);
    ExpectRefused();
    const Dump dump = DumpOf("LOOP");
    EXPECT_EQ(dump.bars.size(), 1u);
    EXPECT_EQ(dump.bars.count(2), 0u);
}

// Storage running out: a held note, then system-exclusive dumps of 1000
// bytes, a millisecond apart, more than a track can hold. The take stops
// by itself, the user is told, the bars recorded are kept well formed with
// the held note closed, and the song saves.
TEST_F(Recording, ATakeThatFillsItsStorageStopsAndKeepsItsBars) {
    std::vector<std::pair<int, std::vector<int>>> events = {{ONE_SECOND, {0x90, 0x3C, 0x64}}};
    constexpr int DUMP_BYTES = 1000;
    for (int dump = 0; dump < 1400; ++dump) {
        // F0, the length of the rest, the data, F7.
        std::vector<int> sysex = {0xF0, 0x80 | ((DUMP_BYTES + 1) >> 7), (DUMP_BYTES + 1) & 0x7F};
        for (int i = 0; i < DUMP_BYTES; ++i) sysex.push_back((dump + i) & 0x7F);
        sysex.push_back(0xF7);
        events.push_back({2, sysex});
    }
    events.push_back({4000, {0x80, 0x3C, 0x00}});
    Run(Smf(events), std::string(PAST_TITLE) + NEW_SONG + ON_NOTHING +
                         "key r\nwait 200\nkey n\nwait 300\nkey p\nwait 2800\n"
                         "screenshot full.png\nwait 3000\nscreenshot keep.png\nkey j\nwait 500\n" +
                         SAVE);
    const Dump dump = DumpOf("TAKE");
    ASSERT_EQ(dump.bars.count(1), 1u);
    const std::vector<std::string>& bars = dump.bars.at(1);
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_NE(bars[0].find("90 3C 64"), std::string::npos);
    EXPECT_NE(bars[0].find("90 3C 00"), std::string::npos) << "the held note is closed";
    ExpectLibraryChecks();
    // The message while it is shown, then the keep question.
    ExpectMatchesGolden(dir / "full.png", "shell/record_storage_full.png");
    ExpectMatchesGolden(dir / "keep.png", "shell/record_storage_full_keep.png");
}

}  // namespace
