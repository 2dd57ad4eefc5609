// The track commands end to end: the song TRACKS of write_track_songs is
// loaded, its tracks split, deleted and changed in the track table while
// stopped and while playing; the saved files are read back with kaltool
// dump and the MIDI log shows what was sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "e2e_support.h"

namespace {

// The demo library and the test song, as the LOAD menu lists them.
const char* const SONGS[] = {"GROOVE", "SWEEP", "TRACKS", "WALTZ"};

// Track-table columns: x inside each, and the y of a track's row.
constexpr int MARKER_X = 10, COMMENT_X = 120, PROG_X = 250, LOOP_X = 321, MUTE_X = 354,
              TRANS_X = 420;
std::string On(int x, int track) {
    return "mouse " + std::to_string(x) + " " + std::to_string(41 + 12 * (track - 1)) +
           "\nwait 50\n";
}
std::string Key(const std::string& key) {
    return "key " + key + "\nwait 200\n";
}
const char* const OFF_THE_TABLE = "mouse 630 200\nwait 50\n";
const char* const SAVE = "key v\nkey s\nwait 2000\n";

// A track of kaltool dump: its header line and the items of each bar, one
// string per bar with the items joined by "|".
struct DumpTrack {
    std::string header;
    std::vector<std::string> bars;
};

std::map<int, DumpTrack> ParseDump(const std::string& text) {
    std::map<int, DumpTrack> tracks;
    std::istringstream in(text);
    int track = 0;
    bool inEnd = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("track ", 0) == 0) {
            track = std::stoi(line.substr(6));
            tracks[track].header = line;
            inEnd = false;
        } else if (line.rfind("signatures", 0) == 0) {
            track = 0;
        } else if (track != 0 &&
                   (line.rfind("  channel", 0) == 0 || line.rfind("  comment", 0) == 0)) {
            tracks[track].header += " " + line.substr(2);
        } else if (track != 0 && line.rfind("  bar ", 0) == 0) {
            tracks[track].bars.push_back("");
            inEnd = false;
        } else if (track != 0 && line == "  end") {
            inEnd = true;
        } else if (track != 0 && line.rfind("    ", 0) == 0 && !inEnd) {
            std::string& bar = tracks[track].bars.back();
            bar += (bar.empty() ? "" : "|") + line.substr(4);
        }
    }
    return tracks;
}

class TrackCommands : public EndToEndTest {
  protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        CopyData();
        RunResult r = RunCommand(std::string(WRITE_TRACK_SONGS) + " " + dir.string(), dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    static std::string Load() { return LoadSongScript(SONGS, "TRACKS"); }
    void Run(const std::string& script) {
        RunResult r = RunProgram(script);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        log = ParseMidiLog(ReadFile(dir / "midi.log"));
    }
    std::map<int, DumpTrack> Dump() {
        RunResult r =
            RunCommand(std::string(KALTOOL) + " dump " + (dir / "kal").string() + " TRACKS", dir);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        dumpText = r.out;
        return ParseDump(r.out);
    }
    // Times of the messages that are exactly these bytes.
    std::vector<long long> TimesOf(const std::vector<int>& bytes) const {
        std::vector<long long> times;
        for (const MidiLogLine& l : log)
            if (l.bytes == bytes) times.push_back(l.timeUs);
        return times;
    }
    std::vector<std::vector<int>> MessagesOfKind(int status) const {
        std::vector<std::vector<int>> found;
        for (const MidiLogLine& l : log)
            if (!l.bytes.empty() && l.bytes[0] == status) found.push_back(l.bytes);
        return found;
    }
    int NoteOnsAfter(long long timeUs) const {
        int n = 0;
        for (const MidiLogLine& l : log)
            n += l.timeUs > timeUs && l.bytes.size() == 3 && (l.bytes[0] & 0xF0) == 0x90 &&
                 l.bytes[2] != 0;
        return n;
    }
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
    std::string dumpText;
};

TEST_F(TrackCommands, ChannelSplitMakesOneTrackPerChannelAndDeletesTheSource) {
    Run(Load() + On(COMMENT_X, 1) + Key("F9") + "screenshot question.png\n" + Key("j") +
        "wait 500\nscreenshot split.png\n" + SAVE);
    const auto tracks = Dump();
    ASSERT_EQ(tracks.count(1), 0u) << dumpText;
    ASSERT_EQ(tracks.count(5), 1u) << dumpText;
    ASSERT_EQ(tracks.count(6), 1u) << dumpText;
    const DumpTrack& one = tracks.at(5);
    const DumpTrack& ten = tracks.at(6);
    EXPECT_NE(one.header.find("TEIL DER SPUR 1"), std::string::npos) << one.header;
    EXPECT_NE(ten.header.find("TEIL DER SPUR 1"), std::string::npos) << ten.header;
    // Channel 1 keeps both bars and the sysex; channel 10's silent bar 2 is trimmed.
    ASSERT_EQ(one.bars.size(), 2u) << dumpText;
    ASSERT_EQ(ten.bars.size(), 1u) << dumpText;
    EXPECT_NE(one.bars[0].find("F0 43 10 F7"), std::string::npos) << one.bars[0];
    EXPECT_EQ(ten.bars[0].find("F0"), std::string::npos) << ten.bars[0];
    EXPECT_NE(ten.bars[0].find("99 24"), std::string::npos) << ten.bars[0];
    EXPECT_EQ(one.bars[0].find("99 24"), std::string::npos) << one.bars[0];
    ExpectLibraryChecks();
}

TEST_F(TrackCommands, NoteSplitAtTheDefaultsMovesTheUpperNote) {
    Run(Load() + On(COMMENT_X, 2) + Key("F10") + "screenshot range.png\n" + Key("Enter") + SAVE);
    const auto tracks = Dump();
    ASSERT_EQ(tracks.count(2), 1u) << dumpText;
    ASSERT_EQ(tracks.count(5), 1u) << dumpText;
    const DumpTrack& source = tracks.at(2);
    const DumpTrack& split = tracks.at(5);
    EXPECT_NE(split.header.find("SPLIT DER SPUR 2"), std::string::npos) << split.header;
    ASSERT_FALSE(source.bars.empty());
    ASSERT_FALSE(split.bars.empty());
    EXPECT_NE(source.bars[0].find("91 30"), std::string::npos) << source.bars[0];
    EXPECT_EQ(source.bars[0].find("91 48"), std::string::npos) << source.bars[0];
    EXPECT_NE(split.bars[0].find("91 48"), std::string::npos) << split.bars[0];
    EXPECT_EQ(split.bars[0].find("91 30"), std::string::npos) << split.bars[0];
    ExpectLibraryChecks();
}

TEST_F(TrackCommands, ProgramStepsAreSentAtOnce) {
    Run(Load() + On(PROG_X, 2) + Key("+") + Key("-") + Key("-") + "screenshot program.png\n");
    const auto programs = MessagesOfKind(0xC1);
    ASSERT_GE(programs.size(), 3u);
    const std::vector<std::vector<int>> last(programs.end() - 3, programs.end());
    const std::vector<std::vector<int>> expected = {{0xC1, 0x01}, {0xC1, 0x00}, {0xC1, 0x7F}};
    EXPECT_EQ(last, expected);
}

TEST_F(TrackCommands, LoopOnOnOffLeavesF2Working) {
    // At the end of the song, play has nothing to play.
    Run(Load() + On(LOOP_X, 2) + Key("+") + Key("+") + Key("-") + OFF_THE_TABLE + Key("F2") +
        "wait 2000\n" + Key("p") + "wait 3000\nkey Space\nwait 200\n");
    EXPECT_EQ(NoteOnsAfter(0), 0);
}

TEST_F(TrackCommands, MuteDuringPlaySwitchesTheSoundingNoteOffAtOnce) {
    Run(Load() + On(MUTE_X, 3) + Key("p") + "wait 1000\n" + Key("+") +
        "screenshot muted.png\nwait 7000\nkey Space\nwait 500\n");
    const auto on = TimesOf({0x92, 64, 100});
    const auto off = TimesOf({0x92, 64, 0});
    ASSERT_EQ(on.size(), 1u);
    ASSERT_FALSE(off.empty());
    // Bar 3, where the note ends by itself, begins 4 s after it.
    EXPECT_LT(off[0] - on[0], 2500000);
    EXPECT_TRUE(TimesOf({0x92, 67, 100}).empty());
    ExpectNoHangingNotes();
}

TEST_F(TrackCommands, TranspositionDuringPlayLeavesNoNoteOn) {
    Run(Load() + On(TRANS_X, 4) + Key("p") + "wait 1000\n" + Key("+") +
        "wait 5000\nkey Space\nwait 500\n");
    const auto on = TimesOf({0x93, 65, 100});
    const auto off = TimesOf({0x93, 65, 0});
    ASSERT_EQ(on.size(), 1u);
    ASSERT_FALSE(off.empty());
    EXPECT_LT(off[0] - on[0], 2500000);
    ExpectNoHangingNotes();
}

TEST_F(TrackCommands, DeletingATrackIsAskedAboutOnQuit) {
    // J to the save question, J to quitting: the deletion is saved. Without
    // the question the first J would quit and the track would stay.
    Run(Load() + On(MARKER_X, 2) + Key("F4") + "screenshot delete.png\n" + Key("j") + "wait 500\n" +
        Key("F8") + "screenshot quit.png\n" + Key("j") + "wait 1000\n" + Key("j"));
    const auto tracks = Dump();
    EXPECT_EQ(tracks.count(2), 0u) << dumpText;
    EXPECT_EQ(tracks.count(1), 1u) << dumpText;
    ExpectLibraryChecks();
}

TEST_F(TrackCommands, DeleteIsRefusedWhilePlaying) {
    Run(Load() + On(COMMENT_X, 2) + Key("p") + "wait 500\n" + Key("F4") +
        "screenshot refused.png\nwait 2000\nkey Space\nwait 500\n" + SAVE);
    EXPECT_EQ(Dump().count(2), 1u) << dumpText;
    ExpectNoHangingNotes();
}

}  // namespace
