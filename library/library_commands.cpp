#include "library/library_commands.h"

#include <algorithm>

#include "mpu/immediate_sends.h"
#include "song/midi.h"
#include "song/model.h"

TransferListState transferLists;

void StepOptionValue(bool) {}
bool OptionTableActive() {
    return false;
}
void KeyInOptionValue() {}
uint8_t TuningDataByte(int16_t tuning) {
    const int value = FINE_TUNING_CENTRE + tuning;
    return static_cast<uint8_t>(std::clamp(value, 0, static_cast<int>(MIDI_DATA_MASK)));
}

void SendChannelTable() {
    const ChannelSettings& c = songModel.channelSettings;
    for (uint8_t channel = 0; channel < MIDI_CHANNELS; ++channel)
        SendControlChange(channel, CONTROLLER_LOCAL_CONTROL, c.localMode[channel] ? 127 : 0);
    for (uint8_t channel = 0; channel < MIDI_CHANNELS; ++channel)
        SendControlChange(channel, c.omniMode[channel] ? CONTROLLER_OMNI_ON : CONTROLLER_OMNI_OFF,
                          0);
    for (uint8_t channel = 0; channel < MIDI_CHANNELS; ++channel)
        SendControlChange(channel, c.polyMode[channel] ? CONTROLLER_POLY_ON : CONTROLLER_MONO_ON,
                          0);
    for (uint8_t channel = 0; channel < MIDI_CHANNELS; ++channel) SendChannelProgram(channel);
    // The registered parameter 0x0001, fine tuning: its value in the data
    // entry's high byte, centred on 64.
    for (uint8_t channel = 0; channel < MIDI_CHANNELS; ++channel) {
        SendControlChange(channel, CONTROLLER_RPN_LSB, 1);
        SendControlChange(channel, CONTROLLER_RPN_MSB, 0);
        SendControlChange(channel, CONTROLLER_DATA_ENTRY_LSB, 0);
        SendControlChange(channel, CONTROLLER_DATA_ENTRY_MSB,
                          TuningDataByte(c.fineTuning[channel]));
    }
}
void CreateBank() {}
void LoadBankAt(int) {}
void MoveInTransferList(uint8_t) {}
void CloseTransferList() {}
