// The bounded decimal number entry of every numeric prompt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr int NUMBER_ENTRY_MAX_DIGITS = 5;

// The digit rule: may digit ('0'-'9') be appended to input, so that the
// input never exceeds maximum and never has more digits than maximum?
bool DigitAccepted(std::string_view input, char digit, bool minimumOne, int maximum);

// Applies one key to the input: an accepted digit is appended, Backspace (8)
// removes the last character; every other key changes nothing. True when
// the input changed.
bool ApplyEntryKey(std::string& input, uint8_t key, bool minimumOne, int maximum);

// The value of a finished entry: the number typed, or for an empty input 0
// with minimumOne and maximum + 1 (nothing entered) without.
int EntryValue(std::string_view input, bool minimumOne, int maximum);

// A number at text cell (column, row) inside a prompt box filled with
// colour, typed in the background colour. Enter sets accepted and result;
// Esc clears accepted and leaves result untouched. Other keys are ignored.
void EnterNumber(int column, int row, int& result, bool minimumOne, int maximum, bool& accepted,
                 int colour);
