// Standard MIDI Files: the reader behind the smf: MIDI IN sources and the
// writer behind the smf: MIDI OUT sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The file we write: one tick is 20 µs. 25000 ticks per quarter at the
// file's default tempo (500,000 µs per quarter, 120 BPM) keeps the tempo an
// editor shows ordinary while the grid stays far finer than one MIDI byte
// on the wire (320 µs).
constexpr uint16_t SMF_OUT_TICKS_PER_QUARTER = 25000;
constexpr uint32_t SMF_OUT_TEMPO_US_PER_QUARTER = 500000;
constexpr int64_t SMF_OUT_TICK_NS =
    int64_t{SMF_OUT_TEMPO_US_PER_QUARTER} * 1000 / SMF_OUT_TICKS_PER_QUARTER;

// A file whose events reach beyond this is refused (a runaway delta time).
constexpr int64_t SMF_MAX_DURATION_NS = 24LL * 3600 * 1'000'000'000;

struct SmfMessage {
    int64_t timeNs = 0;   // since the start of the file, tempo map applied
    uint32_t offset = 0;  // into SmfSong::bytes
    uint32_t length = 0;
};

// Every message of a file, all tracks merged by time (ties in track order).
// Channel messages come with their status byte; a sysex event as F0 and its
// data; an escaped (F7) event as its raw bytes. Meta events are not messages.
struct SmfSong {
    std::vector<SmfMessage> messages;
    std::vector<uint8_t> bytes;
};

// Parses a whole file held in memory, checking every length against the
// bytes that are there. On failure, error says what is wrong and where.
bool ParseSmf(const uint8_t* data, size_t size, SmfSong& song, std::string& error);
bool ReadSmfFile(const std::string& path, SmfSong& song, std::string& error);

// Collects messages of a run as one format-0 track, in the order they come;
// a message stamped earlier than the one before it is written at the same
// tick. System messages other than sysex are stored as escaped (F7) events.
class SmfWriter {
  public:
    explicit SmfWriter(size_t reserveBytes = 0);
    void Add(int64_t timeNs, const uint8_t* message, int length);
    // The complete file: header, tempo, the events, end of track.
    std::vector<uint8_t> Finish() const;

  private:
    void PutVlq(uint32_t value);
    std::vector<uint8_t> track_;
    int64_t lastTick_ = 0;
};
