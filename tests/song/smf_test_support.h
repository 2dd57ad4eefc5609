// Hand-made Standard MIDI Files for the import and export tests: events at
// absolute ticks, written with their delta times.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "song/model.h"
#include "tests/smf_bytes.h"

namespace smftest {

using Bytes = std::vector<uint8_t>;

// One MTrk chunk. At() adds the bytes of an event (its status or F0/F7/FF
// and what follows, running status allowed) at an absolute tick; ticks must
// not go back.
class Track {
  public:
    // Writes the distance from the previous event: ticks 0 and then 480 give the deltas 00 and 83
    // 60. The subtraction is unsigned, so a smaller tick would wrap to a huge delta.
    Track& At(uint32_t tick, std::initializer_list<uint8_t> event) {
        PutVlq(body_, tick - last_);
        last_ = tick;
        body_.insert(body_.end(), event);
        return *this;
    }
    // Has delta 0 and leaves last_ alone, so the name falls on the tick of the event before it, or
    // on tick 0 in a new track.
    Track& Name(const std::string& name) {
        PutVlq(body_, 0);
        body_.insert(body_.end(), {0xFF, 0x03});
        PutVlq(body_, static_cast<uint32_t>(name.size()));
        body_.insert(body_.end(), name.begin(), name.end());
        return *this;
    }
    // The value goes out as three bytes, high byte first: 500000 becomes 07 A1 20. Bits above 24
    // are lost.
    Track& Tempo(uint32_t tick, uint32_t usPerQuarter) {
        return At(tick,
                  {0xFF, 0x51, 0x03, static_cast<uint8_t>(usPerQuarter >> 16),
                   static_cast<uint8_t>(usPerQuarter >> 8), static_cast<uint8_t>(usPerQuarter)});
    }
    // The denominator is given as a power of two: 6/8 is numerator 6 with shift 3.
    Track& Signature(uint32_t tick, uint8_t numerator, uint8_t denominatorShift) {
        return At(tick, {0xFF, 0x58, 0x04, numerator, denominatorShift, 24, 8});
    }
    // Writes the note's start and end together, which moves last_ to tick + length. The next event
    // cannot lie before that, so chords and overlapping notes have to be built with At.
    Track& Note(uint32_t tick, uint32_t length, uint8_t channel, uint8_t key, uint8_t velocity) {
        At(tick, {static_cast<uint8_t>(0x90 | channel), key, velocity});
        return At(tick + length, {static_cast<uint8_t>(0x80 | channel), key, 0x40});
    }
    // The end-of-track event; without it the chunk just stops.
    Track& End(uint32_t tick) { return At(tick, {0xFF, 0x2F, 0x00}); }
    Track& EndHere() { return End(last_); }

    // The chunk's length is taken from the body at this moment; events added later need a new
    // call.
    Bytes Chunk() const {
        Bytes out;
        PutChunk(out, body_);
        return out;
    }
    uint32_t LastTick() const { return last_; }

  private:
    Bytes body_;
    uint32_t last_ = 0;
};

inline Bytes File(uint16_t format, uint16_t division, const std::vector<Track>& tracks) {
    Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    // The three header words go out high byte first, so a division of 480 becomes 01 E0. The track
    // count always matches the list passed in.
    for (uint16_t v : {format, static_cast<uint16_t>(tracks.size()), division}) {
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    }
    for (const Track& t : tracks) {
        Bytes chunk = t.Chunk();
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

struct Event {
    uint32_t tick;
    Bytes bytes;
    bool operator==(const Event&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Event& e) {
    out << e.tick << ":";
    // Without the cast a byte would print as a character. The stream returns to decimal so that
    // the next tick is not shown in hex.
    for (uint8_t b : e.bytes) out << " " << std::hex << int(b) << std::dec;
    return out;
}

// The messages of a track at their ticks from the start of the song.
inline std::vector<Event> TrackEvents(int slot) {
    std::vector<Event> events;
    StreamCursor cursor = CursorAtStart(songModel.barLists[slot]);
    // NextStreamItem moves cursor past the item it reports; at stays on that item's start, from
    // where its bytes are read.
    StreamCursor at = cursor;
    StreamItem item;
    uint32_t tick = 0;
    while (NextStreamItem(cursor, item)) {
        // Overflow items and bar marks add their time although they yield no event; otherwise the
        // ticks after them would come too early.
        tick += item.timing == STREAM_TIMING_OVERFLOW ? OVERFLOW_TICKS : item.timing;
        if (item.timing != STREAM_TIMING_OVERFLOW && item.first != STREAM_END_OF_BAR &&
            item.first != STREAM_END_OF_TRACK) {
            Bytes bytes;
            // Starts at 1 because byte 0 of an item is its timing, which is already in tick.
            for (uint32_t i = 1; i < item.length; ++i) bytes.push_back(PeekCursor(at, i));
            events.push_back({tick, bytes});
        }
        at = cursor;
    }
    return events;
}

struct Sig {
    uint16_t bar;
    uint8_t numerator, denominator, tempo;
    bool operator==(const Sig&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Sig& s) {
    return out << "bar " << s.bar << " " << int(s.numerator) << "/" << int(s.denominator) << " @"
               << int(s.tempo);
}

// Copies the linked list in its own order, so that a test can compare it as a whole.
inline std::vector<Sig> Signatures() {
    std::vector<Sig> list;
    for (const SignatureNode* s = songModel.signatureList; s != nullptr; s = s->next)
        list.push_back({s->bar, s->numerator, s->denominator, s->tempo});
    return list;
}

}  // namespace smftest
