// The MPU-401's intelligent-mode protocol as the program uses it: status bits,
// the acknowledge, and every command byte the program sends.
#pragma once

#include <cstdint>

// Status port bits.
constexpr uint8_t MPU_STATUS_CANNOT_ACCEPT = 0x40;  // no byte may be written now
constexpr uint8_t MPU_STATUS_NOTHING_TO_READ = 0x80;

// The interface answers every command with this byte on the data port.
constexpr uint8_t MPU_ACKNOWLEDGE = 0xFE;

// Start/stop commands 0x01-0x2F: MIDI field in bits 0-1, play field in bits
// 2-3, record field in bits 4-5.
constexpr uint8_t MPU_CMD_MIDI_STOP = 0x01;
constexpr uint8_t MPU_CMD_PLAY_STOP = 0x05;             // with MIDI stop
constexpr uint8_t MPU_CMD_PLAY_START = 0x0A;            // with MIDI start
constexpr uint8_t MPU_CMD_PLAY_CONTINUE = 0x0B;         // play start, MIDI continue
constexpr uint8_t MPU_CMD_RECORD_STOP = 0x15;           // with play stop, MIDI stop
constexpr uint8_t MPU_CMD_RECORD_START = 0x22;          // with MIDI start
constexpr uint8_t MPU_CMD_RECORD_PLAY_CONTINUE = 0x2B;  // record start, play start, MIDI continue

// Mode commands.
constexpr uint8_t MPU_CMD_NO_ALL_NOTES_OFF = 0x30;  // no extra all-notes-off controllers at stop
constexpr uint8_t MPU_CMD_REAL_TIME_OUT_OFF = 0x32;
constexpr uint8_t MPU_CMD_ALL_THRU_OFF = 0x33;
constexpr uint8_t MPU_CMD_TIMING_IN_STOP_MODE = 0x34;
constexpr uint8_t MPU_CMD_COMMON_TO_HOST = 0x38;
constexpr uint8_t MPU_CMD_REAL_TIME_TO_HOST = 0x39;
constexpr uint8_t MPU_CMD_CLOCK_INTERNAL = 0x80;  // + sync source: 0x81 FSK, 0x82 MIDI
constexpr uint8_t MPU_CMD_CLOCK_FSK = 0x81;
constexpr uint8_t MPU_CMD_CLOCK_MIDI = 0x82;
constexpr uint8_t MPU_CMD_METRONOME_OFF = 0x84;
constexpr uint8_t MPU_CMD_METRONOME_ON_ACCENTS = 0x85;
constexpr uint8_t MPU_CMD_BENDER_TO_HOST_OFF = 0x86;
constexpr uint8_t MPU_CMD_BENDER_TO_HOST_ON = 0x87;
constexpr uint8_t MPU_CMD_MIDI_THRU_OFF = 0x88;
constexpr uint8_t MPU_CMD_MIDI_THRU_ON = 0x89;
constexpr uint8_t MPU_CMD_DATA_IN_STOP_MODE_OFF = 0x8A;
constexpr uint8_t MPU_CMD_DATA_IN_STOP_MODE_ON = 0x8B;
constexpr uint8_t MPU_CMD_SEND_MEASURE_END_OFF = 0x8C;
constexpr uint8_t MPU_CMD_SEND_MEASURE_END_ON = 0x8D;
constexpr uint8_t MPU_CMD_CONDUCTOR_OFF = 0x8E;
constexpr uint8_t MPU_CMD_CONDUCTOR_ON = 0x8F;
constexpr uint8_t MPU_CMD_REAL_TIME_AFFECTION_OFF = 0x90;
constexpr uint8_t MPU_CMD_REAL_TIME_AFFECTION_ON = 0x91;
constexpr uint8_t MPU_CMD_FSK_TO_INTERNAL = 0x92;
constexpr uint8_t MPU_CMD_FSK_TO_MIDI = 0x93;
constexpr uint8_t MPU_CMD_CLOCK_TO_HOST_OFF = 0x94;
constexpr uint8_t MPU_CMD_CLOCK_TO_HOST_ON = 0x95;
constexpr uint8_t MPU_CMD_SYSEX_TO_HOST_OFF = 0x96;
constexpr uint8_t MPU_CMD_SYSEX_TO_HOST_ON = 0x97;
constexpr uint8_t MPU_CMD_CHANNEL_TABLE_A_OFF = 0x98;
constexpr uint8_t MPU_CMD_CHANNEL_TABLE_B_OFF = 0x9A;
constexpr uint8_t MPU_CMD_CHANNEL_TABLE_C_OFF = 0x9C;
constexpr uint8_t MPU_CMD_CHANNEL_TABLE_D_OFF = 0x9E;
constexpr uint8_t MPU_CMD_CLEAR_PLAY_COUNTERS = 0xB8;
constexpr uint8_t MPU_CMD_TIMEBASE_48 = 0xC2;  // + timebase index, up to 0xC8 (192)

// Commands followed by data after their acknowledge.
constexpr uint8_t MPU_CMD_SEND_TRACK7_NOW = 0xD7;  // one MIDI message
constexpr uint8_t MPU_CMD_SEND_SYSTEM_NOW = 0xDF;  // one system message
constexpr uint8_t MPU_CMD_SET_TEMPO = 0xE0;
constexpr uint8_t MPU_CMD_CLOCKS_PER_BEAT = 0xE4;  // MIDI clocks per metronome beat
constexpr uint8_t MPU_CMD_BEATS_PER_MEASURE = 0xE6;
constexpr uint8_t MPU_CMD_CLOCK_TO_HOST_RATE = 0xE7;  // quarters of a timebase tick
constexpr uint8_t MPU_CMD_ACTIVE_TRACKS = 0xEC;

constexpr uint8_t MPU_CMD_RESET = 0xFF;
