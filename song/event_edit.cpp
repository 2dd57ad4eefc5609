// Event edits inside one bar: the bar read into items with their ticks, the
// items changed, the bar written back with fresh timing bytes.
#include "song/event_edit.h"

#include <new>
#include <vector>

#include "song/bar_splice.h"

namespace {

// One item of a bar: its tick and its message bytes in BarItems::bytes.
struct BarItem {
    // Counted from the start of the bar, not from the item before.
    uint32_t tick = 0;
    // An index rather than a pointer, because bytes may move when it grows.
    uint32_t offset = 0;
    uint32_t length = 0;
};

// A bar as items; the last item is the end mark (0xF9, or 0xFC in the end bar).
struct BarItems {
    // Not necessarily in playing order: an inserted message is appended here, and a removed one
    // leaves its bytes behind. Only the order of items decides what is written.
    std::vector<uint8_t> bytes;
    // Ticks never decrease from one item to the next; EncodeBar relies on it.
    std::vector<BarItem> items;

    // The pointer holds only until bytes grows.
    const uint8_t* Message(const BarItem& item) const { return bytes.data() + item.offset; }
    uint32_t EndTick() const { return items.empty() ? 0 : items.back().tick; }
};

// Joins the chunks first because a message may run across a chunk border: StoreBarItems fills
// chunks without regard to where messages end.
void CollectBarBytes(const BarNode* bar, std::vector<uint8_t>& raw) {
    for (const StreamChunk* c = bar->firstChunk; c != nullptr; c = c->next)
        raw.insert(raw.end(), c->data, c->data + c->count);
}

// The length of the message at raw[i], 0 when none starts there.
uint32_t MessageLengthAt(const std::vector<uint8_t>& raw, size_t i) {
    const uint8_t first = raw[i];
    if (first == MIDI_SYSEX_START) {
        // Both end bytes count: F0 43 F7 has length 3. Without an F7 in the bar the message is
        // unfinished and gives 0.
        for (size_t k = i + 1; k < raw.size(); ++k)
            if (raw[k] == MIDI_SYSEX_END) return static_cast<uint32_t>(k - i + 1);
        return 0;
    }
    // A data byte here means a message without its own status byte, which is not accepted; of the
    // bytes above the channel messages only the two end marks pass.
    if (!IsStatusByte(first) || first >= MIDI_SYSEX_START) {
        return first == STREAM_END_OF_BAR || first == STREAM_END_OF_TRACK ? 1 : 0;
    }
    const uint32_t length = MessageLength(first);
    // The bar ends in the middle of the message.
    if (i + length > raw.size()) return 0;
    for (uint32_t k = 1; k < length; ++k)
        if (IsStatusByte(raw[i + k])) return 0;
    return length;
}

// False when the bytes are no well-formed bar: timing bytes, messages, and
// the end mark as the last item.
bool ReadBarItems(const BarNode* bar, BarItems& out) {
    std::vector<uint8_t> raw;
    CollectBarBytes(bar, raw);
    out = BarItems{};
    uint32_t tick = 0;
    size_t i = 0;
    while (i < raw.size()) {
        const uint8_t timing = raw[i++];
        // An overflow byte carries no message, so the next byte is a timing byte again: F8 F8 0A
        // places the next message 490 ticks after the last one.
        if (timing == STREAM_TIMING_OVERFLOW) {
            tick += OVERFLOW_TICKS;
            continue;
        }
        // A timing byte with nothing after it is as malformed as one above 0xEF.
        if (timing > STREAM_MAX_TIMING || i >= raw.size()) return false;
        tick += timing;
        const uint32_t length = MessageLengthAt(raw, i);
        if (length == 0) return false;
        // The offset is the size before the append, which is where the message's bytes will start.
        out.items.push_back(BarItem{tick, static_cast<uint32_t>(out.bytes.size()), length});
        out.bytes.insert(out.bytes.end(), raw.begin() + static_cast<long>(i),
                         raw.begin() + static_cast<long>(i + length));
        const uint8_t first = raw[i];
        i += length;
        // Bytes after an end mark make the bar malformed, so a bar that was read has exactly one
        // end mark, as its last item.
        if (first == STREAM_END_OF_BAR || first == STREAM_END_OF_TRACK) return i == raw.size();
    }
    // The bytes ran out before an end mark, which also covers an empty bar.
    return false;
}

// Turns absolute ticks back into distances. A distance of 500 becomes F8 F8 14, and one of 240
// becomes F8 00: the rest is written even when it is zero, since a message needs its timing byte.
void EncodeBar(const BarItems& bar, std::vector<uint8_t>& raw) {
    uint32_t previous = 0;
    for (const BarItem& item : bar.items) {
        // Unsigned, so an item with a lower tick than the one before would give a huge distance.
        uint32_t delta = item.tick - previous;
        for (; delta >= OVERFLOW_TICKS; delta -= OVERFLOW_TICKS)
            raw.push_back(STREAM_TIMING_OVERFLOW);
        raw.push_back(static_cast<uint8_t>(delta));
        const uint8_t* message = bar.Message(item);
        raw.insert(raw.end(), message, message + item.length);
        previous = item.tick;
    }
}

uint32_t CountChunks(const StreamChunk* chunk) {
    uint32_t count = 0;
    for (; chunk != nullptr; chunk = chunk->next) ++count;
    return count;
}

void FreeChunks(StreamChunk* chunk) {
    while (chunk != nullptr) {
        StreamChunk* next = chunk->next;
        delete chunk;
        chunk = next;
    }
}

// The bar's bytes replaced by the items; the old chunks are freed.
EventEditResult StoreBarItems(int slot, BarNode* bar, const BarItems& items) {
    std::vector<uint8_t> raw;
    EncodeBar(items, raw);
    // Rounded up to whole chunks, with one chunk even for no bytes.
    const uint32_t needed =
        raw.empty() ? 1 : static_cast<uint32_t>((raw.size() + CHUNK_CAPACITY - 1) / CHUNK_CAPACITY);
    const uint32_t old = CountChunks(bar->firstChunk);
    // The slot's count without this bar's old chunks and with the new ones: 10 - 2 + 3 = 11. It
    // must fit the 16-bit counter.
    const uint32_t total = uint32_t{songModel.chunkCounts[slot]} - old + needed;
    if (total > 0xFFFF) return EventEditResult::NO_MEMORY;
    // The whole new chain is built before the bar is touched, so running out of memory frees only
    // the new chunks and leaves the bar as it was.
    StreamChunk* first = nullptr;
    // Points at the pointer the next chunk goes into, first the head and then each chunk's next,
    // so the first chunk needs no special case.
    StreamChunk** link = &first;
    size_t at = 0;
    for (uint32_t k = 0; k < needed; ++k) {
        auto* chunk = new (std::nothrow) StreamChunk{};
        if (chunk == nullptr) {
            FreeChunks(first);
            return EventEditResult::NO_MEMORY;
        }
        while (at < raw.size() && chunk->count < CHUNK_CAPACITY)
            chunk->data[chunk->count++] = raw[at++];
        *link = chunk;
        link = &chunk->next;
    }
    StreamChunk* gone = bar->firstChunk;
    // Only the chunk pointer changes; the node itself stays in the bar list.
    bar->firstChunk = first;
    FreeChunks(gone);
    songModel.chunkCounts[slot] = static_cast<uint16_t>(total);
    // No cursor may be left on a freed chunk.
    if (songModel.playCursors[slot].bar == bar) RewindCursor(slot);
    // Cleared whichever bar of the track was edited, as no bar is compared here.
    if (songModel.appendTrack == slot) songModel.appendCursor = StreamCursor{};
    return EventEditResult::DONE;
}

// The range test comes first because the slot is used as an index after it.
bool TrackUsable(int slot) {
    return slot >= 0 && slot < MAX_TRACKS && songModel.trackHeaders[slot] != nullptr &&
           songModel.barLists[slot] != nullptr;
}

// The bar of the position read, or the reason why not. Ticks up to the
// bar's end mark are inside it.
EventEditResult ReadBarAt(int slot, BarTick at, BarNode*& node, BarItems& items) {
    if (!TrackUsable(slot)) return EventEditResult::NO_TRACK;
    if (at.bar == 0 || at.bar > songModel.trackHeaders[slot]->barCount)
        return EventEditResult::BEYOND_TRACK;
    node = TrackBarNode(slot, at.bar);
    if (node == nullptr) return EventEditResult::BEYOND_TRACK;
    if (!ReadBarItems(node, items)) return EventEditResult::DAMAGED_BAR;
    // A tick equal to the end mark's is allowed, so an event can be put at the very end of the
    // bar.
    if (at.tick > items.EndTick()) return EventEditResult::BEYOND_TRACK;
    return EventEditResult::DONE;
}

// The first item at or after tick (the end mark at the latest).
size_t FirstItemFrom(const BarItems& bar, uint32_t tick) {
    // The loop stops at the last item whatever its tick. With items at 0, 96, 96 and 384, tick 96
    // gives index 1, the first of the two.
    size_t k = 0;
    while (k + 1 < bar.items.size() && bar.items[k].tick < tick) ++k;
    return k;
}

bool IsEndMark(const BarItems& bar, size_t k) {
    return k + 1 == bar.items.size();
}

// The matching item exactly at the tick, or none.
template <typename Match>
EventSearch FindMatch(const BarItems& bar, uint32_t tick, Match matches, size_t& found) {
    EventSearch search;
    size_t k = FirstItemFrom(bar, tick);
    // Set before any match is tried, so a failed search still tells where the next item lies.
    search.foundTick = bar.items[k].tick;
    if (search.foundTick != tick) {
        search.result = EventEditResult::NOT_FOUND;
        return search;
    }
    // Several items can share a tick and each is tried in stream order. The end mark is never
    // offered, so it cannot be removed.
    for (; !IsEndMark(bar, k) && bar.items[k].tick == tick; ++k) {
        if (matches(bar.Message(bar.items[k]), bar.items[k].length)) {
            found = k;
            return search;
        }
    }
    search.result = EventEditResult::NOT_FOUND;
    return search;
}

template <typename Match>
EventSearch RemoveMatching(int slot, BarTick at, Match matches) {
    at = NormalisedInTrack(slot, at);
    EventSearch search;
    BarNode* node = nullptr;
    BarItems bar;
    search.result = ReadBarAt(slot, at, node, bar);
    if (search.result != EventEditResult::DONE) return search;
    size_t found = 0;
    // Replaces the whole search, tick included; found is set only when the result is DONE.
    search = FindMatch(bar, at.tick, matches, found);
    if (search.result != EventEditResult::DONE) return search;
    // The item's ticks stay with the items after it: only its bytes go.
    bar.items.erase(bar.items.begin() + static_cast<long>(found));
    // With items at 10, 30 and 50, removing the middle one turns the distances 10, 20, 20 into 10,
    // 40.
    search.result = StoreBarItems(slot, node, bar);
    return search;
}

}  // namespace

BarTick NormalisedInTrack(int slot, BarTick p) {
    const BarTick n = NormalisedPosition(p);
    const TrackHeader* header =
        slot >= 0 && slot < MAX_TRACKS ? songModel.trackHeaders[slot] : nullptr;
    if (header == nullptr || header->barCount == 0) return n;
    // Applies only when normalising carried a position out of the last bar. In a track of 4 bars
    // of 384 ticks, bar 4 tick 384 stays there instead of becoming bar 5 tick 0, but a position
    // given as bar 5 is left alone.
    if (n.bar == header->barCount + 1 && n.tick == 0 && p.bar <= header->barCount)
        return BarTick{header->barCount, BarLengthTicks(header->barCount)};
    return n;
}

// Takes the position as it is, so the caller normalises first. The end of a bar before the last
// one is not inside, even with endAllowed.
bool InsideTrack(int slot, BarTick p, bool endAllowed) {
    const TrackHeader* header =
        slot >= 0 && slot < MAX_TRACKS ? songModel.trackHeaders[slot] : nullptr;
    if (header == nullptr || p.bar == 0 || p.bar > header->barCount) return false;
    const uint32_t length = BarLengthTicks(p.bar);
    return p.tick < length || (endAllowed && p.bar == header->barCount && p.tick == length);
}

uint8_t EditChannelOf(int slot) {
    const TrackHeader* header =
        slot >= 0 && slot < MAX_TRACKS ? songModel.trackHeaders[slot] : nullptr;
    if (header == nullptr) return 0;
    StreamCursor cursor = CursorAtStart(songModel.barLists[slot]);
    StreamItem item;
    while (NextStreamItem(cursor, item)) {
        if (item.timing == STREAM_TIMING_OVERFLOW) continue;
        if (item.first == STREAM_END_OF_TRACK) break;
        // System-exclusive messages and end-of-bar marks carry no channel and are passed over.
        if (IsStatusByte(item.first) && item.first < MIDI_SYSEX_START)
            return item.first & MIDI_CHANNEL_MASK;
    }
    return header->channel & MIDI_CHANNEL_MASK;
}

EventSearch FindEventAt(int slot, BarTick at) {
    at = NormalisedInTrack(slot, at);
    EventSearch search;
    BarNode* node = nullptr;
    BarItems bar;
    search.result = ReadBarAt(slot, at, node, bar);
    // On any other result foundTick keeps its default of 0 and means nothing.
    if (search.result == EventEditResult::DONE)
        search.foundTick = bar.items[FirstItemFrom(bar, at.tick)].tick;
    return search;
}

// The message is stored as given, so it must be one complete message: ReadBarItems would refuse
// the bar on the next read otherwise.
EventEditResult InsertEvent(int slot, BarTick at, const uint8_t* message, uint32_t length) {
    if (message == nullptr || length == 0) return EventEditResult::NOT_FOUND;
    at = NormalisedInTrack(slot, at);
    BarNode* node = nullptr;
    BarItems bar;
    const EventEditResult read = ReadBarAt(slot, at, node, bar);
    if (read != EventEditResult::DONE) return read;
    // The new item goes before those already at its tick, so of two messages inserted at one
    // position the later insertion comes first in the stream.
    const size_t k = FirstItemFrom(bar, at.tick);
    // ReadBarAt has made sure the tick is not past the end mark, so the items stay in order and
    // the end mark stays last.
    const BarItem item{at.tick, static_cast<uint32_t>(bar.bytes.size()), length};
    bar.bytes.insert(bar.bytes.end(), message, message + length);
    bar.items.insert(bar.items.begin() + static_cast<long>(k), item);
    return StoreBarItems(slot, node, bar);
}

bool ChannelMessageMatches(const EventMatch& match, const uint8_t* message, uint32_t length) {
    if (length < 2 || !IsStatusByte(message[0]) || message[0] >= MIDI_SYSEX_START) return false;
    // With the default mask 0xF0 a wanted 0x90 matches 0x93, a note-on of any channel; a mask of
    // 0xFF would compare the channel too.
    if ((message[0] & match.statusMask) != (match.status & match.statusMask)) return false;
    if (match.data1 != MATCH_ANY && message[1] != match.data1) return false;
    // A two-byte message has no second data byte and cannot match when one is asked for.
    if (match.data2 != MATCH_ANY && (length < 3 || message[2] != match.data2)) return false;
    return true;
}

bool SysexMatches(const SysexMatch& match, const uint8_t* message, uint32_t length) {
    // The length must agree even when bytes are skipped; the skipped positions only have their
    // values ignored.
    if (match.bytes == nullptr || length != match.length) return false;
    for (uint32_t k = 0; k < length; ++k) {
        if (static_cast<int>(k) == match.skip1 || static_cast<int>(k) == match.skip2) continue;
        if (message[k] != match.bytes[k]) return false;
    }
    return true;
}

EventSearch RemoveEvent(int slot, BarTick at, const EventMatch& match) {
    return RemoveMatching(slot, at, [&](const uint8_t* message, uint32_t length) {
        return ChannelMessageMatches(match, message, length);
    });
}

EventSearch RemoveSysexEvent(int slot, BarTick at, const SysexMatch& match) {
    return RemoveMatching(slot, at, [&](const uint8_t* message, uint32_t length) {
        return SysexMatches(match, message, length);
    });
}

EventSearch ReplaceEventData2(int slot, BarTick at, const EventMatch& match, uint8_t data2) {
    at = NormalisedInTrack(slot, at);
    EventSearch search;
    BarNode* node = nullptr;
    BarItems bar;
    search.result = ReadBarAt(slot, at, node, bar);
    if (search.result != EventEditResult::DONE) return search;
    size_t found = 0;
    search = FindMatch(
        bar, at.tick,
        [&](const uint8_t* message, uint32_t length) {
            // Exactly three bytes, so that the write at offset + 2 stays inside the message;
            // program changes and channel pressure never match.
            return length == 3 && ChannelMessageMatches(match, message, length);
        },
        found);
    if (search.result != EventEditResult::DONE) return search;
    bar.bytes[bar.items[found].offset + 2] = data2 & MIDI_DATA_MASK;
    // The bar is rebuilt although its size is unchanged, so this too can fail with NO_MEMORY and
    // rewinds a play cursor in the bar.
    search.result = StoreBarItems(slot, node, bar);
    return search;
}

uint32_t TrackTickOf(BarTick p) {
    uint32_t ticks = 0;
    // Adds up the bars before this one: with bars of 384 ticks, bar 3 tick 10 is 384 + 384 + 10 =
    // 778.
    for (uint16_t bar = 1; bar < p.bar; ++bar) ticks += BarLengthTicks(bar);
    return ticks + p.tick;
}

bool ForEachEvent(int slot, uint16_t from, EventVisitor visit, void* context) {
    // A track that cannot be read has no events, which is not damage.
    if (!TrackUsable(slot) || from == 0) return true;
    BarNode* node = TrackBarNode(slot, from);
    TrackEvent event;
    // Summed once here and then advanced bar by bar, which saves adding up all earlier bars for
    // each event.
    uint32_t barStart = TrackTickOf(BarTick{from, 0});
    BarItems bar;
    for (uint16_t number = from; node != nullptr; node = node->next, ++number) {
        // A bar is checked whole before any of its events is shown, but the events of the bars
        // before it have already been visited.
        if (!ReadBarItems(node, bar)) return false;
        for (const BarItem& item : bar.items) {
            const uint8_t* message = bar.Message(item);
            if (message[0] == STREAM_END_OF_BAR || message[0] == STREAM_END_OF_TRACK) break;
            event.at = BarTick{number, item.tick};
            event.trackTick = barStart + item.tick;
            event.length = item.length;
            // A longer message is cut to 64 bytes while event.length keeps the full size. The
            // event is reused, so bytes past the shown ones may be left from an earlier message.
            const uint32_t shown = item.length < EVENT_VIEW_BYTES ? item.length : EVENT_VIEW_BYTES;
            for (uint32_t k = 0; k < shown; ++k) event.bytes[k] = message[k];
            // Stopping early at the visitor's wish counts as success.
            if (!visit(event, context)) return true;
        }
        // The end-of-track mark ends the walk even if another node follows.
        if (bar.items.back().length == 1 && bar.Message(bar.items.back())[0] == STREAM_END_OF_TRACK)
            return true;
        // Uses the bar's nominal length, not its end mark's tick, to agree with TrackTickOf.
        barStart += BarLengthTicks(number);
    }
    return true;
}
