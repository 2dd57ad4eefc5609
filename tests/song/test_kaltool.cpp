// kaltool as users run it: output and exit codes. The dump of a small song is
// a golden file (UPDATE_GOLDEN=1 rewrites it).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kaltool_run.h"
#include "song_test_support.h"

// Runs kaltool as a separate process on a library that the song store wrote into the test
// directory. The tool sees the files and nothing of the model in memory, so tests call
// WriteLibrary first, may then damage files, and judge the run by its output and exit code. In
// these tests 0 means success, 1 that check found problems, and 2 a wrong call or something named
// that does not exist.
class KaltoolTest : public SongStoreTest {
  protected:
    // A small library written through the model: two songs.
    void WriteLibrary() {
        songModel.songName = Name("DEMO");
        TrackHeader* a = MakeTrack(0, Concat({OneNoteBar(60), {0xF8, 0xF8, 0x00, 0xF9}, END_BAR}));
        a->comment = MakeShortString<COMMENT_LENGTH>("LEAD");
        a->channel = 1;
        TrackHeader* b = MakeTrack(5, Concat({{0x00, 0xC9, 0x10, 0x00, 0xF0, 0x7E, 0x7F, 0x09, 0x01,
                                               0xF7, 0xF8, 0xF8, 0x00, 0xF9},
                                              END_BAR}));
        b->comment = MakeShortString<COMMENT_LENGTH>("DRUMS");
        b->channel = 9;
        b->loop = 1;
        AppendSignature(1, 4, 4, 120);
        AppendSignature(2, 3, 4, 100);
        ASSERT_EQ(SaveSong(), DOS_OK);
        CreateEmptySong(Name("ALPHA"));
        ASSERT_EQ(SaveSong(), DOS_OK);
        ResetSongStore();
    }
};

// A missing command, an unknown command, a missing argument, a directory that is not there and an
// unknown song all end with 2. That keeps them apart from the 1 that check gives for a damaged
// library.
TEST_F(KaltoolTest, HelpAndUsage) {
    ToolRun help = RunKaltool("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("kaltool check DIR"), std::string::npos);
    EXPECT_EQ(RunKaltool("").exitCode, 2);
    EXPECT_EQ(RunKaltool("frobnicate " + dir).exitCode, 2);
    EXPECT_EQ(RunKaltool("list").exitCode, 2);
    EXPECT_EQ(RunKaltool("list " + dir + "/nowhere").exitCode, 2);
    EXPECT_EQ(RunKaltool("dump " + dir + " NOSUCH").exitCode, 2);
}

TEST_F(KaltoolTest, ListInSongListOrder) {
    WriteLibrary();
    ToolRun list = RunKaltool("list " + dir);
    EXPECT_EQ(list.exitCode, 0);
    // WriteLibrary saves DEMO before ALPHA, so the index file has them the other way round. The
    // output must follow the sorted list.
    EXPECT_EQ(list.out, "ALPHA\nDEMO\n");
}

TEST_F(KaltoolTest, DumpMatchesTheGoldenFile) {
    WriteLibrary();
    ToolRun dump = RunKaltool("dump " + dir + " DEMO");
    ASSERT_EQ(dump.exitCode, 0);
    // One event line is checked apart from the golden file, so rewriting that file cannot hide a
    // dump that lost its events. 3C is the note 60 given to OneNoteBar.
    EXPECT_NE(dump.out.find("    00 90 3C 64\n"), std::string::npos);
    const std::string golden = std::string(GOLDEN_DIR) + "/dump_demo.txt";
    if (std::getenv("UPDATE_GOLDEN") != nullptr) {
        std::ofstream(golden, std::ios::binary) << dump.out;
    }
    // Reads the file back even after an update, so a rewrite that did not reach the disk still
    // fails. If the file is missing, the expected text is empty and the comparison fails too.
    std::ifstream in(golden, std::ios::binary);
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(dump.out, expected.str()) << "rewrite with UPDATE_GOLDEN=1 after a deliberate change";
}

TEST_F(KaltoolTest, CheckExitCodes) {
    WriteLibrary();
    ToolRun clean = RunKaltool("check " + dir);
    EXPECT_EQ(clean.exitCode, 0);
    EXPECT_NE(clean.out.find("2 songs, 0 problems"), std::string::npos);
    // Cuts the event file off inside the system-exclusive message, after F0 7E, so the closing F7
    // is gone.
    WriteDosFile("DEMO.005", {0x00, 0xC9, 0x10, 0x00, 0xF0, 0x7E});
    ToolRun damaged = RunKaltool("check " + dir);
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_NE(damaged.out.find("song DEMO\n  DEMO.005: a system-exclusive message has no 0xF7"),
              std::string::npos)
        << damaged.out;
}

// Song files the loader passes over without a word are reported, and the
// check fails; a song whose last track was deleted is no fault.
TEST_F(KaltoolTest, CheckReportsSongFilesThatCannotBeLoaded) {
    namespace fs = std::filesystem;
    // One way to damage the library and the line check must print for it. The lambdas capture
    // nothing, so they convert to the plain function pointer and receive the directory as an
    // argument.
    struct Case {
        const char* name;
        void (*damage)(const fs::path& dir);
        const char* report;  // "" for none
    };
    const Case cases[] = {
        {"index.kal a directory",
         [](const fs::path& d) {
             fs::remove(d / "index.kal");
             fs::create_directory(d / "index.kal");
         },
         "index.kal: is not a readable file"},
        {"index.kal a FIFO",
         [](const fs::path& d) {
             fs::remove(d / "index.kal");
             // Opening a FIFO for reading normally waits for a writer. The tool has to look at the
             // kind of file first, or this case would hang instead of failing.
             mkfifo((d / "index.kal").c_str(), 0644);
         },
         "index.kal: is not a readable file"},
        {"DEMO.trk a directory",
         [](const fs::path& d) {
             fs::remove(d / "DEMO.trk");
             fs::create_directory(d / "DEMO.trk");
         },
         "DEMO.trk: cannot be read"},
        {"DEMO.trk missing", [](const fs::path& d) { fs::remove(d / "DEMO.trk"); },
         "DEMO.trk: missing while DEMO.sig and 2 event files exist"},
        {"DEMO.trk empty", [](const fs::path& d) { fs::resize_file(d / "DEMO.trk", 0); },
         "DEMO.trk: empty while DEMO.sig and 2 event files exist"},
        {"DEMO.sig a directory",
         [](const fs::path& d) {
             fs::remove(d / "DEMO.sig");
             fs::create_directory(d / "DEMO.sig");
         },
         "DEMO.sig: cannot be read"},
        {"the last track deleted",
         [](const fs::path& d) {
             // Both event files stay behind here. What separates this from the missing DEMO.trk
             // above is that DEMO.sig is gone as well, so leftover event files alone are not
             // reported.
             fs::remove(d / "DEMO.trk");
             fs::remove(d / "DEMO.sig");
         },
         ""},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh library. The removal is recursive because an earlier case
        // may have put a directory where a file belongs.
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
        WriteLibrary();
        // Several cases depend on DEMO.sig, which exists because the song has signature entries.
        // This stops the test if the library no longer provides it.
        ASSERT_TRUE(fs::exists(fs::path(dir) / "DEMO.sig")) << c.name;
        c.damage(dir);
        ToolRun check = RunKaltool("check " + dir);
        if (*c.report == '\0') {
            EXPECT_EQ(check.exitCode, 0) << c.name << "\n" << check.out;
        } else {
            EXPECT_EQ(check.exitCode, 1) << c.name << "\n" << check.out;
            EXPECT_NE(check.out.find(c.report), std::string::npos) << c.name << "\n" << check.out;
        }
    }
}
