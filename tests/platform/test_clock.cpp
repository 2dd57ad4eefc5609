#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "machine_fixture.h"
#include "platform/clock.h"
#include "platform/core.h"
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

// Awake for an event that may raise a line, the program's thread runs the
// event itself at its due time instead of waiting for the scheduler's
// thread to wake for it: with that thread stopped, the line still rises on
// time and the interrupt is taken.
TEST(RealClock, TheProgramAwakeForALineRunsTheDueEventItself) {
    MachineOptions options;
    options.headless = true;
    options.midiOut = {"log:/dev/null"};
    ASSERT_EQ(StartMachine(options), 0);
    StopSchedulerThread();
    interruptsSeen = 0;
    interruptAtNs = -1;
    SetInterruptVector(IRQ_VECTOR_BASE + 2, CountingHandler);
    OutPort(PIC_MASK_PORT, static_cast<uint8_t>(InPort(PIC_MASK_PORT) & ~0x04));
    static std::thread::id ranOn;
    const int64_t due = MachineNowNs() + 3 * MS;
    ScheduleAt(
        due,
        [](void*, int64_t) {
            ranOn = std::this_thread::get_id();
            SetIrqLevel(2, true);
        },
        nullptr, true);
    const int64_t giveUp = MachineNowNs() + 2000 * MS;
    while (interruptsSeen == 0 && MachineNowNs() < giveUp) IdlePoll();
    StartSchedulerThread();
    EXPECT_EQ(interruptsSeen, 1);
    EXPECT_GE(interruptAtNs, due);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    StopMachine();
}

// On the real clock a machine time is a steady clock's time less a constant,
// so that two messages due at one machine time have one due time on the
// steady clock to the nanosecond, however far apart they are sent.
TEST(RealClock, AMachineTimeIsOnTheSteadyClockByAConstant) {
    MachineOptions options;
    options.headless = true;
    options.midiOut = {"log:/dev/null"};
    ASSERT_EQ(StartMachine(options), 0);
    auto steadyNow = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    const int64_t base = SteadyNsOfMachineTime(0);
    for (int64_t t : {int64_t{1}, int64_t{20'833}, int64_t{1'000'000'007}, int64_t{-5}}) {
        EXPECT_EQ(SteadyNsOfMachineTime(t) - base, t);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    const int64_t before = steadyNow();
    const int64_t now = SteadyNsOfMachineTime(MachineNowNs());
    const int64_t after = steadyNow();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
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

// A window of the test's own in place of the machine's presenter: it notes
// each present and each wait (when it began, when it was to end, when it
// ended), and a wake ends a wait at once.
struct WatchedWindow {
    struct Wait {
        int64_t fromNs, untilNs, endedNs;
    };
    std::mutex lock;
    std::condition_variable woken;
    bool wakePending = false;
    std::vector<Wait> waits;
    std::vector<int64_t> presents;  // machine time of each present
    std::vector<int64_t> wakes;     // machine time of each wake
    std::atomic<int64_t> sleepsUntilNs{INT64_MIN};
};
WatchedWindow* watched = nullptr;

void WatchedPresent() {
    std::lock_guard<std::mutex> lock(watched->lock);
    watched->presents.push_back(MachineNowNs());
}
void WatchedWaitForInput(int64_t timeoutNs) {
    std::unique_lock<std::mutex> lock(watched->lock);
    const int64_t from = MachineNowNs();
    watched->sleepsUntilNs = from + timeoutNs;
    watched->woken.wait_for(lock, std::chrono::nanoseconds(timeoutNs),
                            [] { return watched->wakePending; });
    watched->wakePending = false;
    watched->sleepsUntilNs = INT64_MIN;
    watched->waits.push_back({from, from + timeoutNs, MachineNowNs()});
}
void WatchedWake() {
    {
        std::lock_guard<std::mutex> lock(watched->lock);
        watched->wakePending = true;
        watched->wakes.push_back(MachineNowNs());
    }
    watched->woken.notify_all();
}

// The real clock with the watched window in place of the headless one.
class RealClockWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        MachineOptions options;
        options.headless = true;
        options.midiOut = {"log:/dev/null"};
        ASSERT_EQ(StartMachine(options), 0);
        watched = &window_;
        machineState.presenter.present = WatchedPresent;
        machineState.presenter.waitForInput = WatchedWaitForInput;
        machineState.presenter.wake = WatchedWake;
    }
    void TearDown() override {
        StopMachine();
        watched = nullptr;
    }
    WatchedWindow window_;
};

constexpr int64_t PRESENT_INTERVAL_NS = 1'000'000'000 / 60;

// The window is presented at most 60 times a second. A present asked for
// sooner is put off, and the wait that follows ends when it may happen
// rather than at the next tick of the time of day: what changed is shown
// at the end of the interval, not later.
// A try in which the thread was held up past the interval before it began
// to wait proves nothing and is made again.
TEST_F(RealClockWindow, APresentAskedForTooSoonEndsTheWaitWhenItMayHappen) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(2 * PRESENT_INTERVAL_NS));
        window_.presents.clear();
        window_.waits.clear();
        PresentIfDue();
        PresentIfDue();  // at once after the first: put off
        const int64_t beforeWait = MachineNowNs();
        IdlePoll();  // still within the interval: put off again, then it waits
        ASSERT_FALSE(window_.presents.empty());
        ASSERT_FALSE(window_.waits.empty());
        const int64_t first = window_.presents[0];
        if (window_.waits[0].fromNs >= first + PRESENT_INTERVAL_NS) continue;
        EXPECT_EQ(window_.presents.size(), 1u);
        const WatchedWindow::Wait& wait = window_.waits[0];
        EXPECT_LE(wait.untilNs - wait.fromNs, first + PRESENT_INTERVAL_NS - beforeWait);
        for (int i = 0; i < 10 && window_.presents.size() < 2; ++i) IdlePoll();
        ASSERT_EQ(window_.presents.size(), 2u);  // the interval is over: presented
        EXPECT_GE(window_.presents[1] - first, PRESENT_INTERVAL_NS);
        return;
    }
    FAIL() << "the test's thread was held up past the interval in every try";
}

// The program sleeps until the next tick of the time of day. An event that
// may raise a line, scheduled meanwhile on another thread for before then,
// wakes it at once, and it sleeps again only until shortly before the event
// and waits for the line awake. An event due after the sleep ends, or one
// that raises no line, wakes nothing.
TEST_F(RealClockWindow, AnEventThatMayRaiseALineWakesTheSleepingProgram) {
    SetInterruptVector(IRQ_VECTOR_BASE + 2, CountingHandler);
    OutPort(PIC_MASK_PORT, static_cast<uint8_t>(InPort(PIC_MASK_PORT) & ~0x04));
    constexpr int64_t AHEAD_NS = 5 * MS;  // the event, this long before the sleep ends
    // A try in which the scheduling thread was held up until the sleep or
    // nearly the event was over proves nothing and is made again.
    for (int attempt = 0; attempt < 10; ++attempt) {
        interruptsSeen = 0;
        interruptAtNs = -1;
        {
            std::lock_guard<std::mutex> lock(window_.lock);
            window_.waits.clear();
            window_.wakes.clear();
        }
        std::atomic<int64_t> due{0}, scheduledTo{0};
        std::atomic<bool> asleep{false};
        std::atomic<int> afterTheSleep{NO_EVENT};
        size_t wakesBefore = 0;
        std::thread card([&] {
            // Once the program sleeps for long enough, the events that must
            // not wake it, then the one that must.
            for (;;) {
                const int64_t until = window_.sleepsUntilNs.load();
                const int64_t now = MachineNowNs();
                if (until != INT64_MIN && until - now > 4 * AHEAD_NS) {
                    afterTheSleep = ScheduleAt(until + MS, RaiseLine2, nullptr, true);
                    ScheduleAt(
                        until - AHEAD_NS, [](void*, int64_t) {}, nullptr, false);
                    {
                        std::lock_guard<std::mutex> lock(window_.lock);
                        wakesBefore = window_.wakes.size();
                    }
                    due = until - AHEAD_NS;
                    asleep = window_.sleepsUntilNs.load() == until;
                    ScheduleAt(due, RaiseLine2, nullptr, true);
                    scheduledTo = MachineNowNs();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        while (interruptsSeen == 0) IdlePoll();
        card.join();
        CancelEvent(afterTheSleep);
        if (!asleep || scheduledTo > due - MS) continue;
        EXPECT_GE(interruptAtNs, due.load());
        std::lock_guard<std::mutex> lock(window_.lock);
        // Before the line rose (which wakes it too), only the event that may
        // raise a line within the sleep woke it, as it was scheduled.
        ASSERT_GT(window_.wakes.size(), wakesBefore) << "the event did not wake the program";
        const int64_t wake = window_.wakes[wakesBefore];
        EXPECT_EQ(std::count_if(window_.wakes.begin(), window_.wakes.end(),
                                [&](int64_t at) { return at < due.load(); }),
                  static_cast<long>(wakesBefore) + 1)
            << "the other events woke the program";
        EXPECT_LE(wake, scheduledTo.load());
        // The next wait ends in time to watch for the line.
        const auto next =
            std::find_if(window_.waits.begin(), window_.waits.end(),
                         [&](const WatchedWindow::Wait& w) { return w.fromNs >= wake; });
        if (next != window_.waits.end()) {
            EXPECT_LE(next->untilNs, due.load());
        }
        return;
    }
    FAIL() << "the scheduling thread was held up in every try";
}

}  // namespace
