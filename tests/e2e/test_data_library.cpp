// The bundled library is what the data tool writes: regenerating it gives the
// same bytes, and the song store reads it without a repair.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps line-end translation from hiding a difference. A file that cannot be opened
// gives an empty string, so callers check that it exists first.
std::string Bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DataLibrary, BundledFilesAreWhatTheToolWrites) {
    fs::path dir = fs::temp_directory_path() / ("kal-data-" + std::to_string(getpid()));
    // A process id can come round again, and a failed ASSERT leaves the directory behind, so old
    // output is cleared before the tool runs.
    fs::remove_all(dir);
    ASSERT_EQ(std::system((std::string(MAKE_LIBRARY) + " " + dir.string()).c_str()), 0);
    fs::path bundled = fs::path(SOURCE_DIR) / "data";
    int compared = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        fs::path relative = fs::relative(entry.path(), dir);
        ASSERT_TRUE(fs::exists(bundled / relative)) << relative << " is not in data/";
        EXPECT_EQ(Bytes(entry.path()), Bytes(bundled / relative))
            << relative << " differs: rebuild data/ with the library_data target";
        ++compared;
    }
    // The loop above cannot see a bundled file the tool no longer writes; this one goes the other
    // way.
    for (const auto& entry : fs::recursive_directory_iterator(bundled)) {
        if (!entry.is_regular_file() || entry.path().filename() == "README.md") continue;
        EXPECT_TRUE(fs::exists(dir / fs::relative(entry.path(), bundled)))
            << entry.path() << " is not written by the tool";
    }
    // A tool that wrote nothing but returned 0 would pass the first loop without one comparison.
    EXPECT_GE(compared, 4 + 12);
    std::string check = std::string(KALTOOL) + " check " + (dir / "kal").string() + " >/dev/null";
    EXPECT_EQ(std::system(check.c_str()), 0);
    fs::remove_all(dir);
}

}  // namespace
