// Building a track's stream from bytes read from a file, one byte at a time.
// Note offs become note ons with velocity 0. Whatever the bytes hold, the
// finished stream is well formed: damage stops the reading at the last
// complete item, and an unfinished stream is closed with the items that
// complete its bar and the end bar 0, 0xFC.
#pragma once

#include <cstdint>

#include "song/model.h"

// Chunks kept free for closing a stream: completing a bar of the longest
// length (0xFFFF ticks as 273 overflows and two bytes), its new bar and the
// end item. A stream of more chunks than MAX_LOADED_CHUNKS is cut on load.
constexpr uint16_t CLOSING_RESERVE_CHUNKS = 32;
constexpr uint16_t MAX_LOADED_CHUNKS = 0xFFFF - CLOSING_RESERVE_CHUNKS;

// What the builder had to repair; a set of bits.
enum StreamRepair : uint16_t {
    REPAIR_NONE = 0,
    REPAIR_BAD_TIMING = 0x0001,  // a timing byte above 0xEF other than 0xF8
    REPAIR_BAD_STATUS = 0x0002,  // a byte that cannot start a message
    REPAIR_BAD_DATA = 0x0004,    // a status byte among a message's data bytes
    REPAIR_CUT_ITEM = 0x0008,    // the bytes ended inside a message
    REPAIR_CUT_SYSEX = 0x0010,   // the bytes ended inside a system-exclusive message
    REPAIR_NO_END = 0x0020,      // the bytes ended before the end item
    REPAIR_CLOSED_BAR = 0x0040,  // an unfinished bar was completed
    REPAIR_END_TIMING = 0x0080,  // the end item had a timing byte other than 0
    REPAIR_EMPTY = 0x0100,       // nothing usable: one empty bar was made
    REPAIR_TOO_LONG = 0x0200,    // the stream would need more chunks than a track counts
    REPAIR_NO_MEMORY = 0x0400,   // memory ran out: the track was left without a stream
};

enum class FeedResult : uint8_t { MORE, ENDED, STOPPED };

struct StreamBuilder {
    enum class Phase : uint8_t { TIMING, FIRST, DATA, SYSEX, ENDED, STOPPED };
    // Where the item in progress started, to drop it when it cannot be finished.
    struct Mark {
        BarNode* bar = nullptr;
        StreamChunk* chunk = nullptr;
        uint8_t count = 0;
        uint16_t chunkCount = 0;
    };

    int slot = 0;
    Phase phase = Phase::TIMING;
    Mark itemStart;
    uint8_t itemTiming = 0;
    uint8_t dataLeft = 0;
    bool noteOff = false;
    bool barHasBytes = false;  // the bar holds complete items
    uint32_t barTicks = 0;     // ticks of the bar's complete items
    uint16_t barNumber = 1;    // the bar being built
    uint32_t bytesFed = 0;

    uint16_t repairs = REPAIR_NONE;
    uint32_t damageOffset = 0;  // where reading stopped (REPAIR_BAD_*, TOO_LONG)
    uint8_t damageByte = 0;
    uint32_t trailingBytes = 0;  // bytes after the end item, ignored
};

// Makes slot appendTrack, frees its old stream and clears its contentMask.
void BeginStreamBuild(StreamBuilder& builder, int slot);
FeedResult FeedStreamByte(StreamBuilder& builder, uint8_t b);
// Closes the stream when it has not ended. No bytes at all give one empty bar
// of the length of bar 1 and the end bar.
void FinishStreamBuild(StreamBuilder& builder);
