// Recording a dense take on the simulated clock: sixteen channels, 1000
// messages a second for 60 s, played into MIDI IN from a MIDI file
// (`dense_take write`), recorded into a new song, kept and saved. Each run is
// timed from the program's start to its end and then checked message by
// message against the file (`dense_take compare`). Target: every message on
// its tick, a run under 5 s (a release build).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int RUNS = 5;
constexpr int TAKE_SECONDS = 60;
constexpr double TARGET_S = 5.0;

// Past the title, a new song TAKE, R with no track selected, no comment, P;
// Space after the file has played; keep the take, no split, save.
std::string Script() {
    return "wait 200\nkey Space\nwait 100\nkey c\nkey s\nwait 50\ntype TAKE\nkey Enter\n"
           "wait 300\nmouse 600 180\nwait 100\nkey r\nwait 200\nkey n\nwait 300\nkey p\nwait " +
           std::to_string(TAKE_SECONDS * 1000 + 3000) +
           "\nkey Space\nwait 1000\nkey j\nwait 300\nkey n\nwait 500\nkey v\nkey s\nwait 2000\n";
}

bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

}  // namespace

int main() {
    const fs::path dir =
        fs::temp_directory_path() / ("kal-bench-record-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string take = (dir / "take.mid").string();
    if (!Run(std::string(DENSE_TAKE) + " write " + take + " " + std::to_string(TAKE_SECONDS))) {
        std::fprintf(stderr, "bench_record: the take could not be written\n");
        return 1;
    }
    std::ofstream(dir / "script.txt") << Script();

    std::vector<double> seconds;
    bool allOnTick = true;
    for (int run = 0; run < RUNS; ++run) {
        const fs::path start = dir / ("run" + std::to_string(run));
        fs::create_directories(start);
        fs::copy(fs::path(SOURCE_DIR) / "data", start, fs::copy_options::recursive);
        const std::string program = std::string(KALIMBORATRON) + " --start-dir " + start.string() +
                                    " --midi-in smf:" + take +
                                    " --midi-out log:" + (start / "midi.log").string() +
                                    " --script " + (dir / "script.txt").string() + " >/dev/null";
        const auto begin = std::chrono::steady_clock::now();
        const bool ran = Run(program);
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        const std::string dump = (start / "dump.txt").string();
        const bool checked =
            ran &&
            Run(std::string(KALTOOL) + " dump " + (start / "kal").string() + " TAKE >" + dump) &&
            Run(std::string(DENSE_TAKE) + " compare " + take + " " + dump + " 1");
        allOnTick = allOnTick && checked;
        fs::remove_all(start);
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf(
        "a %d s take of 16 channels at 1000 messages a second, simulated clock, %d runs: "
        "best %.2f s, median %.2f s, worst %.2f s (target %.0f s); %s\n",
        TAKE_SECONDS, RUNS, seconds.front(), seconds[RUNS / 2], seconds.back(), TARGET_S,
        allOnTick ? "every message on its tick" : "MESSAGES OFF THEIR TICKS");
    fs::remove_all(dir);
    return allOnTick && seconds[RUNS / 2] < TARGET_S ? 0 : 1;
}
