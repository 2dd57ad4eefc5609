// Reading a Standard MIDI File (format 0 or 1) into the events of its
// tracks, every length checked against the bytes that are there. The smf:
// MIDI IN source and the song import both read files through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint8_t SMF_META = 0xFF;
constexpr uint8_t SMF_SYSEX = 0xF0;
constexpr uint8_t SMF_ESCAPE = 0xF7;
constexpr uint8_t SMF_META_TEXT = 0x01;
constexpr uint8_t SMF_META_TRACK_NAME = 0x03;
constexpr uint8_t SMF_META_INSTRUMENT_NAME = 0x04;
constexpr uint8_t SMF_META_END_OF_TRACK = 0x2F;
constexpr uint8_t SMF_META_TEMPO = 0x51;
constexpr uint8_t SMF_META_TIME_SIGNATURE = 0x58;
constexpr uint32_t SMF_DEFAULT_TEMPO_US = 500000;  // 120 quarter notes a minute
constexpr uint16_t SMF_DIVISION_SMPTE = 0x8000;
// Offsets into a file are 32-bit; a MIDI file is far smaller.
constexpr size_t SMF_MAX_FILE_BYTES = size_t{1} << 30;

enum class SmfEventKind : uint8_t {
    CHANNEL,  // a channel message with its status byte (running status expanded)
    SYSEX,    // F0 and the event's bytes as they stand in the file
    ESCAPE,   // an F7 event: its bytes as they stand
    META,     // the meta event's data bytes; metaType says which
};

struct SmfEvent {
    uint64_t tick = 0;        // in the file's division, from the start of the track
    uint32_t offset = 0;      // into SmfFile::bytes
    uint32_t length = 0;      // may be 0 for sysex, escape and meta events
    uint32_t fileOffset = 0;  // where the event (its delta time) starts in the file
    uint16_t track = 0;       // 0-based, MTrk chunks in file order
    SmfEventKind kind = SmfEventKind::CHANNEL;
    uint8_t metaType = 0;
};

struct SmfFile {
    uint16_t format = 0;
    uint16_t division = 0;  // ticks per quarter, or SMPTE when the top bit is set
    uint16_t trackCount = 0;
    std::vector<SmfEvent> events;         // track after track, each in file order
    std::vector<uint64_t> trackEndTicks;  // per track: its end-of-track event, or its last event
    std::vector<uint8_t> bytes;
};

// Parses a whole file held in memory. On failure, error says what is wrong
// and where, and file is left empty. An end-of-track event ends its track
// (what follows it in the chunk is ignored); a missing one is forgiven.
bool ReadSmfEvents(const uint8_t* data, size_t size, SmfFile& file, std::string& error);

// The bytes of a host file; false with the reason.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

constexpr bool IsSmpteDivision(uint16_t division) {
    return (division & SMF_DIVISION_SMPTE) != 0;
}
