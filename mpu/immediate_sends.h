// MIDI messages played at once on the interface's track 7 (command 0xD7):
// the track table's program changes, the song load's controller resets, the
// mix panel's moves. Each waits for the interface's acknowledge like every
// command, or is queued when a command exchange is in progress.
#pragma once

#include <cstdint>

// Channel 0 to 15; data bytes are kept to their seven bits.
void SendControlChange(uint8_t channel, uint8_t controller, uint8_t value);
// A note-on (velocity 0: its note-off), the editors' auditions.
void SendNoteOn(uint8_t channel, uint8_t key, uint8_t velocity);
void SendPitchBend(uint8_t channel, uint8_t low, uint8_t high);
// The channel's entry of channelPrograms.
void SendChannelProgram(uint8_t channel);
// Sustain off on all 16 channels, then, unless chase mode is on (chase sends
// the bend each channel had), pitch bend centre on all 16 channels.
void ResetSustainAndBend(bool chaseModeOn);
