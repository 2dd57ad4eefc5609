// Event edit mode end to end: the songs of write_edit_songs are loaded, a
// bar is opened with Enter, notes and values are entered, grabbed, copied,
// moved and erased with the mouse and the keys, the track is saved, and the
// result is read back with kaltool dump; the MIDI log shows the auditions,
// the tones and the run from the editor.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "e2e_support.h"
#include "song_dump.h"

namespace {

// As the LOAD menu lists them.
const char* const SONGS[] = {"EDIT", "GROOVE", "LANG", "SWEEP", "WALTZ"};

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
        CopyData();
        RunResult r = RunCommand(std::string(WRITE_EDIT_SONGS) + " " + dir.string(), dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        before = DumpOf("EDIT");
    }
    static std::string Load(const std::string& song) { return LoadSongScript(SONGS, song); }
    void Run(const std::string& script, const std::string& options = "") {
        RunResult r = RunCommand(std::string(KALIMBORATRON) + " --start-dir " + dir.string() +
                                     " --midi-out log:" + (dir / "midi.log").string() + " " +
                                     options + " --script " + Script(script).string(),
                                 dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        log = ReadFile(dir / "midi.log");
    }
    std::map<int, std::vector<std::string>> DumpOf(const std::string& song) {
        return ParseDump(SongDump(song)).bars;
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

TEST_F(EventEditing, TheBarNumberEntryOpensTheBarTypedWithinTheTracksBars) {
    // Track 3 has two bars: 4 is refused as it is typed, the empty entry
    // changes nothing, 2 opens the second bar, where a C4 goes at tick 220.
    const std::string onBarNumber = Mouse(510, 315);
    Run(Load("EDIT") + OpenBar(3, 1) + onBarNumber + Key("F5") + "type 4\nwait 100\n" +
        "screenshot prompt.png\n" + Key("Enter") + onBarNumber + Key("F5") + "type 2\n" +
        Key("Enter") + "wait 200\nscreenshot second.png\n" + Click(GridX(220), RowY(0)) +
        SAVE_TRACK);
    ExpectMatchesGolden(Shot("prompt.png"), "editors/event_bar_number_prompt.png");
    const auto after = DumpOf("EDIT");
    EXPECT_EQ(after.at(3)[0], before.at(3)[0]);
    EXPECT_EQ(after.at(3)[1], "DC 92 3C 40|1E 92 3C 00|E6 F9");
    for (int track : {1, 2, 4, 5, 6}) EXPECT_EQ(after.at(track), before.at(track));
    ExpectLibraryChecks();
}

TEST_F(EventEditing, TheBarNumberFieldStepsTheEditedBarWithinTheTrack) {
    // Track 1 has four bars: five steps up stop at bar 4, one down gives 3.
    // The tempo does not step while the editor is open.
    Run(Load("EDIT") + OpenBar(1, 1) + Mouse(600, 300) + Key("+") + Mouse(510, 315) +
        "type +++++\nwait 300\n" + Key("-") + "wait 200\n" + Click(GridX(220), RowY(0)) +
        SAVE_TRACK + "key v\nkey s\nwait 2000\n");
    const auto after = DumpOf("EDIT");
    EXPECT_EQ(after.at(1)[2], "DC 90 3C 40|1E 90 3C 00|E6 F9");
    for (int bar : {0, 1, 3}) EXPECT_EQ(after.at(1)[bar], before.at(1)[bar]);
    // The tempo in the song's record of index.kal.
    constexpr size_t TEMPO_OFFSET = 9;
    const std::string index = ReadFile(dir / "kal" / "index.kal");
    const size_t at = IndexRecordAt(index, "EDIT");
    ASSERT_LE(at + INDEX_RECORD, index.size());
    EXPECT_EQ(static_cast<unsigned char>(index[at + TEMPO_OFFSET]), 120);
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

// The value graph: a press of the button at column and value, held while the
// pointer goes through the points given, then let go.
std::string Drag(const char* button, std::vector<std::pair<int, int>> points) {
    std::string s =
        Mouse(GridX(points[0].first), ValueY(points[0].second)) + "press " + button + "\nwait 50\n";
    for (size_t k = 1; k < points.size(); ++k)
        s += Mouse(GridX(points[k].first), ValueY(points[k].second));
    return s + "release " + button + "\nwait 300\n";
}

TEST_F(EventEditing, APitchBendDrawnAndErasedRestoresTheTrackByteForByte) {
    Run(Load("EDIT") + OpenBar(2, 1) + Click(540, 114) + Drag("left", {{100, 90}}) +
        "screenshot drawn.png\n" + SAVE_TRACK);
    auto drawn = DumpOf("EDIT");
    EXPECT_EQ(drawn.at(2)[0], "00 C1 05|64 E1 40 5A|14 D1 40|78 E1 00 50|78 B1 07 64|78 F9");
    ExpectMatchesGolden(Shot("drawn.png"), "editors/event_pitch_bend.png");
    Run(Load("EDIT") + OpenBar(2, 1) + Click(540, 114) + Drag("right", {{100, 90}}) + SAVE_TRACK);
    EXPECT_EQ(DumpOf("EDIT"), before);
}

TEST_F(EventEditing, AProgramChangeAndAnAfterTouchErasedLeaveEveryOtherItem) {
    Run(Load("EDIT") + OpenBar(2, 1) + Click(540, 66) + Drag("right", {{0, 5}}) + Click(540, 102) +
        Drag("right", {{120, 64}}) + SAVE_TRACK);
    const auto after = DumpOf("EDIT");
    EXPECT_EQ(after.at(2)[0], "F8|00 E1 00 50|78 B1 07 64|78 F9");
    EXPECT_EQ(after.at(2)[1], before.at(2)[1]);
    for (int track : {1, 3, 4, 5, 6}) EXPECT_EQ(after.at(track), before.at(track));
    ExpectLibraryChecks();
}

TEST_F(EventEditing, AControllerDragWithDensityOneWritesWhereTheValueChanges) {
    // CONTROL CH., controller 7 from the table, DICHTE 1; six columns, the
    // value the same on two of them.
    Run(Load("EDIT") + OpenBar(2, 2) + Click(540, 90) + "screenshot table.png\n" + Click(180, 178) +
        ON_LENGTH + Key("F5") + "type 1\nkey Enter\nwait 300\n" +
        Drag("left", {{200, 10}, {201, 20}, {202, 20}, {203, 30}, {204, 40}, {205, 50}}) +
        "screenshot dragged.png\n" + SAVE_TRACK);
    EXPECT_EQ(DumpOf("EDIT").at(2)[1],
              "00 B1 0A 40|C8 B1 07 0A|01 B1 07 14|02 B1 07 1E|01 B1 07 28|01 B1 07 32|F8|23 F9");
    ExpectMatchesGolden(Shot("table.png"), "editors/event_controller_table.png");
    ExpectMatchesGolden(Shot("dragged.png"), "editors/event_controller_drag.png");
}

TEST_F(EventEditing, AParameterMessageIsDrawnWithItsChecksumAndErased) {
    // SYS. EX: ROLAND GS, REVERB LEVEL.
    Run(Load("EDIT") + OpenBar(3, 1) + Click(540, 78) + "screenshot parameters.png\n" +
        Click(GRID_LEFT + 50, 89) + Click(GRID_LEFT + 250, 101) + Drag("left", {{100, 64}}) +
        SAVE_TRACK);
    EXPECT_EQ(DumpOf("EDIT").at(3)[0], "64 F0 41 10 42 12 40 01 33 40 4C F7|F8|8C F9");
    ExpectMatchesGolden(Shot("parameters.png"), "editors/event_parameter_view.png");
    Run(Load("EDIT") + OpenBar(3, 1) + Click(540, 78) + Click(GRID_LEFT + 50, 89) +
        Click(GRID_LEFT + 250, 101) + Drag("right", {{100, 64}}) + SAVE_TRACK);
    EXPECT_EQ(DumpOf("EDIT"), before);
    ExpectLibraryChecks();
}

TEST_F(EventEditing, PlayFromTheEditorEndsAtTheViewsEndAndReturns) {
    // Bar 1's view: its C4 and E4 sound, bar 2's G4 does not.
    Run(Load("EDIT") + OpenBar(1, 1) + Key("p") + "wait 3000\nscreenshot after.png\n");
    EXPECT_TRUE(Logged("90 3C 64")) << log;
    EXPECT_TRUE(Logged("90 40 5A")) << log;
    EXPECT_FALSE(Logged("90 43 50")) << log;
    ExpectMatchesGolden(Shot("after.png"), "editors/event_after_play.png");
    // Bar 2's view plays from bar 2 on.
    Run(Load("EDIT") + OpenBar(1, 2) + Key("p") + "wait 3000\n");
    EXPECT_FALSE(Logged("90 3C 64")) << log;
    EXPECT_TRUE(Logged("90 43 50")) << log;
    EXPECT_FALSE(Logged("90 48 46")) << log;
}

TEST_F(EventEditing, EscNThenQuitAsksAboutTheTrack) {
    const std::string edit = Load("EDIT") + OpenBar(1, 3) + Click(GridX(220), RowY(0)) +
                             Key("Esc") + Key("n") + Mouse(630, 200) + Key("F8");
    // Not saved on the way out of the editor; the quit question offers it.
    Run(edit + "screenshot question.png\n" + Key("n") + Key("j"));
    EXPECT_EQ(DumpOf("EDIT"), before);
    ExpectMatchesGolden(Shot("question.png"), "editors/event_quit_question.png");
    Run(edit + Key("j") + "wait 500\n" + Key("j"));
    EXPECT_EQ(DumpOf("EDIT").at(1)[2], "DC 90 3C 40|1E 90 3C 00|E6 F9");
}

TEST_F(EventEditing, TheExpandedViewShowsFourOctaves) {
    Run(Load("EDIT") + OpenBar(1, 1) + Click(GridX(250), RowY(4)) + Key("z") +
        "screenshot expanded.png\n" + Key("z") + "screenshot normal.png\n");
    ExpectMatchesGolden(Shot("expanded.png"), "editors/event_expanded_view.png");
    ExpectMatchesGolden(Shot("normal.png"), "editors/event_normal_view.png");
}

TEST_F(EventEditing, MixAndLoopTracksAreRefusedWithTheirMessages) {
    Run(Load("EDIT") + OpenBar(4, 1) + "screenshot mix.png\n" + "wait 2000\n" + OpenBar(5, 1) +
        "screenshot loop.png\n" + "wait 2000\n" + Click(GridX(220), RowY(0)));
    ExpectMatchesGolden(Shot("mix.png"), "editors/event_mix_refused.png");
    ExpectMatchesGolden(Shot("loop.png"), "editors/event_loop_refused.png");
    EXPECT_EQ(DumpOf("EDIT"), before);
}

TEST_F(EventEditing, NotesZeroAnd127StayInsideMidi) {
    // Track 6 is transposed by +5: its 127 is picked up without a sound, its
    // 0 sounds as 5. A copy of each goes in; the track's last tick refuses.
    std::string top = Load("EDIT") + OpenBar(6, 1);
    for (int k = 0; k < 4; ++k) top += Key("PgUp");
    for (int k = 0; k < 8; ++k) top += Key("Up");
    top += Key("Up") + Click(GridX(250), RowY(11)) + Click(GridX(400), RowY(11));
    for (int k = 0; k < 12; ++k) top += Key("PgDn");
    for (int k = 0; k < 12; ++k) top += Key("Down");
    top += Click(GridX(10), RowY(0)) + Click(GridX(100), RowY(0)) + Click(GridX(479), RowY(3)) +
           "screenshot bottom.png\n" + SAVE_TRACK;
    Run(top);
    EXPECT_EQ(DumpOf("EDIT").at(6)[0],
              "00 95 00 28|3C 95 00 00|28 95 00 28|3C 95 00 00|50 95 7F 28|3C 95 7F 00|64 95 7F "
              "28|3C 95 7F 00|14 F9");
    EXPECT_TRUE(Logged("95 05 28"));
    for (const char* wrapped : {"95 04 28", "95 04 00", "95 00 28"}) EXPECT_FALSE(Logged(wrapped));
    EXPECT_NE(log.find("# tone 1000 10ms"), std::string::npos);
    ExpectMatchesGolden(Shot("bottom.png"), "editors/event_lowest_notes.png");
}

TEST_F(EventEditing, TheLastOfNineHundredNinetyNineBarsAndAnEmptyTrack) {
    // F2 to bar 999: Right does nothing there, a note at its end is refused,
    // one at tick 200 goes in.
    Run(Load("LANG") + OpenBar(1, 1) + Key("F2") + Key("Right") + "screenshot last.png\n" +
        Click(GridX(460), RowY(2)) + Click(GridX(200), RowY(2)) + SAVE_TRACK);
    const auto bars = DumpOf("LANG").at(1);
    ASSERT_EQ(bars.size(), 999u);
    EXPECT_EQ(bars[998], "00 90 3C 40|78 90 3C 00|50 90 3E 40|1E 90 3E 00|F8|0A F9");
    ExpectMatchesGolden(Shot("last.png"), "editors/event_bar_999.png");
    Run(Load("EDIT") + OpenBar(3, 2) + Click(GridX(0), RowY(0)) + SAVE_TRACK);
    // Its channel is the header's: it has no channel message.
    EXPECT_EQ(DumpOf("EDIT").at(3)[1], "00 92 3C 40|1E 92 3C 00|F8|D2 F9");
    ExpectLibraryChecks();
}

TEST_F(EventEditing, TheMonochromeLayoutHasItsOwnGridLeft) {
    // The monochrome grid of the main screen starts at x 513.
    Run(Load("EDIT") + Mouse(518, 41) + Key("Enter") + "screenshot mono.png\n" +
            Click(48 + 220, RowY(0)) + SAVE_TRACK,
        "--adapter hercules");
    ExpectMatchesGolden(Shot("mono.png"), "editors/event_mono_view.png");
    EXPECT_EQ(DumpOf("EDIT").at(1)[0],
              "00 90 3C 64|78 90 3C 00|64 90 3C 40|14 90 40 5A|0A 90 3C 00|6E 90 40 00|78 F9");
}

TEST_F(EventEditing, ScrollingMovesByFortyTicksAcrossTheBarLine) {
    // From (2, 0) one step left is (1, 440): a note at the view's first
    // column lands there. From (4, 0) at the track's end Right does nothing.
    Run(Load("EDIT") + OpenBar(1, 2) + Key("Left") + Click(GridX(0), RowY(11)) + Key("Right") +
        Click(GridX(0), RowY(10)) + OpenBar(1, 4) + Key("Right") + Click(GridX(0), RowY(9)) +
        SAVE_TRACK);
    const auto after = DumpOf("EDIT");
    EXPECT_EQ(after.at(1)[0],
              "00 90 3C 64|78 90 3C 00|78 90 40 5A|78 90 40 00|50 90 47 40|1E 90 47 00|0A F9");
    EXPECT_EQ(after.at(1)[1], "00 90 46 40|1E 90 46 00|5A 90 43 50|F8|00 90 43 00|78 F9");
    EXPECT_EQ(after.at(1)[3], "00 90 45 40|1E 90 45 00|5A 90 48 46|3C 90 48 00|F8|3C F9");
}

TEST_F(EventEditing, AViewThatReachesTheTracksEndIsNarrower) {
    // WALTZ's last bars are 3/4: bar 8's view is 360 ticks wide and goes no
    // further right; bar 4's view goes over the change of signature.
    Run(Load("WALTZ") + OpenBar(1, 8) + Key("Right") + "screenshot end.png\n" + Key("F1") +
        OpenBar(1, 4) + Key("PgUp") + Key("Right") + Key("Right") + Key("Right") + Key("Right") +
        Key("Right") + Key("Right") + "screenshot change.png\n");
    ExpectMatchesGolden(Shot("end.png"), "editors/event_track_end.png");
    ExpectMatchesGolden(Shot("change.png"), "editors/event_signature_change.png");
}

TEST_F(EventEditing, AGrabbedNoteIsLengthenedNudgedGivenAVelocityAndDeleted) {
    // E4 of bar 1: three ticks longer, velocity 100 typed and one less, one
    // tick later; C4 deleted with D. A secondary click with nothing grabbed
    // does nothing.
    Run(Load("EDIT") + OpenBar(1, 1) + Click(GridX(100), RowY(8), "right") +
        Click(GridX(250), RowY(4)) + ON_LENGTH + Key("+") + Key("+") + Key("+") + ON_VELOCITY +
        Key("F5") + "type 100\nkey Enter\nwait 300\n" + Key("-") + Click(550, 180) +
        Click(GridX(10), RowY(0)) + Key("d") + SAVE_TRACK);
    const auto after = DumpOf("EDIT");
    EXPECT_EQ(after.at(1)[0], "F8|01 90 40 63|7B 90 40 00|74 F9");
    EXPECT_EQ(after.at(1)[1], before.at(1)[1]);
    ExpectLibraryChecks();
}

TEST_F(EventEditing, TheKeyboardSoundsItsRowForHalfASecond) {
    Run(Load("EDIT") + OpenBar(1, 1) + Click(10, RowY(7)));
    const size_t on = log.find(" 90 43 40\n"), off = log.find(" 90 43 00\n");
    ASSERT_NE(on, std::string::npos) << log;
    ASSERT_NE(off, std::string::npos) << log;
    auto timeOf = [&](size_t at) {
        const size_t start = log.rfind('\n', at);
        return std::stoll(log.substr(start == std::string::npos ? 0 : start + 1));
    };
    EXPECT_GE(timeOf(off) - timeOf(on), 500000);
}

TEST_F(EventEditing, PlusMinusAndTheNumberEntrySwitchTheEditedTrack) {
    // '+' from PIANO: VALUES; again: LEER; again: EDGE (the mix and the
    // looping track are passed over); '?' 2: VALUES, where a note goes in.
    const std::string onField = Mouse(40, 40);
    Run(Load("EDIT") + OpenBar(1, 1) + onField + Key("+") + Key("+") + Key("+") +
        "screenshot edge.png\n" + onField + Key("?") + "type 2\nkey Enter\nwait 300\n" +
        Click(GridX(220), RowY(0)) + Key("Esc") + Key("Esc") + Click(GridX(300), RowY(0)) +
        SAVE_TRACK);
    ExpectMatchesGolden(Shot("edge.png"), "editors/event_switched_track.png");
    const auto after = DumpOf("EDIT");
    EXPECT_EQ(after.at(2)[0],
              "00 C1 05|78 D1 40|64 91 3C 40|14 E1 00 50|0A 91 3C 00|32 91 3C 40|1E 91 3C 00|"
              "1E B1 07 64|78 F9");
    EXPECT_EQ(after.at(1), before.at(1));
}

}  // namespace
