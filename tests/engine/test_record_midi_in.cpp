// Takes recorded through the machine's own card on the simulated clock: MIDI
// IN from a file played in from the record start, or bytes arriving at given
// moments, garbage among them; the take read back with the model's readers.
#include <gtest/gtest.h>

#include "platform/mpu401.h"
#include "tests/engine/record_support.h"
#include "tests/midi/midi_test_util.h"

namespace {

// A note about 1000 ms after the record start (2 ms later, so that it does
// not arrive on a tick's very moment), released with an 8n note-off.
class RecordFromFile : public CardTake {
  protected:
    RecordFromFile() {
        smfPath_ = miditest::TempPath("take.mid");
        miditest::WriteBytes(smfPath_, miditest::SmfBytes()
                                           .Header(0, 1, 1000)
                                           .Track({0x8F, 0x54, 0x90, 0x3C, 0x64,  // 1002 ms
                                                   0x83, 0x74, 0x80, 0x3C, 0x40,  // 1252 ms
                                                   0x00, 0xFF, 0x2F, 0x00})
                                           .bytes());
    }
};

TEST_F(RecordFromFile, NoteLandsOnTheTickItWasPlayed) {
    StartTake();
    RunUntilStopped(2000);
    StopTake();
    const std::vector<TakeEvent> events = EventsOf(TAKE);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NEAR(events[0].tick, 240, 1);
    EXPECT_EQ(events[0].bytes, (Bytes{0x90, 0x3C, 0x64}));
    EXPECT_NEAR(events[1].tick, 300, 1);
    EXPECT_EQ(events[1].bytes, (Bytes{0x90, 0x3C, 0x00}));
    EXPECT_TRUE(recordCapture.takeHasData);
    EXPECT_EQ(ChannelsSeenCount(), 1);
}

TEST_F(CardTake, PauseOf1000TicksAcrossTwoBarLines) {
    StartTake();
    ArriveAtTick(400, {0x90, 0x3C, 0x40});
    ArriveAtTick(1400, {0x80, 0x3C, 0x00});
    RunUntilStopped(1500 * 1000 / 240);
    StopTake();
    const std::vector<Bytes> bars = BarsOf(TAKE);
    ASSERT_GE(bars.size(), 4u);
    EXPECT_EQ(bars[0], (Bytes{0xF8, 160, 0x90, 0x3C, 0x40, 80, 0xF9}));
    EXPECT_EQ(bars[1], (Bytes{0xF8, 0xF8, 0x00, 0xF9}));
    EXPECT_EQ(bars[2], (Bytes{0xF8, 200, 0x90, 0x3C, 0x00, 40, 0xF9}));
    EXPECT_EQ(bars.back(), END_BAR);
}

TEST_F(CardTake, TakeKeepsTimeWithTheTrackPlayingAlong) {
    MakeTrack(0, Concat({NotesBar({0, 120, 240, 360}), NotesBar({0, 120, 240, 360}), END_BAR}));
    StartTake();
    ArriveAtTick(120, {0x91, 0x40, 0x50});
    ArriveAtTick(600, {0x91, 0x40, 0x00});
    RunUntilStopped(1000 * 1000 / 240);
    StopTake();
    EXPECT_EQ(EventsOf(TAKE),
              (std::vector<TakeEvent>{{120, {0x91, 0x40, 0x50}}, {600, {0x91, 0x40, 0x00}}}));
    std::vector<long> played;  // track 0's notes; the take's are echoed by MIDI thru
    for (const auto& m : NoteOns())
        if (m.bytes[0] == 0x90) played.push_back(m.tick);
    EXPECT_EQ(played, (std::vector<long>{0, 120, 240, 360, 480, 600, 720, 840}));
    EXPECT_EQ(LowestChannelSeen(), 1);
}

TEST_F(CardTake, GarbageAtMidiInIsDroppedAndTheTakeStaysWellFormed) {
    StartTake();
    const uint64_t badBefore = GetMpu401Counters().badMidiIn;
    ArriveAtTick(24, {0x3C, 0x40});                    // data bytes with no status
    ArriveAtTick(48, {0x90, 0xFE, 0x3C, 0xF8, 0x40});  // real-time bytes inside a message
    ArriveAtTick(72, {0xF7});                          // an end of exclusive alone
    ArriveAtTick(96, {0xF0, 0x01, 0x02, 0x03});        // broken off by the next status
    ArriveAtTick(120, {0x80, 0x3C, 0x00});
    ArriveAtTick(144, {0xF0, 0x04, 0x05});  // never ends
    RunUntilStopped(250 * 1000 / 240);
    StopTake();
    EXPECT_EQ(EventsOf(TAKE), (std::vector<TakeEvent>{{48, {0x90, 0x3C, 0x40}},
                                                      {48, {0xF0, 0x01, 0x02, 0x03, 0xF7}},
                                                      {120, {0x90, 0x3C, 0x00}}}));
    EXPECT_GE(GetMpu401Counters().badMidiIn - badBefore, 2u);
}

}  // namespace
