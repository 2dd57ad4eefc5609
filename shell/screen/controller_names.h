// Names of the MIDI controllers as the editors and the mix panel show them.
#pragma once

constexpr int CONTROLLER_NAME_LENGTH = 11;

// Exactly 11 characters for every number; "Undefined  " for numbers without
// a name (and for numbers outside 0-127).
const char* ControllerName(int number);
