// The editors' commands as the main loop and the mouse reach them: the bar
// editor, the block operations and event edit mode. Until the editors are
// built each one is an empty operation.
#pragma once

#include <cstdint>

struct BarEditorState {
    bool barEditorOpen = false;
    bool groupMode = false;  // bars are collected in the bar buffer
    bool blockMode = false;  // a block across tracks is chosen
};
extern BarEditorState barEditor;

void EnterBarEditor();
void LeaveBarEditor();
void BarEditorCellCommand(int track, int bar);
void BarEditorSecondaryClick(int track, int bar);
void StepBlockField(int field, bool plus);
void KeyInBlockField(int field);
void MoveToNeighbourBlockField(bool right);
// Block operations on the main screen.
void DeleteBarAt(int track, int bar);
void InsertBarsAt(int track, int bar);
void EmptyBarAt(int track, int bar);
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
