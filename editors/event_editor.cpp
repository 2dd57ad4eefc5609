// Event edit mode: opening and closing, the view window over the track and
// how it moves, the classes, the edited track, the reports and the run
// from the editor.
#include "editors/event_editor.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "editors/bar_editor.h"
#include "editors/event_view.h"
#include "mpu/dispatch.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "shell/screen/borrowed_state.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/main_screen.h"
#include "shell/screen/mouse_services.h"
#include "shell/screen/number_entry.h"
#include "shell/screen/text.h"
#include "shell/screen/track_table.h"
#include "song/pattern_memory.h"
#include "song/song_files.h"
#include "transport/transport.h"
#include "transport/transport_commands.h"

// The mode's single record, shared by the commands, the operations and the drawing. Its
// editorClass doubles as the open flag: CLASS_CLOSED means that the mode is off and the other
// fields are not in use.
EventEditorState eventEditor;

namespace {

EventEditorState& E() {
    return eventEditor;
}

constexpr int COLOUR_GRID_LEFT = 32, MONOCHROME_GRID_LEFT = 48;
constexpr const char* SAVE_QUESTION = " WOLLEN SIE DIE SPUR SPEICHERN ? (J/N) ";
constexpr int SAVE_QUESTION_X = 96, SAVE_QUESTION_Y = 142;
constexpr const char* TRACK_NUMBER_PROMPT = "   EINGABE SPURNUMMER  :             ";
constexpr int TRACK_NUMBER_COLUMN = 16, TRACK_NUMBER_ROW = 12, TRACK_NUMBER_ENTRY = 47;
constexpr int NOT_FOUND_COLUMN = 2, NOT_FOUND_ROW = 24;
constexpr int REFUSAL_COLUMN = 8, REFUSAL_ROW = 17;
constexpr int OCTAVE = 12;
constexpr uint16_t EXPANDED_UP_LIMIT = 67;

const TrackHeader* EditedHeader() {
    return songModel.trackHeaders[E().editTrack];
}

// A missing track counts as having 0 bars, which makes GoToBar refuse every bar and
// EventEditorAfterUndo close the mode.
uint16_t EditedBarCount() {
    const TrackHeader* h = EditedHeader();
    return h != nullptr ? h->barCount : 0;
}

BarTick ViewStart() {
    return BarTick{E().windowStartBar, E().windowStartTick};
}

// The view's width and end from its start: 480 ticks, or up to the track's end.
void SetViewStart(uint16_t bar, uint32_t tick) {
    // The window's start, width and end and the edited bar belong together and are set only here,
    // apart from the start that EventEditorAfterUndo pulls back before it comes here through
    // TakeTrack. The boxes or values are stale afterwards until RebuildView runs.
    E().windowStartBar = bar;
    E().windowStartTick = static_cast<uint16_t>(tick);
    E().editBar = bar;
    const uint16_t bars = EditedBarCount();
    // The end is the last bar with its full length as the tick, so a start in that bar still has
    // its remaining ticks to show. With 300 ticks left the width is 300 and not 480.
    const BarTick trackEnd{bars, BarLengthTicks(bars)};
    const uint32_t left = TicksBetween(ViewStart(), trackEnd);
    E().visibleWidth = static_cast<uint16_t>(std::min<uint32_t>(VIEW_TICKS, left));
    const BarTick end = PositionAfter(ViewStart(), E().visibleWidth);
    E().windowEndBar = end.bar;
    E().windowEndTick = static_cast<uint16_t>(end.tick);
}

void BuildNoteBoxes() {
    // The list is as long as the box array, and each listed note makes at most one box, so
    // noteBoxes cannot overflow.
    std::vector<NoteSpan> notes(MAX_NOTE_BOXES);
    int count = 0;
    bool more = false;
    if (!ListNotes(E().editTrack, ViewStart(), E().visibleWidth, notes.data(), MAX_NOTE_BOXES,
                   count, more)) {
        ReportEditFailure(EventEditResult::DAMAGED_BAR);
    }
    const uint32_t viewStart = TrackTickOf(ViewStart());
    const uint32_t viewEnd = viewStart + E().visibleWidth;
    E().noteBoxCount = 0;
    bool grabbedSeen = false;
    for (int k = 0; k < count; ++k) {
        const NoteSpan& n = notes[k];
        const int row = n.key - E().baseNote;
        // The grabbed note is known again by start, key and channel, and its copy is refreshed
        // from the track. This comes before the row test, so it also works for a note above or
        // below the shown rows.
        if (E().grabbed && n.startTick == E().grabbedNote.startTick &&
            n.key == E().grabbedNote.key && n.channel == E().grabbedNote.channel) {
            E().grabbedNote = n;
            grabbedSeen = true;
        }
        if (row < 0 || row >= E().rowCount) continue;
        // The box is cut to the window. With a view start of 960, a note at 900 with length 120
        // gives from 960 and to 1020, so x is 0 and the width 60. A length of 0 counts as 1, which
        // keeps such a note visible.
        const uint32_t from = std::max(n.startTick, viewStart);
        const uint32_t to = std::min(n.startTick + std::max<uint32_t>(n.length, 1), viewEnd);
        NoteBox& box = E().noteBoxes[E().noteBoxCount++];
        box.note = n;
        box.x = static_cast<int16_t>(static_cast<int32_t>(from) - static_cast<int32_t>(viewStart));
        box.width = static_cast<uint16_t>(to > from ? to - from : 1);
        box.row = static_cast<uint8_t>(row);
    }
    // A grabbed note that is gone from the view stays grabbed where it lies.
    (void)grabbedSeen;
}

void BuildValues() {
    ValueKind kind;
    kind.editorClass = E().editorClass;
    kind.controller = E().currentController;
    kind.sysex = E().sysexTemplate;
    if (!ListValues(E().editTrack, kind, ViewStart(), VIEW_TICKS, E().values))
        ReportEditFailure(EventEditResult::DAMAGED_BAR);
    // The values are asked for the full width even when the track ends earlier, so the columns
    // past its end are overwritten with -1. The loop includes column VIEW_TICKS: the array needs
    // VIEW_TICKS + 1 entries, and the last one is -1 even in a full view.
    for (int column = E().visibleWidth; column <= VIEW_TICKS; ++column) E().values[column] = -1;
}

// A track can be switched to only if it reaches the bar now at the window's start, because
// TakeTrack keeps that position. Loops and mix tracks are passed over.
bool TrackQualifies(int slot) {
    const TrackHeader* h = songModel.trackHeaders[slot];
    return h != nullptr && h->barCount >= E().windowStartBar && h->barCount > 0 && !h->loop &&
           !IsMixTrack(slot);
}

void TakeTrack(int slot) {
    // The grab belongs to the old track, so it is released while editTrack still names that one.
    ReleaseGrab();
    E().editTrack = static_cast<uint8_t>(slot);
    mainScreen.firstVisibleTrack = static_cast<uint16_t>(slot);
    E().editChannel = EditChannelOf(slot);
    if (songModel.contentMask[slot] == CONTENT_MASK_UNKNOWN) RecomputeContentMask(slot);
    // The start stays the same, but the width and end depend on the new track's length and must be
    // worked out again before the view is rebuilt.
    SetViewStart(E().windowStartBar, E().windowStartTick);
    E().valueMarkers[0] = E().valueMarkers[1] = ValueMarker{};
    RebuildView();
    DrawEditedTrackRow();
    DrawPanel();
}

// The question of the closing, in a framed box: 'J', 'N' or Esc.
uint8_t AskSaveTrack() {
    HideMouse();
    const int width = ScreenLength(SAVE_QUESTION) * CELL_WIDTH;
    DefineBoxPixels(BOX_PROMPT, SAVE_QUESTION_X - 8, SAVE_QUESTION_Y - 6,
                    SAVE_QUESTION_X + width + 8, SAVE_QUESTION_Y + 13);
    SetFillStyle(FILL_SOLID, PromptColour());
    OpenBox(BOX_PROMPT, true);
    SetColour(TextColour());
    Rectangle(SAVE_QUESTION_X - 6, SAVE_QUESTION_Y - 4, SAVE_QUESTION_X + width + 6,
              SAVE_QUESTION_Y + 11);
    DrawTextInColour(SAVE_QUESTION_X, SAVE_QUESTION_Y, SAVE_QUESTION, BackgroundColour());
    const uint8_t answer = ReadYesNoKey();
    CloseBox(BOX_PROMPT);
    ShowMouse();
    return answer;
}

// The main screen given back: the track table and the grid.
void RestoreMainScreen() {
    SetFillStyle(FILL_SOLID, BackgroundColour());
    Bar(0, TABLE_HEADER_Y - 1, screenLayout.screenWidth - 1, VIEW_BOTTOM);
    DrawTrackRows(1, TRACK_ROWS);
    DrawBarGrid();
}

}  // namespace

void ResetEventEditor() {
    // A copy of a fresh record: the boxes make it too large for the stack.
    static const EventEditorState fresh{};
    eventEditor = fresh;
}

BarTick ColumnPosition(int column) {
    // The column is simply added to the start tick and may run past the bar line; the call turns
    // the sum into a proper position in the track.
    return NormalisedInTrack(E().editTrack,
                             BarTick{E().windowStartBar, E().windowStartTick + uint32_t(column)});
}

void OpenEventEditor(int slot, uint16_t bar) {
    if (slot < 0 || slot >= MAX_TRACKS || songModel.trackHeaders[slot] == nullptr) return;
    if (E().editorClass != CLASS_CLOSED) {
        // While the mode is open, only a bar of the same track is followed; a request for another
        // track is ignored, as SwitchEditTrack is the way to change it.
        if (slot == E().editTrack) GoToBar(bar);
        return;
    }
    if (BarHasEvents(slot, bar) == 2 || bar > songModel.trackHeaders[slot]->barCount) return;
    if (transportRun.chaseMode && !songModel.patternMode) LocatePosition(SongTimeAtBar(bar));
    EventEditorState& e = E();
    // These four choices outlive the closing of the mode: they are taken out before the reset
    // wipes the record and put back after it.
    const uint8_t chordType = e.chordType, controller = e.currentController;
    const uint8_t maker = e.sysexMaker;
    const SysexTemplate* sysex = e.sysexTemplate;
    ResetEventEditor();
    e.chordType = chordType;
    e.currentController = controller;
    e.sysexMaker = maker;
    e.sysexTemplate = sysex;
    // Set before RebuildView, which decides by the class whether to build note boxes or values.
    e.editorClass = CLASS_NOTES;
    e.gridLeft = screenLayout.monochromeLayout ? MONOCHROME_GRID_LEFT : COLOUR_GRID_LEFT;
    // Remembered after the reset, which would wipe it, and before the edited track takes over the
    // top row below. CloseEventEditorView puts it back.
    e.savedFirstVisibleTrack = mainScreen.firstVisibleTrack;
    editorState = CLASS_NOTES;
    barEditor.barEditorOpen = false;
    e.editTrack = static_cast<uint8_t>(slot);
    mainScreen.firstVisibleTrack = static_cast<uint16_t>(slot);
    e.editChannel = EditChannelOf(slot);
    if (songModel.contentMask[slot] == CONTENT_MASK_UNKNOWN) RecomputeContentMask(slot);
    SetViewStart(bar, 0);
    HideMouse();
    RebuildView();
    DrawEditorScreen();
    ShowMouse();
}

void CloseEventEditor() {
    if (E().editorClass == CLASS_CLOSED) return;
    const uint8_t answer = AskSaveTrack();
    // Esc takes back the closing: the mode stays open and nothing is saved or marked.
    if (answer == KEY_ESC) return;
    const int slot = E().editTrack;
    if (answer == 'J') {
        const int error = SaveTrack(slot);
        // A failed save does not keep the mode open. The track is marked as modified, so the
        // unsaved state stays known after the view has closed.
        if (error != DOS_OK) {
            char text[64];
            std::snprintf(text, sizeof text, " FEHLER BEIM SPEICHERN DER SPUR (DOS %d) ! ", error);
            ShowTimedMessage(REFUSAL_COLUMN, REFUSAL_ROW, text);
            MarkTrackModified(slot);
        }
    } else if (E().trackChanged) {
        // Changes undone back to the files leave nothing to save.
        MarkTrackBySaveGeneration(slot);
    }
    CloseEventEditorView();
}

// Closes without the question, for CloseEventEditor once it is answered and for a track that an
// undo has removed.
void CloseEventEditorView() {
    if (E().editorClass == CLASS_CLOSED) return;
    HideMouse();
    if (E().expandedView) DrawExpandedStatusLine(false);
    // The remembered top track and the closed state have to be in place before RestoreMainScreen
    // draws the table.
    mainScreen.firstVisibleTrack = E().savedFirstVisibleTrack;
    E().editorClass = CLASS_CLOSED;
    E().grabbed = false;
    editorState = 0;
    RestoreMainScreen();
    DrawParameterValues();
    ShowMouse();
}

void EventEditorAfterUndo() {
    if (E().editorClass == CLASS_CLOSED) return;
    const int slot = E().editTrack;
    if (EditedBarCount() == 0) {
        // The track itself was undone: nothing of it is left to edit or save.
        CloseEventEditorView();
        return;
    }
    HideMouse();
    // The undo may have shortened the track. A window that starts behind its end moves to the
    // start of the last bar, since SetViewStart measures forward from the start to the end.
    if (E().windowStartBar > EditedBarCount()) {
        E().windowStartBar = EditedBarCount();
        E().windowStartTick = 0;
    }
    E().trackChanged = true;
    EmptySysexSlots();
    // Taking the same track again refreshes all that was derived from it: the channel, the window,
    // the boxes or values and the panel. It also drops the grab, whose note may be gone.
    TakeTrack(slot);
    DrawBarGridRow(1);
    DrawClassList();
    ShowMouse();
}

// Needed after each change of the window, the base note, the class or the track, because the
// drawing relies on the lists built here.
void RebuildView() {
    if (E().editorClass == CLASS_NOTES) {
        BuildNoteBoxes();
    } else {
        BuildValues();
    }
    DrawView();
}

void ScrollLeft() {
    uint32_t tick = E().windowStartTick;
    uint16_t bar = E().windowStartBar;
    if (tick >= SCROLL_TICKS) {
        tick -= SCROLL_TICKS;
    } else if (bar > 1) {
        --bar;
        // Borrows from the bar before. If a scroll step were 120 ticks and that bar 1920 long,
        // tick 40 would become 1920 + 40 - 120 = 1840. The length is added first, so the unsigned
        // sum does not drop below zero.
        tick = BarLengthTicks(bar) + tick - SCROLL_TICKS;
    } else if (tick == 0) {
        return;
    } else {
        // In bar 1 a rest smaller than a scroll step goes to the very start instead of being
        // refused.
        tick = 0;
    }
    const uint16_t oldBar = E().windowStartBar;
    SetViewStart(bar, tick);
    if (bar != oldBar) {
        ShowBarPage(bar);
        DrawEditedTrackRow();
    }
    RebuildView();
}

void ScrollRight() {
    const uint16_t bars = EditedBarCount();
    // Stops once the window touches the track's end. That end can stand as the last bar with its
    // full length or as a bar behind the last, so both forms are tested.
    if (E().visibleWidth < VIEW_TICKS || E().windowEndBar > bars ||
        (E().windowEndBar == bars && E().windowEndTick >= BarLengthTicks(bars)))
        return;
    uint32_t tick = E().windowStartTick;
    uint16_t bar = E().windowStartBar;
    const uint32_t length = BarLengthTicks(bar);
    if (tick + SCROLL_TICKS < length) {
        tick += SCROLL_TICKS;
    } else if (bar < bars) {
        // The surplus is carried into the next bar: with a step of 120 and a bar of 1920 ticks,
        // tick 1880 becomes tick 80.
        tick = tick + SCROLL_TICKS - length;
        ++bar;
    } else {
        return;
    }
    const uint16_t oldBar = E().windowStartBar;
    SetViewStart(bar, tick);
    // The bar page and the track's row are redrawn only when the window enters another bar, not on
    // each scroll step.
    if (bar != oldBar) {
        ShowBarPage(bar);
        DrawEditedTrackRow();
    }
    RebuildView();
}

void PitchUp() {
    if (E().editorClass != CLASS_NOTES) return;
    // The expanded view moves by whole octaves only, so the single step is handed on.
    if (E().expandedView) {
        OctaveUp();
        return;
    }
    if (E().baseNote >= NORMAL_BASE_NOTE_MAX) return;
    ++E().baseNote;
    RebuildView();
}

void PitchDown() {
    if (E().editorClass != CLASS_NOTES) return;
    if (E().expandedView) {
        OctaveDown();
        return;
    }
    if (E().baseNote == 0) return;
    --E().baseNote;
    RebuildView();
}

void OctaveUp() {
    if (E().editorClass != CLASS_NOTES) return;
    if (E().expandedView) {
        // An octave is moved whole or not at all: the base note stays where it is if the full 12
        // steps would pass the limit of the view in use.
        if (E().baseNote >= EXPANDED_UP_LIMIT || E().baseNote + OCTAVE > EXPANDED_BASE_NOTE_MAX)
            return;
    } else if (E().baseNote + OCTAVE > NORMAL_BASE_NOTE_MAX) {
        return;
    }
    E().baseNote = static_cast<uint16_t>(E().baseNote + OCTAVE);
    RebuildView();
}

void OctaveDown() {
    if (E().editorClass != CLASS_NOTES) return;
    // Tested before subtracting, as the base note is unsigned and would wrap round below 12.
    if (E().baseNote < OCTAVE) return;
    E().baseNote = static_cast<uint16_t>(E().baseNote - OCTAVE);
    RebuildView();
}

void GoToBar(uint16_t bar) {
    if (bar < 1 || bar > EditedBarCount()) return;
    SetViewStart(bar, 0);
    ShowBarPage(bar);
    DrawEditedTrackRow();
    RebuildView();
}

void SelectClass(uint8_t editorClass) {
    if (editorClass < CLASS_NOTES || editorClass > CLASS_PITCH_BEND) return;
    ReleaseGrab();
    // The note class is refused while the expanded view is on. The grab has been released by then,
    // even though the class stays.
    if (editorClass == CLASS_NOTES && E().expandedView) return;
    E().editorClass = editorClass;
    editorState = editorClass;
    E().editChannel = EditChannelOf(E().editTrack);
    E().controllerPhase = ControllerPhase::TABLE;
    E().parameterViewShown = editorClass == CLASS_SYSEX;
    // Column and readout are set to values that stand for none, so nothing of the old class is
    // taken for the current state.
    E().lastColumn = 0xFFFF;
    E().shownReadout = -1;
    E().valueMarkers[0] = E().valueMarkers[1] = ValueMarker{};
    DrawReadout(-1);
    RebuildView();
    DrawPanel();
}

// Plus and minus take the nearest track that qualifies and do not wrap round at the ends; any
// other key asks for a number. Nothing happens in pattern mode.
void SwitchEditTrack(char key) {
    if (songModel.patternMode) return;
    int found = -1;
    if (key == '+') {
        for (int slot = E().editTrack + 1; slot < MAX_TRACKS && found < 0; ++slot)
            if (TrackQualifies(slot)) found = slot;
    } else if (key == '-') {
        for (int slot = E().editTrack - 1; slot >= 0 && found < 0; --slot)
            if (TrackQualifies(slot)) found = slot;
    } else {
        ShowMessage(TRACK_NUMBER_COLUMN, TRACK_NUMBER_ROW, TRACK_NUMBER_PROMPT);
        int number = 0;
        bool accepted = false;
        EnterNumber(TRACK_NUMBER_ENTRY, TRACK_NUMBER_ROW, number, true, songModel.highestTrack + 1,
                    accepted, PromptColour());
        CloseMessage();
        // The number entered counts from 1 and the slots from 0. A track that does not qualify is
        // dropped without a message.
        if (accepted && number >= 1 && number <= MAX_TRACKS && TrackQualifies(number - 1))
            found = number - 1;
    }
    if (found < 0 || found == E().editTrack) return;
    HideMouse();
    TakeTrack(found);
    ShowMouse();
}

// To be called after an edit of the track's events. It marks the change for saving, drops what was
// derived from the old bars and redraws the track's grid row and the class list, but not the view
// itself.
void NoteTrackChanged() {
    const int slot = E().editTrack;
    E().trackChanged = true;
    if (songModel.patternMode && slot == patternMemory.patternTrack) {
        // The pattern is no track of the song: its recovery file keeps it.
        WritePatternRecovery();
        // Only a pattern with a name counts as not stored; for an unnamed one the flag is cleared.
        patternMemory.unstored = !IsUnnamedPattern(patternMemory.currentPattern.name);
    } else {
        MarkTrackModified(slot);
    }
    // Cursors of a run are not to be trusted after a change of the bars.
    ForgetTrackPositions();
    EmptySysexSlots();
    DrawBarGridRow(1);
    DrawClassList();
}

void ReportEventNotFound(uint16_t bar, uint32_t tick, uint32_t foundTick) {
    const std::string text = " EVT NICHT GEFUNDEN ! Takt =" + std::to_string(bar) +
                             " tb =" + std::to_string(tick) +
                             " true tb =" + std::to_string(foundTick) + ". ";
    ShowMessage(NOT_FOUND_COLUMN, NOT_FOUND_ROW, text);
    WaitForKey();
    ReadKey();
    CloseMessage();
}

// Results other than these three are passed over in silence, so callers may hand on any result.
void ReportEditFailure(EventEditResult result) {
    if (result == EventEditResult::DAMAGED_BAR || result == EventEditResult::NO_TRACK)
        ShowTimedMessage(REFUSAL_COLUMN, REFUSAL_ROW, DAMAGED_BAR_TEXT);
    else if (result == EventEditResult::NO_MEMORY)
        ShowTimedMessage(REFUSAL_COLUMN, REFUSAL_ROW, NO_MEMORY_EDIT_TEXT);
}

PlayOutcome PlayFromView() {
    // The run plays the view: from the beat that holds its first tick to
    // the beat that holds its end; the position is put back afterwards.
    const uint32_t rememberedTime = songModel.positionTime;
    const uint16_t rememberedBar = transportPanel.barCounter;
    const uint8_t rememberedBeat = transportPanel.beatCounter;
    auto beatTime = [](uint16_t bar, uint32_t tick) {
        const SignatureNode* s = SignatureAtBar(bar);
        const uint8_t unit = s != nullptr ? s->denominator : engineSettings.beatUnit;
        // Turns a tick into a beat counted from 1: with 96 ticks to the beat, tick 200 gives 200 /
        // 96 + 1 = 3. The part inside the beat is lost, which moves the start back to its beat. A
        // beat length of 0 gives beat 1 instead of a division by zero.
        const uint32_t beatTicks = TicksPerBeat(unit, TimebaseTicks());
        const uint16_t beat = static_cast<uint16_t>(beatTicks == 0 ? 1 : tick / beatTicks + 1);
        return SongTimeAt(bar, beat);
    };
    const uint32_t start = beatTime(E().windowStartBar, E().windowStartTick);
    uint32_t end = beatTime(E().windowEndBar, E().windowEndTick);
    // In a short view both ends can fall into the same beat, leaving nothing to play; the run then
    // goes on to the start of the next bar.
    if (end <= start) end = SongTimeAtBar(static_cast<uint16_t>(E().windowStartBar + 1));
    ReleaseGrab();
    songModel.positionTime = start;
    const PlayOutcome outcome = PlaySongUntil(end);
    LocatePosition(rememberedTime);
    // The counters are written after LocatePosition, so the remembered bar and beat are what
    // stands in the end.
    transportPanel.barCounter = rememberedBar;
    transportPanel.beatCounter = rememberedBeat;
    HideMouse();
    DrawEditorScreen();
    DrawParameterValues();
    ShowMouse();
    return outcome;
}
