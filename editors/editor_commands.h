// The editors' commands as the main loop and the mouse reach them: the bar
// editor, the bar commands of the main screen and event edit mode.
#pragma once

#include <cstdint>

#include "editors/bar_commands.h"
#include "editors/bar_editor.h"
#include "transport/transport_commands.h"

// Event edit mode. Tracks are 1-16 here.
void ResetEventEditMode();                      // closed, as at the program's start
void OpenBarInEventEditor(int track, int bar);  // when open: goes to the bar
void LeaveEventEditor();                        // asks whether to save the track
// After an undo or redo: the view from the track as it is now; the mode
// closes when the track is gone.
void EventEditorAfterUndo();
void EventEditorZCommand();
void EventEditorDCommand();
void EventEditorKCommand();  // the chord type: off, the twelve types, off
void EventEditorCursorKey(uint8_t scanCode);
void EventEditorLocate(bool toEnd);  // F1 and F2: the first or the last bar
// The mouse: is the pointer on the editor's own parts (the view, its
// keyboard or scale, its panel)? noteField is the pointer context's note
// field there (5 VELOCITY, 6 L= or DICHTE, else 0).
bool PointerOnEventEditor(int x, int y, uint8_t& noteField);
void EventEditorClick(uint16_t buttons, bool primary, bool newPress, int x, int y);
void EventEditorPointerMoved(int x, int y);
void EnterEditTrackNumber(char key);
void StepEditedTrackColumn(int column, bool plus);
void StepNoteField(int field, bool plus);
void KeyInNoteField(int field);
void StepDensity(bool plus);
void StepEditedBar(bool plus);
void KeyInEditedBar();  // F5 on the bar number field
// P in the mode: the view played, the position put back.
PlayOutcome PlayFromEventEditor();
