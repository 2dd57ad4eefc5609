// Appending to a track's stream and reading it back with cursors. The
// reading side runs at interrupt time during playback: it never allocates.
#include <new>

#include "platform/speaker.h"
#include "song/model.h"

// The tones of a cursor run off the end of a stream (a damaged stream: every
// reader stops at the 0xFC item).
constexpr uint32_t DAMAGE_TONE_MS = 100;
constexpr uint32_t DAMAGE_TONES_HZ[3] = {1000, 100, 500};

// Returns null when memory runs out instead of throwing, so callers must test the result before
// linking it in.
static StreamChunk* NewChunk() {
    return new (std::nothrow) StreamChunk{};
}

// The append cursor on the last byte of the track's stream.
static void PlaceAppendCursorAtEnd(int track) {
    // The track must already have a bar list: the head is followed without a null test, and
    // callers check first.
    BarNode* bar = songModel.barLists[track];
    while (bar->next != nullptr) bar = bar->next;
    StreamChunk* chunk = bar->firstChunk;
    while (chunk->next != nullptr) chunk = chunk->next;
    // The index equals the number of bytes used, which is also the 1-based place of the last byte.
    // An empty last chunk gives 0.
    songModel.appendCursor = StreamCursor{bar, chunk, chunk->count};
}

void SetAppendTrack(int track) {
    songModel.appendTrack = static_cast<uint8_t>(track);
    // The cursor is cleared first, so a track without a stream keeps a null cursor and the first
    // append creates the list.
    songModel.appendCursor = StreamCursor{};
    if (songModel.barLists[track] != nullptr) PlaceAppendCursorAtEnd(track);
}

// Adds one byte behind the append cursor. On false the stream still holds what it held before,
// because new nodes are linked only once their allocations have succeeded.
bool AppendStreamByte(uint8_t b) {
    const int track = songModel.appendTrack;
    StreamCursor& cursor = songModel.appendCursor;
    if (songModel.barLists[track] == nullptr) {
        auto* bar = new (std::nothrow) BarNode{};
        StreamChunk* chunk = NewChunk();
        if (bar == nullptr || chunk == nullptr) {
            // Either allocation may have succeeded alone; deleting a null pointer does nothing.
            delete bar;
            delete chunk;
            return false;
        }
        bar->firstChunk = chunk;
        songModel.barLists[track] = bar;
        songModel.contentMask[track] = 0;
        songModel.chunkCounts[track] = 1;
        cursor = StreamCursor{bar, chunk, 0};
    } else if (cursor.chunk == nullptr) {
        PlaceAppendCursorAtEnd(track);
    }
    if (cursor.index >= CHUNK_CAPACITY) {
        // The count is 16 bits wide and one more chunk would wrap it to 0.
        if (songModel.chunkCounts[track] == 0xFFFF) return false;
        StreamChunk* chunk = NewChunk();
        if (chunk == nullptr) return false;
        chunk->next = cursor.chunk->next;
        cursor.chunk->next = chunk;
        cursor.chunk = chunk;
        cursor.index = 0;
        ++songModel.chunkCounts[track];
    }
    // The index serves first as the 0-based slot of the new byte, then as its 1-based place. From
    // index 0 the byte goes to data[0], and index and count both become 1.
    cursor.chunk->data[cursor.index] = b;
    ++cursor.index;
    cursor.chunk->count = cursor.index;
    return true;
}

// Opens a bar behind the cursor's bar and moves the cursor into its empty chunk. It needs an
// existing stream, and the new bar holds no bytes until the next append.
bool StartNewBar() {
    const int track = songModel.appendTrack;
    StreamCursor& cursor = songModel.appendCursor;
    if (songModel.barLists[track] == nullptr) return false;
    if (cursor.bar == nullptr) PlaceAppendCursorAtEnd(track);
    // A new bar takes a chunk of its own even when the last one has room, so the limit is tested
    // here too.
    if (songModel.chunkCounts[track] == 0xFFFF) return false;
    auto* bar = new (std::nothrow) BarNode{};
    StreamChunk* chunk = NewChunk();
    if (bar == nullptr || chunk == nullptr) {
        delete bar;
        delete chunk;
        return false;
    }
    bar->firstChunk = chunk;
    bar->next = cursor.bar->next;
    cursor.bar->next = bar;
    cursor = StreamCursor{bar, chunk, 0};
    ++songModel.chunkCounts[track];
    return true;
}

bool AppendEmptyBar(uint32_t lengthTicks) {
    // Splits the length into overflow bytes and a remainder that fits one timing byte: 500 ticks
    // become two overflows of 240 and a timing of 20. A failure midway leaves the bytes already
    // appended for the caller to drop.
    for (; lengthTicks >= OVERFLOW_TICKS; lengthTicks -= OVERFLOW_TICKS) {
        if (!AppendStreamByte(STREAM_TIMING_OVERFLOW)) return false;
    }
    return AppendStreamByte(static_cast<uint8_t>(lengthTicks)) &&
           AppendStreamByte(STREAM_END_OF_BAR) && StartNewBar();
}

bool AppendEndOfTrack() {
    return AppendStreamByte(0) && AppendStreamByte(STREAM_END_OF_TRACK);
}

// Keeps the append track's bytes up to and including the one the cursor is on; a null cursor
// empties the track. The cursor must point into that track's own list.
void TruncateAppendTrack(const StreamCursor& at) {
    const int track = songModel.appendTrack;
    if (at.bar == nullptr || at.chunk == nullptr) {
        FreeBarList(songModel.barLists[track]);
        songModel.chunkCounts[track] = 0;
        songModel.appendCursor = StreamCursor{};
        return;
    }
    // Later bars' chunks are counted before FreeBarList releases them, as they cannot be walked
    // afterwards.
    uint32_t freed = 0;
    for (BarNode* bar = at.bar->next; bar != nullptr; bar = bar->next)
        for (StreamChunk* c = bar->firstChunk; c != nullptr; c = c->next) ++freed;
    FreeBarList(at.bar->next);
    StreamChunk* chunk = at.chunk->next;
    at.chunk->next = nullptr;
    while (chunk != nullptr) {
        StreamChunk* next = chunk->next;
        delete chunk;
        chunk = next;
        ++freed;
    }
    at.chunk->count = at.index;
    uint16_t& count = songModel.chunkCounts[track];
    // Clamped at 0 so that the unsigned count cannot wrap: 10 chunks less 3 freed leaves 7.
    count = static_cast<uint16_t>(freed < count ? count - freed : 0);
    songModel.appendCursor = at;
}

StreamCursor CursorAtStart(BarNode* list) {
    if (list == nullptr) return StreamCursor{};
    // Reading cursors count from 1, so index 1 is the first byte. If the first chunk is empty, the
    // reader steps on to a later one.
    return StreamCursor{list, list->firstChunk, 1};
}

void RewindCursor(int track) {
    songModel.playCursors[track] = CursorAtStart(songModel.barLists[track]);
}

// Moves one byte on: within the chunk, then to the bar's next chunk, then to the next bar.
void AdvanceCursor(StreamCursor& cursor) {
    if (cursor.chunk != nullptr && cursor.index < cursor.chunk->count) {
        ++cursor.index;
        return;
    }
    BarNode* bar = cursor.bar;
    StreamChunk* next = cursor.chunk != nullptr ? cursor.chunk->next : nullptr;
    if (next == nullptr && bar != nullptr && bar->next != nullptr) {
        bar = bar->next;
        next = bar->firstChunk;
    }
    if (next == nullptr) {
        // With nothing further the cursor stays where it is, which SkipOverflowBytes relies on to
        // notice the end.
        for (uint32_t hz : DAMAGE_TONES_HZ) SpeakerTone(hz, DAMAGE_TONE_MS);
        return;
    }
    cursor = StreamCursor{bar, next, 1};
}

// A read position: chunk and 0-based offset of the next byte. Steps over
// used-up and empty chunks into the following bars.
struct StreamReader {
    BarNode* bar = nullptr;
    StreamChunk* chunk = nullptr;
    uint32_t offset = 0;

    // Makes offset fall inside the current chunk. With chunks of 3 and 5 bytes, offset 4 in the
    // first becomes offset 1 in the second. False means that the stream ends before that offset.
    bool Settle() {
        if (chunk == nullptr) return false;
        while (offset >= chunk->count) {
            offset -= chunk->count;
            StreamChunk* next = chunk->next;
            BarNode* nextBar = bar;
            if (next == nullptr) {
                if (bar == nullptr || bar->next == nullptr) {
                    // Puts back what was subtracted, so the reader stays past the last byte and a
                    // further call fails in the same way.
                    offset += chunk->count;
                    return false;
                }
                nextBar = bar->next;
                next = nextBar->firstChunk;
                if (next == nullptr) {
                    offset += chunk->count;
                    return false;
                }
            }
            bar = nextBar;
            chunk = next;
        }
        return true;
    }
    bool Read(uint8_t& b) {
        if (!Settle()) return false;
        b = chunk->data[offset++];
        return true;
    }
};

static StreamReader ReaderAt(const StreamCursor& cursor) {
    // Turns the cursor's 1-based index into a 0-based offset; index 0 is read as 1 so the
    // subtraction cannot wrap.
    return StreamReader{cursor.bar, cursor.chunk, cursor.index > 0 ? cursor.index - 1u : 0u};
}

// Looks n bytes ahead, 0 being the cursor's own byte, on a local reader that leaves the cursor
// alone. Past the end it reports the end item, so callers stop there.
uint8_t PeekCursor(const StreamCursor& cursor, uint32_t n) {
    StreamReader reader = ReaderAt(cursor);
    reader.offset += n;
    if (!reader.Settle()) return STREAM_END_OF_TRACK;
    return reader.chunk->data[reader.offset];
}

void SkipOverflowBytes(int track, uint32_t& ticks) {
    StreamCursor& cursor = songModel.playCursors[track];
    while (cursor.chunk != nullptr && PeekCursor(cursor, 0) == STREAM_TIMING_OVERFLOW) {
        StreamCursor before = cursor;
        AdvanceCursor(cursor);
        ticks += OVERFLOW_TICKS;
        // An overflow as the very last byte cannot be passed; without this test the loop would
        // never end.
        if (before.chunk == cursor.chunk && before.index == cursor.index) break;
    }
}

// Reads a whole item and steps past it. The cursor and item are written only on success, so a
// stream that breaks off inside an item leaves both unchanged.
bool NextStreamItem(StreamCursor& cursor, StreamItem& item) {
    StreamReader reader = ReaderAt(cursor);
    StreamItem read;
    uint8_t b = 0;
    if (!reader.Read(read.timing)) return false;
    read.length = 1;
    // An overflow byte is an item by itself, of length 1. Otherwise the length includes the timing
    // byte, so a three-byte message gives 4.
    if (read.timing != STREAM_TIMING_OVERFLOW) {
        if (!reader.Read(read.first)) return false;
        ++read.length;
        if (read.first == MIDI_SYSEX_START) {
            do {
                if (!reader.Read(b)) return false;
                ++read.length;
            } while (b != MIDI_SYSEX_END);
        } else {
            // A byte that cannot start a message is taken as an item of its own.
            for (int extra = MessageLength(read.first) - 1; extra > 0; --extra) {
                if (!reader.Read(b)) return false;
                ++read.length;
            }
        }
    }
    reader.Settle();  // on the next item's first byte when there is one
    // Back to a 1-based index. At the end of the stream this lies one past the last byte, and the
    // next call returns false.
    cursor = StreamCursor{reader.bar, reader.chunk, static_cast<uint8_t>(reader.offset + 1)};
    item = read;
    return true;
}
