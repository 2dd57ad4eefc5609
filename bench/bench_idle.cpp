// How much of one core a program uses while it waits for a key on the real
// clock. Runs headless for a few seconds and prints the CPU share.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "platform/keyboard.h"
#include "platform/machine.h"

namespace {

std::chrono::steady_clock::time_point started;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void Report() {
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("idle wait for a key: %.2f s of CPU in %.2f s = %.2f %% of one core\n",
                CpuSeconds(), wall, 100.0 * CpuSeconds() / wall);
}

}  // namespace

int main() {
    MachineOptions options;
    options.headless = true;
    options.noMpu = true;
    options.maxTimeMs = 5000;
    if (StartMachine(options) != 0) return 1;
    AddPowerOffHandler(Report);
    started = std::chrono::steady_clock::now();
    ReadKey();  // nothing will come: the run ends at --max-time
    return 0;
}
