// What the synth sink renders: FluidSynth driven from the audio callback,
// each message at the sample of its due time. The card's thread pushes
// messages and clicks into a lock-free ring; the audio thread renders, so
// FluidSynth is driven from one thread only and the card's thread never
// waits for it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/midi_fluid.h"
#include "platform/midi_frames.h"

class SynthRenderer {
  public:
    SynthRenderer() = default;
    SynthRenderer(const SynthRenderer&) = delete;
    SynthRenderer& operator=(const SynthRenderer&) = delete;

    // Creates the synth and loads the sound font; false if it will not load.
    bool Load(const std::string& soundFont, int sampleRate);

    // The card's thread, one at a time: a message or the click, due at
    // dueNs on the monotonic clock.
    void Push(int64_t dueNs, const uint8_t* message, int length);
    void PushClick(int64_t dueNs, bool accent);

    // The audio thread: frameCount stereo frames, the callback having begun
    // at seenNs. Each message goes at the frame of its due time plus one
    // buffer and the lateness allowance (midi_frames.h). FluidSynth renders
    // in blocks of 64 frames: a message that comes while it sounds starts
    // at the block boundary at or after its frame; one that wakes it starts
    // on its frame.
    void Render(int16_t* frames, int frameCount, int64_t seenNs);

    // Nothing sounds and the sound has died away: FluidSynth is not called
    // until the next message. Since when (monotonic clock). Any thread.
    bool Asleep() const { return asleep_.load(std::memory_order_acquire); }
    int64_t AsleepSinceNs() const { return asleepSinceNs_.load(std::memory_order_acquire); }
    // Messages wait in the ring. Any thread.
    bool Pending() const {
        return head_.load(std::memory_order_acquire) != tail_.load(std::memory_order_acquire);
    }
    // The audio device starts again after a pause: its callbacks draw a new
    // frame clock. Only while no audio thread renders.
    void RestartFrameClock() { frameClock_.Reset(); }

  private:
    // Ring records: two bytes of header (length, and the top bit for a
    // click), the due time, then the message. 64 KB holds seconds of dense
    // playing.
    static constexpr size_t RING_BYTES = 1u << 16;
    static constexpr size_t RING_MASK = RING_BYTES - 1;
    static constexpr uint16_t RECORD_CLICK = 0x8000;
    static constexpr int MAX_RECORD_BYTES = 0x7FFF;
    static constexpr size_t HEADER_BYTES = 2 + sizeof(int64_t);

    void Put(uint16_t kind, int64_t dueNs, const uint8_t* bytes, int length);
    void Peek(size_t at, uint8_t* to, size_t n) const;
    // Frames [from, to) of the buffer: FluidSynth's, or silence asleep.
    void RenderFrames(int16_t* frames, int from, int to);

    FluidVoice voice_;
    uint32_t sampleRate_ = 0;
    // The audio thread's.
    FrameClock frameClock_;
    uint32_t renderedFrames_ = 0;  // the frame count of the audio device
    std::atomic<bool> asleep_{true};
    std::atomic<int64_t> asleepSinceNs_{0};
    // The ring.
    std::atomic<size_t> head_{0};
    std::atomic<size_t> tail_{0};
    uint8_t ring_[RING_BYTES] = {};
    uint8_t scratch_[MAX_RECORD_BYTES] = {};
};
