// Timed events of the machine's devices (the card's ticks, the script).
//
// Real clock: a thread of the machine runs each event at its due time, under
// MachineLock(). Simulated clock: events run in the calling thread inside
// platform calls; time never passes a due event.
#pragma once

#include <cstdint>
#include <mutex>

using TimedEventFn = void (*)(void* context, int64_t dueNs);

constexpr int NO_EVENT = -1;

// Schedules fn(context, dueNs) at dueNs (machine time). Events due at the
// same moment run in the order they were scheduled. Returns an id for
// CancelEvent, or NO_EVENT when the fixed event table is full. Never
// allocates. Safe from any thread and from inside an event.
// mayRaise: the event is likely to raise an interrupt line; on the real
// clock the program's thread then waits for it awake, so that it answers
// within microseconds instead of a thread wake-up later.
int ScheduleAt(int64_t dueNs, TimedEventFn fn, void* context, bool mayRaise = false);
void CancelEvent(int id);

// The one lock that guards device state: held while an event runs and
// while a port handler runs. Not held while an interrupt handler runs.
std::recursive_mutex& MachineLock();

// Wakes an idle poll or a delay early (the card raised its line, input
// arrived). Safe from any thread.
void WakeMachine();

// The earliest due time of a pending event, or INT64_MAX.
int64_t NextEventDueNs();
// The earliest due time of a pending event that may raise a line, or INT64_MAX.
int64_t NextRaisingEventDueNs();
