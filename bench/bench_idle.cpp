// How much of one core the program uses while it waits for a key on the
// real clock, all its threads counted: the time each thread spent on a CPU
// (the scheduler's statistics, /proc/PID/task/*/schedstat) over 6 s.
//
// Four runs, each a process of its own: the machine alone waiting for a key
// with the synth (on SDL's dummy audio driver unless SDL_AUDIODRIVER names
// another, so that it renders as it would into a sound card) and with a log
// sink only; and the program itself on its title screen and then on its
// main screen, with the synth. Each is measured from 3 s after it began to
// wait, when the synth has closed its audio device (2 s after the last
// sound): the time of a thread that ends within the 6 s would be lost.
// Usage: bench_idle [PROGRAM DATA_DIR]; bench_idle --machine synth|log runs
// one machine alone and prints its share.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "platform/keyboard.h"
#include "platform/machine.h"
#include "tools/child_process.h"

namespace fs = std::filesystem;

namespace {

constexpr auto SETTLE = std::chrono::milliseconds(3000);
constexpr auto MEASURED = std::chrono::seconds(6);

// The nanoseconds each thread of process pid has spent on a CPU so far.
std::map<std::string, int64_t> CpuNs(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::map<std::string, int64_t> threads;
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return threads;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
        int64_t onCpu = 0;
        if (stat >> onCpu) threads[entry->d_name] = onCpu;
    }
    closedir(dir);
    return threads;
}

// The share of one core process pid uses over MEASURED, from now; -1 when a
// thread ended meanwhile (its time would be lost).
double MeasureShare(pid_t pid) {
    const auto start = std::chrono::steady_clock::now();
    const std::map<std::string, int64_t> before = CpuNs(pid);
    std::this_thread::sleep_for(MEASURED);
    const std::map<std::string, int64_t> after = CpuNs(pid);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int64_t spent = 0;
    for (const auto& [thread, ns] : before) {
        auto now = after.find(thread);
        if (now == after.end()) return -1;
        spent += now->second - ns;
    }
    for (const auto& [thread, ns] : after)
        if (!before.count(thread)) spent += ns;
    return before.empty() ? -1 : spent / 1e9 / wall;
}

void UseDummyAudioUnlessNamed() {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
}

// The machine alone waits for a key that never comes; a thread of its own
// measures the process and prints the share.
int RunMachine(const std::string& sink) {
    MachineOptions options;
    options.headless = true;
    options.maxTimeMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(SETTLE + MEASURED).count() + 1000;
    if (sink == "log") options.midiOut = {"log:/dev/null"};
    if (StartMachine(options) != 0) return 1;
    std::thread([] {
        std::this_thread::sleep_for(SETTLE);  // start-up (the sound font) is not waiting
        const double share = MeasureShare(getpid());
        std::printf("%.3f\n", share < 0 ? -1 : 100 * share);
        std::fflush(stdout);
    }).detach();
    ReadKey();  // nothing comes: the run ends at --max-time
    return 0;
}

double ChildShare(const std::string& self, const std::string& sink, const fs::path& dir) {
    const fs::path out = dir / ("machine-" + sink + ".txt");
    Child child({self, "--machine", sink}, out.string());
    child.Wait();
    std::ifstream in(out);
    double share = -1;
    in >> share;
    return share;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--machine") {
        if (std::string(argv[2]) == "synth") UseDummyAudioUnlessNamed();
        return RunMachine(argv[2]);
    }
    const std::string program = argc > 2 ? argv[1] : KALIMBORATRON;
    const fs::path data = argc > 2 ? argv[2] : fs::path(SOURCE_DIR) / "data";
    const fs::path dir = fs::temp_directory_path() / ("kal-bench-idle-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::copy(data, dir, fs::copy_options::recursive);
    const std::string self = fs::canonical("/proc/self/exe").string();

    const double machineSynth = ChildShare(self, "synth", dir);
    const double machineLog = ChildShare(self, "log", dir);

    // The program: its title screen, then Space and its main screen.
    UseDummyAudioUnlessNamed();
    const auto titleFor = SETTLE + MEASURED + std::chrono::milliseconds(500);
    const long titleMs = std::chrono::duration_cast<std::chrono::milliseconds>(titleFor).count();
    const fs::path script = dir / "script.txt";
    std::ofstream(script) << "wait " << titleMs << "\nkey Space\n";
    const long maxMs = 2 * titleMs + 1000;
    Child child({program, "--realtime", "--headless", "--start-dir", dir.string(), "--script",
                 script.string(), "--max-time", std::to_string(maxMs)},
                (dir / "program.txt").string());
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(SETTLE);
    const double title = MeasureShare(child.Pid());
    std::this_thread::sleep_until(started + titleFor + SETTLE);
    const double main = MeasureShare(child.Pid());
    child.Wait();

    auto row = [](const char* what, double percent) {
        if (percent < 0)
            std::printf("  %-44s (a thread ended while measured)\n", what);
        else
            std::printf("  %-44s %6.3f %% of one core\n", what, percent);
    };
    std::printf("waiting for a key on the real clock, all threads, %lld s:\n",
                static_cast<long long>(MEASURED.count()));
    row("the machine alone, synth", machineSynth);
    row("the machine alone, log sink", machineLog);
    row("the program's title screen, synth", title < 0 ? -1 : 100 * title);
    row("the program's main screen, synth", main < 0 ? -1 : 100 * main);
    std::printf("target: under 0.3 %% each\n");
    fs::remove_all(dir);
    return 0;
}
