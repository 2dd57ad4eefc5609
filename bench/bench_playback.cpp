// Playback on the real clock: a dense song (16 tracks of 32nd notes, tempo
// 240, eight bars) is written into a scratch library and played by the
// program itself through its `log` sink and, when JACK is installed, its
// `jack` sink at the same time; then jack_midiseq (jackd2's example
// sequencer) plays 16 voices of 32nd notes at the same tempo into the same
// jack_midi_dump. Reported side by side: each note message's lateness
// against its ideal grid (p50, p99, worst) and the CPU share of one core.
//
// Method. The log sink stamps each message with the program's clock when it
// leaves: the grid starts at the run's first MIDI clock (tick 0) and a
// message is due on the latest tick of its kind (note on: a 32nd step;
// note off: 7 ticks after) at or before it. jack_midi_dump gives frame times
// only (-a: frames since it started, 48 kHz); a JACK client's messages land
// on a frame inside a period (256 frames, 5.3 ms here), so nothing on that
// path says where tick 0 is. There a message is due on the nearest point of
// its grid, and the grid's phase is the one that makes the earliest message
// on time: every figure is a lateness relative to the best one, as a
// listener hears it. jack_midiseq's grid is its own loop (step and note-off
// in samples). The program's jack sink puts each message one period after
// it was sent, at the same frame within the period: that constant latency
// is in no figure here, only the jitter around it. CPU: the program's run
// minus a run that only waits as long with the same sinks (child rusage);
// jack_midiseq's own rusage over its playing time.
//
// The JACK server is a private one (dummy back end, its own name, no
// realtime scheduling, no auto-start), as tests/midi/test_jack.cpp starts
// it; every process the benchmark starts is ended by its pid, and the
// server's files in /dev/shm (of its name only) are removed.
// Usage: bench_playback [PROGRAM DATA_DIR].
#include <fcntl.h>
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
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dosfs.h"
#include "song/engine_settings.h"
#include "song/model.h"
#include "song/song_index.h"
#include "tools/child_process.h"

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

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ChildRun {
    double cpuSeconds = 0;
    int exitCode = -1;
};

// The run ends at maxTimeMs of the program's clock (on the real clock the
// scripted quit does not end it). jackPort: also a jack sink connected to it.
ChildRun RunProgram(const std::string& program, const fs::path& dir, const std::string& script,
                    const fs::path& log, int maxTimeMs, const std::string& jackPort) {
    const std::string maxTime = std::to_string(maxTimeMs);
    const fs::path scriptPath = dir / "script.txt";
    std::ofstream(scriptPath) << script;
    std::vector<std::string> argv = {
        program,      "--realtime", "--headless",         "--start-dir",
        dir.string(), "--midi-out", "log:" + log.string()};
    if (!jackPort.empty()) argv.insert(argv.end(), {"--midi-out", "jack:" + jackPort});
    argv.insert(argv.end(), {"--script", scriptPath.string(), "--max-time", maxTime});
    Child child(argv, dir / (log.stem().string() + ".out"));
    while (child.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ChildRun run;
    run.exitCode = child.ExitCode();
    run.cpuSeconds = child.CpuSeconds();
    return run;
}

template <typename Ready>
bool WaitFor(Ready ready, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
}

// Runs a short tool to its end; what it printed, empty when it failed.
std::string RunTool(const std::vector<std::string>& argv, const fs::path& output) {
    Child tool(argv, output);
    const bool ended = WaitFor([&] { return !tool.Running(); }, std::chrono::seconds(10));
    return ended ? ReadText(output) : "";
}

constexpr int JACK_RATE = 48000;
constexpr const char* DUMP_CLIENT = "kalbdump";
constexpr auto JACK_STARTUP_TIMEOUT = std::chrono::seconds(10);

struct JackTools {
    std::string jackd = FindInPath("jackd");
    std::string dump = FindInPath("jack_midi_dump");
    std::string lsp = FindInPath("jack_lsp");
    std::string connect = FindInPath("jack_connect");
    std::string midiseq = FindInPath("jack_midiseq");
    std::string stdbuf = FindInPath("stdbuf");
    bool Installed() const {
        return !jackd.empty() && !dump.empty() && !lsp.empty() && !connect.empty() &&
               !midiseq.empty();
    }
};

// A private JACK server and the jack_midi_dump that both players feed.
class JackRig {
  public:
    explicit JackRig(const fs::path& dir) : dir_(dir) {
        server_ = "kalbench-" + std::to_string(getpid());
        if (!tools_.Installed()) {
            why_ = "jackd2's tools are not installed";
            return;
        }
        setenv("JACK_DEFAULT_SERVER", server_.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        RemoveServerFiles();
        jackd_ = std::make_unique<Child>(
            std::vector<std::string>{tools_.jackd, "--no-realtime", "-n", server_, "-t", "10000",
                                     "-d", "dummy", "-r", std::to_string(JACK_RATE), "-p", "256"},
            dir_ / "jackd.log");
        WaitFor([&] { return !jackd_->Running() || Ports().find("system:") != std::string::npos; },
                JACK_STARTUP_TIMEOUT);
        if (!jackd_->Running() || Ports().find("system:") == std::string::npos) {
            why_ = "the JACK server did not start: " + ReadText(dir_ / "jackd.log");
            return;
        }
        std::vector<std::string> argv = {tools_.dump, "-a", DUMP_CLIENT};
        if (!tools_.stdbuf.empty()) argv.insert(argv.begin(), {tools_.stdbuf, "-oL"});
        dump_ = std::make_unique<Child>(argv, DumpPath());
        if (!WaitFor([&] { return Ports().find(DumpPort()) != std::string::npos; },
                     JACK_STARTUP_TIMEOUT)) {
            why_ = "jack_midi_dump did not come up";
            return;
        }
        up_ = true;
    }
    ~JackRig() {
        dump_.reset();
        jackd_.reset();  // after its clients
        RemoveServerFiles();
        unsetenv("JACK_DEFAULT_SERVER");
        unsetenv("JACK_NO_START_SERVER");
    }
    JackRig(const JackRig&) = delete;
    JackRig& operator=(const JackRig&) = delete;

    bool Up() const { return up_; }
    const std::string& Why() const { return why_; }
    fs::path DumpPath() const { return dir_ / "dump.txt"; }
    static std::string DumpPort() { return std::string(DUMP_CLIENT) + ":input"; }
    std::string Ports(const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv = {tools_.lsp};
        argv.insert(argv.end(), options.begin(), options.end());
        return RunTool(argv, dir_ / "lsp.txt");
    }
    const JackTools& Tools() const { return tools_; }

  private:
    // A server that had to be killed leaves its files in /dev/shm; only
    // those of this server's name are removed.
    void RemoveServerFiles() const {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator("/dev/shm", ignored)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("jack_" + server_ + "_", 0) == 0 ||
                (name.rfind("jack_sem.", 0) == 0 &&
                 name.find("_" + server_ + "_") != std::string::npos))
                fs::remove(entry.path(), ignored);
        }
    }
    fs::path dir_;
    std::string server_, why_;
    JackTools tools_;
    std::unique_ptr<Child> jackd_, dump_;
    bool up_ = false;
};

struct DumpedNote {
    double timeUs;
    bool off;
};

// The note messages jack_midi_dump printed ("  48476: 90 30 40 note on ...")
// from line firstLine on, and the first MIDI clock's time (-1 when none).
std::vector<DumpedNote> DumpedNotes(const fs::path& dump, size_t firstLine) {
    std::ifstream in(dump);
    std::vector<DumpedNote> notes;
    size_t lineNumber = 0;
    for (std::string line; std::getline(in, line); ++lineNumber) {
        if (lineNumber < firstLine) continue;
        std::istringstream words(line);
        double frame = 0;
        char colon = 0;
        std::string status, key, velocity;
        if (!(words >> frame >> colon >> status) || colon != ':' || status.size() != 2) continue;
        const bool on = status[0] == '9';
        if (!on && status[0] != '8') continue;
        if (!(words >> key >> velocity)) continue;
        notes.push_back({frame * 1e6 / JACK_RATE, !on || velocity == "00"});
    }
    return notes;
}

size_t LineCount(const fs::path& path) {
    std::ifstream in(path);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

// Lateness against a grid of stepUs (note offs offUs after each point)
// whose phase makes the earliest message on time: each message is due on
// the nearest point of its grid.
std::vector<double> LatenessAgainstBestGrid(const std::vector<DumpedNote>& notes, double stepUs,
                                            double offUs) {
    std::vector<double> lateness;
    if (notes.empty()) return lateness;
    const double origin = notes.front().timeUs;
    for (const DumpedNote& n : notes) {
        const double t = n.timeUs - origin - (n.off ? offUs : 0);
        lateness.push_back(t - std::round(t / stepUs) * stepUs);
    }
    const double earliest = *std::min_element(lateness.begin(), lateness.end());
    for (double& l : lateness) l -= earliest;
    return lateness;
}

// jack_midiseq playing 16 voices of 32nd notes at 240 into the rig's dump
// for the song's length; the lateness of what the dump saw of it.
bool RunMidiseq(JackRig& rig, std::vector<double>& latenessUs, double& cpuShare) {
    const int stepSamples = static_cast<int>(std::lround(STEP_TICKS * TICK_US * JACK_RATE / 1e6));
    const int offSamples = static_cast<int>(std::lround(7 * TICK_US * JACK_RATE / 1e6));
    std::vector<std::string> argv = {rig.Tools().midiseq, "kalbseq", std::to_string(stepSamples)};
    for (int v = 0; v < TRACKS; ++v)
        for (const std::string& a :
             {std::string("0"), std::to_string(48 + v), std::to_string(offSamples)})
            argv.push_back(a);
    const size_t firstLine = LineCount(rig.DumpPath());
    Child seq(argv, rig.DumpPath().parent_path() / "midiseq.log");
    if (!WaitFor([&] { return rig.Ports().find("kalbseq:out") != std::string::npos; },
                 JACK_STARTUP_TIMEOUT))
        return false;
    const auto started = std::chrono::steady_clock::now();
    RunTool({rig.Tools().connect, "kalbseq:out", JackRig::DumpPort()},
            rig.DumpPath().parent_path() / "connect.txt");
    std::this_thread::sleep_for(std::chrono::duration<double>(SONG_SECONDS));
    seq.Stop();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    cpuShare = seq.CpuSeconds() / seconds;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    latenessUs =
        LatenessAgainstBestGrid(DumpedNotes(rig.DumpPath(), firstLine),
                                stepSamples * 1e6 / JACK_RATE, offSamples * 1e6 / JACK_RATE);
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
    std::vector<double> jackLate, seqLate;
    double seqCpu = -1;
    bool seq = false;
    ChildRun idle, play;
    {
        JackRig rig(dir);
        const std::string port = rig.Up() ? DUMP_CLIENT : "";
        idle = RunProgram(program, dir, load + "wait " + std::to_string(playMs) + "\n" + quit,
                          dir / "idle.log", 1800 + playMs + 300, port);
        const size_t firstLine = rig.Up() ? LineCount(rig.DumpPath()) : 0;
        play =
            RunProgram(program, dir, load + "key p\nwait " + std::to_string(playMs) + "\n" + quit,
                       dir / "play.log", 1800 + playMs + 300, port);
        if (rig.Up()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            jackLate = LatenessAgainstBestGrid(DumpedNotes(rig.DumpPath(), firstLine),
                                               STEP_TICKS * TICK_US, 7 * TICK_US);
            seq = RunMidiseq(rig, seqLate, seqCpu);
        } else {
            std::printf("JACK: skipped (%s)\n", rig.Why().c_str());
        }
    }
    if (idle.exitCode != 0 || play.exitCode != 0) {
        std::fprintf(stderr, "bench_playback: the program failed (%d, %d)\n", idle.exitCode,
                     play.exitCode);
        return 1;
    }
    const std::vector<double> late = LatenessUs(dir / "play.log");
    const double cpuShare = (play.cpuSeconds - idle.cpuSeconds) / SONG_SECONDS;
    std::printf(
        "dense song: %d tracks of 32nd notes, tempo %d, %d bars (%.1f s), %zu note messages "
        "(log), %zu at jack_midi_dump; jack_midiseq: %zu\n",
        TRACKS, TEMPO, BARS, SONG_SECONDS, late.size(), jackLate.size(), seqLate.size());
    std::printf("%-28s %14s %14s %14s\n", "", "program (log)", "program (jack)", "jack_midiseq");
    auto cell = [](const std::vector<double>& v, double p) -> std::string {
        if (v.empty()) return "-";
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", Percentile(v, p) / 1000);
        return text;
    };
    for (auto [what, p] :
         {std::pair{"lateness p50 (ms)", 0.5}, std::pair{"lateness p99 (ms)", 0.99},
          std::pair{"lateness worst (ms)", 1.0}})
        std::printf("%-28s %14s %14s %14s\n", what, cell(late, p).c_str(),
                    cell(jackLate, p).c_str(), cell(seqLate, p).c_str());
    char seqCpuText[32] = "-";
    if (seq) std::snprintf(seqCpuText, sizeof seqCpuText, "%.2f", seqCpu * 100);
    std::printf("%-28s %14.2f %14s %14s\n", "CPU share of one core (%)", cpuShare * 100,
                jackLate.empty() ? "" : "(same run)", seqCpuText);
    std::printf("targets: p99 < 0.5 ms, worst < 2 ms, CPU < 5 %% (program, log sink)\n");
    fs::remove_all(dir);
    return 0;
}
