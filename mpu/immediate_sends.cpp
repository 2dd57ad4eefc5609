// One message through the interface's immediate MIDI output.
#include "mpu/immediate_sends.h"

#include "mpu/mpu_commands.h"
#include "mpu/mpu_driver.h"
#include "song/model.h"

namespace {

constexpr uint8_t CONTROLLER_SUSTAIN = 64;
constexpr uint8_t PITCH_BEND_CENTRE_LOW = 0;
// The high byte counts 128 steps, so the bend is 64 * 128 + 0 = 8192, the middle of 0 to 16383.
constexpr uint8_t PITCH_BEND_CENTRE_HIGH = 64;

// The chain lives on the stack: the driver has written or queued its bytes
// when the command returns.
void SendNow(uint8_t status, uint8_t data1, uint8_t data2, bool twoDataBytes) {
    // Built from the last byte to the first, since each node needs the address of its successor.
    // The mask keeps a data byte from passing as a status byte: 200 goes out as 72.
    MpuDataNode second{static_cast<uint8_t>(data2 & 0x7F), nullptr};
    MpuDataNode first{static_cast<uint8_t>(data1 & 0x7F), twoDataBytes ? &second : nullptr};
    MpuDataNode statusNode{status, &first};
    MpuCommandWithBytes(MPU_CMD_SEND_TRACK7_NOW, &statusNode);
}

}  // namespace

void SendControlChange(uint8_t channel, uint8_t controller, uint8_t value) {
    SendNow(static_cast<uint8_t>(MIDI_CONTROL_CHANGE | (channel & 0x0F)), controller, value, true);
}

// Velocity is masked too, so 128 would become 0 and end the note.
void SendNoteOn(uint8_t channel, uint8_t key, uint8_t velocity) {
    SendNow(static_cast<uint8_t>(MIDI_NOTE_ON | (channel & 0x0F)), key, velocity, true);
}

void SendPitchBend(uint8_t channel, uint8_t low, uint8_t high) {
    SendNow(static_cast<uint8_t>(MIDI_PITCH_BEND | (channel & 0x0F)), low, high, true);
}

void SendChannelProgram(uint8_t channel) {
    // Masked before the lookup below, so that channel 16 reads entry 0.
    channel &= 0x0F;
    // A program change has one data byte: false ends the chain after it, and the 0 is never sent.
    SendNow(static_cast<uint8_t>(MIDI_PROGRAM_CHANGE | channel),
            songModel.channelSettings.channelPrograms[channel], 0, false);
}

void ResetSustainAndBend(bool chaseModeOn) {
    for (uint8_t channel = 0; channel < MIDI_CHANNELS; ++channel) {
        SendControlChange(channel, CONTROLLER_SUSTAIN, 0);
    }
    // Sustain is already off on every channel here, so chase mode skips the bends alone.
    if (chaseModeOn) return;
    for (uint8_t channel = 0; channel < MIDI_CHANNELS; ++channel) {
        SendPitchBend(channel, PITCH_BEND_CENTRE_LOW, PITCH_BEND_CENTRE_HIGH);
    }
}
