// The command table: the first row whose key and conditions match the
// pending key runs, to completion.
#include "shell/command_table.h"

#include <cctype>
#include <cstring>

#include "editors/editor_commands.h"
#include "library/bank_window.h"
#include "library/channel_table.h"
#include "library/directory_browser.h"
#include "library/library_commands.h"
#include "mpu/mpu_driver.h"
#include "platform/clock.h"
#include "platform/firmware.h"
#include "platform/keyboard.h"
#include "platform/present.h"
#include "shell/command_state.h"
#include "shell/main_loop.h"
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

// Holds for F1 to F10, whose PC scan codes are consecutive: SCAN_F(4) is SCAN_F1 + 3.
constexpr uint8_t SCAN_F(int n) {
    return static_cast<uint8_t>(SCAN_F1 + n - 1);
}

// Track-table columns as the pointer context numbers them.
constexpr int POINTER_COMMENT = 1, POINTER_CHANNEL = 2, POINTER_PROGRAM = 3, POINTER_TRANSPOSE = 8;
// Named because "+" and "-" in the event editor leave this column out of the range from CHANNEL to
// TRANSPOSE.
constexpr int POINTER_LOOP = 5;
constexpr int TRANSPORT_FIELD_LEAD_IN = 1, TRANSPORT_FIELD_BAR = 2, TRANSPORT_FIELD_METRONOME = 4,
              TRANSPORT_FIELD_TEMPO = 5, TRANSPORT_FIELD_SIGNATURE = 6;

// A song counts as loaded when its name is not blank; DispatchCommand uses this to hold back every
// row of SongRows.
bool SongLoaded() {
    return !IsBlankName(songModel.songName);
}

// Takes a track number from 1, while trackHeaders is indexed from 0. The range test must come
// first: the pointer context gives 0 for "no row", which would otherwise index slot -1.
bool TrackExists(int track) {
    return track >= 1 && track <= MAX_TRACKS && songModel.trackHeaders[track - 1] != nullptr;
}

// Tries each letter in turn, because scan codes follow the rows of the keyboard and not the
// alphabet, so a plain range test would not do.
bool LetterScan(uint8_t scan) {
    for (char c = 'A'; c <= 'Z'; ++c)
        if (LetterScanCode(c) == scan) return true;
    return false;
}

constexpr int TRACK_ROW_HEIGHT = 12;
// Limits of the pointer's y in pixels for MovePointerOneRow, both ends included.
constexpr int TRACK_ROWS_TOP = 35, TRACK_ROWS_BOTTOM = 225;
constexpr int PANEL_ROW_STEP = 15;

// Up and Down on the track table: the pointer one row further, same x.
void MovePointerOneRow(bool down) {
    // Refreshes mouseStatus first, since the new position is worked out from the current one.
    ReadMouse();
    int y = mouseStatus.mouseY + (down ? TRACK_ROW_HEIGHT : -TRACK_ROW_HEIGHT);
    // A step out of the table is dropped, not clamped: Down from y 220 would give 232, so the
    // pointer stays at 220.
    if (y < TRACK_ROWS_TOP || y > TRACK_ROWS_BOTTOM) return;
    SetMousePosition(mouseStatus.mouseX, y);
}

// Right and Left on a track-table column or a panel field: the pointer to
// the next or previous one.
void MovePointerToNeighbour(bool right) {
    ReadMouse();
    const PointerContext& p = pointerContext;
    if (p.pointerColumn != 0) {
        // No wrap at the ends: Right on column 8 gives 9 and Left on column 1 gives 0, and both
        // leave the pointer where it is.
        int column = p.pointerColumn + (right ? 1 : -1);
        if (column < POINTER_COMMENT || column > POINTER_TRANSPOSE) return;
        // One pixel right of the column's x, so that the pointer lands inside the column and not
        // on its edge; y is kept, so the row stays the same.
        SetMousePosition(screenLayout.trackColumnX[column] + 1, mouseStatus.mouseY);
        return;
    }
    // The panel fields lie below one another, so Right means 15 pixels down and Left 15 pixels up.
    int y = mouseStatus.mouseY + (right ? PANEL_ROW_STEP : -PANEL_ROW_STEP);
    SetMousePosition(mouseStatus.mouseX, y);
}

// The tempo and the time signature: not while the bar editor is open.
bool ChangesTheSong(int transportField) {
    return transportField == TRANSPORT_FIELD_TEMPO || transportField == TRANSPORT_FIELD_SIGNATURE;
}

// The transport fields that step while an editor is open: the metronome,
// and in pattern mode the lead-in and the tempo as well.
bool StepsWhileEditing(int transportField) {
    // The bar field is absent because StepValueUnderPointer sends it to StepEditedBar before it
    // asks here.
    return transportField == TRANSPORT_FIELD_METRONOME ||
           (songModel.patternMode &&
            (transportField == TRANSPORT_FIELD_LEAD_IN || transportField == TRANSPORT_FIELD_TEMPO));
}

// Rows and columns of the grid count from 1, so a zero in either means the pointer is off the
// grid.
bool PointerOnGridCell() {
    return pointerContext.cursorTrack != 0 && pointerContext.cursorColumn != 0;
}

// Column 1 shows firstVisibleBar, hence the -1: column 3 with bar 9 first is 3 + 9 - 1 = bar 11.
// The result means something only while PointerOnGridCell() holds, as column 0 gives the bar
// before the first visible one.
int PointerBar() {
    return pointerContext.cursorColumn + mainScreen.firstVisibleBar - 1;
}

// TrackExists has to be asked first, since it guards the header pointer read after it. Only the
// upper end is tested: with barCount 12, bar 12 passes and bar 13 does not.
bool BarWithinTrack(int track, int bar) {
    return TrackExists(track) && bar <= songModel.trackHeaders[track - 1]->barCount;
}

// False for a track that does not exist too, so callers that need a real track ask TrackExists as
// well.
bool TrackLoops(int track) {
    return TrackExists(track) && songModel.trackHeaders[track - 1]->loop != 0;
}

// The track rows show the programs of their channels: drawn again, with
// the open menu over them.
void RedrawRowsUnderMenu() {
    // The pointer is taken off the screen while the rows and the menu are drawn, so that drawing
    // does not run through it, and is put back at the end.
    HideMouse();
    DrawTrackRows(1, MAX_TRACKS);
    RedrawMenu();
    menuState.rowsRedrawn = true;
    ShowMouse();
}

// Waits only when the command came from a click; a command typed on the keyboard goes on at once.
void DebounceAfterClick() {
    if (dialogSettings.mouseCommandDone) ClickDebounce();
}

// "+" and "-": the value under the pointer, first matching case.
void StepValueUnderPointer(bool plus) {
    // The order of the tests decides who gets the key when several could: mix panel, option table,
    // pattern columns, event editor, transport, bar counts, track table, block fields. Most cases
    // return once they match, even if the value did not change.
    const PointerContext& p = pointerContext;
    bool editing = editorState != 0;
    // While a mix panel field is being edited the key is swallowed here, so nothing behind the
    // panel steps.
    if (mixPanel.mixPanelOpen && mixPanel.editingField) return;
    if (StepMixPanelUnderPointer(plus)) return;
    if (menuState.openMenu == MENU_OPTIONS && menuState.menuItem == OPTION_MIDI_PATCH &&
        OptionTableActive()) {
        // The rows are drawn again only when the step reports a change, but the key is used up
        // either way.
        if (StepOptionValue(plus)) RedrawRowsUnderMenu();
        return;
    }
    // Pattern mode takes every track column, COMMENT included, before the editor and the track
    // table are considered; no track has to exist.
    if (songModel.patternMode && p.pointerColumn != 0) {
        StepPatternColumn(p.pointerColumn, plus);
        return;
    }
    if (editing && p.pointerColumn >= POINTER_CHANNEL && p.pointerColumn <= POINTER_TRANSPOSE &&
        p.pointerColumn != POINTER_LOOP) {
        // Reached for columns 2, 3, 4, 6, 7 and 8. LOOP falls through to the tests below.
        StepEditedTrackColumn(p.pointerColumn, plus);
        return;
    }
    // The note fields, and the density of the value classes.
    if (editing && p.pointerNoteField != 0) {
        StepNoteField(p.pointerNoteField, plus);
        return;
    }
    if (p.pointerTransportField != 0) {
        // From here a transport field uses up the key even when no branch applies, for example the
        // tempo while the bar editor is open.
        if (barEditor.barEditorOpen) {
            if (!ChangesTheSong(p.pointerTransportField)) {
                StepTransportField(p.pointerTransportField, plus);
                // Stepping a field draws on the screen the bar editor occupies, so its screen is
                // restored after the step.
                RestoreBarEditorScreen();
            }
        } else if (!editing && menuState.openMenu == MENU_NONE) {
            // With no editor open a transport field steps only while no menu is open either.
            StepTransportField(p.pointerTransportField, plus);
        } else if (editing && p.pointerTransportField == TRANSPORT_FIELD_BAR) {
            // In the event editor the bar field means the bar being edited, so it must be caught
            // before the general StepTransportField case.
            StepEditedBar(plus);
        } else if (editing && StepsWhileEditing(p.pointerTransportField)) {
            StepTransportField(p.pointerTransportField, plus);
        }
        return;
    }
    if (p.pointerOnBarCountFields && (!editing || songModel.patternMode) &&
        p.pointerBarCountField != 0) {
        StepBarCountField(p.pointerBarCountField, plus);
        return;
    }
    // COMMENT is left out because it holds text. TrackExists also covers a pointer on no row,
    // where pointerTrackRow is 0.
    if (p.pointerColumn >= POINTER_CHANNEL && TrackExists(p.pointerTrackRow) && !editing &&
        !barEditor.barEditorOpen) {
        StepTrackColumn(p.pointerTrackRow, p.pointerColumn, plus);
        return;
    }
    if (barEditor.barEditorOpen && barEditor.blockMode && p.selectedBlockField != 0)
        StepBlockField(p.selectedBlockField, plus);
}

// F5: a number or text entry for the item under the pointer.
void KeyInUnderPointer() {
    // The first match wins, as for "+" and "-". The note fields and the pattern name come before
    // the bar editor test, and special cases of a field come before its general one.
    const PointerContext& p = pointerContext;
    if (editorState != 0 && p.pointerNoteField != 0) {
        KeyInNoteField(p.pointerNoteField);
    } else if (p.pointerOnPatternName) {
        NamePattern();
    } else if (barEditor.barEditorOpen) {
        // The bar editor keeps the bar number entry; the tracks and the song
        // stay as they are.
        if (p.pointerTransportField != 0 && !ChangesTheSong(p.pointerTransportField)) {
            KeyInTransportField(p.pointerTransportField);
            RestoreBarEditorScreen();
        } else if (p.selectedBlockField != 0) {
            KeyInBlockField(p.selectedBlockField);
        }
    } else if (editorState != 0 && p.pointerTransportField == TRANSPORT_FIELD_BAR) {
        // Must stand before the next branch, which would otherwise take the bar field as an
        // ordinary transport field.
        KeyInEditedBar();
    } else if (p.pointerTransportField != 0) {
        KeyInTransportField(p.pointerTransportField);
    } else if (p.pointerOnBarCountFields && p.pointerBarCountField != 0) {
        KeyInBarCountField(p.pointerBarCountField);
    } else if (songModel.patternMode && p.pointerColumn != 0) {
        // Stands before the track branches because pattern columns need no existing track and are
        // not limited to COMMENT, CHANNEL and PROGRAM.
        KeyInPatternColumn(p.pointerColumn);
    } else if (p.pointerColumn == POINTER_COMMENT && TrackExists(p.pointerTrackRow)) {
        KeyInComment(p.pointerTrackRow);
    } else if ((p.pointerColumn == POINTER_CHANNEL || p.pointerColumn == POINTER_PROGRAM) &&
               TrackExists(p.pointerTrackRow)) {
        KeyInTrackColumn(p.pointerTrackRow, p.pointerColumn);
    } else if (menuState.openMenu == MENU_OPTIONS && menuState.menuItem == OPTION_MIDI_PATCH) {
        // Last, so the option table gets F5 only when the pointer is on none of the items above.
        // The rows need redrawing only if the entry reports a change.
        if (KeyInOptionValue()) RedrawRowsUnderMenu();
    }
}

// Enter: open, load or copy the item under the pointer.
void EnterUnderPointer() {
    if (menuState.openMenu == MENU_LOAD && menuState.listFocus) {
        int position = SelectedListPosition();
        // Position 0 means that no list entry is selected.
        if (position == 0) return;
        if (menuState.listKind == LIST_SONGS) LoadSelectedSong(position);
        if (menuState.listKind == LIST_BANKS) LoadBankAt(position);
        if (menuState.listKind == LIST_PATTERNS) LoadPatternAt(position);
        // A focused list uses up Enter whatever its kind, so the key does not open a bar behind
        // the menu.
        return;
    }
    if (pointerContext.pointerOnPatternName) {
        NamePattern();
        return;
    }
    if (PointerOnGridCell() && barEditor.barEditorOpen) {
        // The bar editor gets the cell without a TrackExists test, so a cell of an empty track is
        // passed on as well.
        BarEditorCellCommand(pointerContext.cursorTrack, PointerBar());
        return;
    }
    if (PointerOnGridCell() && TrackExists(pointerContext.cursorTrack)) {
        int track = pointerContext.cursorTrack;
        // TrackLoops takes the track number, IsMixTrack the slot: track 5 is asked for as 5 here
        // and as 4 below. A looping track or a mix track is refused with a message and no editor
        // opens.
        if (TrackLoops(track)) {
            ShowTimedMessage(8, 17, " OPERATION ABGEBROCHEN, DA \" LOOP ON \" IST ");
        } else if (IsMixTrack(track - 1)) {
            ShowTimedMessage(8, 17, " MIX SPUR : OPERATION ABGEBROCHEN ");
        } else {
            OpenBarInEventEditor(track, PointerBar());
        }
    }
}

// Right and Left with no menu and no editor.
void MovePointerOrWind(bool right) {
    // The pointer decides the meaning of the arrows: on a track column or a transport field they
    // move it to the neighbour, elsewhere they wind the song position.
    const PointerContext& p = pointerContext;
    if (p.pointerColumn != 0 || p.pointerTransportField != 0) {
        MovePointerToNeighbour(right);
        return;
    }
    WindPosition(right);
}

// Works through transportPanelMode: 1 plays, 2 records, 4 stops. The mode may already be set on
// entry, for instance to 1 by F6, and the later tests read what the earlier steps left in it.
void PlayCommand() {
    // Recording takes two play keys. With recording armed, the first only sets mode 2 further down
    // and returns; the next one finds mode 2 here and starts the take, provided the sync source is
    // internal.
    if (transportPanel.transportPanelMode == 2) {
        if (engineSettings.syncSource == SYNC_INTERNAL)
            StartRecordingTake();
        else
            ShowTimedMessage(13, 17, " RECORDING NUR IM INTERNAL SYNC MODE MÖGLICH  ");
        return;
    }
    if (RecordingArmed()) {
        transportPanel.transportPanelMode = 2;
        return;
    }
    // With no data from the current bar on and no pattern mode, the mode stays as it was, so
    // playing starts only if it was 1 before the call.
    if (SongHasDataFromCurrentBar() || songModel.patternMode) {
        if (editorState != 0 && engineSettings.metronomeOn) {
            ShowTimedMessage(13, 11, " \" PLAY \" BEI \" METRONOME ON \" UNMÖGLICH ");
            // Mode 4 skips the play call below and leads straight to the STOP event.
            transportPanel.transportPanelMode = 4;
        } else {
            transportPanel.transportPanelMode = 1;
        }
    }
    if (transportPanel.transportPanelMode == 1)
        TakePlayOutcome(editorState != 0 ? PlayFromEventEditor() : PlaySong());
    // Tested after playing and not as an else, so a mode of 4 present by then also sends STOP, not
    // just the metronome refusal above.
    if (transportPanel.transportPanelMode == 4) ChangeTransportState(TransportEvent::STOP);
}

void F4Command() {
    const PointerContext& p = pointerContext;
    // Anywhere on the track's row of the table.
    if (p.pointerTrackRow != 0 && !PointerOnGridCell() && TrackExists(p.pointerTrackRow)) {
        DeleteTrackWithPrompt(p.pointerTrackRow);
        return;
    }
    if (PointerOnGridCell() && TrackExists(p.cursorTrack)) {
        if (TrackLoops(p.cursorTrack)) {
            ShowTimedMessage(3, 17, " TAKT KANN BEI \" LOOP ON \" NICHT GELÖSCHT WERDEN ");
            return;
        }
        // A bar beyond the end of the track is ignored without a message.
        if (BarWithinTrack(p.cursorTrack, PointerBar())) EmptyBarAt(p.cursorTrack, PointerBar());
    }
}

// The rows that work in the menus; true when one matched.
bool MenuRows(bool extended, uint8_t key, char upper) {
    // A reference, so tests after a call see the menu state that call left. The rows are tried
    // from top to bottom and the first match ends the search, which makes their order part of the
    // behaviour.
    const MenuState& m = menuState;
    bool editorClosed = editorState == 0;
    bool menuWithItem = m.openMenu != MENU_NONE && m.menuItem != 0;
    bool createOrLoad = m.openMenu == MENU_CREATE || m.openMenu == MENU_LOAD;
    bool listItem = createOrLoad && m.menuItem >= 1 && m.menuItem <= 4;
    bool noTransfer = !transferLists.transferListOpen;
    // The bank window takes the arrows and Enter while it is open.
    if (!noTransfer && ((extended && (key == SCAN_LEFT || key == SCAN_RIGHT || key == SCAN_DOWN ||
                                      key == SCAN_UP)) ||
                        (!extended && key == KEY_ENTER))) {
        // Claimed before the other menu rows, so that arrows and Enter do not also move the menu
        // selection or act on the item under the pointer.
        if (extended)
            MoveInTransferList(key);
        else
            ChooseInTransferList();
        return true;
    }
    // Row 2: the OPTIONS entries (T too, which a click on MIDI THRU posts).
    if (!extended && m.openMenu == MENU_OPTIONS && m.menuItem == 0 && !songModel.patternMode &&
        (std::strchr("FPDHRISUAT", upper) || (upper == 'O' && screenLayout.colourScreen)) &&
        upper != 0) {
        // The test upper != 0 is needed because strchr also finds the terminating zero. Key 0 is
        // what a song position wake-up posts; without the test this row would swallow it while
        // OPTIONS is open and the position would not be handled. ChooseOptionEntry runs only when
        // ChooseEntry accepts the letter.
        if (ChooseEntry(upper) && ChooseOptionEntry(upper)) {
            // The entry is done: its lines go and another may be chosen.
            LeaveMenuItem();
            RedrawMenu();
        }
        DebounceAfterClick();
        return true;
    }
    // Row 3, and V for the SAVE menu.
    if (!extended && (upper == 'C' || upper == 'L' || upper == 'O' || upper == 'V') &&
        !mixPanel.mixPanelOpen && !barEditor.barEditorOpen && editorClosed) {
        // Comes after the OPTIONS row, so O with that menu open on a colour screen chooses the
        // entry instead of opening the menu again.
        OpenMenu(upper);
        DebounceAfterClick();
        return true;
    }
    // Row 4.
    if (!extended && upper == 'M' && ProgramIdle() && SongLoaded()) {
        OpenMixPanel();
        return true;
    }
    // Row 5, and S of the SAVE menu.
    if (!extended && (upper == 'P' || upper == 'B' || upper == 'S') && noTransfer &&
        !songModel.patternMode) {
        // The open menu gives these letters their meaning. With none of the three menus open they
        // fall through, which is how P reaches the play command in SongRows.
        if (m.openMenu == MENU_CREATE) {
            if (upper == 'P') CreatePattern();
            if (upper == 'B') CreateBank();
            if (upper == 'S') CreateSongCommand();
            return true;
        }
        if (m.openMenu == MENU_LOAD) {
            ChooseEntry(upper);
            return true;
        }
        if (m.openMenu == MENU_SAVE && upper == 'S') {
            SaveSongCommand();
            return true;
        }
    }
    // The cursor keys on the channel table: the pointer to the next cell.
    if (extended && m.openMenu == MENU_OPTIONS && m.menuItem == OPTION_MIDI_PATCH &&
        OptionTableActive() &&
        (key == SCAN_RIGHT || key == SCAN_LEFT || key == SCAN_DOWN || key == SCAN_UP)) {
        // The first argument is the step across, the second the step down: Right gives (1, 0), Up
        // gives (0, -1). This row stands before the list rows, which would take Up and Down as
        // menu selection.
        MoveChannelTablePointer(key == SCAN_RIGHT  ? 1
                                : key == SCAN_LEFT ? -1
                                                   : 0,
                                key == SCAN_DOWN ? 1
                                : key == SCAN_UP ? -1
                                                 : 0);
        return true;
    }
    // Right and Left in the directory browser: the drives.
    if (extended && (key == SCAN_RIGHT || key == SCAN_LEFT) && BrowsingDirectories()) {
        // Before rows 6 and 9, so that in the browser Left and Right change the drive and not the
        // list focus.
        StepBrowseDrive(key == SCAN_RIGHT);
        return true;
    }
    // Row 6.
    if (extended && key == SCAN_LEFT && listItem && m.listFocus && noTransfer && editorClosed) {
        // The counterpart of row 9: Left acts only while the list has the focus and Right only
        // while it has not, so the two cannot both match.
        MenuListFocusOff();
        return true;
    }
    // Row 7.
    if (extended && LetterScan(key) && menuWithItem) {
        // A letter's scan code as a two-byte key is Alt with that letter; plain letters stay free
        // for the commands.
        MenuJumpToLetter(key);
        return true;
    }
    // Row 8.
    if (extended && editorClosed &&
        (key == SCAN_PGDN || key == SCAN_PGUP || key == SCAN_HOME || key == SCAN_END)) {
        if (menuWithItem) {
            MenuPageKey(key);
        } else if (key == SCAN_HOME) {
            // y 40 is 5 pixels below TRACK_ROWS_TOP, less than the row height of 12, so Home lands
            // in the first track row.
            SetMousePosition(screenLayout.trackColumnX[COLUMN_COMMENT] + 1, 40);
        } else if (key == SCAN_END) {
            SetMousePosition(screenLayout.leftValueX + 1, screenLayout.parameterRowY + 15);
        }
        // PgUp and PgDn are used up here even with no menu item chosen, when they do nothing. With
        // an editor open the row does not match and they go on to it.
        return true;
    }
    // Row 9.
    if (extended && key == SCAN_RIGHT && listItem && !m.listFocus && noTransfer && editorClosed) {
        MenuListFocusOn();
        return true;
    }
    // Row 10.
    if (extended && (key == SCAN_DOWN || key == SCAN_UP) && menuWithItem && noTransfer &&
        editorClosed) {
        key == SCAN_DOWN ? MenuSelectionDown() : MenuSelectionUp();
        return true;
    }
    // Nothing matched: DispatchCommand tries the next group with the same key.
    return false;
}

// Rows 12 to 17: the commands that work with no song loaded as well.
bool SongIndependentRows(bool extended, uint8_t key) {
    const MenuState& m = menuState;
    // Stands before the song test in DispatchCommand, so that a first song can be loaded while
    // none is.
    if (!extended && key == KEY_ENTER && m.openMenu == MENU_LOAD && m.menuItem == 3 &&
        m.listFocus && SelectedListPosition() != 0) {
        LoadSelectedSong(SelectedListPosition());
        return true;
    }
    if (!extended && key == KEY_ENTER && BrowsingDirectories()) {
        EnterDirectoryEntry();
        return true;
    }
    if (extended && key == SCAN_F(8) && ProgramIdle()) {
        QuitCommand();
        return true;
    }
    if (extended && (key == SCAN_DOWN || key == SCAN_UP) && m.openMenu != MENU_NONE &&
        m.menuItem != 0) {
        // The same arrows as row 10 but without its editor test, so a menu shown while an editor
        // is open still moves its selection.
        key == SCAN_DOWN ? MenuSelectionDown() : MenuSelectionUp();
        return true;
    }
    if (!extended && key == KEY_ESC) {
        CancelContext();
        return true;
    }
    // The wake-up posts key 0, which matches none of the rows above and so arrives here.
    if (pendingKey.songPositionReceived) {
        if (SongLoaded()) LocateToReceivedSongPosition();
        // Cleared even when no song is loaded: the flag is sticky, and left set it would keep the
        // pending key alive from pass to pass.
        pendingKey.songPositionReceived = false;
        return true;
    }
    return false;
}

// Rows 18 to 44, with a song loaded.
void SongRows(bool extended, uint8_t key, char upper) {
    // One long else-if chain: a single branch runs per key, and a narrow case has to stand before
    // the general one for the same key.
    const PointerContext& p = pointerContext;
    const MenuState& m = menuState;
    bool idle = ProgramIdle();
    bool noMenu = m.openMenu == MENU_NONE;
    // Worked out before it is known whether the pointer is on a cell; the branches that use it
    // test PointerOnGridCell() first.
    int bar = PointerBar();
    // F1 and F2 work in the bar editor as well.
    bool idleOrBarEditor =
        idle || (barEditor.barEditorOpen && noMenu && editorState == 0 && !mixPanel.mixPanelOpen);
    // highestTrack is a slot, 0 to 15; TrackExists takes a track number.
    const bool undoKey = (extended && key == SCAN_BACKSPACE) ||
                         (!extended && (key == KEY_CTRL_Z || key == KEY_CTRL_Y));
    // Undo works on the main screen, in the bar editor and in event edit mode.
    if (undoKey && noMenu && !mixPanel.mixPanelOpen) {
        // Shift+Alt+Backspace redoes; the shift keys are read as the BIOS keeps them.
        constexpr uint8_t SHIFT_KEYS = SHIFT_STATE_LEFT_SHIFT | SHIFT_STATE_RIGHT_SHIFT;
        // The argument is true for redo. Ctrl+Z gives false and Ctrl+Y true; Backspace as a
        // two-byte key has one code with or without Shift, so the shift state must be read
        // separately.
        UndoCommand(extended ? (PeekFirmware(0x0040, 0x0017) & SHIFT_KEYS) != 0
                             : key == KEY_CTRL_Y);
    } else if (extended && key == SCAN_F(3) && idle && TrackExists(songModel.highestTrack + 1) &&
               !TrackExists(p.pointerTrackRow)) {
        // The + 1 turns the slot into a track number: slot 0 is asked for as track 1. The pointer
        // must also be off the rows of existing tracks.
        EnterBarEditor();
    } else if (extended && key == SCAN_DEL && editorState == 0 && PointerOnGridCell() &&
               BarWithinTrack(p.cursorTrack, bar) && noMenu && !barEditor.barEditorOpen) {
        // DeleteBarAt may answer that the whole track should go instead; the user is then asked
        // before it is deleted.
        if (DeleteBarAt(p.cursorTrack, bar) == DeleteResult::ASK_TRACK_DELETION)
            DeleteTrackWithPrompt(p.cursorTrack);
    } else if (extended && key == SCAN_DEL && p.pointerColumn == POINTER_COMMENT &&
               TrackExists(p.pointerTrackRow) && !barEditor.barEditorOpen) {
        if (IsMixTrack(p.pointerTrackRow - 1))
            ShowTimedMessage(8, 17, " MIX SPUR : OPERATION ABGEBROCHEN ");
        else
            DeleteCommentCharacter(p.pointerTrackRow);
    } else if (extended && key == SCAN_INS && p.pointerColumn == POINTER_COMMENT &&
               TrackExists(p.pointerTrackRow) && !IsMixTrack(p.pointerTrackRow - 1) &&
               !barEditor.barEditorOpen) {
        AppendToComment(p.pointerTrackRow);
    } else if (extended && key == SCAN_INS && editorState == 0 && PointerOnGridCell() &&
               !barEditor.barEditorOpen) {
        // Unlike Del, Ins does not require the bar to lie within the track, so bars can be
        // inserted beyond its end.
        InsertBarsAt(p.cursorTrack, bar);
    } else if (!extended && (key == '+' || key == '-' || key == '?') && editorState != 0 &&
               !songModel.patternMode && p.pointerOnEditTrackField) {
        // Must precede the general "+" and "-" branch, which would step a value instead of
        // starting the entry of a track number.
        EnterEditTrackNumber(static_cast<char>(key));
    } else if (extended && editorState != 0 &&
               (key == SCAN_RIGHT || key == SCAN_LEFT || key == SCAN_UP || key == SCAN_DOWN ||
                key == SCAN_PGUP || key == SCAN_PGDN)) {
        // While an editor is open it takes all these keys, ahead of the branches further down that
        // move the pointer or wind.
        EventEditorCursorKey(key);
    } else if (!extended && upper == 'D' && editorState == 1) {
        EventEditorDCommand();
    } else if (!extended && upper == 'K' && editorState == 1) {
        EventEditorKCommand();
    } else if (extended && (key == SCAN_F(1) || key == SCAN_F(2)) && editorState != 0) {
        EventEditorLocate(key == SCAN_F(2));
    } else if (!extended && (key == '+' || key == '-')) {
        StepValueUnderPointer(key == '+');
    } else if (extended && key == SCAN_F(1) && idleOrBarEditor && !songModel.patternMode) {
        if (barEditor.barEditorOpen)
            BarEditorLocate(false);
        else
            LocateToStart();
    } else if (extended && key == SCAN_F(2) && idleOrBarEditor && !songModel.patternMode) {
        // The loop test applies to the main screen only; in the bar editor F2 goes to
        // BarEditorLocate even when a track loops.
        if (barEditor.barEditorOpen)
            BarEditorLocate(true);
        else if (songModel.loopCount > 0)
            ShowTimedMessage(8, 17, " F2 UNMÖGLICH BEI \" LOOP ON \" EINER SPUR ");
        else
            LocateToEnd();
    } else if (extended && key == SCAN_F(6) && noMenu && !barEditor.barEditorOpen &&
               editorState == 0 && !mixPanel.mixPanelOpen) {
        // F6 does not play at once. It sets mode 1 and posts P for a later pass; the sticky
        // autoPlayPending lets that key survive the start of the pass, and the play branch below
        // clears it.
        PrepareLocatorLoopPlay();
        pendingKey.autoPlayPending = true;
        transportPanel.transportPanelMode = 1;
        PostKey('P', false);
    } else if (extended && key == SCAN_F(5)) {
        KeyInUnderPointer();
    } else if (!extended && upper == 'R' && mixPanel.mixPanelOpen) {
        // R depends on the context: the open mix panel comes first, then pattern mode, and only
        // then ordinary recording, which needs an idle program.
        ToggleMixRecording();
    } else if (!extended && upper == 'R' && songModel.patternMode) {
        ArmPatternRecording();
    } else if (!extended && (upper == 'P' || key == KEY_ENTER) && songModel.patternMode) {
        // In pattern mode P and Enter stop here, so neither EnterUnderPointer nor PlayCommand sees
        // them.
        TogglePatternLoop();
    } else if (!extended && upper == 'R' && idle) {
        ArmRecording(pointerContext.pointerTrackRow);
    } else if (!extended && key == KEY_ENTER) {
        EnterUnderPointer();
    } else if (((!extended && upper == 'P') || pendingKey.externalContinue ||
                transportPanel.transportPanelMode == 1) &&
               noMenu && !barEditor.barEditorOpen) {
        // Mode 1 or an external continue brings any key that no earlier row took to this branch.
        // Both sticky flags are cleared before playing, so that the same request does not start
        // another run.
        pendingKey.autoPlayPending = false;
        // Copied to the transport before the flag is cleared on the next line; the other way round
        // the transport would be given 0 each time.
        transportRun.externalContinue = pendingKey.externalContinue ? 1 : 0;
        pendingKey.externalContinue = false;
        PlayCommand();
    } else if (extended && transferLists.transferListOpen &&
               (key == SCAN_LEFT || key == SCAN_RIGHT || key == SCAN_DOWN || key == SCAN_UP)) {
        MoveInTransferList(key);
    } else if (extended && (key == SCAN_UP || key == SCAN_DOWN) && p.pointerTrackRow != 0 &&
               p.pointerTransportField == 0) {
        MovePointerOneRow(key == SCAN_DOWN);
    } else if (!extended && key == KEY_ESC) {
        CancelContext();
    } else if (extended && (key == SCAN_RIGHT || key == SCAN_LEFT) && noMenu && editorState == 0 &&
               !barEditor.barEditorOpen) {
        MovePointerOrWind(key == SCAN_RIGHT);
    } else if (extended && (key == SCAN_RIGHT || key == SCAN_LEFT) && barEditor.barEditorOpen &&
               barEditor.blockMode && p.selectedBlockField != 0) {
        MoveToNeighbourBlockField(p.selectedBlockField, key == SCAN_RIGHT);
    } else if (extended && key == SCAN_F(10) && idle && TrackExists(p.pointerTrackRow) &&
               !TrackLoops(p.pointerTrackRow)) {
        // IsMixTrack takes the slot, hence the - 1, while NoteSplitTrack takes the track number. A
        // looping track does not get this far.
        if (IsMixTrack(p.pointerTrackRow - 1))
            ShowTimedMessage(8, 17, " MIX SPUR : OPERATION ABGEBROCHEN ");
        else
            NoteSplitTrack(p.pointerTrackRow);
    } else if (extended && key == SCAN_F(9) && idle && TrackExists(p.pointerTrackRow) &&
               !TrackLoops(p.pointerTrackRow)) {
        DispatchTrackByChannel(p.pointerTrackRow);
    } else if (extended && key == SCAN_F(4) && !barEditor.barEditorOpen && !songModel.patternMode) {
        F4Command();
    }
}

}  // namespace

// Runs at most one command for the pending key. Each group reports whether it used the key, and
// the next is tried only if it did not: Z of the event editor, the menus, the rows that need no
// song, then the song rows.
void DispatchCommand() {
    bool extended = pendingKey.keyExtended;
    uint8_t key = pendingKey.keyCode;
    // For a two-byte key the code is a scan code, so no letter is formed: the scan code of Down is
    // 0x50, which is also ASCII 'P', and would otherwise look like the play key.
    char upper = extended ? 0 : static_cast<char>(std::toupper(key));
    // Row 1.
    if (!extended && upper == 'Z' && editorState == 1) {
        EventEditorZCommand();
        return;
    }
    if (MenuRows(extended, key, upper)) return;
    // Row 11: with no song, only rows 12 to 17.
    if (SongIndependentRows(extended, key)) return;
    // After the independent rows, so that Esc, quitting and loading still work with no song.
    if (!SongLoaded()) return;
    SongRows(extended, key, upper);
}
