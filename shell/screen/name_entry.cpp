// The DOS name entry loop shared by the dialogs.
#include "shell/screen/name_entry.h"

#include <cstdint>

#include "platform/keyboard.h"
#include "shell/screen/boxes.h"
#include "shell/screen/text.h"

// Runs a modal key loop that edits one name in place and returns on Enter or Esc; what was typed
// before Esc stays in name. An accepted key paints the old text out, changes the string and paints
// the new text.
bool EnterDosName(const NameField& field, std::string& name) {
    name.clear();
    for (;;) {
        const int cursor = field.column + static_cast<int>(name.size());
        if (static_cast<int>(name.size()) < field.length)
            BlinkCursor(cursor, field.row, field.cursorColour);
        else
            WaitForKey();
        const uint8_t key = ReadKey();
        if (key == 0) {
            ReadKey();  // a two-byte key is skipped whole
            continue;
        }
        if (key == KEY_ENTER) return true;
        if (key == KEY_ESC) return false;
        char c = static_cast<char>(key);
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        const bool erase = key == KEY_BACKSPACE && !name.empty();
        // The rule is called unchecked, so field.accepts must be set; it sees only characters
        // below 0x80.
        const bool append =
            static_cast<int>(name.size()) < field.length && key < 0x80 && field.accepts(c);
        if (!erase && !append) continue;
        // The cursor's last phase may have left it drawn.
        if (field.eraseCursor) DrawCellText(cursor, field.row, "_", field.fillColour);
        // Must come before the string changes, as the old letters are painted out by drawing them
        // again.
        DrawCellText(field.column, field.row, name, field.fillColour);
        if (erase)
            name.pop_back();
        else
            name.push_back(c);
        DrawCellText(field.column, field.row, name, field.inkColour);
    }
}
