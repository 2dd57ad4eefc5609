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
// A fitted rate replaces the line's only when the two differ by more than
// this many times what the sightings' scatter explains.
constexpr double RATE_CHANCE_FACTOR = 1;

}  // namespace

int64_t MonotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t MonotonicDueNs(int64_t machineNs) {
    return SteadyNsOfMachineTime(machineNs);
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

// The line under the blocks' earliest sightings: once there are
// BLOCKS_FOR_RATE of them, its rate is the median of the rates between
// every two of them at least RATE_SPAN_BLOCKS apart, when that differs from
// the rate it has (at first the nominal one) by more than the scatter of
// the sightings explains, so that chance does not tilt it back and forth (a
// dummy back end runs on our own clock at its nominal rate to the
// nanosecond); then it lies as low as the lowest.
void FrameClock::Fit() {
    double slope = nsPerFrame_;
    const int64_t minSpanNs = RATE_SPAN_BLOCKS * BLOCK_NS - BLOCK_NS / 2;
    int rates = 0;
    int64_t firstFrames = INT64_MAX, lastFrames = INT64_MIN;
    for (int i = 0; i < blockCount_ && blockCount_ >= BLOCKS_FOR_RATE; ++i) {
        firstFrames = std::min(firstFrames, blocks_[i].frames);
        lastFrames = std::max(lastFrames, blocks_[i].frames);
        for (int j = i + 1; j < blockCount_; ++j) {
            const Point& a = blocks_[i];
            const Point& b = blocks_[j];
            if (std::abs(b.ns - a.ns) < minSpanNs || b.frames == a.frames) continue;
            rates_[rates++] =
                static_cast<double>(b.ns - a.ns) / static_cast<double>(b.frames - a.frames);
        }
    }
    if (rates > 0) {
        double* median = rates_ + rates / 2;
        std::nth_element(rates_, median, rates_ + rates);
        const double fitted = *median;
        // How far the blocks' earliest sightings scatter above the fitted
        // line (their median), and so how far off a rate over their span
        // may be by chance.
        double lowest = INFINITY;
        for (int i = 0; i < blockCount_; ++i)
            lowest = std::min(lowest, static_cast<double>(blocks_[i].ns) -
                                          static_cast<double>(blocks_[i].frames) * fitted);
        for (int i = 0; i < blockCount_; ++i)
            scatter_[i] = static_cast<double>(blocks_[i].ns) -
                          static_cast<double>(blocks_[i].frames) * fitted - lowest;
        double* middle = scatter_ + blockCount_ / 2;
        std::nth_element(scatter_, middle, scatter_ + blockCount_);
        const double spanNs = static_cast<double>(lastFrames - firstFrames) * nominalNsPerFrame_;
        const double chance = RATE_CHANCE_FACTOR * *middle / spanNs;
        if (std::abs(fitted / nominalNsPerFrame_ - 1) <= MAX_RATE_ERROR &&
            std::abs(fitted / nsPerFrame_ - 1) > chance)
            slope = fitted;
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
