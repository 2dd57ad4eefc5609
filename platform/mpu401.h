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
