/*
 * Reads and changes single entries of the song's channel table, which lives in songModel and is
 * shared with the rest of the program. The three on/off modes go through one pointer lookup, while
 * tuning and program have branches of their own. Program steps end in the same setter as typed
 * programs, so both follow one range check and one change test. A change is marked only when a
 * value really differs, and the returned bool tells the caller so.
 */
#include "song/channel_table.h"

#include <algorithm>

#include "song/midi.h"
#include "song/model.h"

namespace {

// Null for the tuning and program rows, which are no mode bytes. The channel is used as an index
// unchecked, so callers test it first.
uint8_t* ModeOf(ChannelTableRow row, int channel) {
    ChannelSettings& c = songModel.channelSettings;
    switch (row) {
        case CHANNEL_ROW_LOCAL:
            return &c.localMode[channel];
        case CHANNEL_ROW_OMNI:
            return &c.omniMode[channel];
        case CHANNEL_ROW_POLY:
            return &c.polyMode[channel];
        default:
            return nullptr;
    }
}

bool ValidChannel(int channel) {
    return channel >= 0 && channel < MIDI_CHANNELS;
}

}  // namespace

int ChannelTableValue(ChannelTableRow row, int channel) {
    if (!ValidChannel(channel)) return 0;
    const ChannelSettings& c = songModel.channelSettings;
    if (row == CHANNEL_ROW_TUNING) return c.fineTuning[channel];
    if (row == CHANNEL_ROW_PROGRAM) return c.channelPrograms[channel];
    const uint8_t* mode = ModeOf(row, channel);
    return mode != nullptr && *mode != 0 ? 1 : 0;
}

bool StepChannelTableValue(ChannelTableRow row, int channel, bool up) {
    if (!ValidChannel(channel)) return false;
    ChannelSettings& c = songModel.channelSettings;
    if (row == CHANNEL_ROW_TUNING) {
        const int tuning = c.fineTuning[channel];
        // Only the limit in the direction of travel refuses. A stored 100 refuses up, but down
        // gives 99, which the clamp brings to 63.
        if (up ? tuning >= TUNING_HIGHEST : tuning <= TUNING_LOWEST) return false;
        c.fineTuning[channel] =
            static_cast<int16_t>(std::clamp(tuning + (up ? 1 : -1), TUNING_LOWEST, TUNING_HIGHEST));
        MarkSettingsChanged();
        return true;
    }
    if (row == CHANNEL_ROW_PROGRAM) {
        // The mask brings a stored byte above 127 into range before stepping: 200 counts as 72.
        const int program = c.channelPrograms[channel] & MIDI_DATA_MASK;
        const int range = CHANNEL_PROGRAM_HIGHEST + 1;
        // Down adds 127 instead of subtracting 1, so the remainder never goes negative: 0 becomes
        // 127, and 127 up becomes 128 % 128 = 0.
        return SetChannelTableProgram(channel, (program + (up ? 1 : range - 1)) % range);
    }
    uint8_t* mode = ModeOf(row, channel);
    // Up on a mode already on, or down on one already off, is no change and marks nothing.
    if (mode == nullptr || (*mode != 0) == up) return false;
    *mode = up ? 1 : 0;
    MarkSettingsChanged();
    return true;
}

bool SetChannelTableProgram(int channel, int program) {
    if (!ValidChannel(channel) || program < 0 || program > CHANNEL_PROGRAM_HIGHEST) return false;
    uint8_t& current = songModel.channelSettings.channelPrograms[channel];
    if (current == program) return false;
    current = static_cast<uint8_t>(program);
    MarkEngineSettingsChanged();
    return true;
}
