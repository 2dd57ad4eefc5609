// The dispatcher runs at interrupt time: while a song plays it never
// allocates (the test's own sink, called by the card from inside it, aside).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/engine/engine_support.h"

namespace {
std::atomic<long> dispatchAllocations{0};
}

// The replacements pair every new with malloc and every delete with free,
// which the optimiser cannot see through once it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    if (dispatchDepth > 0 && sinkDepth == 0) ++dispatchAllocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (dispatchDepth > 0 && sinkDepth == 0) ++dispatchAllocations;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return operator new(size, std::nothrow);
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
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

using PlayPath = CardEngine;

TEST_F(PlayPath, TheDispatcherNeverAllocatesWhileASongPlays) {
    Bytes busy = {0,    0x90, 60, 0x64, 0,  0xB0, 7, 100,  0, 0xC0, 3,    0,    0xF0, 0x7E,
                  0x01, 0xF7, 30, 0x90, 60, 0,    0, 0xE0, 0, 0x40, 0xF8, 0xD2, 0xF9};
    MakeTrack(0, Concat({busy, busy, busy, END_BAR}))->quantize = 5;
    MakeTrack(7, Concat({NotesBar({0, 60, 120, 180}), END_BAR}))->loop = 1;
    MakeTrack(2, Concat({busy, busy, END_BAR}))->mute = 1;
    MakeTrack(3, Concat({NotesBar({10, 100}, 64), NotesBar({5}, 65), END_BAR}))->transpose = 3;
    RecountTracks();
    heardMessages.reserve(4096);
    seenBytes.reserve(8192);
    StartSong();
    dispatchAllocations = 0;
    RunUntilStopped(6'000);
    StopSong();
    EXPECT_GT(heardMessages.size(), 40u);
    EXPECT_EQ(dispatchAllocations.load(), 0);
}

}  // namespace
