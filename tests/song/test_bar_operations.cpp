// The bar operations on the song model: the block check and its refusals,
// copies and moves, emptying and removal with their note repairs, Del and
// Ins with the signature list kept in step.
#include <gtest/gtest.h>

#include "song/bar_buffer.h"
#include "song/bar_operations.h"
#include "song/song_check.h"
#include "song_test_support.h"

namespace {

using Bars = std::vector<Bytes>;

// Bars are written here as raw stream bytes: a timing byte, then a message, with 0xF8 adding 240
// ticks before the timing byte and 0xF9 in a message's place ending the bar. A 4/4 bar lasts 480
// ticks, so an empty one is 240 + 240 + 0 and the end mark.
const Bytes EMPTY_44 = {0xF8, 0xF8, 0x00, 0xF9};
// 240 + 0x78 (120) ticks give the 360 of a 3/4 bar; a quarter note is 120 ticks.
const Bytes EMPTY_34 = {0xF8, 0x78, 0xF9};

// A quarter note of key at the bar's start, on channel 1.
Bytes Note44(uint8_t key) {
    // The note starts at tick 0 and is ended at tick 120 by a note-on of velocity 0; the remaining
    // 240 + 120 ticks bring the bar to 480.
    return {0x00, 0x90, key, 0x64, 0x78, 0x90, key, 0x00, 0xF8, 0x78, 0xF9};
}
// The same quarter note in a 360-tick bar: 120 ticks to its end, then 240 + 0 to the bar line.
Bytes Note34(uint8_t key) {
    return {0x00, 0x90, key, 0x64, 0x78, 0x90, key, 0x00, 0xF8, 0x00, 0xF9};
}

// Slots in these helpers and in BarBlock count from 0, while EmptyBar, RemoveBar, CopyBars,
// DeleteBarFromSong, InsertBarsIntoSong and BufferBar take tracks counted from 1: track 1 there is
// slot 0 here. Bars count from 1 on both sides, so bar 3 is element 2 of what Of returns.
class BarOperationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The song and the state of the bar operations are global and outlive a test, so each test
        // has to begin by clearing both.
        ResetSongStore();
        ClearBarOperations();
    }
    void TearDown() override { ResetSongStore(); }

    // Takes the bars without the closing one and appends END_BAR itself, so a test must not pass
    // it. The recount follows every track made, because the operations work from the song's totals
    // as well as from the streams.
    static void Track(int slot, const Bars& bars) {
        Bytes all;
        for (const Bytes& b : bars) all.insert(all.end(), b.begin(), b.end());
        all.insert(all.end(), END_BAR.begin(), END_BAR.end());
        MakeTrack(slot, all);
        RecountTracks();
    }
    // Four bars of 4/4, then from bar 5 four bars of 3/4; track `slot` holds
    // key base + bar in every bar.
    static void WaltzSong(std::initializer_list<int> slots) {
        AppendSignature(1, 4, 4, 120);
        AppendSignature(5, 3, 4, 120);
        for (int slot : slots) {
            Bars bars;
            for (uint8_t bar = 1; bar <= 8; ++bar) {
                // Slot 0 gets keys 31 to 38 and slot 1 gets 51 to 58, so no two bars of a song
                // with these slots are alike and a bar that lands in the wrong place shows up in a
                // comparison.
                const auto key = static_cast<uint8_t>(20 * slot + 30 + bar);
                bars.push_back(bar <= 4 ? Note44(key) : Note34(key));
            }
            Track(slot, bars);
        }
    }
    // Checks that the track still ends in END_BAR and then strips it, so the result can be
    // compared with the list given to Track.
    static Bars Of(int slot) {
        std::vector<Bytes> bars = BarBytes(slot);
        EXPECT_EQ(bars.back(), END_BAR);
        bars.pop_back();
        return bars;
    }
    // Packs a signature into two digits, 4/4 as 44 and 3/4 as 34, beside the bar it starts at. The
    // fourth argument of AppendSignature is not compared.
    static std::vector<std::pair<int, int>> Signatures() {
        std::vector<std::pair<int, int>> list;
        for (const SignatureNode* s = songModel.signatureList; s != nullptr; s = s->next)
            list.push_back({s->bar, s->numerator * 10 + s->denominator});
        return list;
    }
    // StreamInvariantProblem returns null for a sound stream and otherwise the text of what it
    // found, which then appears in the failure. Slots without a header hold no track and are
    // passed over.
    static void ExpectWellFormed() {
        for (int slot = 0; slot < MAX_TRACKS; ++slot) {
            if (songModel.trackHeaders[slot] == nullptr) continue;
            EXPECT_EQ(StreamInvariantProblem(slot), nullptr) << "slot " << slot;
        }
    }
    // Every bar's length agrees with the signature in force there.
    static void ExpectBarsFitSignatures(int slot) {
        const Bars bars = Of(slot);
        for (size_t i = 0; i < bars.size(); ++i) {
            uint32_t ticks = 0;
            const Bytes& b = bars[i];
            // Adds up the timing bytes item by item. For Note34 that is 0 + 120 + 240 + 0 = 360,
            // the length of a 3/4 bar.
            for (size_t at = 0; at < b.size();) {
                if (b[at] == 0xF8) {
                    ticks += 240;
                    // An overflow mark stands alone: no message follows it, so the walk moves on
                    // by one byte.
                    ++at;
                    continue;
                }
                ticks += b[at];
                const uint8_t first = b[at + 1];
                // The end mark takes two bytes with its timing byte. Otherwise MessageLength
                // counts the status byte too, so a note item of four bytes is stepped over as 1 +
                // 3.
                at += first == 0xF9 ? 2 : 1 + MessageLength(first);
            }
            EXPECT_EQ(ticks, BarLengthTicks(static_cast<uint16_t>(i + 1)))
                << "slot " << slot << " bar " << i + 1;
        }
    }
};

// Several cases break more than one rule, and the refusal expected is the one that is tested
// first.
TEST_F(BarOperationsTest, BlockTransfersAreCheckedInTheirOrder) {
    WaltzSong({0, 1});
    Track(2, {EMPTY_44, EMPTY_44});
    // The loop flag and, on slot 3, the comment text are what make these two tracks refuse a
    // block. Their bars are empty, so they are not refused for being filled.
    songModel.trackHeaders[2]->loop = 1;
    Track(3, {EMPTY_44, EMPTY_44});
    songModel.trackHeaders[3]->comment = MakeShortString<COMMENT_LENGTH>("mix volumes");
    // Slot 6 becomes the highest track. Slot 4 is left without a track.
    Track(5, {Note44(1), EMPTY_44, EMPTY_44});
    Track(6, {EMPTY_44, EMPTY_44, EMPTY_44});
    RecountTracks();
    // The block reads first slot, first bar, last slot, last bar: {5, 2, 6, 3} is bars 2 and 3 of
    // slots 5 and 6.
    struct Case {
        const char* what;
        BarBlock block;
        int destTrack;
        uint16_t destBar;
        bool move;
        TransferRefusal want;
    };
    // In the first case bar 1 goes to bar 4, both 4/4, but bar 2 goes to bar 5, which is 3/4.
    // Copying slots 5 and 6 down to 6 and 7 also overlaps its source, yet the missing slot 7 is
    // reported first. In the last case three bars from 998 would end at bar 1000.
    const Case cases[] = {
        {"4/4 bars onto 3/4 bars", {0, 1, 0, 2}, 5, 4, false, TRANSFER_SIGNATURES_DIFFER},
        {"beyond the song's end no signature is compared",
         {0, 3, 0, 6},
         5,
         9,
         false,
         TRANSFER_ALLOWED},
        {"a filled bar receives", {6, 2, 6, 2}, 5, 1, false, TRANSFER_FILLED_BAR},
        {"a LOOP track receives", {5, 2, 6, 2}, 2, 1, false, TRANSFER_LOOP_TRACK},
        {"a MIX track receives", {5, 2, 6, 3}, 3, 1, false, TRANSFER_MIX_TRACK},
        {"two tracks onto the last one", {5, 2, 6, 2}, 6, 1, false, TRANSFER_TOO_FEW_TRACKS},
        {"an empty bar copied onto itself", {6, 2, 6, 2}, 6, 2, false, TRANSFER_OVERLAP},
        {"an empty bar moved onto itself", {6, 2, 6, 2}, 6, 2, true, TRANSFER_ALLOWED},
        {"a filled bar moved one on, over itself", {5, 1, 5, 2}, 5, 2, true, TRANSFER_ALLOWED},
        {"the same copied: source and destination overlap",
         {5, 1, 5, 2},
         5,
         2,
         false,
         TRANSFER_OVERLAP},
        {"copied one track down over the block",
         {5, 2, 6, 3},
         6,
         3,
         false,
         TRANSFER_TOO_FEW_TRACKS},
        {"copied onto a track before the block, overlapping",
         {6, 2, 6, 3},
         5,
         2,
         false,
         TRANSFER_ALLOWED},
        {"past the longest song", {6, 1, 6, 3}, 6, 998, false, TRANSFER_TOO_LONG},
    };
    // The refusals are compared as int so that a failure prints plain numbers beside the text of
    // the case.
    for (const Case& c : cases)
        EXPECT_EQ(int(CheckBlockTransfer(c.block, c.destTrack, c.destBar, c.move)), int(c.want))
            << c.what;
}

// EmptyBar and RemoveBar treat a held note differently. An emptied bar keeps its place and
// silences the note, so it has to be closed before and struck again after; a removed bar brings
// its neighbours together, and a note sounding on both sides runs on untouched.
TEST_F(BarOperationsTest, EmptyingAndRemovingRepairTheNotesAtTheCut) {
    // 60 sounds from bar 1 into bar 3; 64 from bar 2 into bar 3.
    const Bars song = {{0x00, 0x90, 0x3C, 0x64, 0xF8, 0xF8, 0x00, 0xF9},
                       {0x00, 0x90, 0x40, 0x64, 0xF8, 0xF8, 0x00, 0xF9},
                       {0x00, 0x90, 0x3C, 0x00, 0x00, 0x90, 0x40, 0x00, 0xF8, 0xF8, 0x00, 0xF9}};
    struct Case {
        const char* what;
        bool remove;
        uint16_t bar;
        Bars want;
    };
    // Notes struck again get velocity 0x3F, whatever they had before: 0x64 in bar 2 becomes 0x3F
    // in the bar after it. The offs added at a bar line have timing 0, so no bar changes its
    // length.
    const Case cases[] = {
        {"emptied: closed before, struck again after",
         false,
         2,
         {{0x00, 0x90, 0x3C, 0x64, 0xF8, 0xF8, 0x00, 0x90, 0x3C, 0x00, 0x00, 0xF9},
          EMPTY_44,
          {0x00, 0x90, 0x3C, 0x3F, 0x00, 0x90, 0x40, 0x3F, 0x00, 0x90,
           0x3C, 0x00, 0x00, 0x90, 0x40, 0x00, 0xF8, 0xF8, 0x00, 0xF9}}},
        {"removed: the note begun there is struck again, the held one goes on",
         true,
         2,
         {song[0],
          {0x00, 0x90, 0x40, 0x3F, 0x00, 0x90, 0x3C, 0x00, 0x00, 0x90, 0x40, 0x00, 0xF8, 0xF8, 0x00,
           0xF9}}},
        {"the last bar emptied: both closed, nothing struck",
         false,
         3,
         {song[0],
          {0x00, 0x90, 0x40, 0x64, 0xF8, 0xF8, 0x00, 0x90, 0x3C, 0x00, 0x00, 0x90, 0x40, 0x00, 0x00,
           0xF9},
          EMPTY_44}},
        {"the last bar removed",
         true,
         3,
         {song[0],
          {0x00, 0x90, 0x40, 0x64, 0xF8, 0xF8, 0x00, 0x90, 0x3C, 0x00, 0x00, 0x90, 0x40, 0x00, 0x00,
           0xF9}}},
        {"the first bar removed: its note struck again",
         true,
         1,
         {{0x00, 0x90, 0x3C, 0x3F, 0x00, 0x90, 0x40, 0x64, 0xF8, 0xF8, 0x00, 0xF9}, song[2]}},
    };
    for (const Case& c : cases) {
        // Every case starts from the same three bars, since the one before has altered the track.
        ResetSongStore();
        Track(0, song);
        // The bar comes first and the track second, in contrast to DeleteBarFromSong; track 1 is
        // slot 0.
        ASSERT_TRUE(c.remove ? RemoveBar(c.bar, 1) : EmptyBar(c.bar, 1)) << c.what;
        EXPECT_EQ(Of(0), c.want) << c.what;
        ExpectWellFormed();
        EXPECT_TRUE(IsTrackModified(0));
    }
}

// Bar 2 is 0x10 + 0x20 = 48 ticks long, far from the 480 of a 4/4 bar. Emptying must keep those 48
// (0x30), not fill the bar up to its signature.
TEST_F(BarOperationsTest, AnEmptiedBarKeepsItsOwnLengthAndLeavesTheBuffer) {
    Track(0, {Note44(60), {0x00, 0x90, 0x3C, 0x64, 0x10, 0x90, 0x3C, 0x00, 0x20, 0xF9}});
    // Bar 2 is buffered first and so stands at the head. Emptying it takes out its entry, and bar
    // 1 moves up.
    BufferBar(1, 2);
    BufferBar(1, 1);
    ASSERT_TRUE(EmptyBar(2, 1));
    EXPECT_EQ(Of(0)[1], (Bytes{0x30, 0xF9}));
    EXPECT_EQ(songModel.barBufferCount, 1);
    EXPECT_EQ(BufferHead().bar, 1);
}

// A copied bar is made complete in itself. Bar 2 starts 64 without ending it, so its copy gets an
// off at the bar line; bar 3 only ends notes begun earlier, so both offs are dropped and its copy
// is an empty bar.
TEST_F(BarOperationsTest, CopiedBarsStandAlone) {
    const Bars song = {{0x00, 0x90, 0x3C, 0x64, 0xF8, 0xF8, 0x00, 0xF9},
                       {0x00, 0x90, 0x40, 0x64, 0xF8, 0xF8, 0x00, 0xF9},
                       {0x00, 0x90, 0x3C, 0x00, 0x00, 0x90, 0x40, 0x00, 0xF8, 0xF8, 0x00, 0xF9}};
    Track(0, song);
    Track(1, {EMPTY_44, EMPTY_44});
    // The arguments are source track and bar, destination track and bar, then the count.
    ASSERT_TRUE(CopyBars(1, 2, 2, 2, 1));  // over an empty bar
    ASSERT_TRUE(CopyBars(1, 3, 2, 3, 1));  // one bar past the end
    // Track 2 has three bars by now. Bar 4 would extend it, but bar 5 would leave a hole, so the
    // copy is refused.
    EXPECT_FALSE(CopyBars(1, 1, 2, 5, 1)) << "two bars past the end";
    const Bars want = {EMPTY_44,
                       {0x00, 0x90, 0x40, 0x64, 0xF8, 0xF8, 0x00, 0x90, 0x40, 0x00, 0x00, 0xF9},
                       EMPTY_44};
    EXPECT_EQ(Of(1), want);
    EXPECT_EQ(Of(0), song) << "the source is untouched";
    ExpectWellFormed();
}

// The copy replaces bar 2, which held the off for the 64 begun in bar 1. The note is therefore
// closed at the end of bar 1, or it would sound on for good.
TEST_F(BarOperationsTest, ACopyOverFilledBarsLeavesNoNoteHanging) {
    Track(0, {Note44(60)});
    Track(1, {{0x00, 0x90, 0x40, 0x64, 0xF8, 0xF8, 0x00, 0xF9},
              {0x00, 0x90, 0x40, 0x00, 0xF8, 0xF8, 0x00, 0xF9}});
    ASSERT_TRUE(CopyBars(1, 1, 2, 2, 1));
    const Bars want = {{0x00, 0x90, 0x40, 0x64, 0xF8, 0xF8, 0x00, 0x90, 0x40, 0x00, 0x00, 0xF9},
                       Note44(60)};
    EXPECT_EQ(Of(1), want);
}

// If bars after the deleted one would slide across a signature change, the bar goes from all
// tracks and the change moves with it. If not, only the named track gets shorter.
TEST_F(BarOperationsTest, DelKeepsEveryBarOnItsSignature) {
    struct Case {
        const char* what;
        int track;
        uint16_t bar;
        std::vector<std::pair<int, int>> signatures;
        std::vector<int> lengths;  // slots 0, 1, 2
    };
    // Bar 3 lies before the change at bar 5, so all three tracks lose a bar and the change moves
    // to 4. Bar 6 has no change after it, so only slot 0 goes from 8 to 7. Bar 3 of the short
    // track is its last, so nothing in that track moves at all.
    const Case cases[] = {
        {"bar 3 before the change: it comes one bar earlier, in every track",
         1,
         3,
         {{1, 44}, {4, 34}},
         {7, 7, 2}},
        {"bar 2 of the short track with a change later: all tracks",
         3,
         2,
         {{1, 44}, {4, 34}},
         {7, 7, 2}},
        {"a 3/4 bar: nothing else follows, only the track", 1, 6, {{1, 44}, {5, 34}}, {7, 8, 3}},
        {"the last bar of the short track", 3, 3, {{1, 44}, {5, 34}}, {8, 8, 2}},
        {"the last bar of a longest track, another as long", 1, 8, {{1, 44}, {5, 34}}, {7, 8, 3}},
    };
    for (const Case& c : cases) {
        ResetSongStore();
        WaltzSong({0, 1});
        Track(2, {Note44(1), Note44(2), Note44(3)});
        // Slot 1 is track 2, not the track named in the first case, so comparing it shows what the
        // deletion does to the other tracks.
        const Bars before = Of(1);
        EXPECT_EQ(DeleteBarFromSong(c.track, c.bar), DeleteResult::REMOVED) << c.what;
        EXPECT_EQ(Signatures(), c.signatures) << c.what;
        for (int slot = 0; slot < 3; ++slot)
            EXPECT_EQ(songModel.trackHeaders[slot]->barCount, c.lengths[slot]) << c.what;
        for (int slot = 0; slot < 3; ++slot) ExpectBarsFitSignatures(slot);
        ExpectWellFormed();
        // This holds for the first case alone; element 2 is bar 3.
        if (c.lengths[1] == 7 && c.bar == 3) {
            Bars want = before;
            want.erase(want.begin() + 2);
            EXPECT_EQ(Of(1), want) << "every other bar item for item";
        }
    }
}

// With bar 5 gone, its change to 3/4 governs nothing and is dropped. The 4/4 entry left at bar 1
// is dropped as well if it equals the song's default, and kept if it differs.
TEST_F(BarOperationsTest, DelOfTheSongsLastBarTakesItsChangeAlong) {
    AppendSignature(1, 4, 4, 120);
    AppendSignature(5, 3, 4, 120);
    Track(0, {Note44(1), Note44(2), Note44(3), Note44(4), Note34(5)});
    EXPECT_EQ(DeleteBarFromSong(1, 5), DeleteResult::REMOVED);
    EXPECT_EQ(Signatures(), (std::vector<std::pair<int, int>>{})) << "only the default was left";
    EXPECT_TRUE(songModel.signaturesChanged);

    ResetSongStore();
    // This has to come after the reset and before the deletion, which compares the remaining entry
    // with it.
    engineSettings.beatsPerBar = 3;  // the song's default differs from its first entry
    AppendSignature(1, 4, 4, 120);
    AppendSignature(5, 3, 4, 120);
    Track(0, {Note44(1), Note44(2), Note44(3), Note44(4), Note34(5)});
    EXPECT_EQ(DeleteBarFromSong(1, 5), DeleteResult::REMOVED);
    EXPECT_EQ(Signatures(), (std::vector<std::pair<int, int>>{{1, 44}})) << "kept";
}

// The 3/4 entry covers bar 3 alone and goes with it; the 4/4 entry moves from bar 4 to bar 3. It
// stays in the list even though 4/4 is already in force from bar 1.
TEST_F(BarOperationsTest, DelDropsAChangeThatGovernedOnlyTheBar) {
    AppendSignature(1, 4, 4, 120);
    AppendSignature(3, 3, 4, 120);
    AppendSignature(4, 4, 4, 120);
    Track(0, {Note44(1), Note44(2), Note34(3), Note44(4), Note44(5)});
    EXPECT_EQ(DeleteBarFromSong(1, 3), DeleteResult::REMOVED);
    EXPECT_EQ(Signatures(), (std::vector<std::pair<int, int>>{{1, 44}, {3, 44}}));
    ExpectBarsFitSignatures(0);
}

// A track is not left without bars. Named directly, it gives a question and nothing is changed;
// reached through a deletion in all tracks, it is marked in tracksToDelete, one bit to a slot, so
// slot 3 sets 1 << 3.
TEST_F(BarOperationsTest, DelOnATracksOnlyBarAsksAndOnesThatWouldLoseItAreNamed) {
    WaltzSong({0});
    Track(3, {Note44(9)});
    EXPECT_EQ(DeleteBarFromSong(4, 1), DeleteResult::ASK_TRACK_DELETION);
    EXPECT_EQ(songModel.trackHeaders[3]->barCount, 1);
    EXPECT_EQ(DeleteBarFromSong(1, 1), DeleteResult::REMOVED);
    EXPECT_EQ(barOperations.tracksToDelete, 1u << 3);
    EXPECT_EQ(songModel.trackHeaders[0]->barCount, 7);
}

// As with Del, all tracks take the new bars when the insertion would otherwise push bars across a
// change. New bars of another signature get an entry of their own and, if bars follow, one that
// returns to the old signature.
TEST_F(BarOperationsTest, InsKeepsEveryBarOnItsSignature) {
    struct Case {
        const char* what;
        int track;
        uint16_t bar, count;
        BarSignature signature;
        std::vector<std::pair<int, int>> signatures;
        std::vector<int> lengths;  // slots 0, 1, 2
    };
    const BarSignature FOUR{4, 4, 120}, THREE{3, 4, 120};
    // For three 4/4 bars put into the three-bar track, only one fits before the change at bar 5.
    // The other two go in at the change for every track, which moves it to 7 and gives lengths 10,
    // 10 and 6. At bar 1 even a single fitting bar goes into all tracks.
    const Case cases[] = {
        {"bar 3 of 4/4: every track, the change moves back",
         1,
         3,
         1,
         FOUR,
         {{1, 44}, {6, 34}},
         {9, 9, 4}},
        {"3/4 bars into 4/4: a change there and one back after them",
         2,
         2,
         2,
         THREE,
         {{1, 44}, {2, 34}, {4, 44}, {7, 34}},
         {10, 10, 5}},
        {"after the song's end in another signature",
         1,
         9,
         2,
         FOUR,
         {{1, 44}, {5, 34}, {9, 44}},
         {10, 8, 3}},
        {"into the short track, fitting before the change",
         3,
         2,
         1,
         FOUR,
         {{1, 44}, {5, 34}},
         {8, 8, 4}},
        {"into the short track, past the change: the rest at the change",
         3,
         2,
         3,
         FOUR,
         {{1, 44}, {7, 34}},
         {10, 10, 6}},
        {"3/4 bars at bar 1", 1, 1, 1, THREE, {{1, 34}, {2, 44}, {6, 34}}, {9, 9, 4}},
        {"4/4 bars at bar 1 with a change later: every track",
         3,
         1,
         1,
         FOUR,
         {{1, 44}, {6, 34}},
         {9, 9, 4}},
        {"3/4 bars inside the 3/4 part: only the track",
         2,
         6,
         2,
         THREE,
         {{1, 44}, {5, 34}},
         {8, 10, 3}},
    };
    for (const Case& c : cases) {
        ResetSongStore();
        WaltzSong({0, 1});
        Track(2, {Note44(1), Note44(2), Note44(3)});
        EXPECT_EQ(InsertBarsIntoSong(c.track, c.bar, c.count, c.signature), InsertResult::INSERTED)
            << c.what;
        EXPECT_EQ(Signatures(), c.signatures) << c.what;
        for (int slot = 0; slot < 3; ++slot) {
            EXPECT_EQ(songModel.trackHeaders[slot]->barCount, c.lengths[slot]) << c.what;
            ExpectBarsFitSignatures(slot);
        }
        ExpectWellFormed();
    }
}

// The bar is inserted through track 2, while the comparison and the buffer entries concern track
// 1. Its bar 4 becomes bar 5; bar 2 lies before the insertion and stays.
TEST_F(BarOperationsTest, InsGivesEveryTrackAnEmptyBarAndKeepsTheRest) {
    WaltzSong({0, 1});
    const Bars before = Of(0);
    BufferBar(1, 4);
    BufferBar(1, 2);
    ASSERT_EQ(InsertBarsIntoSong(2, 3, 1, {4, 4, 120}), InsertResult::INSERTED);
    Bars want = before;
    want.insert(want.begin() + 2, EMPTY_44);
    EXPECT_EQ(Of(0), want);
    EXPECT_EQ(BufferHead().bar, 5) << "buffered bars move with their bars";
    EXPECT_EQ(songModel.barBuffer[1].bar, 2);
}

// A refusal leaves the song as it was. Bars at 2 would push the change at bar 5 along, which needs
// every track, the LOOP track included.
TEST_F(BarOperationsTest, InsRefusesWhatTheSongCannotTake) {
    WaltzSong({0});
    Track(1, {EMPTY_44, EMPTY_44});
    songModel.trackHeaders[1]->loop = 1;
    RecountTracks();
    EXPECT_EQ(InsertBarsIntoSong(1, 2, 1, {4, 4, 120}), InsertResult::REFUSED_LOOP)
        << "a LOOP track with a signature change";
    EXPECT_EQ(songModel.trackHeaders[0]->barCount, 8);
    // Track 1 has 8 bars, so bar 9 is the last place to insert at; at bar 10 nothing happens.
    EXPECT_EQ(InsertBarsIntoSong(1, 10, 1, {4, 4, 120}), InsertResult::NOTHING);
    songModel.trackHeaders[1]->loop = 0;
    RecountTracks();
    // With the loop flag off, length is what stands in the way: 8 + 995 bars are too many.
    EXPECT_EQ(InsertBarsIntoSong(1, 2, 995, {4, 4, 120}), InsertResult::REFUSED_TOO_LONG);
    EXPECT_EQ(songModel.trackHeaders[0]->barCount, 8);
}

// A new track has to fit the signatures the song already has: bars 1 to 3 are 4/4, so three 3/4
// bars are refused and no header is left behind. It can only begin at bar 1, which is why bar 2
// gives NOTHING.
TEST_F(BarOperationsTest, InsOnAnEmptyRowMakesATrackThatFitsTheSong) {
    WaltzSong({0});
    EXPECT_EQ(InsertBarsIntoSong(6, 1, 3, {3, 4, 120}), InsertResult::REFUSED_SIGNATURE);
    EXPECT_EQ(songModel.trackHeaders[5], nullptr);
    EXPECT_EQ(InsertBarsIntoSong(6, 2, 3, {4, 4, 120}), InsertResult::NOTHING);
    EXPECT_EQ(InsertBarsIntoSong(6, 1, 3, {4, 4, 120}), InsertResult::TRACK_CREATED);
    EXPECT_EQ(Of(5), (Bars{EMPTY_44, EMPTY_44, EMPTY_44}));
    EXPECT_EQ(songModel.highestTrack, 5);
    EXPECT_TRUE(IsTrackModified(5));
    ExpectWellFormed();

    // With no track there is nothing to fit, so the signature given becomes the song's default and
    // the new bars are 360 ticks long.
    ResetSongStore();  // an empty song takes the signature
    EXPECT_EQ(InsertBarsIntoSong(1, 1, 2, {3, 4, 120}), InsertResult::TRACK_CREATED);
    EXPECT_EQ(engineSettings.beatsPerBar, 3);
    EXPECT_EQ(Of(0), (Bars{EMPTY_34, EMPTY_34}));
    EXPECT_TRUE(SettingsChanged()) << "its record keeps the signature";
}

// Bars 3 to 6 hold two bars of 4/4 and two of 3/4. Copied to bar 9, they need a change back to 4/4
// there and one to 3/4 at bar 11, or their lengths would not agree with the signature in force.
TEST_F(BarOperationsTest, ABlockCopiedPastTheEndCarriesItsSignatures) {
    WaltzSong({0, 1});
    const Bars source = Of(1);
    const BarBlock block{0, 3, 1, 6};
    ASSERT_EQ(CheckBlockTransfer(block, 0, 9, false), TRANSFER_ALLOWED);
    ASSERT_TRUE(CopyOrMoveBlock(block, 0, 9, false));
    EXPECT_EQ(Signatures(),
              (std::vector<std::pair<int, int>>{{1, 44}, {5, 34}, {9, 44}, {11, 34}}));
    const Bars copied = Of(1);
    ASSERT_EQ(copied.size(), 12u);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(copied[8 + k], source[2 + k]) << "bar " << 9 + k;
    ExpectBarsFitSignatures(0);
    ExpectBarsFitSignatures(1);
    ExpectWellFormed();
}

// All slots are taken, so the move has to work without a spare track to park bars in. The key is
// 40 + slot, which lets each bar be traced to its source: 40 and 41 arrive in slots 14 and 15.
TEST_F(BarOperationsTest, ABlockMovesWithAllSixteenTracksInUse) {
    for (int slot = 0; slot < MAX_TRACKS; ++slot)
        Track(slot, {Note44(static_cast<uint8_t>(40 + slot)), EMPTY_44, EMPTY_44, EMPTY_44});
    const BarBlock block{0, 1, 1, 1};
    ASSERT_EQ(CheckBlockTransfer(block, 14, 3, true), TRANSFER_ALLOWED);
    ASSERT_TRUE(CopyOrMoveBlock(block, 14, 3, true));
    EXPECT_EQ(Of(0)[0], EMPTY_44);
    EXPECT_EQ(Of(1)[0], EMPTY_44);
    EXPECT_EQ(Of(14)[2], Note44(40));
    EXPECT_EQ(Of(15)[2], Note44(41));
    EXPECT_EQ(Of(14)[0], Note44(54)) << "the destination's own bars stay";
    ExpectWellFormed();
}

TEST_F(BarOperationsTest, ABlockMovedOverItselfAndDownTheTracksLosesNothing) {
    Track(0, {Note44(1), Note44(2), EMPTY_44});
    Track(1, {Note44(3), Note44(4), EMPTY_44});
    Track(2, {EMPTY_44, EMPTY_44, EMPTY_44});
    // One bar on and one track down: track 2's bars are a source and a
    // destination at once.
    const BarBlock block{0, 1, 1, 2};
    ASSERT_EQ(CheckBlockTransfer(block, 1, 2, true), TRANSFER_ALLOWED);
    ASSERT_TRUE(CopyOrMoveBlock(block, 1, 2, true));
    // The bars left behind are emptied, not removed, so the track keeps its three bars.
    EXPECT_EQ(Of(0), (Bars{EMPTY_44, EMPTY_44, EMPTY_44}));
    // Bar 2 of slot 1 held key 4 and now holds key 1. Key 4 still reaches bar 3 of slot 2, so the
    // source has to be taken out before anything is written over it.
    EXPECT_EQ(Of(1), (Bars{EMPTY_44, Note44(1), Note44(2)}));
    EXPECT_EQ(Of(2), (Bars{EMPTY_44, Note44(3), Note44(4)}));
    ExpectWellFormed();
}

// Slot 1 has one bar and the block lands at bar 5, so bars 2 to 4 are filled with empty bars
// first. Each follows the signature at its own place: bar 2 is 4/4, bars 3 and 4 are 3/4.
TEST_F(BarOperationsTest, ABlockOntoShorterTracksExtendsThemBarByBar) {
    AppendSignature(1, 4, 4, 120);
    AppendSignature(3, 3, 4, 120);
    Track(0, {Note44(1), Note44(2), Note34(3), Note34(4), Note34(5), Note34(6)});
    Track(1, {EMPTY_44});
    const BarBlock block{0, 5, 0, 6};
    ASSERT_EQ(CheckBlockTransfer(block, 1, 5, false), TRANSFER_ALLOWED);
    ASSERT_TRUE(CopyOrMoveBlock(block, 1, 5, false));
    EXPECT_EQ(Of(1), (Bars{EMPTY_44, EMPTY_44, EMPTY_34, EMPTY_34, Note34(5), Note34(6)}));
}

}  // namespace
