// The frame arithmetic of the jack and synth sinks: where in the period
// being written a message due at a given frame goes, and the line through
// a frame clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/midi_frames.h"

namespace {

using Kind = PeriodPlace::Kind;

constexpr uint32_t RATE = 48000;
constexpr uint32_t PERIOD = 256;
constexpr uint32_t LATENCY = SinkLatencyFrames(PERIOD, RATE);  // 256 + 96

TEST(MidiFrames, TheLatencyIsOnePeriodAndTheAllowanceRoundedUp) {
    EXPECT_EQ(LATENCY, 256u + 96u);
    EXPECT_EQ(SinkLatencyFrames(64, 44100), 64u + 89u);  // 88.2 frames make 89
}

struct PlaceCase {
    const char* what;
    uint32_t periodStart;
    int64_t due;  // relative to the period's start
    Kind kind;
    uint32_t offset;
};

// The period being written starts at S; a message due at S - LATENCY is on
// its first frame.
constexpr uint32_t S = 1'000'000;
const PlaceCase CASES[] = {
    {"due at the start of this period: a later one", S, 0, Kind::LATER, 0},
    {"due at the end of this period", S, PERIOD - 1, Kind::LATER, 0},
    {"due a latency before the start", S, -int64_t{LATENCY}, Kind::AT, 0},
    {"due a latency before the last frame", S, PERIOD - 1 - int64_t{LATENCY}, Kind::AT, PERIOD - 1},
    {"due a latency before the end", S, PERIOD - int64_t{LATENCY}, Kind::LATER, 0},
    {"due in the period before, within the allowance", S, -int64_t{PERIOD}, Kind::AT,
     LATENCY - PERIOD},
    {"due one frame too early for this period", S, -1 - int64_t{LATENCY}, Kind::LATE, 0},
    {"due the period before that", S, -int64_t{LATENCY} - PERIOD, Kind::LATE, 0},
    {"due far in the past (a minute)", S, -60 * int64_t{RATE}, Kind::LATE, 0},
    {"frame count wrapped since it was due", 40, -int64_t{LATENCY}, Kind::AT, 0},
    {"frame count wrapped, due mid-period", 40, 100 - int64_t{LATENCY}, Kind::AT, 100},
    {"due before a wrap, far in the past", 40, -10 * int64_t{RATE}, Kind::LATE, 0},
};

TEST(MidiFrames, PlacesAMessageByItsDueFrame) {
    for (const PlaceCase& c : CASES) {
        const uint32_t dueFrame = static_cast<uint32_t>(int64_t{c.periodStart} + c.due);
        const PeriodPlace place = PlaceInPeriod(dueFrame, LATENCY, c.periodStart, PERIOD);
        EXPECT_EQ(place.kind, c.kind) << c.what;
        EXPECT_EQ(place.offset, c.offset) << c.what;
    }
}

// Every frame of a stretch of due times lands exactly once, a latency on,
// across the periods that write them.
TEST(MidiFrames, ConsecutivePeriodsPlaceEveryDueFrameOnce) {
    constexpr uint32_t START = 0xFFFFF000u;  // the count wraps on the way
    for (uint32_t due = START; due != START + 4 * PERIOD; ++due) {
        int placed = 0;
        for (uint32_t p = 0; p < 8; ++p) {
            const uint32_t periodStart = START + p * PERIOD;
            const PeriodPlace place = PlaceInPeriod(due, LATENCY, periodStart, PERIOD);
            if (place.kind == Kind::AT) {
                ++placed;
                EXPECT_EQ(periodStart + place.offset, due + LATENCY);
            }
        }
        EXPECT_EQ(placed, 1) << due;
    }
}

// A frame clock and the sightings of its periods' starts: each period of
// PERIOD frames is seen late by a pseudo-random amount up to maxLateNs, one
// in onTimeEvery at the least delay there is (LEAST_LATE_NS, a constant
// latency of the callback).
constexpr int64_t LEAST_LATE_NS = 15'000;
constexpr int PERIODS_PER_SECOND = 48000 / PERIOD;

struct Sightings {
    double trueRate;
    uint32_t nominalRate;
    int64_t maxLateNs;
    int onTimeEvery;
    uint32_t firstFrame = 1000;
    // The least delay of each second is up to this much more (a machine
    // busy with other work, more at one time than at another).
    int64_t floorSpreadNs = 0;
    int countFromSecond = 2;  // errors before it are not counted
};

// How much later than the least delay there is the periods of second k are
// seen at the least (pseudo-random, the same for every period of it).
int64_t FloorOfSecond(const Sightings& s, int64_t second) {
    if (!s.floorSpreadNs) return 0;
    uint64_t h = static_cast<uint64_t>(second + 1) * 0x9E3779B97F4A7C15ULL;
    h ^= h >> 29;
    return static_cast<int64_t>(h % uint64_t(s.floorSpreadNs));
}

// At period jumpAt the frames start coming slipNs later and the count
// skips skipFrames ahead.
struct Jump {
    int jumpAt = -1;
    int64_t slipNs = 0;
    int64_t skipFrames = 0;
    int settleSeconds = 1;  // until the frames are exact again
};

// Plays seconds of sightings into a frame clock and returns the largest
// error, in frames, of the frame it gives for times around each sighting
// (from 5 ms before to 2 ms after), against the truth less the callback's
// least delay (a constant latency). Not counted: the first seconds, and the
// settling time after a jump.
int WorstFrameError(const Sightings& s, int seconds, const Jump& jump = {}) {
    constexpr int64_t START_NS = 5'000'000'000;
    const double nsPerFrame = 1e9 / s.trueRate;
    uint64_t seed = 12345;
    FrameClock clock;
    int worst = 0;
    int64_t slip = 0, skipped = 0;
    for (int k = 0; k < seconds * PERIODS_PER_SECOND; ++k) {
        if (k == jump.jumpAt) {
            slip = jump.slipNs;
            skipped = jump.skipFrames;
        }
        const int64_t frames = int64_t{k} * PERIOD + skipped;  // since the first
        // The true time of a frame since the first.
        auto trueNs = [&](double f) { return START_NS + slip + (f - skipped) * nsPerFrame; };
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const int64_t late =
            LEAST_LATE_NS + FloorOfSecond(s, k / PERIODS_PER_SECOND) +
            (k % s.onTimeEvery == 0 ? 0
                                    : static_cast<int64_t>((seed >> 33) % uint64_t(s.maxLateNs)));
        const int64_t periodNs = static_cast<int64_t>(std::llround(trueNs(double(frames))));
        clock.Observe(static_cast<uint32_t>(s.firstFrame + frames), periodNs + late, s.nominalRate);
        const bool settling = k < s.countFromSecond * PERIODS_PER_SECOND ||
                              (jump.jumpAt >= 0 && k >= jump.jumpAt &&
                               k < jump.jumpAt + jump.settleSeconds * PERIODS_PER_SECOND);
        if (settling) continue;
        for (int64_t dt : {-5'000'000, -1'000'000, 0, 700'000, 2'000'000}) {
            const int64_t t = periodNs + dt;
            const double truth = double(frames) + double(t - LEAST_LATE_NS - periodNs) / nsPerFrame;
            const uint32_t expected =
                s.firstFrame + static_cast<uint32_t>(static_cast<int64_t>(std::llround(truth)));
            const int error = static_cast<int32_t>(clock.FrameAt(t) - expected);
            worst = std::max(worst, std::abs(error));
        }
    }
    return worst;
}

TEST(MidiFrameClock, MapsDueTimesToTheirFramesHoweverLateThePeriodsAreSeen) {
    const struct {
        const char* what;
        Sightings sightings;
    } CASES[] = {
        {"a quiet machine", {48000, 48000, 50'000, 1}},
        {"a busy machine", {48000, 48000, 4'000'000, 20}},
        {"one period in fifty seen in time", {48000, 48000, 8'000'000, 50}},
        // A rate off the nominal one is found after 4 s.
        {"a crystal 150 ppm fast", {48000 * (1 + 150e-6), 48000, 4'000'000, 20, 1000, 0, 5}},
        {"a crystal 200 ppm slow", {48000 * (1 - 200e-6), 48000, 4'000'000, 20, 1000, 0, 5}},
        {"the frame count wraps", {48000, 48000, 4'000'000, 20, 0xFFFFFFFFu - 5 * 48000}},
        {"the least delay up to 15 us more from second to second",
         {48000, 48000, 4'000'000, 20, 1000, 15'000}},
        {"that, and a crystal 100 ppm slow",
         {48000 * (1 - 100e-6), 48000, 4'000'000, 20, 1000, 15'000, 5}},
    };
    for (const auto& c : CASES) EXPECT_LE(WorstFrameError(c.sightings, 20), 1) << c.what;
}

// Where the least delay of the sightings wanders from second to second by
// tens of microseconds (a machine busy with other work), the frame of a
// given time stays put within every second but for its rounding: the line
// is not tilted back and forth by the wander.
TEST(MidiFrameClock, AWanderingLeastDelayMovesNoFrameWithinASecond) {
    for (int64_t spread : {20'000, 60'000}) {
        const Sightings s{48000, 48000, 2'000'000, 10, 1000, spread};
        FrameClock clock;
        constexpr int64_t START_NS = 5'000'000'000;
        const double nsPerFrame = 1e9 / 48000;
        uint64_t seed = 777;
        int worstMove = 0;
        uint32_t lowest[PERIODS_PER_SECOND], highest[PERIODS_PER_SECOND];
        for (int k = 0; k < 20 * PERIODS_PER_SECOND; ++k) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            const int64_t late =
                LEAST_LATE_NS + FloorOfSecond(s, k / PERIODS_PER_SECOND) +
                (k % s.onTimeEvery == 0 ? 0 : static_cast<int64_t>((seed >> 33) % 2'000'000));
            const int64_t periodNs = START_NS + std::llround(k * PERIOD * nsPerFrame);
            clock.Observe(1000 + k * PERIOD, periodNs + late, 48000);
            // The frames, seen from each period of a second, of the times of
            // that second's periods.
            const int second = k / PERIODS_PER_SECOND;
            if (second < 2) continue;
            const int64_t secondNs = START_NS + std::llround(second * 48000 * nsPerFrame);
            for (int i = 0; i < PERIODS_PER_SECOND; ++i) {
                const uint32_t f = clock.FrameAt(secondNs + std::llround(i * PERIOD * nsPerFrame));
                if (k % PERIODS_PER_SECOND == 0) {
                    lowest[i] = highest[i] = f;
                } else {
                    lowest[i] = std::min(lowest[i], f);
                    highest[i] = std::max(highest[i], f);
                }
                worstMove = std::max(worstMove, static_cast<int>(highest[i] - lowest[i]));
            }
        }
        EXPECT_LE(worstMove, 1) << "least delay wandering over " << spread / 1000 << " us";
    }
}

// The frame count jumps when the server loses time (an xrun) or skips
// ahead; a second later the frames are exact again. A small loss is taken
// for lateness until the blocks before it have passed (16 s).
TEST(MidiFrameClock, DrawsTheLineAnewWhenTheFrameCountJumps) {
    const struct {
        const char* what;
        Jump jump;
    } CASES[] = {
        {"the frames come 1.5 ms later from then on", {5 * PERIODS_PER_SECOND, 1'500'000, 0}},
        {"the frames come 20 ms later", {5 * PERIODS_PER_SECOND, 20'000'000, 0}},
        {"the count skips a second ahead", {5 * PERIODS_PER_SECOND, 0, 48000}},
        {"the count goes on after a pause of a second", {5 * PERIODS_PER_SECOND, 1'000'000'000, 0}},
    };
    for (const auto& c : CASES)
        EXPECT_LE(WorstFrameError({48000, 48000, 1'000'000, 10}, 10, c.jump), 1) << c.what;
}

}  // namespace
