// Playback on the real clock with the log sink: a dense song (16 tracks of
// 32nd notes, tempo 240, eight bars) is written into a scratch library and
// played by the program itself. Reported: each note message's lateness
// against its tick's due time on the ideal grid from the run's first MIDI
// clock (p50, p99, worst), and the program's CPU share while it plays (a run
// that only waits the same time is subtracted). When jackd2 is installed,
// jack_midiseq plays a pattern of the same density into jack_midi_dump in
// the same run, for comparison. Usage: bench_playback [PROGRAM DATA_DIR].
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mpu/engine_settings.h"
#include "platform/dosfs.h"
#include "song/model.h"
#include "song/song_index.h"

namespace fs = std::filesystem;

namespace {

constexpr int TRACKS = 16;
constexpr int TEMPO = 240;
constexpr int TIMEBASE = 120;
constexpr int STEP_TICKS = 15;  // a 32nd note
constexpr int BARS = 8;
constexpr int BAR_TICKS = 4 * TIMEBASE;
constexpr double TICK_US = 60e6 / (TEMPO * TIMEBASE);
constexpr double SONG_SECONDS = BARS * BAR_TICKS * TICK_US / 1e6;

void Append(uint8_t b) {
    if (!AppendStreamByte(b)) std::exit(1);
}

// Every track: a note on at each 32nd and its note-off 7 ticks later.
bool WriteDenseSong(const fs::path& kal) {
    DosResetDrives();
    DosMapDrive('C', kal.string());
    ResetSongModel();
    BuildSongList();
    CreateEmptySong(MakeShortString<SONG_NAME_LENGTH>("DENSE"));
    engineSettings = EngineSettings{};
    engineSettings.tempo = TEMPO;
    for (int t = 0; t < TRACKS; ++t) {
        TrackHeader* h = CreateTrack(t);
        h->channel = static_cast<uint8_t>(t);
        SetAppendTrack(t);
        for (int bar = 0; bar < BARS; ++bar) {
            for (int step = 0; step < BAR_TICKS / STEP_TICKS; ++step) {
                Append(step == 0 ? 0 : STEP_TICKS - 7);
                Append(static_cast<uint8_t>(0x90 | t));
                Append(static_cast<uint8_t>(48 + t));
                Append(100);
                Append(7);
                Append(static_cast<uint8_t>(0x90 | t));
                Append(static_cast<uint8_t>(48 + t));
                Append(0);
            }
            Append(STEP_TICKS - 7);
            Append(STREAM_END_OF_BAR);
            StartNewBar();
        }
        AppendEndOfTrack();
        h->barCount = static_cast<uint16_t>(CountBarNodes(t) - 1);
        RecomputeContentMask(t);
    }
    RecountTracks();
    const bool ok = SaveSong() == DOS_OK;
    ResetSongModel();
    FreeSongList();
    return ok;
}

struct ChildRun {
    double cpuSeconds = 0;
    int exitCode = -1;
};

// The run ends at maxTimeMs of the program's clock (on the real clock the
// scripted quit does not end it).
ChildRun RunProgram(const std::string& program, const fs::path& dir, const std::string& script,
                    const fs::path& log, int maxTimeMs) {
    const std::string maxTime = std::to_string(maxTimeMs);
    const fs::path scriptPath = dir / "script.txt";
    std::ofstream(scriptPath) << script;
    ChildRun run;
    pid_t pid = fork();
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), "--realtime", "--headless", "--start-dir",
              dir.c_str(), "--midi-out", ("log:" + log.string()).c_str(), "--script",
              scriptPath.c_str(), "--max-time", maxTime.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return run;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1)))];
}

// Lateness of every note message against the ideal grid from the first MIDI
// clock: messages fall on 32nd steps (or 7 ticks after for note-offs).
std::vector<double> LatenessUs(const fs::path& log) {
    std::ifstream in(log);
    std::vector<double> lateness;
    double firstClock = -1;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        double t = 0;
        std::string b0, b1, b2;
        if (!(words >> t >> b0)) continue;
        if (b0 == "F8") {
            if (firstClock < 0) firstClock = t;
            continue;
        }
        if (firstClock < 0 || b0.size() != 2 || b0[0] != '9' || !(words >> b1 >> b2)) continue;
        // The run's tick 0 is its first MIDI clock; the message is due on the
        // latest tick of its kind (on: step, off: step + 7) at or before it.
        const double ticks = (t - firstClock) / TICK_US;
        const int offset = b2 == "00" ? 7 : 0;
        const double due = std::floor((ticks - offset + 0.5) / STEP_TICKS) * STEP_TICKS + offset;
        lateness.push_back((ticks - due) * TICK_US);
    }
    return lateness;
}

// Starts a shell command in the background; its process id, 0 when none.
long StartBackground(const std::string& command, const fs::path& pidFile) {
    std::system((command + " & echo $! > " + pidFile.string()).c_str());
    long pid = 0;
    std::ifstream(pidFile) >> pid;
    fs::remove(pidFile);
    return pid;
}

void Stop(long pid) {
    if (pid > 0) kill(static_cast<pid_t>(pid), SIGTERM);
}

bool HaveCommand(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// jack_midiseq playing 16 voices of 32nd notes at 240 into jack_midi_dump;
// the dump's frame times against the sequence's grid. False when JACK
// cannot start.
bool RunJack(std::vector<double>& latenessUs, double& cpuShare) {
    if (!HaveCommand("jackd") || !HaveCommand("jack_midiseq") || !HaveCommand("jack_midi_dump"))
        return false;
    const int rate = 48000;
    const std::string server = "kalbench" + std::to_string(getpid());
    std::string env = "JACK_DEFAULT_SERVER=" + server + " JACK_NO_AUDIO_RESERVATION=1 ";
    const fs::path pidFile = fs::temp_directory_path() / (server + ".pid");
    const long jackd = StartBackground(
        "exec env " + env + "jackd -n " + server + " -d dummy -r 48000 -p 256 >/dev/null 2>&1",
        pidFile);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (std::system((env + "jack_lsp >/dev/null 2>&1").c_str()) != 0) {
        Stop(jackd);
        return false;
    }
    // One loop of a 32nd: 16 notes on at 0, off after 7 ticks' worth of samples.
    const int stepSamples = static_cast<int>(STEP_TICKS * TICK_US * rate / 1e6);
    const int offSamples = static_cast<int>(7 * TICK_US * rate / 1e6);
    std::string seq = env + "jack_midiseq seq " + std::to_string(stepSamples);
    for (int v = 0; v < TRACKS; ++v)
        seq += " 0 " + std::to_string(48 + v) + " " + std::to_string(offSamples);
    const fs::path dump = fs::temp_directory_path() / (server + ".dump");
    const long dumper = StartBackground(
        "exec env " + env + "jack_midi_dump -a > " + dump.string() + " 2>/dev/null", pidFile);
    const long seqPid = StartBackground("exec env " + seq + " >/dev/null 2>&1", pidFile);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::system((env + "jack_connect seq:out midi_dump:input >/dev/null 2>&1").c_str());
    std::this_thread::sleep_for(std::chrono::duration<double>(SONG_SECONDS));
    // /proc gives the sequencer's own CPU time (it is not our direct child).
    std::ifstream stat("/proc/" + std::to_string(seqPid) + "/stat");
    std::string field;
    std::vector<std::string> fields;
    while (stat >> field) fields.push_back(field);
    const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    cpuShare = fields.size() > 15 ? (std::stod(fields[13]) + std::stod(fields[14])) /
                                        ticksPerSecond / (SONG_SECONDS + 0.5)
                                  : -1;
    Stop(seqPid);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Stop(dumper);
    Stop(jackd);
    // jack_midi_dump -a: "<frame>: 0x90 ..." lines with absolute frame times.
    std::ifstream in(dump);
    double first = -1;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        double frame = 0;
        if (!(words >> frame)) continue;
        if (first < 0) first = frame;
        const double samples = frame - first;
        const double step = std::floor(samples / stepSamples + 1e-9);
        double rest = samples - step * stepSamples;
        if (rest >= offSamples) rest -= offSamples;
        latenessUs.push_back(rest * 1e6 / rate);
    }
    fs::remove(dump);
    return !latenessUs.empty();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = argc > 1 ? argv[1] : KALIMBORATRON;
    const fs::path data = argc > 2 ? argv[2] : fs::path(SOURCE_DIR) / "data";
    const fs::path dir =
        fs::temp_directory_path() / ("kal-bench-playback-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::copy(data, dir, fs::copy_options::recursive);
    if (!WriteDenseSong(fs::absolute(dir / "kal"))) {
        std::fprintf(stderr, "bench_playback: cannot write the song\n");
        return 1;
    }
    const int playMs = static_cast<int>(SONG_SECONDS * 1000) + 1000;
    // DENSE is the first song of the list.
    const std::string load =
        "wait 200\nkey Space\nwait 100\nkey l\nkey s\nkey Right\nkey Enter\nwait 1500\n";
    const std::string quit = "key F8\nwait 100\nkey n\nwait 100\n";
    const ChildRun idle =
        RunProgram(program, dir, load + "wait " + std::to_string(playMs) + "\n" + quit,
                   dir / "idle.log", 1800 + playMs + 300);
    const ChildRun play =
        RunProgram(program, dir, load + "key p\nwait " + std::to_string(playMs) + "\n" + quit,
                   dir / "play.log", 1800 + playMs + 300);
    if (idle.exitCode != 0 || play.exitCode != 0) {
        std::fprintf(stderr, "bench_playback: the program failed (%d, %d)\n", idle.exitCode,
                     play.exitCode);
        return 1;
    }
    const std::vector<double> late = LatenessUs(dir / "play.log");
    const double cpuShare = (play.cpuSeconds - idle.cpuSeconds) / SONG_SECONDS;
    std::printf(
        "dense song: %d tracks of 32nd notes, tempo %d, %d bars (%.1f s), %zu note messages\n",
        TRACKS, TEMPO, BARS, SONG_SECONDS, late.size());
    std::vector<double> jackLate;
    double jackCpu = -1;
    const bool jack = RunJack(jackLate, jackCpu);
    std::printf("%-28s %12s %12s\n", "", "kalimboratron", jack ? "jack_midiseq" : "");
    auto row = [&](const char* what, double ours, double theirs) {
        if (jack)
            std::printf("%-28s %12.3f %12.3f\n", what, ours, theirs);
        else
            std::printf("%-28s %12.3f\n", what, ours);
    };
    row("lateness p50 (ms)", Percentile(late, 0.5) / 1000, Percentile(jackLate, 0.5) / 1000);
    row("lateness p99 (ms)", Percentile(late, 0.99) / 1000, Percentile(jackLate, 0.99) / 1000);
    row("lateness worst (ms)", Percentile(late, 1.0) / 1000, Percentile(jackLate, 1.0) / 1000);
    row("CPU share of one core (%)", cpuShare * 100, jackCpu * 100);
    if (!jack) std::printf("jack_midiseq: skipped (JACK could not start or is not installed)\n");
    std::printf("targets: p99 < 0.5 ms, worst < 2 ms, CPU < 5 %%\n");
    fs::remove_all(dir);
    return 0;
}
