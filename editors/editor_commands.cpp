// Event edit mode as the main loop and the mouse reach it: keys and clicks
// turned into the mode's operations.
#include "editors/editor_commands.h"

#include <string>

#include "editors/event_editor.h"
#include "editors/event_view.h"
#include "mpu/immediate_sends.h"
#include "platform/keyboard.h"
#include "shell/screen/borrowed_state.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/mouse_services.h"
#include "shell/screen/number_entry.h"
#include "shell/screen/track_table.h"
#include "song/track_edit.h"
#include "song/undo.h"
#include "transport/transport.h"

namespace {

EventEditorState& E() {
    return eventEditor;
}

bool Open() {
    return E().editorClass != CLASS_CLOSED;
}

constexpr int REFUSAL_COLUMN = 8, REFUSAL_ROW = 17;
constexpr int BAR_PROMPT_COLUMN = 10;
// A step whose command did not name itself.
constexpr const char* EVENT_STEP_LABEL = "EVENT ÄNDERN";

// Tells whether the grabbed note begins inside the shown ticks, counted from the track's start.
// The upper limit is exclusive: with a view start of 960 and a width of 480, start ticks 960 to
// 1439 pass. A note that began earlier and only sounds into the view fails, so the arrow fields
// scroll instead of moving it.
bool NoteStartInView() {
    if (!E().grabbed) return false;
    const uint32_t viewStart = TrackTickOf({E().windowStartBar, E().windowStartTick});
    return E().grabbedNote.startTick >= viewStart &&
           E().grabbedNote.startTick < viewStart + E().visibleWidth;
}

// The primary button steps up and the other one down, but only for velocity, length and density.
// The four arrow fields take their direction from the field itself, whichever button is pressed.
void ClickField(const EditorClick& click, uint8_t field) {
    const int sign = click.primary ? 1 : -1;
    switch (field) {
        case FIELD_LEFT:
        case FIELD_RIGHT: {
            const int step = field == FIELD_LEFT ? -1 : 1;
            if (E().editorClass == CLASS_NOTES && NoteStartInView()) {
                // A held button stops here without scrolling, so a note moves one step for each
                // press; where no note start is in view the scrolling does repeat.
                if (click.newPress) NudgeGrabbedNote(step, &click);
            } else if (step < 0) {
                ScrollLeft();
            } else {
                ScrollRight();
            }
            break;
        }
        case FIELD_UP:
            PitchUp();
            break;
        case FIELD_DOWN:
            PitchDown();
            break;
        case FIELD_VELOCITY:
            StepVelocity(sign);
            break;
        // One panel field serves two values: the note length in the note class and the density in
        // the other classes.
        case FIELD_LENGTH:
            if (E().editorClass == CLASS_NOTES)
                StepLength(sign, &click);
            else
                StepDensityBy(sign);
            break;
        default:
            break;
    }
}

}  // namespace

// Sends a click to the part of the editor under it. The only caller here, EventEditorClick, has
// already checked that the mode is open, hidden the mouse and begun the undo step, so nothing of
// that is done again.
void EventEditorClickAt(const EditorClick& click) {
    const EditorHit hit = EventEditorHitTest(click.x, click.y);
    // Set on each click, so a click beside the fields also clears the field remembered from an
    // earlier one.
    E().panelField = hit.target == EditorTarget::FIELD ? hit.item : uint8_t{FIELD_NONE};
    switch (hit.target) {
        case EditorTarget::GRID:
            if (E().editorClass == CLASS_NOTES)
                ClickNoteGrid(click, hit.column, hit.row);
            else
                ClickValueGraph(click, hit.column);
            break;
        case EditorTarget::KEYBOARD:
            if (click.primary && click.newPress) ClickKeyboard(hit.row);
            break;
        case EditorTarget::CLASS_LIST:
            // The class already shown is not selected again, which would rebuild the view for
            // nothing; CLASS_SYSEX is the exception handled below.
            if (click.primary && click.newPress && hit.item != E().editorClass)
                SelectClass(hit.item);
            else if (click.primary && click.newPress && hit.item == CLASS_SYSEX)
                SelectClass(hit.item);  // back to the parameter view
            break;
        case EditorTarget::FIELD:
            ClickField(click, hit.item);
            break;
        case EditorTarget::WASTE_BIN:
            if (!click.newPress) break;
            // In the note class only the secondary button deletes, and only the grabbed note. In
            // the other classes a fresh press of either button erases the values.
            if (E().editorClass == CLASS_NOTES) {
                if (!click.primary) DeleteGrabbedNote();
            } else {
                EraseAllValues();
            }
            break;
        case EditorTarget::CONTROLLERS:
            if (click.primary && click.newPress) ChooseController(hit.item);
            break;
        case EditorTarget::PARAMETERS:
            if (click.primary && click.newPress) ClickParameterView(hit.item);
            break;
        case EditorTarget::NONE:
            break;
    }
}

// The note class has no readout. Elsewhere -1 stands for no value, and is passed whenever the
// pointer is off the grid.
void TrackEditorPointer(int x, int y) {
    const EditorHit hit = EventEditorHitTest(x, y);
    if (E().editorClass == CLASS_NOTES) return;
    if (hit.target == EditorTarget::CONTROLLERS) ShowControllerName(hit.item);
    ShowValueReadout(hit.target == EditorTarget::GRID ? hit.value : -1);
}

void ResetEventEditMode() {
    ResetEventEditor();
    editorState = 0;
}

void OpenBarInEventEditor(int track, int bar) {
    // The range is checked before the cast to 16 bits; without it, bar 65537 would turn into bar
    // 1.
    if (bar < 1 || bar > 0xFFFF) return;
    OpenEventEditor(track - 1, static_cast<uint16_t>(bar));
}

void LeaveEventEditor() {
    CloseEventEditor();
}

void EventEditorZCommand() {
    if (Open()) ToggleExpandedView();
}

void EventEditorDCommand() {
    if (!Open()) return;
    BeginUndoStep(EVENT_STEP_LABEL);
    DeleteGrabbedNote();
    EndUndoStep(true);
}

void EventEditorKCommand() {
    if (Open()) StepChordType();
}

void EventEditorCursorKey(uint8_t scanCode) {
    if (!Open()) return;
    switch (scanCode) {
        case SCAN_LEFT:
            ScrollLeft();
            break;
        case SCAN_RIGHT:
            ScrollRight();
            break;
        case SCAN_UP:
            PitchUp();
            break;
        case SCAN_DOWN:
            PitchDown();
            break;
        case SCAN_PGUP:
            OctaveUp();
            break;
        case SCAN_PGDN:
            OctaveDown();
            break;
        default:
            break;
    }
}

// A missing track falls back to bar 1 and an empty one gives bar 0; GoToBar refuses both, since
// neither lies within the track's bar count.
void EventEditorLocate(bool toEnd) {
    if (!Open()) return;
    const TrackHeader* h = songModel.trackHeaders[E().editTrack];
    GoToBar(toEnd && h != nullptr ? h->barCount : 1);
}

// The note field is cleared first, so a caller gets 0 and not an old value when the mode is
// closed.
bool PointerOnEventEditor(int x, int y, uint8_t& noteField) {
    noteField = 0;
    if (!Open()) return false;
    const EditorHit hit = EventEditorHitTest(x, y);
    noteField = hit.noteField;
    return hit.target != EditorTarget::NONE;
}

void EventEditorClick(uint16_t buttons, bool primary, bool newPress, int x, int y) {
    // While the song plays the streams are the interrupt side's: no edits.
    if (!Open() || engineSettings.transportState != TRANSPORT_STOPPED) return;
    EditorClick click;
    click.buttons = buttons;
    click.primary = primary;
    click.newPress = newPress;
    click.x = x;
    click.y = y;
    HideMouse();
    // What the click changed is one step; the command names it. A held
    // button repeats only the panel's steps: its other polls change nothing.
    const bool step = newPress || EventEditorHitTest(x, y).target == EditorTarget::FIELD;
    // The step has to be open before the click is carried out and closed after it, under the same
    // condition, so that begin and end stay paired.
    if (step) BeginUndoStep(EVENT_STEP_LABEL);
    // The repeats of a held button continue the step of its press.
    if (step && !newPress) JoinUndoStepToLast();
    EventEditorClickAt(click);
    if (step) EndUndoStep(true);
    ShowMouse();
}

void EventEditorPointerMoved(int x, int y) {
    if (!Open()) return;
    TrackEditorPointer(x, y);
}

void EnterEditTrackNumber(char key) {
    if (Open()) SwitchEditTrack(key);
}

void StepEditedTrackColumn(int column, bool plus) {
    // The range is checked before the column is used as an index into the step labels and cast to
    // TrackSetting.
    if (!Open() || column < static_cast<int>(TrackSetting::CHANNEL) ||
        column > static_cast<int>(TrackSetting::TRANSPOSE))
        return;
    // The transposition stays while the expanded view is shown.
    if (E().expandedView && column == static_cast<int>(TrackSetting::TRANSPOSE)) return;
    const int slot = E().editTrack;
    BeginUndoStep(COLUMN_STEP_LABELS[column]);
    const TrackEditResult result = StepColumnValue(slot, static_cast<TrackSetting>(column), plus);
    // The step is closed before a refusal is shown or the function returns, and counts as done
    // only for the result DONE.
    EndUndoStep(result == TrackEditResult::DONE);
    if (IsTrackEditRefusal(result)) {
        // A refusal can come without a text; the step then ends silently.
        if (const char* text = TrackEditRefusalText(result))
            ShowTimedMessage(REFUSAL_COLUMN, REFUSAL_ROW, text);
        return;
    }
    const TrackHeader* h = songModel.trackHeaders[slot];
    // Sends the program on the track's channel at once, so that the new choice is heard without
    // starting the song.
    if (column == static_cast<int>(TrackSetting::PROGRAM) && h != nullptr)
        SendChannelProgram(h->channel);
    DrawTrackRows(1, 1);
    DrawNoteLabel();
}

// The keyboard's way to the steps that ClickField makes for the mouse. StepLength gets no click
// here, hence the null pointer, and a field other than these two leaves an undo step with no edit
// in it.
void StepNoteField(int field, bool plus) {
    if (!Open()) return;
    BeginUndoStep(EVENT_STEP_LABEL);
    if (field == FIELD_VELOCITY) StepVelocity(plus ? 1 : -1);
    if (field == FIELD_LENGTH) {
        if (E().editorClass == CLASS_NOTES)
            StepLength(plus ? 1 : -1, nullptr);
        else
            StepDensityBy(plus ? 1 : -1);
    }
    EndUndoStep(true);
}

void KeyInNoteField(int field) {
    if (!Open()) return;
    if (field == FIELD_VELOCITY && E().editorClass == CLASS_NOTES) {
        BeginUndoStep(EVENT_STEP_LABEL);
        KeyInVelocity();
        EndUndoStep(true);
    }
    if (field == FIELD_LENGTH && E().editorClass != CLASS_NOTES) KeyInDensity();
}

void StepDensity(bool plus) {
    if (Open()) StepDensityBy(plus ? 1 : -1);
}

void StepEditedBar(bool plus) {
    if (!Open()) return;
    // Worked out as an int, so a step down from bar 1 gives 0 and is dropped. The upper end is
    // left to GoToBar, which refuses bars past the track's last.
    const int bar = E().editBar + (plus ? 1 : -1);
    if (bar >= 1) GoToBar(static_cast<uint16_t>(bar));
}

void KeyInEditedBar() {
    if (!Open()) return;
    const TrackHeader* h = songModel.trackHeaders[E().editTrack];
    // Without a bar there is no number that could be accepted, so the prompt is not opened.
    if (h == nullptr || h->barCount < 1) return;
    const std::string prompt =
        BAR_NUMBER_PROMPT_HEAD + std::to_string(h->barCount) + BAR_NUMBER_PROMPT_TAIL;
    // The blanks make room for the digits. With a prompt of 20 characters the text fills columns
    // 10 to 29, the blanks 30 to 34, and the entry starts in column 31.
    std::string text = prompt + "     ";
    ShowMessage(BAR_PROMPT_COLUMN, MESSAGE_ROW, text);
    int bar = 0;
    bool accepted = false;
    EnterNumber(BAR_PROMPT_COLUMN + static_cast<int>(prompt.size()) + 1, MESSAGE_ROW, bar, true,
                h->barCount, accepted, PromptColour());
    CloseMessage();
    HideMouse();
    if (accepted && bar >= 1) GoToBar(static_cast<uint16_t>(bar));
    ShowMouse();
}

PlayOutcome PlayFromEventEditor() {
    if (!Open()) return PlayOutcome{};
    return PlayFromView();
}
