// The note commands of event edit mode: entering notes and chords with a
// click, picking a note up, copying, moving, nudging, lengthening and
// deleting it, its velocity, the defaults, the auditions and the beeps.
#include <algorithm>

#include "editors/event_editor.h"
#include "editors/event_view.h"
#include "mpu/immediate_sends.h"
#include "platform/speaker.h"
#include "platform/video.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/mouse_services.h"
#include "shell/screen/number_entry.h"
#include "song/model.h"
#include "song/undo.h"

namespace {

// Turns clicks and key commands in the note grid into edits of the edited track, and sounds what
// was entered or picked up. An edit names its undo step, calls the stream operation and passes the
// outcome to Reported, which gives a failure its message or beep; after success AfterChange marks
// the track and rebuilds the view. The commands share eventEditor, above all the grabbed flag and
// grabbedNote, a copy of a span that is matched to its box by start tick, key and channel. Length
// steps and nudges repeat while the buttons of the starting click stay down.
EventEditorState& E() {
    return eventEditor;
}

constexpr uint32_t REFUSAL_BEEP_HZ = 1000, REFUSAL_BEEP_MS = 10;
constexpr uint32_t COLLISION_CLICKS_HZ[4] = {500, 700, 900, 1111};
constexpr uint32_t COLLISION_CLICK_MS = 1;
constexpr uint32_t GRAB_AUDITION_MS = 100;
constexpr uint32_t KEY_AUDITION_MS = 500, EXPANDED_KEY_AUDITION_MS = 150;
constexpr uint8_t KEY_AUDITION_VELOCITY = 64;
constexpr const char* VELOCITY_PROMPT = "     EINGABE  VELOCITY  (1 - 127)  :     ";
constexpr int ENTRY_PROMPT_COLUMN = 14, ENTRY_PROMPT_ROW = 11, ENTRY_COLUMN = 51;
// The highest key a chord may reach: the top of the expanded view above
// the base note.
constexpr int CHORD_SPAN = EXPANDED_ROWS - 1;

// A refused entry: the clicks of a collision with a note of the key, then
// the beep.
void SoundRefusal(NoteCheck check) {
    // Only a clash with a note of the same key gets the four rising clicks, 500 to 1111 Hz at 1 ms
    // each; other refusals give the beep alone.
    if (check == NoteCheck::SAME_KEY)
        for (uint32_t hz : COLLISION_CLICKS_HZ) SpeakerTone(hz, COLLISION_CLICK_MS);
    SpeakerTone(REFUSAL_BEEP_HZ, REFUSAL_BEEP_MS);
}

// What a note edit that did not go through says; true when it went through.
bool Reported(const NoteEdit& edit) {
    if (NoteEditDone(edit)) return true;
    // The order of the tests matters: a missing event has its own message with the tick that was
    // found, other stream failures share one, and a result of DONE that still lands here means the
    // check refused the note, so it is only heard.
    if (edit.result == EventEditResult::NOT_FOUND) {
        ReportEventNotFound(edit.at.bar, edit.at.tick, edit.foundTick);
    } else if (edit.result != EventEditResult::DONE) {
        ReportEditFailure(edit.result);
    } else {
        SoundRefusal(edit.check);
    }
    return false;
}

// Returns the first box in list order that covers the cell, or null. A box of width 0 still counts
// as one column wide, so a box at x 10 with width 0 is hit at column 10 only. The pointer leads
// into noteBoxes, so copy what you need before the view is rebuilt.
const NoteBox* BoxAt(int column, int row) {
    for (int k = 0; k < E().noteBoxCount; ++k) {
        const NoteBox& b = E().noteBoxes[k];
        if (b.row == row && column >= b.x && column < b.x + std::max<int>(b.width, 1)) return &b;
    }
    return nullptr;
}

// Velocity and length are left out of the match, so a note keeps its identity while those two are
// edited.
bool IsGrabbed(const NoteSpan& n) {
    return E().grabbed && n.startTick == E().grabbedNote.startTick &&
           n.key == E().grabbedNote.key && n.channel == E().grabbedNote.channel;
}

const NoteBox* GrabbedBox() {
    for (int k = 0; k < E().noteBoxCount; ++k)
        if (IsGrabbed(E().noteBoxes[k].note)) return &E().noteBoxes[k];
    return nullptr;
}

void ShowFields() {
    DrawVelocityField();
    DrawLengthField();
}

// After a change of the stream: the track marked and the view read again.
void AfterChange() {
    NoteTrackChanged();
    // The boxes still describe the stream before the change, so they are read again before
    // anything looks a note up in them.
    RebuildView();
    ShowFields();
}

// Picks a note up and lets go of the one held before, so that at most one box is drawn as grabbed.
// The reference may point into noteBoxes; that works because nothing here rebuilds the list.
void Grab(const NoteSpan& note) {
    if (E().grabbed) ReleaseGrab();
    E().grabbed = true;
    E().grabbedNote = note;
    // GrabbedBox compares with grabbedNote, so flag and span must be set by now. Without a
    // matching box the note is still grabbed, just not drawn.
    if (const NoteBox* box = GrabbedBox()) DrawNoteBox(*box, true);
    ShowFields();
    AuditionNote(note.key, note.velocity, GRAB_AUDITION_MS);
}

// The pitch of a row, or -1 above the last note.
int RowKey(int row) {
    // Row 0 is the base note and rows count upwards: with base note 120, row 7 is key 127 and row
    // 8 gives -1.
    const int key = E().baseNote + row;
    return key <= MIDI_HIGHEST_NOTE ? key : -1;
}

// A note in, sounded at once (its note-on and note-off), or refused.
bool InsertAt(BarTick at, uint8_t key, uint8_t velocity, uint32_t length) {
    if (!Reported(InsertNote(E().editTrack, E().editChannel, key, at, velocity, length)))
        return false;
    // A duration of 0 sends the note-on without waiting, and the second call with velocity 0 ends
    // the note.
    AuditionNote(key, velocity, 0);
    AuditionNote(key, 0, 0);
    AfterChange();
    return true;
}

// The mouse still holds the buttons a command started with.
bool StillHeld(const EditorClick* held) {
    // Without a held click the command runs once, since the loops test this after their first
    // pass.
    if (held == nullptr) return false;
    ClickDebounce();
    ReadMouse();
    return mouseStatus.mouseButtons == held->buttons;
}

// The column just past the note's end, one column being one tick. With the view starting at tick
// 400, a note at 420 of length 30 ends at column 50. The casts to int come before the subtraction
// so that a note left of the view gives a negative column, not a huge unsigned one.
int GrabbedEndColumn() {
    const uint32_t viewStart = TrackTickOf({E().windowStartBar, E().windowStartTick});
    return static_cast<int>(E().grabbedNote.startTick + E().grabbedNote.length) -
           static_cast<int>(viewStart);
}

int GrabbedStartColumn() {
    const uint32_t viewStart = TrackTickOf({E().windowStartBar, E().windowStartTick});
    return static_cast<int>(E().grabbedNote.startTick) - static_cast<int>(viewStart);
}

}  // namespace

// Plays a key on the track's channel with its transposition added: key 60 with transpose 12 sounds
// as 72. A sum outside the MIDI range sends nothing, and neither does a track without a header.
void AuditionNote(uint8_t key, uint8_t velocity, uint32_t durationMs) {
    const TrackHeader* h = songModel.trackHeaders[E().editTrack];
    if (h == nullptr) return;
    const int sounding = key + h->transpose;
    if (sounding < 0 || sounding > MIDI_HIGHEST_NOTE) return;
    SendNoteOn(h->channel, static_cast<uint8_t>(sounding), velocity);
    // With duration 0 the note is left sounding and the caller must send velocity 0 later; this is
    // how chords are heard together. Velocity 0 is itself the MIDI note-off and needs no second
    // message.
    if (durationMs == 0 || velocity == 0) return;
    PollDelay(durationMs);
    SendNoteOn(h->channel, static_cast<uint8_t>(sounding), 0);
}

void ReleaseGrab() {
    if (!E().grabbed) return;
    E().grabbed = false;
    if (E().editorClass != CLASS_NOTES) return;
    // The flag is already down, so IsGrabbed would deny every box; the three identifying fields
    // are compared directly instead.
    for (int k = 0; k < E().noteBoxCount; ++k) {
        const NoteBox& b = E().noteBoxes[k];
        if (b.note.startTick == E().grabbedNote.startTick && b.note.key == E().grabbedNote.key &&
            b.note.channel == E().grabbedNote.channel)
            DrawNoteBox(b, false);
    }
    ShowFields();
}

// Decides by button, box and grab. The secondary button moves the grabbed note to a free cell. The
// primary one picks up the note under the pointer, or on a free cell copies the grabbed note,
// enters a chord, or enters a single note, tried in that order. Only a new press counts, so
// holding the button does not enter more notes.
void ClickNoteGrid(const EditorClick& click, int column, int row) {
    if (!click.newPress || column < 0 || column >= E().visibleWidth || row < 0 ||
        row >= E().rowCount)
        return;
    const int key = RowKey(row);
    if (key < 0) return;
    const BarTick at = ColumnPosition(column);
    if (!InsideTrack(E().editTrack, at, false)) return;
    const NoteBox* box = BoxAt(column, row);
    if (!click.primary) {
        // A secondary click on a free place moves the grabbed note there.
        if (box != nullptr || !E().grabbed) return;
        const NoteSpan note = E().grabbedNote;
        NameUndoStep("NOTE VERSCHIEBEN");
        if (!Reported(MoveNote(E().editTrack, note, at, static_cast<uint8_t>(key)))) return;
        // The grab ends only after the move went through; a refused move returns above with the
        // note still held.
        E().grabbed = false;
        AuditionNote(static_cast<uint8_t>(key), note.velocity, 0);
        AuditionNote(static_cast<uint8_t>(key), 0, 0);
        AfterChange();
        return;
    }
    if (box != nullptr) {
        Grab(box->note);
        return;
    }
    if (E().grabbed) {
        // A copy of the grabbed note; the grab ends when it went in.
        const NoteSpan note = E().grabbedNote;
        // The flag is lowered before the insert so that the redraw in InsertAt runs without a
        // grab. grabbedNote stays as it was, so raising the flag again after a refusal restores
        // the grab fully.
        E().grabbed = false;
        NameUndoStep("NOTE KOPIEREN");
        if (!InsertAt(at, static_cast<uint8_t>(key), note.velocity,
                      std::max<uint32_t>(note.length, 1)))
            E().grabbed = true;
        return;
    }
    if (E().chordEntry) {
        // With base note 36 the limit is 36 + 48 = 84; with base note 90 the sum 138 is cut to
        // 127. The limit is the same in the normal view, although fewer rows show there.
        const int highest = std::min<int>(E().baseNote + CHORD_SPAN, MIDI_HIGHEST_NOTE);
        uint8_t keys[CHORD_MAX_NOTES] = {};
        // These keys serve the audition only; InsertChord is given the chord type, not this list.
        const int count = ChordKeys(static_cast<uint8_t>(key), E().chordType, keys);
        NameUndoStep("AKKORD");
        const NoteEdit edit =
            InsertChord(E().editTrack, E().editChannel, static_cast<uint8_t>(key), E().chordType,
                        at, E().defaultVelocity, E().defaultLength, static_cast<uint8_t>(highest));
        if (!Reported(edit)) return;
        // All note-ons go out before the first note-off, so the keys sound as a chord and not one
        // after another.
        for (int k = 0; k < count; ++k) AuditionNote(keys[k], E().defaultVelocity, 0);
        for (int k = 0; k < count; ++k) AuditionNote(keys[k], 0, 0);
        AfterChange();
        return;
    }
    NameUndoStep("NOTE EINFÜGEN");
    InsertAt(at, static_cast<uint8_t>(key), E().defaultVelocity, E().defaultLength);
}

void ClickKeyboard(int row) {
    const int key = RowKey(row);
    if (key < 0 || row >= E().rowCount) return;
    AuditionNote(static_cast<uint8_t>(key), KEY_AUDITION_VELOCITY,
                 E().expandedView ? EXPANDED_KEY_AUDITION_MS : KEY_AUDITION_MS);
}

// Changes the grabbed note in the stream, or without a grab the default for new notes, which
// touches neither stream nor undo. Both are clamped to the velocity range.
void StepVelocity(int step) {
    if (E().editorClass != CLASS_NOTES) return;
    if (!E().grabbed) {
        const int v =
            std::clamp(E().defaultVelocity + step, int{NOTE_VELOCITY_MIN}, int{NOTE_VELOCITY_MAX});
        E().defaultVelocity = static_cast<uint8_t>(v);
        DrawVelocityField();
        return;
    }
    const int v =
        std::clamp(E().grabbedNote.velocity + step, int{NOTE_VELOCITY_MIN}, int{NOTE_VELOCITY_MAX});
    // At the end of the range nothing changes, so no undo step is named and the stream is not
    // written.
    if (v == E().grabbedNote.velocity) return;
    NameUndoStep("VELOCITY");
    if (!Reported(SetNoteVelocity(E().editTrack, E().grabbedNote, static_cast<uint8_t>(v)))) return;
    // The remembered copy must follow the stream, because the next step is computed from it.
    E().grabbedNote.velocity = static_cast<uint8_t>(v);
    AfterChange();
}

void KeyInVelocity() {
    if (E().editorClass != CLASS_NOTES) return;
    ShowMessage(ENTRY_PROMPT_COLUMN, ENTRY_PROMPT_ROW, VELOCITY_PROMPT);
    int value = 0;
    bool accepted = false;
    EnterNumber(ENTRY_COLUMN, ENTRY_PROMPT_ROW, value, true, NOTE_VELOCITY_MAX, accepted,
                PromptColour());
    CloseMessage();
    HideMouse();
    if (accepted && value >= NOTE_VELOCITY_MIN) {
        const int current = E().grabbed ? E().grabbedNote.velocity : E().defaultVelocity;
        // The typed number is turned into a difference so that StepVelocity does the edit: from
        // 64, an entry of 100 becomes a step of 36.
        StepVelocity(value - current);
    }
}

// Without a grab the default length moves by the full step. With a grab only the sign of step
// counts, and each pass changes the note by one tick. One undo name is given before the loop, not
// one per pass.
void StepLength(int step, const EditorClick* held) {
    if (E().editorClass != CLASS_NOTES) return;
    if (!E().grabbed) {
        do {
            const int length =
                std::clamp(E().defaultLength + step, int{NOTE_LENGTH_MIN}, int{NOTE_LENGTH_MAX});
            if (length == E().defaultLength) break;
            E().defaultLength = static_cast<uint16_t>(length);
            DrawLengthField();
        } while (StillHeld(held));
        return;
    }
    NameUndoStep("NOTENLÄNGE");
    do {
        const NoteSpan note = E().grabbedNote;
        if (step > 0) {
            if (note.length >= 0xFFFF) break;
            // At the view's right edge the view moves on and the steps end.
            if (GrabbedEndColumn() >= E().visibleWidth) {
                ScrollRight();
                break;
            }
            const uint32_t longer = note.length + 1;
            // It may not reach the next note of its key, nor the track's end.
            if (LengthFits(E().editTrack, note, longer) != NoteCheck::FREE) break;
            if (!Reported(SetNoteLength(E().editTrack, note, longer))) break;
        } else {
            // A note is never shortened below one tick. If it starts left of the view, the view is
            // scrolled towards its start instead.
            if (note.length <= 1) {
                if (GrabbedStartColumn() < 0) ScrollLeft();
                break;
            }
            if (!Reported(SetNoteLength(E().editTrack, note, note.length - 1))) break;
        }
        AfterChange();
    } while (StillHeld(held));
}

void DeleteGrabbedNote() {
    if (E().editorClass != CLASS_NOTES || !E().grabbed) return;
    NameUndoStep("NOTE LÖSCHEN");
    if (!Reported(RemoveNote(E().editTrack, E().grabbedNote))) return;
    E().grabbed = false;
    AfterChange();
}

// Moves the grabbed note one tick per pass, left for a negative step and right otherwise, keeping
// its key. It stops at the view's edges, since the target comes from a column of the view.
void NudgeGrabbedNote(int step, const EditorClick* held) {
    if (E().editorClass != CLASS_NOTES || !E().grabbed) return;
    NameUndoStep("NOTE VERSCHIEBEN");
    do {
        const NoteSpan note = E().grabbedNote;
        const int startColumn = GrabbedStartColumn();
        if (startColumn < 0 || startColumn >= E().visibleWidth) break;
        if (step < 0 && startColumn == 0) break;
        if (step > 0 && GrabbedEndColumn() >= E().visibleWidth) break;
        const BarTick to =
            step < 0 ? ColumnPosition(startColumn - 1) : ColumnPosition(startColumn + 1);
        const NoteEdit edit = MoveNote(E().editTrack, note, to, note.key);
        if (!NoteEditDone(edit)) {
            // Running into another note ends the nudge without a beep; only failures of the stream
            // are reported.
            if (edit.result != EventEditResult::DONE) Reported(edit);
            break;
        }
        // The start tick is part of the note's identity, so it is updated before AfterChange;
        // otherwise the rebuilt boxes would no longer match the grab.
        E().grabbedNote.startTick =
            static_cast<uint32_t>(static_cast<int64_t>(note.startTick) + (step < 0 ? -1 : 1));
        AfterChange();
    } while (StillHeld(held));
}

void ToggleExpandedView() {
    if (E().editorClass != CLASS_NOTES) return;
    const bool hadGrab = E().grabbed;
    // Copied before the release, because the grab is sought again by these values after the
    // rebuild. A note outside the new rows or window stays released.
    const NoteSpan remembered = E().grabbedNote;
    ReleaseGrab();
    if (!E().expandedView) {
        // The normal view's base note is saved here and restored on the way back, so the expanded
        // view does not lose the scroll position.
        E().normalBaseNote = E().baseNote;
        E().expandedView = true;
        E().rowCount = EXPANDED_ROWS;
        E().baseNote = EXPANDED_BASE_NOTE;
    } else {
        E().expandedView = false;
        E().rowCount = NORMAL_ROWS;
        E().baseNote = E().normalBaseNote;
    }
    DrawExpandedStatusLine(E().expandedView);
    RebuildView();
    DrawPanel();
    // The note is picked up again when the new view shows it.
    if (hadGrab) {
        for (int k = 0; k < E().noteBoxCount; ++k) {
            const NoteSpan& n = E().noteBoxes[k].note;
            if (n.startTick == remembered.startTick && n.key == remembered.key &&
                n.channel == remembered.channel) {
                E().grabbed = true;
                E().grabbedNote = n;
                DrawNoteBox(E().noteBoxes[k], true);
                ShowFields();
            }
        }
    }
}

// Cycles through off, type 1 up to CHORD_TYPES, then off again.
void StepChordType() {
    if (E().editorClass != CLASS_NOTES) return;
    if (!E().chordEntry) {
        E().chordEntry = true;
        E().chordType = 1;
    } else if (E().chordType < CHORD_TYPES) {
        ++E().chordType;
    } else {
        E().chordEntry = false;
    }
    DrawChordLine();
}
