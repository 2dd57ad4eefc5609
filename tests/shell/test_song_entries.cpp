// CREATE "A SONG" and SAVE "A SONG": the name entry, its refusals, and the
// song store's index afterwards.
#include <gtest/gtest.h>

#include <string>

#include "platform/dosfs.h"
#include "platform/keyboard.h"
#include "shell/menus.h"
#include "shell/screen/boxes.h"
#include "shell_fixture.h"
#include "song/model.h"
#include "song/song_files.h"
#include "song/song_index.h"

namespace {

// Plays the song menu's create and save entries with queued keys and compares the song in memory,
// the song index and the menu state afterwards. A typed name has to be in the keyboard before the
// entry is chosen, because the entry reads it during that call. Tests that need existing songs
// write the index first. A refused or cancelled create must leave both the song and the index as
// they were and keep the menu open, while a finished command closes it.
std::string SongNameText() {
    return std::string(ShortStringView(songModel.songName));
}

SongName Named(const char* text) {
    return MakeShortString<SONG_NAME_LENGTH>(text);
}

int answersAsked = 0;
// Takes the place of the question about modified tracks through menuHooks. It answers Esc and
// counts its calls, so a test can tell that the question was reached; the test sets the count to 0
// first.
uint8_t AnswerEsc() {
    ++answersAsked;
    return KEY_ESC;
}

}  // namespace

class SongEntryTest : public ShellTest {
  protected:
    // With enter false the typed name is not confirmed but followed by Esc. A failed ASSERT in
    // here leaves only this helper, and the calling test goes on with its own checks.
    void CreateSong(const std::string& typed, bool enter = true) {
        ASSERT_TRUE(OpenMenu('C'));
        TypeKeys(typed, enter);
        if (!enter) PushKey(KEY_ESC, 0);
        ASSERT_TRUE(ChooseEntry('s'));
    }
};

TEST_F(SongEntryTest, TheNameEntryTakesFileNameCharactersUpperCased) {
    struct Case {
        const char* typed;
        const char* name;
    };
    const Case cases[] = {
        {"neu", "NEU"},
        {"a.b c", "ABC"},            // no dot, no blank
        {"abcdefghij", "ABCDEFGH"},  // eight at most
        {"x\b\by", "Y"},             // Backspace removes
        {"!#$%&'()", "!#$%&'()"},    // what DOS allows
        {"-@^_`{}~", "-@^_`{}~"},
        {"a*?/\\:;<>|\"+=,[]", "A"},  // what it does not
    };
    // The case x, Backspace, Backspace, y has one Backspace too many; on the empty entry it does
    // nothing, and y remains. Of the ten letters in abcdefghij the last two are dropped while the
    // entry goes on to accept Enter.
    for (const Case& c : cases) {
        TypeKeys(c.typed);
        std::string name;
        EXPECT_TRUE(EnterSongName(30, 17, name)) << c.typed;
        EXPECT_EQ(name, c.name) << c.typed;
    }
    PushKey(KEY_ESC, 0);
    // Preset, so that a cancelled entry that wrote to its result would show.
    std::string name = "unchanged";
    EXPECT_FALSE(EnterSongName(30, 17, name));
    EXPECT_EQ(name, "unchanged");
}

TEST_F(SongEntryTest, TwoByteKeysAreSkippedWhole) {
    // Keys with character 0 and a scan code. Neither part may reach the name or end the entry.
    PushKey(0, SCAN_F1);
    PushKey(0, 0x1E);  // Alt+A
    TypeKeys("Q");
    std::string name;
    EXPECT_TRUE(EnterSongName(30, 17, name));
    EXPECT_EQ(name, "Q");
}

TEST_F(SongEntryTest, CreateStartsAnEmptySongInTheIndex) {
    WriteSongIndex({"OLD"});
    // Moved away from the default so that the reset by the new song becomes visible.
    engineSettings.tempo = 90;
    // Taken before the menu opens; at the end the redrawn page must match it, with no trace of
    // menu or name box.
    const std::vector<uint8_t> screen = CopyPage();
    CreateSong("neu");
    EXPECT_EQ(SongNameText(), "NEU");
    EXPECT_EQ(engineSettings.tempo, EngineSettings{}.tempo);  // the default settings
    EXPECT_EQ(songModel.highestTrack, 0);
    EXPECT_EQ(songModel.trackHeaders[0], nullptr);
    EXPECT_TRUE(SongListContains(Named("NEU")));
    // OLD from the written index plus NEU.
    EXPECT_EQ(songIndex.songCount, 2);
    IndexRecord record;
    EXPECT_TRUE(ReadIndexRecord(Named("NEU"), record));
    EXPECT_EQ(menuState.openMenu, MENU_NONE);
    EXPECT_EQ(menuState.menuItem, 0);
    EXPECT_EQ(CopyPage(), screen);  // the redrawn main screen of an empty song
}

TEST_F(SongEntryTest, CreateRefusesATakenOrInvalidName) {
    WriteSongIndex({"OLD"});
    // In turn: a name already in the index once it is in upper case, a DOS device name, and no
    // name at all.
    for (const char* typed : {"old", "con", ""}) {
        CreateSong(typed);
        EXPECT_TRUE(IsBlankName(songModel.songName)) << typed;
        EXPECT_EQ(songIndex.songCount, 1) << typed;
        // The menu stays open, without a chosen entry.
        EXPECT_EQ(menuState.openMenu, MENU_CREATE) << typed;
        EXPECT_EQ(menuState.menuItem, 0) << typed;
        EXPECT_FALSE(menuState.menuItemActive) << typed;
        // The refusal leaves the menu open; closing it lets the next pass open it afresh.
        CloseMenu();
    }
}

TEST_F(SongEntryTest, EscapeInTheNameEntryCreatesNothing) {
    CreateSong("abc", false);
    EXPECT_TRUE(IsBlankName(songModel.songName));
    EXPECT_EQ(songIndex.songCount, 0);
    // The cancelled entry does not even create an index file.
    EXPECT_FALSE(DosFileExists(INDEX_FILE));
    EXPECT_EQ(menuState.openMenu, MENU_CREATE);
}

TEST_F(SongEntryTest, EscapeAtTheSaveQuestionKeepsTheSongInMemory) {
    CreateEmptySong(Named("FIRST"));
    answersAsked = 0;
    menuHooks.askSaveModifiedTracks = AnswerEsc;
    // The name is typed and confirmed, yet Esc at the question drops the whole command: FIRST
    // stays in memory and SECOND never reaches the list.
    CreateSong("second");
    EXPECT_EQ(answersAsked, 1);
    EXPECT_EQ(SongNameText(), "FIRST");
    EXPECT_FALSE(SongListContains(Named("SECOND")));
}

TEST_F(SongEntryTest, RefusalsAreShownForTheirDuration) {
    WriteSongIndex({"OLD"});
    // With a duration set the message ends by itself; no key is queued to dismiss it.
    dialogSettings.messageDuration = 1;
    CreateSong("old");
    EXPECT_EQ(menuState.openMenu, MENU_CREATE);
    EXPECT_EQ(boxes.box[BOX_MESSAGE].image, nullptr);  // the message is gone again
}

TEST_F(SongEntryTest, SaveWritesTheSongInMemory) {
    CreateEmptySong(Named("MINE"));
    ASSERT_TRUE(OpenMenu('V'));
    ASSERT_TRUE(ChooseEntry('S'));
    EXPECT_TRUE(SongListContains(Named("MINE")));
    IndexRecord record;
    EXPECT_TRUE(ReadIndexRecord(Named("MINE"), record));
    EXPECT_EQ(menuState.openMenu, MENU_NONE);
    // A second save rewrites the record instead of adding one.
    ASSERT_TRUE(OpenMenu('V'));
    SaveSongCommand();
    EXPECT_EQ(songIndex.songCount, 1);
}

TEST_F(SongEntryTest, AFailedSaveSaysWhy) {
    struct Case {
        const char* name;
        int error;
        const char* notReplaced;
        const char* text;
    };
    // DOS_ACCESS_DENIED comes three times with three texts: a file that was not replaced and a
    // song name that cannot be a file name both go before the meaning of the code. A code without
    // a text of its own, such as DOS_PATH_NOT_FOUND, is shown as its number, here DOS 3.
    const Case cases[] = {
        {"MINE", DOS_WRITE_PROTECTED, "", " SPEICHERN UNMÖGLICH : DISK SCHREIBGESCHÜTZT ! "},
        {"MINE", DOS_WRITE_ERROR, "", " SPEICHERN UNMÖGLICH : DISK VOLL ! "},
        {"MINE", DOS_ACCESS_DENIED, "", " SPEICHERN UNMÖGLICH : ZUGRIFF VERWEIGERT ! "},
        {"MINE", DOS_CRITICAL_ERROR, "", " SPEICHERN UNMÖGLICH : DISKFEHLER ! "},
        {"MINE", DOS_PATH_NOT_FOUND, "", " FEHLER BEIM SPEICHERN DES SONGS (DOS 3) ! "},
        {"MINE", DOS_ACCESS_DENIED, "MINE.TRK", " NICHT ERSETZT : MINE.TRK ! "},
        {"CON", DOS_ACCESS_DENIED, "", " SONGNAME ALS DATEINAME UNMÖGLICH ! "},
    };
    for (const Case& c : cases) {
        songModel.songName = Named(c.name);
        // Written for every case, also when empty, so that MINE.TRK does not carry over into the
        // CON case after it.
        std::snprintf(songFiles.saveBatch.notReplaced, sizeof songFiles.saveBatch.notReplaced, "%s",
                      c.notReplaced);
        EXPECT_EQ(SaveErrorText(c.error), c.text) << c.name << " " << c.error;
    }
}

TEST_F(SongEntryTest, SaveWithoutASongWritesNothing) {
    ASSERT_TRUE(OpenMenu('V'));
    SaveSongCommand();
    EXPECT_FALSE(DosFileExists(INDEX_FILE));
    EXPECT_EQ(menuState.openMenu, MENU_NONE);
}

TEST_F(SongEntryTest, CreateIsRefusedWhileTheListIsFull) {
    std::vector<std::string> names;
    // Fills the list exactly to its limit, so that one more song would be too many.
    for (uint32_t i = 1; i <= MAX_SONG_LIST_ENTRIES; ++i) names.push_back("S" + std::to_string(i));
    WriteSongIndex(names);
    ASSERT_TRUE(OpenMenu('C'));
    ASSERT_TRUE(ChooseEntry('s'));  // no name is asked for
    EXPECT_TRUE(IsBlankName(songModel.songName));
    EXPECT_EQ(songIndex.songCount, MAX_SONG_LIST_ENTRIES);
    EXPECT_EQ(menuState.openMenu, MENU_CREATE);
    EXPECT_EQ(menuState.menuItem, 0);
    EXPECT_FALSE(KeyWaiting());
}
