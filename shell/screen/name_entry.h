// The name entry of every dialog that asks for a DOS name: up to a fixed
// number of characters typed at a text cell with a blinking cursor.
#pragma once

#include <string>

struct NameField {
    int column = 0;  // text cell of the first character
    int row = 0;
    int length = 0;                     // most characters the name may hold
    int cursorColour = 0;               // the cursor's blink colour
    int inkColour = 0;                  // the name as typed
    int fillColour = 0;                 // the field's background, to erase with
    bool eraseCursor = false;           // clear the cursor cell before redrawing
    bool (*accepts)(char c) = nullptr;  // the character rule, c upper-cased
};

// Reads keys into name (cleared first) until Enter (true) or Esc (false).
// Letters are upper-cased; a character is taken while the name is short of
// the field's length and the rule accepts it; Backspace removes the last.
// Two-byte keys and all other keys are ignored.
bool EnterDosName(const NameField& field, std::string& name);
