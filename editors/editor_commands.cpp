#include "editors/editor_commands.h"

void OpenBarInEventEditor(int, int) {}
void LeaveEventEditor() {}
void EventEditorZCommand() {}
void EventEditorDCommand() {}
void EventEditorCursorKey(uint8_t) {}
void EventEditorClick(uint16_t, int, int) {}
void EnterEditTrackNumber(char) {}
void StepEditedTrackColumn(int, bool) {}
void StepNoteField(int, bool) {}
void KeyInNoteField(int) {}
void StepEventListSelection(bool) {}
void StepDensity(bool) {}
void StepEditedBar(bool) {}
