// kaltool import and export as users run them: the library they write, the
// report, and what is refused without writing anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kaltool_run.h"
#include "smf_test_support.h"
#include "song/song_check.h"
#include "song_test_support.h"

namespace {

using smftest::File;
using smftest::Track;

// A directory is listed in no fixed order, so the names are sorted before tests compare them.
std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// At 480 ticks per quarter a 4/4 bar is 1920 ticks long. The tempo goes from 500000 microseconds
// per quarter (120) to 600000 (100) at tick 1000, inside bar 1, so the import has to move that
// change to bar 2. Starts and lengths are multiples of 4, so scaling to 120 ticks per quarter
// rounds nothing.
Bytes TwoTrackSong() {
    Track conductor;
    conductor.Tempo(0, 500000).Signature(0, 4, 2).Tempo(1000, 600000).End(1920);
    Track lead;
    lead.Name("Lead").At(0, {0xC0, 33});
    for (uint32_t i = 0; i < 16; ++i) lead.Note(i * 120, 100, 0, static_cast<uint8_t>(60 + i), 90);
    lead.EndHere();
    Track bass;
    bass.Name("Bass").Note(0, 900, 1, 36, 100).Note(960, 900, 1, 38, 100).EndHere();
    return File(1, 480, {conductor, lead, bass});
}

}  // namespace

// Writes a MIDI file, runs the tool on it, and looks at the library directory, the reports and the
// exit codes. A test may point midi at another path before it calls WriteMidi, since Import and
// TearDown read the member when they run.
class KaltoolSmfTest : public SongStoreTest {
  protected:
    void SetUp() override {
        SongStoreTest::SetUp();
        // The input lies beside the library directory, not in it, so FilesIn(dir) shows what the
        // tool wrote and nothing else.
        midi = dir + "-in.mid";
    }
    void TearDown() override {
        std::filesystem::remove(midi);
        SongStoreTest::TearDown();
    }
    void WriteMidi(const Bytes& bytes) {
        std::ofstream out(midi, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ToolRun Import(const std::string& extra = "") {
        // The path is quoted because one test uses a file name with a space. Anything passed as
        // extra must begin with a space of its own.
        return RunKaltool("import '" + midi + "' " + dir + extra);
    }
    std::string midi;
};

TEST_F(KaltoolSmfTest, ImportWritesASongTheLibraryLoads) {
    WriteMidi(TwoTrackSong());
    ToolRun run = Import(" BASSLINE");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The whole report is compared, so spacing and order count. Channels are printed from 1 though
    // they are stored from 0, and the 18 notes are the 16 of the lead plus the 2 of the bass.
    EXPECT_EQ(run.out,
              "track  1  \"Lead\"                  channel  1  notes     16  bars 1\n"
              "track  2  \"Bass\"                  channel  2  notes      2  bars 1\n"
              "song BASSLINE: 2 tracks, 18 notes, 1 bars, tempo 120, 4/4, 2 signature entries\n"
              "ticks rounded to 120 per quarter note: largest shift 0.00 tick\n"
              "1 tempo or time-signature change inside a bar moved to the next bar line (bar 2)\n");
    EXPECT_EQ(FilesIn(dir),
              (std::vector<std::string>{"BASSLINE.000", "BASSLINE.001", "BASSLINE.sig",
                                        "BASSLINE.trk", "index.kal"}));
    ToolRun check = RunKaltool("check " + dir);
    EXPECT_EQ(check.exitCode, 0) << check.out;
    EXPECT_EQ(RunKaltool("list " + dir).out, "BASSLINE\n");

    // The tool wrote the index in another process, so the list in this one must be built before
    // LoadSong can find the song.
    BuildSongList();
    songModel.songName = Name("BASSLINE");
    ASSERT_TRUE(LoadSong(false));
    // The program change at the start of the lead ends up in the track header and also in the
    // song's table of channel programs.
    EXPECT_EQ(songModel.trackHeaders[0]->program, 33);
    EXPECT_EQ(songModel.channelSettings.channelPrograms[0], 33);
    EXPECT_EQ(songModel.trackHeaders[1]->channel, 1);
    EXPECT_EQ(engineSettings.tempo, 120);
    ASSERT_NE(songModel.signatureList, nullptr);
    ASSERT_NE(songModel.signatureList->next, nullptr);
    EXPECT_EQ(songModel.signatureList->next->bar, 2);
    // 60000000 / 600000 gives 100 beats per minute.
    EXPECT_EQ(songModel.signatureList->next->tempo, 100);
}

TEST_F(KaltoolSmfTest, TheSongIsNamedAfterTheFile) {
    // Without a name argument the file's name is put in capitals and cut to eight characters. The
    // member is changed, not a local copy, so TearDown removes this file.
    midi = dir + "-my tune.mid";
    WriteMidi(TwoTrackSong());
    ToolRun run = Import();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The temporary directory's name is kal-song-XXXXXX: "KAL-SONG".
    EXPECT_EQ(RunKaltool("list " + dir).out, "KAL-SONG\n");
}

TEST_F(KaltoolSmfTest, AnExistingSongIsReplacedOnlyWhenAsked) {
    WriteMidi(TwoTrackSong());
    ASSERT_EQ(Import(" Tune").exitCode, 0);
    const std::vector<std::string> before = FilesIn(dir);
    const Bytes index = ReadDosFile(INDEX_FILE);

    // The second file has a single track on channel 5, so the checks after the replacement can
    // tell it from the first song, whose tracks use channels 0 and 1.
    Track one;
    one.Note(0, 60, 5, 70, 100).EndHere();
    WriteMidi(File(0, 96, {one}));
    ToolRun refused = Import(" TUNE");  // DOS names ignore case: the same files
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("already holds a song Tune"), std::string::npos) << refused.err;
    // Comparing both the file names and the index bytes shows that the refusal came before
    // anything was written.
    EXPECT_EQ(FilesIn(dir), before);
    EXPECT_EQ(ReadDosFile(INDEX_FILE), index);

    ToolRun replaced = RunKaltool("import --replace " + midi + " " + dir + " TUNE");
    ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
    EXPECT_EQ(RunKaltool("list " + dir).out, "Tune\n");  // one record, its own spelling
    BuildSongList();
    songModel.songName = Name("Tune");
    ASSERT_TRUE(LoadSong(false));
    EXPECT_NE(songModel.trackHeaders[0], nullptr);
    EXPECT_EQ(songModel.trackHeaders[0]->channel, 5);
    EXPECT_EQ(songModel.trackHeaders[1], nullptr);  // the old second track is gone
}

TEST_F(KaltoolSmfTest, RefusalsSayWhyAndWriteNothing) {
    // The file header takes 14 bytes and the first track's tag 4 more, so byte 21 is the lowest
    // byte of that track's length. 0xFF makes the track claim 255 bytes, more than are left in the
    // file.
    Bytes pastTheEnd = TwoTrackSong();
    pastTheEnd[21] = 0xFF;
    Bytes truncated = TwoTrackSong();
    // Cutting off 20 bytes leaves the length fields as they were, so here it is the last track
    // that claims more than there is.
    truncated.erase(truncated.end() - 20, truncated.end());
    // Each case pairs an input with a word the error must contain. In a MIDI header a division
    // with the top bit set, as in 0xE250, means SMPTE time and not ticks per quarter. The names
    // fail for a slash, for a DOS device name, and for nine characters where a DOS name has room
    // for eight.
    struct Case {
        const char* what;
        Bytes file;
        std::string arguments;
        const char* says;
    } cases[] = {
        {"a chunk past the end", pastTheEnd, "", "claims"},
        {"truncated", truncated, "", "claims"},
        {"SMPTE", File(0, 0xE250, {Track().Note(0, 10, 0, 60, 1)}), "", "SMPTE"},
        {"a bad song name", TwoTrackSong(), " A/B", "is not a song name"},
        {"a device name", TwoTrackSong(), " AUX", "is not a song name"},
        {"a name too long", TwoTrackSong(), " NINECHARS", "is not a song name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteMidi(c.file);
        ToolRun run = Import(c.arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // The directory must stay empty, so a refusal may not even leave a new index behind. It
        // also means each case starts from an empty library.
        EXPECT_TRUE(FilesIn(dir).empty());
    }
    ToolRun missing = RunKaltool("import " + dir + "-none.mid " + dir);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("No such file"), std::string::npos) << missing.err;
    WriteMidi(TwoTrackSong());
    // A directory that does not exist is a failed import and gives 1. The two calls after it have
    // too few or too many arguments, which is a usage error and gives 2.
    EXPECT_EQ(RunKaltool("import " + midi + " " + dir + "/none").exitCode, 1);
    EXPECT_EQ(RunKaltool("import " + midi).exitCode, 2);
    EXPECT_EQ(RunKaltool("import " + midi + " " + dir + " A B").exitCode, 2);
}

TEST_F(KaltoolSmfTest, ExportAndImportAgainGiveTheSameSong) {
    WriteMidi(TwoTrackSong());
    ASSERT_EQ(Import(" FIRST").exitCode, 0);
    const std::string exported = dir + "-out.mid";
    ToolRun run = RunKaltool("export " + dir + " FIRST " + exported);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "track  1  \"Lead\"                  channel  1  notes     16\n"
              "track  2  \"Bass\"                  channel  2  notes      2\n" +
                  exported + ": 2 tracks and the tempo track, 1 bars\n");
    ToolRun again = RunKaltool("import " + exported + " " + dir + " SECOND");
    // Removed before the check of the exit code, so a failed import does not leave the exported
    // file behind.
    std::filesystem::remove(exported);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    std::string first = RunKaltool("dump " + dir + " FIRST").out;
    std::string second = RunKaltool("dump " + dir + " SECOND").out;
    // The first lines differ by the song's name, so they are checked here and left out of the
    // comparison: 11 characters for FIRST and 12 for SECOND, line ends included.
    ASSERT_EQ(first.substr(0, 11), "song FIRST\n");
    ASSERT_EQ(second.substr(0, 12), "song SECOND\n");
    // The bass plays with its channel's program from the load: program 0.
    const std::string bassProgram = "    00 C1 00\n";
    const size_t at = second.find(bassProgram);
    // The position has to be valid before erase uses it, because erasing at npos throws. Only the
    // first occurrence is taken out, so a second such event would still make the dumps differ.
    ASSERT_NE(at, std::string::npos);
    second.erase(at, bassProgram.size());
    EXPECT_EQ(first.substr(11), second.substr(12));
}

TEST_F(KaltoolSmfTest, ExportRefusalsLeaveNothingBehind) {
    WriteMidi(TwoTrackSong());
    ASSERT_EQ(Import(" FIRST").exitCode, 0);
    // An unknown song must be noticed before the output file is created, or an empty MIDI file
    // would be left behind.
    ToolRun none = RunKaltool("export " + dir + " NOSUCH " + dir + "-out.mid");
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("no song NOSUCH"), std::string::npos) << none.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "-out.mid"));
    // The song exists this time, but the output lies in a directory that does not, so the failure
    // comes from writing the file.
    ToolRun unwritable = RunKaltool("export " + dir + " FIRST " + dir + "/nowhere/out.mid");
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_NE(unwritable.err.find("cannot write it"), std::string::npos) << unwritable.err;
    EXPECT_EQ(RunKaltool("export " + dir + " FIRST").exitCode, 2);
    const std::vector<std::string> files = FilesIn(dir);
    // Looks for .mid anywhere in the name, so a temporary file such as out.mid with something
    // added to it would be counted too.
    EXPECT_EQ(
        std::count_if(files.begin(), files.end(),
                      [](const std::string& f) { return f.find(".mid") != std::string::npos; }),
        0);
}
