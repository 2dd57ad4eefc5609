// The emulated MPU-401 card at ports 0x330/0x331 and its MIDI ports.
#pragma once

#include <cstdint>

#include "platform/machine.h"

constexpr uint16_t MPU_DATA_PORT = 0x330;
constexpr uint16_t MPU_STATUS_PORT = 0x331;
constexpr uint16_t MPU_COMMAND_PORT = 0x331;

// Plugs the card into the machine (ports, its interrupt line, its MIDI
// ports). Returns 0 or an exit code (a MIDI port that cannot be opened).
int AttachMpu401(const MachineOptions& options);
// Switches its notes off and closes its ports.
void DetachMpu401();
// The script's midi lines: bytes arriving at the MIDI IN.
void Mpu401MidiIn(const uint8_t* bytes, int count);

// Bytes the card could not use, as --mpu-trace shows them.
struct Mpu401Counters {
    uint64_t droppedData = 0;  // a data byte nobody owns
    uint64_t badReply = 0;     // a reply byte that starts no message
    uint64_t staleReply = 0;   // replies to requests made before a stop, 0xB8 or reset
    uint64_t cutShort = 0;     // a 0xD7/0xDF message ended by a command
    uint64_t badMidiIn = 0;    // MIDI IN bytes that belong to no message
    uint64_t fifoOverflow = 0;
};
Mpu401Counters GetMpu401Counters();
