// The BIOS keyboard buffer. Filled by the window and the script, both in the
// program's thread, so it needs no lock.
#include "platform/keyboard.h"

#include <cctype>

#include "platform/clock.h"
#include "platform/core.h"

namespace {

constexpr int KEY_BUFFER_SIZE = 256;  // bytes; a two-byte key takes two

struct KeyboardState {
    uint8_t bytes[KEY_BUFFER_SIZE] = {};
    uint8_t shiftStates[KEY_BUFFER_SIZE] = {};  // by byte, as its key was pressed
    uint8_t shiftState = 0;                     // of the byte read last
    int head = 0;
    int count = 0;
};

KeyboardState keyboardState;

bool Put(uint8_t b, uint8_t shiftState) {
    if (keyboardState.count == KEY_BUFFER_SIZE) return false;
    const int at = (keyboardState.head + keyboardState.count) % KEY_BUFFER_SIZE;
    keyboardState.bytes[at] = b;
    keyboardState.shiftStates[at] = shiftState;
    ++keyboardState.count;
    return true;
}

// Scan codes of the letter keys, a to z, on the PC keyboard.
constexpr uint8_t LETTER_SCAN[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                     0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                     0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

}  // namespace

bool KeyboardBufferEmpty() {
    return keyboardState.count == 0;
}

bool KeyWaiting() {
    PlatformCall();
    PumpInput();
    if (keyboardState.count > 0) return true;
    machineState.inputTestedEmpty = true;
    return false;
}

uint8_t ReadKey() {
    while (!KeyWaiting()) IdlePoll();
    uint8_t b = keyboardState.bytes[keyboardState.head];
    keyboardState.shiftState = keyboardState.shiftStates[keyboardState.head];
    keyboardState.head = (keyboardState.head + 1) % KEY_BUFFER_SIZE;
    --keyboardState.count;
    return b;
}

void PushKey(uint8_t ascii, uint8_t scan, uint8_t shiftState) {
    machineState.inputTestedEmpty = false;
    if (ascii != 0) {
        Put(ascii, shiftState);
        return;
    }
    // A two-byte key goes in whole or not at all.
    if (keyboardState.count + 2 > KEY_BUFFER_SIZE) return;
    Put(0, shiftState);
    Put(scan, shiftState);
}

uint8_t KeyboardShiftState() {
    return keyboardState.shiftState;
}

uint8_t LetterScanCode(char c) {
    int lower = std::tolower(static_cast<unsigned char>(c));
    if (lower < 'a' || lower > 'z') return 0;
    return LETTER_SCAN[lower - 'a'];
}

void ClearKeyboard() {
    keyboardState = KeyboardState{};
}
