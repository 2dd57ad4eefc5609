// The song model: appending, bars, signatures, tracks and counters.
#include <gtest/gtest.h>

#include "song/model.h"
#include "song/time_math.h"
#include "song_test_support.h"

// The tests write straight into the global songModel and engineSettings and put nothing back, so
// they rely on the reset before and after each one to start from the same state in whatever order
// they run.
class ModelTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetSongStore(); }
    void TearDown() override { ResetSongStore(); }
};

// Chunks are added on demand: the 20th byte fills the first one but leaves the count at 1, and
// only the next byte links a second.
TEST_F(ModelTest, TwentyFirstByteOfABarStartsASecondChunk) {
    CreateTrack(2);
    songModel.appendTrack = 2;
    for (int i = 0; i < CHUNK_CAPACITY; ++i) ASSERT_TRUE(AppendStreamByte(uint8_t(i)));
    EXPECT_EQ(songModel.chunkCounts[2], 1);
    EXPECT_EQ(songModel.barLists[2]->firstChunk->count, 20);
    ASSERT_TRUE(AppendStreamByte(0x55));
    EXPECT_EQ(songModel.chunkCounts[2], 2);
    StreamChunk* second = songModel.barLists[2]->firstChunk->next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->count, 1);
    EXPECT_EQ(second->data[0], 0x55);
    // The cursor's index counts within the current chunk, so it is 1 after the first byte there,
    // not 21.
    EXPECT_EQ(songModel.appendCursor.index, 1);
}

// 0xF9 closes the bar, so the third byte opens a new node although the first chunk still has 18
// free places. Bars do not share chunks, hence the count of 2 for three bytes.
TEST_F(ModelTest, ByteAfterEndOfBarGoesIntoANewBarNode) {
    CreateTrack(0);
    songModel.appendTrack = 0;
    AppendBytes({0x00, 0xF9});
    ASSERT_TRUE(AppendStreamByte(0x00));
    BarNode* first = songModel.barLists[0];
    ASSERT_NE(first->next, nullptr);
    EXPECT_EQ(first->firstChunk->count, 2);
    EXPECT_EQ(first->next->firstChunk->count, 1);
    EXPECT_EQ(songModel.chunkCounts[0], 2);
}

TEST_F(ModelTest, FirstAppendClearsTheContentMask) {
    CreateTrack(1);
    // A stale mask on a track that has no bars yet; it must not survive into the new content.
    songModel.contentMask[1] = 0x3F;
    songModel.appendTrack = 1;
    ASSERT_TRUE(AppendStreamByte(0));
    EXPECT_EQ(songModel.contentMask[1], 0);
}

// The length includes the status byte but not the timing byte before it: 0x90, 0x3C, 0x40 counts
// as 3. Zero means no fixed length, for system-exclusive data and for bytes that start no stream
// message, so code that steps by this value must treat 0 separately or it would stand still.
TEST_F(ModelTest, MessageLengths) {
    struct Case {
        uint8_t first;
        uint8_t length;
    };
    const Case cases[] = {{0xF8, 1}, {0xF9, 1}, {0xFC, 1}, {0xC0, 2}, {0xD5, 2},
                          {0xDF, 2}, {0x80, 3}, {0x93, 3}, {0xBF, 3}, {0xE0, 3},
                          {0xEF, 3}, {0xF0, 0}, {0x3C, 0}, {0xF7, 0}, {0xFE, 0}};
    for (const Case& c : cases) EXPECT_EQ(MessageLength(c.first), c.length) << int(c.first);
}

TEST_F(ModelTest, MarkEventClassSetsOneBitPerClass) {
    CreateTrack(0);
    // MarkEventClass takes only the status byte; the track it marks is the append track.
    songModel.appendTrack = 0;
    songModel.contentMask[0] = 0;
    const std::pair<uint8_t, uint8_t> cases[] = {{0xF0, EVENT_SYSEX},
                                                 {0x91, EVENT_NOTES},
                                                 {0xC2, EVENT_PROGRAM},
                                                 {0xB3, EVENT_CONTROL},
                                                 {0xD4, EVENT_CHANNEL_PRESSURE},
                                                 {0xE5, EVENT_PITCH_BEND},
                                                 {0xA6, 0},
                                                 {0x40, 0},
                                                 {0xF9, 0}};
    for (auto [status, bit] : cases) {
        // Cleared for each status so that the comparison sees this one's bit alone. 0xA6, a data
        // byte and the bar end must leave it at zero.
        songModel.contentMask[0] = 0;
        MarkEventClass(status);
        EXPECT_EQ(songModel.contentMask[0], bit) << int(status);
    }
}

// BarHasEvents answers 0 for a bar without events, 1 for one with events and 2 past the last bar.
// The node that holds the end item is not counted as a bar, so this track has one bar and bar 2 is
// already past the end.
TEST_F(ModelTest, EmptyFirstBarThenEndBar) {
    MakeTrack(0, {0x00, 0xF9, 0x00, 0xFC});
    EXPECT_EQ(songModel.trackHeaders[0]->barCount, 1);
    EXPECT_EQ(BarHasEvents(0, 1), 0);
    EXPECT_EQ(BarHasEvents(0, 2), 2);
}

TEST_F(ModelTest, BarHasEventsSkipsOverflowsAndFoldsLoops) {
    // Bar 1 empty with overflows, bar 2 a note, bar 3 empty.
    MakeTrack(
        3, Concat({{0xF8, 0xF8, 0x00, 0xF9}, OneNoteBar(60), {0xF8, 0xF8, 0x00, 0xF9}, END_BAR}));
    TrackHeader* h = songModel.trackHeaders[3];
    ASSERT_EQ(h->barCount, 3);
    EXPECT_EQ(BarHasEvents(3, 1), 0);
    EXPECT_EQ(BarHasEvents(3, 2), 1);
    EXPECT_EQ(BarHasEvents(3, 3), 0);
    EXPECT_EQ(BarHasEvents(3, 4), 2);
    // From here on bar 4 is no longer past the end: with the loop on, bar numbers wrap by the bar
    // count.
    h->loop = 1;
    EXPECT_EQ(BarHasEvents(3, 7), BarHasEvents(3, 1));  // 7 mod 3 = 1
    EXPECT_EQ(BarHasEvents(3, 6), 0);                   // 6 mod 3 = 0, read as bar 3
    EXPECT_EQ(BarHasEvents(3, 5), 1);                   // bar 2
    // 300 mod 3 = 0, so bar 3 is read. Cut to a byte, 300 would become 44, and 44 mod 3 = 2 would
    // give the bar with the note.
    EXPECT_EQ(BarHasEvents(3, 300), 0);
}

TEST_F(ModelTest, BarHasEventsOnATrackWithoutBars) {
    MakeTrack(0, END_BAR);
    songModel.trackHeaders[0]->loop = 1;  // bar modulo 0 must not divide
    EXPECT_EQ(BarHasEvents(0, 1), 2);
    EXPECT_EQ(BarHasEvents(5, 1), 2);  // a free slot
}

// A bar lasts numerator times 480 divided by denominator at the default timebase of 120 ticks a
// quarter: 4/4 gives 480, 3/4 gives 360 and 5/4 gives 600. A signature holds from its bar until
// the next one in the list.
TEST_F(ModelTest, BarLengthTicksBySignature) {
    EXPECT_EQ(BarLengthTicks(1), 480);
    AppendSignature(1, 4, 4, 120);
    AppendSignature(5, 3, 4, 100);
    // The default of 6/8 gives 360 where the list's first signature gives 480, so the result for
    // bar 1 shows which of the two was used. Pattern mode takes the default and ignores the list.
    engineSettings.beatsPerBar = 6;
    engineSettings.beatUnit = 8;
    for (uint16_t bar = 1; bar <= 4; ++bar) EXPECT_EQ(BarLengthTicks(bar), 480) << bar;
    EXPECT_EQ(BarLengthTicks(5), 360);
    EXPECT_EQ(BarLengthTicks(999), 360);
    EXPECT_EQ(BarLengthTicks(0), 360);  // the song default 6/8, whatever the list holds
    songModel.patternMode = 1;
    EXPECT_EQ(BarLengthTicks(1), 360);
    engineSettings.beatsPerBar = 5;
    engineSettings.beatUnit = 4;
    EXPECT_EQ(BarLengthTicks(3), 600);
}

// 0xFFFF is returned both when the beat unit is 0 and when the length does not fit in 16 bits, so
// it must not be read as an exact length.
TEST_F(ModelTest, BarLengthTicksEdges) {
    engineSettings.beatUnit = 0;
    EXPECT_EQ(BarLengthTicks(1), 0xFFFF);
    engineSettings.beatUnit = 1;
    engineSettings.beatsPerBar = 255;
    EXPECT_EQ(BarLengthTicks(1), 0xFFFF);  // 122400 ticks does not fit
    engineSettings.beatsPerBar = 3;
    engineSettings.beatUnit = 4;
    engineSettings.timebaseIndex = 0;
    // Index 0 stands for 48 ticks a quarter, index 3 for 120.
    EXPECT_EQ(BarLengthTicks(1), 3 * 48);
    engineSettings.timebaseIndex = 200;  // outside the table: the program's index 3
    EXPECT_EQ(BarLengthTicks(1), 360);
}

// The result is in hundredths of a second, rounded down: 4/4 at 120 lasts two seconds and gives
// 200. A zero tempo or denominator gives 0 instead of a division by zero.
TEST_F(ModelTest, BarDuration) {
    EXPECT_EQ(BarDuration(4, 4, 120), 200u);
    EXPECT_EQ(BarDuration(3, 4, 90), 200u);
    EXPECT_EQ(BarDuration(7, 8, 133), 157u);  // 10 * 16800 / 1064 = 157.89
    engineSettings.tempo = 60;
    EXPECT_EQ(BarDuration(0, 9, 9), 400u);  // numerator 0: the song default 4/4 at 60
    EXPECT_EQ(BarDuration(4, 4, 0), 0u);
    EXPECT_EQ(BarDuration(4, 0, 120), 0u);
}

// The answer is the last signature that starts at or before the bar, so bar 8 still gets the one
// from bar 1. Callers must expect null: for an empty list, for bar 0 and in pattern mode.
TEST_F(ModelTest, SignatureAtBar) {
    EXPECT_EQ(SignatureAtBar(3), nullptr);
    AppendSignature(1, 4, 4, 120);
    AppendSignature(9, 7, 8, 90);
    EXPECT_EQ(SignatureAtBar(0), nullptr);
    EXPECT_EQ(SignatureAtBar(8)->bar, 1);
    EXPECT_EQ(SignatureAtBar(9)->numerator, 7);
    songModel.patternMode = 1;
    EXPECT_EQ(SignatureAtBar(9), nullptr);
}

// Only the first three letters count, and they must open the comment: "MiXdown" matches, while
// "AMIX" and the too short "MI" do not. A free slot is no mix track.
TEST_F(ModelTest, MixTrackByCommentWithoutRegardToCase) {
    const char* comments[] = {"MIX 1", "mix", "MiXdown", "MI", "AMIX", ""};
    const bool mix[] = {true, true, true, false, false, false};
    for (int i = 0; i < 6; ++i) {
        TrackHeader* h = CreateTrack(0);
        h->comment = MakeShortString<COMMENT_LENGTH>(comments[i]);
        EXPECT_EQ(IsMixTrack(0), mix[i]) << comments[i];
        EmptyTrackSlot(0);
    }
    EXPECT_FALSE(IsMixTrack(0));
}

TEST_F(ModelTest, RecomputeContentMask) {
    MakeTrack(0, Concat({{0x00, 0xC1, 0x05, 0x10, 0xF0, 0x43, 0x10, 0xF7, 0x00, 0xE1, 0x00, 0x40,
                          0x00, 0xA1, 0x3C, 0x10, 0x60, 0xF9},
                         END_BAR}));
    // The marker forces the answer to come from the stream. The 0xA1 message in it adds no bit,
    // and nothing of the marker may remain in the result.
    songModel.contentMask[0] = CONTENT_MASK_UNKNOWN;
    RecomputeContentMask(0);
    EXPECT_EQ(songModel.contentMask[0], EVENT_PROGRAM | EVENT_SYSEX | EVENT_PITCH_BEND);
}

TEST_F(ModelTest, CreateTrackCopiesTheDefaultHeaderAndCounts) {
    songModel.defaultHeader.channel = 9;
    TrackHeader* h = CreateTrack(5);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->channel, 9);
    EXPECT_EQ(h->comment.length, COMMENT_LENGTH);
    EXPECT_EQ(ShortStringView(h->comment), std::string(20, ' '));
    // A new track has a header but no bars; the first appended byte creates them.
    EXPECT_EQ(songModel.barLists[5], nullptr);
    EXPECT_EQ(songModel.highestTrack, 5);
    // Solo and loop are written directly into the headers here, so the counters are right only
    // after RecountTracks.
    h->solo = 1;
    CreateTrack(2)->loop = 1;
    RecountTracks();
    EXPECT_EQ(songModel.soloCount, 1);
    EXPECT_EQ(songModel.loopCount, 1);
    EmptyTrackSlot(5);
    RecountTracks();
    EXPECT_EQ(songModel.highestTrack, 2);
    EXPECT_EQ(songModel.soloCount, 0);
}

// Only empty bars at the end go: bar 2 is empty too but stays, because bar 3 has a note. Five bars
// and the end node make six chunks; without bars 4 and 5 there are four.
TEST_F(ModelTest, TrimTrailingEmptyBars) {
    MakeTrack(4, Concat({OneNoteBar(60),
                         {0xF8, 0xF8, 0x00, 0xF9},
                         OneNoteBar(62),
                         {0xF8, 0xF8, 0x00, 0xF9},
                         {0xF8, 0xF8, 0x00, 0xF9},
                         END_BAR}));
    ASSERT_EQ(songModel.chunkCounts[4], 6);
    songModel.trackHeaders[4]->barCount = 0;  // whatever it was: counted from the nodes
    BarNode* fifth = songModel.barLists[4]->next->next->next->next;
    // Puts the play cursor into a bar about to be removed. The trim has to send it back to the
    // first bar, or it would point at a node no longer in the track.
    songModel.playCursors[4] = StreamCursor{fifth, fifth->firstChunk, 1};
    TrimTrailingEmptyBars(4);
    EXPECT_EQ(songModel.playCursors[4].bar, songModel.barLists[4]);
    EXPECT_EQ(songModel.trackHeaders[4]->barCount, 3);
    EXPECT_EQ(CountBarNodes(4), 4);
    EXPECT_EQ(songModel.chunkCounts[4], 4);
    EXPECT_EQ(BarBytes(4).back(), END_BAR);
    EXPECT_EQ(BarHasEvents(4, 3), 1);
}

// With no event in any bar, the trim removes them all but keeps the node with the end item, so the
// track still has a readable stream.
TEST_F(ModelTest, TrimLeavesNoBarsWhenAllAreSilent) {
    MakeTrack(0, Concat({{0x78, 0xF9}, {0x78, 0xF9}, END_BAR}));
    TrimTrailingEmptyBars(0);
    EXPECT_EQ(songModel.trackHeaders[0]->barCount, 0);
    EXPECT_EQ(BarBytes(0), std::vector<Bytes>{END_BAR});
    EXPECT_EQ(songModel.chunkCounts[0], 1);
}

TEST_F(ModelTest, ModifiedTracksListEachSlotOnce) {
    MarkTrackModified(3);
    MarkTrackModified(7);
    MarkTrackModified(3);
    int count = 0;
    for (ModifiedTrackNode* n = songModel.modifiedTracks; n != nullptr; n = n->next) ++count;
    EXPECT_EQ(count, 2);
    // Removing one node is enough to unmark a slot because marking it twice adds only one.
    UnmarkTrackModified(3);
    EXPECT_FALSE(IsTrackModified(3));
    EXPECT_TRUE(IsTrackModified(7));
    ClearModifiedTracks();
    EXPECT_EQ(songModel.modifiedTracks, nullptr);
}

TEST_F(ModelTest, StartUpState) {
    EXPECT_TRUE(IsBlankName(songModel.songName));
    // A blank name is not an empty one: it has its full length of 8, so a test for length 0 would
    // miss it.
    EXPECT_EQ(songModel.songName.length, 8);
    EXPECT_EQ(songModel.signatureList, nullptr);
    EXPECT_EQ(songModel.barBufferCount, 0);
    for (int c = 0; c < MIDI_CHANNELS; ++c) {
        EXPECT_EQ(songModel.channelSettings.polyMode[c], 1);
        EXPECT_EQ(songModel.channelSettings.channelPrograms[c], 0);
    }
    EXPECT_EQ(songModel.defaultHeader.barCount, 0);
    // Tracks store a quantize index, not a name, so the order of this table must stay as it is.
    EXPECT_STREQ(QUANTIZE_NAMES[6], "16T");
}
