// The real-port path: a jack sink's messages reach jack_midi_dump through a
// JACK server of the test's own (dummy back end, its own server name,
// realtime scheduling where the machine allows it), which the test starts,
// stops and cleans up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "midi_test_util.h"
#include "platform/clock.h"
#include "platform/midi_frames.h"
#include "platform/midi_port.h"
#include "platform/midi_sinks.h"
#include "tools/child_process.h"
#include "tools/jack_server_slot.h"
#include "tools/line_fit.h"

namespace {

using Clock = std::chrono::steady_clock;
// Far above what a loaded two-core machine needs.
constexpr auto STARTUP_TIMEOUT = std::chrono::seconds(10);
constexpr auto OUTPUT_TIMEOUT = std::chrono::seconds(10);
constexpr const char* DUMP_CLIENT = "kaldump";

// Runs a short JACK tool to its end and returns what it printed, nothing
// when it failed.
std::optional<std::string> RunTool(const std::vector<std::string>& argv,
                                   const std::string& outputPath) {
    Child tool(argv, outputPath);
    if (tool.Wait() != 0) return std::nullopt;
    return miditest::ReadText(outputPath);
}

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (old) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

template <typename Ready>
bool WaitFor(Ready ready, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// jack_midi_dump prints the bytes of each event in hex; whether as "90" or
// "0x90" does not matter here: both become "90 3c 64".
std::string HexOnly(const std::string& dump) {
    std::string s = Lower(dump);
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, 2, "0x") == 0) {
            i += 1;
            continue;
        }
        out += s[i];
    }
    return out;
}

struct JackTools {
    std::string jackd = FindInPath("jackd");
    std::string dump = FindInPath("jack_midi_dump");
    std::string lsp = FindInPath("jack_lsp");
    std::string connect = FindInPath("jack_connect");
    std::string stdbuf = FindInPath("stdbuf");
    bool Installed() const {
        return !jackd.empty() && !dump.empty() && !lsp.empty() && !connect.empty();
    }
};

// Never more than this many servers of the tests at once (JACK keeps at
// most eight).
constexpr int JACK_SLOTS = 6;

// Starts the server before each test and stops it after; skips the test
// where JACK cannot start at all.
class JackPorts : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tools_.Installed())
            GTEST_SKIP()
                << "JACK is not installed here (jackd, jack_midi_dump, jack_lsp, jack_connect)";
        // A server name no one else uses: nothing outside the test is touched.
        slot_ = std::make_unique<JackServerSlot>("kaltest", JACK_SLOTS);
        ASSERT_FALSE(slot_->name().empty())
            << "all " << JACK_SLOTS << " test server names stay taken";
        RemoveServerFiles();  // of a server of this name that was killed
        std::string server = slot_->name();
        serverName_ = std::make_unique<ScopedEnv>("JACK_DEFAULT_SERVER", server);
        noAutoStart_ = std::make_unique<ScopedEnv>("JACK_NO_START_SERVER", "1");
        jackdLog_ = miditest::TempPath("jackd.log");
        lspOut_ = miditest::TempPath("jack_lsp.out");
        // Realtime, as JACK is meant to run: without it a machine busy with
        // other work runs the server's and the clients' threads late, and the
        // server then loses periods (xruns). Where the machine refuses
        // realtime scheduling the server says so and runs without it.
        jackd_ = std::make_unique<Child>(
            std::vector<std::string>{tools_.jackd, "-R", "-n", server, "-t", "10000", "-d", "dummy",
                                     "-r", "48000", "-p", "256"},
            jackdLog_);
        bool up = WaitFor(
            [&] { return !jackd_->Running() || Ports().find("system:") != std::string::npos; },
            STARTUP_TIMEOUT);
        if (!jackd_->Running())
            GTEST_SKIP() << "the JACK server cannot start here:\n" << miditest::ReadText(jackdLog_);
        ASSERT_TRUE(up) << "the JACK server did not answer:\n" << miditest::ReadText(jackdLog_);
    }
    void TearDown() override {
        CloseMidiOutSinks();
        CloseMidiInSources();
        dump_.reset();
        jackd_.reset();  // after every client is gone
        RemoveServerFiles();
        slot_.reset();
    }

    // A server that had to be killed leaves its socket and semaphores in
    // /dev/shm; only those of this test's own server name are removed.
    void RemoveServerFiles() {
        if (!slot_) return;
        const std::string& server = slot_->name();
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
            std::string name = entry.path().filename().string();
            if (name.rfind("jack_" + server + "_", 0) == 0 ||
                (name.rfind("jack_sem.", 0) == 0 &&
                 name.find("_" + server + "_") != std::string::npos))
                std::filesystem::remove(entry.path(), ignored);
        }
    }

    std::string Ports(const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv = {tools_.lsp};
        argv.insert(argv.end(), options.begin(), options.end());
        return RunTool(argv, lspOut_).value_or("");
    }

    // jack_midi_dump, line-buffered so that what it has seen is in the file
    // while it runs; returns once its input port is there.
    // absolute: frame times are JACK's own, not relative to the last event.
    void StartDump(bool absolute = false) {
        dumpOut_ = miditest::TempPath("jack_midi_dump.out");
        std::vector<std::string> argv = {tools_.dump, DUMP_CLIENT};
        if (absolute) argv.insert(argv.begin() + 1, "-a");
        if (!tools_.stdbuf.empty()) argv.insert(argv.begin(), {tools_.stdbuf, "-oL"});
        dump_ = std::make_unique<Child>(argv, dumpOut_);
        ASSERT_TRUE(
            WaitFor([&] { return Ports().find(DumpPort()) != std::string::npos; }, STARTUP_TIMEOUT))
            << "ports: " << Ports();
    }
    static std::string DumpPort() { return std::string(DUMP_CLIENT) + ":input"; }

    // Whether the dump has printed every one of expected, in order.
    bool DumpShows(const std::vector<std::string>& expected) {
        std::string hex = HexOnly(miditest::ReadText(dumpOut_));
        size_t at = 0;
        for (const std::string& e : expected) {
            at = hex.find(e, at);
            if (at == std::string::npos) return false;
        }
        return true;
    }
    std::string DumpPrinted() { return "jack_midi_dump printed:\n" + miditest::ReadText(dumpOut_); }

    // A loaded machine can make a client's first connection to a fresh
    // server fail; a user would simply try again, and so does the test.
    template <typename Open>
    static bool OpenWithRetry(Open open, std::string& error) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            if (open()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            error.clear();
        }
    }

    JackTools tools_;
    std::unique_ptr<JackServerSlot> slot_;
    std::unique_ptr<ScopedEnv> serverName_, noAutoStart_;
    std::unique_ptr<Child> jackd_, dump_;
    std::string jackdLog_, lspOut_, dumpOut_;
};

// Due now, as an immediate send is.
void SendAll(const std::vector<std::vector<uint8_t>>& messages) {
    for (const std::vector<uint8_t>& m : messages)
        MidiOutSend({MachineNowNs(), MachineNowNs()}, m.data(), static_cast<int>(m.size()));
}

// A new connection takes effect in a later JACK cycle than the one that
// made it, and what leaves before is lost, as on a cable plugged in late.
// So the messages go out again every quarter second until they are seen.
template <typename Seen>
bool SendUntilSeen(const std::vector<std::vector<uint8_t>>& messages, Seen seen) {
    auto deadline = Clock::now() + OUTPUT_TIMEOUT;
    while (Clock::now() < deadline) {
        SendAll(messages);
        if (WaitFor(seen, std::chrono::milliseconds(250))) return true;
    }
    return false;
}

const std::vector<std::vector<uint8_t>> PHRASE = {
    {0x90, 0x3C, 0x64}, {0xB0, 0x07, 0x70}, {0xC1, 0x05}, {0xE2, 0x00, 0x40}, {0x80, 0x3C, 0x00},
};
const std::vector<std::string> PHRASE_HEX = {"90 3c 64", "b0 07 70", "c1 05", "e2 00 40",
                                             "80 3c 00"};

TEST_F(JackPorts, AVirtualOutPortReachesJackMidiDump) {
    std::string error;
    ASSERT_TRUE(OpenWithRetry([&] { return OpenMidiOutSinks({"jack"}, error); }, error)) << error;
    StartDump();
    std::string ours = "KALIMBORATRON:KALIMBORATRON";
    ASSERT_NE(Ports().find(ours), std::string::npos) << Ports();
    ASSERT_TRUE(RunTool({tools_.connect, ours, DumpPort()}, lspOut_ + ".connect"))
        << miditest::ReadText(lspOut_ + ".connect");
    ASSERT_TRUE(WaitFor(
        [&] {
            return Ports({"-c", ours}).find(DumpPort()) != std::string::npos;
        },
        STARTUP_TIMEOUT));
    MidiOutClick({MachineNowNs(), MachineNowNs()},
                 true);  // the click is the card's own: it never reaches a port
    EXPECT_TRUE(SendUntilSeen(PHRASE, [&] { return DumpShows(PHRASE_HEX); })) << DumpPrinted();
}

TEST_F(JackPorts, ANamedOutPortIsConnectedToTheFirstPortThatMatches) {
    StartDump();
    std::string error;
    ASSERT_TRUE(OpenWithRetry([&] { return OpenMidiOutSinks({"jack:KALDUMP"}, error); }, error))
        << error;  // any case
    ASSERT_TRUE(WaitFor(
        [&] {
            return Ports({"-c", DumpPort()}).find("KALIMBORATRON") != std::string::npos;
        },
        STARTUP_TIMEOUT))
        << Ports({"-c"});
    EXPECT_TRUE(SendUntilSeen(PHRASE, [&] { return DumpShows(PHRASE_HEX); })) << DumpPrinted();

    EXPECT_FALSE(OpenMidiOutSinks({"jack:no-such-port"}, error));
    EXPECT_NE(error.find("--midi-out jack:no-such-port: no output port 'no-such-port'"),
              std::string::npos)
        << error;
    EXPECT_NE(error.find(DumpPort()), std::string::npos) << error;  // the ports there are
}

// What jack_midi_dump -a printed: each event's frame (JACK's frame time)
// and bytes ("  49552: 90 3c 64 note on ...").
struct DumpEvent {
    long frame;
    std::vector<uint8_t> bytes;
};

std::vector<DumpEvent> DumpEvents(const std::string& dump) {
    std::vector<DumpEvent> events;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(HexOnly(line));
        DumpEvent e{};
        char colon = 0;
        if (!(words >> e.frame >> colon) || colon != ':') continue;
        for (std::string word; words >> word && word.size() == 2 &&
                               std::isxdigit(static_cast<unsigned char>(word[0])) &&
                               std::isxdigit(static_cast<unsigned char>(word[1]));)
            e.bytes.push_back(static_cast<uint8_t>(std::stoi(word, nullptr, 16)));
        if (!e.bytes.empty()) events.push_back(e);
    }
    return events;
}

// Threads that keep every core busy for as long as they live. They run at
// the lowest priority there is (SCHED_IDLE), so that they load the machine
// as a build does without deciding, through the scheduler, when the test's
// own threads and JACK's run: what is measured is the sink, not the test
// machine.
class BusyThreads {
  public:
    BusyThreads() {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i) {
            threads_.emplace_back([this] {
                sched_param lowest{};
                if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &lowest) != 0)
                    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
                uint64_t spins = 0;
                while (!stop_.load(std::memory_order_relaxed)) ++spins;
                spun_.fetch_add(spins, std::memory_order_relaxed);
            });
        }
    }
    ~BusyThreads() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> spun_{0};
    std::vector<std::thread> threads_;
};

int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// A JACK client of the test's own that notes each period it is called for,
// to tell whether every client was called for every period during a run:
// jack_midi_dump counts the frames of the periods it is called for, so a
// period it misses shifts every frame it prints after it.
class PeriodWatch {
  public:
    PeriodWatch() : seen_(MAX_SIGHTINGS) {
        client_ = jack_client_open("kalwatch", JackNoStartServer, nullptr);
        if (!client_) return;
        jack_set_process_callback(client_, Process, this);
        if (jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~PeriodWatch() {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    PeriodWatch(const PeriodWatch&) = delete;
    PeriodWatch& operator=(const PeriodWatch&) = delete;
    bool Watching() const { return client_ != nullptr; }
    size_t Count() const { return count_.load(std::memory_order_acquire); }

    // Whether the periods from startNs (steady clock) to now came one after
    // the other, each one period's frames after the last, none missed.
    bool SawEveryPeriod(int64_t startNs) const {
        const size_t to = Count();
        size_t from = 0;
        while (from < to && seen_[from].ns < startNs) ++from;
        if (from == 0 || to <= from) return false;
        for (size_t i = from; i < to; ++i)
            if (seen_[i].frame - seen_[i - 1].frame != seen_[i - 1].frames) return false;
        return true;
    }

  private:
    static constexpr size_t MAX_SIGHTINGS = 1 << 16;
    struct Sighting {
        jack_nframes_t frame;
        jack_nframes_t frames;
        int64_t ns;
    };
    static int Process(jack_nframes_t frames, void* user) {
        auto* self = static_cast<PeriodWatch*>(user);
        const int64_t ns = SteadyNs();
        const size_t i = self->count_.load(std::memory_order_relaxed);  // one writer
        if (i < MAX_SIGHTINGS) {
            self->seen_[i] = {jack_last_frame_time(self->client_), frames, ns};
            self->count_.store(i + 1, std::memory_order_release);
        }
        return 0;
    }
    jack_client_t* client_ = nullptr;
    std::vector<Sighting> seen_;
    std::atomic<size_t> count_{0};
};

// The density of the playback benchmark: 16 voices of 32nd notes at tempo
// 240, 120 ticks a quarter (a step every 15 ticks, each note off 7 ticks
// after its on), and the MIDI clock every 5 ticks; one bar.
constexpr int PATTERN_VOICES = 16;
constexpr int PATTERN_TICKS = 480;
constexpr int64_t PATTERN_TICK_NS = 60'000'000'000 / (240 * 120);
struct PatternMessage {
    int tick;
    std::vector<uint8_t> bytes;
};
std::vector<PatternMessage> DensePattern() {
    std::vector<PatternMessage> pattern;
    for (int tick = 0; tick < PATTERN_TICKS; ++tick) {
        if (tick % 5 == 0) pattern.push_back({tick, {0xF8}});
        for (int v = 0; v < PATTERN_VOICES; ++v) {
            const uint8_t key = static_cast<uint8_t>(0x30 + v);
            if (tick % 15 == 7) pattern.push_back({tick, {static_cast<uint8_t>(0x80 | v), key, 0}});
            if (tick % 15 == 0)
                pattern.push_back({tick, {static_cast<uint8_t>(0x90 | v), key, 0x64}});
        }
    }
    return pattern;
}

// How late (or early) the messages of a tick are sent after their due time:
// a card thread woken late by up to 1.2 ms, and early sends.
constexpr int64_t SEND_SKEW_NS[] = {0,       1'200'000, -2'000'000, 300'000,
                                    800'000, 0,         1'100'000,  500'000};
// A tick whose messages left later than this after their due time may miss
// its frame, as the sink allows: it is not held to its frame.
constexpr int64_t IN_TIME_NS = LATENESS_ALLOWANCE_NS - 300'000;

struct SentTick {
    int tick;
    bool inTime;  // its last message left within IN_TIME_NS of its due time
};

// Plays the pattern from shortly after now, each tick's messages sent about
// their due time (SEND_SKEW_NS), while every core is busy.
std::vector<SentTick> PlayPattern(const std::vector<PatternMessage>& pattern) {
    std::vector<SentTick> sent;
    BusyThreads load;
    const int64_t origin = MachineNowNs() + 100'000'000;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const PatternMessage& m = pattern[i];
        const int64_t due = origin + m.tick * PATTERN_TICK_NS;
        if (i == 0 || pattern[i - 1].tick != m.tick) {
            const int64_t send = due + SEND_SKEW_NS[sent.size() % std::size(SEND_SKEW_NS)];
            const int64_t wait = send - MachineNowNs();
            if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
        }
        MidiOutSend({due, MachineNowNs()}, m.bytes.data(), static_cast<int>(m.bytes.size()));
        if (i + 1 == pattern.size() || pattern[i + 1].tick != m.tick)
            sent.push_back({m.tick, MachineNowNs() - due <= IN_TIME_NS});
    }
    return sent;
}

size_t Count(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

// The messages of a dense pattern are due on a grid of machine time and
// sent around their due times, late by up to 1.2 ms, while every core is
// busy; each lands on the frame of its due time, one constant latency on.
// Messages due together land on one frame, and the frames of the ticks lie
// on one straight line through their due times (JACK's rate), to the frame
// but for its rounding.
// A run that the machine spoiled proves nothing either way and is played
// again: the server reported an xrun since the sink opened (its dummy back
// end lost time and started its periods anew, or a client was not done with
// a period in time), a period went by without the watching client (so
// jack_midi_dump, which counts the frames of the periods it is called for,
// may have missed it too), jack_midi_dump's queue overflowed, or the test's
// own thread sent most ticks later than the sink allows. Any other run is
// held to its frames. The test is skipped only when every run was spoiled,
// and says how.
TEST_F(JackPorts, ADensePatternLandsOnExactFramesWhileTheMachineIsBusy) {
    StartDump(true);
    PeriodWatch watch;
    ASSERT_TRUE(watch.Watching());
    const std::vector<PatternMessage> pattern = DensePattern();
    constexpr int ATTEMPTS = 5;
    bool freshSink = true;
    size_t xruns = 0;
    std::string spoiled;  // how each run played again was spoiled
    for (int attempt = 1; attempt <= ATTEMPTS; ++attempt) {
        if (freshSink) {
            // After an xrun the server's periods start anew: so does the
            // sink, which finds JACK's frame clock in its first seconds.
            CloseMidiOutSinks();
            std::string error;
            ASSERT_TRUE(OpenWithRetry(
                [&] { return OpenMidiOutSinks({"jack:" + std::string(DUMP_CLIENT)}, error); },
                error))
                << error;
            xruns = Count(miditest::ReadText(jackdLog_), "XRun");
            std::this_thread::sleep_for(std::chrono::seconds(2));
            freshSink = false;
        }
        // A marker of this attempt; what follows it is the pattern.
        const std::vector<uint8_t> marker = {0x90, 0x7F, static_cast<uint8_t>(attempt)};
        char markerHex[16];
        std::snprintf(markerHex, sizeof markerHex, "90 7f %02x", attempt);
        ASSERT_TRUE(SendUntilSeen({marker}, [&] { return DumpShows({markerHex}); }))
            << DumpPrinted();
        const size_t dumpFull = Count(miditest::ReadText(dumpOut_), "ringbuffer was full");
        const int64_t start = SteadyNs();
        const std::vector<SentTick> sent = PlayPattern(pattern);

        std::vector<DumpEvent> seen;
        const bool whole = WaitFor(
            [&] {
                std::vector<DumpEvent> all = DumpEvents(miditest::ReadText(dumpOut_));
                auto last = std::find_if(all.rbegin(), all.rend(),
                                         [&](const DumpEvent& e) { return e.bytes == marker; });
                seen.assign(last.base(), all.end());
                return seen.size() >= pattern.size();
            },
            OUTPUT_TIMEOUT);
        const size_t inTime = static_cast<size_t>(
            std::count_if(sent.begin(), sent.end(), [](const SentTick& t) { return t.inTime; }));
        std::string why;
        if (Count(miditest::ReadText(jackdLog_), "XRun") != xruns) {
            why = "the server reported an xrun";
            freshSink = true;
        } else if (!watch.SawEveryPeriod(start)) {
            why = "a period went by without the watching client";
        } else if (Count(miditest::ReadText(dumpOut_), "ringbuffer was full") != dumpFull) {
            why = "jack_midi_dump's queue was full";
        } else if (inTime < sent.size() / 2) {
            why = "the test sent most ticks more than " + std::to_string(IN_TIME_NS / 1000) +
                  " us late";
        }
        if (!why.empty()) {
            spoiled += " " + why + ";";
            continue;
        }

        ASSERT_TRUE(whole) << seen.size() << " of " << pattern.size() << " messages\n"
                           << DumpPrinted();
        ASSERT_EQ(seen.size(), pattern.size()) << DumpPrinted();
        for (size_t i = 0; i < pattern.size(); ++i)
            ASSERT_EQ(seen[i].bytes, pattern[i].bytes) << "message " << i << "\n" << DumpPrinted();
        // The messages of a tick on one frame, and each tick's frame; a tick
        // sent later than the sink allows is not held to its frame.
        std::vector<double> ticks, frames;
        size_t message = 0;
        for (const SentTick& t : sent) {
            const long frame = seen[message].frame;
            for (; message < pattern.size() && pattern[message].tick == t.tick; ++message) {
                if (t.inTime) {
                    EXPECT_EQ(seen[message].frame, frame) << "message " << message;
                }
            }
            if (!t.inTime) continue;
            ticks.push_back(t.tick);
            frames.push_back(static_cast<double>(frame - seen[0].frame));
        }
        // The straight line through them by least squares.
        const FittedLine line = FitLine(ticks, frames);
        const double nominal = 48000.0 * PATTERN_TICK_NS / 1e9;  // frames a tick
        EXPECT_NEAR(line.slope, nominal, nominal * 1e-3);
        // On its frame give or take the rounding of a frame: every tick within
        // two frames of the line, all but one in a hundred within one.
        double worst = 0;
        int worstTick = 0;
        size_t beyondOne = 0;
        for (size_t i = 0; i < ticks.size(); ++i) {
            const double off = std::abs(frames[i] - (line.intercept + line.slope * ticks[i]));
            if (off > 1.0) ++beyondOne;
            if (off > worst) {
                worst = off;
                worstTick = static_cast<int>(ticks[i]);
            }
        }
        EXPECT_LE(worst, 2.0) << "tick " << worstTick << " is " << worst
                              << " frames off its place (runs spoiled before:" << spoiled << ")\n"
                              << DumpPrinted();
        EXPECT_LE(beyondOne, ticks.size() / 100) << "ticks more than a frame off their place";
        return;
    }
    GTEST_SKIP() << "every run was spoiled by the machine:" << spoiled << "\n"
                 << miditest::ReadText(jackdLog_).substr(0, 2000);
}

std::mutex arrivedLock;
std::vector<std::vector<uint8_t>> arrived;  // one per deliver
void Arrive(const uint8_t* bytes, int count) {
    std::lock_guard<std::mutex> lock(arrivedLock);
    arrived.emplace_back(bytes, bytes + count);
}

TEST_F(JackPorts, AnInPortDeliversEverythingThatArrives) {
    {
        std::lock_guard<std::mutex> lock(arrivedLock);
        arrived.clear();
    }
    std::string error;
    ASSERT_TRUE(OpenWithRetry([&] { return OpenMidiOutSinks({"jack"}, error); }, error)) << error;
    // Named: connected to our own MIDI OUT, the only port of that name.
    ASSERT_TRUE(OpenWithRetry(
        [&] { return OpenMidiInSources({"jack:KALIMBORATRON"}, Arrive, error); }, error))
        << error;
    const std::vector<std::vector<uint8_t>> messages = {
        {0x90, 0x3C, 0x64}, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {0xF8}, {0xFE},
        {0x80, 0x3C, 0x00},
    };
    auto wholePhrase = [&] {
        return std::search(arrived.begin(), arrived.end(), messages.begin(), messages.end()) !=
               arrived.end();
    };
    bool all = SendUntilSeen(messages, [&] {
        std::lock_guard<std::mutex> lock(arrivedLock);
        return wholePhrase();
    });
    CloseMidiInSources();
    std::lock_guard<std::mutex> lock(arrivedLock);
    EXPECT_TRUE(all);
    // Each delivery is one whole message, byte for byte (sysex included).
    for (const std::vector<uint8_t>& m : arrived)
        EXPECT_NE(std::find(messages.begin(), messages.end(), m), messages.end());
}

TEST(JackWithoutAServer, APortCannotOpenAndSaysWhy) {
    ScopedEnv serverName("JACK_DEFAULT_SERVER", "kaltest-none-" + std::to_string(getpid()));
    ScopedEnv noAutoStart("JACK_NO_START_SERVER", "1");
    std::string error;
    EXPECT_FALSE(OpenMidiOutSinks({"log:" + miditest::TempPath("x.log"), "jack"}, error));
    EXPECT_EQ(error, "--midi-out jack: no JACK server is running (server 'kaltest-none-" +
                         std::to_string(getpid()) + "')");
    EXPECT_FALSE(OpenMidiInSources({"jack"}, Arrive, error));
    EXPECT_EQ(error.rfind("--midi-in jack: ", 0), 0u) << error;
    CloseMidiOutSinks();
}

// Wherever the ALSA sequencer is missing, alsa says so in one line.
TEST(Alsa, OpensOrSaysWhyInOneLine) {
    std::string error;
    if (OpenMidiOutSinks({"alsa"}, error)) {
        CloseMidiOutSinks();
    } else {
        EXPECT_EQ(error.rfind("--midi-out alsa: ", 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    if (OpenMidiInSources({"alsa"}, Arrive, error)) {
        CloseMidiInSources();
    } else {
        EXPECT_EQ(error.rfind("--midi-in alsa: ", 0), 0u) << error;
    }
}

}  // namespace

TEST_F(JackPorts, TheListOfPortsShowsWhatMidiOutCanReachAndTheNumberThatPicksIt) {
    StartDump();
    std::vector<std::string> outs;
    std::string error;
    ASSERT_TRUE(OpenWithRetry(
        [&] { return ListRtMidiPorts(RtMidiSystem::JACK, true, outs, error); }, error))
        << error;
    const auto dump = std::find(outs.begin(), outs.end(), DumpPort());
    ASSERT_NE(dump, outs.end()) << "ports: " << ::testing::PrintToString(outs);
    // The number is the port's index: "--midi-out jack:N" opens it.
    ASSERT_TRUE(OpenMidiOutSinks({"jack:" + std::to_string(dump - outs.begin())}, error)) << error;
    EXPECT_TRUE(SendUntilSeen(PHRASE, [&] { return DumpShows(PHRASE_HEX); })) << DumpPrinted();
    std::vector<std::string> ins;
    ASSERT_TRUE(ListRtMidiPorts(RtMidiSystem::JACK, false, ins, error)) << error;
    EXPECT_EQ(std::find(ins.begin(), ins.end(), DumpPort()), ins.end());  // an input only
}
