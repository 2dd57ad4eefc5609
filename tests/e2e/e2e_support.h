// What the end-to-end tests share: running a program, reading its files and
// screenshots, a fresh directory per test.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/golden_image.h"

namespace fs = std::filesystem;

struct RunResult {
    int exitCode = -1;
    std::string out, err;
};

inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// With KAL_KEEP_RUNS=DIR in the environment, a copy of the test's directory
// after every run goes to DIR/<test>/<run>, to compare the outputs of two
// builds file by file.
inline void KeepRunOutputs(const fs::path& dir) {
    const char* keep = std::getenv("KAL_KEEP_RUNS");
    if (!keep || !*keep) return;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test) return;
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    for (char& c : name)
        if (c == '/') c = '_';
    fs::path base = fs::path(keep) / name;
    int run = 0;
    while (fs::exists(base / std::to_string(run))) ++run;
    fs::create_directories(base);
    fs::copy(dir, base / std::to_string(run), fs::copy_options::recursive);
}

// Runs a command line through the shell; stdout and stderr go to files.
inline RunResult RunCommand(const std::string& command, const fs::path& dir) {
    fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
    std::string full = command + " >" + out.string() + " 2>" + err.string() + " </dev/null";
    int status = std::system(full.c_str());
    KeepRunOutputs(dir);
    RunResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
}

// The script that goes past the title and loads song from the LOAD menu's
// song list, whose names are listed in its order.
template <typename Names>
std::string LoadSongScript(const Names& listed, const std::string& song) {
    std::string s = "wait 200\nkey Space\nwait 100\nkey l\nkey s\nkey Right\n";
    const auto position =
        std::find(std::begin(listed), std::end(listed), song) - std::begin(listed);
    for (int i = 0; i < position; ++i) s += "key Down\n";
    return s + "key Enter\nwait 2000\n";
}

// A line of the MIDI log: its time and the bytes of the message.
struct MidiLogLine {
    long long timeUs = 0;
    std::vector<int> bytes;
};

// The lines of a MIDI log, its comment lines ("#") left out.
inline std::vector<MidiLogLine> ParseMidiLog(const std::string& text) {
    std::vector<MidiLogLine> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find('#') != std::string::npos) continue;
        std::istringstream words(line);
        MidiLogLine l;
        words >> l.timeUs;
        for (std::string w; words >> w;) l.bytes.push_back(std::stoi(w, nullptr, 16));
        lines.push_back(l);
    }
    return lines;
}

// The song records of index.kal: a length byte and the name first.
constexpr size_t INDEX_RECORD = 185;

// The offset of song's record in the text of index.kal, or, without one,
// an offset past the last whole record.
inline size_t IndexRecordAt(const std::string& index, const std::string& song) {
    size_t at = 0;
    while (at + INDEX_RECORD <= index.size() &&
           (static_cast<unsigned char>(index[at]) != song.size() ||
            index.compare(at + 1, song.size(), song) != 0))
        at += INDEX_RECORD;
    return at;
}

// A format-0 MIDI file of 1000 ticks a quarter at 120 (0.5 ms a tick), for
// --midi-in smf: events as (delta ticks, bytes).
inline std::string Smf(const std::vector<std::pair<int, std::vector<int>>>& events) {
    std::string track;
    auto vlq = [&](int n) {
        std::string b(1, static_cast<char>(n & 0x7F));
        for (n >>= 7; n > 0; n >>= 7) b.insert(b.begin(), static_cast<char>((n & 0x7F) | 0x80));
        track += b;
    };
    for (const auto& [delta, bytes] : events) {
        vlq(delta);
        for (int b : bytes) track += static_cast<char>(b);
    }
    track += std::string("\x00\xFF\x2F\x00", 4);
    auto be32 = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    return "MThd" + be32(6) + std::string("\x00\x00\x00\x01\x03\xE8", 6) + "MTrk" +
           be32(static_cast<uint32_t>(track.size())) + track;
}

class EndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kal-e2e-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // A failed test leaves its directory (screenshots, logs) to look at.
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir);
    }
    fs::path Script(const std::string& text) {
        fs::path p = dir / "script.txt";
        std::ofstream(p) << text;
        return p;
    }
    // The shipped data directory with the demo library, copied into the test's.
    void CopyData() { fs::copy(fs::path(SOURCE_DIR) / "data", dir, fs::copy_options::recursive); }
    // The program in the test's directory on a script, its MIDI output
    // logged to midi.log; options go before the others.
    RunResult RunProgram(const std::string& script, const std::string& options = "") {
        return RunCommand(std::string(KALIMBORATRON) + options + " --start-dir " + dir.string() +
                              " --midi-out log:" + (dir / "midi.log").string() + " --script " +
                              Script(script).string(),
                          dir);
    }
    // kaltool dump of a song of the library in kal/.
    std::string SongDump(const std::string& song) {
        RunResult r =
            RunCommand(std::string(KALTOOL) + " dump " + (dir / "kal").string() + " " + song, dir);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
    // kaltool check finds the library in kal/ whole.
    void ExpectLibraryChecks() {
        RunResult r = RunCommand(std::string(KALTOOL) + " check " + (dir / "kal").string(), dir);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    fs::path dir;
};
