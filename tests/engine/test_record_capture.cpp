// The record capture fed byte sequences as the interface hands them over
// (timing bytes, messages in running status, overflows, measure ends, system
// messages and the end mark), checked with the model's readers and the
// stream rules of the song check.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/clock.h"
#include "tests/engine/record_support.h"
#include "tests/mpu/fake_mpu.h"

namespace {

// Fixture for takes into the track TAKE. The capture state and engine settings are globals, so
// each test starts from a cleared state with the transport recording and the track created. Tests
// open a take with Start, push raw bytes through Feed and read the stored track back.
class Capture : public FakeCardEngine {
  protected:
    void SetUp() override {
        FakeCardEngine::SetUp();
        recordCapture = RecordCaptureState{};
        engineSettings.transportState = TRANSPORT_RECORDING;
        CreateTrack(TAKE);
    }
    // The take is finished before its state is overwritten, since the fresh RecordCaptureState
    // would forget a take still open. The base teardown comes last because it undoes what the take
    // was built on.
    void TearDown() override {
        FinishRecordTake();
        recordCapture = RecordCaptureState{};
        FakeCardEngine::TearDown();
    }
    // A failed ASSERT here leaves only this helper, not the calling test, so later expectations in
    // that test still run and may fail as well. The ticks are an offset inside the bar, counted
    // from its bar line.
    static void Start(uint16_t bar = 1, uint16_t ticks = 0) {
        ASSERT_TRUE(StartRecordTake(TAKE, bar, ticks));
    }
    static void Feed(const Bytes& bytes) { FeedCapture(bytes); }
    // A null pointer means that no stream rule is broken. The streamed text is evaluated only when
    // the expectation fails, so the null pointer is never printed. The second check needs each
    // note started in the take to be ended in it too.
    static void ExpectWellFormed() {
        EXPECT_EQ(StreamInvariantProblem(TAKE), nullptr) << StreamInvariantProblem(TAKE);
        EXPECT_TRUE(NotesLeftSounding(EventsOf(TAKE)).empty());
    }
};

// One recording and the bars it must leave in the track. The defaults describe 4/4 from the first
// tick of bar 1 with nothing filtered, so a case names only what it changes.
struct TakeCase {
    const char* name;
    // Raw bytes in the order received. Channel messages follow a timing byte and may leave out a
    // repeated status; system messages follow 0xFF and have no timing byte.
    Bytes input;              // as handed over, the end mark included
    std::vector<Bytes> bars;  // the take, its end bar included
    // While this is on, the filter is bypassed whatever the thinning values are, so a case that
    // tests filtering has to set it to 0.
    uint8_t midiThru = 1;
    uint8_t noteThinning = 0;
    uint8_t programThinning = 0;
    uint8_t beatsPerBar = 4;
    uint8_t beatUnit = 4;
    // Adds signatures of 4/4 at bar 1 and 3/4 at bar 2, which makes the bars 480 and then 360
    // ticks long.
    bool threeFourFromBar2 = false;
    uint16_t startBar = 1;
    uint16_t startTicks = 0;
};

// A bare 0xF8 stands for 240 ticks and the bar line has a timing byte of its own, so an empty 4/4
// bar is 240 + 240 + 0 = 480 ticks.
const Bytes EMPTY_BAR = {0xF8, 0xF8, 0x00, 0xF9};

// Times count from the previous item, and a bar line restarts the count. In the first case the
// note starts at 240 + 230 = 470 and ends 30 later at 500. Bar 1 is closed with the 10 ticks left
// to 480, the release comes 20 into bar 2, and 240 + 220 fill the rest. A time exactly on a bar
// line belongs to the new bar, except for the end mark, which adds none there.
const TakeCase TAKE_CASES[] = {
    {.name = "MessagesAt470And500AreCutAtTheBarLine",
     .input = {0xF8, 230, 0x90, 0x3C, 0x40, 30, 0x3C, 0x00, 0, 0xFC},
     .bars = {{0xF8, 230, 0x90, 0x3C, 0x40, 10, 0xF9},
              {20, 0x90, 0x3C, 0x00, 0xF8, 220, 0xF9},
              END_BAR}},
    {.name = "RunningStatusIsExpandedAndNoteOffsBecomeVelocityZero",
     .input = {16, 0x90, 0x3C, 0x40, 16, 0x3E, 0x40, 16, 0x80, 0x3C, 0x40, 16, 0x3E, 0x00, 0, 0xFC},
     .bars = {{16, 0x90, 0x3C, 0x40, 16, 0x90, 0x3E, 0x40, 16, 0x90, 0x3C, 0x00, 16, 0x90, 0x3E,
               0x00, 0xF8, 176, 0xF9},
              END_BAR}},
    {.name = "NoteOffKeepsItsChannel",
     .input = {16, 0x93, 0x3C, 0x40, 16, 0x83, 0x3C, 0x40, 0, 0xFC},
     .bars = {{16, 0x93, 0x3C, 0x40, 16, 0x93, 0x3C, 0x00, 0xF8, 208, 0xF9}, END_BAR}},
    {.name = "PauseOf1000TicksAcrossTwoBarLines",
     .input = {0xF8, 160, 0x90, 0x3C, 0x40, 0xF8, 0xF8, 0xF8, 0xF8, 40, 0x3C, 0x00, 0, 0xFC},
     .bars = {{0xF8, 160, 0x90, 0x3C, 0x40, 80, 0xF9},
              EMPTY_BAR,
              {0xF8, 200, 0x90, 0x3C, 0x00, 40, 0xF9},
              END_BAR}},
    {.name = "MessageOnTheBarLineOpensTheNewBar",
     .input = {0xF8, 230, 0x90, 0x3C, 0x40, 10, 0x3C, 0x00, 0, 0xFC},
     .bars = {{0xF8, 230, 0x90, 0x3C, 0x40, 10, 0xF9},
              {0, 0x90, 0x3C, 0x00, 0xF8, 0xF8, 0, 0xF9},
              END_BAR}},
    {.name = "MessageAfterOverflowsToTheBarLineOpensTheNewBar",
     .input = {0xF8, 0xF8, 0, 0xB0, 0x07, 0x64, 0, 0xFC},
     .bars = {EMPTY_BAR, {0, 0xB0, 0x07, 0x64, 0xF8, 0xF8, 0, 0xF9}, END_BAR}},
    {.name = "EndMarkOnTheBarLineAddsNoBar",
     .input = {0xF8, 230, 0xB0, 0x07, 0x64, 10, 0xFC},
     .bars = {{0xF8, 230, 0xB0, 0x07, 0x64, 10, 0xF9}, END_BAR}},
    {.name = "HeldNotesEndBeforeTheLastBarLine",
     .input = {16, 0x91, 0x3C, 0x40, 16, 0x92, 0x40, 0x40, 32, 0xFC},
     .bars = {{16, 0x91, 0x3C, 0x40, 16, 0x92, 0x40, 0x40, 32, 0x91, 0x3C, 0, 0, 0x92, 0x40, 0,
               0xF8, 176, 0xF9},
              END_BAR}},
    {.name = "FilteredTimeGoesToTheNextMessage",
     .input = {16, 0x90, 0x3C, 0x40, 16, 0xC0, 0x05, 16, 0x90, 0x3C, 0x00, 0, 0xFC},
     .bars = {{16, 0x90, 0x3C, 0x40, 32, 0x90, 0x3C, 0x00, 0xF8, 192, 0xF9}, END_BAR},
     .midiThru = 0,
     .programThinning = RECORD_CLASS_OFF},
    {.name = "MidiThruFiltersNothing",
     .input = {16, 0x90, 0x3C, 0x40, 16, 0xC0, 0x05, 16, 0x90, 0x3C, 0x00, 0, 0xFC},
     .bars = {{16, 0x90, 0x3C, 0x40, 16, 0xC0, 0x05, 16, 0x90, 0x3C, 0x00, 0xF8, 192, 0xF9},
              END_BAR},
     .programThinning = RECORD_CLASS_OFF},
    {.name = "ThinningThreeKeepsPairsOneAndThreeWhole",
     .input = {0,    0x90, 0x3C, 0x40, 30,   0x3C, 0x00, 30,   0x3E, 0x40, 30,   0x3E, 0x00, 30,
               0x40, 0x40, 30,   0x40, 0x00, 30,   0x41, 0x40, 30,   0x41, 0x00, 30,   0xFC},
     .bars = {{0, 0x90, 0x3C, 0x40, 30, 0x90, 0x3C, 0x00, 90, 0x90, 0x40, 0x40, 30, 0x90, 0x40,
               0x00, 0xF8, 90, 0xF9},
              END_BAR},
     .midiThru = 0,
     .noteThinning = 3},
    {.name = "DataWithoutAStatusIsTimeOnly",
     .input = {16, 0x3C, 16, 0x90, 0x3C, 0x40, 16, 0x3C, 0x00, 0, 0xFC},
     .bars = {{32, 0x90, 0x3C, 0x40, 16, 0x90, 0x3C, 0x00, 0xF8, 192, 0xF9}, END_BAR}},
    {.name = "MeasureEndIsTimeOnly",
     .input = {16, 0x90, 0x3C, 0x40, 32, 0xF9, 16, 0x3C, 0x00, 0, 0xFC},
     .bars = {{16, 0x90, 0x3C, 0x40, 48, 0x90, 0x3C, 0x00, 0xF8, 176, 0xF9}, END_BAR}},
    {.name = "StatusByteInsideAMessageDropsIt",
     .input = {16, 0x90, 0x3C, 0x90, 16, 0x90, 0x3E, 0x40, 0, 0xFC},
     .bars = {{32, 0x90, 0x3E, 0x40, 0, 0x90, 0x3E, 0x00, 0xF8, 208, 0xF9}, END_BAR}},
    {.name = "BarsShorterThanAnOverflow",
     .input = {0xF8, 0, 0xFC},
     .bars = {{60, 0xF9}, {60, 0xF9}, {60, 0xF9}, {60, 0xF9}, END_BAR},
     .beatsPerBar = 1,
     .beatUnit = 8},
    {.name = "SignatureChangeAtBarTwo",
     .input = {0xF8, 0xF8, 0xF8, 60, 0x90, 0x3C, 0x40, 0, 0xFC},
     .bars = {EMPTY_BAR, {0xF8, 60, 0x90, 0x3C, 0x40, 0, 0x90, 0x3C, 0x00, 60, 0xF9}, END_BAR},
     .threeFourFromBar2 = true},
    {.name = "TakeFromBarFiveStartsWithFourEmptyBars",
     .input = {0, 0xFC},
     .bars = {EMPTY_BAR, EMPTY_BAR, EMPTY_BAR, EMPTY_BAR, EMPTY_BAR, END_BAR},
     .startBar = 5},
    {.name = "TakeStartedInsideABarKeepsItsOffset",
     .input = {16, 0x90, 0x3C, 0x40, 0, 0xFC},
     .bars = {EMPTY_BAR, {0xF8, 76, 0x90, 0x3C, 0x40, 0, 0x90, 0x3C, 0x00, 164, 0xF9}, END_BAR},
     .startBar = 2,
     .startTicks = 300},
    {.name = "SystemExclusiveAtTheLastMessagesTime",
     .input = {16, 0x90, 0x3C, 0x40, 0xFF, 0xF0, 0x43, 0x10, 0xF7, 16, 0x3C, 0x00, 0, 0xFC},
     .bars = {{16, 0x90, 0x3C, 0x40, 0, 0xF0, 0x43, 0x10, 0xF7, 16, 0x90, 0x3C, 0x00, 0xF8, 208,
               0xF9},
              END_BAR}},
    {.name = "SystemExclusiveAfterFilteredTime",
     .input = {16, 0xC0, 0x05, 0xFF, 0xF0, 0x01, 0xF7, 16, 0x90, 0x3C, 0x40, 0, 0xFC},
     .bars = {{16, 0xF0, 0x01, 0xF7, 16, 0x90, 0x3C, 0x40, 0, 0x90, 0x3C, 0x00, 0xF8, 208, 0xF9},
              END_BAR},
     .midiThru = 0,
     .programThinning = RECORD_CLASS_OFF},
    {.name = "BrokenSystemExclusiveIsDropped",
     .input = {16, 0x90, 0x3C, 0x40, 0xFF, 0xF0, 0x43, 0x10, 0xFD, 16, 0x3C, 0x00, 0, 0xFC},
     .bars = {{16, 0x90, 0x3C, 0x40, 16, 0x90, 0x3C, 0x00, 0xF8, 208, 0xF9}, END_BAR}},
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one that Capture already has.
class Takes : public Capture, public ::testing::WithParamInterface<TakeCase> {};

// Plays one table row through a whole take and compares the stored bytes bar by bar, so wrong
// splitting, a status left out or misplaced time shows up directly.
TEST_P(Takes, AreStoredBarByBar) {
    const TakeCase& c = GetParam();
    engineSettings.midiThru = c.midiThru;
    engineSettings.beatsPerBar = c.beatsPerBar;
    engineSettings.beatUnit = c.beatUnit;
    // With bar 2 in 3/4, an input time of 3 * 240 + 60 = 780 lies 300 ticks into bar 2. It is
    // stored as 0xF8, 60, and another 60 ticks fill the 360-tick bar.
    if (c.threeFourFromBar2) {
        AppendSignature(1, 4, 4, 120);
        AppendSignature(2, 3, 4, 120);
    }
    // The thinning values are settings and survive the start of a take; only the counters behind
    // them begin again. They can therefore be set before Start.
    recordCapture.filter.noteThinning = c.noteThinning;
    recordCapture.filter.programThinning = c.programThinning;
    Start(c.startBar, c.startTicks);
    Feed(c.input);
    EXPECT_TRUE(recordCapture.recordEnded);
    EXPECT_EQ(BarsOf(TAKE), c.bars);
    ExpectWellFormed();
    // The end bar is part of the list that BarsOf returns but is not counted in the track header,
    // hence one less.
    EXPECT_EQ(songModel.trackHeaders[TAKE]->barCount, c.bars.size() - 1);
}

// The row's name becomes the test's name, so it must be unique in the table and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Capture, Takes, ::testing::ValuesIn(TAKE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Capture, TakeReportsItsChannelsClassesAndData) {
    Start();
    // Three messages on channels 1, 4 and 1 again, counted from zero. The velocity-zero note on
    // channel 4 ends nothing, yet its channel still counts as seen. The note on channel 1 is left
    // held for the end mark to close.
    Feed({16, 0x91, 0x3C, 0x40, 16, 0x94, 0x3C, 0x00, 16, 0xB1, 0x07, 0x64});
    EXPECT_TRUE(recordCapture.takeHasData);
    // Data is reported while the take is still running; recordEnded waits for the end mark.
    EXPECT_FALSE(recordCapture.recordEnded);
    EXPECT_EQ(ChannelsSeenCount(), 2);
    EXPECT_EQ(LowestChannelSeen(), 1);
    EXPECT_EQ(recordCapture.channelsSeen[4], 1);
    EXPECT_EQ(songModel.contentMask[TAKE], EVENT_NOTES | EVENT_CONTROL);
    Feed({0, 0xFC});
    EXPECT_TRUE(recordCapture.recordEnded);
    ExpectWellFormed();
}

TEST_F(Capture, TakeOfOverflowsAndBarLinesOnlyHoldsNoData) {
    Start();
    // The time adds up to 3 * 240 + 32 = 752 ticks, which lies in bar 2, so two empty bars are
    // stored. Neither the measure end nor the 0xFA after 0xFF counts as data.
    Feed({0xF8, 0xF8, 0xF8, 32, 0xF9, 0xFF, 0xFA, 0, 0xFC});
    EXPECT_FALSE(recordCapture.takeHasData);
    EXPECT_EQ(ChannelsSeenCount(), 0);
    // With no channel seen the answer is -1, because 0 is a valid channel.
    EXPECT_EQ(LowestChannelSeen(), -1);
    EXPECT_EQ(BarsOf(TAKE), (std::vector<Bytes>{EMPTY_BAR, EMPTY_BAR, END_BAR}));
}

TEST_F(Capture, EachTakeStartsWithoutRunningStatusAndWithFreshCounters) {
    engineSettings.midiThru = 0;
    recordCapture.filter.noteThinning = 3;
    // If the 0x90 of the first take were still in force in the second, 0x3C and 16 would be read
    // as a key and its velocity, and everything after them would shift. Both takes must give the
    // same two events, at ticks 32 and 64.
    for (int take = 0; take < 2; ++take) {
        Start();
        // No status yet: the first two bytes are time only.
        Feed({16, 0x3C, 16, 0x90, 0x3C, 0x40, 16, 0x3E, 0x40, 16, 0x3C, 0x00, 16, 0x3E, 0x00});
        Feed({0, 0xFC});
        EXPECT_EQ(EventsOf(TAKE),
                  (std::vector<TakeEvent>{{32, {0x90, 0x3C, 0x40}}, {64, {0x90, 0x3C, 0x00}}}))
            << "take " << take;
        FinishRecordTake();
    }
}

TEST_F(Capture, WhatCannotBeAMessageIsCountedAndTheTakeStaysWellFormed) {
    Start();
    // Only the growth of the counter is compared, so the test does not depend on where it started.
    const uint32_t before = recordCapture.droppedMessages;
    // Data without a status, a message broken by a status byte, a byte of
    // the interface's own where a status belongs, a broken system-exclusive
    // message, then a note.
    Feed({16, 0x3C, 16, 0xB0, 0x07, 0xB0, 16, 0xFA, 0xFF, 0xF0, 0x01, 0x02, 0xF8, 16, 0x90, 0x3C,
          0x40});
    // Four drops, and the time in front of the broken messages is kept: 16 + 16 + 16 before them
    // and 16 before the note put it on tick 64. The 0xF8 that breaks the system-exclusive message
    // is used up there and does not add 240 ticks.
    EXPECT_EQ(recordCapture.droppedMessages - before, 4u);
    // The release relies on running status from the note before it and lands on 64 + 16 = 80.
    Feed({16, 0x3C, 0x00, 0, 0xFC});
    EXPECT_EQ(EventsOf(TAKE),
              (std::vector<TakeEvent>{{64, {0x90, 0x3C, 0x40}}, {80, {0x90, 0x3C, 0x00}}}));
    ExpectWellFormed();
}

TEST_F(Capture, NothingIsStoredWithoutATakeOrAfterItsEnd) {
    // Whole messages arrive with no take open, and the track must not even get a bar list.
    Feed({16, 0x90, 0x3C, 0x40, 0xF8, 0xFF, 0xF0, 0x01, 0xF7});
    EXPECT_EQ(songModel.barLists[TAKE], nullptr);
    Start();
    Feed({16, 0x90, 0x3C, 0x40, 0, 0xFC});
    const std::vector<Bytes> take = BarsOf(TAKE);
    // After the end mark the bytes are still parsed, so the reader stays in step with the
    // interface, but nothing reaches the track. The running status of 0x90 shows that the messages
    // were understood.
    Feed({16, 0x3C, 0x00, 0xF8, 0xFF, 0xF0, 0x01, 0xF7, 0, 0xFC});
    EXPECT_EQ(BarsOf(TAKE), take);
    EXPECT_EQ(recordCapture.runningStatus, 0x90) << "still read whole";
}

TEST_F(Capture, TakeWithoutItsEndMarkIsClosedByFinish) {
    Start();
    // 16 + 240 + 240 = 496 ticks have passed when the bytes stop, which is 16 ticks into bar 2.
    Feed({16, 0x90, 0x3C, 0x40, 0xF8, 0xF8});
    FinishRecordTake();
    // The flag tells of an end mark that was read, so a take closed by FinishRecordTake leaves it
    // clear. The held note is released at tick 16 of bar 2, and 240 + 224 ticks fill the bar.
    EXPECT_FALSE(recordCapture.recordEnded);
    EXPECT_EQ(BarsOf(TAKE), (std::vector<Bytes>{{16, 0x90, 0x3C, 0x40, 0xF8, 0xE0, 0xF9},
                                                {16, 0x90, 0x3C, 0x00, 0xF8, 224, 0xF9},
                                                END_BAR}));
    ExpectWellFormed();
}

// A long take reaches the track's chunk limit: recording stops there, the
// take is closed well formed, and the workflow is told.
TEST_F(Capture, TakeThatRunsOutOfStorageIsClosedCleanly) {
    Start();
    Feed({16, 0x90, 0x3C, 0x40});
    // As if the take had used all but a few chunks of its track.
    const uint16_t real = songModel.chunkCounts[TAKE];
    // Chosen so that the raised count leaves two chunks before the reserve kept for closing a
    // take. The 16-bit count would otherwise need a very long recording to get near its limit.
    const uint16_t offset = 0xFFFF - RECORD_CLOSE_RESERVE_CHUNKS - 2 - real;
    songModel.chunkCounts[TAKE] = static_cast<uint16_t>(real + offset);
    // Each round stores a note and its release. The bound of 40 ends the loop if the limit is
    // never reported, and the expectation after it then fails.
    for (int i = 0; i < 40 && !recordCapture.storageFull; ++i)
        Feed({1, 0x90, 0x40, 0x40, 1, 0x40, 0x00});
    EXPECT_TRUE(recordCapture.storageFull);
    // Taken before any end mark arrives, so the take must already be closed by the moment the
    // storage ran out.
    const std::vector<Bytes> closed = BarsOf(TAKE);
    Feed({16, 0x90, 0x41, 0x40, 0xF8, 0xF8, 0xF8, 0, 0xFC});
    // The end mark is still noticed after the storage ran out, though nothing more is written.
    EXPECT_TRUE(recordCapture.recordEnded);
    EXPECT_EQ(BarsOf(TAKE), closed) << "nothing after the storage ran out";
    // The count must match the chunks that really exist again before the checks and the teardown
    // use the track.
    songModel.chunkCounts[TAKE] = static_cast<uint16_t>(songModel.chunkCounts[TAKE] - offset);
    ExpectWellFormed();
}

// Bar 999 is the last a track holds: time past its end closes the take
// there, however it passes (overflows, a message, the end mark); the end
// mark exactly on its line is an ordinary end.
struct LastBarCase {
    const char* name;
    Bytes input;
    bool limitReached;
};

// The note starts 16 ticks into the 480-tick bar, so 464 remain. The overflows reach 16 + 720 =
// 736; the second message and the first end mark reach 16 + 240 + 230 = 486, six past the line.
// With 224 in place of 230 the end mark falls on exactly 480, and no limit is reported.
const LastBarCase LAST_BAR_CASES[] = {
    {"Overflows", {16, 0x90, 0x3C, 0x40, 0xF8, 0xF8, 0xF8, 0, 0xFC}, true},
    {"AMessage", {16, 0x90, 0x3C, 0x40, 0xF8, 230, 0x3E, 0x40, 16, 0x3E, 0x00, 0, 0xFC}, true},
    {"TheEndMark", {16, 0x90, 0x3C, 0x40, 0xF8, 230, 0xFC}, true},
    {"TheEndMarkOnTheBarLine", {16, 0x90, 0x3C, 0x40, 0xF8, 224, 0xFC}, false},
};

class LastBar : public Capture, public ::testing::WithParamInterface<LastBarCase> {};

TEST_P(LastBar, EndsTheTakeAtItsEnd) {
    const LastBarCase& c = GetParam();
    // Opening the take here makes 998 empty bars come first, so the limit is met without playing
    // through them.
    Start(999);
    Feed(c.input);
    EXPECT_TRUE(recordCapture.recordEnded);
    EXPECT_EQ(recordCapture.barLimitReached, c.limitReached ? 1 : 0);
    // Running out of bars and running out of storage are reported by separate flags.
    EXPECT_FALSE(recordCapture.storageFull);
    const std::vector<Bytes> bars = BarsOf(TAKE);
    // 999 bars and the end bar. Fatal, because the indexing below would run past a shorter list.
    ASSERT_EQ(bars.size(), 1000u);
    EXPECT_EQ(bars[997], EMPTY_BAR);
    // Whatever ended the take, the held note is released at the end of bar 999 and in front of its
    // bar line: 16 + 240 + 224 = 480, then 0 ticks to the line.
    EXPECT_EQ(bars[998], (Bytes{16, 0x90, 0x3C, 0x40, 0xF8, 224, 0x90, 0x3C, 0x00, 0, 0xF9}));
    EXPECT_EQ(bars[999], END_BAR);
    EXPECT_EQ(songModel.trackHeaders[TAKE]->barCount, 999);
    ExpectWellFormed();
}

INSTANTIATE_TEST_SUITE_P(Capture, LastBar, ::testing::ValuesIn(LAST_BAR_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The main line's writer (the mix track) stops at the same place.
TEST_F(Capture, StoredMessagesStopAtTheEndOfBar999) {
    Start(999);
    // The two messages differ in their value, so a late one that slipped into the track would show
    // in the bytes.
    const uint8_t first[3] = {0xB0, 0x07, 0x64}, late[3] = {0xB0, 0x07, 0x10};
    EXPECT_TRUE(StoreTakeMessage(16, first, 3));
    // Time counts from the message before: 16 + 480 = 496 is past the bar's 480 ticks. The refusal
    // also closes the take, so the next call is refused even with 0 ticks.
    EXPECT_FALSE(StoreTakeMessage(480, late, 3));
    EXPECT_TRUE(recordCapture.barLimitReached);
    EXPECT_FALSE(recordCapture.storageFull);
    EXPECT_FALSE(StoreTakeMessage(0, late, 3)) << "the take is closed";
    FinishRecordTake();
    const std::vector<Bytes> bars = BarsOf(TAKE);
    ASSERT_EQ(bars.size(), 1000u);
    EXPECT_EQ(bars[998], (Bytes{16, 0xB0, 0x07, 0x64, 0xF8, 224, 0xF9}));
    ExpectWellFormed();
}

// --- The record filter as a function ---

struct FilterCase {
    const char* name;
    // Changes the default settings for the case. The lambdas in the table capture nothing, which
    // lets them convert to a plain function pointer.
    void (*set)(RecordFilter&, InputChannelSettings&);
    std::vector<Bytes> messages;
    // Needs one character per message, in the order of the messages.
    std::string kept;  // '1' kept, '0' filtered, per message
    bool midiThru = false;
};

// A thinning of n above 2 keeps the first message and then one in every n - 1: with 4, messages 1,
// 4 and 7 of seven are kept. Note-ons are counted but releases are not; a release follows the fate
// of its note.
const FilterCase FILTER_CASES[] = {
    {"NotesOffDropsNoteOnsAndOffs",
     [](RecordFilter& f, InputChannelSettings&) { f.noteThinning = RECORD_CLASS_OFF; },
     {{0x90, 60, 64}, {0x90, 60, 0}, {0xB0, 7, 100}},
     "001"},
    {"ThinningFourKeepsOneInThree",
     [](RecordFilter& f, InputChannelSettings&) { f.programThinning = 4; },
     {{0xC0, 1}, {0xC0, 2}, {0xC0, 3}, {0xC0, 4}, {0xC0, 5}, {0xC0, 6}, {0xC0, 7}},
     "1001001"},
    {"ThinningUpToTwoKeepsAll",
     [](RecordFilter& f, InputChannelSettings&) {
         f.pitchBendThinning = 2;
         f.channelPressureThinning = 1;
     },
     {{0xE0, 0, 64}, {0xE0, 0, 65}, {0xD0, 10}, {0xD0, 11}, {0xE0, 0, 66}},
     "11111"},
    {"ControllersAreThinnedPerNumber",
     [](RecordFilter& f, InputChannelSettings&) { f.controllerThinning[7] = 3; },
     {{0xB0, 7, 1}, {0xB0, 10, 1}, {0xB0, 7, 2}, {0xB0, 10, 2}, {0xB0, 7, 3}, {0xB0, 7, 4}},
     "110110"},
    {"PolyPressureOff",
     [](RecordFilter& f, InputChannelSettings&) { f.polyPressureThinning = RECORD_CLASS_OFF | 3; },
     {{0xA0, 60, 10}, {0xB0, 1, 10}},
     "01"},
    {"NoteOffOfAThinnedNoteGoesWithIt",
     [](RecordFilter& f, InputChannelSettings&) { f.noteThinning = 3; },
     {{0x90, 60, 64}, {0x90, 62, 64}, {0x90, 62, 0}, {0x90, 60, 0}, {0x90, 64, 64}, {0x90, 64, 0}},
     "100111"},
    {"NoteOffOfAKeyStillHeldIsKept",
     [](RecordFilter& f, InputChannelSettings&) { f.noteThinning = 3; },
     // 60 is kept, struck again (thinned), released twice: the first
     // release ends the held note, the second goes with the thinned one.
     {{0x90, 60, 64}, {0x90, 60, 80}, {0x90, 60, 0}, {0x90, 60, 0}},
     "1010"},
    {"SplitUpperZoneOff",
     [](RecordFilter&, InputChannelSettings& in) {
         // The split point itself belongs to the upper zone: on the split channel key 59 passes
         // and key 60 is dropped with its release. Other channels and controllers are not touched
         // by the zone.
         in.splitActive = 1;
         in.splitChannel = 0;
         in.splitPoint = 60;
         in.upperZoneChannel = INPUT_CHANNEL_OFF;
     },
     {{0x90, 59, 64}, {0x90, 60, 64}, {0x90, 60, 0}, {0x91, 60, 64}, {0xB0, 7, 1}},
     "10011"},
    {"SplitLowerZoneOff",
     [](RecordFilter&, InputChannelSettings& in) {
         // The mirror case on channel 2: key 47 is below the split point of 48 and is dropped, key
         // 48 passes, and key 40 on channel 0 is outside the split.
         in.splitActive = 1;
         in.splitChannel = 2;
         in.splitPoint = 48;
         in.lowerZoneChannel = INPUT_CHANNEL_OFF;
     },
     {{0x92, 47, 64}, {0x92, 48, 64}, {0x92, 47, 0}, {0x90, 40, 64}},
     "0101"},
    {"IgnoredInputChannel",
     [](RecordFilter&, InputChannelSettings& in) { in.inputChannelMap[2] = INPUT_CHANNEL_OFF; },
     {{0x92, 60, 64}, {0xB2, 7, 1}, {0xE2, 0, 64}, {0x93, 60, 64}},
     "0001"},
    {"MidiThruFiltersNothing",
     [](RecordFilter& f, InputChannelSettings& in) {
         // Either setting alone would drop notes here, so keeping all three messages shows that
         // MIDI thru is decided first.
         f.noteThinning = RECORD_CLASS_OFF;
         in.inputChannelMap[0] = INPUT_CHANNEL_OFF;
     },
     {{0x90, 60, 64}, {0x90, 60, 0}, {0xC0, 1}},
     "111",
     true},
};

class Filter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(Filter, KeepsWhatItShould) {
    const FilterCase& c = GetParam();
    RecordFilter filter;
    InputChannelSettings input;
    c.set(filter, input);
    // Stands in for the capture's record of sounding keys, which the filter is told about but does
    // not keep itself.
    NoteBits held;
    std::string kept;
    for (const Bytes& m : c.messages) {
        const bool note = (m[0] & 0xF0) == 0x90;
        // One bit for each key of each channel, so the same key on two channels is held
        // separately.
        const size_t key = size_t{m[0] & 0x0Fu} * MIDI_KEYS + m[1];
        const bool keep = !RecordFiltered(filter, input, c.midiThru, m.data(), note && held[key]);
        // Only kept messages change the held state. In the case that strikes key 60 twice, the
        // second strike is thinned, the first release finds the key held and is kept, and the
        // second finds it free and is dropped.
        if (keep && note) held[key] = m[2] != 0;
        kept += keep ? '1' : '0';
    }
    EXPECT_EQ(kept, c.kept);
}

INSTANTIATE_TEST_SUITE_P(Capture, Filter, ::testing::ValuesIn(FILTER_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordFilterCounts, StartAtOneAndAreResetForEveryTake) {
    RecordFilter filter;
    InputChannelSettings input;
    filter.controllerThinning[1] = 3;
    // A thinning of 3 keeps one message in two, so the first passes and the second is dropped.
    const uint8_t modulation[3] = {0xB0, 1, 10};
    EXPECT_FALSE(RecordFiltered(filter, input, false, modulation, false));
    EXPECT_TRUE(RecordFiltered(filter, input, false, modulation, false));
    ResetRecordFilterCounts(filter);
    EXPECT_FALSE(RecordFiltered(filter, input, false, modulation, false));
}

}  // namespace

// --- Loop overdub in pattern mode ---

// One bar of 480 ticks: a note from 0 to 120, a filler, the bar line.
const Bytes ONE_BAR_LOOP = {0, 0x90, 0x3C, 0x40, 120, 0x90, 0x3C, 0x00, 0xF8, 120, 0xF9, 0, 0xFC};
// Two bars of 480 ticks with a different key in each, so a message merged into the wrong bar can
// be told apart.
const Bytes TWO_BAR_LOOP = {0,    0x90, 0x3C, 0x40, 120,  0x90, 0x3C, 0x00, 0xF8, 120,  0xF9, 0,
                            0x90, 0x3E, 0x40, 120,  0x90, 0x3E, 0x00, 0xF8, 120,  0xF9, 0x00, 0xFC};

// Here the bytes do not fill a track but are merged into a loop held as a doubly linked byte list.
// Build makes the list and starts the overdub, Feed merges into it, and Loop reads it back and
// checks it.
class Overdub : public Capture {
  protected:
    void SetUp() override {
        Capture::SetUp();
        songModel.patternMode = 1;
        playStream.patternTrack = TAKE;
    }
    void TearDown() override {
        // The overdub is finished while the loop it works on still exists; only then are the
        // loop's nodes freed. They come from Build and from merged messages.
        FinishRecordTake();
        FreeByteList(playStream.patternLoopStart);
        Capture::TearDown();
    }
    // Makes one node per byte, linked both ways, with null at both ends. The loop start and
    // position must be set before StartLoopOverdub is called.
    static void Build(const Bytes& bytes) {
        ByteNode* previous = nullptr;
        for (uint8_t b : bytes) {
            auto* node = new ByteNode{b, nullptr, previous};
            if (previous != nullptr)
                previous->next = node;
            else
                playStream.patternLoopStart = node;
            previous = node;
        }
        playStream.patternLoopPosition = playStream.patternLoopStart;
        ASSERT_TRUE(StartLoopOverdub());
    }
    // The loop's bytes; its links both ways and every bar's 480 ticks checked.
    static Bytes Loop() {
        Bytes bytes;
        const ByteNode* previous = nullptr;
        for (const ByteNode* n = playStream.patternLoopStart; n != nullptr; n = n->next) {
            if (previous != nullptr) {
                EXPECT_EQ(n->previous, previous);
            }
            bytes.push_back(n->value);
            previous = n;
        }
        uint32_t ticks = 0;
        for (size_t i = 0; i < bytes.size();) {
            // A bare 0xF8 where a timing byte is due adds 240 ticks and has no event after it.
            if (bytes[i] == 0xF8) {
                ticks += 240;
                ++i;
                continue;
            }
            EXPECT_LE(bytes[i], 0xEF) << "timing byte at " << i;
            ticks += bytes[i];
            // A list that stops without its end mark is read as if the mark were there, so the
            // walk cannot run past the bytes.
            const uint8_t first = i + 1 < bytes.size() ? bytes[i + 1] : 0xFC;
            if (first == 0xFC) break;
            if (first == 0xF9) {
                EXPECT_EQ(ticks, 480u) << "bar ending at " << i;
                ticks = 0;
                i += 2;
            } else if (first == 0xF0) {
                // Steps over the timing byte and 0xF0, then moves on until the byte just passed is
                // 0xF7.
                i += 2;
                while (i < bytes.size() && bytes[i - 1] != 0xF7) ++i;
            } else {
                // An 0xF8 behind a timing byte is an event that does nothing, and its time is that
                // byte alone. In 160, 0xF8 it stands for 160 ticks and not 400, so both bytes are
                // skipped together.
                i += 1 + (first == 0xF8 ? 1 : MessageLength(first));
            }
        }
        return bytes;
    }
};

// The loop before, the bytes recorded over it, and the loop that must result. Merging moves no
// existing event, so the time split around a new message adds up to the old value.
struct OverdubCase {
    const char* name;
    Bytes loop;
    Bytes input;
    Bytes merged;
};

// A message at 60 splits a timing byte of 120 into 60 and 60. One at 200 falls 80 into the
// 240-tick filler after tick 120; the other 160 ticks cannot be a bare 0xF8 any more and become
// 160, 0xF8. Unlike in a track take, a recorded measure end moves on to the next bar, from the
// last back to the first, and time past the bar's end is held at 480.
const OverdubCase OVERDUB_CASES[] = {
    {"MessageSplitsATimingByte",
     ONE_BAR_LOOP,
     {60, 0xB0, 0x07, 0x64, 0, 0xFC},
     {0, 0x90, 0x3C, 0x40, 60, 0xB0, 0x07, 0x64, 60, 0x90, 0x3C, 0x00, 0xF8, 120, 0xF9, 0, 0xFC}},
    {"MessageSplitsAFillerWhichKeepsItsTicks",
     ONE_BAR_LOOP,
     {200, 0xB0, 0x07, 0x64, 0, 0xFC},
     {0, 0x90, 0x3C, 0x40, 120, 0x90, 0x3C, 0x00, 80, 0xB0, 0x07, 0x64, 160, 0xF8, 120, 0xF9, 0,
      0xFC}},
    {"MessageAtTheStartOfAFiller",
     ONE_BAR_LOOP,
     {120, 0xB0, 0x07, 0x64, 0, 0xFC},
     {0, 0x90, 0x3C, 0x40, 120, 0x90, 0x3C, 0x00, 0, 0xB0, 0x07, 0x64, 0xF8, 120, 0xF9, 0, 0xFC}},
    {"MessageOnAnEventsTickGoesAfterIt",
     ONE_BAR_LOOP,
     {0, 0xB0, 0x07, 0x64, 0, 0xFC},
     {0, 0x90, 0x3C, 0x40, 0, 0xB0, 0x07, 0x64, 120, 0x90, 0x3C, 0x00, 0xF8, 120, 0xF9, 0, 0xFC}},
    {"MessageBeyondTheBarStopsAtItsEnd",
     ONE_BAR_LOOP,
     {0xF8, 0xF8, 0xF8, 10, 0xB0, 0x07, 0x64, 0, 0xFC},
     {0, 0x90, 0x3C, 0x40, 120, 0x90, 0x3C, 0x00, 0xF8, 120, 0xB0, 0x07, 0x64, 0, 0xF9, 0, 0xFC}},
    {"SecondMessageCountsFromTheFirst",
     ONE_BAR_LOOP,
     {60, 0xB0, 0x07, 0x64, 30, 0xB0, 0x07, 0x65, 0, 0xFC},
     {0,    0x90, 0x3C, 0x40, 60,   0xB0, 0x07, 0x64, 30, 0xB0, 0x07,
      0x65, 30,   0x90, 0x3C, 0x00, 0xF8, 120,  0xF9, 0,  0xFC}},
    {"BarLineMovesToTheNextBar",
     TWO_BAR_LOOP,
     {0xF8, 0xF8, 0, 0xF9, 60, 0xB0, 0x07, 0x64, 0, 0xFC},
     {0,    0x90, 0x3C, 0x40, 120,  0x90, 0x3C, 0x00, 0xF8, 120,  0xF9, 0,    0x90, 0x3E,
      0x40, 60,   0xB0, 0x07, 0x64, 60,   0x90, 0x3E, 0x00, 0xF8, 120,  0xF9, 0x00, 0xFC}},
    {"BarLineAfterTheLastBarGoesBackToTheStart",
     TWO_BAR_LOOP,
     {0xF8, 0xF8, 0, 0xF9, 0xF8, 0xF8, 0, 0xF9, 60, 0xB0, 0x07, 0x64, 0, 0xFC},
     {0,    0x90, 0x3C, 0x40, 60,   0xB0, 0x07, 0x64, 60,   0x90, 0x3C, 0x00, 0xF8, 120,
      0xF9, 0,    0x90, 0x3E, 0x40, 120,  0x90, 0x3E, 0x00, 0xF8, 120,  0xF9, 0x00, 0xFC}},
    {"SystemExclusiveIsMergedWhole",
     ONE_BAR_LOOP,
     {60, 0xB0, 0x07, 0x64, 0xFF, 0xF0, 0x01, 0xF7, 0, 0xFC},
     {0,    0x90, 0x3C, 0x40, 60,   0xB0, 0x07, 0x64, 0, 0xF0, 0x01,
      0xF7, 60,   0x90, 0x3C, 0x00, 0xF8, 120,  0xF9, 0, 0xFC}},
    {"BrokenSystemExclusiveIsDropped",
     ONE_BAR_LOOP,
     {0xFF, 0xF0, 0x01, 0xFD, 0, 0xFC},
     ONE_BAR_LOOP},
    {"HeldNoteEndsWhereTheTakeEnds",
     ONE_BAR_LOOP,
     {60, 0x90, 0x40, 0x40, 30, 0xFC},
     {0,    0x90, 0x3C, 0x40, 60,   0x90, 0x40, 0x40, 30, 0x90, 0x40,
      0x00, 30,   0x90, 0x3C, 0x00, 0xF8, 120,  0xF9, 0,  0xFC}},
    {"RunningStatusAndNoteOffs",
     ONE_BAR_LOOP,
     {60, 0x91, 0x40, 0x40, 10, 0x81, 0x40, 0x7F, 0, 0xFC},
     {0,    0x90, 0x3C, 0x40, 60,   0x91, 0x40, 0x40, 10, 0x91, 0x40,
      0x00, 50,   0x90, 0x3C, 0x00, 0xF8, 120,  0xF9, 0,  0xFC}},
};

class OverdubCases : public Overdub, public ::testing::WithParamInterface<OverdubCase> {};

TEST_P(OverdubCases, MergeIntoTheLoop) {
    Build(GetParam().loop);
    Feed(GetParam().input);
    EXPECT_TRUE(recordCapture.recordEnded);
    EXPECT_EQ(Loop(), GetParam().merged);
}

INSTANTIATE_TEST_SUITE_P(Capture, OverdubCases, ::testing::ValuesIn(OVERDUB_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Overdub, MergedLoopPlaysTheNewMessageOnItsTick) {
    Build(ONE_BAR_LOOP);
    Feed({200, 0xB0, 0x07, 0x64, 0, 0xFC});
    EXPECT_TRUE(recordCapture.takeHasData);
    EXPECT_EQ(recordCapture.channelsSeen[0], 1);
    // Recording is over, so playback is set to the first byte with no delay pending before the
    // loop is primed.
    playStream.patternLoopPosition = playStream.patternLoopStart;
    songModel.nextEventDelay[TAKE] = 0;
    PrimePatternLoop();
    // The split filler answers as 160, 0xF8 and the bar line as 120, 0xF8, both without a message.
    // The times 120 + 80 + 160 + 120 make 480 before the first note comes round again.
    const std::vector<Bytes> answers = {
        {0, 0x90, 0x3C, 0x40}, {120, 0x90, 0x3C, 0x00}, {80, 0xB0, 0x07, 0x64}, {160, 0xF8},
        {120, 0xF8},           {0, 0x90, 0x3C, 0x40}};
    for (const Bytes& expected : answers) EXPECT_EQ(Answer(0xF0), expected);
}

TEST_F(Overdub, UsedUpPoolStopsMergingAndIsReported) {
    Build(ONE_BAR_LOOP);
    // Keep eight nodes: one message and its split fit, the next does not.
    while (recordCapture.spareNodeCount > 8) {
        // The spare nodes are chained through next and owned by the pool, so one taken out must be
        // deleted and the count lowered with it.
        ByteNode* node = recordCapture.spareNodes;
        recordCapture.spareNodes = node->next;
        delete node;
        --recordCapture.spareNodeCount;
    }
    Feed({60, 0xB0, 0x07, 0x64, 10, 0xB0, 0x07, 0x65, 10, 0xB0, 0x07, 0x66, 0, 0xFC});
    EXPECT_TRUE(recordCapture.storageFull);
    // The first message is merged whole and nothing of the later two is left behind, so the bar
    // still adds up to 480 ticks.
    EXPECT_EQ(Loop(), (Bytes{0, 0x90, 0x3C, 0x40, 60, 0xB0, 0x07, 0x64, 60, 0x90, 0x3C, 0x00, 0xF8,
                             120, 0xF9, 0, 0xFC}));
}

// Random takes of everything the interface may hand over, garbage among it:
// every message lands on the tick its timing bytes add up to, sysex
// messages at the time of the item before them, the bars add up, and held
// notes end at the end mark.
TEST_F(Capture, RandomTakesKeepEveryMessageOnItsTick) {
    // The fixed seed gives the same takes on each run, so a failing take number can be reproduced.
    std::mt19937 random(12);
    auto below = [&random](int n) { return static_cast<int>(random() % n); };
    for (int take = 0; take < 200; ++take) {
        engineSettings.beatsPerBar = static_cast<uint8_t>(1 + below(7));
        engineSettings.beatUnit = below(2) == 0 ? 4 : 8;
        Start();
        Bytes input;
        std::vector<TakeEvent> expected;
        // Built anew for each take, like the running status and the tick below: nothing may carry
        // over from the take before.
        NoteBits held;
        long tick = 0;
        uint8_t running = 0;
        for (int item = 0; item < 60; ++item) {
            const int kind = below(10);
            // Kept below 240, since a longer wait is written with 0xF8. The extra zeros put
            // several messages on the same tick.
            const auto timing = static_cast<uint8_t>(below(3) == 0 ? 0 : below(240));
            if (kind == 0) {
                input.push_back(0xF8);
                tick += 240;
            } else if (kind == 1) {
                input.insert(input.end(), {timing, 0xF9});
                tick += timing;
            } else if (kind == 2) {
                // Broken by a status byte, or a data byte before any status.
                if (running == 0) {
                    input.insert(input.end(), {timing, 0x40});
                } else {
                    // The broken message still leaves its status in force, so the model must take
                    // over 0x90 for the messages that follow.
                    running = 0x90;
                    input.insert(input.end(), {timing, 0x90, 0x40, 0xFD});
                }
                tick += timing;
            } else if (kind == 3) {
                const bool broken = below(2) == 0;
                // There is no timing byte, so the tick does not move and the message is expected
                // at the time of the item before it, or at 0 if it comes first.
                input.insert(input.end(), {0xFF, 0xF0, 0x11, 0x22});
                input.push_back(broken ? 0xFE : 0xF7);
                if (!broken) expected.push_back({tick, {0xF0, 0x11, 0x22, 0xF7}});
            } else {
                static constexpr uint8_t KINDS[] = {0x80, 0x90, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0};
                const auto status = static_cast<uint8_t>(KINDS[below(8)] | below(3));
                // Three channels and four keys are few enough that notes are struck again while
                // held and released while silent.
                Bytes m = {status, static_cast<uint8_t>(60 + below(4)),
                           static_cast<uint8_t>(below(3) == 0 ? 0 : 1 + below(127))};
                // Cuts the second data byte from messages that have only one, such as 0xC0 and
                // 0xD0.
                m.resize(MessageLength(status));
                input.push_back(timing);
                // The status is left out only when it equals the one in force, and then only half
                // the time, so both spellings are read.
                if (status == running && below(2) == 0)
                    input.insert(input.end(), m.begin() + 1, m.end());
                else
                    input.insert(input.end(), m.begin(), m.end());
                running = status;
                tick += timing;
                // The input already holds the note-off as played; only the expected event is
                // turned into the stored form with velocity zero. This comes before the held
                // update, which knows just that form.
                if ((m[0] & 0xF0) == 0x80) {
                    m[0] = static_cast<uint8_t>(0x90 | (m[0] & 0x0F));
                    m[2] = 0;
                }
                if ((m[0] & 0xF0) == 0x90) held[(m[0] & 0x0F) * 128u + m[1]] = m[2] != 0;
                expected.push_back({tick, m});
            }
        }
        const auto last = static_cast<uint8_t>(below(240));
        input.insert(input.end(), {last, 0xFC});
        tick += last;
        // Notes still held are released on the end mark's tick, in order of channel and then key.
        // Index 188, for example, is 128 + 60: channel 1, key 60.
        for (size_t i = 0; i < held.size(); ++i)
            if (held[i])
                expected.push_back(
                    {tick,
                     {static_cast<uint8_t>(0x90 | i / 128), static_cast<uint8_t>(i % 128), 0}});
        Feed(input);
        ASSERT_TRUE(recordCapture.recordEnded);
        EXPECT_EQ(EventsOf(TAKE), expected) << "take " << take;
        ExpectWellFormed();
        // Stops at the first take that fails, so that its difference is not buried under those of
        // later takes.
        if (HasFailure()) break;
        FinishRecordTake();
    }
}
