// The main loop's passes: keys, clicks and the pause that paces a held button.
#include <gtest/gtest.h>

#include "editors/bar_editor.h"
#include "mpu/dispatch.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/mouse.h"
#include "shell/command_state.h"
#include "shell/main_loop.h"
#include "shell/menus.h"
#include "shell/screen/boxes.h"
#include "shell/startup.h"
#include "shell_fixture.h"
#include "song/model.h"
#include "song/song_index.h"

namespace {

class MainLoopTest : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        startup = StartupState{};
        pendingKey = PendingKey{};
    }
};

TEST_F(MainLoopTest, AHeldButtonRepeatsAtTheClickSpeed) {
    struct Case {
        uint8_t speed;
        int64_t pauseMs;
    };
    for (Case c : {Case{10, 110}, Case{20, 10}, Case{1, 200}}) {
        CloseMenu();
        dialogSettings.mouseClickSpeed = c.speed;
        MouseMoveTo(90, 12);  // "LOAD" in the menu bar
        MouseSetButtons(1);
        MainLoopPass();
        EXPECT_EQ(menuState.openMenu, MENU_LOAD);
        int64_t before = MachineNowNs();
        for (int pass = 0; pass < 4; ++pass) MainLoopPass();
        EXPECT_EQ(MachineNowNs() - before, 4 * c.pauseMs * 1'000'000) << int(c.speed);
        MouseSetButtons(0);
        MainLoopPass();
    }
}

// The dispatcher's news from MIDI IN become the pending key: a song position
// wakes the loop without a stale key, a continue posts the play key.
TEST_F(MainLoopTest, MidiInNewsBecomeThePendingKey) {
    dispatchState = DispatchState{};
    pendingKey.keyCode = 'q';
    pendingKey.keyExtended = true;
    dispatchState.songPositionReceived = 1;
    TakeDispatcherNews();
    EXPECT_TRUE(pendingKey.songPositionReceived);
    EXPECT_TRUE(pendingKey.keyAvailable);
    EXPECT_EQ(pendingKey.keyCode, 0);
    EXPECT_FALSE(pendingKey.keyExtended);
    EXPECT_FALSE(dispatchState.songPositionReceived);

    pendingKey = PendingKey{};
    dispatchState.continueReceived = 1;
    TakeDispatcherNews();
    EXPECT_TRUE(pendingKey.externalContinue);
    EXPECT_TRUE(pendingKey.keyAvailable);
    EXPECT_EQ(pendingKey.keyCode, 'p');
    EXPECT_FALSE(pendingKey.keyExtended);
    EXPECT_FALSE(dispatchState.continueReceived);
}

// A pass takes the news and runs the row that answers it.
TEST_F(MainLoopTest, APassAnswersASongPositionPointer) {
    dispatchState = DispatchState{};
    dispatchState.songPositionReceived = 1;
    MainLoopPass();
    EXPECT_FALSE(dispatchState.songPositionReceived);
    EXPECT_FALSE(pendingKey.songPositionReceived);
}

TEST_F(MainLoopTest, KeysMatchingNoRowDoNothing) {
    for (uint8_t scan : {uint8_t(SCAN_F1 + 6), uint8_t(SCAN_F1 + 8), SCAN_INS, SCAN_DEL}) {
        PushKey(0, scan);
        EXPECT_FALSE(MainLoopPass());
        EXPECT_EQ(menuState.openMenu, MENU_NONE);
    }
    PushKey('z', 0);
    PushKey('#', 0);
    MainLoopPass();
    MainLoopPass();
    EXPECT_FALSE(KeyWaiting());
    EXPECT_FALSE(startup.quitRequested);
}

TEST_F(MainLoopTest, LettersMatchInEitherCaseAndEscClosesTheMenu) {
    PushKey('L', 0);
    MainLoopPass();
    EXPECT_EQ(menuState.openMenu, MENU_LOAD);
    PushKey('c', 0);  // CREATE over LOAD
    MainLoopPass();
    EXPECT_EQ(menuState.openMenu, MENU_CREATE);
    PushKey(KEY_ESC, 0);
    MainLoopPass();
    EXPECT_EQ(menuState.openMenu, MENU_NONE);
}

// F3 opens the bar editor when the song's highest track exists, whichever
// slot that is; a song without tracks has none to edit.
TEST_F(MainLoopTest, F3OpensTheBarEditorOverTheSongsHighestTrack) {
    for (int slot : {0, 5, 15, -1}) {
        CreateEmptySong(MakeShortString<SONG_NAME_LENGTH>("F3"));
        if (slot >= 0) {
            ASSERT_NE(CreateTrack(slot), nullptr);
        }
        RecountTracks();
        barEditor = BarEditorState{};
        PushKey(0, SCAN_F1 + 2);
        MainLoopPass();
        EXPECT_EQ(barEditor.barEditorOpen, slot >= 0) << slot;
        if (barEditor.barEditorOpen) LeaveBarEditor();
    }
}

TEST_F(MainLoopTest, F8WithNoSongGoesStraightToTheConfirmation) {
    PushKey(0, SCAN_F1 + 7);
    PushKey('j', 0);
    EXPECT_TRUE(MainLoopPass());
}

}  // namespace
