// The editors' commands as the main loop and the mouse reach them: the bar
// editor, the bar commands of the main screen and event edit mode. Until
// event edit mode is built its commands are empty operations.
#pragma once

#include <cstdint>

#include "editors/bar_commands.h"
#include "editors/bar_editor.h"

// Event edit mode.
void OpenBarInEventEditor(int track, int bar);
void LeaveEventEditor();  // asks whether to save the track
void EventEditorZCommand();
void EventEditorDCommand();
void EventEditorCursorKey(uint8_t scanCode);
void EventEditorClick(uint16_t buttons, int x, int y);
void EnterEditTrackNumber(char key);
void StepEditedTrackColumn(int column, bool plus);
void StepNoteField(int field, bool plus);
void KeyInNoteField(int field);
void StepEventListSelection(bool plus);
void StepDensity(bool plus);
void StepEditedBar(bool plus);
