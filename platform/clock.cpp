// The machine's clocks and its scheduler of timed events.
//
// Simulated clock: time is a counter that moves only inside platform calls,
// and timed events run in the calling thread the moment time reaches them.
// Real clock: a scheduler thread runs the events at their due time under
// MachineLock(), and the program's waits sleep until an event or input
// wakes them.
#include "platform/clock.h"

#include <sys/prctl.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <thread>

#include "platform/core.h"
#include "platform/keyboard.h"
#include "platform/mpu401.h"
#include "platform/pic.h"
#include "platform/scheduler.h"
#include "platform/script.h"

namespace {

constexpr int MAX_TIMED_EVENTS = 64;
constexpr int64_t NS_PER_MS = 1'000'000;
// The simulated clock's idle step when nothing will ever happen.
constexpr int64_t SIMULATED_IDLE_STEP_NS = 10 * NS_PER_MS;
// A loop that makes this many platform calls without time passing has
// forgotten its idle poll; the machine then charges time per call.
constexpr uint32_t CALLS_WITHOUT_PROGRESS_LIMIT = 100'000;
constexpr int64_t CHARGE_PER_CALL_NS = 10'000;
constexpr int64_t STATUS_POLL_COST_NS = 10'000;
// How long before an event that may raise a line the program's thread wakes,
// and how long after its due time it stays awake for the line.
constexpr int64_t EARLY_WAKE_NS = 50'000;
constexpr int64_t AWAKE_AFTER_DUE_NS = 150'000;
constexpr int64_t PRESENT_INTERVAL_NS = NS_PER_MS * 1000 / 60;
// The BIOS counts the time of day in ticks of 65,536 periods of the 1.19 MHz
// timer (18.2 a second) from midnight; DOS reads its hundredths from that
// count, so they change only at a tick.
constexpr int64_t TIMER_HZ = 1'193'180;
constexpr int64_t TIMER_PERIODS_PER_TICK = 65'536;
constexpr int64_t US_PER_SECOND = 1'000'000;
// A wait for the next tick ends this much after it, so that the time of day
// read then has changed.
constexpr int64_t AFTER_TICK_NS = 100'000;

struct TimedEvent {
    bool active = false;
    int64_t dueNs = 0;
    uint64_t sequence = 0;
    TimedEventFn fn = nullptr;
    void* context = nullptr;
    bool mayRaise = false;
};

struct ClockState {
    ClockMode mode = ClockMode::REAL;
    std::chrono::steady_clock::time_point realStart{};
    std::atomic<int64_t> simNowNs{0};
    uint32_t callsWithoutProgress = 0;
    bool lastAccessWasStatusRead = false;
    bool warnedNoProgress = false;
    // Until when the program's thread sleeps unless woken (INT64_MIN while
    // it runs): an event that may raise a line, scheduled meanwhile for
    // before then, wakes it so that it can wait for the line awake.
    std::atomic<int64_t> programSleepsUntilNs{INT64_MIN};
    int64_t lastPresentNs = INT64_MIN / 2;  // real time
    bool presentDeferred = false;           // asked for within the interval
    // scheduler
    TimedEvent events[MAX_TIMED_EVENTS];
    uint64_t nextSequence = 0;
    std::thread thread;
    bool threadStop = false;
    bool threadRunning = false;
    std::condition_variable_any changed;
    // Until when the scheduler's thread waits (INT64_MAX: for an event;
    // INT64_MIN while it runs): an event scheduled for that time or later
    // need not wake it, it looks again then anyway.
    int64_t schedulerWaitsUntilNs = INT64_MIN;
};

ClockState clockState;
std::recursive_mutex machineLock;

int64_t RealNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                clockState.realStart)
        .count();
}

// The earliest active event, or -1. Caller holds machineLock.
int EarliestEvent() {
    int best = -1;
    for (int i = 0; i < MAX_TIMED_EVENTS; ++i) {
        const TimedEvent& e = clockState.events[i];
        if (!e.active) continue;
        if (best < 0 || e.dueNs < clockState.events[best].dueNs ||
            (e.dueNs == clockState.events[best].dueNs &&
             e.sequence < clockState.events[best].sequence))
            best = i;
    }
    return best;
}

// Linux lets a timed sleep end up to 50 µs late by default; a tick of the
// card must not, so the machine's threads ask for the exact time.
void UseExactTimers() {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

void SchedulerThreadMain() {
    UseExactTimers();
    std::unique_lock<std::recursive_mutex> lock(machineLock);
    while (!clockState.threadStop) {
        int i = EarliestEvent();
        if (i < 0) {
            clockState.schedulerWaitsUntilNs = INT64_MAX;
            clockState.changed.wait(lock);
            clockState.schedulerWaitsUntilNs = INT64_MIN;
            continue;
        }
        int64_t due = clockState.events[i].dueNs;
        int64_t now = RealNowNs();
        if (due > now) {
            clockState.schedulerWaitsUntilNs = due;
            clockState.changed.wait_for(lock, std::chrono::nanoseconds(due - now));
            clockState.schedulerWaitsUntilNs = INT64_MIN;
            continue;
        }
        TimedEvent e = clockState.events[i];
        clockState.events[i].active = false;
        e.fn(e.context, e.dueNs);
    }
}

void NoteProgress() {
    clockState.callsWithoutProgress = 0;
}

void CheckMaxTime(int64_t nowNs) {
    if (nowNs >= machineState.maxTimeNs && !machineState.poweringOff) PowerOff(0);
}

// The run ends when the script is used up and the program waits for input
// with nothing due on the card.
bool NothingMoreCanHappen() {
    if (!machineState.started || machineState.options.scriptPath.empty()) return false;
    return ScriptUsedUp() && NextEventDueNs() == INT64_MAX && KeyboardBufferEmpty();
}

}  // namespace

std::recursive_mutex& MachineLock() {
    return machineLock;
}

int ScheduleAt(int64_t dueNs, TimedEventFn fn, void* context, bool mayRaise) {
    std::lock_guard<std::recursive_mutex> lock(machineLock);
    for (int i = 0; i < MAX_TIMED_EVENTS; ++i) {
        TimedEvent& e = clockState.events[i];
        if (e.active) continue;
        e = TimedEvent{true, dueNs, clockState.nextSequence++, fn, context, mayRaise};
        if (dueNs < clockState.schedulerWaitsUntilNs) clockState.changed.notify_all();
        if (mayRaise && dueNs - EARLY_WAKE_NS < clockState.programSleepsUntilNs.load()) {
            clockState.programSleepsUntilNs = INT64_MIN;  // one wake is enough
            if (machineState.presenter.wake) machineState.presenter.wake();
        }
        return i;
    }
    return NO_EVENT;
}

void CancelEvent(int id) {
    if (id < 0 || id >= MAX_TIMED_EVENTS) return;
    std::lock_guard<std::recursive_mutex> lock(machineLock);
    clockState.events[id].active = false;
    clockState.changed.notify_all();
}

int64_t NextEventDueNs() {
    std::lock_guard<std::recursive_mutex> lock(machineLock);
    int i = EarliestEvent();
    return i < 0 ? INT64_MAX : clockState.events[i].dueNs;
}

int64_t NextRaisingEventDueNs() {
    std::lock_guard<std::recursive_mutex> lock(machineLock);
    int64_t due = INT64_MAX;
    for (const TimedEvent& e : clockState.events)
        if (e.active && e.mayRaise && e.dueNs < due) due = e.dueNs;
    return due;
}

void WakeMachine() {
    clockState.changed.notify_all();
    if (machineState.presenter.wake) machineState.presenter.wake();
}

int RunDueEvents(int64_t nowNs) {
    int ran = 0;
    for (;;) {
        TimedEvent e;
        {
            std::lock_guard<std::recursive_mutex> lock(machineLock);
            int i = EarliestEvent();
            if (i < 0 || clockState.events[i].dueNs > nowNs) break;
            e = clockState.events[i];
            clockState.events[i].active = false;
            e.fn(e.context, e.dueNs);
        }
        ++ran;
        // The event's interrupt is delivered before time goes on.
        ServiceInterrupts();
    }
    return ran;
}

bool RunOneDueEvent(int64_t nowNs) {
    std::lock_guard<std::recursive_mutex> lock(machineLock);
    int i = EarliestEvent();
    if (i < 0 || clockState.events[i].dueNs > nowNs) return false;
    TimedEvent e = clockState.events[i];
    clockState.events[i].active = false;
    e.fn(e.context, e.dueNs);
    return true;
}

void StartSchedulerThread() {
    if (clockState.threadRunning) return;
    UseExactTimers();  // the program's thread, for its waits in the idle poll
    clockState.threadStop = false;
    clockState.thread = std::thread(SchedulerThreadMain);
    clockState.threadRunning = true;
}

void StopSchedulerThread() {
    if (!clockState.threadRunning) return;
    {
        std::lock_guard<std::recursive_mutex> lock(machineLock);
        clockState.threadStop = true;
        clockState.changed.notify_all();
    }
    // A library that calls exit() from a card event runs this on the
    // scheduler thread itself, which then ends after its event.
    if (clockState.thread.get_id() == std::this_thread::get_id())
        clockState.thread.detach();
    else
        clockState.thread.join();
    clockState.threadRunning = false;
}

void ResetScheduler() {
    std::lock_guard<std::recursive_mutex> lock(machineLock);
    for (TimedEvent& e : clockState.events) e = TimedEvent{};
    clockState.nextSequence = 0;
}

void ResetClock(ClockMode mode, int64_t maxTimeNs) {
    clockState.mode = mode;
    clockState.realStart = std::chrono::steady_clock::now();
    clockState.simNowNs = 0;
    clockState.callsWithoutProgress = 0;
    clockState.warnedNoProgress = false;
    clockState.lastAccessWasStatusRead = false;
    clockState.lastPresentNs = INT64_MIN / 2;
    clockState.presentDeferred = false;
    machineState.maxTimeNs = maxTimeNs;
}

ClockMode CurrentClockMode() {
    return clockState.mode;
}

int64_t SimulatedNowNs() {
    return clockState.simNowNs.load(std::memory_order_relaxed);
}

int64_t MachineNowNs() {
    return clockState.mode == ClockMode::SIMULATED ? SimulatedNowNs() : RealNowNs();
}

int64_t SteadyNsOfMachineTime(int64_t machineNs) {
    const int64_t steadyNow = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
    if (clockState.mode == ClockMode::SIMULATED) return steadyNow - (SimulatedNowNs() - machineNs);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               clockState.realStart.time_since_epoch())
               .count() +
           machineNs;
}

namespace {

// The real time of day as DOS has it: hundredths since midnight from the
// BIOS tick count, and how long until the next tick.
struct RealTimeOfDay {
    uint32_t hundredths;
    int64_t nextTickInNs;
};

RealTimeOfDay ReadRealTimeOfDay() {
    std::timespec ts{};
    std::timespec_get(&ts, TIME_UTC);
    std::tm local{};
    localtime_r(&ts.tv_sec, &local);
    const int64_t us = ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * US_PER_SECOND +
                       ts.tv_nsec / 1000;
    const int64_t ticks = us * TIMER_HZ / (TIMER_PERIODS_PER_TICK * US_PER_SECOND);
    const int64_t hundredths = ticks * TIMER_PERIODS_PER_TICK * 100 / TIMER_HZ;
    const int64_t nextUs =
        ((ticks + 1) * TIMER_PERIODS_PER_TICK * US_PER_SECOND + TIMER_HZ - 1) / TIMER_HZ;
    return {static_cast<uint32_t>(hundredths % 8'640'000), (nextUs - us) * 1000};
}

}  // namespace

uint32_t TimeOfDayHundredths() {
    PlatformCall();
    if (clockState.mode == ClockMode::SIMULATED)
        return static_cast<uint32_t>((SimulatedNowNs() / (10 * NS_PER_MS)) % 8'640'000);
    return ReadRealTimeOfDay().hundredths;
}

void AdvanceSimulatedTo(int64_t targetNs) {
    for (;;) {
        int64_t now = SimulatedNowNs();
        int64_t next = std::min(NextEventDueNs(), NextScriptDueNs());
        int64_t stop = std::min(targetNs, next);
        if (stop > now) {
            if (stop >= machineState.maxTimeNs) {
                clockState.simNowNs = machineState.maxTimeNs;
                CheckMaxTime(machineState.maxTimeNs);
            }
            clockState.simNowNs = stop;
            NoteProgress();
            now = stop;
        }
        if (next > now) break;
        // Card events come before script events of the same moment.
        RunDueEvents(now);
        RunDueScriptEvents(now);
        ServiceInterrupts();
    }
}

void PlatformCall() {
    if (machineState.pendingSignal.load(std::memory_order_relaxed) != 0 &&
        !machineState.poweringOff)
        PowerOff(128 + machineState.pendingSignal.load());
    if (clockState.mode == ClockMode::SIMULATED) {
        int64_t now = SimulatedNowNs();
        if (std::min(NextEventDueNs(), NextScriptDueNs()) <= now) AdvanceSimulatedTo(now);
        if (++clockState.callsWithoutProgress > CALLS_WITHOUT_PROGRESS_LIMIT) {
            if (!clockState.warnedNoProgress) {
                clockState.warnedNoProgress = true;
                std::fprintf(stderr,
                             "kalimboratron: %u platform calls without time passing; charging "
                             "10 us per call from now on\n",
                             CALLS_WITHOUT_PROGRESS_LIMIT);
            }
            if (NothingMoreCanHappen()) PowerOff(0);
            AdvanceSimulatedTo(SimulatedNowNs() + CHARGE_PER_CALL_NS);
            clockState.callsWithoutProgress = CALLS_WITHOUT_PROGRESS_LIMIT;
        }
    } else {
        int64_t now = RealNowNs();
        CheckMaxTime(now);
        RunDueScriptEvents(now);
    }
    ServiceInterrupts();
}

void NotePortAccess(uint16_t port, bool isRead) {
    bool statusRead = isRead && port == MPU_STATUS_PORT;
    // A polling loop of status reads costs time, so that the card can answer.
    if (clockState.mode == ClockMode::SIMULATED && statusRead && clockState.lastAccessWasStatusRead)
        AdvanceSimulatedTo(SimulatedNowNs() + STATUS_POLL_COST_NS);
    clockState.lastAccessWasStatusRead = statusRead;
}

void PresentIfDue() {
    if (!machineState.presenter.present) return;
    const int64_t now = RealNowNs();
    if (now - clockState.lastPresentNs < PRESENT_INTERVAL_NS) {
        clockState.presentDeferred = true;  // the wait ends when it may present
        return;
    }
    clockState.lastPresentNs = now;
    clockState.presentDeferred = false;
    machineState.presenter.present();
}

void PumpInput() {
    if (machineState.presenter.pumpInput) machineState.presenter.pumpInput();
}

// Waits on the real clock until deadlineNs, an interrupt or input, the next
// tick of the time of day (the program sees time only through it and the
// card) or the moment a present asked for too soon may happen, whichever
// comes first; nothing else wakes it. When an event that may raise a line
// falls due within the wait, the thread sleeps only until shortly before it
// and then watches the line awake: waking a sleeping thread takes tens of
// microseconds, longer than the card may wait. Such an event scheduled while
// the thread sleeps wakes it, to look again.
static void WaitReal(int64_t deadlineNs) {
    int64_t now = RealNowNs();
    int64_t wait = std::min(deadlineNs - now, ReadRealTimeOfDay().nextTickInNs + AFTER_TICK_NS);
    if (clockState.presentDeferred)
        wait = std::min(wait, clockState.lastPresentNs + PRESENT_INTERVAL_NS - now);
    int64_t script = NextScriptDueNs();
    if (script != INT64_MAX) wait = std::min(wait, script - now);
    if (machineState.maxTimeNs != INT64_MAX) wait = std::min(wait, machineState.maxTimeNs - now);
    if (wait <= 0 || !machineState.presenter.waitForInput) return;
    // Asleep until untilNs unless woken.
    auto sleep = [](int64_t fromNs, int64_t untilNs) {
        clockState.programSleepsUntilNs = untilNs;
        machineState.presenter.waitForInput(untilNs - fromNs);
        clockState.programSleepsUntilNs = INT64_MIN;
    };
    int64_t raising = NextRaisingEventDueNs();
    if (raising == INT64_MAX || raising - now > wait + EARLY_WAKE_NS) {
        sleep(now, now + wait);
        return;
    }
    if (raising - EARLY_WAKE_NS > now) {
        sleep(now, raising - EARLY_WAKE_NS);
        if (RealNowNs() < raising - EARLY_WAKE_NS) return;  // woken early: look again
    }
    if (AnyIrqRaised()) return;
    int64_t giveUp = std::min(raising + AWAKE_AFTER_DUE_NS, now + wait);
    // Awake at the event's due time, the thread runs it itself rather than
    // wait for the scheduler's thread to wake for it (tens of microseconds
    // later on a busy machine, all of them spent awake here).
    for (int64_t t = RealNowNs();; t = RealNowNs()) {
        if (t >= raising && RunOneDueEvent(t)) continue;
        if (AnyIrqRaised() || t >= giveUp) return;
        std::this_thread::yield();
    }
}

void IdlePoll() {
    PlatformCall();
    PumpInput();
    PresentIfDue();
    if (clockState.mode == ClockMode::SIMULATED) {
        int64_t next = std::min(NextEventDueNs(), NextScriptDueNs());
        if (next == INT64_MAX) {
            if (NothingMoreCanHappen()) PowerOff(0);
            // Nothing will ever happen: let a little time pass so that a
            // program polling for something else still sees time move.
            AdvanceSimulatedTo(SimulatedNowNs() + SIMULATED_IDLE_STEP_NS);
        } else {
            AdvanceSimulatedTo(next);
        }
    } else {
        WaitReal(INT64_MAX);
        PumpInput();
        PlatformCall();
    }
}

void Delay(uint32_t durationMs) {
    PlatformCall();
    if (clockState.mode == ClockMode::SIMULATED) {
        if (machineState.inputTestedEmpty && NothingMoreCanHappen()) PowerOff(0);
        AdvanceSimulatedTo(SimulatedNowNs() + int64_t{durationMs} * NS_PER_MS);
        return;
    }
    int64_t deadline = RealNowNs() + int64_t{durationMs} * NS_PER_MS;
    PresentIfDue();
    while (RealNowNs() < deadline) {
        WaitReal(deadline);
        PumpInput();
        PlatformCall();
        PresentIfDue();
    }
}
