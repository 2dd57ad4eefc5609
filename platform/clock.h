// Time of day, the monotonic machine clock and delays.
//
// On the simulated clock time moves only inside platform calls: the idle
// poll jumps to the next due event, a delay advances by its length, a status
// read that follows a status read costs 10 µs. On the real clock it is the
// wall clock.
#pragma once

#include <cstdint>

#include "platform/machine.h"

// Nanoseconds since the machine started.
int64_t MachineNowNs();

// A machine time on std::chrono::steady_clock (nanoseconds since its epoch).
// Exact on the real clock, which counts from a fixed point of it, so that
// equal machine times stay equal; on the simulated clock, as far before the
// steady clock's now as before the machine's.
int64_t SteadyNsOfMachineTime(int64_t machineNs);

// DOS time of day in hundredths of a second since midnight (the simulated
// clock starts at 00:00:00.00). On the real clock it changes at the BIOS's
// ticks, 18.2 a second, as DOS's does.
uint32_t TimeOfDayHundredths();

// Lets durationMs pass, serving interrupts, the card and the script.
void Delay(uint32_t durationMs);

// The program has nothing to do until something happens: sleeps (real clock)
// until input, the card's line, the next tick of the time of day or a due
// present, or jumps (simulated clock) to the next card or script event.
// Presents the window when the visible page changed.
void IdlePoll();

ClockMode CurrentClockMode();
