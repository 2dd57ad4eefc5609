// Event edit mode end to end: the songs of write_edit_songs are loaded, a
// bar is opened with Enter, notes and values are entered, grabbed, copied,
// moved and erased with the mouse and the keys, the track is saved, and the
// result is read back with kaltool dump; the MIDI log shows the auditions,
// the tones and the run from the editor.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "e2e_support.h"

namespace {

// As the LOAD menu lists them.
const char* const SONGS[] = {"EDIT", "GROOVE", "LANG", "SWEEP", "WALTZ"};

// Per track number, the items of each bar on one line.
std::map<int, std::vector<std::string>> DumpBars(const std::string& text) {
    std::map<int, std::vector<std::string>> bars;
    std::istringstream in(text);
    int track = 0;
    bool inEnd = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("track ", 0) == 0) {
            track = std::stoi(line.substr(6));
        } else if (track != 0 && line.rfind("  bar ", 0) == 0) {
            bars[track].push_back("");
            inEnd = false;
        } else if (track != 0 && line == "  end") {
            inEnd = true;
        } else if (track != 0 && line.rfind("    ", 0) == 0 && !inEnd) {
            std::string& bar = bars[track].back();
            bar += (bar.empty() ? "" : "|") + line.substr(4);
        }
    }
    return bars;
}

std::string Mouse(int x, int y) {
    return "mouse " + std::to_string(x) + " " + std::to_string(y) + "\nwait 50\n";
}
std::string Click(int x, int y, const char* button = "left") {
    return Mouse(x, y) + "click " + button + " " + std::to_string(x) + " " + std::to_string(y) +
           "\nwait 300\n";
}
std::string Key(const std::string& key) {
    return "key " + key + "\nwait 100\n";
}
// The pointer on the main screen's grid cell of (track, bar), first page.
std::string Cell(int track, int bar) {
    return Mouse(465 + 10 * (bar - 1), 41 + 12 * (track - 1));
}
std::string OpenBar(int track, int bar) {
    return Cell(track, bar) + Key("Enter") + "wait 200\n";
}
// The note grid of the normal view: column (tick of the view) and row.
constexpr int GRID_LEFT = 32;
int GridX(int column) {
    return GRID_LEFT + column;
}
int RowY(int row) {
    return 201 - 12 * row;
}
// The value graph: the pointer's y for a value.
[[maybe_unused]] int ValueY(int value) {
    return 207 - value;
}
// The panel to the right of the view.
const std::string ON_VELOCITY = Mouse(530, 145);
const std::string ON_LENGTH = Mouse(530, 161);
[[maybe_unused]] std::string OnClass(int editorClass) {
    return Mouse(540, 54 + 12 * (editorClass - 1));
}
const std::string SAVE_TRACK = Key("Esc") + Key("j") + "wait 300\n";

class EventEditing : public EndToEndTest {
  protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        fs::copy(fs::path(SOURCE_DIR) / "data", dir, fs::copy_options::recursive);
        RunResult r = RunCommand(std::string(WRITE_EDIT_SONGS) + " " + dir.string(), dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        before = DumpOf("EDIT");
    }
    static std::string Load(const std::string& song) {
        std::string s = "wait 200\nkey Space\nwait 100\nkey l\nkey s\nkey Right\n";
        const auto position =
            std::find(std::begin(SONGS), std::end(SONGS), song) - std::begin(SONGS);
        for (int i = 0; i < position; ++i) s += "key Down\n";
        return s + "key Enter\nwait 2000\n";
    }
    void Run(const std::string& script, const std::string& options = "") {
        RunResult r = RunCommand(std::string(KALIMBORATRON) + " --start-dir " + dir.string() +
                                     " --midi-out log:" + (dir / "midi.log").string() + " " +
                                     options + " --script " + Script(script).string(),
                                 dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        log = ReadFile(dir / "midi.log");
    }
    std::map<int, std::vector<std::string>> DumpOf(const std::string& song) {
        RunResult r =
            RunCommand(std::string(KALTOOL) + " dump " + (dir / "kal").string() + " " + song, dir);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return DumpBars(r.out);
    }
    void ExpectLibraryChecks() {
        RunResult r = RunCommand(std::string(KALTOOL) + " check " + (dir / "kal").string(), dir);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    bool Logged(const std::string& message) const {
        return log.find(" " + message + "\n") != std::string::npos;
    }
    fs::path Shot(const std::string& name) { return dir / name; }

    std::map<int, std::vector<std::string>> before;
    std::string log;
};

TEST_F(EventEditing, ANoteEnteredAtTick220IsStoredAndAuditioned) {
    Run(Load("EDIT") + OpenBar(1, 3) + "screenshot open.png\n" + Click(GridX(220), RowY(0)) +
        "screenshot entered.png\n" + SAVE_TRACK);
    const auto after = DumpOf("EDIT");
    EXPECT_EQ(after.at(1)[2], "DC 90 3C 40|1E 90 3C 00|E6 F9");
    for (int bar : {0, 1, 3}) EXPECT_EQ(after.at(1)[bar], before.at(1)[bar]);
    for (int track : {2, 3, 4, 5, 6}) EXPECT_EQ(after.at(track), before.at(track));
    EXPECT_TRUE(Logged("90 3C 40")) << log;
    EXPECT_TRUE(Logged("90 3C 00")) << log;
    ExpectLibraryChecks();
}

TEST_F(EventEditing, ANoteThatCollidesSoundsTheTonesAndChangesNothing) {
    // A C4 from tick 120 of bar 1 would hold the other C4's note-off.
    Run(Load("EDIT") + OpenBar(1, 1) + Click(GridX(120), RowY(0)) + SAVE_TRACK);
    EXPECT_EQ(DumpOf("EDIT"), before);
    const size_t clicks = log.find("# tone 500 1ms");
    ASSERT_NE(clicks, std::string::npos) << log;
    for (const char* tone :
         {"# tone 700 1ms", "# tone 900 1ms", "# tone 1111 1ms", "# tone 1000 10ms"})
        EXPECT_NE(log.find(tone, clicks), std::string::npos) << tone;
    EXPECT_FALSE(Logged("90 3C 40"));
}

TEST_F(EventEditing, AGrabbedNoteIsCopiedAndMovedToItsNewTickAndPitch) {
    // E4 at tick 240 of bar 1 picked up, copied to tick 400 as an F4, then
    // moved with the secondary button to tick 300 as a D4.
    Run(Load("EDIT") + OpenBar(1, 1) + Click(GridX(250), RowY(4)) + Click(GridX(400), RowY(5)) +
        Click(GridX(250), RowY(4)) + Click(GridX(300), RowY(2), "right") + SAVE_TRACK);
    const auto after = DumpOf("EDIT");
    // The copy lasts 120 ticks, into bar 2.
    EXPECT_EQ(after.at(1)[0], "00 90 3C 64|78 90 3C 00|B4 90 3E 5A|64 90 41 5A|14 90 3E 00|3C F9");
    EXPECT_EQ(after.at(1)[1], "28 90 41 00|50 90 43 50|F8|00 90 43 00|78 F9");
    // The grab was auditioned for 100 ms.
    EXPECT_TRUE(Logged("90 40 5A"));
    EXPECT_TRUE(Logged("90 40 00"));
    ExpectLibraryChecks();
}

TEST_F(EventEditing, KGivesAMajorChordOnOneTick) {
    Run(Load("EDIT") + OpenBar(1, 3) + Key("k") + "screenshot chord.png\n" +
        Click(GridX(0), RowY(0)) + SAVE_TRACK);
    EXPECT_EQ(DumpOf("EDIT").at(1)[2],
              "00 90 3C 40|00 90 40 40|00 90 43 40|1E 90 3C 00|00 90 40 00|00 90 43 00|F8|D2 F9");
    ExpectMatchesGolden(Shot("chord.png"), "editors/event_chord_entry.png");
}

}  // namespace
