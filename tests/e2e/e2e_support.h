// What the end-to-end tests share: running a program, reading its files and
// screenshots, a fresh directory per test.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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
    fs::path dir;
};
