// The directory browser end to end: a directory made, listed, entered and
// made current, and a song saved there.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

class Directories : public EndToEndTest {
  protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        CopyData();
    }
    RunResult Run(const std::string& script) { return RunProgram(script); }
    fs::path Shot(const std::string& name) { return dir / name; }
};

const char* const PAST_TITLE = "wait 200\nkey Space\nwait 100\n";

bool Contains(const fs::path& file, const std::string& text) {
    return ReadFile(file).find(text) != std::string::npos;
}

TEST_F(Directories, AChosenDirectoryIsWhereTheSongIsSaved) {
    // A file without an extension is no directory; a directory with one is.
    std::ofstream(dir / "kal" / "README") << "not a directory\n";
    fs::create_directories(dir / "kal" / "OLD.DIR");
    const std::string script =
        std::string(PAST_TITLE) +
        // GROOVE into memory.
        "key l\nkey s\nkey Right\nkey Enter\nwait 2000\n"
        // MAKE DIRECTORY NEWDIR, then the same name again: refused.
        "key o\nkey d\nwait 50\ntype newdir\nwait 500\nkey Enter\nwait 50\n"
        "key d\nwait 50\ntype NEWDIR\nwait 500\nkey Enter\nwait 500\nscreenshot exists.png\nkey n\n"
        "wait 50\n"
        // CHANGE DIRECTORY: GROOVE, NEWDIR, OLD.DIR, SWEEP, WALTZ.
        "key h\nwait 50\nscreenshot browser.png\nkey Down\nkey Enter\nwait 50\n"
        // Up to the root, which shows the new current directory and the drives.
        "key Esc\nwait 50\nkey Esc\nwait 50\nscreenshot root.png\n"
        "key Esc\nwait 50\nkey Esc\nwait 50\n"
        // SAVE "A SONG".
        "key v\nkey s\nwait 2000\n";
    RunResult r = Run(script);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectMatchesGolden(Shot("exists.png"), "shell/colour_make_directory_exists.png");
    ExpectMatchesGolden(Shot("browser.png"), "shell/colour_browser.png");
    ExpectMatchesGolden(Shot("root.png"), "shell/colour_browser_root.png");
    const fs::path made = dir / "kal" / "NEWDIR";
    ASSERT_TRUE(fs::is_directory(made));
    EXPECT_TRUE(Contains(made / "index.kal", "GROOVE")) << "the save went to NEWDIR";
    EXPECT_TRUE(fs::exists(made / "GROOVE.trk"));
    EXPECT_TRUE(fs::exists(made / "GROOVE.000"));
    EXPECT_TRUE(fs::exists(dir / "kal" / "GROOVE.trk")) << "the old files stay";
}

TEST_F(Directories, ClicksChooseTheDirectoryAndEveryListFollows) {
    // AAA (the first line) holds a bank index of its own; D: is another disk.
    fs::create_directories(dir / "kal" / "AAA");
    std::ofstream(dir / "kal" / "AAA" / "BNK_PAT.NDX", std::ios::binary)
        << std::string("\x05ZBANK   \x00", 10);
    fs::create_directories(dir / "disk" / "SONGS");
    const std::string script =
        std::string(PAST_TITLE) + "key l\nkey s\nkey Right\nkey Enter\nwait 2000\n" +
        // OPTIONS H; a click on AAA enters it; right clicks go up to the root.
        "key o\nkey h\nwait 50\nclick left 420 68\nwait 100\nscreenshot entered.png\n"
        "click right 420 68\nwait 100\nclick right 420 68\nwait 100\n"
        // A click on D: shows that disk without making it current.
        "click left 440 38\nwait 100\nscreenshot disk.png\nkey Esc\nwait 50\nkey Esc\nwait 50\n"
        // The bank list is AAA's; the song is saved in AAA.
        "key l\nkey b\nwait 50\nscreenshot banks.png\nkey Esc\nkey Esc\n"
        "key v\nkey s\nwait 2000\n";
    RunResult r = RunCommand(std::string(KALIMBORATRON) + " --start-dir " + dir.string() +
                                 " --drive D=" + (dir / "disk").string() + " --script " +
                                 Script(script).string(),
                             dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectMatchesGolden(Shot("entered.png"), "library/colour_browser_clicked.png");
    ExpectMatchesGolden(Shot("disk.png"), "library/colour_browser_other_disk.png");
    ExpectMatchesGolden(Shot("banks.png"), "library/colour_bank_list_after_directory.png");
    EXPECT_TRUE(Contains(dir / "kal" / "AAA" / "index.kal", "GROOVE")) << "the save went to AAA";
    EXPECT_TRUE(fs::exists(dir / "kal" / "AAA" / "GROOVE.trk"));
    EXPECT_TRUE(fs::is_empty(dir / "disk" / "SONGS"));
}

TEST_F(Directories, UnsafeDirectoryNamesAreRefused) {
    const std::string script = std::string(PAST_TITLE) +
                               "key o\nkey d\nwait 50\ntype CON\nwait 500\nkey Enter\nwait 50\n"
                               "key n\nwait 50\n";
    RunResult r = Run(script);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const auto& e : fs::directory_iterator(dir / "kal"))
        EXPECT_FALSE(e.is_directory()) << e.path();
}

}  // namespace
