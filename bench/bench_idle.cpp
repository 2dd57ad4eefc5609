// How much of one core a program uses while it waits for a key on the real
// clock. Runs headless for a few seconds and prints the CPU share.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/keyboard.h"
#include "platform/machine.h"

namespace {

std::chrono::steady_clock::time_point started;
double cpuAtStart = 0;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void Report() {
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    double cpu = CpuSeconds() - cpuAtStart;
    std::printf("idle wait for a key (%s): %.3f s of CPU in %.2f s = %.2f %% of one core\n",
                CurrentMachineOptions().midiOut.empty() ? "synth" : "log sink", cpu, wall,
                100.0 * cpu / wall);
}

}  // namespace

// With no argument the card plays into the built-in synth, as a user's
// program does; with "log" into a log sink only.
int main(int argc, char** argv) {
    MachineOptions options;
    options.headless = true;
    options.maxTimeMs = 5000;
    if (argc > 1 && std::string(argv[1]) == "log") options.midiOut = {"log:/dev/null"};
    if (StartMachine(options) != 0) return 1;
    AddPowerOffHandler(Report);
    // Start-up (loading the sound font) is not waiting: measure from here.
    started = std::chrono::steady_clock::now();
    cpuAtStart = CpuSeconds();
    ReadKey();  // nothing will come: the run ends at --max-time
    return 0;
}
