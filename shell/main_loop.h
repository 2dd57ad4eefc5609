// The main loop: each pass sends the deferred interface commands, takes at
// most one command key (typed, made by a click, or posted by the interrupt
// side) and runs it through the command table.
#pragma once

#include <cstdint>

// Runs until the quit command is confirmed.
void RunMainLoop();

// One pass of the main loop; true when the quit command was confirmed.
bool MainLoopPass();

// Esc: closes or leaves the innermost open context.
void CancelContext();

// Right or Left with nothing under the pointer: winds the song position.
void WindPosition(bool forward);

// One turn of a waiting loop: deferred commands, then the idle poll.
void IdlePollWithCommands();

// Every subsystem's run-time state to its start value.
void ResetRunTimeState();

// The modes that make the program "idle" for the commands that need it: no
// menu, no editor, no bar editor, no mix panel.
bool ProgramIdle();

// After COLOR SELECT changed the colours: the whole screen drawn anew in
// them (the song's view, its counters), the OPTIONS menu open over it.
void RedrawScreenWithOptions();
