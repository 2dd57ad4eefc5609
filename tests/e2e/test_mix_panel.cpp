// The master control panel end to end: faders dragged during a run with mix
// recording armed, the mix track built from the moves, saved, read back with
// kaltool dump and played again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "song_dump.h"

namespace {

const char* const PAST_TITLE = "wait 200\nkey Space\nwait 100\n";
// HOLD is fifth in the LOAD menu's list of the test songs: one note held
// through eight bars at 120 (480 ticks a bar, 240 a second).
const char* const LOAD_HOLD =
    "key l\nkey s\nkey Right\nkey Down\nkey Down\nkey Down\nkey Down\nkey Enter\nwait 2000\n";
// FULL is second in the list of the bar songs: all sixteen tracks in use.
const char* const LOAD_FULL = "key l\nkey s\nkey Right\nkey Down\nkey Enter\nwait 2000\n";
const char* const OPEN_ARMED = "key m\nwait 200\nkey r\nwait 100\n";
// The panel closed first: the menus do not open over it.
const char* const SAVE = "key Esc\nwait 200\nkey v\nkey s\nwait 2000\n";
constexpr int TICKS_PER_SECOND = 240;
constexpr int BAR_TICKS = 480;
// The faders of channels 1, 2 and 3 (their travel's x), and the pointer's
// y for a level: the tip sits 7 lines above it, level 0 at line 171.
constexpr int FADER_X[3] = {20, 45, 69};
constexpr int LevelPointerY(int level) {
    return 171 - level + 7;
}

// Drags fader (0-2) through the levels, holding ms at each.
std::string Drag(int fader, const std::vector<int>& levels, int ms) {
    const std::string x = std::to_string(FADER_X[fader]);
    std::string s = "mouse " + x + " " + std::to_string(LevelPointerY(levels.front())) + "\n";
    s += "press left\n";
    for (int level : levels)
        s += "mouse " + x + " " + std::to_string(LevelPointerY(level)) + "\nwait " +
             std::to_string(ms) + "\n";
    return s + "release left\nwait 100\n";
}

struct LogLine {
    long long us;
    std::string bytes;
};

std::vector<LogLine> ReadLog(const std::string& text) {
    std::vector<LogLine> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find(' ');
        if (space == std::string::npos) continue;
        lines.push_back({std::stoll(line.substr(0, space)), line.substr(space + 1)});
    }
    return lines;
}

bool IsVolumeChange(const std::string& bytes) {
    return bytes.size() == 8 && bytes[0] == 'B' && bytes.substr(2, 4) == " 07 ";
}

struct TimedMessage {
    long tick;
    std::string bytes;
};

// The controller events of a track with their ticks from the song start.
std::vector<TimedMessage> TrackEvents(const std::vector<std::string>& bars) {
    std::vector<TimedMessage> events;
    for (size_t b = 0; b < bars.size(); ++b) {
        long tick = static_cast<long>(b) * BAR_TICKS;
        std::istringstream items(bars[b]);
        for (std::string item; std::getline(items, item, '|');) {
            if (item == "F8") {
                tick += 240;
                continue;
            }
            tick += std::stol(item.substr(0, 2), nullptr, 16);
            if (item.size() > 3 && item[3] == 'B') events.push_back({tick, item.substr(3)});
        }
    }
    return events;
}

// The volume changes sent after the start'th note-on of the held note, with
// their ticks from it, up to the next one.
std::vector<TimedMessage> SentInRun(const std::vector<LogLine>& log, int run) {
    std::vector<TimedMessage> sent;
    int starts = 0;
    long long start = 0;
    for (const LogLine& l : log) {
        if (l.bytes == "90 3C 64") {
            if (++starts > run) break;
            start = l.us;
            continue;
        }
        if (starts == run && IsVolumeChange(l.bytes))
            sent.push_back(
                {static_cast<long>((l.us - start) * TICKS_PER_SECOND / 1000000), l.bytes});
    }
    return sent;
}

class MixPanel : public EndToEndTest {
  protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        CopyData();
    }
    void WriteSongs(const char* writer) {
        RunResult r = RunCommand(std::string(writer) + " " + dir.string(), dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    void Run(const std::string& script) {
        RunResult r = RunProgram(script + "key F8\nwait 100\nkey n\nwait 100\n");
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    Dump DumpOf(const std::string& song) { return ParseDump(SongDump(song)); }
};

TEST_F(MixPanel, MovesOnTwoChannelsBecomeAMixTrackOnTheirTicksThatPlaysOnTheirChannels) {
    WriteSongs(WRITE_TEST_SONGS);
    // A held button that does not move sends nothing more.
    Run(std::string(PAST_TITLE) + LOAD_HOLD + OPEN_ARMED + "key p\nwait 1000\n" +
        Drag(0, {118, 98, 98, 78}, 200) + Drag(1, {88, 58}, 300) +
        "wait 500\nkey Space\nwait 1000\n"
        // The panel closed, the song from its start again: the track plays.
        "key Esc\nwait 200\nkey F1\nwait 200\nkey p\nwait 4000\nkey Space\nwait 500\n"
        "key v\nkey s\nwait 2000\n");
    const std::vector<LogLine> log = ReadLog(ReadFile(dir / "midi.log"));
    const std::vector<TimedMessage> sent = SentInRun(log, 1);
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].bytes, "B0 07 76");
    EXPECT_EQ(sent[3].bytes, "B1 07 58");
    EXPECT_EQ(sent[4].bytes, "B1 07 3A");

    const Dump dump = DumpOf("HOLD");
    ASSERT_EQ(dump.comments.count(2), 1u);
    EXPECT_EQ(dump.comments.at(2), "\"MIX Volume     \"");
    const std::vector<TimedMessage> track = TrackEvents(dump.bars.at(2));
    ASSERT_EQ(track.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(track[i].bytes, sent[i].bytes) << i;
        EXPECT_NEAR(track[i].tick, sent[i].tick, 6) << i;
    }
    // Played again: each event on its own channel at its tick.
    const std::vector<TimedMessage> played = SentInRun(log, 2);
    ASSERT_EQ(played.size(), track.size());
    for (size_t i = 0; i < played.size(); ++i) {
        EXPECT_EQ(played[i].bytes, track[i].bytes) << i;
        EXPECT_NEAR(played[i].tick, track[i].tick, 6) << i;
    }
    ExpectLibraryChecks();
}

TEST_F(MixPanel, MovesOnOneChannelMakeATrackNamedAfterTheControllerOnThatChannel) {
    WriteSongs(WRITE_TEST_SONGS);
    Run(std::string(PAST_TITLE) + LOAD_HOLD + OPEN_ARMED + "key p\nwait 1000\n" +
        Drag(2, {100, 60, 20}, 200) + "key Space\nwait 1000\n" +
        // Quitting asks about the new track: J saves it, J quits. Without the
        // question the first J would quit and the track would be lost.
        "key Esc\nwait 200\nkey F8\nwait 300\nkey j\nwait 1000\nkey j\nwait 500\n");
    const Dump dump = DumpOf("HOLD");
    ASSERT_EQ(dump.comments.count(2), 1u);
    EXPECT_EQ(dump.comments.at(2), "\"Volume     \"");
    EXPECT_EQ(dump.headers.at(2).rfind("channel 3 ", 0), 0u) << dump.headers.at(2);
    const std::vector<TimedMessage> track = TrackEvents(dump.bars.at(2));
    ASSERT_EQ(track.size(), 3u);
    EXPECT_EQ(track[2].bytes, "B2 07 14");
    ExpectLibraryChecks();
}

// The bar grid stays beside the panel, but Ins, Del and Enter on it do
// nothing there: the rows and the event editor would be drawn over the panel.
TEST_F(MixPanel, TheGridTakesNoCommandsAndEscGivesTheTableBackAsItWas) {
    WriteSongs(WRITE_TEST_SONGS);
    const std::string onGrid = "mouse 475 40\nwait 100\n";
    Run(std::string(PAST_TITLE) + LOAD_HOLD + onGrid + "screenshot " +
        (dir / "before.png").string() + "\nkey m\nwait 200\nscreenshot " +
        (dir / "open.png").string() + "\nkey Ins\nwait 300\nkey Del\nwait 300\nkey Enter\n" +
        "wait 300\nscreenshot " + (dir / "keys.png").string() + "\nkey Esc\nwait 300\nscreenshot " +
        (dir / "after.png").string() + "\n" + "key v\nkey s\nwait 2000\n");
    const std::string before = ReadFile(dir / "before.png");
    ASSERT_FALSE(before.empty());
    EXPECT_NE(ReadFile(dir / "open.png"), before) << "no panel";
    EXPECT_EQ(ReadFile(dir / "keys.png"), ReadFile(dir / "open.png"));
    EXPECT_EQ(ReadFile(dir / "after.png"), before);
    const Dump dump = DumpOf("HOLD");
    ASSERT_EQ(dump.bars.count(1), 1u);
    EXPECT_EQ(dump.bars.at(1).size(), 8u);
}

TEST_F(MixPanel, WithAllSixteenTracksInUseTheMovesAreRefusedWithAMessage) {
    WriteSongs(WRITE_BAR_SONGS);
    Run(std::string(PAST_TITLE) + LOAD_FULL + OPEN_ARMED + "key p\nwait 1000\n" +
        Drag(0, {100, 60}, 200) + "key Space\nwait 300\nscreenshot " +
        (dir / "message.png").string() + "\nwait 8000\nscreenshot " + (dir / "after.png").string() +
        "\n" + SAVE);
    const std::vector<LogLine> log = ReadLog(ReadFile(dir / "midi.log"));
    int sent = 0;
    for (const LogLine& l : log) sent += l.bytes == "B0 07 3C";
    EXPECT_EQ(sent, 1) << "the moves are still sent";
    EXPECT_NE(ReadFile(dir / "message.png"), ReadFile(dir / "after.png")) << "no message";
    const Dump dump = DumpOf("FULL");
    ASSERT_EQ(dump.bars.size(), 16u);
    for (const auto& [track, bars] : dump.bars) EXPECT_EQ(bars.size(), 4u) << track;
    ExpectLibraryChecks();
}

// A track ends at bar 999. In the looping song, which plays on past it, the
// moves of bar 999 make a track of 999 bars and those after it are left out,
// with a message; moves that all lie past it make no track.
TEST_F(MixPanel, MovesPastBar999AreLeftOutWithAMessage) {
    // LOOP is seventh in the list of the test songs: a two-bar loop at 120.
    std::string load = "key l\nkey s\nkey Right\n";
    for (int i = 0; i < 6; ++i) load += "key Down\n";
    load += "key Enter\nwait 2000\n";
    const std::string toBar999 =
        "mouse 510 315\nwait 100\nkey F5\nwait 300\ntype 999\nkey Enter\nwait 300\n";
    struct Case {
        const char* name;
        int waitMs;  // from the start of bar 999 to the first move
        size_t bars;
    };
    for (const Case c : {Case{"from bar 999", 500, 999u}, Case{"all after it", 2500, 0u}}) {
        WriteSongs(WRITE_TEST_SONGS);
        Run(std::string(PAST_TITLE) + load + toBar999 + OPEN_ARMED + "key p\nwait " +
            std::to_string(c.waitMs) + "\n" + Drag(0, {100, 60}, 200) + "wait 2000\n" +
            Drag(0, {30, 10}, 200) + "key Space\nwait 300\nscreenshot " +
            (dir / "message.png").string() + "\nwait 8000\nscreenshot " +
            (dir / "after.png").string() + "\n" + SAVE);
        EXPECT_TRUE(ReadFile(dir / "message.png") != ReadFile(dir / "after.png"))
            << c.name << ": no message";
        const Dump dump = DumpOf("LOOP");
        ExpectLibraryChecks();
        if (c.bars == 0) {
            EXPECT_EQ(dump.bars.count(2), 0u) << c.name;
            continue;
        }
        ASSERT_EQ(dump.bars.count(2), 1u) << c.name;
        ASSERT_EQ(dump.bars.at(2).size(), c.bars) << c.name;
        const std::vector<TimedMessage> track = TrackEvents(dump.bars.at(2));
        ASSERT_FALSE(track.empty());
        EXPECT_EQ(track.back().bytes, "B0 07 3C") << "the moves after bar 999 are left out";
    }
}

// GROOVE of the bundled library carries volume 100 on channel 3. The load
// sends it, and the faders start where the load leaves the channels: a step
// on channel 1's Balance fader goes from the centre, one on its Expression
// fader from full.
TEST_F(MixPanel, TheFadersStartWhereTheLoadLeavesTheChannels) {
    const std::string onController = "mouse 150 30\nwait 100\n";
    const std::string onFader = "mouse 20 118\nwait 100\n";
    Run(std::string(PAST_TITLE) + "key l\nkey s\nkey Right\nkey Enter\nwait 2000\nkey m\n" +
        "wait 200\n" + onController + "type +\nwait 200\n" + onFader + "type +\nwait 200\n" +
        onController + "type ++\nwait 200\n" + onFader + "type -\nwait 200\nkey Esc\nwait 200\n");
    std::vector<std::string> channel3Volumes, moves;
    for (const LogLine& l : ReadLog(ReadFile(dir / "midi.log"))) {
        if (l.bytes.rfind("B2 07 ", 0) == 0) channel3Volumes.push_back(l.bytes);
        if (l.bytes.rfind("B0 08 ", 0) == 0 || l.bytes.rfind("B0 0B ", 0) == 0)
            moves.push_back(l.bytes);
    }
    ASSERT_FALSE(channel3Volumes.empty());
    EXPECT_EQ(channel3Volumes.back(), "B2 07 64");
    // The load's own balance reset first, then the two steps.
    EXPECT_EQ(moves, (std::vector<std::string>{"B0 08 40", "B0 08 41", "B0 0B 7E"}));
}

}  // namespace
