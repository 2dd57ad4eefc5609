// The dispatcher runs at interrupt time: while a song plays it never
// allocates (the test's own sink, called by the card from inside it, aside),
// and while a take is recorded it allocates only the take's stream blocks.
// A take that finds no memory is closed where it stands.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/engine/record_support.h"

namespace {
std::atomic<long> dispatchAllocations{0};
// Allocations that may fail (the model's blocks) find no memory.
std::atomic<bool> noMemory{false};
}  // namespace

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
    if (noMemory) return nullptr;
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

using RecordPath = CardTake;

TEST_F(RecordPath, TheDispatcherAllocatesOnlyTheTakesBlocksWhileRecording) {
    MakeTrack(0, Concat({NotesBar({0, 120, 240, 360}), NotesBar({0, 240}), END_BAR}))->loop = 1;
    heardMessages.reserve(8192);
    seenBytes.reserve(16384);
    StartTake();
    dispatchAllocations = 0;
    for (long tick = 10; tick < 1900; tick += 10) {
        const auto channel = static_cast<uint8_t>(tick / 10 % 16);
        const auto on = static_cast<uint8_t>(0x90 | channel);
        const auto control = static_cast<uint8_t>(0xB0 | channel);
        const auto off = static_cast<uint8_t>(0x80 | channel);
        ArriveAtTick(tick, {on, 60, 100});
        ArriveAtTick(tick + 5, {control, 7, 90, off, 60, 0});
        if (tick % 500 == 0) ArriveAtTick(tick + 6, {0xF0, 0x7E, 0x01, 0x02, 0xF7});
    }
    RunUntilStopped(2000 * 1000 / 240);
    StopTake();
    EXPECT_EQ(EventsOf(TAKE).size(), 189u * 3 + 3);
    const long blocks = songModel.chunkCounts[TAKE] + CountBarNodes(TAKE);
    EXPECT_GT(blocks, 20);
    EXPECT_EQ(dispatchAllocations.load(), blocks);
}

using RecordNoMemory = FakeCardEngine;

TEST_F(RecordNoMemory, TakeIsClosedCleanlyWithItsWholeBars) {
    engineSettings.transportState = TRANSPORT_RECORDING;
    CreateTrack(TAKE);
    recordCapture = RecordCaptureState{};
    ASSERT_TRUE(StartRecordTake(TAKE, 1, 0));
    FeedCapture({16, 0x90, 0x3C, 0x40, 0xF8, 0xF8, 0x10, 0x3C, 0x00});
    const std::vector<Bytes> wholeBars = BarsOf(TAKE);
    ASSERT_EQ(wholeBars.size(), 2u);
    noMemory = true;
    // Enough to need a new chunk in the second bar.
    for (int i = 0; i < 10 && !recordCapture.storageFull; ++i)
        FeedCapture({1, 0x90, 0x40, 0x40, 1, 0x40, 0x00});
    noMemory = false;
    EXPECT_TRUE(recordCapture.storageFull);
    FeedCapture({16, 0x90, 0x41, 0x40, 0, 0xFC});
    EXPECT_TRUE(recordCapture.recordEnded);
    EXPECT_EQ(BarsOf(TAKE), (std::vector<Bytes>{wholeBars[0], END_BAR}));
    EXPECT_EQ(StreamInvariantProblem(TAKE), nullptr) << StreamInvariantProblem(TAKE);
    FinishRecordTake();
    recordCapture = RecordCaptureState{};
}

}  // namespace
