// A frame clock as a straight line through the earliest sightings of each
// period's start.
#include "platform/midi_frames.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/clock.h"

namespace {

// A sighting this much earlier than the line means the frame count jumped
// ahead. Two blocks in a row whose every sighting is this much later mean
// it lost time: a busy machine sees some period in time within half a
// second.
constexpr double JUMP_AHEAD_NS = 100'000;
constexpr double LOST_TIME_NS = 1'000'000;
// The fitted rate stays this close to the nominal one (a crystal is off by
// a few hundred parts per million at most).
constexpr double MAX_RATE_ERROR = 1e-3;
// Blocks needed before the rate is fitted rather than taken as nominal.
constexpr int BLOCKS_FOR_RATE = 2;

}  // namespace

int64_t MonotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t MonotonicDueNs(int64_t machineNs) {
    const int64_t machineNow = MachineNowNs();
    return MonotonicNs() - (machineNow - machineNs);
}

void FrameClock::StartOver(uint32_t frame, int64_t seenNs, uint32_t sampleRate) {
    Reset();
    known_ = true;
    firstFrame_ = lastFrame_ = frame;
    firstNs_ = seenNs;
    sampleRate_ = sampleRate;
    nominalNsPerFrame_ = nsPerFrame_ = 1e9 / (sampleRate ? sampleRate : 1);
    blockBest_ = Point{0, 0};
    blockHasPoint_ = true;
}

void FrameClock::Observe(uint32_t frame, int64_t seenNs, uint32_t sampleRate) {
    if (!known_ || sampleRate != sampleRate_) return StartOver(frame, seenNs, sampleRate);
    lastFrames_ += static_cast<int32_t>(frame - lastFrame_);
    lastFrame_ = frame;
    const Point p{lastFrames_, seenNs - firstNs_};
    const double residual = Residual(p);
    if (residual < -JUMP_AHEAD_NS) return StartOver(frame, seenNs, sampleRate);
    if (residual < 0) offsetNs_ += residual;  // an earlier sighting moves the line at once
    if (!blockHasPoint_ || Residual(p) <= Residual(blockBest_)) {
        blockBest_ = p;
        blockHasPoint_ = true;
    }
    if (p.ns - blockStartNs_ >= BLOCK_NS) {
        CloseBlock();
        blockStartNs_ = p.ns;
    }
}

void FrameClock::CloseBlock() {
    const Point best = blockBest_;
    blockHasPoint_ = false;
    if (Residual(best) > LOST_TIME_NS) {
        // Every sighting of the block came late: a busy machine, or a frame
        // count that lost time. Two such blocks in a row: it lost time, and
        // the line starts again from them.
        if (!latePending_) {
            latePending_ = true;
            lateBest_ = best;
            return;
        }
        blockCount_ = blockNext_ = 0;
        Push(lateBest_);
    }
    latePending_ = false;
    Push(best);
    Fit();
}

void FrameClock::Push(const Point& p) {
    blocks_[blockNext_] = p;
    blockNext_ = (blockNext_ + 1) % BLOCKS;
    blockCount_ = std::min(blockCount_ + 1, BLOCKS);
}

// The line under the blocks' earliest sightings: its rate from the
// earliest of the older half of the blocks to the earliest of the newer
// half (the points least delayed, far apart), then as low as the lowest.
void FrameClock::Fit() {
    double slope = nominalNsPerFrame_;
    if (blockCount_ >= BLOCKS_FOR_RATE) {
        const int oldest = (blockNext_ - blockCount_ + BLOCKS) % BLOCKS;
        const int older = (blockCount_ + 1) / 2;
        const Point* lowest[2] = {nullptr, nullptr};
        for (int i = 0; i < blockCount_; ++i) {
            const Point& p = blocks_[(oldest + i) % BLOCKS];
            const Point*& half = lowest[i < older ? 0 : 1];
            if (!half || Residual(p) < Residual(*half)) half = &p;
        }
        const double frames = static_cast<double>(lowest[1]->frames - lowest[0]->frames);
        if (frames > 0) {
            const double fitted = static_cast<double>(lowest[1]->ns - lowest[0]->ns) / frames;
            if (std::abs(fitted / nominalNsPerFrame_ - 1) <= MAX_RATE_ERROR) slope = fitted;
        }
    }
    nsPerFrame_ = slope;
    double lowest = INFINITY;
    for (int i = 0; i < blockCount_; ++i)
        lowest = std::min(lowest, static_cast<double>(blocks_[i].ns) -
                                      static_cast<double>(blocks_[i].frames) * slope);
    offsetNs_ = lowest;
}

uint32_t FrameClock::FrameAt(int64_t timeNs) const {
    const double frames = (static_cast<double>(timeNs - firstNs_) - offsetNs_) / nsPerFrame_;
    return firstFrame_ + static_cast<uint32_t>(static_cast<int64_t>(std::llround(frames)));
}
