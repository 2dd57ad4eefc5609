// The song's channel table (songModel.channelSettings) as the MIDI PATCH
// option changes it: one setting of one channel at a time. Nothing here
// sends; the caller sends what changed.
#pragma once

#include <cstdint>

enum ChannelTableRow : uint8_t {
    CHANNEL_ROW_LOCAL = 0,
    CHANNEL_ROW_OMNI = 1,
    CHANNEL_ROW_POLY = 2,
    CHANNEL_ROW_TUNING = 3,
    CHANNEL_ROW_PROGRAM = 4,
};
constexpr int CHANNEL_TABLE_ROWS = 5;
// The fine tuning a step keeps to: 64 + tuning is then a data byte.
constexpr int TUNING_LOWEST = -64, TUNING_HIGHEST = 63;
constexpr int CHANNEL_PROGRAM_HIGHEST = 127;

// The setting of channel 0-15: 0 or 1 for the modes, the tuning, the program.
int ChannelTableValue(ChannelTableRow row, int channel);
// "+" (up) or "-": a mode on or off; the tuning one step within -64 to 63
// (a tuning read from a file beyond them steps back into them, never
// further out); the program one step, 127 and 0 wrapping round as the
// track table's PROG does. True when the setting changed.
bool StepChannelTableValue(ChannelTableRow row, int channel, bool up);
// A program typed in (0-127); true when it changed.
bool SetChannelTableProgram(int channel, int program);
