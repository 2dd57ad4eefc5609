// What the end-to-end tests share: running a program, reading its files and
// screenshots, a fresh directory per test.
#pragma once

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint32_t At(int x, int y) const {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
};

inline Image ReadPng(const fs::path& path) {
    Image image;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return image;
    png.format = PNG_FORMAT_RGB;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) image = Image{};
    return image;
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

// Compares a screenshot with tests/golden/NAME pixel by pixel; with
// UPDATE_GOLDEN=1 in the environment the golden file is rewritten instead.
inline void ExpectMatchesGolden(const fs::path& shot, const std::string& name) {
    fs::path golden = fs::path(GOLDEN_DIR) / name;
    const char* update = std::getenv("UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        fs::create_directories(golden.parent_path());
        fs::copy_file(shot, golden, fs::copy_options::overwrite_existing);
        return;
    }
    Image want = ReadPng(golden), got = ReadPng(shot);
    ASSERT_GT(want.width, 0) << "no golden " << golden << " (make it with UPDATE_GOLDEN=1)";
    ASSERT_EQ(got.width, want.width) << name;
    ASSERT_EQ(got.height, want.height) << name;
    long differing = 0;
    int firstX = -1, firstY = -1;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            if (got.At(x, y) != want.At(x, y)) {
                if (differing++ == 0) firstX = x, firstY = y;
            }
    EXPECT_EQ(differing, 0) << name << ": " << differing << " pixels differ, the first at ("
                            << firstX << ", " << firstY << "); the screenshot is " << shot;
}
