// The MIDI bytes of the program side, the marks of a track stream and the
// rule for how long an item is. The card has its own table in platform/: the
// card and the program are two parties that only share the wire.
#pragma once

#include <cstdint>

constexpr int MIDI_CHANNELS = 16;
constexpr int MIDI_CONTROLLERS = 128;
constexpr int MIDI_HIGHEST_NOTE = 127;

// Channel messages: the kind in the high nibble, the channel in the low one.
constexpr uint8_t MIDI_NOTE_OFF = 0x80;
constexpr uint8_t MIDI_NOTE_ON = 0x90;
constexpr uint8_t MIDI_KEY_PRESSURE = 0xA0;
constexpr uint8_t MIDI_CONTROL_CHANGE = 0xB0;
constexpr uint8_t MIDI_PROGRAM_CHANGE = 0xC0;
constexpr uint8_t MIDI_CHANNEL_PRESSURE = 0xD0;
constexpr uint8_t MIDI_PITCH_BEND = 0xE0;

// System messages.
constexpr uint8_t MIDI_SYSEX_START = 0xF0;
constexpr uint8_t MIDI_SONG_POSITION = 0xF2;
constexpr uint8_t MIDI_SONG_SELECT = 0xF3;
constexpr uint8_t MIDI_SYSEX_END = 0xF7;
constexpr uint8_t MIDI_START = 0xFA;
constexpr uint8_t MIDI_CONTINUE = 0xFB;
constexpr uint8_t MIDI_STOP = 0xFC;

// Controllers of the channel table.
constexpr uint8_t CONTROLLER_DATA_ENTRY_MSB = 6;
constexpr uint8_t CONTROLLER_DATA_ENTRY_LSB = 38;
constexpr uint8_t CONTROLLER_RPN_LSB = 100;
constexpr uint8_t CONTROLLER_RPN_MSB = 101;
constexpr uint8_t CONTROLLER_LOCAL_CONTROL = 122;
constexpr uint8_t CONTROLLER_OMNI_OFF = 124;
constexpr uint8_t CONTROLLER_OMNI_ON = 125;
constexpr uint8_t CONTROLLER_MONO_ON = 126;
constexpr uint8_t CONTROLLER_POLY_ON = 127;
constexpr int FINE_TUNING_CENTRE = 64;

constexpr uint8_t MIDI_STATUS_BIT = 0x80;
constexpr uint8_t MIDI_KIND_MASK = 0xF0;
constexpr uint8_t MIDI_CHANNEL_MASK = 0x0F;
constexpr uint8_t MIDI_DATA_MASK = 0x7F;

// MIDI clock runs at 24 per quarter note.
constexpr uint8_t MIDI_CLOCKS_PER_WHOLE_NOTE = 96;

constexpr bool IsStatusByte(uint8_t b) {
    return (b & MIDI_STATUS_BIT) != 0;
}

// Marks of a track stream (the interface's track-data format), which share
// their values with system messages.
constexpr uint8_t STREAM_TIMING_OVERFLOW = 0xF8;  // 240 ticks pass, nothing else
constexpr uint8_t STREAM_END_OF_BAR = 0xF9;
constexpr uint8_t STREAM_END_OF_TRACK = 0xFC;
constexpr uint8_t STREAM_MAX_TIMING = 0xEF;  // highest timing byte that carries a message
constexpr uint16_t OVERFLOW_TICKS = 240;

// Bytes of the item after its timing byte, by the first of them: 1 for 0xF8,
// 0xF9 and 0xFC, 2 for 0xC0-0xDF, 3 for 0x80-0xBF and 0xE0-0xEF. 0 for 0xF0
// (read up to 0xF7 instead) and for every byte that cannot start an item.
// For a channel status byte this is the message's length, status included.
constexpr uint8_t MessageLength(uint8_t firstByte) {
    if (firstByte == STREAM_TIMING_OVERFLOW || firstByte == STREAM_END_OF_BAR ||
        firstByte == STREAM_END_OF_TRACK) {
        return 1;
    }
    if (firstByte >= MIDI_PROGRAM_CHANGE && firstByte < MIDI_PITCH_BEND) return 2;
    if (firstByte >= MIDI_NOTE_OFF && firstByte < MIDI_SYSEX_START) return 3;
    return 0;
}
