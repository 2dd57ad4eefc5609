// Mouse hit-testing and click dispatch: the pointer context from the
// pointer position, and the key a click stands for.
#include "shell/mouse_dispatch.h"

#include <cctype>

#include "editors/editor_commands.h"
#include "library/channel_table.h"
#include "mpu/mpu_commands.h"
#include "mpu/mpu_driver.h"
#include "platform/keyboard.h"
#include "shell/command_state.h"
#include "shell/menus.h"
#include "shell/screen/borrowed_state.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/main_screen.h"
#include "shell/screen/mouse_services.h"
#include "shell/screen/text.h"
#include "shell/screen/track_table.h"
#include "song/engine_settings.h"
#include "song/model.h"
#include "song/pattern_memory.h"
#include "transport/transport_commands.h"

MouseButtonSettings mouseButtons;
MouseDispatchState mouseDispatch;

namespace {

constexpr char MENU_BAR_KEYS[MENU_TITLES] = {'c', 'l', 'v', 'o', 'm'};
constexpr int FIRST_BAR_EDITOR_BLOCKED_KEY = 3;  // F3-F8 do nothing in the bar editor
constexpr uint8_t KEY_SPACE = ' ';
constexpr uint8_t RECORD_PANEL_MODE = 2;

// The parameter panel's rows by group, top to bottom.
constexpr uint8_t LEFT_GROUP_FIELDS[LEFT_GROUP_ROWS] = {8, 1, 2, 3};
constexpr int RIGHT_GROUP_FIELD_ROWS = 4;  // METRONOME, TEMPO, TIME SIG, sync
constexpr uint8_t RIGHT_GROUP_FIELDS[RIGHT_GROUP_FIELD_ROWS] = {4, 5, 6, 7};

int TableRowOf(int y) {
    return (y - TABLE_TOP) / TABLE_ROW_HEIGHT + 1;
}

int ColumnRight(int column) {
    return screenLayout.trackColumnX[column] + TRACK_COLUMN_WIDTH[column];
}

// The 1-8 pointer column at x (COMMENT to TRANS), 0 between columns.
int TableColumnAt(int x) {
    for (int c = COLUMN_COMMENT; c <= COLUMN_TRANSPOSE; ++c) {
        if (x >= screenLayout.trackColumnX[c] && x <= ColumnRight(c)) return c;
    }
    return 0;
}

bool InTrackTable(int x) {
    const ScreenLayout& l = screenLayout;
    const bool marker = x >= l.markerCellX && x <= l.markerCellX + MARKER_CELL_WIDTH;
    return marker || (x >= l.trackColumnX[COLUMN_COMMENT] && x <= ColumnRight(COLUMN_TRANSPOSE));
}

int ParameterRowTop(int row) {
    return screenLayout.parameterRowY + PARAMETER_ROW_STEP * row;
}

// The transport field whose label or value box lies under the arrow's tip.
uint8_t TransportFieldAt(int x, int tipY) {
    const ScreenLayout& l = screenLayout;
    const int row = (tipY - l.parameterRowY) / PARAMETER_ROW_STEP;
    if (tipY < l.parameterRowY || tipY > ParameterRowTop(row) + PARAMETER_ROW_HEIGHT - 1) return 0;
    if (x >= l.leftLabelX && x < l.leftValueX + VALUE_BOX_WIDTH && row < LEFT_GROUP_ROWS) {
        return LEFT_GROUP_FIELDS[row];
    }
    if (x >= l.rightLabelX && x < l.rightValueX + VALUE_BOX_WIDTH && row < RIGHT_GROUP_FIELD_ROWS) {
        return RIGHT_GROUP_FIELDS[row];
    }
    return 0;
}

// The open menu's pull-down and name list.
void HitMenu(int x, int tipY, PointerHit& hit) {
    if (menuState.listShown && NameListWindow().Contains(x, tipY)) {
        hit.region = REGION_MENU;
        const int lines = LIST_LINES * LIST_LINE_STEP;
        if (x >= menuState.listX && x <= menuState.listX + LIST_LINE_WIDTH && tipY >= LIST_TOP &&
            tipY < LIST_TOP + lines) {
            hit.listLine = (tipY - LIST_TOP) / LIST_LINE_STEP;
        }
        return;
    }
    const MenuLayout& m = LayoutOfMenu(menuState.openMenu);
    if (!m.pullDown.Contains(x, tipY)) return;
    hit.region = REGION_MENU;
    const int item = tipY / CELL_HEIGHT;  // text row item + 1
    if (item >= 1 && item <= m.entryCount) hit.menuEntry = item;
}

void HitMenuBar(int x, int y, PointerHit& hit) {
    if (y < MENU_BAR_TOP || y > MENU_BAR_BOTTOM || menuState.menuItem != 0) return;
    for (int k = 0; k < MENU_TITLES; ++k) {
        const int column = MENU_BAR[k].column;
        const int length = ScreenLength(MENU_BAR[k].word);
        if (x >= (column - 1) * CELL_WIDTH && x <= (column + length) * CELL_WIDTH) {
            hit.region = REGION_MENU_BAR;
            hit.menuWord = k;
            return;
        }
    }
}

void HitLegend(int x, int y, PointerHit& hit) {
    if (y < LEGEND_TOP || y > LEGEND_BOTTOM || menuState.openMenu != MENU_NONE) return;
    for (int k = 0; k < LEGEND_KEYS; ++k) {
        if (x >= LEGEND_EDGES[k] && x < LEGEND_EDGES[k + 1]) {
            hit.region = REGION_LEGEND;
            hit.functionKey = k + 1;
            return;
        }
    }
}

void HitTransportButtons(int x, int y, PointerHit& hit) {
    if (y < TRANSPORT_TOP || y > TRANSPORT_BOTTOM) return;
    const int left = screenLayout.transportX;
    if (x >= left + STOP_LEFT && x <= left + STOP_RIGHT) {
        hit.region = REGION_TRANSPORT_BUTTONS;
        hit.stopButton = true;
    } else if (x >= left + PLAY_LEFT && x <= left + PLAY_RIGHT) {
        hit.region = REGION_TRANSPORT_BUTTONS;
    }
}

// The ten slot boxes under the counter frame and the three memory buttons,
// over the rectangles they are drawn in.
void HitLocators(int x, int y, PointerHit& hit) {
    if (menuState.openMenu != MENU_NONE) return;
    const ScreenLayout& l = screenLayout;
    if (y >= LOCATOR_BOX_TOP && y <= LOCATOR_BOX_BOTTOM && x >= l.locatorX) {
        const int step = LOCATOR_BOX_WIDTH + LOCATOR_BOX_GAP;
        const int slot = (x - l.locatorX) / step;
        if (slot < LOCATOR_BOXES && (x - l.locatorX) % step < LOCATOR_BOX_WIDTH) {
            hit.region = REGION_LOCATORS;
            hit.locatorSlot = slot;
        }
        return;
    }
    if (y < MEMORY_BUTTON_TOP || y > MEMORY_BUTTON_BOTTOM || x < l.locatorX) return;
    const int button = (x - l.locatorX) / l.memoryButtonStep;
    if (button < 3 && (x - l.locatorX) % l.memoryButtonStep <= l.memoryButtonWidth) {
        hit.region = REGION_LOCATORS;
        hit.memoryButton = button + 1;
    }
}

void LocatorClick(const PointerHit& hit) {
    HideMouse();
    if (hit.locatorSlot >= 0) SelectLocator(hit.locatorSlot);
    if (hit.memoryButton != 0) LocatorButton(hit.memoryButton);
    ShowMouse();
}

void HitBarCountRow(int x, int y, PointerHit& hit) {
    if (y < BAR_COUNT_TOP || y > BAR_COUNT_BOTTOM || barEditor.barEditorOpen) return;
    int rowLeft = 0, rowRight = 0, unused = 0;
    BarCountField(1, rowLeft, unused);
    BarCountField(3, unused, rowRight);
    if (x < rowLeft || x > rowRight) return;
    hit.region = REGION_BAR_COUNT_ROW;
    pointerContext.pointerOnBarCountFields = true;
    for (int field = 1; field <= 3; ++field) {
        int left = 0, right = 0;
        BarCountField(field, left, right);
        if (x >= left && x <= right)
            pointerContext.pointerBarCountField = static_cast<uint8_t>(field);
    }
}

// The pattern line, while it shows a pattern: F5 and Enter name it. Clicks
// on it do nothing (the bar-count row's region with no field).
void HitPatternLine(int x, int y, PointerHit& hit) {
    if (y < PATTERN_LINE_POINTER_TOP || y > PATTERN_LINE_POINTER_BOTTOM || barEditor.barEditorOpen)
        return;
    if (!songModel.patternMode && !PatternSelected()) return;
    int left = 0, right = 0, unused = 0;
    BarCountField(1, left, unused);
    BarCountField(3, unused, right);
    if (x < left || x > right) return;
    hit.region = REGION_BAR_COUNT_ROW;
    pointerContext.pointerOnPatternName = true;
}

void HitEditTrackField(int x, int y, PointerHit& hit) {
    if (editorState == 0 || songModel.patternMode) return;
    if (y < EDIT_TRACK_TOP || y > EDIT_TRACK_BOTTOM) return;
    const int left = screenLayout.trackNumberX;
    if (x < left || x > left + EDIT_TRACK_WIDTH) return;
    hit.region = REGION_EDIT_TRACK_FIELD;
    pointerContext.pointerOnEditTrackField = true;
}

void HitTableAndGrid(int x, int y, PointerHit& hit) {
    if (y < TABLE_TOP || y > TABLE_BOTTOM) return;
    const int row = TableRowOf(y);
    // Event edit mode shows the edited track's row alone.
    if (editorState != 0 && row != 1) return;
    const int track = row + mainScreen.firstVisibleTrack;
    if (InTrackTable(x)) {
        hit.region = REGION_TRACK_TABLE;
        pointerContext.pointerTrackRow = static_cast<uint8_t>(track);
        pointerContext.pointerColumn = static_cast<uint8_t>(TableColumnAt(x));
        return;
    }
    const ScreenLayout& l = screenLayout;
    if (x < l.gridX) return;
    // Past the sixteenth column is no cell (x up to the screen edge would
    // come out as 17 or 18).
    const int column = (x - l.gridX) / l.gridColumnWidth + 1;
    if (column > GRID_COLUMNS) return;
    hit.region = REGION_BAR_GRID;
    pointerContext.cursorTrack = static_cast<uint8_t>(track);
    pointerContext.cursorColumn = static_cast<uint8_t>(column);
}

void MarkMouseCommand() {
    dialogSettings.mouseCommandDone = true;
}

void PostChar(char c) {
    PostKey(static_cast<uint8_t>(c), false);
}

void StopButton() {
    if (mouseDispatch.windingActive) {
        mouseDispatch.windStopRequested = true;
        return;
    }
    if (engineSettings.transportState == TRANSPORT_STOPPED) return;
    PostKey(KEY_SPACE, false);
    ChangeTransportState(TransportEvent::STOP);
    // External devices follow the master's MIDI stop.
    if (engineSettings.syncSource == SYNC_MASTER) MpuCommand(MPU_CMD_MIDI_STOP);
}

void PlayButton() {
    if (recordArm.recordArmed) {
        // Armed: the record button starts the take, whatever the song holds.
        PostChar(transportPanel.transportPanelMode != RECORD_PANEL_MODE ? 'r' : 'p');
        return;
    }
    const bool hasData = SongHasDataFromCurrentBar();
    const bool highestExists = songModel.highestTrack < MAX_TRACKS &&
                               songModel.trackHeaders[songModel.highestTrack] != nullptr;
    if (hasData && highestExists) PostChar('p');
}

// The bar editor's panel and block line: a field steps, the bin and the
// mode labels act at once.
void BarEditorPrimary(const BarEditorHit& hit) {
    if (hit.target == BarEditorTarget::BLOCK_FIELD) {
        PostChar('+');
        return;
    }
    HideMouse();
    if (hit.target == BarEditorTarget::WASTE_BIN) BarEditorBinClick(true);
    if (hit.target == BarEditorTarget::GROUP_LABEL) ChooseBarEditorMode(true);
    if (hit.target == BarEditorTarget::BLOCK_LABEL) ChooseBarEditorMode(false);
    ShowMouse();
}

// A fader follows the held button; the fields act once per press.
void MixPanelClick(bool primary, bool newPress) {
    const MixPanelHit& hit = mixPanel.pointer;
    if (hit.target == MixTarget::FADER && primary) {
        HideMouse();
        MoveFader(hit.fader, hit.level);
        ShowMouse();
    } else if (hit.target == MixTarget::CONTROLLER && newPress) {
        HideMouse();
        StepMixController(primary);
        ShowMouse();
    } else if (hit.target == MixTarget::RECORD_ARM && newPress) {
        HideMouse();
        ToggleMixRecording();
        ShowMouse();
    } else if (hit.target == MixTarget::PANEL && !primary && newPress) {
        PostKey(KEY_ESC, false);
    }
}

// The bank window and the browser act once per press: a held button
// would run a transfer or enter directories over and over.
bool NewPrimaryPress() {
    return mouseDispatch.previousButtonState != mouseButtons.primaryButtonState;
}

void PrimaryAction(const PointerHit& hit) {
    switch (hit.region) {
        case REGION_BANK_WINDOW:
            if (!NewPrimaryPress()) break;
            HideMouse();
            ClickInBankWindow(hit.bankWindow);
            ShowMouse();
            break;
        case REGION_BROWSER:
            if (!NewPrimaryPress()) break;
            HideMouse();
            ClickInBrowser(hit.browser);
            ShowMouse();
            break;
        case REGION_MENU:
            if (hit.menuEntry != 0) {
                const MenuLayout& m = LayoutOfMenu(menuState.openMenu);
                PostChar(static_cast<char>(
                    std::tolower(static_cast<unsigned char>(m.entries[hit.menuEntry - 1].letter))));
            } else if (hit.listLine >= 0 && SelectedListPosition() != 0) {
                PostKey(KEY_ENTER, false);
            }
            break;
        case REGION_MENU_BAR:
            PostChar(MENU_BAR_KEYS[hit.menuWord]);
            break;
        case REGION_LEGEND:
            if (hit.functionKey >= FIRST_BAR_EDITOR_BLOCKED_KEY && barEditor.barEditorOpen) break;
            PostKey(static_cast<uint8_t>(SCAN_F1 + hit.functionKey - 1), true);
            break;
        case REGION_TRANSPORT_BUTTONS:
            if (hit.stopButton) {
                StopButton();
            } else {
                PlayButton();
            }
            break;
        case REGION_BAR_GRID:
            PostKey(KEY_ENTER, false);
            break;
        case REGION_EDIT_TRACK_FIELD:
        case REGION_TRACK_TABLE:
        case REGION_PARAMETER_PANEL:
            PostChar('+');
            break;
        case REGION_BAR_COUNT_ROW:
            if (pointerContext.pointerBarCountField != 0) PostChar('+');
            break;
        case REGION_OPTION_TABLE:
            if (channelTable.pointerRow != 0) PostChar('+');
            break;
        case REGION_BAR_EDITOR:
            BarEditorPrimary(hit.barEditor);
            break;
        case REGION_LOCATORS:
            LocatorClick(hit);
            break;
        case REGION_EVENT_EDITOR:  // the editor takes its own clicks
        case REGION_MIX_PANEL:     // the panel takes its own clicks
        case REGION_NONE:
            break;
    }
}

void SecondaryAction(const PointerHit& hit) {
    switch (hit.region) {
        case REGION_BANK_WINDOW:
        case REGION_BROWSER:
        case REGION_MENU:
            PostKey(KEY_ESC, false);
            break;
        case REGION_BAR_GRID:
            if (barEditor.barEditorOpen) {
                const int bar = pointerContext.cursorColumn + mainScreen.firstVisibleBar - 1;
                BarEditorSecondaryClick(pointerContext.cursorTrack, bar);
            } else {
                PostKey(SCAN_DEL, true);
            }
            break;
        case REGION_EDIT_TRACK_FIELD:
        case REGION_TRACK_TABLE:
        case REGION_PARAMETER_PANEL:
            PostChar('-');
            break;
        case REGION_BAR_COUNT_ROW:
            if (pointerContext.pointerBarCountField != 0) PostChar('-');
            break;
        case REGION_OPTION_TABLE:
            if (channelTable.pointerRow != 0) PostChar('-');
            break;
        case REGION_BAR_EDITOR:
            if (hit.barEditor.target == BarEditorTarget::BLOCK_FIELD) {
                PostChar('-');
            } else if (hit.barEditor.target == BarEditorTarget::WASTE_BIN) {
                HideMouse();
                BarEditorBinClick(false);
                ShowMouse();
            }
            break;
        case REGION_NONE:
            if (menuState.openMenu != MENU_NONE || editorState != 0 || barEditor.barEditorOpen ||
                mixPanel.mixPanelOpen) {
                PostKey(KEY_ESC, false);
            }
            break;
        default:
            break;  // the menu bar, the legend and the transport buttons have none
    }
}

}  // namespace

void SetMouseButtonFunctions(uint8_t rightButtonFunction) {
    const uint16_t right = 2, left = 1;
    const bool rightIsPrimary = rightButtonFunction == 2;
    mouseButtons.primaryButtonState = rightIsPrimary ? right : left;
    mouseButtons.secondaryButtonState = rightIsPrimary ? left : right;
}

PointerHit UpdatePointerContext(int x, int y) {
    pointerContext = PointerContext{};
    PointerHit hit;
    const int tipY = y - ARROW_HOT_Y;
    hit.bankWindow = BankWindowAt(x, tipY);
    if (hit.bankWindow.inside) hit.region = REGION_BANK_WINDOW;
    if (hit.region == REGION_NONE) {
        hit.browser = BrowserAt(x, tipY);
        if (hit.browser.inside) hit.region = REGION_BROWSER;
    }
    if (hit.region == REGION_NONE && menuState.openMenu != MENU_NONE) HitMenu(x, tipY, hit);
    // The channel table lies over the panels: a click on it is its own.
    if (ChannelTablePointerAt(x, tipY) && hit.region == REGION_NONE)
        hit.region = REGION_OPTION_TABLE;
    if (hit.region == REGION_NONE) HitMenuBar(x, y, hit);
    if (hit.region == REGION_NONE) HitLegend(x, y, hit);
    if (hit.region == REGION_NONE) HitTransportButtons(x, y, hit);
    // The master control panel covers the track table.
    const bool onMixPanel =
        hit.region == REGION_NONE && MixPanelPointer(x, tipY).target != MixTarget::NONE;
    if (onMixPanel) hit.region = REGION_MIX_PANEL;
    if (!onMixPanel) MixPanelPointer(-1, -1);
    if (hit.region == REGION_NONE && barEditor.barEditorOpen) {
        hit.barEditor = BarEditorHitTest(x, y);
        if (hit.barEditor.target != BarEditorTarget::NONE) hit.region = REGION_BAR_EDITOR;
        pointerContext.selectedBlockField = hit.barEditor.blockField;
    }
    if (hit.region == REGION_NONE) {
        pointerContext.pointerTransportField = TransportFieldAt(x, tipY);
        if (pointerContext.pointerTransportField != 0) hit.region = REGION_PARAMETER_PANEL;
    }
    if (hit.region == REGION_NONE) HitPatternLine(x, y, hit);
    if (hit.region == REGION_NONE) HitBarCountRow(x, y, hit);
    if (hit.region == REGION_NONE && editorState != 0) {
        uint8_t noteField = 0;
        if (PointerOnEventEditor(x, y, noteField)) hit.region = REGION_EVENT_EDITOR;
        pointerContext.pointerNoteField = noteField;
    }
    if (hit.region == REGION_NONE && !barEditor.barEditorOpen) HitLocators(x, tipY, hit);
    if (hit.region == REGION_NONE) HitEditTrackField(x, y, hit);
    // While the master control panel is open the bar grid beside it only shows the song.
    if (hit.region == REGION_NONE && !mixPanel.mixPanelOpen) HitTableAndGrid(x, y, hit);
    // The keyboard works in the list while the pointer is on one of its lines.
    menuState.listFocus = hit.listLine >= 0;
    if (hit.listLine >= 0) menuState.listLine = static_cast<uint8_t>(hit.listLine);
    return hit;
}

void HandleMouse() {
    if (!mouseStatus.mousePresent) return;
    ReadMouse();
    const uint16_t buttons = mouseStatus.mouseButtons;
    const PointerHit hit = UpdatePointerContext(mouseStatus.mouseX, mouseStatus.mouseY);
    // The block field under the pointer shows as selected.
    ShowSelectedBlockField(pointerContext.selectedBlockField);
    const int x = mouseStatus.mouseX, y = mouseStatus.mouseY;
    if (editorState != 0) EventEditorPointerMoved(x, y);
    // Event edit mode takes both buttons, held ones too, on its own parts;
    // the parts of the main screen it leaves live keep their actions.
    const bool onEditor = hit.region == REGION_EVENT_EDITOR;
    const bool newPress = buttons != mouseDispatch.previousButtonState;
    if (hit.region == REGION_MIX_PANEL && (buttons == mouseButtons.secondaryButtonState ||
                                           buttons == mouseButtons.primaryButtonState)) {
        MarkMouseCommand();
        MixPanelClick(buttons == mouseButtons.primaryButtonState, newPress);
    } else if (buttons == mouseButtons.secondaryButtonState) {
        MarkMouseCommand();
        if (onEditor)
            EventEditorClick(buttons, false, newPress, x, y);
        else
            SecondaryAction(hit);
    } else if (buttons == mouseButtons.primaryButtonState) {
        MarkMouseCommand();
        if (onEditor)
            EventEditorClick(buttons, true, newPress, x, y);
        else
            PrimaryAction(hit);
    }
    // A released secondary button leaves the note-group panel with no field
    // (the context above already has none there); the panel's pending
    // highlight goes with the editors' panel.
    mouseDispatch.previousButtonState = buttons;
}
