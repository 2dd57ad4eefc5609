// Number entry: the digit rule and the entry loop.
#include "shell/screen/number_entry.h"

#include <algorithm>
#include <cstdio>

#include "mpu/mpu_driver.h"
#include "platform/keyboard.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/text.h"

namespace {

// Builds a decimal number from key presses and keeps it within a maximum by judging each digit
// before it is added. The entry loop hands keys to ApplyEntryKey, which asks DigitAccepted; that
// rule works on the maximum written out as text. Once Enter ends the loop, EntryValue turns the
// string into the result.
struct MaxText {
    char text[8] = {};
    int length = 0;
};

MaxText MaximumAsText(int maximum) {
    MaxText m;
    // The clamp keeps the text at one to five digits, so it fits the buffer and text[L - 1]
    // exists.
    std::snprintf(m.text, sizeof m.text, "%d", std::clamp(maximum, 0, 99999));
    m.length = static_cast<int>(std::string_view(m.text).size());
    return m;
}

bool IsDigit(uint8_t key) {
    return key >= '0' && key <= '9';
}

}  // namespace

bool DigitAccepted(std::string_view input, char digit, bool minimumOne, int maximum) {
    if (digit < '0' || digit > '9') return false;
    const MaxText m = MaximumAsText(maximum);
    const int L = m.length;
    const int n = static_cast<int>(input.size());
    const char lastMaxDigit = m.text[L - 1];
    // With a one-digit maximum a 0 is refused whatever minimumOne says, and a maximum of 0 takes
    // no digit.
    if (L == 1) return n == 0 && digit >= '1' && digit <= lastMaxDigit;
    if (n == 0) return minimumOne ? digit >= '1' : true;
    // A lone 0 takes no second digit, which rules out leading zeros.
    if (!minimumOne && input == "0") return false;
    // The result is still shorter than the maximum, hence smaller.
    if (n <= L - 2) return true;
    if (n == L - 1) {
        // Both sides have L - 1 digits, so text order is number order. For maximum 250, "24" takes
        // any digit, "25" only 0 and "26" none.
        int order = input.compare(std::string_view(m.text, L - 1));
        if (order < 0) return true;
        if (order == 0) return digit <= lastMaxDigit;
        return false;
    }
    return false;
}

bool ApplyEntryKey(std::string& input, uint8_t key, bool minimumOne, int maximum) {
    if (key == KEY_BACKSPACE) {
        if (input.empty()) return false;
        input.pop_back();
        return true;
    }
    if (!DigitAccepted(input, static_cast<char>(key), minimumOne, maximum)) return false;
    input.push_back(static_cast<char>(key));
    return true;
}

int EntryValue(std::string_view input, bool minimumOne, int maximum) {
    if (input.empty()) return minimumOne ? 0 : maximum + 1;
    int value = 0;
    for (char c : input) value = value * 10 + (c - '0');
    return value;
}

void EnterNumber(int column, int row, int& result, bool minimumOne, int maximum, bool& accepted,
                 int colour) {
    const int L = MaximumAsText(maximum).length;
    const int x = (column - 1) * CELL_WIDTH;
    const int y = (row - 1) * CELL_HEIGHT + 2;
    std::string input;
    uint8_t key = 0;
    do {
        // Room for another digit: the cursor blinks after the input.
        if (static_cast<int>(input.size()) <= L - 1) {
            BlinkCursor(column + static_cast<int>(input.size()), row, colour);
        } else {
            WaitForKey();
        }
        key = ReadKey();
        if (key == 0) {
            // Two-byte keys are ignored whole.
            WaitForKey();
            ReadKey();
        } else if ((IsDigit(key) && (L >= 2 || key >= '1')) || key == KEY_BACKSPACE) {
            // Erases the old digits in the box colour, so it must run before ApplyEntryKey changes
            // input.
            DrawTextInColour(x, y, input, colour);
            ApplyEntryKey(input, key, minimumOne, maximum);
            DrawTextInColour(x, y, input, BackgroundColour());
        }
        SendDeferredCommands();
    } while (key != KEY_ENTER && key != KEY_ESC);
    accepted = key == KEY_ENTER;
    // Enter on an empty input is accepted too; the caller then gets the value EntryValue keeps for
    // that case.
    if (accepted) result = EntryValue(input, minimumOne, maximum);
}
