// Playback end to end on the simulated clock: songs written by
// write_test_songs are loaded from the LOAD menu and played; the MIDI log
// and the card trace show what went out and when.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "e2e_support.h"

namespace {

// "> C XX" lines of the card trace with their times.
std::vector<std::pair<long long, int>> Commands(const std::string& trace) {
    std::vector<std::pair<long long, int>> commands;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        long long t = 0;
        std::string dir, kind, value;
        if (!(words >> t >> dir >> kind >> value) || dir != ">" || kind != "C") continue;
        commands.push_back({t, std::stoi(value, nullptr, 16)});
    }
    return commands;
}

// The demo library sorted with the test songs, as the LOAD menu lists them.
const char* const SONGS[] = {"CHASE",  "EXTSYNC", "FSKSYNC", "GROOVE", "HOLD",
                             "LEADIN", "LOOP",    "MASTER",  "NOTES",  "QUANT",
                             "SIGCHG", "SOLO",    "SWEEP",   "TEMPO",  "WALTZ"};

// The pointer on a field of the transport panel.
const char* const ON_BAR_NUMBER = "mouse 510 315\nwait 100\n";
const char* const ON_TEMPO = "mouse 600 300\nwait 100\n";
const char* const ON_TIME_SIGNATURE = "mouse 600 315\nwait 100\n";
// The pointer on the bar grid below the tracks, where Right and Left wind.
const char* const ON_NOTHING = "mouse 600 180\nwait 100\n";

class Playback : public EndToEndTest {
  protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        CopyData();
        RunResult r = RunCommand(std::string(WRITE_TEST_SONGS) + " " + dir.string(), dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    void SetChaseMode(uint8_t on) {
        std::fstream config(dir / "config.kal", std::ios::in | std::ios::out | std::ios::binary);
        config.seekp(25);
        config.put(static_cast<char>(on));
    }
    // Past the title, then the song loaded from the LOAD menu.
    static std::string Load(const std::string& song) { return LoadSongScript(SONGS, song); }
    void Run(const std::string& script) {
        RunResult r =
            RunCommand(std::string(KALIMBORATRON) + " --start-dir " + dir.string() +
                           " --midi-out log:" + (dir / "midi.log").string() + " --mpu-trace " +
                           (dir / "trace.txt").string() + " --script " +
                           Script(script + "key F8\nwait 100\nkey n\nwait 100\n").string(),
                       dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        log = ParseMidiLog(ReadFile(dir / "midi.log"));
        commands = Commands(ReadFile(dir / "trace.txt"));
    }
    // The same with the library's directory read-only: a bind mount of its
    // own in a mount namespace of the run's own. False when none can be made.
    bool RunOnAReadOnlyLibrary(const std::string& script) {
        const std::string kal = (dir / "kal").string();
        const std::string mount = "unshare -m sh -c 'mount --bind " + kal + " " + kal +
                                  " && mount -o remount,ro,bind " + kal + " " + kal + " && ";
        if (RunCommand(mount + "! touch " + kal + "/probe'", dir).exitCode != 0) return false;
        RunResult r =
            RunCommand(mount + "exec " + KALIMBORATRON + " --start-dir " + dir.string() +
                           " --midi-out log:" + (dir / "midi.log").string() + " --script " +
                           Script(script + "key F8\nwait 100\nkey n\nwait 100\n").string() + "'",
                       dir);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        log = ParseMidiLog(ReadFile(dir / "midi.log"));
        return true;
    }
    // Times of the messages that begin with these bytes.
    std::vector<long long> TimesOf(std::vector<int> prefix) const {
        std::vector<long long> times;
        for (const MidiLogLine& l : log)
            if (l.bytes.size() >= prefix.size() &&
                std::equal(prefix.begin(), prefix.end(), l.bytes.begin()))
                times.push_back(l.timeUs);
        return times;
    }
    long long FirstCommandTime(int command, long long after = 0) const {
        for (auto [t, c] : commands)
            if (c == command && t >= after) return t;
        return -1;
    }
    // Whether the card was given these bytes one after the other (commands
    // and data alike, as the trace shows them: "> C EC", "> D 3C"; what the
    // card answered is left out).
    bool TraceHas(const std::string& lines, long long after = 0) const {
        std::string trace;
        std::istringstream in(ReadFile(dir / "trace.txt"));
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            long long t = 0;
            std::string direction;
            if (!(words >> t >> direction) || t < after || direction != ">") continue;
            trace += line.substr(line.find(' ') + 1) + "\n";
        }
        return trace.find(lines) != std::string::npos;
    }
    int CountCommand(int command, long long after = 0) const {
        int n = 0;
        for (auto [t, c] : commands) n += c == command && t >= after;
        return n;
    }
    // Every note switched on is switched off again, per channel and key.
    void ExpectNoHangingNotes() const {
        std::map<int, int> sounding;
        for (const MidiLogLine& l : log) {
            if (l.bytes.size() != 3) continue;
            const int kind = l.bytes[0] & 0xF0;
            const int key = (l.bytes[0] & 0x0F) * 128 + l.bytes[1];
            if (kind == 0x90 && l.bytes[2] != 0) sounding[key] = 1;
            if ((kind == 0x90 && l.bytes[2] == 0) || kind == 0x80) sounding[key] = 0;
        }
        for (auto [key, on] : sounding)
            EXPECT_EQ(on, 0) << "channel " << key / 128 + 1 << " key " << key % 128 << " left on";
    }
    std::vector<MidiLogLine> log;
    std::vector<std::pair<long long, int>> commands;
};

constexpr long long TICK_US_120 = 4167;  // one tick at tempo 120, timebase 120, rounded

// Rectangles of the colour layout's screen, corners included.
struct Region {
    int left, top, right, bottom;
};
constexpr Region BAR_FIELD{505, 305, 535, 316};   // " BAR NUM"'s value
constexpr Region BEAT_FIELD{505, 320, 535, 331};  // "BEAT NUM"'s value
constexpr Region GRID_TOP{460, 18, 639, 28};  // the grid's bar numbers and the marker's first tick

constexpr uint32_t WHITE = 0xFFFFFF, DARK_GREY = 0x555555;

// The x of every tick of the bar marker: lit on the line above the first
// row and on the one above the last.
std::vector<int> MarkerTicks(const Image& shot) {
    std::vector<int> ticks;
    if (shot.width < 640) return ticks;
    for (int x = 460; x < 640; ++x)
        if (shot.At(x, 27) == WHITE && shot.At(x, 207) == WHITE) ticks.push_back(x);
    return ticks;
}

bool SameRegion(const Image& a, const Image& b, Region r) {
    if (a.width <= r.right || b.width <= r.right || a.height <= r.bottom || b.height <= r.bottom)
        return false;
    for (int y = r.top; y <= r.bottom; ++y)
        for (int x = r.left; x <= r.right; ++x)
            if (a.At(x, y) != b.At(x, y)) return false;
    return true;
}

void ExpectNear(long long got, long long want, const char* what) {
    EXPECT_NEAR(got, want, 3) << what;
}

TEST_F(Playback, NotesPlayAtTheirTicksOnTheTracksChannelTransposedAndTheSongStopsItself) {
    Run(Load("NOTES") + "key p\nwait 6000\n");
    // Channel 3, note 60 + 12; a quarter note (120 ticks) is 0.5 s at 120.
    const std::vector<long long> on = TimesOf({0x92, 0x48, 0x64});
    ASSERT_EQ(on.size(), 4u);
    for (int i = 1; i < 4; ++i) ExpectNear(on[i] - on[0], i * 500000LL, "beat");
    // Note 120 + 12 is out of range: it plays as 120, at bar 2.
    const std::vector<long long> high = TimesOf({0x92, 0x78, 0x64});
    ASSERT_EQ(high.size(), 1u);
    ExpectNear(high[0] - on[0], 2000000, "bar 2");
    // Slots 7 and 14 share interface track 0 with slot 0: both on tick 100.
    ASSERT_EQ(TimesOf({0x95, 0x46, 0x64}).size(), 1u);
    ASSERT_EQ(TimesOf({0x96, 0x47, 0x64}).size(), 1u);
    ExpectNear(TimesOf({0x95, 0x46, 0x64})[0] - on[0], 100 * 500000LL / 120, "slot 7");
    ExpectNear(TimesOf({0x96, 0x47, 0x64})[0] - on[0], 100 * 500000LL / 120, "slot 14");
    // The muted track sounds nothing.
    EXPECT_TRUE(TimesOf({0x94, 0x32, 0x64}).empty());
    // The end of every track stops the run: play stop, no clock after it.
    const long long start = FirstCommandTime(0x0A);
    ASSERT_GT(start, 0);
    const long long stop = FirstCommandTime(0x05, start);
    ASSERT_GT(stop, start);
    EXPECT_LT(stop - start, 4500000);
    EXPECT_TRUE(TimesOf({0xF8}).empty() || TimesOf({0xF8}).back() <= stop);
    ExpectNoHangingNotes();
}

TEST_F(Playback, ASaveThatFailsOnAReadOnlyDiskLeavesMidiPlaying) {
    const std::string index = ReadFile(dir / "kal" / "index.kal");
    if (!RunOnAReadOnlyLibrary(Load("NOTES") + "key v\nkey s\nwait 500\n" + "screenshot " +
                               (dir / "refused.png").string() + "\nwait 2000\nkey p\nwait 6000\n"))
        GTEST_SKIP() << "no read-only file system can be made here";
    EXPECT_EQ(TimesOf({0x92, 0x48, 0x64}).size(), 4u) << "the song plays after the failed save";
    EXPECT_EQ(ReadFile(dir / "kal" / "index.kal"), index);
    ExpectNoHangingNotes();
}

TEST_F(Playback, OnlyTheSoloedTrackSounds) {
    Run(Load("SOLO") + "key p\nwait 2000\n");
    EXPECT_EQ(TimesOf({0x91, 0x29, 0x64}).size(), 1u);
    EXPECT_TRUE(TimesOf({0x90, 0x28, 0x64}).empty());
}

TEST_F(Playback, PlayQuantizeMovesEventsToTheGrid) {
    Run(Load("QUANT") + "key p\nwait 3000\n");
    const std::vector<long long> on = TimesOf({0x90, 0x3C, 0x64});
    ASSERT_EQ(on.size(), 3u);
    const long long start = FirstCommandTime(0x0A);
    // Ticks 30, 60 and 90 of the run (its tick 0 is one tick after the start).
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(on[i] - start, (31 + 30 * i) * 1000000LL / 240, 5) << i;
}

TEST_F(Playback, ALoopRestartsExactlyAtTheEndOfItsLastBar) {
    Run(Load("LOOP") + "key p\nwait 7000\nkey Space\nwait 500\n");
    const std::vector<long long> first = TimesOf({0x90, 0x3C, 0x64});
    const std::vector<long long> second = TimesOf({0x90, 0x3E, 0x64});
    ASSERT_GE(first.size(), 2u);
    ASSERT_GE(second.size(), 2u);
    ExpectNear(second[0] - first[0], 2000000, "bar 2");
    ExpectNear(first[1] - first[0], 4000000, "the loop restarts after two bars");
    ExpectNear(second[1] - first[0], 6000000, "bar 2 of the second pass");
    ExpectNoHangingNotes();
}

TEST_F(Playback, StartWithLeadInThenContinueAfterAStop) {
    Run(Load("LEADIN") +
        "key p\nwait 5500\nkey Space\nwait 500\nkey p\nwait 1000\nkey Space\nwait 300\n");
    const long long start = FirstCommandTime(0xEC);
    ASSERT_GT(start, 0);
    // Mask, signature, conductor, clear, the lead-in's commands, then start.
    std::vector<int> order;
    for (auto [t, c] : commands)
        if (t >= start && t < start + 10 && order.size() < 12) order.push_back(c);
    const std::vector<int> head(order.begin(), order.begin() + 4);
    EXPECT_EQ(head, (std::vector<int>{0xEC, 0xE7, 0x8F, 0xB8})) << "first commands";
    const long long play = FirstCommandTime(0x0A, start);
    ASSERT_GT(play, start);
    // Two bars of count-in at 120: 4 s (41 clock-to-host messages).
    EXPECT_NEAR(play - start, 4000000, 20000);
    EXPECT_GT(FirstCommandTime(0x34, start), 0);
    // The first note follows the start.
    const std::vector<long long> on = TimesOf({0x90, 0x3C, 0x64});
    ASSERT_FALSE(on.empty());
    EXPECT_NEAR(on[0] - play, TICK_US_120, 10);
    // The second start continues: 0x0B and no 0xB8.
    const long long stop = FirstCommandTime(0x05, play);
    ASSERT_GT(stop, play);
    EXPECT_GT(FirstCommandTime(0x0B, stop), stop);
    EXPECT_EQ(CountCommand(0xB8, stop), 0);
    EXPECT_EQ(CountCommand(0x0A, stop), 0);
    ExpectNoHangingNotes();
}

TEST_F(Playback, ASignatureChangeAtABarLineReachesTheCardAndTheBeatsFollow) {
    Run(Load("SIGCHG") + "key p\nwait 12000\n");
    std::string trace;
    {
        // Without the times: "> D E7" and so on, one a line.
        std::istringstream in(ReadFile(dir / "trace.txt"));
        for (std::string line; std::getline(in, line);)
            trace += line.substr(line.find(' ') + 1) + "\n";
    }
    // The conductor answers on the last beat of bar 4: 0xE7 48, 0xE4 12, 0xE6 6.
    const size_t e7 = trace.find("> D E7\n> D 30\n");
    ASSERT_NE(e7, std::string::npos);
    const size_t e4 = trace.find("> D E4\n> D 0C\n", e7);
    ASSERT_NE(e4, std::string::npos);
    EXPECT_NE(trace.find("> D E6\n> D 06\n", e4), std::string::npos);
    // Quarters for four bars, then eighths: 0.25 s apart at 120.
    const std::vector<long long> quarters = TimesOf({0x90, 0x3C, 0x64});
    const std::vector<long long> eighths = TimesOf({0x90, 0x3E, 0x64});
    ASSERT_EQ(quarters.size(), 16u);
    ASSERT_EQ(eighths.size(), 12u);
    ExpectNear(eighths[0] - quarters[0], 8000000, "bar 5");
    for (size_t i = 1; i < eighths.size(); ++i)
        ExpectNear(eighths[i] - eighths[i - 1], 250000, "eighth");
    // Clicks follow the new metre: accented every six eighths from bar 5.
    ExpectNoHangingNotes();
}

TEST_F(Playback, ATempoOf150FromBarThreePlaysBarsThreeAndFourAt150) {
    Run(Load("TEMPO") + "key p\nwait 9000\n");
    const long long start = FirstCommandTime(0x0A);
    ASSERT_GT(start, 0);
    EXPECT_TRUE(TraceHas("> D E0\n> D 96\n", start)) << "the conductor's tempo 150";
    const std::vector<long long> on = TimesOf({0x90, 0x3C, 0x64});
    ASSERT_EQ(on.size(), 16u);
    for (int i = 1; i < 8; ++i) ExpectNear(on[i] - on[i - 1], 500000, "a beat at 120");
    ExpectNear(on[8] - on[7], 500000, "the last beat of bar 2 at 120");
    // The main line applies the change on the downbeat's count, and the
    // conductor sends it at its next request, at most 12 ticks (of 120) later.
    EXPECT_GE(on[9] - on[8], 400000);
    EXPECT_LE(on[9] - on[8], 400000 + 12 * (TICK_US_120 - 3333) + 3);
    for (int i = 10; i < 16; ++i) ExpectNear(on[i] - on[i - 1], 400000, "a beat at 150");
    ExpectNoHangingNotes();
}

// Relocated with the metronome off, the counters run on from the position:
// the change to 150 at bar 3 comes on the bar line, not before it.
TEST_F(Playback, ARelocationWithTheMetronomeOffKeepsTheTempoChangeOnItsBarLine) {
    struct Case {
        const char* how;
        std::string script;
        size_t notes;  // beats left to play
        size_t bar3;   // the index of bar 3's first note
    };
    const Case cases[] = {
        // Wound three steps of 0.10 s: 72 ticks into the first beat.
        {"wound 0.3 s", std::string(ON_NOTHING) + "key Right\nwait 25\nkey Space\nwait 300\n", 15,
         7},
        // Bar 2 from the bar number field: on a bar line.
        {"bar 2", std::string(ON_BAR_NUMBER) + "key +\nwait 300\n", 12, 4},
    };
    for (const Case& c : cases) {
        Run(Load("TEMPO") + c.script + "key p\nwait 9000\n");
        const std::vector<long long> on = TimesOf({0x90, 0x3C, 0x64});
        ASSERT_EQ(on.size(), c.notes) << c.how;
        for (size_t i = 1; i <= c.bar3; ++i) ExpectNear(on[i] - on[i - 1], 500000, c.how);
        EXPECT_GE(on[c.bar3 + 1] - on[c.bar3], 400000) << c.how;
        EXPECT_LE(on[c.bar3 + 1] - on[c.bar3], 400000 + 12 * (TICK_US_120 - 3333) + 3) << c.how;
        for (size_t i = c.bar3 + 2; i < on.size(); ++i)
            ExpectNear(on[i] - on[i - 1], 400000, c.how);
        ExpectNoHangingNotes();
    }
}

// Winding by time, the bar and beat fields and the grid follow the bars
// passed: 32.2 s into a song in 4/4 at 120 is bar 17, on the grid's second page.
TEST_F(Playback, WindingWithTheMetronomeOffFollowsWithTheBarDisplay) {
    Run(Load("LOOP") + ON_NOTHING + "screenshot before.png\nkey Right\nwait 3215\n" +
        "screenshot winding.png\nkey Space\nwait 300\nscreenshot located.png\n");
    const Image before = ReadPng(dir / "before.png"), winding = ReadPng(dir / "winding.png"),
                located = ReadPng(dir / "located.png");
    EXPECT_FALSE(SameRegion(before, located, GRID_TOP)) << "the located position shows page 17";
    for (Region r : {BAR_FIELD, BEAT_FIELD, GRID_TOP})
        EXPECT_TRUE(SameRegion(winding, located, r)) << r.left << "," << r.top;
}

// A song with a looping track winds to the bar the counter shows and no
// further than bar 999. The two-bar loop plays 60 on its odd bars, 62 on its
// even ones.
TEST_F(Playback, WindingALoopingSongStopsWhereTheCounterShowsAndAtBar999) {
    struct Case {
        const char* how;
        bool metronome;
        int waitMs;    // from the first step to the screenshot and the space
        int firstKey;  // the note that plays first from there
    };
    const Case cases[] = {
        {"bar 22", true, 4150, 0x3E},
        // Uncapped these would reach bars 1026 and 1003.
        {"bar 999 by bars", true, 205000, 0x3C},
        {"bar 999 by time", false, 2005000, 0x3E},  // late in bar 999: bar 1000 plays first
    };
    std::vector<Image> lastBar;
    for (const Case& c : cases) {
        Run(Load("LOOP") + (c.metronome ? "mouse 600 285\nwait 100\nkey +\nwait 100\n" : "") +
            ON_NOTHING + "key Right\nwait " + std::to_string(c.waitMs) +
            "\nscreenshot winding.png\nkey Space\nwait 300\nscreenshot located.png\n" +
            "key p\nwait 1500\nkey Space\nwait 300\n");
        const Image winding = ReadPng(dir / "winding.png"), located = ReadPng(dir / "located.png");
        EXPECT_TRUE(SameRegion(winding, located, BAR_FIELD)) << c.how;
        const long long start = FirstCommandTime(0x0A);
        ASSERT_GT(start, 0) << c.how;
        int first = 0;
        for (const MidiLogLine& l : log)
            if (first == 0 && l.timeUs >= start && l.bytes.size() == 3 && l.bytes[0] == 0x90)
                first = l.bytes[1];
        EXPECT_EQ(first, c.firstKey) << c.how;
        if (c.waitMs > 200000) lastBar.push_back(located);
        ExpectNoHangingNotes();
    }
    ASSERT_EQ(lastBar.size(), 2u);
    EXPECT_TRUE(SameRegion(lastBar[0], lastBar[1], BAR_FIELD)) << "999 both ways";
}

// One marker line, at the current bar: not left behind by a load, moved by
// a run, and gone from a page the grid no longer shows.
TEST_F(Playback, TheBarMarkerIsOneLineAtTheCurrentBar) {
    const std::string metronomeOn = "mouse 600 285\nwait 100\nkey +\nwait 100\n";
    struct Case {
        const char* how;
        std::string script;
        std::vector<int> ticks;
    };
    const Case cases[] = {
        // Wound to bar 4, then another song: its grid shows no marker yet.
        {"a load",
         Load("LOOP") + ON_NOTHING + "key Right\nwait 605\nkey Space\nwait 300\n" + Load("NOTES"),
         {}},
        // Bar 3 of a run with the metronome on, from bar 1 again after F1.
        {"a run",
         Load("CHASE") + "key p\nwait 5000\nkey Space\nwait 300\nkey F1\nwait 300\n" +
             "key p\nwait 5000\n",
         {485}},
        {"F1", Load("CHASE") + "key p\nwait 5000\nkey Space\nwait 300\nkey F1\nwait 300\n", {465}},
        // Wound bar by bar from page 1 to bar 18.
        {"a page", Load("LOOP") + metronomeOn + ON_NOTHING + "key Right\nwait 3350\n", {475}},
    };
    for (const Case& c : cases) {
        Run(c.script + "screenshot shot.png\nkey Space\nwait 300\n");
        EXPECT_EQ(MarkerTicks(ReadPng(dir / "shot.png")), c.ticks) << c.how;
    }
}

// The clock's characters that change are erased in the panel's own grey.
TEST_F(Playback, TheClockIsRedrawnOnThePanelsFill) {
    for (const std::string& script :
         {Load("NOTES") + "key p\nwait 1500\nkey Space\nwait 300\n",
          Load("LOOP") + ON_NOTHING + "key Right\nwait 1235\nkey Space\nwait 300\n"}) {
        Run(script + "screenshot shot.png\n");
        const Image shot = ReadPng(dir / "shot.png");
        ASSERT_EQ(shot.width, 640);
        int other = 0, lit = 0;
        for (int y = 249; y < 265; ++y)
            for (int x = 238; x < 238 + 8 * 16; ++x) {
                other += shot.At(x, y) != WHITE && shot.At(x, y) != DARK_GREY;
                lit += shot.At(x, y) == WHITE;
            }
        EXPECT_EQ(other, 0) << script;
        EXPECT_GT(lit, 100) << script;
    }
}

TEST_F(Playback, ExternalMidiClockDrivesTheSong) {
    std::string script = Load("EXTSYNC") + "key p\nwait 500\nscreenshot waiting.png\nmidi FA\n";
    for (int i = 0; i < 24 * 3; ++i) script += "midi F8\nwait 20\n";  // 24 per quarter, 0.48 s each
    script += "midi FC\nwait 300\n";
    Run(script);
    // No start command goes to the card; the external start starts it.
    const long long mask = FirstCommandTime(0xEC);
    ASSERT_GT(mask, 0);
    EXPECT_EQ(CountCommand(0x0A, mask), 0);
    EXPECT_EQ(CountCommand(0x0B, mask), 0);
    EXPECT_GT(FirstCommandTime(0x82), 0);  // the clock comes from MIDI IN
    const std::vector<long long> on = TimesOf({0x90, 0x3C, 0x64});
    ASSERT_GE(on.size(), 3u);
    // Notes a quarter apart follow the incoming clock: 24 clocks of 20 ms.
    EXPECT_NEAR(on[1] - on[0], 480000, 25000);
    EXPECT_NEAR(on[2] - on[1], 480000, 25000);
    ExpectNoHangingNotes();
}

TEST_F(Playback, AsMasterTheSongSendsClockStartStopAndItsPosition) {
    std::string script = Load("MASTER") + "key p\nwait 1000\nkey Space\nwait 300\n" +
                         ON_BAR_NUMBER + "key +\nwait 300\n";
    Run(script);
    const std::vector<long long> starts = TimesOf({0xFA}), stops = TimesOf({0xFC});
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_FALSE(stops.empty());
    std::vector<long long> clocks;
    for (long long t : TimesOf({0xF8}))
        if (t >= starts[0] && t <= stops.back()) clocks.push_back(t);
    // 24 MIDI clocks a quarter note at tempo 120 while the song plays.
    ASSERT_GE(clocks.size(), 40u);
    EXPECT_NEAR(clocks[24] - clocks[0], 500000, 1000);
    const std::vector<long long> notes = TimesOf({0x90, 0x3C, 0x64});
    ASSERT_GE(notes.size(), 2u);
    EXPECT_NEAR(notes[1] - notes[0], 500000, 1000);
    // Moving to bar 2 while stopped tells the slaves: 16 sixteenths.
    EXPECT_FALSE(TimesOf({0xF2, 0x10, 0x00}).empty());
    ExpectNoHangingNotes();
}

TEST_F(Playback, ChaseSendsTheControllersInForceAtTheTarget) {
    SetChaseMode(1);
    // Bar number field + eight times: bar 9.
    std::string script = Load("CHASE") + ON_BAR_NUMBER;
    for (int i = 0; i < 8; ++i) script += "key +\nwait 50\n";
    script += "wait 300\nkey p\nwait 1000\nkey Space\nwait 300\n";
    Run(script);
    const std::vector<long long> volume100 = TimesOf({0xB0, 0x07, 0x64});
    const std::vector<long long> volume60 = TimesOf({0xB0, 0x07, 0x3C});
    const std::vector<long long> pan33 = TimesOf({0xB0, 0x0A, 0x21});
    ASSERT_FALSE(volume100.empty()) << "volume 100 of bar 2 chased";
    EXPECT_TRUE(volume60.empty()) << "volume 60 of bar 12 lies after the target";
    EXPECT_FALSE(pan33.empty()) << "an event exactly at the target is taken";
    // Play continues at bar 9: its first note comes right after the start.
    const long long start = FirstCommandTime(0x0A, volume100.back());
    ASSERT_GT(start, 0);
    const std::vector<long long> on = TimesOf({0x90, 0x3C, 0x64});
    ASSERT_FALSE(on.empty());
    EXPECT_NEAR(on.back() - start, TICK_US_120, 10);
    ExpectNoHangingNotes();
}

TEST_F(Playback, ASongPositionPointerRelocates) {
    SetChaseMode(1);
    // 128 sixteenths: bar 9. The volume of bar 2 is chased there.
    Run(Load("CHASE") + "midi F2 00 01\nwait 300\nkey p\nwait 700\nkey Space\nwait 300\n");
    EXPECT_FALSE(TimesOf({0xB0, 0x07, 0x64}).empty());
    EXPECT_TRUE(TimesOf({0xB0, 0x07, 0x3C}).empty());
    ExpectNoHangingNotes();
}

TEST_F(Playback, ATempoEnteredWhileStoppedGoesToTheCardAndTheSongPlaysAtIt) {
    // 5 is below the range and changes nothing; Esc leaves the entry; then 60.
    Run(Load("NOTES") + ON_TEMPO + "key F5\nwait 300\ntype 5\nkey Enter\nwait 300\n" +
        "key F5\nwait 300\ntype 9\nkey Esc\nwait 300\n" +
        "key F5\nwait 300\ntype 60\nkey Enter\nwait 300\nkey p\nwait 9000\n");
    EXPECT_FALSE(TraceHas("> C E0\n> D 05\n"));
    EXPECT_FALSE(TraceHas("> C E0\n> D 09\n"));
    EXPECT_TRUE(TraceHas("> C E0\n> D 3C\n"));
    const std::vector<long long> on = TimesOf({0x92, 0x48, 0x64});
    ASSERT_EQ(on.size(), 4u);
    for (int i = 1; i < 4; ++i) ExpectNear(on[i] - on[0], i * 1000000LL, "a quarter at 60");
    ExpectNoHangingNotes();
}

TEST_F(Playback, ATempoEnteredDuringPlayGoesThroughTheConductor) {
    // A note on every bar line, 2 s apart at 120; the entry is typed in bar 2
    // while the song goes on playing.
    Run(Load("CHASE") + ON_TEMPO + "key p\nwait 2500\nkey F5\nwait 400\ntype 60\n" +
        "wait 200\nkey Enter\nwait 9000\nkey Space\nwait 300\n");
    const long long start = FirstCommandTime(0x0A);
    ASSERT_GT(start, 0);
    // The conductor's answer, not a command: tempo 60.
    EXPECT_TRUE(TraceHas("> D E0\n> D 3C\n", start));
    const std::vector<long long> on = TimesOf({0x90, 0x3C, 0x64});
    ASSERT_GE(on.size(), 4u);
    ExpectNear(on[1] - on[0], 2000000, "bar 2 at 120");
    ExpectNear(on.back() - on[on.size() - 2], 4000000, "a bar at 60");
    ExpectNoHangingNotes();
}

TEST_F(Playback, TheBarNumberEntryLocatesToTheStartOfTheBar) {
    SetChaseMode(1);
    Run(Load("CHASE") + ON_BAR_NUMBER + "key F5\nwait 300\ntype 9\nkey Enter\nwait 300\n" +
        "key p\nwait 1000\nkey Space\nwait 300\n");
    // Located to bar 9 with the chase: volume 100 of bar 2, not 60 of bar 12.
    const std::vector<long long> volume100 = TimesOf({0xB0, 0x07, 0x64});
    ASSERT_FALSE(volume100.empty());
    EXPECT_TRUE(TimesOf({0xB0, 0x07, 0x3C}).empty());
    // The start is a start from a bar line: play counters cleared, 0x0A,
    // and bar 9's note at once.
    const long long start = FirstCommandTime(0x0A, volume100.back());
    ASSERT_GT(start, 0);
    EXPECT_GT(FirstCommandTime(0xB8, volume100.back()), 0);
    const std::vector<long long> on = TimesOf({0x90, 0x3C, 0x64});
    ASSERT_EQ(on.size(), 1u);
    EXPECT_NEAR(on[0] - start, TICK_US_120, 10);
    ExpectNoHangingNotes();
}

TEST_F(Playback, TheTimeSignatureOfASongWithTracksIsRefused) {
    // The refusal is a timed message; the card gets what it gets without it.
    Run(Load("NOTES") + "wait 2300\n");
    const int signatureCommands = CountCommand(0xE4) + CountCommand(0xE6);
    Run(Load("NOTES") + ON_TIME_SIGNATURE + "key F5\nwait 2000\n");
    EXPECT_EQ(CountCommand(0xE4) + CountCommand(0xE6), signatureCommands);
}

TEST_F(Playback, UnderFskTheSongStartsAtBarOneAndFollowsTheIncomingClock) {
    // Located to bar 3 first; the FSK clock arrives at MIDI IN (no tape here).
    std::string script =
        Load("FSKSYNC") + ON_BAR_NUMBER + "key +\nwait 50\nkey +\nwait 300\nkey p\nwait 500\n";
    for (int i = 0; i < 24 * 6; ++i) script += "midi F8\nwait 20\n";  // 0.48 s a quarter
    script += "midi FC\nwait 300\n";
    Run(script);
    EXPECT_GT(FirstCommandTime(0x81), 0) << "the clock from FSK";
    const long long mask = FirstCommandTime(0xEC, FirstCommandTime(0x81));
    ASSERT_GT(mask, 0);
    // The start command goes to the card, which starts on the first clock.
    EXPECT_GT(FirstCommandTime(0x0A, mask), 0);
    const std::vector<long long> bar1 = TimesOf({0x90, 0x3D, 0x64});
    const std::vector<long long> bar2 = TimesOf({0x90, 0x3E, 0x64});
    ASSERT_EQ(bar1.size(), 4u) << "bar 1 plays first";
    ASSERT_FALSE(bar2.empty());
    EXPECT_GT(bar2[0], bar1[3]);
    const std::vector<long long> bar3 = TimesOf({0x90, 0x3F, 0x64});
    EXPECT_TRUE(bar3.empty() || bar3[0] > bar2[0]);
    // The one-bar track, over before bar 3, plays with the start.
    const std::vector<long long> short1 = TimesOf({0x91, 0x50, 0x64});
    ASSERT_EQ(short1.size(), 1u);
    EXPECT_NEAR(short1[0], bar1[0], 1000);
    for (int i = 1; i < 4; ++i) EXPECT_NEAR(bar1[i] - bar1[i - 1], 480000, 25000) << i;
    ExpectNoHangingNotes();
}

}  // namespace
