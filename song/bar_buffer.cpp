// The bar buffer's entries, kept in collection order.
#include "song/bar_buffer.h"

namespace {

// Removes the entries for which drop says so, keeping the others in order.
template <typename Drop>
void DropEntries(Drop drop) {
    // Compacts in place: kept never passes i, so no unread entry is overwritten. Dropping B from
    // A, B, C leaves A, C and clears the third place. drop is called once per entry, head first,
    // which DropBufferHead relies on.
    uint8_t kept = 0;
    for (uint8_t i = 0; i < songModel.barBufferCount; ++i) {
        const BarRef entry = songModel.barBuffer[i];
        if (!drop(entry)) songModel.barBuffer[kept++] = entry;
    }
    // Needs the old count to find the vacated places, so the new count is stored afterwards.
    for (uint8_t i = kept; i < songModel.barBufferCount; ++i) songModel.barBuffer[i] = BarRef{};
    songModel.barBufferCount = kept;
}

}  // namespace

bool BarBuffered(uint16_t track, uint16_t bar) {
    for (uint8_t i = 0; i < songModel.barBufferCount; ++i) {
        if (songModel.barBuffer[i].track == track && songModel.barBuffer[i].bar == bar) return true;
    }
    return false;
}

bool BufferBar(uint16_t track, uint16_t bar) {
    // The limit is checked before the append below, which would otherwise write past the array.
    if (songModel.barBufferCount >= MAX_BUFFERED_BARS || BarBuffered(track, bar)) return false;
    songModel.barBuffer[songModel.barBufferCount++] = BarRef{track, bar};
    return true;
}

BarRef BufferHead() {
    return songModel.barBufferCount > 0 ? songModel.barBuffer[0] : BarRef{};
}

void DropBufferHead() {
    // True only for the first call of the predicate; with an empty buffer it is never called.
    bool first = true;
    DropEntries([&](const BarRef&) {
        const bool drop = first;
        first = false;
        return drop;
    });
}

void DropBufferedBar(uint16_t track, uint16_t bar) {
    DropEntries([&](const BarRef& e) { return e.track == track && e.bar == bar; });
}

void DropBufferedTrack(uint16_t track) {
    DropEntries([&](const BarRef& e) { return e.track == track; });
}

void ShiftBufferedBarsBack(uint16_t track, uint16_t position, uint16_t count) {
    for (uint8_t i = 0; i < songModel.barBufferCount; ++i) {
        BarRef& e = songModel.barBuffer[i];
        // With position 3 and count 2, bar 3 becomes 5 and bar 2 stays.
        if (e.track == track && e.bar >= position) e.bar = static_cast<uint16_t>(e.bar + count);
    }
}

void CloseBufferedGap(uint16_t track, uint16_t bar) {
    // Must precede the renumbering: with bars 4 and 5 buffered and 4 removed, 5 becomes 4 and
    // would otherwise be dropped as well.
    DropBufferedBar(track, bar);
    for (uint8_t i = 0; i < songModel.barBufferCount; ++i) {
        BarRef& e = songModel.barBuffer[i];
        if (e.track == track && e.bar > bar) --e.bar;
    }
}

void ClearBarBuffer() {
    DropEntries([](const BarRef&) { return true; });
}
