// The reading side of the model runs at interrupt time: it must not allocate.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "song_test_support.h"

namespace {
std::atomic<long> allocations{0};
}

// The replacements below pair every new with malloc and every delete with
// free, which the optimiser cannot see through once it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Counts every allocation of this test binary.
void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return operator new(size, std::nothrow);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

TEST(PlayPath, CursorsPeekAndSkipWithoutAllocating) {
    ResetSongStore();
    Bytes bar = OneNoteBar(60);
    for (int i = 0; i < 10; ++i) bar.insert(bar.begin(), {0x00, 0xB0, 0x07, 0x40});
    MakeTrack(0, Concat({bar, bar, {0xF8, 0xF8, 0x00, 0xF9}, END_BAR}));
    const long before = allocations.load();
    StreamCursor& cursor = songModel.playCursors[0];
    uint32_t ticks = 0;
    while (PeekCursor(cursor, 0) != STREAM_END_OF_TRACK) {
        SkipOverflowBytes(0, ticks);
        uint8_t next = PeekCursor(cursor, 1);
        (void)next;
        AdvanceCursor(cursor);
    }
    RewindCursor(0);
    EXPECT_EQ(BarHasEvents(0, 2), 1);
    EXPECT_EQ(BarLengthTicks(2), 480);
    EXPECT_EQ(allocations.load(), before);
    EXPECT_EQ(ticks, 960u);
    ResetSongStore();
}
