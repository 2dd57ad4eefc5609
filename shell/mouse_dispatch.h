// The mouse poll of the main loop: keeps the pointer context up to date and
// turns a pressed button into the key that does the same thing, posted in
// the pending-key slot. A held button acts on every poll; the commands pace
// the repeat with their click debounce pause.
#pragma once

#include <cstdint>

#include "editors/bar_editor.h"
#include "library/bank_window.h"
#include "library/directory_browser.h"

// Which button-state value means primary ("+", select) and which secondary
// ("-", cancel). Start-up sets them from rightButtonFunction, the OPTIONS
// entry "L/R CLICK RECERSE" changes them (SetMouseButtonFunctions).
struct MouseButtonSettings {
    uint16_t primaryButtonState = 1;  // the left button
    uint16_t secondaryButtonState = 2;
};
extern MouseButtonSettings mouseButtons;

// rightButtonFunction 1: the right button means "-"; 2: it means "+".
void SetMouseButtonFunctions(uint8_t rightButtonFunction);

struct MouseDispatchState {
    uint16_t previousButtonState = 0;  // for release detection
    // The wind command sets windingActive while it winds; a click on STOP
    // then sets windStopRequested, which ends the winding.
    bool windingActive = false;
    bool windStopRequested = false;
};
extern MouseDispatchState mouseDispatch;

// Where regions lie, in pointer coordinates (the hot spot, 7 lines below
// the arrow's tip: every region sits that far below what it covers).
constexpr int MENU_BAR_TOP = 9, MENU_BAR_BOTTOM = 17;
constexpr int LEGEND_TOP = 345, LEGEND_BOTTOM = 351;
constexpr int LEGEND_KEYS = 8;
// Left edges of F1 to F8 and the right edge of F8.
constexpr int LEGEND_EDGES[LEGEND_KEYS + 1] = {36, 109, 165, 229, 309, 389, 453, 525, 605};
constexpr int TRANSPORT_TOP = 284, TRANSPORT_BOTTOM = 309;
constexpr int STOP_LEFT = 0, STOP_RIGHT = 50;  // from transportX
constexpr int PLAY_LEFT = 58, PLAY_RIGHT = 108;
constexpr int TABLE_TOP = 35, TABLE_BOTTOM = 225;
constexpr int TABLE_ROW_HEIGHT = 12;
constexpr int BAR_COUNT_TOP = 263, BAR_COUNT_BOTTOM = 273;
constexpr int PATTERN_LINE_POINTER_TOP = 250, PATTERN_LINE_POINTER_BOTTOM = 259;
constexpr int EDIT_TRACK_TOP = 35, EDIT_TRACK_BOTTOM = 45, EDIT_TRACK_WIDTH = 30;

// The transport-panel fields of the parameter panel by pointerTransportField:
// 1 LEAD-IN, 2 BAR NUM, 3 BEAT NUM (left group rows 2-4), 4 METRONOME,
// 5 TEMPO, 6 TIME SIG, 7 the synchronisation (right group rows 1-4),
// 8 TRACK (left group row 1).
constexpr int TRANSPORT_FIELDS = 8;

// Which region the pointer was on at the last poll.
enum MouseRegion : uint8_t {
    REGION_NONE = 0,
    REGION_MENU,  // the open menu's pull-down or its name list
    REGION_MENU_BAR,
    REGION_LEGEND,
    REGION_TRANSPORT_BUTTONS,
    REGION_EDIT_TRACK_FIELD,
    REGION_TRACK_TABLE,
    REGION_BAR_GRID,
    REGION_BAR_COUNT_ROW,
    REGION_PARAMETER_PANEL,
    REGION_BAR_EDITOR,    // a block field, the waste bin or a mode label of the bar editor
    REGION_LOCATORS,      // a locator slot's box or one of the three memory buttons
    REGION_EVENT_EDITOR,  // the view, keyboard, scale or panel of event edit mode
    REGION_MIX_PANEL,     // the master control panel (mixPanel.pointer says where)
    REGION_OPTION_TABLE,  // the channel table of OPTIONS "MIDI PATCH"
    REGION_BANK_WINDOW,   // the bank window of LOAD "A BANK OF PATTERNS"
    REGION_BROWSER,       // the directory browser of OPTIONS "CHANGE DIRECTORY"
};

// What the pointer is on, besides the pointer context of the main loop.
struct PointerHit {
    MouseRegion region = REGION_NONE;
    int menuEntry = 0;        // REGION_MENU: the entry under the pointer, 0 none
    int listLine = -1;        // REGION_MENU: the list line, -1 none
    int menuWord = -1;        // REGION_MENU_BAR: 0 CREATE ... 4 MIX
    int functionKey = 0;      // REGION_LEGEND: 1-8
    bool stopButton = false;  // REGION_TRANSPORT_BUTTONS: STOP, else PLAY/RECORD
    int locatorSlot = -1;     // REGION_LOCATORS: the slot's box 0-9, -1 none
    int memoryButton = 0;     // REGION_LOCATORS: MANU, CLEAR, SEARCH as 1-3, 0 none
    BarEditorHit barEditor;   // REGION_BAR_EDITOR: what of the editor's

    BankWindowHit bankWindow;  // REGION_BANK_WINDOW: an operation or a slot
    BrowserHit browser;        // REGION_BROWSER: a drive or an entry line
};

// Rebuilds the pointer context (and listFocus, the list selection) from a
// pointer position and says which region it is on.
PointerHit UpdatePointerContext(int x, int y);

// One poll: buttons and position, the pointer context, the button's action,
// previousButtonState. Returns at once without a mouse.
void HandleMouse();
