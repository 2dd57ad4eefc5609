// Bar editing end to end: songs written by write_bar_songs are loaded, their
// bars removed, inserted, emptied, collected, copied and moved with the keys
// and the mouse, saved, and read back with kaltool dump; the MIDI log shows
// the note repairs when the result plays.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "e2e_support.h"
#include "song_dump.h"

namespace {

// The test songs and the demo library, as the LOAD menu lists them.
const char* const SONGS[] = {"BARS",    "FULL",   "GROOVE", "LONG",
                             "LOOPSIG", "ONEBAR", "SWEEP",  "WALTZ"};

// The pointer on grid cell (track, bar) of the first page.
std::string Cell(int track, int bar) {
    return "mouse " + std::to_string(465 + 10 * (bar - 1)) + " " +
           std::to_string(41 + 12 * (track - 1)) + "\nwait 50\n";
}
std::string Key(const std::string& key) {
    return "key " + key + "\nwait 100\n";
}
// The bar editor's targets.
const char* const ON_WASTE_BIN = "mouse 594 268\nwait 50\n";
const int BLOCK_FIELD_X[5] = {0, 200, 288, 488, 576};
std::string KeyInBlockField(int field, int value) {
    return "mouse " + std::to_string(BLOCK_FIELD_X[field]) + " 236\nwait 50\n" + Key("F5") +
           "type " + std::to_string(value) + "\nkey Enter\nwait 500\n";
}
const char* const SAVE = "key v\nkey s\nwait 2000\n";
// F3 with the pointer off the track table (on a track's row it does nothing).
const char* const ENTER_BAR_EDITOR = "mouse 630 200\nwait 50\nkey F3\nwait 100\n";

// Fields of a song's record in index.kal.
constexpr size_t BEATS_PER_BAR_OFFSET = 11, POSITION_OFFSET = 15;

const std::string EMPTY_44 = "F8|F8|00 F9";
const std::string EMPTY_34 = "F8|78 F9";

class BarEditing : public EndToEndTest {
  protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        CopyData();
        RunResult r = RunCommand(std::string(WRITE_BAR_SONGS) + " " + dir.string(), dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    static std::string Load(const std::string& song) { return LoadSongScript(SONGS, song); }
    void Run(const std::string& script) {
        RunResult r = RunProgram(script);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    Dump DumpOf(const std::string& song) { return ParseDump(SongDump(song)); }
    std::string RawDumpOf(const std::string& song) { return SongDump(song); }
    fs::path Shot(const std::string& name) { return dir / name; }
};

using Bars = std::vector<std::string>;

Bars Without(Bars bars, size_t index) {
    bars.erase(bars.begin() + static_cast<long>(index));
    return bars;
}

TEST_F(BarEditing, DelBeforeTheChangeMovesItForwardAndKeepsEveryOtherBar) {
    const Dump before = DumpOf("BARS");
    Run(Load("BARS") + Cell(1, 3) + Key("Del") + SAVE);
    const Dump after = DumpOf("BARS");
    EXPECT_EQ(after.signatures,
              (std::vector<std::string>{"bar 1 4/4 tempo 120", "bar 4 3/4 tempo 120"}));
    for (int track : {1, 2, 3}) EXPECT_EQ(after.bars.at(track), Without(before.bars.at(track), 2));
    // Track 4 loses bar 3, which began note 50: it sounds again at bar 3, now bar 4's.
    const Bars held = after.bars.at(4);
    ASSERT_EQ(held.size(), 5u);
    EXPECT_EQ(held[0], before.bars.at(4)[0]);
    EXPECT_EQ(held[1], before.bars.at(4)[1]);
    EXPECT_EQ(held[2], "00 93 32 3F|78 93 30 00|F8|78 F9");
    EXPECT_EQ(held[3], before.bars.at(4)[4]);
    ExpectLibraryChecks();
}

TEST_F(BarEditing, ADelUndoneSavesTheSongAsItWasByteForByte) {
    const std::string before = RawDumpOf("BARS");
    Run(Load("BARS") + Cell(1, 3) + Key("Del") + Key("Alt+Backspace") + SAVE);
    EXPECT_EQ(RawDumpOf("BARS"), before);
    ExpectLibraryChecks();
}

TEST_F(BarEditing, ADelUndoneAndRedoneIsTheDelAgain) {
    const Dump before = DumpOf("BARS");
    // Ctrl+Z undoes as Alt+Backspace does; an undo past the first step says
    // so and changes nothing.
    Run(Load("BARS") + Cell(1, 3) + Key("Del") + Key("Ctrl+Z") + Key("Alt+Backspace") +
        Key("Shift+Alt+Backspace") + SAVE);
    const Dump after = DumpOf("BARS");
    EXPECT_EQ(after.signatures,
              (std::vector<std::string>{"bar 1 4/4 tempo 120", "bar 4 3/4 tempo 120"}));
    for (int track : {1, 2, 3}) EXPECT_EQ(after.bars.at(track), Without(before.bars.at(track), 2));
    ExpectLibraryChecks();
}

TEST_F(BarEditing, InsGivesEveryTrackAnEmptyBarAndMovesTheChangeBack) {
    const Dump before = DumpOf("BARS");
    Run(Load("BARS") + Cell(2, 3) + Key("Ins") + SAVE);
    const Dump after = DumpOf("BARS");
    EXPECT_EQ(after.signatures,
              (std::vector<std::string>{"bar 1 4/4 tempo 120", "bar 6 3/4 tempo 120"}));
    for (int track : {1, 2, 3, 4}) {
        Bars want = before.bars.at(track);
        want.insert(want.begin() + 2, EMPTY_44);
        EXPECT_EQ(after.bars.at(track), want) << "track " << track;
    }
}

TEST_F(BarEditing, DelOnTheLastBarOfOneTrackShortensOnlyThatTrack) {
    const Dump before = DumpOf("BARS");
    Run(Load("BARS") + Cell(3, 3) + Key("Del") + SAVE);
    const Dump after = DumpOf("BARS");
    EXPECT_EQ(after.signatures, before.signatures);
    EXPECT_EQ(after.bars.at(3), Without(before.bars.at(3), 2));
    for (int track : {1, 2, 4}) EXPECT_EQ(after.bars.at(track), before.bars.at(track));
}

TEST_F(BarEditing, AHeldNoteAcrossAnEmptiedBarIsClosedOnBothSides) {
    // F4 empties bar 3 of track 4: note 48 sounds from bar 2 into bar 4 and
    // note 50 from bar 3 into bar 5.
    Run(Load("BARS") + Cell(4, 3) + Key("F4") + SAVE + "key p\nwait 16000\n");
    const Dump after = DumpOf("BARS");
    const Bars held = after.bars.at(4);
    ASSERT_EQ(held.size(), 6u);
    EXPECT_EQ(held[1], "F8|00 93 30 5A|F8|00 93 30 00|00 F9");
    EXPECT_EQ(held[2], EMPTY_44);
    EXPECT_EQ(held[3], "00 93 30 3F|00 93 32 3F|78 93 30 00|F8|78 F9");
    ExpectLibraryChecks();

    // Played: 48 on, off at the emptied bar, on again, off where it ended.
    std::vector<std::pair<long long, int>> events;  // time, velocity
    std::istringstream log(ReadFile(dir / "midi.log"));
    for (std::string line; std::getline(log, line);) {
        if (line.find('#') != std::string::npos) continue;
        std::istringstream words(line);
        long long t = 0;
        std::string status, key, velocity;
        if (words >> t >> status >> key >> velocity && status == "93" && key == "30")
            events.push_back({t, std::stoi(velocity, nullptr, 16)});
    }
    ASSERT_EQ(events.size(), 4u) << ReadFile(dir / "midi.log");
    EXPECT_EQ(events[0].second, 0x5A);
    EXPECT_EQ(events[1].second, 0);
    EXPECT_EQ(events[2].second, 0x3F);
    EXPECT_EQ(events[3].second, 0);
    constexpr long long TICK_US = 4167;  // tempo 120, 120 ticks a quarter
    auto ticks = [&](int a, int b) {
        return (events[b].first - events[a].first + TICK_US / 2) / TICK_US;
    };
    EXPECT_EQ(ticks(0, 1), 240) << "switched off as the emptied bar begins";
    EXPECT_EQ(ticks(1, 2), 480) << "silent through the emptied bar";
    EXPECT_EQ(ticks(2, 3), 120);
}

TEST_F(BarEditing, ABarCollectedAndPastedAfterATracksLastBarIsTheSameItemForItem) {
    const Dump before = DumpOf("BARS");
    Run(Load("BARS") + ENTER_BAR_EDITOR + Cell(1, 2) + Key("Enter") + Cell(2, 4) + Key("Enter") +
        "screenshot collected.png\n" + Cell(3, 4) + Key("Enter") + "screenshot pasted.png\n" +
        Key("Esc") + SAVE);
    ExpectMatchesGolden(Shot("collected.png"), "editors/group_collected.png");
    const Dump after = DumpOf("BARS");
    Bars want = before.bars.at(3);
    want.push_back(before.bars.at(1)[1]);
    EXPECT_EQ(after.bars.at(3), want);
    EXPECT_EQ(after.bars.at(1), before.bars.at(1));
}

TEST_F(BarEditing, TheBarNumberEntryLocatesAndGivesTheEditorItsLineBack) {
    // Bar 2 of track 1 collected; bar 6 typed on the bar number field: the
    // song goes to its start, in 3/4 after four bars of 4/4 at 120.
    Run(Load("BARS") + ENTER_BAR_EDITOR + Cell(1, 2) + Key("Enter") + "mouse 510 315\nwait 50\n" +
        Key("F5") + "type 6\nwait 100\nscreenshot prompt.png\n" + Key("Enter") +
        "wait 200\nscreenshot located.png\n" + Key("Esc") + SAVE);
    ExpectMatchesGolden(Shot("located.png"), "editors/group_bar_number_located.png");
    const Image prompt = ReadPng(Shot("prompt.png")), located = ReadPng(Shot("located.png"));
    ASSERT_GT(prompt.width, 0);
    long differing = 0;
    for (int x = 16; x < 624; ++x) differing += prompt.At(x, 229) != located.At(x, 229);
    EXPECT_GT(differing, 20) << "the prompt, then the editor's line";
    const std::string index = ReadFile(dir / "kal" / "index.kal");
    const size_t at = IndexRecordAt(index, "BARS");
    ASSERT_LE(at + INDEX_RECORD, index.size());
    const auto byte = [&](size_t offset) { return static_cast<unsigned char>(index[at + offset]); };
    EXPECT_EQ(byte(POSITION_OFFSET) + 256 * byte(POSITION_OFFSET + 1), 4 * 200 + 150);
    EXPECT_EQ(byte(BEATS_PER_BAR_OFFSET), 3);
}

TEST_F(BarEditing, ACopyBetweenDifferentSignaturesIsRefusedAndChangesNothing) {
    const std::string beforeText = ReadFile(dir / "kal" / "BARS.001");
    // Bar 2 (4/4) onto bar 9 of track 2, after its last bar, which is 3/4.
    Run(Load("BARS") + ENTER_BAR_EDITOR + Cell(1, 2) + Key("Enter") + Cell(2, 9) +
        "key Enter\nwait 200\n" + "screenshot refused.png\nwait 2000\nscreenshot after.png\n" +
        Key("Esc"));
    ExpectMatchesGolden(Shot("refused.png"), "editors/group_refused.png");
    const Image after = ReadPng(Shot("after.png"));
    ASSERT_GT(after.width, 0);
    EXPECT_EQ(ReadFile(dir / "kal" / "BARS.001"), beforeText);
    // Nothing to save: the quit asks nothing about tracks.
    EXPECT_EQ(DumpOf("BARS").bars.at(2).size(), 8u);
}

TEST_F(BarEditing, ABlockOfTwoTracksAndFourBarsCopiedPastTheEndCarriesItsSignatures) {
    const Dump before = DumpOf("BARS");
    Run(Load("BARS") + ENTER_BAR_EDITOR + "click left 580 251\nwait 200\n" + KeyInBlockField(4, 6) +
        KeyInBlockField(2, 3) + KeyInBlockField(3, 2) + "screenshot block.png\n" + Cell(1, 9) +
        Key("Enter") + Key("Esc") + SAVE);
    ExpectMatchesGolden(Shot("block.png"), "editors/block_chosen.png");
    const Dump after = DumpOf("BARS");
    EXPECT_EQ(after.signatures,
              (std::vector<std::string>{"bar 1 4/4 tempo 120", "bar 5 3/4 tempo 120",
                                        "bar 9 4/4 tempo 120", "bar 11 3/4 tempo 120"}));
    for (int track : {1, 2}) {
        Bars want = before.bars.at(track);
        for (int bar = 3; bar <= 6; ++bar) want.push_back(before.bars.at(track)[bar - 1]);
        EXPECT_EQ(after.bars.at(track), want) << "track " << track;
    }
    EXPECT_EQ(after.bars.at(3), before.bars.at(3));
    ExpectLibraryChecks();
}

TEST_F(BarEditing, ABlockMovesWithAllSixteenTracksInUse) {
    const Dump before = DumpOf("FULL");
    // The first block is bar 1 of track 1; its end track becomes track 2.
    Run(Load("FULL") + ENTER_BAR_EDITOR + "click left 580 251\nwait 200\n" + KeyInBlockField(3, 2) +
        Cell(15, 3) + "click right " + std::to_string(465 + 20) + " " +
        std::to_string(41 + 12 * 14) + "\nwait 200\n" + Key("Esc") + SAVE);
    const Dump after = DumpOf("FULL");
    EXPECT_EQ(after.bars.at(1)[0], EMPTY_44);
    EXPECT_EQ(after.bars.at(2)[0], EMPTY_44);
    EXPECT_EQ(after.bars.at(15)[2], before.bars.at(1)[0]);
    EXPECT_EQ(after.bars.at(16)[2], before.bars.at(2)[0]);
    EXPECT_EQ(after.bars.at(16)[0], before.bars.at(16)[0]);
    ExpectLibraryChecks();
}

TEST_F(BarEditing, EdgesEndWithAWellFormedSongOrARefusal) {
    const Dump before = DumpOf("LOOPSIG");
    // Ins with a LOOP track and a signature change: refused. Del and F4 on
    // the LOOP track's bar, Del on bar 1 of a track, Ins after the last bar.
    Run(Load("LOOPSIG") + Cell(1, 2) + "key Ins\nwait 200\nscreenshot loop.png\nwait 2000\n" +
        Cell(2, 1) + Key("F4") + "wait 2000\n" + Cell(1, 1) + Key("Del") + Cell(1, 3) + Key("F4") +
        SAVE);
    const Dump after = DumpOf("LOOPSIG");
    EXPECT_EQ(after.bars.at(2), before.bars.at(2)) << "a LOOP track's bar is not emptied";
    ASSERT_EQ(after.bars.at(1).size(), 3u);
    EXPECT_EQ(after.bars.at(1)[2], EMPTY_34);
    ExpectLibraryChecks();
}

TEST_F(BarEditing, NoTrackGrowsPastNineHundredAndNinetyNineBars) {
    const Dump before = DumpOf("LONG");
    // Ins on the 999-bar track is refused; on the short one it works.
    Run(Load("LONG") + Cell(1, 2) + "key Ins\nwait 200\nscreenshot refused.png\nwait 2000\n" +
        Cell(2, 2) + Key("Ins") + SAVE);
    const Dump after = DumpOf("LONG");
    EXPECT_EQ(after.bars.at(1), before.bars.at(1));
    EXPECT_EQ(after.bars.at(2).size(), 4u);
    const Image refused = ReadPng(Shot("refused.png"));
    ASSERT_GT(refused.width, 0);
    EXPECT_EQ(refused.At(70, 228), 0xFF5555u) << "the refusal's box";
}

TEST_F(BarEditing, SteppingAOneTrackBlockSkipsTracksTooShortForIt) {
    const Dump before = DumpOf("BARS");
    // Bars 5 and 6 of track 1, stepped on to track 2 and, past track 3 with
    // its three bars, to track 4; then copied after track 4's last bar.
    const std::string plus = "click left 200 236\nwait 300\n";
    Run(Load("BARS") + ENTER_BAR_EDITOR + "click left 580 251\nwait 200\n" + KeyInBlockField(4, 6) +
        KeyInBlockField(2, 5) + plus + plus + Cell(4, 7) + Key("Enter") + Key("Esc") + SAVE);
    const Dump after = DumpOf("BARS");
    Bars want = before.bars.at(4);
    want.push_back(EMPTY_34);  // bar 5 held only the end of note 50
    want.push_back(before.bars.at(4)[5]);
    EXPECT_EQ(after.bars.at(4), want);
    EXPECT_EQ(after.bars.at(1), before.bars.at(1));
    EXPECT_EQ(after.bars.at(2), before.bars.at(2));
}

TEST_F(BarEditing, TheWasteBinDropsTheHeadOrEmptiesItsBar) {
    const Dump before = DumpOf("BARS");
    // Three bars collected; a primary click drops the first from the buffer,
    // a secondary one empties the second in the song; the third is pasted.
    Run(Load("BARS") + ENTER_BAR_EDITOR + Cell(1, 1) + Key("Enter") + Cell(1, 2) + Key("Enter") +
        Cell(2, 3) + Key("Enter") +
        "click left 594 268\nwait 200\nclick right 594 268\nwait 200\n" + Cell(3, 4) +
        Key("Enter") + Key("Esc") + SAVE);
    const Dump after = DumpOf("BARS");
    EXPECT_EQ(after.bars.at(1)[0], before.bars.at(1)[0]);
    EXPECT_EQ(after.bars.at(1)[1], EMPTY_44);
    Bars want = before.bars.at(3);
    want.push_back(before.bars.at(2)[2]);
    EXPECT_EQ(after.bars.at(3), want);
}

TEST_F(BarEditing, TheMainLoopsRefusalsGiveTheLineBackInEnglish) {
    // Enter on the LOOP track in group mode; F2 with a LOOP track.
    Run(Load("LOOPSIG") + ENTER_BAR_EDITOR + Cell(2, 1) + "key Enter\nwait 200\n" +
        "screenshot refused.png\nwait 2000\nscreenshot english.png\n" + Key("F2") + "wait 2000\n" +
        Key("F1") + "screenshot german.png\n" + Key("Esc") + "screenshot left.png\n");
    ExpectMatchesGolden(Shot("english.png"), "editors/english_line.png");
    const Image refused = ReadPng(Shot("refused.png")), english = ReadPng(Shot("english.png"));
    const Image left = ReadPng(Shot("left.png"));
    ASSERT_GT(left.width, 0);
    long differing = 0;
    for (int x = 16; x < 624; ++x) differing += refused.At(x, 229) != english.At(x, 229);
    EXPECT_GT(differing, 20) << "the refusal, then the line";
    EXPECT_EQ(left.At(300, 228), 0u) << "the message line is cleared on leaving";
}

TEST_F(BarEditing, ATrackThatWouldLoseItsOnlyBarToADelAcrossTheSongIsDeleted) {
    // The change at bar 3 follows bar 1: every track loses bar 1.
    Run(Load("ONEBAR") + Cell(1, 1) + Key("Del") + SAVE);
    const Dump after = DumpOf("ONEBAR");
    EXPECT_EQ(after.signatures,
              (std::vector<std::string>{"bar 1 4/4 tempo 120", "bar 2 3/4 tempo 120"}));
    EXPECT_EQ(after.bars.at(1).size(), 3u);
    EXPECT_EQ(after.bars.count(2), 0u) << "track 2 is gone";
    ExpectLibraryChecks();
}

}  // namespace
