// Bars cut, linked, copied and measured, the note repairs at a cut, and the
// bar buffer kept in step.
#include <gtest/gtest.h>

#include "song/bar_buffer.h"
#include "song/bar_splice.h"
#include "song/song_check.h"
#include "song_test_support.h"

namespace {

// Most of these tests work on a BarRun, a chain of bars that belongs to no track. A run still held
// at the end of a test has to be freed with FreeBarRun; one that LinkBars has accepted belongs to
// the track.
class BarSpliceTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetSongStore(); }
    void TearDown() override { ResetSongStore(); }
};

// A detached run built from bars of bytes, 20 to a chunk, as they are.
BarRun RunOf(const std::vector<Bytes>& bars) {
    // Nothing is checked or repaired here, so damaged bars can be built too. The counts of bars
    // and chunks are kept along the way, because the functions under test rely on them.
    BarRun run;
    for (const Bytes& bytes : bars) {
        auto* node = new BarNode{};
        // Points at the place where the next chunk is to be hung, first the node's firstChunk and
        // then each chunk's next, so the first chunk needs no special case.
        StreamChunk** link = &node->firstChunk;
        for (size_t at = 0; at < bytes.size(); at += CHUNK_CAPACITY) {
            auto* chunk = new StreamChunk{};
            for (size_t i = at; i < bytes.size() && i < at + CHUNK_CAPACITY; ++i)
                chunk->data[chunk->count++] = bytes[i];
            *link = chunk;
            link = &chunk->next;
            ++run.chunks;
        }
        (run.last != nullptr ? run.last->next : run.first) = node;
        run.last = node;
        ++run.bars;
    }
    return run;
}

// Joins the chunks of each bar, so the comparison does not depend on where a rewrite split the
// bytes.
std::vector<Bytes> RunBars(const BarRun& run) {
    std::vector<Bytes> bars;
    for (BarNode* bar = run.first; bar != nullptr; bar = bar->next) {
        Bytes bytes;
        for (StreamChunk* c = bar->firstChunk; c != nullptr; c = c->next)
            bytes.insert(bytes.end(), c->data, c->data + c->count);
        bars.push_back(bytes);
    }
    return bars;
}

// Counts the chunks afresh from the nodes, as a check on the number the run carries.
uint32_t RunChunks(const BarRun& run) {
    uint32_t chunks = 0;
    for (BarNode* bar = run.first; bar != nullptr; bar = bar->next) chunks += ChunksOfBar(bar);
    return chunks;
}

// Dropping an off must not shift what follows, so its ticks are added to the next item.
TEST_F(BarSpliceTest, TidyDropsUnmatchedNoteOffsAndClosesWhatStillSounds) {
    struct Case {
        const char* what;
        std::vector<Bytes> bars, tidy;
    };
    // 0x10 + 0x20 becomes 0x30. 200 + 100 = 300 does not fit below 240 and is written as 0xF8 and
    // 0x3C (60). In the last case the 5 ticks of the dropped off pass the two overflow marks and
    // end up in the timing byte of the end mark.
    const Case cases[] = {
        {"an off of a note begun before is dropped, its ticks go to the next item",
         {{0x10, 0x90, 0x3C, 0x00, 0x20, 0x90, 0x40, 0x64, 0x50, 0x90, 0x40, 0x00, 0xF8, 0x60,
           0xF9}},
         {{0x30, 0x90, 0x40, 0x64, 0x50, 0x90, 0x40, 0x00, 0xF8, 0x60, 0xF9}}},
        {"folded ticks above 239 become an overflow mark",
         {{0xC8, 0x90, 0x3C, 0x00, 0x64, 0xB0, 0x07, 0x64, 0xF8, 0x1C, 0xF9}},
         {{0xF8, 0x3C, 0xB0, 0x07, 0x64, 0xF8, 0x1C, 0xF9}}},
        {"an off just before the bar line gives its ticks to the end mark",
         {{0x00, 0xC0, 0x05, 0xF8, 0xF8, 0x00, 0x90, 0x3C, 0x00, 0x00, 0xF9}},
         {{0x00, 0xC0, 0x05, 0xF8, 0xF8, 0x00, 0xF9}}},
        {"a note sounding at the end is switched off there on its own channel",
         {{0x00, 0x92, 0x3C, 0x64, 0x00, 0x99, 0x24, 0x50, 0xF8, 0xF8, 0x00, 0xF9}},
         {{0x00, 0x92, 0x3C, 0x64, 0x00, 0x99, 0x24, 0x50, 0xF8, 0xF8,
           0x00, 0x92, 0x3C, 0x00, 0x00, 0x99, 0x24, 0x00, 0x00, 0xF9}}},
        {"a note held across the bars of the run stays as it is",
         {{0x00, 0x90, 0x3C, 0x64, 0xF8, 0xF8, 0x00, 0xF9},
          {0x78, 0x90, 0x3C, 0x00, 0xF8, 0x78, 0xF9}},
         {{0x00, 0x90, 0x3C, 0x64, 0xF8, 0xF8, 0x00, 0xF9},
          {0x78, 0x90, 0x3C, 0x00, 0xF8, 0x78, 0xF9}}},
        {"only the last bar closes",
         {{0x00, 0x90, 0x3C, 0x64, 0xF8, 0xF8, 0x00, 0xF9}, {0xF8, 0xF8, 0x00, 0xF9}},
         {{0x00, 0x90, 0x3C, 0x64, 0xF8, 0xF8, 0x00, 0xF9},
          {0xF8, 0xF8, 0x00, 0x90, 0x3C, 0x00, 0x00, 0xF9}}},
        {"system exclusive passes unchanged",
         {{0x00, 0xF0, 0x43, 0x10, 0xF7, 0x05, 0x90, 0x30, 0x00, 0xF8, 0xF8, 0x00, 0xF9}},
         {{0x00, 0xF0, 0x43, 0x10, 0xF7, 0xF8, 0xF8, 0x05, 0xF9}}},
    };
    for (const Case& c : cases) {
        BarRun run = RunOf(c.bars);
        ASSERT_TRUE(TidyBarRun(run)) << c.what;
        EXPECT_EQ(RunBars(run), c.tidy) << c.what;
        // The rewrite may need more or fewer chunks, and the run's own count has to follow. The
        // number of bars stays as it was.
        EXPECT_EQ(run.chunks, RunChunks(run)) << c.what;
        EXPECT_EQ(run.bars, c.tidy.size()) << c.what;
        FreeBarRun(run);
    }
}

TEST_F(BarSpliceTest, RewritesSpanChunksAndKeepTheTickCount) {
    // Twelve notes (48 bytes) across three chunks, every one left sounding.
    Bytes bar;
    // Twelve times 10 ticks, then 240 + 120, make 480. The bar has 48 + 3 = 51 bytes, which fill
    // chunks of 20, 20 and 11.
    for (uint8_t k = 0; k < 12; ++k) bar.insert(bar.end(), {0x0A, 0x90, uint8_t(40 + k), 0x40});
    bar.insert(bar.end(), {0xF8, 0x78, 0xF9});
    BarRun run = RunOf({bar});
    const uint32_t ticks = BarTicks(run.first);
    EXPECT_EQ(ticks, 480u);
    ASSERT_TRUE(TidyBarRun(run));
    EXPECT_EQ(BarTicks(run.first), ticks);
    EXPECT_EQ(run.chunks, RunChunks(run));
    // Each of the twelve notes gets an off of four bytes with timing 0, so the bar grows to 99
    // bytes while its tick count stands still.
    EXPECT_EQ(RunBars(run)[0].size(), bar.size() + 12 * 4);
    FreeBarRun(run);
}

// The offs go in after the last item, before the end mark, and the strikes before the first item;
// all have timing 0. The table decides what is written, not the bar: the off on channel index 3 is
// written though bar 1 never starts that note.
TEST_F(BarSpliceTest, ClosingAndStrikingWriteAroundTheBarsItems) {
    MakeTrack(0, Concat({{0x00, 0x90, 0x3C, 0x64, 0xF8, 0xF8, 0x00, 0xF9},
                         {0x78, 0xB0, 0x07, 0x50, 0xF8, 0x78, 0xF9},
                         END_BAR}));
    NoteTable notes;
    notes.Set(0, 0x3C, true);
    notes.Set(3, 0x40, true);
    // Both calls add their change in chunks to delta, and AddTrackChunks then brings the track's
    // count up to date. Without that step the count would no longer match the stream.
    int32_t delta = 0;
    ASSERT_TRUE(CloseNotesAtBarEnd(TrackBarNode(0, 1), notes, delta));
    ASSERT_TRUE(StrikeNotesAtBarStart(TrackBarNode(0, 2), notes, delta));
    AddTrackChunks(0, delta);
    const std::vector<Bytes> want = {
        {0x00, 0x90, 0x3C, 0x64, 0xF8, 0xF8, 0x00, 0x90, 0x3C, 0x00, 0x00, 0x93, 0x40, 0x00, 0x00,
         0xF9},
        {0x00, 0x90, 0x3C, 0x3F, 0x00, 0x93, 0x40, 0x3F, 0x78, 0xB0, 0x07, 0x50, 0xF8, 0x78, 0xF9},
        END_BAR};
    EXPECT_EQ(BarBytes(0), want);
    EXPECT_EQ(StreamInvariantProblem(0), nullptr);
    // The end bar is never written into.
    EXPECT_FALSE(StrikeNotesAtBarStart(TrackBarNode(0, 3), notes, delta));
    EXPECT_FALSE(CloseNotesAtBarEnd(TrackBarNode(0, 3), notes, delta));
    EXPECT_EQ(BarBytes(0).back(), END_BAR);
}

// A bar that does not parse to its end is refused before anything is written: the bytes stay the
// same and delta stays 0.
TEST_F(BarSpliceTest, ADamagedBarIsLeftAsItIs) {
    const std::vector<Bytes> damaged = {
        {0x00, 0x90, 0x3C},                          // cut inside a message
        {0x00, 0x90, 0x3C, 0x64, 0x00},              // no end mark
        {0x00, 0xF0, 0x43, 0x10},                    // unfinished system exclusive
        {0x00, 0x90, 0x3C, 0x64, 0x00, 0xF9, 0x00},  // bytes after the end mark
        {0xFA, 0x00, 0xF9},                          // a timing byte that is none
    };
    NoteTable notes;
    notes.Set(0, 0x3C, true);
    for (const Bytes& bytes : damaged) {
        BarRun run = RunOf({bytes});
        int32_t delta = 0;
        EXPECT_FALSE(CloseNotesAtBarEnd(run.first, notes, delta));
        EXPECT_FALSE(TidyBarRun(run));
        EXPECT_EQ(RunBars(run), std::vector<Bytes>{bytes});
        EXPECT_EQ(delta, 0);
        // A refused run still belongs to the caller and has to be freed here.
        FreeBarRun(run);
    }
}

TEST_F(BarSpliceTest, NoteScansFollowEachNoteOnItsChannel) {
    // Bar 1: 60 on (ch 1), 62 on (ch 2). Bar 2: 60 off, 64 on, 64 off,
    // 62 off then on again. Bar 3: 62 off, a stray off of 70.
    MakeTrack(0, Concat({{0x00, 0x90, 60, 0x64, 0x00, 0x91, 62, 0x64, 0xF8, 0xF8, 0x00, 0xF9},
                         {0x00, 0x90, 60, 0x00, 0x00, 0x90, 64, 0x40, 0x10, 0x90, 64,  0x00,
                          0x10, 0x91, 62, 0x00, 0x10, 0x91, 62, 0x40, 0xF8, 0xD0, 0xF9},
                         {0x10, 0x91, 62, 0x00, 0x10, 0x90, 70, 0x00, 0xF8, 0xD0, 0xF9},
                         END_BAR}));
    // The table is asked by channel from 0 and key, so status 0x91 is channel 1. Key 60 sounds on
    // channel 0 only.
    NoteTable afterOne = NotesSoundingAfterBar(0, 1);
    EXPECT_TRUE(afterOne.On(0, 60));
    EXPECT_TRUE(afterOne.On(1, 62));
    EXPECT_FALSE(afterOne.On(1, 60));
    EXPECT_EQ(afterOne.Count(), 2);

    // offBeforeOn holds notes whose off comes before any on in the bar, switchedOn those struck in
    // the bar and still sounding at its end. Key 64 begins and ends inside bar 2 and is in
    // neither; 62 is ended and struck again and is in both.
    BarNotes two = ScanBarNotes(TrackBarNode(0, 2), 1, afterOne);
    EXPECT_EQ(two.soundingAfter.Count(), 1);
    EXPECT_TRUE(two.soundingAfter.On(1, 62));
    EXPECT_EQ(two.offBeforeOn.Count(), 2);  // 60 and 62 were ended by bar 2
    EXPECT_TRUE(two.offBeforeOn.On(0, 60));
    EXPECT_TRUE(two.offBeforeOn.On(1, 62));
    EXPECT_EQ(two.switchedOn.Count(), 1);  // 62 struck again and sounding
    EXPECT_TRUE(two.switchedOn.On(1, 62));

    // Looks from bar 3 onwards without knowing what sounded before, so the stray off of 70 counts
    // as an end. The off of 60 lies in bar 2 and is not seen.
    NoteTable ended = NotesEndedFrom(TrackBarNode(0, 3));
    EXPECT_TRUE(ended.On(1, 62));
    EXPECT_TRUE(ended.On(0, 70));
    EXPECT_FALSE(ended.On(0, 60));
    EXPECT_EQ(NotesSoundingAfterBar(0, 3).Count(), 0);
}

TEST_F(BarSpliceTest, CutAndLinkKeepTheCountsOfTheTrack) {
    MakeTrack(0, Concat({OneNoteBar(60), OneNoteBar(61), OneNoteBar(62), END_BAR}));
    MakeTrack(1, Concat({OneNoteBar(70), END_BAR}));
    // The cursor is set inside a bar about to be cut. Left there, it would point into a node the
    // track no longer owns, so the cut sends it back to the first bar.
    songModel.playCursors[0] = StreamCursor{TrackBarNode(0, 2), TrackBarNode(0, 2)->firstChunk, 1};
    BarRun cut = CutBars(0, 2, 5);  // clipped to the two bars there are
    EXPECT_EQ(cut.bars, 2);
    EXPECT_EQ(songModel.trackHeaders[0]->barCount, 1);
    EXPECT_EQ(songModel.playCursors[0].bar, songModel.barLists[0]) << "rewound";
    EXPECT_EQ(StreamInvariantProblem(0), nullptr);
    // The run goes in before the bar named, so 61 and 62 come ahead of 70.
    ASSERT_TRUE(LinkBars(1, 1, cut));
    EXPECT_EQ(cut.first, nullptr) << "the run belongs to the track now";
    EXPECT_EQ(songModel.trackHeaders[1]->barCount, 3);
    EXPECT_EQ(StreamInvariantProblem(1), nullptr);
    const std::vector<Bytes> want = {OneNoteBar(61), OneNoteBar(62), OneNoteBar(70), END_BAR};
    EXPECT_EQ(BarBytes(1), want);
    // Beyond the end bar nothing links; the end bar is never cut.
    BarRun more = RunOf({OneNoteBar(1)});
    // Track slot 1 has three bars and its end bar at 4. A link at 5 fails and leaves the run with
    // the caller, which is why it can be used again at 4, just before the end bar.
    EXPECT_FALSE(LinkBars(1, 5, more));
    EXPECT_EQ(CutBars(1, 4, 1).bars, 0);
    ASSERT_TRUE(LinkBars(1, 4, more));
    EXPECT_EQ(BarBytes(1).size(), 5u);
    EXPECT_EQ(StreamInvariantProblem(1), nullptr);
}

TEST_F(BarSpliceTest, LinkingIntoATrackWithoutAStreamMakesItsEndBar) {
    // The track has a header but no bars yet, not even an end bar; LinkBars has to supply one
    // after the run for the stream to be well formed.
    CreateTrack(4);
    BarRun run = RunOf({OneNoteBar(60)});
    ASSERT_TRUE(LinkBars(4, 1, run));
    EXPECT_EQ(songModel.trackHeaders[4]->barCount, 1);
    EXPECT_EQ(StreamInvariantProblem(4), nullptr);
}

TEST_F(BarSpliceTest, DuplicatesAreDeepAndEmptyBarsFollowTheSignatures) {
    MakeTrack(0, Concat({OneNoteBar(60), OneNoteBar(61), END_BAR}));
    BarRun copy;
    ASSERT_TRUE(DuplicateBars(songModel.barLists[0], 2, copy));
    // Nodes and chunks must both be new, or freeing the copy would take the track's bars with it.
    EXPECT_NE(copy.first, songModel.barLists[0]);
    EXPECT_NE(copy.first->firstChunk, songModel.barLists[0]->firstChunk);
    EXPECT_EQ(RunBars(copy), (std::vector<Bytes>{OneNoteBar(60), OneNoteBar(61)}));
    FreeBarRun(copy);
    // Three bars are asked for and only two exist before the end bar. The copy fails as a whole
    // and leaves no part of a run behind.
    EXPECT_FALSE(DuplicateBars(songModel.barLists[0], 3, copy)) << "the end bar is not copied";
    EXPECT_EQ(copy.first, nullptr);

    AppendSignature(1, 4, 4, 120);
    AppendSignature(3, 3, 4, 120);
    AppendSignature(4, 5, 4, 120);
    BarRun empty;
    // Three bars from bar 2 on, each measured by the signature at its own number: 480, 360 and 600
    // ticks, the last as 240 + 240 + 120.
    ASSERT_TRUE(MakeEmptyBars(2, 3, empty));
    const std::vector<Bytes> want = {
        {0xF8, 0xF8, 0x00, 0xF9}, {0xF8, 0x78, 0xF9}, {0xF8, 0xF8, 0x78, 0xF9}};
    EXPECT_EQ(RunBars(empty), want);
    EXPECT_EQ(empty.chunks, 3u);
    EXPECT_EQ(BarTicks(empty.first->next->next), 600u);
    EXPECT_FALSE(BarNodeFilled(empty.first));
    FreeBarRun(empty);
}

// Shifting turns bars 5 and 9 of track 3 into 7 and 11. Closing the gap drops the entry for bar 2
// and brings those two down to 6 and 10. Track 4 keeps its bar 5 throughout.
TEST_F(BarSpliceTest, TheBufferKeepsOrderAndFollowsInsertionsAndRemovals) {
    for (uint16_t bar : {5, 2, 9}) ASSERT_TRUE(BufferBar(3, bar));
    ASSERT_TRUE(BufferBar(4, 5));
    EXPECT_FALSE(BufferBar(3, 2)) << "each bar once";
    ShiftBufferedBarsBack(3, 5, 2);  // two bars inserted before bar 5 of track 3
    CloseBufferedGap(3, 2);          // bar 2 of track 3 removed
    auto entries = [] {
        std::vector<std::pair<int, int>> e;
        for (int i = 0; i < songModel.barBufferCount; ++i)
            e.push_back({songModel.barBuffer[i].track, songModel.barBuffer[i].bar});
        return e;
    };
    EXPECT_EQ(entries(), (std::vector<std::pair<int, int>>{{3, 6}, {3, 10}, {4, 5}}));
    EXPECT_EQ(BufferHead().bar, 6);
    DropBufferHead();
    DropBufferedTrack(4);
    EXPECT_EQ(entries(), (std::vector<std::pair<int, int>>{{3, 10}}));
    // One entry is there already, so the last call of this loop finds the buffer full and adds
    // nothing.
    for (uint16_t bar = 1; bar <= MAX_BUFFERED_BARS; ++bar) BufferBar(7, bar);
    EXPECT_EQ(songModel.barBufferCount, MAX_BUFFERED_BARS);
    ClearBarBuffer();
    // Tracks count from 1 here, so track 0 tells the caller that the buffer is empty.
    EXPECT_EQ(BufferHead().track, 0);
}

}  // namespace

namespace {

class BarBufferLoadTest : public SongStoreTest {};

// Buffered entries are only track and bar numbers, which would point at unrelated bars once
// another song is in memory. Loading the same song again empties the buffer too.
TEST_F(BarBufferLoadTest, LoadingOrCreatingASongEmptiesTheBuffer) {
    CreateEmptySong(Name("ONE"));
    MakeTrack(0, Concat({OneNoteBar(60), END_BAR}));
    ASSERT_EQ(SaveSong(), DOS_OK);
    BufferBar(1, 1);
    songModel.songName = Name("ONE");
    ASSERT_TRUE(LoadSong(false));
    EXPECT_EQ(songModel.barBufferCount, 0);
    BufferBar(1, 1);
    CreateEmptySong(Name("TWO"));
    EXPECT_EQ(songModel.barBufferCount, 0);
}

}  // namespace
