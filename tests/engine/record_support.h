// Reading a recorded take back with the model's readers: its bars as bytes,
// and its messages at their ticks from the take's start.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "mpu/record_capture.h"
#include "song/model.h"
#include "song/song_check.h"
#include "tests/engine/engine_support.h"

inline std::vector<Bytes> BarsOf(int track) {
    std::vector<Bytes> bars;
    for (BarNode* bar = songModel.barLists[track]; bar != nullptr; bar = bar->next) {
        Bytes bytes;
        for (StreamChunk* c = bar->firstChunk; c != nullptr; c = c->next)
            bytes.insert(bytes.end(), c->data, c->data + c->count);
        bars.push_back(bytes);
    }
    return bars;
}

struct TakeEvent {
    long tick;
    Bytes bytes;
    bool operator==(const TakeEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const TakeEvent& e) {
    out << e.tick << ":";
    for (uint8_t b : e.bytes) out << " " << std::hex << int(b) << std::dec;
    return out;
}

// The messages of a take with their ticks; every bar's timings must add up
// to its length.
inline std::vector<TakeEvent> EventsOf(int track) {
    std::vector<TakeEvent> events;
    StreamCursor cursor = CursorAtStart(songModel.barLists[track]);
    StreamItem item;
    long tick = 0;
    long barStart = 0;
    uint16_t bar = 1;
    for (;;) {
        const StreamCursor at = cursor;
        if (!NextStreamItem(cursor, item)) {
            ADD_FAILURE() << "the stream breaks off";
            break;
        }
        if (item.timing == STREAM_TIMING_OVERFLOW) {
            tick += OVERFLOW_TICKS;
            continue;
        }
        tick += item.timing;
        if (item.first == STREAM_END_OF_TRACK) break;
        if (item.first == STREAM_END_OF_BAR) {
            EXPECT_EQ(tick - barStart, BarLengthTicks(bar)) << "bar " << bar;
            barStart = tick;
            ++bar;
            continue;
        }
        Bytes bytes;
        for (uint32_t i = 1; i < item.length; ++i) bytes.push_back(PeekCursor(at, i));
        events.push_back({tick, bytes});
    }
    return events;
}

// Notes a take leaves sounding at its end (channel * 128 + key).
inline std::vector<int> NotesLeftSounding(const std::vector<TakeEvent>& events) {
    std::vector<int> sounding;
    for (const TakeEvent& e : events) {
        if ((e.bytes[0] & 0xF0) != 0x90) continue;
        const int key = (e.bytes[0] & 0x0F) * 128 + e.bytes[1];
        std::erase(sounding, key);
        if (e.bytes[2] != 0) sounding.push_back(key);
    }
    return sounding;
}
