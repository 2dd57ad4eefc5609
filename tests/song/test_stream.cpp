// Cursors over chunk and bar boundaries, item reading, and the stream
// builder of the loaders.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/speaker.h"
#include "song/song_check.h"
#include "song/stream_builder.h"
#include "song_test_support.h"

namespace {

// This lives at namespace scope because HearTone is a plain function with no object to write to.
// It keeps the frequencies in the order they sound, so a test can compare the whole sequence, and
// SetUp empties it before each test.
std::vector<uint32_t> tonesHeard;
void HearTone(int64_t, uint32_t frequencyHz, uint32_t) {
    tonesHeard.push_back(frequencyHz);
}

class StreamTest : public ::testing::Test {
  protected:
    // The last argument of setenv is 0, so a driver already set in the environment stays in force.
    // The listeners are cleared before HearTone is added, so it is registered only once and a tone
    // is not recorded twice.
    void SetUp() override {
        // The speaker stays silent here; the tones are heard by the listener.
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        ResetSongStore();
        tonesHeard.clear();
        ClearToneListeners();
        AddToneListener(HearTone);
    }
    // The listener list outlives the fixture, so HearTone is taken off again and does not collect
    // tones from later tests.
    void TearDown() override {
        ClearToneListeners();
        ResetSongStore();
    }
};

// A bar of 27 bytes (two chunks).
Bytes TwoChunkBar() {
    Bytes bar;
    // Six notes of four bytes, timing, status, key and velocity, make 24 bytes.
    for (uint8_t key = 60; key < 66; ++key) {
        Bytes note = {0x00, 0x90, key, 0x40};
        bar.insert(bar.end(), note.begin(), note.end());
    }
    bar.insert(bar.end(), {0x00, 0xF9});
    // The overflow byte goes in front of the closing pair, so the bar ends F8 00 F9. That makes 24
    // + 3 = 27 bytes: 20 fill the first chunk and 7 go to the second.
    bar.insert(bar.end() - 2, 0xF8);
    return bar;
}

}  // namespace

TEST_F(StreamTest, PeekCrossesChunksAndBars) {
    Bytes bar = TwoChunkBar();
    ASSERT_EQ(bar.size(), 27u);
    MakeTrack(0, Concat({bar, END_BAR}));
    const StreamCursor& c = songModel.playCursors[0];
    Bytes all = StreamBytes(0);
    // The cursor stays at the start while n grows, so this one loop looks from the first chunk
    // into the second and then into the end bar.
    for (uint32_t n = 0; n < all.size(); ++n) EXPECT_EQ(PeekCursor(c, n), all[n]) << n;
    EXPECT_EQ(PeekCursor(c, uint32_t(all.size())), STREAM_END_OF_TRACK);  // past the end
    // A cursor that belongs to no track reads as the end of a track, so a caller may peek without
    // testing for a chunk first.
    EXPECT_EQ(PeekCursor(StreamCursor{}, 0), STREAM_END_OF_TRACK);
}

TEST_F(StreamTest, AdvanceWalksEveryByteThenSoundsThreeTones) {
    MakeTrack(0, Concat({TwoChunkBar(), END_BAR}));
    StreamCursor& c = songModel.playCursors[0];
    Bytes all = StreamBytes(0);
    // The loop makes one step fewer than there are bytes, which leaves the cursor on the last
    // byte. The next step is the one that must be refused.
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        ASSERT_EQ(PeekCursor(c, 0), all[i]);
        AdvanceCursor(c);
    }
    EXPECT_EQ(PeekCursor(c, 0), STREAM_END_OF_TRACK);
    EXPECT_TRUE(tonesHeard.empty());
    // The copy shows that an advance at the end of the track sounds the tones but leaves bar,
    // chunk and index as they were.
    StreamCursor before = c;
    AdvanceCursor(c);
    EXPECT_EQ(tonesHeard, (std::vector<uint32_t>{1000, 100, 500}));
    EXPECT_EQ(c.bar, before.bar);
    EXPECT_EQ(c.chunk, before.chunk);
    EXPECT_EQ(c.index, before.index);
}

TEST_F(StreamTest, AdvanceMovesFromTheLastByteOfABarToTheNextBar) {
    MakeTrack(0, Concat({{0x00, 0xF9}, END_BAR}));
    StreamCursor& c = songModel.playCursors[0];
    AdvanceCursor(c);
    EXPECT_EQ(PeekCursor(c, 0), 0xF9);
    AdvanceCursor(c);
    EXPECT_EQ(c.bar, songModel.barLists[0]->next);
    // Index 1 is the first byte of a chunk, the same value RewindCursor sets.
    EXPECT_EQ(c.index, 1);
}

TEST_F(StreamTest, SetAppendTrackContinuesAtTheEnd) {
    MakeTrack(0, Concat({OneNoteBar(60), {0x00, 0x90}}));
    // Making track 1 moves the append position there, so SetAppendTrack has to find the end of
    // track 0 again. The four bytes then complete the half-written note 00 90 in its second bar,
    // and track 1 stays as it was.
    MakeTrack(1, END_BAR);
    SetAppendTrack(0);
    AppendBytes({0x3C, 0x00, 0x00, 0xF9});
    EXPECT_EQ(BarBytes(0).at(1), (Bytes{0x00, 0x90, 0x3C, 0x00, 0x00, 0xF9}));
    EXPECT_EQ(StreamBytes(1), END_BAR);
}

TEST_F(StreamTest, RewindCursor) {
    MakeTrack(0, Concat({OneNoteBar(60), END_BAR}));
    AdvanceCursor(songModel.playCursors[0]);
    RewindCursor(0);
    EXPECT_EQ(songModel.playCursors[0].bar, songModel.barLists[0]);
    EXPECT_EQ(songModel.playCursors[0].chunk, songModel.barLists[0]->firstChunk);
    EXPECT_EQ(songModel.playCursors[0].index, 1);
    // Slot 9 has no track. Rewinding it must leave a null chunk, which PeekCursor reads as the end
    // of a track.
    RewindCursor(9);
    EXPECT_EQ(songModel.playCursors[9].chunk, nullptr);
}

TEST_F(StreamTest, SkipOverflowBytes) {
    MakeTrack(0, Concat({{0xF8, 0xF8, 0xF8, 0x20, 0xF9}, END_BAR}));
    uint32_t ticks = 5;
    SkipOverflowBytes(0, ticks);
    // Each F8 stands for 240 ticks, so three add 720 to the 5 already counted. The sum is added to
    // the caller's value and does not replace it.
    EXPECT_EQ(ticks, 5u + 720u);
    EXPECT_EQ(PeekCursor(songModel.playCursors[0], 0), 0x20);
    // The cursor now stands on 0x20, an ordinary timing byte, so a second call neither moves nor
    // adds anything.
    SkipOverflowBytes(0, ticks);
    EXPECT_EQ(ticks, 725u);
}

TEST_F(StreamTest, NextStreamItemReadsItemByItem) {
    MakeTrack(0, Concat({{0xF8, 0x10, 0xF0, 0x43, 0x12, 0x00, 0xF7, 0x05, 0xC3, 0x07, 0x00, 0xB0,
                          0x07, 0x64, 0x30, 0xF9},
                         END_BAR}));
    StreamCursor c = CursorAtStart(songModel.barLists[0]);
    StreamItem item;
    std::vector<std::pair<uint8_t, uint32_t>> items;
    while (NextStreamItem(c, item)) items.emplace_back(item.first, item.length);
    // An overflow byte is an item of its own with first 0 and length 1. The other lengths include
    // the timing byte: 10 F0 43 12 00 F7 counts 6, and the 00 inside it is data. The end of the
    // track is still delivered as an item, and the call after it returns false.
    std::vector<std::pair<uint8_t, uint32_t>> expected = {{0, 1},    {0xF0, 6}, {0xC3, 3},
                                                          {0xB0, 4}, {0xF9, 2}, {0xFC, 2}};
    EXPECT_EQ(items, expected);
}

// --- The builder ---

struct BuildCase {
    const char* what;
    Bytes in;
    std::vector<Bytes> bars;  // the stream built, bar by bar
    // The REPAIR_ flags are combined here and compared as a whole, so a repair too many fails the
    // case as much as a missing one.
    uint16_t repairs;
};

class StreamBuildTest : public StreamTest, public ::testing::WithParamInterface<BuildCase> {};

// Feeds the input byte by byte and closes it with FinishStreamBuild, which supplies whatever end
// is still missing. The track sits in slot 3 while most cases use channel 0, which shows that the
// slot does not alter the status bytes.
TEST_P(StreamBuildTest, BuildsAWellFormedStream) {
    const BuildCase& c = GetParam();
    CreateTrack(3);
    StreamBuilder builder;
    BeginStreamBuild(builder, 3);
    for (uint8_t b : c.in) FeedStreamByte(builder, b);
    FinishStreamBuild(builder);
    EXPECT_EQ(BarBytes(3), c.bars);
    EXPECT_EQ(builder.repairs, c.repairs) << std::hex << builder.repairs;
    // The last node holds only the end of the track and is not a bar, hence the minus one. The
    // header must carry this count before the invariants are checked.
    songModel.trackHeaders[3]->barCount = static_cast<uint16_t>(CountBarNodes(3) - 1);
    EXPECT_EQ(StreamInvariantProblem(3), nullptr) << StreamInvariantProblem(3);
    // The mask agrees with the stream.
    uint8_t mask = songModel.contentMask[3];
    RecomputeContentMask(3);
    EXPECT_EQ(mask, songModel.contentMask[3]);
}

// One silent bar of the default 4/4: 240 + 240 + 0 = 480 ticks, four quarters of 120.
const Bytes EMPTY_BAR = {0xF8, 0xF8, 0x00, 0xF9};

// After a broken item the rest of the input is ignored, and the broken item goes together with its
// timing byte. An open bar is then filled to its full length. In "status byte in data" the note
// stands at tick 16, so 480 - 16 = 464 ticks remain, written as F8 E0 (240 + 224) before F9. A
// lone timing byte or a cut sysex after a finished bar opens no new bar, but an overflow byte
// does. A note off becomes a note on with velocity 0 and does not count as a repair.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamBuildTest,
    ::testing::Values(
        BuildCase{"whole", Concat({OneNoteBar(60), END_BAR}), {OneNoteBar(60), END_BAR}, 0},
        BuildCase{"note off",
                  {0x00, 0x83, 0x3C, 0x40, 0x00, 0xF9, 0x00, 0xFC},
                  {{0x00, 0x93, 0x3C, 0x00, 0x00, 0xF9}, END_BAR},
                  0},
        BuildCase{"note off 2",
                  {0x00, 0x83, 0x40, 0x22, 0x00, 0xF9, 0x00, 0xFC},
                  {{0x00, 0x93, 0x40, 0x00, 0x00, 0xF9}, END_BAR},
                  0},
        BuildCase{"only the end", END_BAR, {END_BAR}, 0},
        BuildCase{"nothing", {}, {EMPTY_BAR, END_BAR}, REPAIR_NO_END | REPAIR_EMPTY},
        BuildCase{"cut after a bar", OneNoteBar(60), {OneNoteBar(60), END_BAR}, REPAIR_NO_END},
        BuildCase{"cut in a message",
                  {0x00, 0x90, 0x3C, 0x64, 0x78, 0x90, 0x3C},
                  {{0x00, 0x90, 0x3C, 0x64, 0xF8, 0xF8, 0x00, 0xF9}, END_BAR},
                  REPAIR_CUT_ITEM | REPAIR_NO_END | REPAIR_CLOSED_BAR},
        BuildCase{"cut after a timing byte",
                  Concat({OneNoteBar(60), {0x10}}),
                  {OneNoteBar(60), END_BAR},
                  REPAIR_CUT_ITEM | REPAIR_NO_END},
        BuildCase{"sysex without F7",
                  Concat({OneNoteBar(60), {0x00, 0xF0, 0x43, 0x10}}),
                  {OneNoteBar(60), END_BAR},
                  REPAIR_CUT_SYSEX | REPAIR_NO_END},
        BuildCase{"status byte in data",
                  {0x10, 0x90, 0x3C, 0x64, 0x00, 0x90, 0x3C, 0x90, 0x01, 0x02},
                  {{0x10, 0x90, 0x3C, 0x64, 0xF8, 0xE0, 0xF9}, END_BAR},
                  REPAIR_BAD_DATA | REPAIR_NO_END | REPAIR_CLOSED_BAR},
        BuildCase{"data byte for a status",
                  {0x00, 0x3C, 0x64, 0x00, 0xF9},
                  {EMPTY_BAR, END_BAR},
                  REPAIR_BAD_STATUS | REPAIR_NO_END | REPAIR_EMPTY},
        BuildCase{"bad timing",
                  Concat({OneNoteBar(60), {0xF3, 0x90}}),
                  {OneNoteBar(60), END_BAR},
                  REPAIR_BAD_TIMING | REPAIR_NO_END},
        BuildCase{"end inside a bar",
                  {0x00, 0x90, 0x3C, 0x64, 0x10, 0xFC},
                  {{0x00, 0x90, 0x3C, 0x64, 0xF8, 0xF8, 0x00, 0xF9}, END_BAR},
                  REPAIR_CLOSED_BAR | REPAIR_END_TIMING},
        BuildCase{"end with time",
                  Concat({OneNoteBar(60), {0x30, 0xFC}}),
                  {OneNoteBar(60), END_BAR},
                  REPAIR_END_TIMING},
        BuildCase{"overflows then the end",
                  Concat({OneNoteBar(60), {0xF8, 0x00, 0xFC}}),
                  {OneNoteBar(60), {0xF8, 0xF8, 0x00, 0xF9}, END_BAR},
                  REPAIR_CLOSED_BAR},
        BuildCase{"bytes after the end", Concat({END_BAR, {1, 2, 3}}), {END_BAR}, 0}),
    [](const ::testing::TestParamInfo<BuildCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names and requires them
        // to be unique, so "note off" becomes note_off. The cast matters because isalnum is
        // undefined for negative char values.
        std::string name = info.param.what;
        for (char& ch : name) {
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

TEST_F(StreamTest, BuilderCountsTrailingBytes) {
    CreateTrack(0);
    StreamBuilder builder;
    BeginStreamBuild(builder, 0);
    for (uint8_t b : Concat({END_BAR, {1, 2, 3}})) FeedStreamByte(builder, b);
    FinishStreamBuild(builder);
    // Bytes behind the end are counted but not stored, and they set no repair flag, as the case
    // "bytes after the end" shows.
    EXPECT_EQ(builder.trailingBytes, 3u);
}

TEST_F(StreamTest, LongSysexAcrossManyChunks) {
    Bytes sysex = {0x00, 0xF0};
    // The mask keeps the data below 0x80. A higher byte would be taken for a status byte and end
    // the sysex early.
    for (int i = 0; i < 1000; ++i) sysex.push_back(uint8_t(i & 0x7F));
    sysex.push_back(0xF7);
    Bytes bar = Concat({sysex, {0x00, 0xF9}});
    CreateTrack(0);
    StreamBuilder builder;
    BeginStreamBuild(builder, 0);
    for (uint8_t b : Concat({bar, END_BAR})) FeedStreamByte(builder, b);
    FinishStreamBuild(builder);
    EXPECT_EQ(builder.repairs, 0);
    EXPECT_EQ(StreamBytes(0), Concat({bar, END_BAR}));
    // The bar has 2 + 1000 + 1 + 2 = 1005 bytes, which rounds up to 51 chunks of 20. The end bar
    // starts a chunk of its own, giving 52.
    EXPECT_EQ(songModel.chunkCounts[0], int((bar.size() + 19) / 20 + 1));
    EXPECT_EQ(songModel.contentMask[0], EVENT_SYSEX);
}

TEST_F(StreamTest, CutSysexIsDroppedWithItsChunks) {
    Bytes in = Concat({OneNoteBar(60), {0x00, 0xF0}});
    for (int i = 0; i < 100; ++i) in.push_back(0x11);
    CreateTrack(0);
    StreamBuilder builder;
    BeginStreamBuild(builder, 0);
    for (uint8_t b : in) FeedStreamByte(builder, b);
    FinishStreamBuild(builder);
    EXPECT_EQ(StreamBytes(0), Concat({OneNoteBar(60), END_BAR}));
    // One chunk for the note bar and one for the end bar. The chunks taken for the 102 bytes of
    // unfinished sysex must be given back, and the mask below must not show a sysex either.
    EXPECT_EQ(songModel.chunkCounts[0], 2);
    EXPECT_EQ(songModel.contentMask[0], EVENT_NOTES);
}

// The fill length comes from the signature valid at the bar being closed. Bar 2 is in 3/4, so it
// gets 360 ticks, F8 78 (240 + 120). The 4/4 of bar 1 would give F8 F8 00.
TEST_F(StreamTest, RepairedBarUsesTheSignatureOfItsBar) {
    AppendSignature(1, 4, 4, 120);
    AppendSignature(2, 3, 4, 120);
    CreateTrack(0);
    StreamBuilder builder;
    BeginStreamBuild(builder, 0);
    for (uint8_t b : Concat({OneNoteBar(60), {0x00, 0x90, 0x3C, 0x64}})) {
        FeedStreamByte(builder, b);
    }
    FinishStreamBuild(builder);
    std::vector<Bytes> expected = {
        OneNoteBar(60), {0x00, 0x90, 0x3C, 0x64, 0xF8, 0x78, 0xF9}, END_BAR};
    EXPECT_EQ(BarBytes(0), expected);
}
