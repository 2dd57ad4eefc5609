#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "machine_fixture.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/pic.h"
#include "platform/ports.h"
#include "platform/scheduler.h"

namespace {

constexpr int64_t MS = 1'000'000;
constexpr int64_t US = 1'000;

struct Record {
    int tag;
    int64_t dueNs;
    int64_t nowNs;
};
std::vector<Record> records;

void Note(void* context, int64_t dueNs) {
    records.push_back(
        {static_cast<int>(reinterpret_cast<intptr_t>(context)), dueNs, MachineNowNs()});
}

void* Tag(int t) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(t));
}

using SchedulerTest = SimulatedMachine;

TEST_F(SchedulerTest, EventsRunInDueOrderAtTheirTime) {
    records.clear();
    ScheduleAt(5 * MS, Note, Tag(5));
    ScheduleAt(1 * MS, Note, Tag(1));
    ScheduleAt(3 * MS, Note, Tag(3));
    ScheduleAt(3 * MS, Note, Tag(4));  // same moment: in the order scheduled
    int cancelled = ScheduleAt(2 * MS, Note, Tag(2));
    CancelEvent(cancelled);
    Delay(4);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].tag, 1);
    EXPECT_EQ(records[1].tag, 3);
    EXPECT_EQ(records[2].tag, 4);
    for (const Record& r : records) EXPECT_EQ(r.nowNs, r.dueNs);
    EXPECT_EQ(MachineNowNs(), 4 * MS);
    IdlePoll();  // jumps to the next event, not further
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[3].tag, 5);
    EXPECT_EQ(MachineNowNs(), 5 * MS);
}

// A periodic event that reschedules itself from inside, as the card's tick does.
struct Ticker {
    int64_t periodNs;
    int count = 0;
    int64_t lastNs = 0;
};
void Tick(void* context, int64_t dueNs) {
    auto* t = static_cast<Ticker*>(context);
    ++t->count;
    t->lastNs = MachineNowNs();
    ScheduleAt(dueNs + t->periodNs, Tick, t);
}

TEST_F(SchedulerTest, RescheduledEventsKeepAbsoluteDeadlines) {
    Ticker ticker{MS * 500 / 120};  // a tick at tempo 120, timebase 120
    ScheduleAt(ticker.periodNs, Tick, &ticker);
    Delay(1000);
    EXPECT_EQ(ticker.count, 240);
    EXPECT_EQ(ticker.lastNs, 240 * ticker.periodNs);
}

TEST_F(SchedulerTest, TimeOfDayStartsAtMidnightAndFollowsTheClock) {
    EXPECT_EQ(TimeOfDayHundredths(), 0u);
    Delay(83470);
    EXPECT_EQ(TimeOfDayHundredths(), 8347u);
}

TEST_F(SchedulerTest, ConsecutiveStatusReadsCostTime) {
    InPort(0x330);
    int64_t t0 = MachineNowNs();
    InPort(0x331);  // after a data read: free
    EXPECT_EQ(MachineNowNs(), t0);
    InPort(0x331);
    InPort(0x331);
    EXPECT_EQ(MachineNowNs(), t0 + 20 * US);
    OutPort(0x330, 1);
    InPort(0x331);
    EXPECT_EQ(MachineNowNs(), t0 + 20 * US);
}

TEST_F(SchedulerTest, LoopWithoutIdlePollIsChargedTime) {
    for (int i = 0; i < 100'000; ++i) KeyWaiting();
    EXPECT_EQ(MachineNowNs(), 0);
    for (int i = 0; i < 100; ++i) KeyWaiting();
    EXPECT_EQ(MachineNowNs(), 100 * 10 * US);
}

int interruptsSeen = 0;
int64_t interruptAtNs = -1;
void CountingHandler(CpuRegisters&) {
    ++interruptsSeen;
    interruptAtNs = MachineNowNs();
    SetIrqLevel(2, false);
    OutPort(PIC_COMMAND_PORT, PIC_END_OF_INTERRUPT);
}
void RaiseLine2(void*, int64_t) {
    SetIrqLevel(2, true);
}

TEST_F(SchedulerTest, InterruptOfAnEventComesBeforeTimeGoesOn) {
    interruptsSeen = 0;
    SetInterruptVector(IRQ_VECTOR_BASE + 2, CountingHandler);
    OutPort(PIC_MASK_PORT, static_cast<uint8_t>(InPort(PIC_MASK_PORT) & ~0x04));
    ScheduleAt(7 * MS, RaiseLine2, nullptr);
    Delay(20);
    EXPECT_EQ(interruptsSeen, 1);
    EXPECT_EQ(interruptAtNs, 7 * MS);
}

// The real clock: the scheduler thread runs events while the program waits.
TEST(RealClock, EventsRunOnTheSchedulerThreadAndWakeTheProgram) {
    MachineOptions options;
    options.headless = true;
    options.midiOut = {"log:/dev/null"};  // no synth: this test is about the clock
    ASSERT_EQ(StartMachine(options), 0);
    std::atomic<int> ran{0};
    auto fn = [](void* c, int64_t) {
        static_cast<std::atomic<int>*>(c)->fetch_add(1);
        SetIrqLevel(2, true);
    };
    interruptsSeen = 0;
    SetInterruptVector(IRQ_VECTOR_BASE + 2, CountingHandler);
    OutPort(PIC_MASK_PORT, static_cast<uint8_t>(InPort(PIC_MASK_PORT) & ~0x04));
    int64_t due = MachineNowNs() + 2 * MS;
    ScheduleAt(due, fn, &ran);
    while (interruptsSeen == 0) IdlePoll();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_GE(interruptAtNs, due);
    StopMachine();
}

// Waiting idle, the program wakes when the time of day ticks (18.2 times a
// second) and for nothing else, and the time of day it reads is a tick's:
// the hundredths DOS makes of the BIOS's count of 65,536 periods of its
// 1,193,180 Hz timer. A busy machine can only make it wake less often.
TEST(RealClock, AnIdleProgramWakesOnlyWhenTheTimeOfDayTicks) {
    MachineOptions options;
    options.headless = true;
    options.midiOut = {"log:/dev/null"};
    ASSERT_EQ(StartMachine(options), 0);
    constexpr int64_t WATCHED_NS = 600 * MS;
    const int64_t start = MachineNowNs();
    int wakes = 0, unchanged = 0;
    uint32_t last = TimeOfDayHundredths();
    while (MachineNowNs() - start < WATCHED_NS) {
        IdlePoll();
        ++wakes;
        const uint32_t now = TimeOfDayHundredths();
        if (now == last) ++unchanged;
        last = now;
        const int64_t tick = (int64_t{now} * 1'193'180 + 6'553'599) / 6'553'600;
        EXPECT_EQ(tick * 6'553'600 / 1'193'180, now) << "not a tick's time of day";
    }
    StopMachine();
    EXPECT_LE(wakes, WATCHED_NS * 182 / 10 / 1'000'000'000 + 2);  // 11 ticks, and the ends
    EXPECT_LE(unchanged, 1);
}

}  // namespace
