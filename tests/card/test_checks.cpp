// The checks the card must pass, on the simulated clock, driven through its
// ports as the program drives it.
#include <gtest/gtest.h>

#include <algorithm>

#include "card_fixture.h"
#include "platform/clock.h"
#include "platform/mpu401.h"
#include "platform/pic.h"
#include "platform/ports.h"

namespace {

constexpr uint8_t RESET = 0xFF, ACK = 0xFE;
constexpr uint8_t TEMPO = 0xE0, TIMEBASE_120 = 0xC5, CLOCKS_PER_BEAT = 0xE4,
                  BEATS_PER_MEASURE = 0xE6, CTH_RATE = 0xE7, ACTIVE_TRACKS = 0xEC;
constexpr uint8_t CLEAR_PLAY_COUNTERS = 0xB8, PLAY_START = 0x0A, PLAY_CONTINUE = 0x0B,
                  PLAY_STOP = 0x05, RECORD_START_MIDI_START = 0x22, RECORD_STOP_ALL = 0x15;
constexpr uint8_t CONDUCTOR_ON = 0x8F, CONDUCTOR_OFF = 0x8E, CTH_ON = 0x95, CTH_OFF = 0x94,
                  METRONOME_ACCENTS = 0x85, METRONOME_OFF = 0x84, STOP_MODE_TIMING = 0x34,
                  STOP_MODE_DATA_ON = 0x8B, STOP_MODE_DATA_OFF = 0x8A, MEASURE_END_ON = 0x8D;
constexpr uint8_t REQUEST_TEMPO = 0xAF;
constexpr int64_t TICK_120 = 60'000'000'000 / (120 * 120);

using Checks = CardTest;

// Tempo 120, timebase 120, 4/4 beats of a quarter note.
void FourFour() {
    program.Command(RESET);
    program.Command(TEMPO, {120});
    program.Command(TIMEBASE_120);
    program.Command(CLOCKS_PER_BEAT, {24});
    program.Command(BEATS_PER_MEASURE, {4});
}

void MaskLine() {
    OutPort(PIC_MASK_PORT, static_cast<uint8_t>(InPort(PIC_MASK_PORT) | (1u << program.line)));
}
void UnmaskLine() {
    OutPort(PIC_MASK_PORT, static_cast<uint8_t>(InPort(PIC_MASK_PORT) & ~(1u << program.line)));
}

std::vector<uint8_t> Bytes(const std::vector<ReadByte>& read) {
    std::vector<uint8_t> out;
    for (const ReadByte& r : read) out.push_back(r.value);
    return out;
}

// 1. The probe finds the card in one reset.
TEST_F(Checks, ProbeFindsTheCardInOneReset) {
    MaskLine();
    InPort(MPU_DATA_PORT);
    EXPECT_EQ(InPort(MPU_STATUS_PORT) & 0x40, 0);
    EXPECT_EQ(InPort(MPU_STATUS_PORT), 0xBF);  // nothing to read, the other bits 1
    OutPort(MPU_COMMAND_PORT, RESET);
    EXPECT_EQ(InPort(MPU_STATUS_PORT), 0x3F);
    EXPECT_EQ(InPort(MPU_DATA_PORT), ACK);
    EXPECT_EQ(InPort(MPU_STATUS_PORT) & 0x80, 0x80);
    EXPECT_EQ(InPort(MPU_DATA_PORT), 0xFE);  // reading empty
}

// 2 (the card's part). The program's poll budget is the driver's; the card
// holds an unread acknowledge, and a second reset empties the FIFO and
// acknowledges once.
TEST_F(Checks, SecondResetFindsTheCardWhoseFirstAnswerWasMissed) {
    MaskLine();
    OutPort(MPU_COMMAND_PORT, RESET);
    for (int i = 0; i < 10'000; ++i) InPort(MPU_STATUS_PORT);  // a budget spent elsewhere
    OutPort(MPU_COMMAND_PORT, RESET);
    EXPECT_EQ(InPort(MPU_DATA_PORT), ACK);
    EXPECT_EQ(InPort(MPU_STATUS_PORT) & 0x80, 0x80);
}

// 3. The first request on tick 0; a note on tick 0 and its end 120 ticks later.
TEST_F(Checks, TrackRequestOnTickZeroAndNoteTiming) {
    FourFour();
    program.Command(ACTIVE_TRACKS, {0x01});
    program.Command(CLEAR_PLAY_COUNTERS);
    program.replies[0] = {{0x00, 0x90, 0x3C, 0x40}, {0x78, 0x90, 0x3C, 0x00}};
    program.Command(PLAY_START);
    int64_t t0 = program.lastCommandNs;
    RunUntil(t0 + 700 * MS);
    ASSERT_GE(program.requests.size(), 3u);
    EXPECT_EQ(program.requests[0].timeNs, TickNs(t0, 0));
    EXPECT_EQ(program.requests[0].owner, 0);
    EXPECT_EQ(program.requests[1].timeNs, TickNs(t0, 0));  // timing 0: asked again at once
    std::vector<HeardMessage> notes = heard.Channel(0x90);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].bytes, (std::vector<uint8_t>{0x90, 0x3C, 0x40}));
    EXPECT_EQ(notes[0].timeNs, TickNs(t0, 0));
    EXPECT_EQ(notes[1].bytes, (std::vector<uint8_t>{0x90, 0x3C, 0x00}));
    EXPECT_EQ(notes[1].timeNs, TickNs(t0, 120));
    EXPECT_EQ(notes[1].timeNs - notes[0].timeNs, 500 * MS);
}

// 4. A lone 0xF8 makes the card ask again exactly 240 ticks later.
TEST_F(Checks, LoneOverflowAsksAgainAfter240Ticks) {
    FourFour();
    program.Command(ACTIVE_TRACKS, {0x01});
    program.Command(CLEAR_PLAY_COUNTERS);
    program.Command(PLAY_START);
    int64_t t0 = program.lastCommandNs;
    RunUntil(TickNs(t0, 500));
    ASSERT_GE(program.requests.size(), 3u);
    EXPECT_EQ(program.requests[0].timeNs, TickNs(t0, 0));
    EXPECT_EQ(program.requests[1].timeNs, TickNs(t0, 240));
    EXPECT_EQ(program.requests[2].timeNs, TickNs(t0, 480));
}

// 5. Two tracks, events on the same tick: asked in track order, both sound then.
TEST_F(Checks, TwoTracksAskedInOrderAndSoundOnTheSameTick) {
    FourFour();
    program.Command(ACTIVE_TRACKS, {0x03});
    program.Command(CLEAR_PLAY_COUNTERS);
    program.replies[0] = {{0x0A, 0x90, 0x3C, 0x40}};
    program.replies[1] = {{0x0A, 0x91, 0x40, 0x40}};
    program.Command(PLAY_START);
    int64_t t0 = program.lastCommandNs;
    RunUntil(TickNs(t0, 20));
    ASSERT_GE(program.requests.size(), 4u);
    EXPECT_EQ(program.requests[0].owner, 0);
    EXPECT_EQ(program.requests[1].owner, 1);
    EXPECT_EQ(program.requests[2].owner, 0);
    EXPECT_EQ(program.requests[3].owner, 1);
    EXPECT_EQ(program.requests[2].timeNs, TickNs(t0, 10));
    std::vector<HeardMessage> notes = heard.Channel(0x90);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].bytes[0], 0x90);
    EXPECT_EQ(notes[1].bytes[0], 0x91);
    EXPECT_EQ(notes[0].timeNs, TickNs(t0, 10));
    EXPECT_EQ(notes[1].timeNs, TickNs(t0, 10));
}

int Count(const std::vector<uint8_t>& bytes, uint8_t value) {
    return static_cast<int>(std::count(bytes.begin(), bytes.end(), value));
}

// 6. All-end after the last track and the conductor: once, after the 0xFE of
// the command in progress.
TEST_F(Checks, AllEndOnceAfterTheCommandInProgress) {
    FourFour();
    program.Command(ACTIVE_TRACKS, {0x01});
    program.Command(CONDUCTOR_ON);
    program.Command(CLEAR_PLAY_COUNTERS);
    program.replies[0] = {{0x00, 0xFC}};
    bool sent = false;
    // As the play stream does when its last track ends: conductor off.
    program.onByte = [&](uint8_t b) {
        if (b == 0xF0 && !sent) {
            sent = true;
            program.Command(CONDUCTOR_OFF);
        }
    };
    program.Command(PLAY_START);
    RunUntil(MachineNowNs() + 2000 * MS);
    std::vector<uint8_t> bytes = Bytes(program.received);
    ASSERT_EQ(Count(bytes, 0xFC), 1);
    auto end = std::find(bytes.begin(), bytes.end(), 0xFC);
    EXPECT_EQ(*(end - 1), ACK);
    EXPECT_EQ(program.requests.size(), 2u);  // the track, the conductor once
}

TEST_F(Checks, AllEndOnceAfterTheConductorEnds) {
    FourFour();
    program.Command(ACTIVE_TRACKS, {0x01});
    program.Command(CONDUCTOR_ON);
    program.Command(CLEAR_PLAY_COUNTERS);
    program.replies[0] = {{0x00, 0xFC}};
    program.replies[CONDUCTOR_OWNER] = {{0x00, 0xFC}};
    program.Command(PLAY_START);
    RunUntil(MachineNowNs() + 2000 * MS);
    std::vector<uint8_t> bytes = Bytes(program.Messages());
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xF0, 0xF9, 0xFC}));
}

// 7. Clock-to-host at rate 96, and a conductor 0xE7 48 in a bar's last beat.
TEST_F(Checks, ClockToHostRateChangesAtTheBarLine) {
    FourFour();
    program.Command(CTH_RATE, {96});
    program.Command(ACTIVE_TRACKS, {0x00});
    program.Command(CONDUCTOR_ON);
    program.Command(CLEAR_PLAY_COUNTERS);
    program.replies[CONDUCTOR_OWNER] = {{0xEF, 0xF8}, {0xA1, 0xE7, 48}};  // 0xE7 48 on tick 400
    program.Command(CTH_ON);
    int64_t t0 = program.lastCommandNs;
    program.Command(PLAY_START);
    RunUntil(TickNs(t0, 530));
    std::vector<int64_t> fd = program.TimesOf(0xFD);
    std::vector<int64_t> want;
    for (int k = 0; k <= 480; k += 24) want.push_back(TickNs(t0, k));
    for (int k = 492; k <= 528; k += 12) want.push_back(TickNs(t0, k));
    EXPECT_EQ(fd, want);
}

// 8. Notes at ticks 470 and 500 of a 4/4 take, overflows, and record stop.
struct RecordCase {
    bool measureEnd;
    std::vector<std::vector<uint8_t>> messages;  // handed over, in order
};

class RecordTake : public CardTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordTake, TimingBytesAddUpToTheTicks) {
    FourFour();
    if (GetParam().measureEnd) program.Command(MEASURE_END_ON);
    program.Command(CLEAR_PLAY_COUNTERS);
    program.Command(RECORD_START_MIDI_START);
    int64_t t0 = program.lastCommandNs;
    MidiInAt(TickNs(t0, 470) + 1000, {0x90, 0x3C, 0x40});
    MidiInAt(TickNs(t0, 500) + 1000, {0x90, 0x3C, 0x00});
    RunUntil(TickNs(t0, 800) + 1000);
    program.Command(RECORD_STOP_ALL);
    RunUntil(MachineNowNs() + MS);
    // Group the bytes read by the moment they were read.
    std::vector<std::vector<uint8_t>> groups;
    int64_t last = -1;
    for (const ReadByte& r : program.received) {
        if (r.timeNs != last) groups.emplace_back();
        groups.back().push_back(r.value);
        last = r.timeNs;
    }
    // The 4/4 set-up's acknowledges come first, in one group.
    ASSERT_FALSE(groups.empty());
    groups.erase(groups.begin());
    EXPECT_EQ(groups, GetParam().messages);
}

INSTANTIATE_TEST_SUITE_P(Checks, RecordTake,
                         ::testing::Values(RecordCase{false,
                                                      {{0xF8},
                                                       {0xE6, 0x90, 0x3C, 0x40},
                                                       {0x1E, 0x3C, 0x00},
                                                       {0xF8},
                                                       {ACK, 0x3C, 0xFC}}},
                                           RecordCase{true,
                                                      {{0xF8},
                                                       {0xE6, 0x90, 0x3C, 0x40},
                                                       {0x0A, 0xF9},
                                                       {0x14, 0x3C, 0x00},
                                                       {0xF8},
                                                       {ACK, 0x3C, 0xFC}}}),
                         [](const ::testing::TestParamInfo<RecordCase>& info) {
                             return info.param.measureEnd ? "WithMeasureEnd" : "Plain";
                         });

// 9. Stopping play while a note is on sends its note-off.
TEST_F(Checks, PlayStopSwitchesOffTheSoundingNote) {
    FourFour();
    program.Command(ACTIVE_TRACKS, {0x01});
    program.Command(CLEAR_PLAY_COUNTERS);
    program.replies[0] = {{0x00, 0x92, 0x3C, 0x40}};
    program.Command(PLAY_START);
    RunUntil(MachineNowNs() + 100 * MS);
    program.Command(PLAY_STOP);
    int64_t stopNs = program.lastCommandNs;
    std::vector<HeardMessage> notes = heard.Channel(0x90);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].bytes, (std::vector<uint8_t>{0x92, 0x3C, 0x00}));
    EXPECT_EQ(notes[1].timeNs, stopNs);
    std::vector<HeardMessage> controllers = heard.Channel(0xB0);
    ASSERT_EQ(controllers.size(), 1u);  // the all-notes-off of the played channel
    EXPECT_EQ(controllers[0].bytes, (std::vector<uint8_t>{0xB2, 0x7B, 0x00}));
}

// 10. The lead-in: 4/4, two bars, tempo 120.
TEST_F(Checks, LeadInCountsFortyOneClocksToHostThenTheSongStarts) {
    FourFour();
    program.Command(CTH_RATE, {96});
    program.Command(CONDUCTOR_ON);
    program.Command(ACTIVE_TRACKS, {0x01});
    program.Command(CLEAR_PLAY_COUNTERS);
    program.replies[0] = {{0x00, 0x90, 0x3C, 0x40}};
    int counted = 0;
    program.onByte = [&](uint8_t b) {
        if (b == 0xFD && ++counted == 41) {
            program.Command(STOP_MODE_DATA_OFF);
            program.Command(PLAY_START);
        }
    };
    program.Command(STOP_MODE_TIMING);
    program.Command(CTH_ON);
    int64_t t0 = program.lastCommandNs;
    size_t markAt = program.received.size();
    program.Command(METRONOME_ACCENTS);
    program.Command(STOP_MODE_DATA_ON);
    RunUntil(TickNs(t0, 1200));

    ASSERT_GT(program.received.size(), markAt + 1);
    EXPECT_EQ(program.received[markAt - 1].value, ACK);  // 0x95's
    EXPECT_EQ(program.received[markAt].value, 0xF8);     // the start mark after it
    std::vector<int64_t> fd = program.TimesOf(0xFD);
    ASSERT_GE(fd.size(), 42u);
    for (int k = 0; k < 41; ++k) EXPECT_EQ(fd[k], TickNs(t0, 24 * k)) << k;
    EXPECT_EQ(fd[40] - fd[0], 4000 * MS);
    EXPECT_EQ(fd[41], TickNs(t0, 961));  // the song's tick 0
    ASSERT_GE(heard.clicks.size(), 10u);
    for (int k = 0; k <= 8; ++k) {
        EXPECT_EQ(heard.clicks[k].timeNs, TickNs(t0, 120 * k)) << k;
        EXPECT_EQ(heard.clicks[k].accent, k % 4 == 0) << k;
    }
    EXPECT_EQ(heard.clicks[9].timeNs, TickNs(t0, 961 + 120));  // no doubled click at 961
    EXPECT_FALSE(heard.clicks[9].accent);
    std::vector<HeardMessage> notes = heard.Channel(0x90);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].timeNs, TickNs(t0, 961));
}

// 11. Stop after a bar and a half, continue: the rest comes as it was due.
TEST_F(Checks, ContinueResumesWhereTheStopLeft) {
    FourFour();
    program.Command(CTH_RATE, {96});
    program.Command(ACTIVE_TRACKS, {0x01});
    program.Command(CLEAR_PLAY_COUNTERS);
    program.replies[0].push_back({0x00, 0x90, 0x3C, 0x40});
    for (uint8_t n = 1; n < 20; ++n)
        program.replies[0].push_back({0x78, 0x90, uint8_t(0x3C + n), 0x40});
    program.Command(CTH_ON);
    int64_t t0 = program.lastCommandNs;
    program.Command(METRONOME_ACCENTS);
    program.Command(PLAY_START);
    RunUntil(TickNs(t0, 780) + 1000);
    program.Command(METRONOME_OFF);
    program.Command(CTH_OFF);
    program.Command(PLAY_STOP);
    size_t clicksBefore = heard.clicks.size();
    size_t fdBefore = program.TimesOf(0xFD).size();
    RunUntil(MachineNowNs() + 1000 * MS);
    program.Command(METRONOME_ACCENTS);
    program.Command(CTH_ON);
    int64_t c = program.lastCommandNs;
    program.Command(PLAY_CONTINUE);
    RunUntil(TickNs(c, 200));

    std::vector<HeardMessage> ons;
    for (const HeardMessage& m : heard.Channel(0x90))
        if (m.bytes[2] != 0) ons.push_back(m);
    ASSERT_GE(ons.size(), 9u);
    EXPECT_EQ(ons[6].timeNs, TickNs(t0, 720));
    EXPECT_EQ(ons[7].bytes[1], 0x3C + 7);
    EXPECT_EQ(ons[7].timeNs, TickNs(c, 59));  // due 60 ticks after the stop
    EXPECT_EQ(ons[8].timeNs, TickNs(c, 179));
    ASSERT_GE(heard.clicks.size(), clicksBefore + 2);
    EXPECT_EQ(heard.clicks[clicksBefore].timeNs, TickNs(c, 59));  // still on the beat
    EXPECT_FALSE(heard.clicks[clicksBefore].accent);
    EXPECT_EQ(heard.clicks[clicksBefore + 1].timeNs, TickNs(c, 179));  // bar 3
    EXPECT_TRUE(heard.clicks[clicksBefore + 1].accent);
    std::vector<int64_t> fd = program.TimesOf(0xFD);
    ASSERT_GT(fd.size(), fdBefore);
    EXPECT_EQ(fd[fdBefore], TickNs(c, 11));  // tick 792 of the run
}

// 12. A command written while a track request waits gets its data byte, and
// the reply its own, whichever the program reads first.
TEST_F(Checks, CommandDuringAnOpenRequestRequestReadFirst) {
    FourFour();
    program.Command(ACTIVE_TRACKS, {0x01});
    program.Command(CLEAR_PLAY_COUNTERS);
    MaskLine();
    program.Command(PLAY_START);
    int64_t t0 = program.lastCommandNs;
    RunUntil(TickNs(t0, 0) + 100 * US);  // the request waits in the FIFO
    OutPort(MPU_COMMAND_PORT, TEMPO);
    EXPECT_EQ(InPort(MPU_DATA_PORT), 0xF0);
    for (uint8_t b : {0x00, 0x90, 0x3C, 0x40}) OutPort(MPU_DATA_PORT, b);
    EXPECT_EQ(InPort(MPU_DATA_PORT), ACK);
    OutPort(MPU_DATA_PORT, 80);  // the tempo; the card asks again meanwhile
    EXPECT_EQ(InPort(MPU_DATA_PORT), 0xF0);
    OutPort(MPU_DATA_PORT, 0xF8);
    OutPort(MPU_COMMAND_PORT, REQUEST_TEMPO);
    EXPECT_EQ(InPort(MPU_DATA_PORT), ACK);
    EXPECT_EQ(InPort(MPU_DATA_PORT), 80);
    ASSERT_EQ(heard.Channel(0x90).size(), 1u);
    EXPECT_EQ(GetMpu401Counters().droppedData, 0u);
    EXPECT_EQ(GetMpu401Counters().badReply, 0u);
}

TEST_F(Checks, CommandDuringAnOpenRequestAcknowledgeReadFirst) {
    FourFour();
    program.Command(ACTIVE_TRACKS, {0x01});
    program.Command(CLEAR_PLAY_COUNTERS);
    MaskLine();
    program.Command(PLAY_START);
    int64_t t0 = program.lastCommandNs;
    RunUntil(TickNs(t0, 0) - 100 * US);
    OutPort(MPU_COMMAND_PORT, TEMPO);
    RunUntil(TickNs(t0, 0) + 100 * US);  // the request comes after the 0xFE
    EXPECT_EQ(InPort(MPU_DATA_PORT), ACK);
    EXPECT_EQ(InPort(MPU_DATA_PORT), 0xF0);
    for (uint8_t b : {0x00, 0x90, 0x3C, 0x40}) OutPort(MPU_DATA_PORT, b);
    OutPort(MPU_DATA_PORT, 80);  // the next request is not read yet: the tempo's
    EXPECT_EQ(InPort(MPU_DATA_PORT), 0xF0);
    OutPort(MPU_DATA_PORT, 0xF8);
    OutPort(MPU_COMMAND_PORT, REQUEST_TEMPO);
    EXPECT_EQ(InPort(MPU_DATA_PORT), ACK);
    EXPECT_EQ(InPort(MPU_DATA_PORT), 80);
    ASSERT_EQ(heard.Channel(0x90).size(), 1u);
    EXPECT_EQ(GetMpu401Counters().droppedData, 0u);
    UnmaskLine();
}

}  // namespace
