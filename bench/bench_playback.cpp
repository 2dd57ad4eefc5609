// Playback on the real clock: a dense song (16 tracks of 32nd notes, tempo
// 240, eight bars) is written into a scratch library and played by the
// program itself through its `log` sink and, when JACK is installed, its
// `jack` sink at the same time; then jack_midiseq (jackd2's example
// sequencer) plays 16 voices of 32nd notes at the same tempo into the same
// jack_midi_dump. Reported side by side: how late the card's thread sends
// each note message, how far each message lands at jack_midi_dump from its
// place on the best-fitting grid, the MIDI clock's spacing, and the CPU
// share of one core.
//
// Method. The log sink writes the time each message left: the grid starts
// at the run's first MIDI clock (tick 0) and a message is due on the latest
// tick of its kind (note on: a 32nd step; note off: 7 ticks after) at or
// before it. At jack_midi_dump (-a: JACK's frame time, 48 kHz) a tick is
// 100 frames; each message's tick is the nearest one, and the grid is the
// straight line through (tick, frame) by least squares, so that neither
// the sink's constant latency nor the server's rate counts, only the
// jitter around them. jack_midiseq's grid is its own loop (step and note
// off in samples, also 100-frame ticks). The MIDI clock should come every
// 500 frames (5 ticks). CPU: the program's run minus a run that only waits
// as long with the same sinks (child rusage), over the song's length;
// jack_midiseq's own rusage over its playing time.
//
// The JACK server is a private one (dummy back end, one of two fixed names
// of its own, no realtime scheduling, no auto-start); every process the
// benchmark starts
// is ended by its pid, and the server's files in /dev/shm (of its name
// only) are removed.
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
#include "tools/jack_server_slot.h"
#include "tools/line_fit.h"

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
    double wallSeconds = 0;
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
    const auto started = std::chrono::steady_clock::now();
    Child child(argv, dir / (log.stem().string() + ".out"));
    while (child.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ChildRun run;
    run.exitCode = child.ExitCode();
    run.cpuSeconds = child.CpuSeconds();
    run.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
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
        if (!tools_.Installed()) {
            why_ = "jackd2's tools are not installed";
            return;
        }
        server_ = slot_.name();
        if (server_.empty()) {
            why_ = "both benchmark server names stay taken";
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
    // How often the server has lost time so far (xruns in its log): a run
    // with one measures the machine, not the players.
    size_t Xruns() const {
        const std::string log = ReadText(dir_ / "jackd.log");
        size_t n = 0;
        for (size_t at = log.find("XRun"); at != std::string::npos; at = log.find("XRun", at + 1))
            ++n;
        return n;
    }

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
    JackServerSlot slot_{"kalbench", 2};
    std::string server_, why_;
    JackTools tools_;
    std::unique_ptr<Child> jackd_, dump_;
    bool up_ = false;
};

// One event jack_midi_dump printed ("  48476: 90 30 40 note on ...").
struct DumpedEvent {
    long frame;
    enum class Kind : uint8_t { NOTE_ON, NOTE_OFF, CLOCK } kind;
};

// The note messages and MIDI clocks jack_midi_dump printed from line
// firstLine on.
std::vector<DumpedEvent> DumpedEvents(const fs::path& dump, size_t firstLine) {
    std::ifstream in(dump);
    std::vector<DumpedEvent> events;
    size_t lineNumber = 0;
    for (std::string line; std::getline(in, line); ++lineNumber) {
        if (lineNumber < firstLine) continue;
        std::istringstream words(line);
        long frame = 0;
        char colon = 0;
        std::string status, key, velocity;
        if (!(words >> frame >> colon >> status) || colon != ':' || status.size() != 2) continue;
        if (status == "f8") {
            events.push_back({frame, DumpedEvent::Kind::CLOCK});
            continue;
        }
        const bool on = status[0] == '9';
        if (!on && status[0] != '8') continue;
        if (!(words >> key >> velocity)) continue;
        events.push_back({frame, on && velocity != "00" ? DumpedEvent::Kind::NOTE_ON
                                                        : DumpedEvent::Kind::NOTE_OFF});
    }
    return events;
}

size_t LineCount(const fs::path& path) {
    std::ifstream in(path);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

constexpr double FRAMES_PER_TICK = TICK_US * JACK_RATE / 1e6;  // 100

// How far (in frames) each event lies from the straight line through
// (tick, frame) that fits them best, each event on its nearest tick.
std::vector<double> FramesOffBestGrid(const std::vector<DumpedEvent>& events, bool clocks) {
    std::vector<double> ticks, frames;
    for (const DumpedEvent& e : events) {
        if ((e.kind == DumpedEvent::Kind::CLOCK) != clocks) continue;
        const double frame = static_cast<double>(e.frame - events.front().frame);
        frames.push_back(frame);
        ticks.push_back(std::round(frame / FRAMES_PER_TICK));
    }
    std::vector<double> off;
    if (ticks.size() < 2) return off;
    const FittedLine line = FitLine(ticks, frames);
    for (size_t i = 0; i < ticks.size(); ++i)
        off.push_back(std::abs(frames[i] - (line.intercept + line.slope * ticks[i])));
    return off;
}

// How far each spacing of consecutive MIDI clocks is from 5 ticks, in frames.
std::vector<double> ClockSpacingOff(const std::vector<DumpedEvent>& events) {
    std::vector<double> off;
    long last = -1;
    for (const DumpedEvent& e : events) {
        if (e.kind != DumpedEvent::Kind::CLOCK) continue;
        if (last >= 0)
            off.push_back(std::abs(static_cast<double>(e.frame - last) - 5 * FRAMES_PER_TICK));
        last = e.frame;
    }
    return off;
}

// jack_midiseq playing 16 voices of 32nd notes at 240 into the rig's dump
// for the song's length; how far what the dump saw of it lies off its grid.
bool RunMidiseq(JackRig& rig, std::vector<double>& framesOff, double& cpuShare) {
    const int stepSamples = static_cast<int>(std::lround(STEP_TICKS * FRAMES_PER_TICK));
    const int offSamples = static_cast<int>(std::lround(7 * FRAMES_PER_TICK));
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
    framesOff = FramesOffBestGrid(DumpedEvents(rig.DumpPath(), firstLine), false);
    return !framesOff.empty();
}

// The count in the jack sink's own report of messages that missed their
// frame, from the program's output.
long LateForTheirFrame(const fs::path& output) {
    const std::string text = ReadText(output);
    const std::string said = " MIDI messages came after their frame";
    const size_t at = text.find(said);
    if (at == std::string::npos) return 0;
    size_t begin = text.rfind(' ', at - 1);
    return std::strtol(text.c_str() + (begin == std::string::npos ? 0 : begin + 1), nullptr, 10);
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
    std::vector<double> jackOff, clockOff, seqOff;
    double seqCpu = -1;
    bool seq = false;
    size_t playXruns = 0, seqXruns = 0;
    ChildRun idle, play;
    {
        JackRig rig(dir);
        const std::string port = rig.Up() ? DUMP_CLIENT : "";
        idle = RunProgram(program, dir, load + "wait " + std::to_string(playMs) + "\n" + quit,
                          dir / "idle.log", 1800 + playMs + 300, port);
        const size_t firstLine = rig.Up() ? LineCount(rig.DumpPath()) : 0;
        const size_t xruns = rig.Up() ? rig.Xruns() : 0;
        play =
            RunProgram(program, dir, load + "key p\nwait " + std::to_string(playMs) + "\n" + quit,
                       dir / "play.log", 1800 + playMs + 300, port);
        if (rig.Up()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const std::vector<DumpedEvent> events = DumpedEvents(rig.DumpPath(), firstLine);
            jackOff = FramesOffBestGrid(events, false);
            clockOff = ClockSpacingOff(events);
            playXruns = rig.Xruns() - xruns;
            seq = RunMidiseq(rig, seqOff, seqCpu);
            seqXruns = rig.Xruns() - xruns - playXruns;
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
        "(log), %zu at jack_midi_dump (%zu MIDI clocks); jack_midiseq: %zu\n",
        TRACKS, TEMPO, BARS, SONG_SECONDS, late.size(), jackOff.size(), clockOff.size() + 1,
        seqOff.size());
    auto cell = [](const std::vector<double>& v, double p, double scale, const char* format) {
        if (v.empty()) return std::string("-");
        char text[32];
        std::snprintf(text, sizeof text, format, Percentile(v, p) * scale);
        return std::string(text);
    };
    std::printf("%-46s %10s %10s\n", "program, log sink: leaves after its tick", "", "");
    for (auto [what, p] : {std::pair{"  p50 (ms)", 0.5}, std::pair{"  p99 (ms)", 0.99},
                           std::pair{"  worst (ms)", 1.0}})
        std::printf("%-46s %10s\n", what, cell(late, p, 1e-3, "%.3f").c_str());
    std::printf("%-46s %10s %10s\n", "at jack_midi_dump: off the best grid (frames)", "program",
                "midiseq");
    for (auto [what, p] :
         {std::pair{"  p50", 0.5}, std::pair{"  p99", 0.99}, std::pair{"  worst", 1.0}})
        std::printf("%-46s %10s %10s\n", what, cell(jackOff, p, 1, "%.2f").c_str(),
                    cell(seqOff, p, 1, "%.2f").c_str());
    std::printf("%-46s %10s\n", "  worst (ms)", cell(jackOff, 1.0, 1e3 / 48000, "%.3f").c_str());
    std::printf("%-46s %10s\n", "MIDI clock spacing off 500 frames, p99",
                cell(clockOff, 0.99, 1, "%.2f").c_str());
    std::printf("%-46s %10s\n", "  worst", cell(clockOff, 1.0, 1, "%.2f").c_str());
    if (!jackOff.empty()) {
        std::printf("%-46s %10ld\n", "messages that missed their frame (sink's count)",
                    LateForTheirFrame(dir / "play.out"));
        std::printf("%-46s %10zu %10zu\n", "JACK server xruns meanwhile", playXruns, seqXruns);
    }
    char seqCpuText[32] = "-";
    if (seq) std::snprintf(seqCpuText, sizeof seqCpuText, "%.2f", seqCpu * 100);
    std::printf("%-46s %10.2f %10s\n", "CPU share of one core (%), playing", cpuShare * 100,
                seqCpuText);
    std::printf("%-46s %10.2f\n", "  the idle run, start-up included",
                100 * idle.cpuSeconds / std::max(idle.wallSeconds, 1.0));
    std::printf(
        "targets: off the grid p99 <= 1 frame, worst <= 2 frames; CPU < 3 %% (program, log and "
        "jack sinks)\n");
    fs::remove_all(dir);
    return 0;
}
