// Event edit mode: one track shown around one bar as a time-by-value view
// of 480 ticks, one pixel per tick. The NOTES class is a piano-roll grid of
// one octave (or four in the expanded view); the other classes are a graph
// of their values. Every change is written into the track's stream at once
// and marks the track modified; Esc asks whether to save the track.
//
// The screen while the mode is open: the track table's header and its first
// row, which shows the edited track with its bar strip; below it the view
// (x from gridLeft, 480 pixels), the keyboard strip or value scale to its
// left, and the panel to its right (the class list, the chord, the fields
// V=, L= or DICHTE, the arrows, the waste bin, the value markers).
#pragma once

#include <cstdint>

#include "song/note_edit.h"
#include "song/value_edit.h"
#include "transport/transport_commands.h"

constexpr uint16_t VIEW_TICKS = 480;
constexpr uint16_t SCROLL_TICKS = 40;
constexpr uint8_t NORMAL_ROWS = 12, EXPANDED_ROWS = 49;
constexpr uint16_t OPENING_BASE_NOTE = 60;
// The highest base note of each view: no row above note 127.
constexpr uint16_t NORMAL_BASE_NOTE_MAX = MIDI_HIGHEST_NOTE + 1 - NORMAL_ROWS;
constexpr uint16_t EXPANDED_BASE_NOTE = 36;
constexpr uint16_t EXPANDED_BASE_NOTE_MAX = MIDI_HIGHEST_NOTE + 1 - EXPANDED_ROWS;
constexpr uint8_t DEFAULT_VELOCITY = 64;
constexpr uint16_t DEFAULT_LENGTH = 30;
constexpr uint16_t DEFAULT_DENSITY = 10, DENSITY_MAX = 999;
constexpr int MAX_NOTE_BOXES = 2048;
// The parameter view's items: makers from 1, parameters above this.
constexpr uint8_t PARAMETER_ITEM_BASE = 10;

// The controls of the panel under the pointer (panelField).
enum PanelField : uint8_t {
    FIELD_NONE = 0,
    FIELD_UP = 1,
    FIELD_DOWN = 2,
    FIELD_LEFT = 3,
    FIELD_RIGHT = 4,
    FIELD_VELOCITY = 5,
    FIELD_LENGTH = 6,  // DICHTE in the value classes
};

// A note drawn in the view: the note, its start column and width in the
// view (clipped to it), its row.
struct NoteBox {
    NoteSpan note;
    int16_t x = 0;
    uint16_t width = 0;
    uint8_t row = 0;
};

struct ValueMarker {
    bool shown = false;
    uint16_t bar = 0, tick = 0;
    uint8_t value = 0;
};

enum class ControllerPhase : uint8_t { TABLE = 1, GRAPH = 2 };

struct EventEditorState {
    uint8_t editorClass = CLASS_CLOSED;
    uint8_t editTrack = 0;  // slot
    uint16_t editBar = 1;
    uint16_t windowStartBar = 1, windowStartTick = 0;
    uint16_t windowEndBar = 2, windowEndTick = 0;
    uint16_t visibleWidth = VIEW_TICKS;
    uint8_t gridLeft = 32;
    uint16_t baseNote = OPENING_BASE_NOTE;
    uint16_t normalBaseNote = OPENING_BASE_NOTE;  // kept while the expanded view is shown
    uint8_t rowCount = NORMAL_ROWS;
    bool expandedView = false;
    NoteBox noteBoxes[MAX_NOTE_BOXES];
    int noteBoxCount = 0;
    bool grabbed = false;
    NoteSpan grabbedNote;
    uint8_t defaultVelocity = DEFAULT_VELOCITY;
    uint16_t defaultLength = DEFAULT_LENGTH;
    uint16_t density = DEFAULT_DENSITY;
    uint8_t panelField = FIELD_NONE;
    uint8_t editChannel = 0;
    bool chordEntry = false;
    uint8_t chordType = 1;
    // The value classes.
    uint8_t currentController = 7;
    ControllerPhase controllerPhase = ControllerPhase::TABLE;
    ValueMarker valueMarkers[2];
    uint16_t lastColumn = 0xFFFF;  // the last column of a drag
    int16_t values[VIEW_TICKS + 1] = {};
    // SYS. EX: the parameter view, or the graph of one template.
    bool parameterViewShown = false;
    uint8_t sysexMaker = 0;
    const SysexTemplate* sysexTemplate = nullptr;
    int16_t shownReadout = -1;  // the "Wert" shown, -1 none
    // The stream was changed while the mode was open.
    bool trackChanged = false;
    uint16_t savedFirstVisibleTrack = 0;
};
extern EventEditorState eventEditor;

// What of the editor lies under the pointer (mouse coordinates: the hot
// spot, 7 lines below the arrow's tip).
enum class EditorTarget : uint8_t {
    NONE,
    GRID,        // column, row
    KEYBOARD,    // row
    CLASS_LIST,  // editorClass
    FIELD,       // panelField
    WASTE_BIN,
    PARAMETERS,   // the SYS. EX parameter view: item, makers from 1, parameters from 11
    CONTROLLERS,  // the controller table: controller
};
struct EditorHit {
    EditorTarget target = EditorTarget::NONE;
    int column = 0;  // tick offset in the view
    int row = 0;     // grid row from the bottom
    int value = 0;   // the graph's value at the pointer, 0-127
    uint8_t item = 0;
    uint8_t noteField = 0;  // the pointer context's note field: 5 or 6
};
EditorHit EventEditorHitTest(int x, int y);

// A click as the mouse poll gives it.
struct EditorClick {
    uint16_t buttons = 0;
    bool primary = true;
    bool newPress = true;  // the buttons were up at the poll before
    int x = 0, y = 0;
};

// --- The mode (event_editor.cpp) ---
// Back to the state of the program's start (the mode closed).
void ResetEventEditor();
void OpenEventEditor(int slot, uint16_t bar);
void CloseEventEditor();
// Closes the mode without the save question (the pattern's track).
void CloseEventEditorView();
void ScrollLeft();
void ScrollRight();
void PitchUp();
void PitchDown();
void OctaveUp();
void OctaveDown();
void GoToBar(uint16_t bar);
void SelectClass(uint8_t editorClass);
void SwitchEditTrack(char key);  // '+', '-' or '?'
// The view from the stream again: boxes or values, drawn.
void RebuildView();
// After a change of the stream: the track marked, the strip and the class
// list redrawn, the transport told.
void NoteTrackChanged();
// " EVT NICHT GEFUNDEN ! Takt =" with the position and the tick found.
void ReportEventNotFound(uint16_t bar, uint32_t tick, uint32_t foundTick);
// A refused edit: its message (the damaged bar, no memory).
void ReportEditFailure(EventEditResult result);
// The position of a column of the view.
BarTick ColumnPosition(int column);
// The song's run from the view's start to its end, and back.
PlayOutcome PlayFromView();

// --- Notes (note_commands.cpp) ---
void ClickNoteGrid(const EditorClick& click, int column, int row);
void ClickKeyboard(int row);
void StepVelocity(int step);
void StepLength(int step, const EditorClick* held);
void KeyInVelocity();
void DeleteGrabbedNote();
void NudgeGrabbedNote(int step, const EditorClick* held);
void ToggleExpandedView();
void StepChordType();
void ReleaseGrab();
// The note-on sent at once on the track's channel with its transposition,
// when the sum is a note; its note-off after durationMs (0: the caller
// sends it).
void AuditionNote(uint8_t key, uint8_t velocity, uint32_t durationMs);

// --- Values (value_commands.cpp) ---
void ClickValueGraph(const EditorClick& click, int column);
void EraseAllValues();
void ChooseController(int controller);
void StepDensityBy(int step);
void KeyInDensity();
void ShowValueReadout(int value);  // -1 hides it
void ClickParameterView(uint8_t item);
void ShowControllerName(int controller);

// --- As the main loop and the mouse reach the mode (editor_commands.cpp) ---
// The click of a poll on the editor's own parts.
void EventEditorClickAt(const EditorClick& click);
// The pointer moved: the readout and the controller under it.
void TrackEditorPointer(int x, int y);
