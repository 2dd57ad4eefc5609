// Undo and redo end to end: commands of the main screen, the track table and
// event edit mode are given, undone and redone with the keys, the song is
// saved and read back with kaltool dump, byte for byte against the dumps of
// the same commands given without the undos.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "e2e_support.h"

namespace {

std::string Key(const std::string& key) {
    return "key " + key + "\nwait 150\n";
}
std::string Mouse(int x, int y) {
    return "mouse " + std::to_string(x) + " " + std::to_string(y) + "\nwait 50\n";
}
std::string Click(int x, int y, const char* button = "left") {
    return Mouse(x, y) + "click " + button + " " + std::to_string(x) + " " + std::to_string(y) +
           "\nwait 300\n";
}
// The pointer on grid cell (track, bar) of the first page.
std::string Cell(int track, int bar) {
    return Mouse(465 + 10 * (bar - 1), 41 + 12 * (track - 1));
}
// The pointer in a column of the track table, on a track's row.
constexpr int MARKER_X = 10, COMMENT_X = 120, CHANNEL_X = 215, PROG_X = 250, MUTE_X = 354,
              TRANS_X = 420;
std::string On(int x, int track) {
    return Mouse(x, 41 + 12 * (track - 1));
}
const std::string UNDO = Key("Alt+Backspace");
const std::string REDO = Key("Shift+Alt+Backspace");
const char* const SAVE = "key v\nkey s\nwait 2000\n";

// The items of kaltool dump's tracks only: what the test compares when the
// song's other records are not the point.
std::string TracksOf(const std::string& dump) {
    const size_t first = dump.find("\ntrack ");
    return first == std::string::npos ? "" : dump.substr(first);
}

// The time of every file of the library, by name.
std::map<std::string, fs::file_time_type> FileTimes(const fs::path& library) {
    std::map<std::string, fs::file_time_type> times;
    for (const auto& entry : fs::directory_iterator(library))
        times[entry.path().filename().string()] = fs::last_write_time(entry.path());
    return times;
}

class UndoRedo : public EndToEndTest {
  protected:
    // The songs of a writer, as the LOAD menu lists them with the demo library.
    void Prepare(const char* writer, std::vector<std::string> songs) {
        CopyData();
        RunResult r = RunCommand(std::string(writer) + " " + dir.string(), dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        listed = std::move(songs);
        fs::copy(dir / "kal", dir / "original", fs::copy_options::recursive);
    }
    std::string Load(const std::string& song) const { return LoadSongScript(listed, song); }
    // The script run on the song files as the writer made them.
    void RunFresh(const std::string& script, const std::string& options = "") {
        fs::remove_all(dir / "kal");
        fs::copy(dir / "original", dir / "kal", fs::copy_options::recursive);
        copiedTimes = FileTimes(dir / "kal");
        RunResult r = RunProgram(script, options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        log = ReadFile(dir / "midi.log");
    }
    std::string DumpOf(const std::string& song) { return SongDump(song); }
    std::vector<std::string> listed;
    std::string log;
    std::map<std::string, fs::file_time_type> copiedTimes;  // the library before the run
};

// The songs of write_bar_songs: BARS has four tracks and a change to 3/4.
const std::vector<std::string> BAR_SONGS = {"BARS",    "FULL",   "GROOVE", "LONG",
                                            "LOOPSIG", "ONEBAR", "SWEEP",  "WALTZ"};

// Ten different commands, each a step.
const std::string CHAIN[10] = {
    Cell(1, 3) + Key("Del"),                                // a bar deleted
    Cell(2, 2) + Key("Ins"),                                // a bar inserted
    Cell(1, 1) + Key("F4"),                                 // a bar emptied
    On(PROG_X, 2) + Key("+"),                               // the program
    On(TRANS_X, 1) + Key("+"),                              // the transposition
    On(MUTE_X, 3) + Key("+"),                               // mute
    On(COMMENT_X, 1) + Key("Del"),                          // a comment's last letter
    On(CHANNEL_X, 2) + Key("+"),                            // the channel
    On(MARKER_X, 4) + Key("F4") + Key("j") + "wait 300\n",  // a track deleted
    Cell(3, 1) + Key("Del"),                                // a bar of the short track
};

std::string ChainUpTo(int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += CHAIN[i];
    return s;
}

class UndoChain : public UndoRedo, public ::testing::WithParamInterface<int> {};

TEST_P(UndoChain, UndoingTheLastCommandsOneByOnePassesThroughTheEarlierDump) {
    Prepare(WRITE_BAR_SONGS, BAR_SONGS);
    // Where the undos should arrive: the song after `kept` commands.
    const int kept = GetParam();
    RunFresh(Load("BARS") + ChainUpTo(kept) + SAVE);
    const std::string expected = DumpOf("BARS");
    if (kept > 0) {
        RunFresh(Load("BARS") + ChainUpTo(kept - 1) + SAVE);
        ASSERT_NE(DumpOf("BARS"), expected) << "command " << kept << " changed nothing";
    }
    std::string undos;
    for (int i = kept; i < 10; ++i) undos += UNDO;
    RunFresh(Load("BARS") + ChainUpTo(10) + undos + SAVE);
    EXPECT_EQ(DumpOf("BARS"), expected);
    ExpectLibraryChecks();
}

INSTANTIATE_TEST_SUITE_P(EachEarlierState, UndoChain, ::testing::Range(0, 10));

TEST_F(UndoRedo, TheWholeChainRedoneIsTheChainAgain) {
    Prepare(WRITE_BAR_SONGS, BAR_SONGS);
    RunFresh(Load("BARS") + ChainUpTo(10) + SAVE);
    const std::string expected = DumpOf("BARS");
    std::string back, forth;
    for (int i = 0; i < 10; ++i) back += UNDO, forth += REDO;
    RunFresh(Load("BARS") + ChainUpTo(10) + back + forth + REDO + SAVE);
    EXPECT_EQ(DumpOf("BARS"), expected);
}

TEST_F(UndoRedo, ANewCommandAfterAnUndoDropsTheRedo) {
    Prepare(WRITE_BAR_SONGS, BAR_SONGS);
    RunFresh(Load("BARS") + CHAIN[3] + SAVE);
    const std::string expected = DumpOf("BARS");
    // The Del undone, the program stepped: redo has nothing left to give.
    // (The undo's message stands for a while: the pointer moves after it.)
    RunFresh(Load("BARS") + CHAIN[0] + UNDO + "wait 3000\n" + CHAIN[3] + REDO + Key("Ctrl+Y") +
             SAVE);
    EXPECT_EQ(DumpOf("BARS"), expected);
}

TEST_F(UndoRedo, LoadingASongEmptiesTheHistory) {
    Prepare(WRITE_BAR_SONGS, BAR_SONGS);
    RunFresh(Load("BARS") + CHAIN[0] + SAVE);
    const std::string expected = DumpOf("BARS");
    // Saved, another song loaded, BARS again: the Del is no step of it.
    RunFresh(Load("BARS") + CHAIN[0] + SAVE + Load("GROOVE") + Load("BARS") + UNDO + SAVE);
    EXPECT_EQ(DumpOf("BARS"), expected);
}

TEST_F(UndoRedo, UndoWithNothingToUndoChangesNothing) {
    Prepare(WRITE_BAR_SONGS, BAR_SONGS);
    const std::string before = DumpOf("BARS");
    RunFresh(Load("BARS") + UNDO + Key("Ctrl+Z") + REDO + SAVE);
    EXPECT_EQ(DumpOf("BARS"), before);
}

TEST_F(UndoRedo, AProgramChangeUndoneSendsTheOldProgram) {
    Prepare(WRITE_BAR_SONGS, BAR_SONGS);
    // Track 2 plays on channel 2 with program 0: stepped to 1, undone to 0.
    RunFresh(Load("BARS") + CHAIN[3] + "wait 300\n" + UNDO + "wait 300\n");
    const size_t stepped = log.find(" C1 01\n");
    ASSERT_NE(stepped, std::string::npos) << log;
    EXPECT_NE(log.find(" C1 00\n", stepped), std::string::npos) << log;
}

TEST_F(UndoRedo, ABlockMoveInTheBarEditorUndoneIsTheSongAsItWas) {
    Prepare(WRITE_BAR_SONGS, BAR_SONGS);
    const std::string before = DumpOf("BARS");
    // F3 with the pointer off the table; block mode; the block's first extent
    // (bar 1 of track 1) moved with the secondary button past track 3's end.
    const std::string enter = Mouse(630, 200) + Key("F3");
    const std::string blockMode = "click left 580 251\nwait 200\n";
    RunFresh(Load("BARS") + enter + blockMode + Cell(3, 4) + "click right 495 65\nwait 300\n" +
             Key("Esc") + SAVE);
    ASSERT_NE(DumpOf("BARS"), before) << "the block did not move";
    RunFresh(Load("BARS") + enter + blockMode + Cell(3, 4) + "click right 495 65\nwait 300\n" +
             UNDO + Key("Esc") + SAVE);
    EXPECT_EQ(DumpOf("BARS"), before);
}

TEST_F(UndoRedo, EveryChangeUndoneLeavesNothingToAskAboutAtQuit) {
    Prepare(WRITE_BAR_SONGS, BAR_SONGS);
    // F8 then J: with a modified track J answers the save question (and the
    // song is written), without one it answers the quit question.
    const std::string quit = Key("F8") + Key("j") + "wait 1000\n" + Key("j");
    RunFresh(Load("BARS") + CHAIN[0] + CHAIN[3] + quit);
    EXPECT_NE(FileTimes(dir / "kal"), copiedTimes) << "the Del was not asked about";
    RunFresh(Load("BARS") + CHAIN[0] + CHAIN[3] + UNDO + UNDO + quit);
    EXPECT_EQ(FileTimes(dir / "kal"), copiedTimes);
}

TEST_F(UndoRedo, ATempoStepUndoneIsTheTempoBefore) {
    Prepare(WRITE_BAR_SONGS, BAR_SONGS);
    // Two steps of the panel's tempo field, the second undone.
    const std::string steps = Mouse(590, 298) + Key("+") + Key("+");
    RunFresh(Load("BARS") + steps + SAVE);
    ASSERT_NE(DumpOf("BARS").find("\ntempo 122\n"), std::string::npos) << "the field was missed";
    RunFresh(Load("BARS") + steps + UNDO + SAVE);
    EXPECT_NE(DumpOf("BARS").find("\ntempo 121\n"), std::string::npos);
}

TEST_F(UndoRedo, ATempoChangeUndoneLeavesNothingToAskAboutAtQuit) {
    Prepare(WRITE_BAR_SONGS, BAR_SONGS);
    const std::string quit = Key("F8") + Key("j") + "wait 1000\n" + Key("j");
    const std::string step = Mouse(590, 298) + Key("+");
    RunFresh(Load("BARS") + step + quit);
    EXPECT_NE(FileTimes(dir / "kal"), copiedTimes) << "the tempo was not asked about";
    EXPECT_NE(DumpOf("BARS").find("\ntempo 121\n"), std::string::npos);
    RunFresh(Load("BARS") + step + UNDO + quit);
    EXPECT_EQ(FileTimes(dir / "kal"), copiedTimes);
}

// The song of write_track_songs.
const std::vector<std::string> TRACK_SONGS = {"GROOVE", "SWEEP", "TRACKS", "WALTZ"};

TEST_F(UndoRedo, ASplitUndoneRestoresTheSourceAndRemovesItsParts) {
    Prepare(WRITE_TRACK_SONGS, TRACK_SONGS);
    const std::string before = DumpOf("TRACKS");
    const std::string split = On(COMMENT_X, 1) + Key("F9") + Key("j") + "wait 500\n";
    RunFresh(Load("TRACKS") + split + SAVE);
    const std::string after = DumpOf("TRACKS");
    ASSERT_NE(TracksOf(after), TracksOf(before));
    RunFresh(Load("TRACKS") + split + UNDO + SAVE);
    EXPECT_EQ(TracksOf(DumpOf("TRACKS")), TracksOf(before));
    RunFresh(Load("TRACKS") + split + UNDO + REDO + SAVE);
    EXPECT_EQ(TracksOf(DumpOf("TRACKS")), TracksOf(after));
    ExpectLibraryChecks();
}

// The songs of write_edit_songs.
const std::vector<std::string> EDIT_SONGS = {"EDIT", "GROOVE", "LANG", "SWEEP", "WALTZ"};
constexpr int GRID_LEFT = 32;
int RowY(int row) {
    return 201 - 12 * row;
}
const std::string SAVE_TRACK = Key("Esc") + Key("j") + "wait 300\n";

TEST_F(UndoRedo, ANoteMovedInTheEventEditorAndUndoneIsBackWhereItWas) {
    Prepare(WRITE_EDIT_SONGS, EDIT_SONGS);
    const std::string before = DumpOf("EDIT");
    // E4 at tick 240 of bar 1 grabbed and moved with the secondary button to
    // tick 300 as a D4.
    const std::string move = Cell(1, 1) + Key("Enter") + "wait 200\n" +
                             Click(GRID_LEFT + 250, RowY(4)) +
                             Click(GRID_LEFT + 300, RowY(2), "right");
    RunFresh(Load("EDIT") + move + SAVE_TRACK);
    const std::string moved = DumpOf("EDIT");
    ASSERT_NE(TracksOf(moved), TracksOf(before));
    RunFresh(Load("EDIT") + move + UNDO + SAVE_TRACK);
    EXPECT_EQ(TracksOf(DumpOf("EDIT")), TracksOf(before));
    RunFresh(Load("EDIT") + move + UNDO + REDO + SAVE_TRACK);
    EXPECT_EQ(TracksOf(DumpOf("EDIT")), TracksOf(moved));
}

TEST_F(UndoRedo, AVelocityStepOfAHeldButtonIsUndone) {
    Prepare(WRITE_EDIT_SONGS, EDIT_SONGS);
    const std::string before = DumpOf("EDIT");
    // The E4 grabbed, the V= field's button held; the pointer then leaves
    // the field for Esc to reach the editor.
    const std::string held = Cell(1, 1) + Key("Enter") + "wait 200\n" +
                             Click(GRID_LEFT + 250, RowY(4)) + Mouse(530, 145) +
                             "press left\nwait 1000\nrelease left\nwait 300\n";
    const std::string off = Mouse(300, 100) + "wait 1000\n";
    RunFresh(Load("EDIT") + held + off + SAVE_TRACK);
    ASSERT_NE(TracksOf(DumpOf("EDIT")), TracksOf(before)) << "the velocity did not change";
    RunFresh(Load("EDIT") + held + UNDO + off + SAVE_TRACK);
    EXPECT_EQ(TracksOf(DumpOf("EDIT")), TracksOf(before));
}

// The songs of write_test_songs.
const std::vector<std::string> TEST_SONGS = {"CHASE",  "EXTSYNC", "FSKSYNC", "GROOVE", "HOLD",
                                             "LEADIN", "LOOP",    "MASTER",  "NOTES",  "QUANT",
                                             "SIGCHG", "SOLO",    "SWEEP",   "TEMPO",  "WALTZ"};

TEST_F(UndoRedo, ATakeKeptAndUndoneLeavesTheSongAsItWas) {
    Prepare(WRITE_TEST_SONGS, TEST_SONGS);
    std::ofstream(dir / "in.mid", std::ios::binary)
        << Smf({{2004, {0x90, 0x3C, 0x64}}, {200, {0x80, 0x3C, 0x00}}});
    const std::string before = TracksOf(DumpOf("HOLD"));
    // R off the table, no comment, P, Space after 1.5 s, J keeps it.
    const std::string take = Mouse(600, 180) +
                             "key r\nwait 200\nkey n\nwait 300\nkey p\nwait 1500\nkey Space\n"
                             "wait 1000\nkey j\nwait 500\n";
    const std::string midiIn = " --midi-in smf:" + (dir / "in.mid").string();
    RunFresh(Load("HOLD") + take + SAVE, midiIn);
    const std::string kept = TracksOf(DumpOf("HOLD"));
    ASSERT_NE(kept, before) << "no take was kept";
    RunFresh(Load("HOLD") + take + UNDO + SAVE, midiIn);
    EXPECT_EQ(TracksOf(DumpOf("HOLD")), before);
    RunFresh(Load("HOLD") + take + UNDO + REDO + SAVE, midiIn);
    EXPECT_EQ(TracksOf(DumpOf("HOLD")), kept);
    ExpectLibraryChecks();
}

}  // namespace
