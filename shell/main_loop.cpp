// The main loop: each pass sends the deferred interface commands and takes
// at most one command key through the command table; Esc and winding.
#include "shell/main_loop.h"

#include <cctype>
#include <cstring>

#include "editors/editor_commands.h"
#include "library/library_commands.h"
#include "mpu/mpu_driver.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/present.h"
#include "shell/command_state.h"
#include "shell/command_table.h"
#include "shell/menus.h"
#include "shell/mouse_dispatch.h"
#include "shell/screen/borrowed_state.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/main_screen.h"
#include "shell/screen/mouse_services.h"
#include "shell/screen/track_table.h"
#include "shell/song_commands.h"
#include "shell/startup.h"
#include "shell/track_commands.h"
#include "shell/transport_view.h"
#include "song/model.h"
#include "song/song_index.h"
#include "transport/transport.h"
#include "transport/transport_commands.h"

namespace {

// Winding: a bar every 200 ms with the metronome on, else 0.10 s every 10 ms;
// either way ten times as fast as a song in 4/4 at 120 plays.
constexpr uint32_t WIND_BAR_STEP_MS = 200;
constexpr uint32_t WIND_TIME_STEP_MS = 10;
constexpr uint32_t WIND_STEP_HUNDREDTHS = 10;
// The last bar winding reaches: the bar field's three digits and the bar
// number entry go no further.
constexpr uint16_t WIND_LAST_BAR = BAR_NUMBER_LIMIT_BEYOND_END;

constexpr uint8_t SCAN_F8 = SCAN_F1 + 7;

bool SongLoaded() {
    return !IsBlankName(songModel.songName);
}

void RedrawTrackRows() {
    DrawTrackRows(1, MAX_TRACKS);
}

}  // namespace

bool ProgramIdle() {
    return menuState.openMenu == MENU_NONE && editorState == 0 && !barEditor.barEditorOpen &&
           !mixPanel.mixPanelOpen;
}

void RedrawScreenWithOptions() {
    HideMouse();
    CloseMenu();
    FillBox(BOX_SCREEN, BackgroundColour(), TextColour());
    DrawMainScreen(TextColour());
    DrawCounters(TextColour());
    RedrawCounters();
    OpenMenu('O');
    ShowMouse();
}

void IdlePollWithCommands() {
    SendDeferredCommands();
    IdlePoll();
}

void ResetRunTimeState() {
    pendingKey = PendingKey{};
    pointerContext = PointerContext{};
    mainScreen = MainScreenState{};
    transportPanel = TransportPanel{};
    transportRun = TransportRunState{};
    SetChaseMode(startup.config.chaseMode);
    songIndex.loadHooks.prepareTransport = PrepareTransportForLoadedSong;
    transportView = ShellTransportView();
    ResetEventEditMode();
    barEditor = BarEditorState{};
    mixPanel = MixPanelState{};
    transferLists = TransferListState{};
    menuState = MenuState{};
}

bool MainLoopPass() {
    SendDeferredCommands();
    if (mixPanel.mixPanelOpen) UpdateMixPanel();
    dialogSettings.mouseCommandDone = false;
    dialogSettings.debounced = false;
    if (mpuDriver.mpuLostMessagePending) {
        mpuDriver.mpuLostMessagePending = false;
        ShowTimedMessage(8, 17, MPU_LOST_MESSAGE);
    }
    TakeDispatcherNews();
    if (!pendingKey.externalContinue && !pendingKey.songPositionReceived &&
        !pendingKey.autoPlayPending)
        pendingKey.keyAvailable = false;
    if (KeyWaiting()) {
        pendingKey.keyExtended = false;
        uint8_t b = ReadKey();
        if (b == 0) {
            pendingKey.keyExtended = true;
            b = ReadKey();
        }
        pendingKey.keyCode = b;
        pendingKey.keyAvailable = true;
    } else {
        HandleMouse();
        // The window's close button is F8 while the program is idle.
        if (WindowCloseRequested() && ProgramIdle() && !pendingKey.keyAvailable)
            PostKey(SCAN_F8, true);
    }
    if (!pendingKey.keyAvailable && !pendingKey.songPositionReceived) {
        IdlePoll();
        return false;
    }
    HideMouse();
    DispatchCommand();
    // A held button repeats its command every pass: the pause paces it, also
    // after the commands that do not pause themselves.
    if (dialogSettings.mouseCommandDone && !dialogSettings.debounced) ClickDebounce();
    if (!startup.quitRequested) ShowMouse();
    return startup.quitRequested;
}

void RunMainLoop() {
    while (!MainLoopPass()) {
    }
}

void WindPosition(bool forward) {
    const bool byBar = engineSettings.metronomeOn != 0;
    uint16_t bar = transportPanel.barCounter;
    uint32_t time = songModel.positionTime;
    // Forward, winding stops beyond the song's end; a song with a looping
    // track, or one as long, winds on to bar 999.
    const uint16_t songEnd = SongLengthBars();
    const bool toLastBar = songModel.loopCount > 0 || songEnd >= WIND_LAST_BAR;
    const uint16_t lastBar = toLastBar ? WIND_LAST_BAR : static_cast<uint16_t>(songEnd + 1);
    const uint32_t limitTime = SongTimeAtBar(static_cast<uint16_t>(lastBar + (toLastBar ? 1 : 0)));
    mouseDispatch.windingActive = true;
    mouseDispatch.windStopRequested = false;
    for (;;) {
        if (forward) {
            if (byBar) {
                if (bar >= lastBar) break;
                ++bar;
            } else {
                if (toLastBar ? time + WIND_STEP_HUNDREDTHS >= limitTime : time > limitTime) break;
                time += WIND_STEP_HUNDREDTHS;
            }
        } else {
            if (byBar ? bar <= 1 : time == 0) break;
            if (byBar)
                --bar;
            else
                time = time > WIND_STEP_HUNDREDTHS ? time - WIND_STEP_HUNDREDTHS : 0;
        }
        ShowWindPosition(bar, time, byBar);
        PollDelay(byBar ? WIND_BAR_STEP_MS : WIND_TIME_STEP_MS);
        if (KeyWaiting()) {
            if (ReadKey() == ' ') break;
        } else {
            HandleMouse();
            if (mouseDispatch.windStopRequested) break;
        }
    }
    mouseDispatch.windingActive = false;
    mouseDispatch.windStopRequested = false;
    if (byBar) {
        if (bar > lastBar) bar = lastBar;
        time = bar <= 1 ? 0 : SongTimeAtBar(bar);
    }
    LocatePosition(time);
}

void CancelContext() {
    const MenuState& m = menuState;
    if (mixPanel.mixPanelOpen && !mixPanel.editingField) {
        CloseMixPanel();
        RedrawTrackRows();
    } else if (songModel.patternMode) {
        LeavePatternMode();
    } else if (barEditor.barEditorOpen) {
        LeaveBarEditor();
    } else if (editorState != 0 && pointerContext.pointerNoteField == 0 &&
               pointerContext.pointerColumn == 0) {
        LeaveEventEditor();
    } else if (transferLists.transferListOpen) {
        CloseTransferList();
    } else if (m.openMenu != MENU_NONE && !m.menuItemActive) {
        CloseMenu();
    } else if (m.openMenu == MENU_OPTIONS && m.menuItem == OPTION_CHANGE_DIRECTORY) {
        if (!ShowParentDirectory()) LeaveMenuItem();
    } else if (m.openMenu == MENU_OPTIONS && m.menuItem == 10 && !engineSettings.midiThru) {
        MidiThruStep();
    } else if (m.menuItemActive) {
        LeaveMenuItem();
    }
    // Not under a menu that stays open: the rows would be drawn over it.
    if (SongLoaded() && m.openMenu == MENU_NONE) RedrawTrackRows();
}
