// The event primitives: insertion, removal and search inside a bar, the
// timing bytes written anew, positions normalised in a track.
#include <gtest/gtest.h>

#include "song/event_edit.h"
#include "song_test_support.h"

namespace {

// Edits events inside stored bars and compares the resulting bytes with hand-written streams. Each
// item in a bar starts with a timing byte that counts ticks since the item before it; 0xF8 stands
// for 240 ticks without an event, and 0xF9 after its timing byte closes the bar. MakeTrack fills a
// slot, the edit works on a position of bar and tick, and BarBytes or StreamBytes reads the result
// back. An edit must keep the sum of a bar's timing unchanged, 480 ticks in these tests. Slots
// count from 0 and bars from 1.
class EventEditTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetSongStore(); }
    void TearDown() override { ResetSongStore(); }
};

// An empty 4/4 bar of 480 ticks as the interface writes it.
const Bytes EMPTY_BAR = {0xF8, 0xF8, 0x00, 0xF9};

// Counts the chunks by walking each bar's list, to compare with the running count in
// songModel.chunkCounts, which an edit has to keep in step when it adds or frees chunks.
uint32_t ActualChunks(int slot) {
    uint32_t count = 0;
    for (BarNode* bar = songModel.barLists[slot]; bar != nullptr; bar = bar->next)
        for (StreamChunk* c = bar->firstChunk; c != nullptr; c = c->next) ++count;
    return count;
}

}  // namespace

TEST_F(EventEditTest, PositionsAreNormalisedByTheBarLengths) {
    struct Case {
        BarTick in, out;
    };
    // Whole bars of 480 ticks are carried into the bar number: tick 1000 of bar 2 is two bars and
    // 40 ticks on, so bar 4, tick 40. Bar 0 is raised to bar 1 with its tick kept.
    const Case cases[] = {
        {{1, 0}, {1, 0}},    {{1, 479}, {1, 479}}, {{1, 480}, {2, 0}},
        {{1, 500}, {2, 20}}, {{2, 1000}, {4, 40}}, {{0, 10}, {1, 10}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NormalisedPosition(c.in), c.out) << c.in.bar << ":" << c.in.tick;
    }
    // 20 ticks remain in bar 1 and 20 follow in bar 2. With the positions the other way round the
    // distance is 0, so the unsigned result does not wrap.
    EXPECT_EQ(TicksBetween({1, 460}, {2, 20}), 40u);
    EXPECT_EQ(TicksBetween({2, 20}, {1, 460}), 0u);
    EXPECT_EQ(TrackTickOf({3, 5}), 965u);
}

TEST_F(EventEditTest, TheEndOfTheLastBarStaysInTheTrack) {
    MakeTrack(0, Concat({EMPTY_BAR, EMPTY_BAR, END_BAR}));
    // Plain normalising would give bar 3, tick 0, but that is the end bar. The position stays at
    // tick 480 of the last real bar, so the end of a track can still be named.
    EXPECT_EQ(NormalisedInTrack(0, {2, 480}), (BarTick{2, 480}));
    EXPECT_EQ(NormalisedInTrack(0, {1, 960}), (BarTick{2, 480}));
    EXPECT_EQ(NormalisedInTrack(0, {1, 480}), (BarTick{2, 0}));  // inside the track: normalised
    // The last argument decides whether the closing tick of the last bar counts as inside. Bar 3,
    // tick 0 means the same moment but is refused even then.
    EXPECT_TRUE(InsideTrack(0, {2, 480}, true));
    EXPECT_FALSE(InsideTrack(0, {2, 480}, false));
    EXPECT_FALSE(InsideTrack(0, {3, 0}, true));
}

TEST_F(EventEditTest, InsertionSplitsTheTimingAndKeepsEveryTick) {
    struct Case {
        const char* what;
        Bytes bar;
        uint32_t tick;
        Bytes message;
        Bytes expected;
    };
    // The new event takes part of the next item's timing and leaves it the rest. At 220 the bar's
    // 480 ticks become 220 (0xDC), 240 (0xF8) and 20 (0x14). At 300 the item before lies at 10 +
    // 200 = 210, so the new event gets 90 (0x5A) and the following one keeps 10 of its 100. A
    // distance of 240 does not fit a plain timing byte and is written 0xF8, 0x00. At an occupied
    // tick the new event goes first and the old one follows with timing 0.
    const Case cases[] = {
        {"into an empty bar",
         EMPTY_BAR,
         220,
         {0x90, 0x3C, 0x40},
         {0xDC, 0x90, 0x3C, 0x40, 0xF8, 0x14, 0xF9}},
        {"at tick 0", EMPTY_BAR, 0, {0xC0, 0x05}, {0x00, 0xC0, 0x05, 0xF8, 0xF8, 0x00, 0xF9}},
        {"at 240 takes an overflow first",
         EMPTY_BAR,
         240,
         {0xD0, 0x10},
         {0xF8, 0x00, 0xD0, 0x10, 0xF8, 0x00, 0xF9}},
        {"before the items of its tick",
         {0x0A, 0x90, 0x3C, 0x40, 0xF8, 0xE6, 0xF9},
         10,
         {0xB0, 0x07, 0x64},
         {0x0A, 0xB0, 0x07, 0x64, 0x00, 0x90, 0x3C, 0x40, 0xF8, 0xE6, 0xF9}},
        {"after an item, before the next",
         {0x0A, 0x90, 0x3C, 0x40, 0xC8, 0x90, 0x3C, 0x00, 0x64, 0x90, 0x3E, 0x40, 0x76, 0xF9},
         300,
         {0xE0, 0x40, 0x50},
         {0x0A, 0x90, 0x3C, 0x40, 0xC8, 0x90, 0x3C, 0x00, 0x5A, 0xE0, 0x40, 0x50, 0x0A, 0x90, 0x3E,
          0x40, 0x76, 0xF9}},
        {"a system-exclusive message",
         EMPTY_BAR,
         479,
         {0xF0, 0x41, 0x10, 0xF7},
         {0xF8, 0xEF, 0xF0, 0x41, 0x10, 0xF7, 0x01, 0xF9}},
    };
    for (const Case& c : cases) {
        ResetSongStore();
        MakeTrack(0, Concat({c.bar, END_BAR}));
        ASSERT_EQ(InsertEvent(0, {1, c.tick}, c.message.data(), uint32_t(c.message.size())),
                  EventEditResult::DONE)
            << c.what;
        EXPECT_EQ(BarBytes(0)[0], c.expected) << c.what;
        EXPECT_EQ(BarBytes(0)[1], END_BAR) << c.what;
        EXPECT_EQ(songModel.chunkCounts[0], ActualChunks(0)) << c.what;
    }
}

TEST_F(EventEditTest, RemovalGivesItsTicksToTheNextItem) {
    struct Case {
        const char* what;
        Bytes bar;
        uint32_t tick;
        EventMatch match;
        Bytes expected;
    };
    // The removed item's ticks are added to the next timing, which may then need an overflow: 200
    // + 100 = 300 becomes 0xF8 and 60 (0x3C). With an overflow next, 32 + 240 + 208 = 480 is
    // written as two overflows and a 0. A match holds the status, its mask and two data bytes;
    // mask 0xF0 ignores the channel.
    const Case cases[] = {
        {"200 before 100 leaves an overflow and 60",
         {0xC8, 0x90, 0x3C, 0x40, 0x64, 0x90, 0x3C, 0x00, 0xB4, 0xF9},
         200,
         {0x90, 0xF0, 0x3C, 0x40},
         {0xF8, 0x3C, 0x90, 0x3C, 0x00, 0xB4, 0xF9}},
        {"a program change is three bytes with its timing",
         {0x10, 0xC0, 0x05, 0x20, 0xD0, 0x30, 0xF8, 0xB0, 0xF9},
         16,
         {0xC0, 0xF0, 0x05, MATCH_ANY},
         {0x30, 0xD0, 0x30, 0xF8, 0xB0, 0xF9}},
        {"an after-touch before an overflow",
         {0x20, 0xD0, 0x30, 0xF8, 0xD0, 0xF9},
         32,
         {0xD0, 0xF0, 0x30, MATCH_ANY},
         {0xF8, 0xF8, 0x00, 0xF9}},
        {"pitch bend by its second byte, any first",
         {0x00, 0xE0, 0x11, 0x50, 0xF8, 0xF8, 0x00, 0xF9},
         0,
         {0xE0, 0xF0, MATCH_ANY, 0x50},
         EMPTY_BAR},
        {"the second of two at one tick",
         {0x05, 0xB0, 0x07, 0x10, 0x00, 0xB0, 0x0A, 0x20, 0xF8, 0xEB, 0xF9},
         5,
         {0xB0, 0xF0, 0x0A, 0x20},
         {0x05, 0xB0, 0x07, 0x10, 0xF8, 0xEB, 0xF9}},
    };
    for (const Case& c : cases) {
        ResetSongStore();
        MakeTrack(0, Concat({c.bar, END_BAR}));
        EventSearch s = RemoveEvent(0, {1, c.tick}, c.match);
        ASSERT_EQ(s.result, EventEditResult::DONE) << c.what;
        EXPECT_EQ(BarBytes(0)[0], c.expected) << c.what;
        EXPECT_EQ(songModel.chunkCounts[0], ActualChunks(0)) << c.what;
    }
}

TEST_F(EventEditTest, AnEventNotThereIsReportedWithTheTickFoundAndNothingChanges) {
    const Bytes bar = {0x0A, 0x90, 0x3C, 0x40, 0x14, 0x90, 0x3C, 0x00, 0xF8, 0xD2, 0xF9};
    MakeTrack(0, Concat({bar, END_BAR}));
    // The events lie at ticks 10 and 30. A search at tick 5 reports the next one, at 10; a search
    // at 10 for another note reports 10 itself, since something is there but does not match.
    EventSearch early = RemoveEvent(0, {1, 5}, {0x90, 0xF0, 0x3C, 0x40});
    EXPECT_EQ(early.result, EventEditResult::NOT_FOUND);
    EXPECT_EQ(early.foundTick, 10u);
    EventSearch other = RemoveEvent(0, {1, 10}, {0x90, 0xF0, 0x3D, 0x40});
    EXPECT_EQ(other.result, EventEditResult::NOT_FOUND);
    EXPECT_EQ(other.foundTick, 10u);
    EventSearch late = RemoveEvent(0, {1, 100}, {0x90, 0xF0, 0x3C, 0x00});
    EXPECT_EQ(late.foundTick, 480u);  // the bar's end
    EXPECT_EQ(FindEventAt(0, {1, 11}).foundTick, 30u);
    EXPECT_EQ(BarBytes(0)[0], bar);
}

TEST_F(EventEditTest, EveryInsertionTakenOutAgainRestoresTheTrackByteForByte) {
    const Bytes bar = {0x0A, 0x90, 0x3C, 0x40, 0xC8, 0x90, 0x3C, 0x00, 0xF8, 0x1E, 0xF9};
    const Bytes track = Concat({bar, EMPTY_BAR, END_BAR});
    MakeTrack(0, track);
    const uint8_t bend[3] = {0xE0, 0x40, 0x7F};
    // Steps of 7 cover both bars and also reach tick 210, where the note-off already stands. Tick
    // 483 becomes bar 2, tick 3.
    for (uint32_t tick = 0; tick < 960; tick += 7) {
        const BarTick at = NormalisedPosition({1, tick});
        ASSERT_EQ(InsertEvent(0, at, bend, 3), EventEditResult::DONE) << tick;
        // The bend is found by its second data byte alone. The track holds no other 0xE0 event, so
        // exactly the inserted one is taken out.
        ASSERT_EQ(RemoveEvent(0, at, {0xE0, 0xF0, MATCH_ANY, 0x7F}).result, EventEditResult::DONE)
            << tick;
        ASSERT_EQ(StreamBytes(0), track) << tick;
    }
}

TEST_F(EventEditTest, PositionsOutsideTheTrackAndDamagedBarsAreRefused) {
    MakeTrack(0, Concat({EMPTY_BAR, END_BAR}));
    const uint8_t note[3] = {0x90, 0x3C, 0x40};
    // Bar 2 is the end bar here and takes no events. Tick 481 is one past the closing tick of bar
    // 1, and slot 1 holds no track at all.
    EXPECT_EQ(InsertEvent(0, {2, 0}, note, 3), EventEditResult::BEYOND_TRACK);
    EXPECT_EQ(InsertEvent(0, {1, 481}, note, 3), EventEditResult::BEYOND_TRACK);
    EXPECT_EQ(InsertEvent(1, {1, 0}, note, 3), EventEditResult::NO_TRACK);
    // A timing byte of 0xF3 cannot be read.
    ResetSongStore();
    const Bytes damaged = {0xF3, 0x90, 0x3C, 0x40, 0x00, 0xF9};
    MakeTrack(0, Concat({damaged, END_BAR}));
    EXPECT_EQ(InsertEvent(0, {1, 0}, note, 3), EventEditResult::DAMAGED_BAR);
    EXPECT_EQ(RemoveEvent(0, {1, 0}, {0x90}).result, EventEditResult::DAMAGED_BAR);
    EXPECT_EQ(BarBytes(0)[0], damaged);
}

TEST_F(EventEditTest, AnEditRewindsAPlayCursorLeftOnTheBar) {
    MakeTrack(0, Concat({EMPTY_BAR, EMPTY_BAR, END_BAR}));
    StreamCursor& cursor = songModel.playCursors[0];
    // The cursor is put in the middle of the bar about to be edited. Its pointer and index refer
    // to the old bytes, so after the edit it must be back at the track's first bar, not just at
    // the start of the edited one.
    cursor.bar = songModel.barLists[0]->next;
    cursor.chunk = cursor.bar->firstChunk;
    cursor.index = 2;
    const uint8_t note[3] = {0x90, 0x3C, 0x40};
    ASSERT_EQ(InsertEvent(0, {2, 30}, note, 3), EventEditResult::DONE);
    EXPECT_EQ(cursor.bar, songModel.barLists[0]);
    EXPECT_EQ(cursor.chunk, songModel.barLists[0]->firstChunk);
}

TEST_F(EventEditTest, TheEditChannelIsTheFirstChannelMessagesOrTheHeaders) {
    TrackHeader* header = MakeTrack(0, Concat({EMPTY_BAR, END_BAR}));
    header->channel = 6;
    EXPECT_EQ(EditChannelOf(0), 6);
    ResetSongStore();
    // The system-exclusive message has no channel and is passed over. The program change 0xC3
    // comes next and gives channel 3; the later note on 0x95 no longer counts.
    MakeTrack(0, Concat({{0x00, 0xF0, 0x41, 0xF7, 0x10, 0xC3, 0x01, 0x00, 0x95, 0x3C, 0x40, 0xF8,
                          0xC0, 0xF9},
                         END_BAR}));
    EXPECT_EQ(EditChannelOf(0), 3);
}

TEST_F(EventEditTest, EventsAreVisitedWithTheirPositions) {
    MakeTrack(0, Concat({{0x0A, 0x90, 0x3C, 0x40, 0xF8, 0xE6, 0xF9},
                         {0x14, 0xF0, 0x41, 0x42, 0xF7, 0xF8, 0xDC, 0xF9},
                         END_BAR}));
    std::vector<TrackEvent> seen;
    // The lambda captures nothing, so it can serve as a plain function pointer; the vector reaches
    // it through the context pointer.
    auto visit = [](const TrackEvent& e, void* context) {
        static_cast<std::vector<TrackEvent>*>(context)->push_back(e);
        return true;
    };
    ASSERT_TRUE(ForEachEvent(0, 1, visit, &seen));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].at, (BarTick{1, 10}));
    EXPECT_EQ(seen[0].trackTick, 10u);
    EXPECT_EQ(seen[1].at, (BarTick{2, 20}));
    // Track ticks run on over the bars: 480 for bar 1 plus 20. The length of 4 counts both the
    // 0xF0 and the closing 0xF7.
    EXPECT_EQ(seen[1].trackTick, 500u);
    EXPECT_EQ(seen[1].length, 4u);
    EXPECT_EQ(seen[1].bytes[2], 0x42);
}
