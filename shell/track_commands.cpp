// The commands on whole tracks: the questions and entries, the redraws and
// the program changes sent at once. The changes themselves are the model's
// (song/track_edit.h).
#include "shell/track_commands.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "editors/editor_commands.h"
#include "mpu/immediate_sends.h"
#include "mpu/play_stream.h"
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
#include "song/engine_settings.h"
#include "song/model.h"
#include "song/track_edit.h"
#include "song/undo.h"
#include "transport/transport.h"
#include "transport/transport_commands.h"

namespace {

constexpr int MESSAGE_COLUMN = 8;
constexpr int PROMPT_COLUMN = 10;
constexpr int ENTRY_ROOM = 5;  // blanks after a number prompt: digits and cursor

constexpr const char* CHANNEL_PROMPT = "    EINGABE MIDI KANAL NUMMER (1 - 16) :";
constexpr const char* PROGRAM_PROMPT = "    EINGABE PROGRAM CHANGE NUMMER (0 - 127) :";
constexpr const char* COMMENT_PROMPT = "   EINGABE KOMMENTAR  :                     ";
constexpr const char* SPLITTING_TEXT = "                TRENNUNG IN BEARBEITUNG ...            ";
constexpr const char* NOTE_SPLIT_TEXT = "SPUR NR.     : NOTE SPLIT ZWISCHEN           UND         ";
// The streams of a running song are read at interrupt time: no track is
// freed or relinked under them.
constexpr const char* NOT_WHILE_PLAYING_TEXT = " OPERATION NUR BEI STOP MÖGLICH ";
constexpr const char* NOTHING_TO_UNDO_TEXT = " NICHTS RÜCKGÄNGIG ZU MACHEN ";
constexpr const char* NOTHING_TO_REDO_TEXT = " NICHTS ZU WIEDERHOLEN ";

constexpr int COMMENT_ENTRY_LIMIT = 20;
constexpr int MIDI_CHANNEL_LAST = 16;
constexpr int PROGRAM_LAST = 127;

// The note split's line: where the track number and the two notes go.
constexpr int NOTE_SPLIT_COLUMN = 10;
// The offsets count from the first character of NOTE_SPLIT_TEXT. The track number fills the four
// blanks 9 to 12 just before the colon, and each note takes four characters, so the lower covers
// 36 to 39 and the upper 50 to 53, on either side of UND.
constexpr int NOTE_SPLIT_TRACK_OFFSET = 9;
constexpr int NOTE_SPLIT_LOWER_OFFSET = 36;
constexpr int NOTE_SPLIT_UPPER_OFFSET = 50;
// Idle polls between two flips of the blinking note; a key press starts the count again.
constexpr int NOTE_BLINK_POLLS = 150;
constexpr const char* NOTE_NAMES[12] = {"C ", "C#", "D ", "D#", "E ", "F ",
                                        "F#", "G ", "G#", "A ", "A#", "B "};

// Every state other than TRANSPORT_STOPPED counts as playing here.
bool Playing() {
    return engineSettings.transportState != TRANSPORT_STOPPED;
}

// The table row that shows a slot, 0 when it is scrolled away.
int RowOf(int slot) {
    // Slots count from 0, tracks and table rows from 1. With firstVisibleTrack at 4, slot 4 (track
    // 5) is row 1 and slot 6 is row 3, while slot 3 gives 0 and is not drawn.
    const int row = slot + 1 - mainScreen.firstVisibleTrack;
    return row >= 1 && row <= TRACK_ROWS ? row : 0;
}

void RedrawSlotRow(int slot) {
    if (const int row = RowOf(slot)) DrawTrackRows(row, row);
}

void RedrawSlotRowAndGrid(int slot) {
    if (const int row = RowOf(slot)) {
        DrawTrackRows(row, row);
        DrawBarGridRow(row);
    }
}

// A result for which the model has no text shows nothing.
void ShowRefusal(TrackEditResult result) {
    if (const char* text = TrackEditRefusalText(result))
        ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, text);
}

// Pads with blanks on the left, so that a number keeps its place whatever its digits: 7 in width 4
// becomes three blanks and "7".
std::string RightAligned(int number, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%*d", width, number);
    return text;
}

// The streams changed while stopped: the next start places the tracks
// afresh, and the panel shows the song as it is now.
void AfterTracksChanged() {
    ForgetTrackPositions();
    DrawParameterValues();
}

// The number typed after prompt on the message line; false when left with
// Esc.
bool PromptForNumber(const char* prompt, bool minimumOne, int maximum, int& value) {
    std::string text(prompt);
    // The blanks lengthen the message so that digits and cursor stay inside it.
    text.append(ENTRY_ROOM, ' ');
    ShowMessage(PROMPT_COLUMN, MESSAGE_ROW, text);
    bool accepted = false;
    // The entry starts one blank after the prompt: the channel prompt has 40 characters, so its
    // digits begin at column 51. The size counts bytes, which equals columns here because both
    // number prompts are plain ASCII.
    EnterNumber(PROMPT_COLUMN + static_cast<int>(std::string_view(prompt).size()) + 1, MESSAGE_ROW,
                value, minimumOne, maximum, accepted, PromptColour());
    // Closed after Enter and Esc alike, before the caller changes the song or shows a message of
    // its own on the same line.
    CloseMessage();
    return accepted;
}

// After a column changed: the rows that show it.
void RedrawColumn(int slot, TrackSetting column) {
    switch (column) {
        case TrackSetting::CHANNEL:
        case TrackSetting::PROGRAM:
        case TrackSetting::MUTE:
        case TrackSetting::SOLO:
            // Tracks on the same channel show its program; groups change together.
            DrawTrackRows(1, TRACK_ROWS);
            return;
        case TrackSetting::LOOP:
            RedrawSlotRowAndGrid(slot);
            // Only at a stop are the positions dropped and the counter redrawn; in a running song
            // the tracks keep their places.
            if (!Playing()) {
                ForgetTrackPositions();
                UpdateCounterDisplay();
            }
            return;
        default:
            RedrawSlotRow(slot);
            return;
    }
}

void ShowColumnChange(int slot, TrackSetting column, TrackEditResult result) {
    // On a refusal nothing is sent or redrawn, since the song is as it was.
    if (IsTrackEditRefusal(result)) {
        ShowRefusal(result);
        return;
    }
    // The program goes out even if the stored value did not change, so entering the same number
    // again sets the instrument once more. The header is read without a test: callers have passed
    // ValidTrack.
    if (column == TrackSetting::PROGRAM)
        SendChannelProgram(songModel.trackHeaders[slot]->channel & MIDI_CHANNEL_MASK);
    if (result == TrackEditResult::DONE || column == TrackSetting::PROGRAM)
        RedrawColumn(slot, column);
}

// A command's result as a step of the undo history: a refusal changed nothing.
bool Changed(TrackEditResult result) {
    // Running out of memory counts as a change, unlike a refusal, so EndUndoStep is told that the
    // step altered the song.
    return result == TrackEditResult::DONE || result == TrackEditResult::NO_MEMORY;
}

bool ValidTrack(int track) {
    // The range is tested first because it guards the array index. Track 1 is slot 0, and a null
    // header means an empty slot.
    return track >= 1 && track <= MAX_TRACKS && songModel.trackHeaders[track - 1] != nullptr;
}

// The comment entry on the message line, typed into the table row: Enter
// keeps it, Esc puts the old one back.
void EditTrackComment(int track) {
    const int slot = track - 1;
    if (IsMixTrack(slot)) {
        ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, MIX_TRACK_TEXT);
        return;
    }
    const int row = RowOf(slot);
    // Typing works on this copy. The song is touched only after Enter, so after Esc the redraw at
    // the end shows the old comment again.
    std::string comment(ShortStringView(songModel.trackHeaders[slot]->comment));
    ShowMessage(PROMPT_COLUMN, MESSAGE_ROW, COMMENT_PROMPT);
    bool accepted = false;
    for (;;) {
        // The underscore stands for the cursor and is never part of the comment. With the row
        // scrolled away the entry still works, only unseen.
        if (row != 0) DrawTrackComment(row, comment + "_");
        WaitForKey();
        const uint8_t key = ReadKey();
        if (key == 0) {
            ReadKey();  // a two-byte key: nothing to type
            continue;
        }
        if (key == KEY_ENTER || key == KEY_ESC) {
            accepted = key == KEY_ENTER;
            break;
        }
        if (key == KEY_BACKSPACE) {
            // Backspace on an empty comment does nothing; pop_back on an empty string would be
            // undefined.
            if (!comment.empty()) comment.pop_back();
        } else if (IsCommentCharacter(static_cast<char>(key)) &&
                   comment.size() < COMMENT_ENTRY_LIMIT) {
            comment.push_back(static_cast<char>(key));
        }
    }
    CloseMessage();
    if (accepted) {
        // The step is opened only after Enter, so leaving with Esc adds nothing to the history.
        BeginUndoStep(COLUMN_STEP_LABELS[static_cast<int>(TrackSetting::COMMENT)]);
        const TrackEditResult result = SetTrackComment(slot, comment);
        EndUndoStep(Changed(result));
        if (IsTrackEditRefusal(result)) ShowRefusal(result);
    }
    RedrawSlotRow(slot);
}

std::string NoteName(int note) {
    // The remainder picks the name and the quotient less one the octave: 60 is "C " and " 4", 0 is
    // "C " and "-1", 127 is "G " and " 9". The result is four characters for the whole range 0 to
    // 127, so a new name covers the old one.
    return std::string(NOTE_NAMES[note % 12]) + RightAligned(note / 12 - 1, 2);
}

void DrawNoteField(int offset, int note, int colour) {
    DrawCellText(NOTE_SPLIT_COLUMN + offset, MESSAGE_ROW, NoteName(note), colour);
}

// The two notes of the note split: "+" and "-" step the current one within
// 0..127 and never past the other, Space goes to the upper, Backspace back
// to the lower; the current one blinks. False on Esc.
bool NoteRangeEntry(uint8_t& lower, uint8_t& upper) {
    bool onUpper = false;
    bool shown = true;
    int polls = 0;
    // With blinkOff true the current note is drawn in the prompt colour, which hides it; the other
    // note stays visible in both phases.
    auto draw = [&](bool blinkOff) {
        DrawNoteField(NOTE_SPLIT_LOWER_OFFSET, lower,
                      !onUpper && blinkOff ? PromptColour() : BackgroundColour());
        DrawNoteField(NOTE_SPLIT_UPPER_OFFSET, upper,
                      onUpper && blinkOff ? PromptColour() : BackgroundColour());
    };
    draw(false);
    for (;;) {
        if (!KeyWaiting()) {
            PollDelay(1);
            // The blink advances only while no key waits.
            if (++polls >= NOTE_BLINK_POLLS) {
                polls = 0;
                shown = !shown;
                draw(!shown);
            }
            continue;
        }
        const uint8_t key = ReadKey();
        if (key == 0) {
            // A zero byte announces a two-byte key. The second byte must be taken too, or it would
            // be read as a key of its own.
            ReadKey();
            continue;
        }
        if (key == KEY_ENTER) return true;
        if (key == KEY_ESC) return false;
        // A reference to the caller's variable: each step changes it at once, even if Esc follows,
        // so the caller must drop both values when the result is false.
        uint8_t& note = onUpper ? upper : lower;
        // The two notes may meet but not cross. With lower and upper both at 60, "+" does nothing
        // on the lower and "-" nothing on the upper. This keeps lower at or below upper as long as
        // they start that way.
        if (key == '+' && note < 127 && (onUpper || note < upper)) ++note;
        if (key == '-' && note > 0 && (!onUpper || note > lower)) --note;
        if (key == ' ') onUpper = true;
        if (key == KEY_BACKSPACE) onUpper = false;
        // After a key the current note is shown at once and the blink starts afresh, so a new
        // value or a switch is seen immediately.
        shown = true;
        polls = 0;
        draw(false);
    }
}

// What a split made: every row and the grid, as slots came and went.
void ShowSplit() {
    DrawTrackRows(1, TRACK_ROWS);
    DrawBarGrid();
    AfterTracksChanged();
}

// Shows the message itself, so the caller just returns. Callers test ValidTrack first, which keeps
// an empty slot silent.
bool RefusedWhilePlaying() {
    if (!Playing()) return false;
    ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, NOT_WHILE_PLAYING_TEXT);
    return true;
}

}  // namespace

void InstallTrackEditHooks() {
    // The model calls this through a function pointer, so it must be set before an edit needs to
    // silence a track.
    trackEdit.hooks.silenceTrack = SilenceTrack;
}

void DeleteCommentCharacter(int track) {
    if (!ValidTrack(track)) return;
    BeginUndoStep(COLUMN_STEP_LABELS[static_cast<int>(TrackSetting::COMMENT)]);
    const TrackEditResult result = DeleteLastCommentCharacter(track - 1);
    // The step is closed before anything is drawn, and with the outcome, so a call that changed
    // nothing is reported as such.
    EndUndoStep(Changed(result));
    if (IsTrackEditRefusal(result))
        ShowRefusal(result);
    else
        RedrawSlotRow(track - 1);
}

void AppendToComment(int track) {
    if (ValidTrack(track)) EditTrackComment(track);
}

void KeyInComment(int track) {
    if (ValidTrack(track)) EditTrackComment(track);
}

void StepTrackColumn(int track, int column, bool plus) {
    // Both bounds are checked before the column becomes an enum value and an index into
    // COLUMN_STEP_LABELS. Columns outside CHANNEL to TRANSPOSE are ignored.
    if (!ValidTrack(track) || column < static_cast<int>(TrackSetting::CHANNEL) ||
        column > static_cast<int>(TrackSetting::TRANSPOSE))
        return;
    const int slot = track - 1;
    const auto c = static_cast<TrackSetting>(column);
    BeginUndoStep(COLUMN_STEP_LABELS[column]);
    const TrackEditResult result = StepColumnValue(slot, c, plus);
    EndUndoStep(Changed(result));
    ShowColumnChange(slot, c, result);
    // Only for a step that came from the mouse.
    if (dialogSettings.mouseCommandDone) ClickDebounce();
}

void KeyInTrackColumn(int track, int column) {
    if (!ValidTrack(track)) return;
    const int slot = track - 1;
    // Refused before the prompt opens, so no number is typed in vain.
    if (IsMixTrack(slot)) {
        ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, MIX_TRACK_TEXT);
        return;
    }
    const auto c = static_cast<TrackSetting>(column);
    int value = 0;
    // Only channel and program can be typed in; for another column the function ends without a
    // prompt.
    if (c == TrackSetting::CHANNEL) {
        // Empty comes back as 0: nothing changes.
        if (!PromptForNumber(CHANNEL_PROMPT, true, MIDI_CHANNEL_LAST, value) || value < 1) return;
        BeginUndoStep(COLUMN_STEP_LABELS[column]);
        // Channels are typed as 1 to 16 but stored as 0 to 15: 10 becomes 9. The program number
        // below is stored as typed.
        const TrackEditResult result = SetTrackChannel(slot, static_cast<uint8_t>(value - 1));
        EndUndoStep(Changed(result));
        ShowColumnChange(slot, c, result);
    } else if (c == TrackSetting::PROGRAM) {
        // Empty comes back as 128: nothing changes.
        if (!PromptForNumber(PROGRAM_PROMPT, false, PROGRAM_LAST, value) || value > PROGRAM_LAST)
            return;
        BeginUndoStep(COLUMN_STEP_LABELS[column]);
        const TrackEditResult result = SetTrackProgram(slot, static_cast<uint8_t>(value));
        EndUndoStep(Changed(result));
        ShowColumnChange(slot, c, result);
    }
}

void DeleteTrackWithPrompt(int track) {
    if (!ValidTrack(track) || RefusedWhilePlaying()) return;
    // The mouse stays hidden while the box is open. Both answers run through the same CloseBox and
    // ShowMouse below, so keep early returns out of this stretch.
    HideMouse();
    DefineBoxPixels(BOX_PROMPT, 56, 222, 519, 238);
    SetFillStyle(FILL_SOLID, PromptColour());
    OpenBox(BOX_PROMPT, true);
    DrawTextInColour(56, 226,
                     "   WOLLEN SIE SPUR NR. " + RightAligned(track, 4) + " LÖSCHEN ? (J/N) ",
                     BackgroundColour());
    const uint8_t answer = ReadYesNoKey();
    // Declared outside the branch because the result is read again after the box is closed.
    TrackDeletion deletion;
    if (answer == 'J') {
        OpenBox(BOX_PROMPT, false);
        DrawTextInColour(56, 226,
                         "       LÖSCHE SPUR NR. " + std::to_string(track) + std::string(17, ' '),
                         BackgroundColour());
        BeginUndoStep("SPUR LÖSCHEN");
        // The model counts slots from 0, the prompt and the caller tracks from 1.
        deletion = DeleteTrack(track - 1);
        EndUndoStep(Changed(deletion.result));
    }
    // The box goes first, so that a refusal or the redrawn rows do not land under it.
    CloseBox(BOX_PROMPT);
    ShowMouse();
    if (answer != 'J') return;
    if (IsTrackEditRefusal(deletion.result)) {
        ShowRefusal(deletion.result);
        return;
    }
    RedrawSlotRowAndGrid(track - 1);
    // Deleting a track can also trim signatures; only then do the panel values need redrawing
    // here.
    if (deletion.signaturesTrimmed) DrawTransportPanelValues();
    AfterTracksChanged();
    UpdateCounterDisplay();
}

void NoteSplitTrack(int track) {
    if (!ValidTrack(track) || RefusedWhilePlaying()) return;
    const int slot = track - 1;
    if (IsMixTrack(slot)) {
        ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, MIX_TRACK_TEXT);
        return;
    }
    ShowMessage(NOTE_SPLIT_COLUMN, MESSAGE_ROW, NOTE_SPLIT_TEXT);
    DrawCellText(NOTE_SPLIT_COLUMN + NOTE_SPLIT_TRACK_OFFSET, MESSAGE_ROW, RightAligned(track, 4),
                 BackgroundColour());
    // The entry starts from this default range on each call; the last choice is not remembered.
    uint8_t lower = NOTE_SPLIT_LOWER, upper = NOTE_SPLIT_UPPER;
    const bool accepted = NoteRangeEntry(lower, upper);
    CloseMessage();
    // Left before a step is opened, so Esc leaves no trace in the history.
    if (!accepted) return;
    BeginUndoStep("NOTE SPLIT");
    const TrackSplit split = SplitNotes(slot, lower, upper);
    EndUndoStep(Changed(split.result));
    if (IsTrackEditRefusal(split.result)) {
        ShowRefusal(split.result);
        return;
    }
    ShowSplit();
}

void DispatchTrackByChannel(int track) {
    if (!ValidTrack(track) || RefusedWhilePlaying()) return;
    const int slot = track - 1;
    const uint8_t answer = AskYesNo(
        MESSAGE_COLUMN, MESSAGE_ROW,
        " WOLLEN SIE DIE MIDI KANÄLE DER SPUR NR. " + RightAligned(track, 4) + " TRENNEN ? (J/N) ");
    if (answer != 'J') return;
    ShowMessage(5, MESSAGE_ROW, SPLITTING_TEXT);
    BeginUndoStep("KANÄLE TRENNEN");
    const TrackSplit split = SplitByChannel(slot);
    // The source track goes only when the split was not refused. The deletion lies inside the same
    // undo step, so a single undo brings the track back and takes away what the split made.
    if (!IsTrackEditRefusal(split.result)) DeleteTrack(slot);
    EndUndoStep(Changed(split.result));
    CloseMessage();
    if (IsTrackEditRefusal(split.result)) {
        ShowRefusal(split.result);
        return;
    }
    ShowSplit();
}

void RefuseWhilePlaying(int track) {
    // An empty slot gets no message, as with the three commands themselves when stopped.
    if (ValidTrack(track)) ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, NOT_WHILE_PLAYING_TEXT);
}

void TrackDigitKey(int) {}

void UndoCommand(bool redo) {
    if (Playing()) return;
    // A null label means that there was no step to take, so nothing was restored and no redraw is
    // needed.
    const char* label = redo ? RedoNextStep() : UndoLastStep();
    if (label == nullptr) {
        ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW,
                         redo ? NOTHING_TO_REDO_TEXT : NOTHING_TO_UNDO_TEXT);
        return;
    }
    // The instruments and the interface get again what the restored state sent them.
    const UndoChanges& changes = undoHistory.lastChanges;
    // Bit n of the mask stands for stored channel n: a mask of 0x0201 sends the programs of
    // channels 0 and 9, shown to the user as 1 and 10.
    for (uint8_t channel = 0; channel < MIDI_CHANNELS; ++channel)
        if (changes.programChannels & (1u << channel)) SendChannelProgram(channel);
    // The values sent are those in engineSettings, which the undo has already restored; these
    // sends must therefore come after it.
    if (changes.tempo) SetTempo(engineSettings.tempo);
    if (changes.signature) {
        SetTimeSignature(engineSettings.beatsPerBar, engineSettings.beatUnit);
        SetClockToHostRate(engineSettings.beatUnit);
    }
    // An open event editor redraws its own view; the track table and grid are drawn only without
    // it.
    if (editorState != 0) {
        EventEditorAfterUndo();
    } else {
        DrawTrackRows(1, TRACK_ROWS);
        DrawBarGrid();
        // The bar count row is left alone while the bar editor is open; RestoreBarEditorScreen
        // follows in either case.
        if (changes.patternBarCount && !barEditor.barEditorOpen) DrawBarCountRow();
        RestoreBarEditorScreen();
    }
    // Done for both screens: undo runs only at a stop, and the next start must not use positions
    // from before it.
    AfterTracksChanged();
    DrawTransportPanelValues();
    UpdateCounterDisplay();
    ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW,
                     std::string(redo ? " WIEDERHOLT : " : " RÜCKGÄNGIG : ") + label + " ");
}
