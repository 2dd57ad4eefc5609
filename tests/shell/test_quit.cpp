// The quit command: the question about modified tracks, then the
// confirmation.
#include <gtest/gtest.h>

#include "platform/dosfs.h"
#include "platform/keyboard.h"
#include "shell/screen/mouse_services.h"
#include "shell/startup.h"
#include "shell_fixture.h"
#include "song/model.h"
#include "song/song_index.h"

namespace {

// Answers the questions of QuitCommand from keys queued beforehand, in the order in which the
// questions come. The global startup state holds the answers, so it is renewed before each test.
// What is left in the keyboard afterwards shows how far the command got, and the files on the
// drive show what was saved. ModifiedSong supplies the modified tracks that make the first
// question appear; the last test calls that question directly, without the quit around it.
class QuitTest : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        startup = StartupState{};
    }
};

// A song named DEMO with tracks 2 and 5 modified.
void ModifiedSong() {
    CreateEmptySong(MakeShortString<SONG_NAME_LENGTH>("DEMO"));
    // Slots count from 0, so 1 and 4 are tracks 2 and 5. The saved files carry the slot: DEMO.001
    // and DEMO.004.
    for (int slot : {1, 4}) {
        CreateTrack(slot);
        songModel.appendTrack = static_cast<uint8_t>(slot);
        // A blank cursor goes with the new appendTrack; otherwise the second pass would start with
        // the position left by the first.
        songModel.appendCursor = StreamCursor{};
        AppendEmptyBar(480);
        AppendEndOfTrack();
        songModel.trackHeaders[slot]->barCount = 1;
        MarkTrackModified(slot);
    }
}

TEST_F(QuitTest, NoSongMeansNoQuestionAboutTracks) {
    PushKey('x', 0);
    PushKey('n', 0);
    QuitCommand();
    EXPECT_FALSE(startup.quitRequested);
    EXPECT_FALSE(KeyWaiting()) << "the confirmation read the keys, ignoring x";
    // startup is not reset between the two calls: the refusal above must have left quitRequested
    // false.
    PushKey('J', 0);
    QuitCommand();
    EXPECT_TRUE(startup.quitRequested);
}

TEST_F(QuitTest, EscAtTheTrackQuestionCancelsTheQuit) {
    ModifiedSong();
    PushKey(KEY_ESC, 0);
    PushKey('j', 0);  // would confirm, were the confirmation asked
    QuitCommand();
    EXPECT_FALSE(startup.quitRequested);
    // The unread j proves that the second question never came.
    EXPECT_EQ(ReadKey(), 'j');
}

TEST_F(QuitTest, NoAtTheTrackQuestionStillAsksForConfirmation) {
    ModifiedSong();
    PushKey('n', 0);
    PushKey('j', 0);
    QuitCommand();
    EXPECT_FALSE(startup.saveTracksAnswer);
    EXPECT_TRUE(startup.quitRequested);
    EXPECT_FALSE(DosFileExists("DEMO.001"));
}

TEST_F(QuitTest, YesSavesTheListedTracksBeforeTheConfirmation) {
    ModifiedSong();
    PushKey('J', 0);
    // Refuses the confirmation, so the files found below come from the first answer and not from
    // quitting.
    PushKey('n', 0);
    QuitCommand();
    EXPECT_TRUE(startup.saveTracksAnswer);
    EXPECT_FALSE(startup.quitRequested);
    EXPECT_TRUE(DosFileExists("DEMO.001"));
    EXPECT_TRUE(DosFileExists("DEMO.004"));
    EXPECT_FALSE(DosFileExists("DEMO.000"));
}

// The question is about the song whose files were read last: a load sets
// the next song's name before it asks.
TEST_F(QuitTest, TheTrackQuestionGoesByThePreviousSongName) {
    struct Case {
        const char* songName;
        const char* previousSongName;
        bool asked;
    };
    for (Case c : {Case{"NEXT", "", false}, Case{"", "DEMO", true}, Case{"NEXT", "DEMO", true}}) {
        ModifiedSong();
        // Set after ModifiedSong, which names the song DEMO on every pass.
        songModel.songName = MakeShortString<SONG_NAME_LENGTH>(c.songName);
        songModel.previousSongName = MakeShortString<SONG_NAME_LENGTH>(c.previousSongName);
        // The first case leaves its j unread; without this the next case would start with two
        // keys.
        ClearKeyboard();
        PushKey('j', 0);
        // The answer comes back in upper case for a typed j, and as N when nothing was asked.
        EXPECT_EQ(AskSaveModifiedTracks(), c.asked ? 'J' : 'N') << c.songName << c.previousSongName;
        EXPECT_EQ(KeyWaiting(), !c.asked) << c.songName << c.previousSongName;
    }
    ClearKeyboard();
}

}  // namespace
