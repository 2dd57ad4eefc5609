// The value classes of event edit mode: values drawn with the primary
// button and erased with the secondary one, the controller table, the
// density, the value readout and the system-exclusive parameter view.
#include <algorithm>

#include "editors/event_editor.h"
#include "editors/event_view.h"
#include "platform/clock.h"
#include "platform/video.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/mouse_services.h"
#include "shell/screen/number_entry.h"
#include "song/model.h"
#include "song/undo.h"

namespace {

// Draws and erases the values of controllers and other value classes as lines in a graph, one
// column per tick. A click enters Draw or Erase, which keep polling the mouse until the buttons
// change and pass columns to WriteValue or EraseValue. Those two change the stream first and then
// the values array and the screen, so the array mirrors what was stored; -1 marks an empty column.
// Controllers are first chosen from a table and system-exclusive parameters from a list, and
// GraphShown holds graph commands back until then.
EventEditorState& E() {
    return eventEditor;
}

constexpr const char* DENSITY_PROMPT = "     EINGABE DICHTE   (1-999)     :      ";
constexpr int ENTRY_PROMPT_COLUMN = 14, ENTRY_PROMPT_ROW = 11, ENTRY_COLUMN = 51;
constexpr uint32_t DRAG_POLL_MS = 1;

// Gathers class, controller and template into the key by which the stream functions tell which
// events belong to the graph.
ValueKind Kind() {
    ValueKind kind;
    kind.editorClass = E().editorClass;
    kind.controller = E().currentController;
    kind.sysex = E().sysexTemplate;
    return kind;
}

// Controllers show a graph only after one was chosen from the table, and system exclusive only
// with a template set and the parameter view closed.
bool GraphShown() {
    if (E().editorClass == CLASS_NOTES || E().editorClass == CLASS_CLOSED) return false;
    if (E().editorClass == CLASS_CONTROL) return E().controllerPhase == ControllerPhase::GRAPH;
    if (E().editorClass == CLASS_SYSEX) return !E().parameterViewShown && E().sysexTemplate;
    return true;
}

int ClampColumn(int column) {
    // The inner max keeps the upper bound from falling to -1 when the view has no width, as
    // std::clamp needs ordered bounds; the result is then 0.
    return std::clamp(column, 0, std::max(0, E().visibleWidth - 1));
}

// The pointer's column and value, read again.
void ReadPointer(int& column, int& value) {
    ReadMouse();
    column = ClampColumn(mouseStatus.mouseX - E().gridLeft);
    // The graph's base line is at y 200 and the mouse reads 7 lower, so mouse y 107 gives 207 -
    // 107 = 100. From y 80 upwards the value stays 127, from 207 downwards 0.
    value = std::clamp(GRAPH_BASE_Y + POINTER_DROP - static_cast<int>(mouseStatus.mouseY), 0, 127);
}

bool HoldsValue(int column) {
    return E().values[column] >= 0;
}

// The value at the column written into the stream, when the column holds none.
bool WriteValue(int column, int value) {
    // An occupied column is refused, so drawing does not overwrite a value; it has to be erased
    // first.
    if (column < 0 || column >= E().visibleWidth || HoldsValue(column)) return false;
    const BarTick at = ColumnPosition(column);
    if (!InsideTrack(E().editTrack, at, false)) return false;
    const EventEditResult result =
        InsertValue(E().editTrack, Kind(), E().editChannel, at, static_cast<uint8_t>(value));
    if (result != EventEditResult::DONE) {
        ReportEditFailure(result);
        return false;
    }
    // Set only after the stream took the value, so a failed insert leaves the column free.
    E().values[column] = static_cast<int16_t>(value);
    DrawValueLine(column, value);
    if (E().editorClass >= CLASS_CONTROL) {
        ValueMarker marker{true, at.bar, static_cast<uint16_t>(at.tick),
                           static_cast<uint8_t>(value)};
        // The two markers hold the last two values written: the newer moves to slot 0 and the new
        // one takes slot 1. On the first write there is nothing to move.
        if (E().valueMarkers[1].shown) E().valueMarkers[0] = E().valueMarkers[1];
        E().valueMarkers[1] = marker;
        DrawValueMarkers();
    }
    NoteTrackChanged();
    return true;
}

// The event the column shows out of the stream; the column then shows what
// is left at its tick.
bool EraseValue(int column) {
    if (column < 0 || column >= E().visibleWidth || !HoldsValue(column)) return false;
    const BarTick at = ColumnPosition(column);
    // The shown value goes along with the position, so that the event removed is the one the
    // column displays.
    const EventSearch s =
        RemoveValue(E().editTrack, Kind(), at, static_cast<uint8_t>(E().values[column]));
    if (s.result == EventEditResult::NOT_FOUND) {
        ReportEventNotFound(at.bar, at.tick, s.foundTick);
        return false;
    }
    if (s.result != EventEditResult::DONE) {
        ReportEditFailure(s.result);
        return false;
    }
    // Starts at -1, so a tick with no further event of this kind leaves the column free.
    int16_t left[1] = {-1};
    ListValues(E().editTrack, Kind(), at, 0, left);
    E().values[column] = left[0];
    SetFillStyle(FILL_SOLID, BackgroundColour());
    const int x = E().gridLeft + column;
    // The full height of the graph is cleared because the remaining value may be lower than the
    // erased one; its line is then drawn anew.
    Bar(x, GRAPH_TOP_Y, x, GRAPH_BASE_Y);
    if (left[0] >= 0) DrawValueLine(column, left[0]);
    NoteTrackChanged();
    return true;
}

// Writes the clicked column at once, whatever the density, then follows the pointer. A drag fills
// columns only to the right, since the sweep starts after lastColumn; moving left writes nothing.
void Draw(const EditorClick& click, int column) {
    NameUndoStep(E().editorClass == CLASS_SYSEX ? "SYS. EX ZEICHNEN" : "WERTE ZEICHNEN");
    int value = std::clamp(GRAPH_BASE_Y + POINTER_DROP - click.y, 0, 127);
    if (!HoldsValue(column)) WriteValue(column, value);
    int lastValue = value;
    E().lastColumn = static_cast<uint16_t>(column);
    // While the button is held, the columns the pointer passes.
    for (;;) {
        PollDelay(DRAG_POLL_MS);
        ReadMouse();
        if (mouseStatus.mouseButtons != click.buttons) break;
        int pointerColumn = 0;
        ReadPointer(pointerColumn, value);
        ShowValueReadout(value);
        for (int c = E().lastColumn + 1; c <= pointerColumn; ++c) {
            E().lastColumn = static_cast<uint16_t>(c);
            // With density 4 only columns 4, 8, 12 and so on are written. Density is kept at 1 or
            // more, so the remainder is defined.
            if (c % E().density != 0 || HoldsValue(c)) continue;
            int now = 0, unused = 0;
            // The pointer is read again for each column, since writing takes time and the hand
            // moves on during the sweep.
            ReadPointer(unused, now);
            // A value equal to the last one written is left out, as the stream would gain an event
            // without effect.
            if (now == lastValue) continue;
            if (WriteValue(c, now)) lastValue = now;
        }
    }
    E().lastColumn = 0xFFFF;
}

void Erase(const EditorClick& click, int column) {
    NameUndoStep(E().editorClass == CLASS_SYSEX ? "SYS. EX LÖSCHEN" : "EVENT LÖSCHEN");
    EraseValue(column);
    // The column to the left goes too, which makes a thin line easier to hit. The drag then erases
    // each column passed to the right, without regard to density.
    if (column > 0) EraseValue(column - 1);
    E().lastColumn = static_cast<uint16_t>(column);
    for (;;) {
        PollDelay(DRAG_POLL_MS);
        ReadMouse();
        if (mouseStatus.mouseButtons != click.buttons) break;
        int pointerColumn = 0, value = 0;
        ReadPointer(pointerColumn, value);
        for (int c = E().lastColumn + 1; c <= pointerColumn; ++c) {
            E().lastColumn = static_cast<uint16_t>(c);
            EraseValue(c);
        }
    }
    E().lastColumn = 0xFFFF;
    DrawView();
}

}  // namespace

void ClickValueGraph(const EditorClick& click, int column) {
    if (!GraphShown() || !click.newPress) return;
    column = ClampColumn(column);
    // After clamping this holds only when the view has no width, and it keeps column 0 of an empty
    // view from being used.
    if (column >= E().visibleWidth) return;
    if (click.primary)
        Draw(click, column);
    else
        Erase(click, column);
}

void EraseAllValues() {
    if (!GraphShown()) return;
    NameUndoStep(E().editorClass == CLASS_SYSEX ? "SYS. EX LÖSCHEN" : "WERTE LÖSCHEN");
    for (int column = 0; column < E().visibleWidth; ++column) EraseValue(column);
    DrawView();
}

void ChooseController(int controller) {
    if (E().editorClass != CLASS_CONTROL || E().controllerPhase != ControllerPhase::TABLE) return;
    if (controller < 0 || controller >= MIDI_CONTROLLERS) return;
    E().currentController = static_cast<uint8_t>(controller);
    E().controllerPhase = ControllerPhase::GRAPH;
    // The markers tell of values written for the controller chosen before.
    E().valueMarkers[0] = E().valueMarkers[1] = ValueMarker{};
    RebuildView();
    DrawValueMarkers();
}

void ShowControllerName(int controller) {
    if (E().editorClass != CLASS_CONTROL || E().controllerPhase != ControllerPhase::TABLE) return;
    if (controller < 0 || controller >= MIDI_CONTROLLERS || controller == E().currentController)
        return;
    E().currentController = static_cast<uint8_t>(controller);
    DrawControllerLine();
}

void StepDensityBy(int step) {
    if (E().editorClass == CLASS_NOTES || E().editorClass == CLASS_CLOSED) return;
    // The sum is clamped as an int before the cast, so a step below 1 does not wrap to a large
    // density.
    E().density = static_cast<uint16_t>(std::clamp(E().density + step, 1, int{DENSITY_MAX}));
    DrawLengthField();
}

void KeyInDensity() {
    if (E().editorClass == CLASS_NOTES || E().editorClass == CLASS_CLOSED) return;
    ShowMessage(ENTRY_PROMPT_COLUMN, ENTRY_PROMPT_ROW, DENSITY_PROMPT);
    int value = 0;
    bool accepted = false;
    EnterNumber(ENTRY_COLUMN, ENTRY_PROMPT_ROW, value, true, DENSITY_MAX, accepted, PromptColour());
    CloseMessage();
    HideMouse();
    if (accepted && value >= 1) {
        E().density = static_cast<uint16_t>(value);
        DrawLengthField();
    }
}

// Redraws only when the number changed, so it can be called on every mouse poll. Outside a graph
// the value becomes -1, which clears the readout once.
void ShowValueReadout(int value) {
    if (!GraphShown()) value = -1;
    if (value == E().shownReadout) return;
    E().shownReadout = static_cast<int16_t>(value);
    DrawReadout(value);
}

void ClickParameterView(uint8_t item) {
    if (E().editorClass != CLASS_SYSEX || !E().parameterViewShown) return;
    // Items 1 to SYSEX_MAKERS choose a maker and keep the view open; item 1 is maker 0.
    if (item >= 1 && item <= SYSEX_MAKERS) {
        E().sysexMaker = static_cast<uint8_t>(item - 1);
        DrawParameterView();
        return;
    }
    const SysexMaker& maker = SYSEX_MAKER_TABLE[E().sysexMaker];
    // PARAMETER_ITEM_BASE + 1 is the maker's parameter 0. Choosing one sets the template and
    // closes the view, the two conditions GraphShown needs for the graph.
    const int parameter = item - PARAMETER_ITEM_BASE - 1;
    if (parameter < 0 || parameter >= maker.count) return;
    E().sysexTemplate = &maker.parameters[parameter];
    E().parameterViewShown = false;
    RebuildView();
    DrawPanel();
}
