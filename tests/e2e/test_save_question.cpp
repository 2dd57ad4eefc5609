// The question before a song is left, end to end: a song whose settings
// were changed in the panels (an autolocator slot, the tempo, a MIDI PATCH
// cell) is asked about when another song is loaded or the program quits;
// J writes its record of index.kal, N and Esc do what they say, and a song
// that was only played is not asked about.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "e2e_support.h"

namespace {

const char* const SONGS[] = {"CHASE",  "EXTSYNC", "FSKSYNC", "GROOVE", "HOLD",
                             "LEADIN", "LOOP",    "MASTER",  "NOTES",  "QUANT",
                             "SIGCHG", "SOLO",    "SWEEP",   "TEMPO",  "WALTZ"};
constexpr int INDEX_RECORD = 185;
constexpr int TEMPO_OFFSET = 9, LOCATORS_OFFSET = 17, LOCAL_OFFSET = 89;
// Inside the message box of row 17, left of the quit question's box.
constexpr int QUESTION_X = 16, QUESTION_Y = 229;

const char* const PAST_TITLE = "wait 200\nkey Space\nwait 100\n";
const char* const ON_TEMPO = "mouse 600 300\nwait 100\n";
const char* const SAVE = "key v\nkey s\nwait 2000\n";
// F8, then J to the save question when there is one (or to quitting when
// there is none), then J to quitting.
const char* const QUIT_SAVING = "key F8\nwait 200\nkey j\nwait 1000\nkey j\nwait 200\n";

std::string Click(int x, int y) {
    return "click left " + std::to_string(x) + " " + std::to_string(y) + "\nwait 300\n";
}
// Autolocator slot 3, MANU MEMO, 01:30:5 typed: 9050 hundredths.
const std::string SET_LOCATOR =
    Click(5 + 3 * 17 + 7, 287) + Click(5 + 25, 322) + "type 01305\nwait 200\nkey Enter\nwait 300\n";
constexpr uint32_t LOCATOR_TIME = 9050;

std::map<std::string, fs::file_time_type> FileTimes(const fs::path& library) {
    std::map<std::string, fs::file_time_type> times;
    for (const auto& entry : fs::directory_iterator(library))
        times[entry.path().filename().string()] = fs::last_write_time(entry.path());
    return times;
}

class SaveQuestion : public EndToEndTest {
  protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        fs::copy(fs::path(SOURCE_DIR) / "data", dir, fs::copy_options::recursive);
        RunResult r = RunCommand(std::string(WRITE_TEST_SONGS) + " " + dir.string(), dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // The LOAD list opened and the cursor moved from its first name to song.
    static std::string ChooseInList(const std::string& song) {
        std::string s = "key l\nkey s\nwait 100\nkey Home\nkey Right\n";
        const auto position =
            std::find(std::begin(SONGS), std::end(SONGS), song) - std::begin(SONGS);
        for (int i = 0; i < position; ++i) s += "key Down\n";
        return s + "wait 100\n";
    }
    static std::string Load(const std::string& song) {
        return std::string(PAST_TITLE) + ChooseInList(song) + "key Enter\nwait 2000\n";
    }
    void Run(const std::string& script) {
        times = FileTimes(dir / "kal");
        RunResult r =
            RunCommand(std::string(KALIMBORATRON) + " --start-dir " + dir.string() +
                           " --midi-out log:" + (dir / "midi.log").string() + " --mpu-trace " +
                           (dir / "trace.txt").string() + " --script " + Script(script).string(),
                       dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    uint32_t IndexField(const std::string& song, int offset, int size) const {
        const std::string index = ReadFile(dir / "kal" / "index.kal");
        for (size_t at = 0; at + INDEX_RECORD <= index.size(); at += INDEX_RECORD) {
            const auto length = static_cast<unsigned char>(index[at]);
            if (index.substr(at + 1, length) != song) continue;
            uint32_t value = 0;
            for (int i = size - 1; i >= 0; --i)
                value = value * 256 + static_cast<unsigned char>(index[at + offset + i]);
            return value;
        }
        ADD_FAILURE() << song << " not in index.kal";
        return 0;
    }
    uint32_t Locator(const std::string& song, int slot) const {
        return IndexField(song, LOCATORS_OFFSET + 4 * slot, 4);
    }
    // The save question's box was up in the screenshot, and not in the one before.
    void ExpectAsked(const char* before, const char* asked) const {
        const Image b = ReadPng(dir / before), a = ReadPng(dir / asked);
        ASSERT_GT(b.width, QUESTION_X);
        ASSERT_GT(a.width, QUESTION_X);
        EXPECT_NE(a.At(QUESTION_X, QUESTION_Y), b.At(QUESTION_X, QUESTION_Y)) << "not asked";
    }
    // A copy of NOTES's record under a name that is no DOS file name: the
    // song lists and loads (empty), but nothing can be saved for it.
    void AddUnsafeSong(const std::string& name) {
        const fs::path path = dir / "kal" / "index.kal";
        std::string index = ReadFile(path);
        for (size_t at = 0; at + INDEX_RECORD <= index.size(); at += INDEX_RECORD) {
            if (index.substr(at + 1, index[at]) != "NOTES") continue;
            std::string record = index.substr(at, INDEX_RECORD);
            record[0] = static_cast<char>(name.size());
            record.replace(1, 8, (name + "        ").substr(0, 8));
            std::ofstream(path, std::ios::binary | std::ios::app) << record;
            return;
        }
        ADD_FAILURE() << "NOTES not in index.kal";
    }
    // The card was given GROOVE's tempo, 112: GROOVE was loaded.
    bool GrooveLoaded() const {
        std::string sent;
        std::istringstream in(ReadFile(dir / "trace.txt"));
        for (std::string line; std::getline(in, line);)
            if (line.find(" > ") != std::string::npos) sent += line.substr(line.find('>')) + "\n";
        return sent.find("> C E0\n> D 70\n") != std::string::npos;
    }
    std::map<std::string, fs::file_time_type> times;  // the library before the run
};

}  // namespace

TEST_F(SaveQuestion, ALocatorSetAndAnotherSongLoadedIsAskedAboutAndJSavesIt) {
    ASSERT_EQ(Locator("NOTES", 3), 0u);
    Run(Load("NOTES") + SET_LOCATOR + ChooseInList("GROOVE") + "screenshot list.png\n" +
        "key Enter\nwait 300\nscreenshot asked.png\nkey j\nwait 2000\n");
    ExpectAsked("list.png", "asked.png");
    EXPECT_EQ(Locator("NOTES", 3), LOCATOR_TIME);
    EXPECT_EQ(Locator("GROOVE", 3), 0u) << "written under the name of the song left";
}

TEST_F(SaveQuestion, NDropsTheChangedSettingsAndLoadsTheOtherSong) {
    Run(Load("NOTES") + SET_LOCATOR + ChooseInList("GROOVE") + "screenshot list.png\n" +
        "key Enter\nwait 300\nscreenshot asked.png\nkey n\nwait 2000\n" + QUIT_SAVING);
    ExpectAsked("list.png", "asked.png");
    EXPECT_EQ(Locator("NOTES", 3), 0u);
    EXPECT_EQ(FileTimes(dir / "kal"), times) << "GROOVE, loaded unchanged, was asked about";
}

TEST_F(SaveQuestion, EscKeepsTheSongAndItsChangedSettings) {
    // Esc takes the load back: the song in memory is still NOTES, and SAVE
    // writes it with the slot.
    Run(Load("NOTES") + SET_LOCATOR + ChooseInList("GROOVE") +
        "key Enter\nwait 300\nkey Esc\nwait 300\nkey Esc\nwait 300\n" + SAVE);
    EXPECT_EQ(Locator("NOTES", 3), LOCATOR_TIME);
}

TEST_F(SaveQuestion, ATempoTypedIsAskedAboutAtQuitAndJSavesIt) {
    ASSERT_NE(IndexField("GROOVE", TEMPO_OFFSET, 1), 100u);
    Run(Load("GROOVE") + ON_TEMPO + "key F5\nwait 300\ntype 100\nkey Enter\nwait 300\n" +
        QUIT_SAVING);
    EXPECT_EQ(IndexField("GROOVE", TEMPO_OFFSET, 1), 100u);
}

TEST_F(SaveQuestion, AMidiPatchCellChangedIsAskedAboutAtQuitAndJSavesIt) {
    // Local mode on for channel 3.
    Run(Load("NOTES") + "key o\nwait 100\nkey p\nwait 200\nclick left " +
        std::to_string(109 + 2 * 30 + 8) + " " + std::to_string(240 + 7) +
        "\nwait 300\nkey Esc\nwait 200\nkey Esc\nwait 200\n" + QUIT_SAVING);
    EXPECT_EQ(IndexField("NOTES", LOCAL_OFFSET + 2, 1), 1u);
}

TEST_F(SaveQuestion, ASongOnlyPlayedAndLocatedIsNotAskedAbout) {
    // Playing moves the position and may follow the song's signatures; the
    // first J then quits, and nothing is written.
    Run(Load("SIGCHG") + "key p\nwait 3000\nkey Space\nwait 500\n" + QUIT_SAVING);
    EXPECT_EQ(FileTimes(dir / "kal"), times);
}

TEST_F(SaveQuestion, ASaveThatFailsAfterJKeepsTheSongInsteadOfLoadingTheNext) {
    // Z.Z sorts after the test songs: the list's last name.
    AddUnsafeSong("Z.Z");
    const std::string loadGroove = ChooseInList("GROOVE") + "key Enter\nwait 300\n";
    Run(Load("Z.Z") + SET_LOCATOR + loadGroove + "key j\nwait 3000\nkey Esc\nwait 300\n");
    EXPECT_FALSE(GrooveLoaded()) << "the changes of Z.Z were dropped";
    Run(Load("Z.Z") + SET_LOCATOR + loadGroove + "key n\nwait 2000\n");
    EXPECT_TRUE(GrooveLoaded());
}

TEST_F(SaveQuestion, ATempoTypedInPatternModeIsThePatternsAndNotAskedAbout) {
    // Pattern mode gives the song's tempo back when its editor is left.
    Run(Load("GROOVE") + "key c\nkey p\nwait 500\n" + ON_TEMPO +
        "key F5\nwait 300\ntype 90\nkey Enter\nwait 300\nscreenshot pattern.png\n" +
        "key Esc\nwait 300\nscreenshot song.png\n" + QUIT_SAVING);
    EXPECT_EQ(IndexField("GROOVE", TEMPO_OFFSET, 1), 112u);
    EXPECT_EQ(FileTimes(dir / "kal"), times);
}
