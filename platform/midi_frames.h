// The frame arithmetic of the MIDI OUT sinks that place messages on frames
// (jack, the synth): which frame a due time is on, and where in the period
// being written a message goes. Frames are a 32-bit count that wraps (JACK's
// frame time, the synth's rendered samples); differences are taken modulo
// 2^32. Times are nanoseconds of one monotonic clock.
#pragma once

#include <cstdint>

// The monotonic clock the machine's real clock counts from, in
// nanoseconds; readable from any thread.
int64_t MonotonicNs();
// A machine time (a message's due time) on the monotonic clock. On the real
// clock the two differ by a constant, so that messages due together keep
// one due time to the nanosecond and land on one frame; reading the two
// clocks one after the other would put a varying time between them (more
// when the thread is preempted between the reads), enough to tip a due time
// near a frame's edge either way.
int64_t MonotonicDueNs(int64_t machineNs);

// How late the card's thread may send a message and still have it leave on
// its own frame: the latency of the sink is one period plus this.
constexpr int64_t LATENESS_ALLOWANCE_NS = 2'000'000;

// The sink's constant latency in frames: one period and the allowance.
constexpr uint32_t SinkLatencyFrames(uint32_t periodFrames, uint32_t sampleRate) {
    return periodFrames + static_cast<uint32_t>((LATENESS_ALLOWANCE_NS * sampleRate + 999'999'999) /
                                                1'000'000'000);
}

struct PeriodPlace {
    enum class Kind : uint8_t {
        LATER,  // belongs to a later period: wait
        AT,     // at offset, its own frame
        LATE,   // its frame has passed: at the period's first frame, and counted
    };
    Kind kind;
    uint32_t offset;
};

// A message due at dueFrame leaves latency frames later; the period being
// written starts at periodStart and is frames long.
constexpr PeriodPlace PlaceInPeriod(uint32_t dueFrame, uint32_t latency, uint32_t periodStart,
                                    uint32_t frames) {
    const int32_t at = static_cast<int32_t>(dueFrame + latency - periodStart);
    if (at < 0) return {PeriodPlace::Kind::LATE, 0};
    if (static_cast<uint32_t>(at) >= frames) return {PeriodPlace::Kind::LATER, 0};
    return {PeriodPlace::Kind::AT, static_cast<uint32_t>(at)};
}

// A frame clock (JACK's, the audio device's) against the machine's. Each
// process or audio callback sees the frame its period starts at a little
// after that frame's time, never before; how much later depends on how busy the machine is. The
// earliest sightings lie on a straight line (the sound card's crystal or the dummy back end's
// timer), and that line, not an average of the sightings, maps a due time to its frame, so that a
// late callback moves no message. Its rate is the nominal one for the first 4 s, then the median
// of the rates between the earliest sightings of every two quarter seconds at least 2 s apart,
// taken (in place of the nominal rate, or the one taken before) only when it differs by more than
// the sightings' scatter explains: the earliest sighting of a quarter second still comes late by
// a varying few to tens of microseconds, for seconds at a time on a busy machine, and a rate from
// sightings close together swings by tens of parts per million, which tilts the line a frame or
// more within a second. When the frame count jumps (an xrun, a server that skipped or stopped),
// the line is drawn anew.
class FrameClock {
  public:
    // The period starting at frame was seen at seenNs; sampleRate is the
    // server's nominal rate.
    void Observe(uint32_t frame, int64_t seenNs, uint32_t sampleRate);
    bool Known() const { return known_; }
    // The frame whose time is timeNs (after Observe has been called once).
    uint32_t FrameAt(int64_t timeNs) const;
    void Reset() { *this = FrameClock{}; }

  private:
    // A sighting, in frames and nanoseconds since the first.
    struct Point {
        int64_t frames;
        int64_t ns;
    };
    // The line is fitted to the earliest sighting of each block of this
    // length, over the last BLOCKS of them (16 s: the earliest sightings of
    // a busy machine are rare, and the line should not wander between them).
    static constexpr int64_t BLOCK_NS = 250'000'000;
    static constexpr int BLOCKS = 64;
    // Blocks this far apart or more give a rate, once there are
    // BLOCKS_FOR_RATE of them (4 s); until then the rate is the nominal one.
    static constexpr int RATE_SPAN_BLOCKS = 8;
    static constexpr int BLOCKS_FOR_RATE = 16;
    void StartOver(uint32_t frame, int64_t seenNs, uint32_t sampleRate);
    double Residual(const Point& p) const { return static_cast<double>(p.ns) - LineNs(p.frames); }
    double LineNs(int64_t frames) const {
        return offsetNs_ + static_cast<double>(frames) * nsPerFrame_;
    }
    void CloseBlock();
    void Push(const Point& p);
    void Fit();

    bool known_ = false;
    uint32_t firstFrame_ = 0;
    int64_t firstNs_ = 0;
    uint32_t lastFrame_ = 0;
    int64_t lastFrames_ = 0;  // unwrapped, since the first
    uint32_t sampleRate_ = 0;
    double nominalNsPerFrame_ = 0;
    double nsPerFrame_ = 0;
    double offsetNs_ = 0;
    int64_t blockStartNs_ = 0;
    Point blockBest_{};
    bool blockHasPoint_ = false;
    Point blocks_[BLOCKS] = {};
    int blockCount_ = 0;
    int blockNext_ = 0;
    bool latePending_ = false;  // the last block came late as a whole
    Point lateBest_{};
    // Fit's room: the rates of the pairs, the scatter of the blocks.
    double rates_[BLOCKS * (BLOCKS - 1) / 2] = {};
    double scatter_[BLOCKS] = {};
};
