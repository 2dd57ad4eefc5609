/*
 * Hands the option keys on to the channel table while it is up, and sends its settings, one row
 * across the channels before the next.
 */
#include "library/library_commands.h"

#include <algorithm>

#include "library/channel_table.h"
#include "song/midi.h"
#include "song/model.h"

bool StepOptionValue(bool plus) {
    return StepChannelTableCell(plus);
}
bool OptionTableActive() {
    return channelTable.tableShown;
}
bool KeyInOptionValue() {
    return KeyInChannelTableCell();
}
uint8_t TuningDataByte(int16_t tuning) {
    // Summed as int so that the clamp sees overshoot: -70 gives -6, sent as 0.
    const int value = FINE_TUNING_CENTRE + tuning;
    return static_cast<uint8_t>(std::clamp(value, 0, static_cast<int>(MIDI_DATA_MASK)));
}

void SendChannelTable() {
    for (const ChannelTableRow row : {CHANNEL_ROW_LOCAL, CHANNEL_ROW_OMNI, CHANNEL_ROW_POLY,
                                      CHANNEL_ROW_PROGRAM, CHANNEL_ROW_TUNING})
        for (uint8_t channel = 0; channel < MIDI_CHANNELS; ++channel)
            SendChannelSetting(row, channel);
}
