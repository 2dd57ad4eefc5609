// The BIOS keyboard: a buffer of key bytes. A two-byte key (function keys,
// cursor keys, Alt+letter) reads as 0, then its scan code.
#pragma once

#include <cstdint>

constexpr uint8_t SCAN_F1 = 0x3B;  // F1-F10 are 0x3B-0x44
constexpr uint8_t SCAN_F10 = 0x44;
constexpr uint8_t SCAN_HOME = 0x47;
constexpr uint8_t SCAN_UP = 0x48;
constexpr uint8_t SCAN_PGUP = 0x49;
constexpr uint8_t SCAN_LEFT = 0x4B;
constexpr uint8_t SCAN_RIGHT = 0x4D;
constexpr uint8_t SCAN_END = 0x4F;
constexpr uint8_t SCAN_DOWN = 0x50;
constexpr uint8_t SCAN_PGDN = 0x51;
constexpr uint8_t SCAN_INS = 0x52;
constexpr uint8_t SCAN_DEL = 0x53;
constexpr uint8_t SCAN_BACKSPACE = 0x0E;  // Alt+Backspace reads as 0, then this

constexpr uint8_t KEY_BACKSPACE = 8;
constexpr uint8_t KEY_TAB = 9;
constexpr uint8_t KEY_ENTER = 13;
constexpr uint8_t KEY_ESC = 27;
constexpr uint8_t KEY_CTRL_Y = 0x19;
constexpr uint8_t KEY_CTRL_Z = 0x1A;

// Bits of the BIOS shift state byte (0040:0017).
constexpr uint8_t SHIFT_STATE_RIGHT_SHIFT = 0x01;
constexpr uint8_t SHIFT_STATE_LEFT_SHIFT = 0x02;
constexpr uint8_t SHIFT_STATE_CTRL = 0x04;
constexpr uint8_t SHIFT_STATE_ALT = 0x08;

// True when a key byte is waiting (does not consume it).
bool KeyWaiting();

// Reads one key byte; waits (idle poll) until one is there.
uint8_t ReadKey();

// Back ends: a character key (ascii != 0) or a two-byte key (ascii 0, scan),
// with the shift state held down as it was pressed.
void PushKey(uint8_t ascii, uint8_t scan, uint8_t shiftState = 0);

// The shift state byte: the shift keys held with the key read last.
uint8_t KeyboardShiftState();

// Scan code of a letter key, for Alt+letter (0 when c is not a letter).
uint8_t LetterScanCode(char c);

void ClearKeyboard();
