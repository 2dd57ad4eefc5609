// The real-port path: a jack sink's messages reach jack_midi_dump through a
// JACK server of the test's own (dummy back end, its own server name, no
// realtime scheduling), which the test starts, stops and cleans up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "midi_test_util.h"
#include "platform/midi_port.h"
#include "tools/child_process.h"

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

// JACK keeps a registry of at most eight servers, and a killed server's
// entry is only reclaimed by a server of the same name. So the tests use a
// few fixed names, each taken by holding a lock on its file (released
// whatever way the process ends): never more than JACK_SLOTS of ours.
constexpr int JACK_SLOTS = 6;

class ServerSlot {
  public:
    // Waits (up to a minute) for a free name.
    ServerSlot() {
        auto deadline = Clock::now() + std::chrono::seconds(60);
        while (fd_ < 0 && Clock::now() < deadline) {
            for (int slot = 1; slot <= JACK_SLOTS && fd_ < 0; ++slot) {
                std::string lock = std::filesystem::temp_directory_path() /
                                   ("kaltest-jack-" + std::to_string(slot) + ".lock");
                int fd = open(lock.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
                if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
                    fd_ = fd;
                    name_ = "kaltest-" + std::to_string(slot);
                } else if (fd >= 0) {
                    close(fd);
                }
            }
            if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    ~ServerSlot() {
        if (fd_ >= 0) close(fd_);
    }
    ServerSlot(const ServerSlot&) = delete;
    ServerSlot& operator=(const ServerSlot&) = delete;
    const std::string& name() const { return name_; }

  private:
    int fd_ = -1;
    std::string name_;
};

// Starts the server before each test and stops it after; skips the test
// where JACK cannot start at all.
class JackPorts : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tools_.Installed())
            GTEST_SKIP()
                << "JACK is not installed here (jackd, jack_midi_dump, jack_lsp, jack_connect)";
        // A server name no one else uses: nothing outside the test is touched.
        slot_ = std::make_unique<ServerSlot>();
        ASSERT_FALSE(slot_->name().empty())
            << "all " << JACK_SLOTS << " test server names stay taken";
        RemoveServerFiles();  // of a server of this name that was killed
        std::string server = slot_->name();
        serverName_ = std::make_unique<ScopedEnv>("JACK_DEFAULT_SERVER", server);
        noAutoStart_ = std::make_unique<ScopedEnv>("JACK_NO_START_SERVER", "1");
        jackdLog_ = miditest::TempPath("jackd.log");
        lspOut_ = miditest::TempPath("jack_lsp.out");
        jackd_ = std::make_unique<Child>(
            std::vector<std::string>{tools_.jackd, "--no-realtime", "-n", server, "-t", "10000",
                                     "-d", "dummy", "-r", "48000", "-p", "256"},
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
    std::unique_ptr<ServerSlot> slot_;
    std::unique_ptr<ScopedEnv> serverName_, noAutoStart_;
    std::unique_ptr<Child> jackd_, dump_;
    std::string jackdLog_, lspOut_, dumpOut_;
};

void SendAll(const std::vector<std::vector<uint8_t>>& messages) {
    for (const std::vector<uint8_t>& m : messages)
        MidiOutSend({}, m.data(), static_cast<int>(m.size()));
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
    MidiOutClick({}, true);  // the click is the card's own: it never reaches a port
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

// The frames (jack_midi_dump -a: JACK's frame time) at which the dump saw
// each of the note-ons 90 KEY 64 for key in keys, in that order; empty
// until it has seen them all.
std::vector<long> FramesOf(const std::string& dump, const std::vector<int>& keys) {
    std::vector<long> frames;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line) && frames.size() < keys.size();) {
        std::istringstream words(HexOnly(line));
        long frame = 0;
        char colon = 0;
        std::string status, key, velocity;
        if (!(words >> frame >> colon >> status >> key >> velocity) || colon != ':') continue;
        char expected[8];
        std::snprintf(expected, sizeof expected, "%02x", keys[frames.size()]);
        if (status == "90" && key == expected && velocity == "64") frames.push_back(frame);
    }
    if (frames.size() < keys.size()) frames.clear();
    return frames;
}

// Messages sent 1 ms apart leave 48 frames apart (48 kHz), not together at
// the start of the next period: the sink keeps each one's place within the
// period.
TEST_F(JackPorts, MessagesKeepTheirTimingWithinThePeriod) {
    StartDump(true);
    std::string error;
    ASSERT_TRUE(OpenWithRetry(
        [&] { return OpenMidiOutSinks({"jack:" + std::string(DUMP_CLIENT)}, error); }, error))
        << error;
    const std::vector<std::vector<uint8_t>> ready = {{0x90, 0x30, 0x64}};
    ASSERT_TRUE(SendUntilSeen(ready, [&] { return DumpShows({"90 30 64"}); })) << DumpPrinted();
    constexpr int BURST = 24;  // several periods of 256 frames
    std::vector<int> keys;
    for (int i = 0; i < BURST; ++i) keys.push_back(0x40 + i);
    // Due times 1 ms apart from one origin, so that a late wake-up does not
    // shift the rest.
    const auto origin = Clock::now() + std::chrono::milliseconds(20);
    for (int i = 0; i < BURST; ++i) {
        std::this_thread::sleep_until(origin + std::chrono::milliseconds(i));
        const uint8_t note[] = {0x90, static_cast<uint8_t>(keys[i]), 0x64};
        MidiOutSend({}, note, 3);
    }
    std::vector<long> frames;
    ASSERT_TRUE(WaitFor(
        [&] {
            frames = FramesOf(miditest::ReadText(dumpOut_), keys);
            return !frames.empty();
        },
        OUTPUT_TIMEOUT))
        << DumpPrinted();
    // A loaded machine may wake a sleeper late now and then; most steps are
    // one millisecond, and the burst as a whole lasts BURST - 1 of them.
    int near = 0;
    for (int i = 1; i < BURST; ++i)
        if (std::abs(frames[i] - frames[i - 1] - 48) <= 12) ++near;
    EXPECT_GE(near, (BURST - 1) * 3 / 4) << DumpPrinted();
    EXPECT_NEAR(frames.back() - frames.front(), (BURST - 1) * 48, 48) << DumpPrinted();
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
