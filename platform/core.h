// Private to platform/: the hooks every service calls at its entry and the
// machine-wide state behind them.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/machine.h"
#include "platform/present.h"

struct MachineState {
    bool started = false;
    MachineOptions options;
    Presenter presenter;
    bool windowOpen = false;
    int64_t maxTimeNs = INT64_MAX;
    // Set once the program has seen an empty keyboard since the last input:
    // with the script used up, the run may then end at the next wait.
    bool inputTestedEmpty = false;
    std::atomic<int> pendingSignal{0};
    bool poweringOff = false;
};
extern MachineState machineState;

// Every platform call starts here: runs what is due (simulated clock),
// hands out due script events, delivers a pending interrupt.
void PlatformCall();

// Moves window input into the keyboard and mouse (real clock, window only).
void PumpInput();

// Presents the window when the visible page changed, at most 60 times a
// second.
void PresentIfDue();

// Simulated clock: lets time run to targetNs, stopping at every due event.
void AdvanceSimulatedTo(int64_t targetNs);
int64_t SimulatedNowNs();

// Scheduler internals used by the clock.
void StartSchedulerThread();
void StopSchedulerThread();
void ResetScheduler();
// Runs every event due at or before nowNs (simulated clock, calling thread);
// returns how many ran.
int RunDueEvents(int64_t nowNs);
// Real clock: runs the earliest event if it is due at nowNs, in the calling
// thread (as the scheduler thread would); false if none is due.
bool RunOneDueEvent(int64_t nowNs);

void ResetClock(ClockMode mode, int64_t maxTimeNs);
void ResetPic();
void ResetMouseState();
// The keyboard buffer without a platform call.
bool KeyboardBufferEmpty();
// Status-read accounting of the simulated clock.
void NotePortAccess(uint16_t port, bool isRead);

// Library messages (alsa-lib, libjack, SDL, FluidSynth): dropped, or said on
// stderr with the library's name when verbose.
void RouteLibraryMessages(bool verbose);

// The window's display went away: the machine powers off as PowerOff does,
// without touching the window, says why in one line and exits with 1.
[[noreturn]] void PowerOffForLostDisplay(const char* why);
