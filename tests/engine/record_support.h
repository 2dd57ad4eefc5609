// Reading a recorded take back with the model's readers: its bars as bytes,
// and its messages at their ticks from the take's start.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

#include "mpu/mpu_commands.h"
#include "mpu/record_capture.h"
#include "platform/clock.h"
#include "platform/mpu401.h"
#include "platform/scheduler.h"
#include "song/model.h"
#include "song/song_check.h"
#include "tests/engine/engine_support.h"
#include "tests/mpu/fake_mpu.h"

inline std::vector<Bytes> BarsOf(int track) {
    std::vector<Bytes> bars;
    for (BarNode* bar = songModel.barLists[track]; bar != nullptr; bar = bar->next) {
        Bytes bytes;
        for (StreamChunk* c = bar->firstChunk; c != nullptr; c = c->next)
            bytes.insert(bytes.end(), c->data, c->data + c->count);
        bars.push_back(bytes);
    }
    return bars;
}

struct TakeEvent {
    long tick;
    Bytes bytes;
    bool operator==(const TakeEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const TakeEvent& e) {
    out << e.tick << ":";
    for (uint8_t b : e.bytes) out << " " << std::hex << int(b) << std::dec;
    return out;
}

// The messages of a take with their ticks; every bar's timings must add up
// to its length.
inline std::vector<TakeEvent> EventsOf(int track) {
    std::vector<TakeEvent> events;
    StreamCursor cursor = CursorAtStart(songModel.barLists[track]);
    StreamItem item;
    long tick = 0;
    long barStart = 0;
    uint16_t bar = 1;
    for (;;) {
        const StreamCursor at = cursor;
        if (!NextStreamItem(cursor, item)) {
            ADD_FAILURE() << "the stream breaks off";
            break;
        }
        if (item.timing == STREAM_TIMING_OVERFLOW) {
            tick += OVERFLOW_TICKS;
            continue;
        }
        tick += item.timing;
        if (item.first == STREAM_END_OF_TRACK) break;
        if (item.first == STREAM_END_OF_BAR) {
            EXPECT_EQ(tick - barStart, BarLengthTicks(bar)) << "bar " << bar;
            barStart = tick;
            ++bar;
            continue;
        }
        Bytes bytes;
        for (uint32_t i = 1; i < item.length; ++i) bytes.push_back(PeekCursor(at, i));
        events.push_back({tick, bytes});
    }
    return events;
}

// Notes a take leaves sounding at its end (channel * 128 + key).
inline std::vector<int> NotesLeftSounding(const std::vector<TakeEvent>& events) {
    std::vector<int> sounding;
    for (const TakeEvent& e : events) {
        if ((e.bytes[0] & 0xF0) != 0x90) continue;
        const int key = (e.bytes[0] & 0x0F) * 128 + e.bytes[1];
        std::erase(sounding, key);
        if (e.bytes[2] != 0) sounding.push_back(key);
    }
    return sounding;
}

// The fake card hands bytes over; the interrupt reads them all.
inline void FeedCapture(const Bytes& bytes) {
    for (uint8_t b : bytes) fakeMpu.fifo.push_back(b);
    FakeMpuHandOver({});
    Delay(1);
    ASSERT_TRUE(fakeMpu.fifo.empty());
}

// A take through the machine's own card: MIDI IN bytes arrive at given
// ticks (or from a file a test names), the record stop waits for the end mark.
constexpr int TAKE = 1;  // the track a take goes to
inline constexpr int64_t WAIT_FOR_END_NS = 10'000 * MS;

// Arrivals in time order; one timed event at a time walks them, so that a
// dense take does not fill the machine's event table.
struct Arrival {
    int64_t atNs;
    std::vector<uint8_t> bytes;
};
inline std::deque<Arrival> arrivals;
inline size_t nextArrival = 0;

inline void Arrive(void*, int64_t) {
    const Arrival& a = arrivals[nextArrival++];
    Mpu401MidiIn(a.bytes.data(), static_cast<int>(a.bytes.size()));
    if (nextArrival < arrivals.size()) ScheduleAt(arrivals[nextArrival].atNs, Arrive, nullptr);
}

class CardTake : public CardEngine {
  protected:
    void Configure(MachineOptions& options) override {
        if (!smfPath_.empty()) options.midiIn = {"smf:" + smfPath_};
    }
    void SetUp() override {
        arrivals.clear();
        nextArrival = 0;
        CardEngine::SetUp();
        recordCapture = RecordCaptureState{};
    }
    void TearDown() override {
        FinishRecordTake();
        recordCapture = RecordCaptureState{};
        CardEngine::TearDown();
    }

    // The take into TAKE from the song start, the other tracks playing along.
    void StartTake() {
        CreateTrack(TAKE);
        ASSERT_TRUE(StartRecordTake(TAKE, 1, 0));
        songModel.playExcluded[TAKE] = 1;
        StartSong(true);
        startNs_ = MachineNowNs();
    }
    // Bytes arrive at MIDI IN just after the card's tick event n of the take
    // (tick 0 is one period after the start), so the card stamps them tick n.
    void ArriveAtTick(long tick, std::vector<uint8_t> bytes) {
        const int64_t at = startNs_ + std::llround((tick + 1) * TICK_NS) + 1000;
        ASSERT_TRUE(arrivals.empty() || arrivals.back().atNs <= at) << "in time order";
        arrivals.push_back({at, std::move(bytes)});
        if (arrivals.size() == nextArrival + 1) {
            ASSERT_NE(ScheduleAt(at, Arrive, nullptr), NO_EVENT);
        }
    }
    // Record stop, then the wait for the card's end mark.
    void StopTake() {
        MpuCommand(MPU_CMD_CLOCK_TO_HOST_OFF);
        MpuCommand(MPU_CMD_CONDUCTOR_OFF);
        MpuCommand(MPU_CMD_RECORD_STOP);
        engineSettings.transportState = TRANSPORT_STOPPED;
        const int64_t deadline = MachineNowNs() + WAIT_FOR_END_NS;
        while (!recordCapture.recordEnded && MachineNowNs() < deadline) {
            while (MpuCommandsPending()) SendNextQueuedMpuCommand();
            IdlePoll();
        }
        EXPECT_TRUE(recordCapture.recordEnded);
        FinishRecordTake();
        EXPECT_EQ(StreamInvariantProblem(TAKE), nullptr) << StreamInvariantProblem(TAKE);
    }

    std::string smfPath_;
    int64_t startNs_ = 0;
};
