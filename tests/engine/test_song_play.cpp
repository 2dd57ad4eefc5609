// Songs played through the machine's own card on the simulated clock: what
// its MIDI OUT carries, at which tick, and how runs end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "mpu/mpu_commands.h"
#include "platform/clock.h"
#include "platform/mpu401.h"
#include "tests/engine/engine_support.h"

namespace {

using SongPlay = CardEngine;

// Keeps the order in which the messages were heard, so a comparison against a list checks order as
// well as timing.
std::vector<long> Ticks(const std::vector<CardEngine::TimedMessage>& messages) {
    std::vector<long> ticks;
    for (const auto& m : messages) ticks.push_back(m.tick);
    return ticks;
}

// A 4/4 bar is 480 ticks, so the second bar's notes at 0 and 240 are due at 480 and 720. Channels
// are stored from zero: channel 2 gives status 0x92.
TEST_F(SongPlay, NotesSoundAtTheirTicksOnTheTracksChannel) {
    MakeTrack(0, Concat({NotesBar({0, 120, 240, 360}), NotesBar({0, 240}), END_BAR}))->channel = 2;
    StartSong();
    RunUntilStopped(10'000);
    EXPECT_EQ(engineSettings.transportState, TRANSPORT_STOPPED) << "the song ends by itself";
    StopSong();
    const auto notes = NoteOns();
    EXPECT_EQ(Ticks(notes), (std::vector<long>{0, 120, 240, 360, 480, 720}));
    for (const auto& n : notes) EXPECT_EQ(n.bytes[0], 0x92);
    int ons = 0, offs = 0;
    // A note is ended by a note-on with velocity 0, so the third byte alone tells the two kinds
    // apart.
    for (const auto& m : Played()) ((m.bytes[2] != 0) ? ons : offs)++;
    EXPECT_EQ(ons, offs) << "every note ended";
}

TEST_F(SongPlay, HalfASecondIsOneHundredAndTwentyTicks) {
    MakeTrack(0, Concat({NotesBar({0, 120}), END_BAR}));
    StartSong();
    RunUntilStopped(10'000);
    StopSong();
    std::vector<int64_t> times;
    for (const HeardMessage& m : heardMessages)
        if (m.bytes.size() == 3 && m.bytes[0] == 0x90 && m.bytes[2] != 0) times.push_back(m.timeNs);
    ASSERT_EQ(times.size(), 2u);
    // The tolerance is 50 microseconds, while a tick at this tempo lasts about 4.17 ms, so a note
    // one tick off its place fails.
    EXPECT_NEAR(static_cast<double>(times[1] - times[0]), 500.0 * MS, 0.05 * MS);
}

// A key that transposition would push outside 0 to 127 sounds untransposed instead of being
// clamped: 60 + 12 gives 72, but 120 + 12 = 132 stays 120 and 5 - 12 = -7 stays 5.
TEST_F(SongPlay, TranspositionStaysWithinRange) {
    MakeTrack(0, Concat({NotesBar({0}, 60), NotesBar({0}, 120), END_BAR}))->transpose = 12;
    MakeTrack(1, Concat({NotesBar({0}, 5), END_BAR}))->transpose = -12;
    StartSong();
    RunUntilStopped(10'000);
    StopSong();
    std::vector<std::pair<long, int>> heard;
    for (const auto& n : NoteOns()) heard.push_back({n.tick, n.bytes[1]});
    // Two tracks sound at tick 0, and their order within the tick is not part of what is tested.
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::pair<long, int>>{{0, 5}, {0, 72}, {480, 120}}));
}

// Track 1 is not muted, yet it stays silent because tracks 2 and 3 are soloed.
TEST_F(SongPlay, MuteAndSolo) {
    MakeTrack(0, Concat({NotesBar({0}, 60), END_BAR}))->mute = 1;
    MakeTrack(1, Concat({NotesBar({0}, 61), END_BAR}))->channel = 1;
    MakeTrack(2, Concat({NotesBar({0}, 62), END_BAR}))->channel = 2;
    MakeTrack(3, Concat({NotesBar({0}, 63), END_BAR}))->channel = 3;
    songModel.trackHeaders[2]->solo = 1;
    songModel.trackHeaders[3]->solo = 1;
    RecountTracks();
    StartSong();
    RunUntilStopped(10'000);
    StopSong();
    std::vector<int> keys;
    for (const auto& n : NoteOns()) keys.push_back(n.bytes[1]);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<int>{62, 63}));
}

// The loop is 960 ticks long. Its notes at 100 and 480 + 300 = 780 return at 1060 and 1740, and
// the third pass begins with 1920 + 100 = 2020.
TEST_F(SongPlay, ATwoBarLoopRestartsExactlyAtTheEndOfBarTwo) {
    TrackHeader* loop = MakeTrack(0, Concat({NotesBar({100}, 60), NotesBar({300}, 62), END_BAR}));
    loop->loop = 1;
    // A plain track keeps the song going for five bars.
    MakeTrack(1, Concat({NotesBar({0}, 40), NotesBar({}, 40), NotesBar({}, 40), NotesBar({}, 40),
                         NotesBar({0}, 40), END_BAR}))
        ->channel = 1;
    RecountTracks();
    StartSong();
    // At 240 ticks a second this is about 2160 ticks: past the fifth loop note at 2020, but before
    // the plain track ends at 2400.
    RunUntilStopped(9'000);
    StopSong();
    std::vector<long> loopTicks;
    for (const auto& n : NoteOns())
        if (n.bytes[0] == 0x90) loopTicks.push_back(n.tick);
    ASSERT_GE(loopTicks.size(), 5u);
    loopTicks.resize(5);
    EXPECT_EQ(loopTicks, (std::vector<long>{100, 780, 1060, 1740, 2020}));
}

// Quantizing moves notes both ways: 28 and 89 are delayed to 30 and 90, while 62 has to sound two
// ticks earlier than written.
TEST_F(SongPlay, PlayQuantizeTakesTheNearestGridPoint) {
    MakeTrack(0, Concat({NotesBar({28, 62, 89}, 60, 0x90), END_BAR}))->quantize = 5;
    StartSong();
    RunUntilStopped(10'000);
    StopSong();
    const auto ons = NoteOns();
    ASSERT_EQ(ons.size(), 3u);
    EXPECT_EQ(Ticks(ons), (std::vector<long>{30, 60, 90}));
}

TEST_F(SongPlay, ThreeSongTracksShareOneInterfaceTrackInTimeOrder) {
    MakeTrack(0, Concat({NotesBar({0, 90}, 60), END_BAR}));
    MakeTrack(7, Concat({NotesBar({30, 120}, 61), END_BAR}))->channel = 7;
    MakeTrack(14, Concat({NotesBar({60, 150}, 62), END_BAR}))->channel = 14;
    StartSong();
    // Tracks 0, 7 and 14 all map to bit 0. The mask is read before the run because its bits are
    // cleared as tracks end.
    EXPECT_EQ(dispatchState.activeTrackMask, 0x01);
    RunUntilStopped(10'000);
    StopSong();
    std::vector<std::pair<long, int>> heard;
    for (const auto& n : NoteOns()) heard.push_back({n.tick, n.bytes[0]});
    // The list is deliberately not sorted: the order heard must itself be the merged time order.
    EXPECT_EQ(heard, (std::vector<std::pair<long, int>>{
                         {0, 0x90}, {30, 0x97}, {60, 0x9E}, {90, 0x90}, {120, 0x97}, {150, 0x9E}}));
}

TEST_F(SongPlay, ASignatureChangeTakesEffectAtTheBarLine) {
    // 4/4 for four bars, then 6/8 (360 ticks a bar, clock-to-host every 12 ticks).
    AppendSignature(1, 4, 4, 120);
    AppendSignature(5, 6, 8, 120);
    // 0xF8 stands for 240 ticks without an event, so the bar adds up to 30 + 240 + 90 = 360 ticks.
    Bytes sixEight = {0, 0x90, 50, 0x64, 30, 0x90, 50, 0, 0xF8, 90, 0xF9};
    MakeTrack(0, Concat({NotesBar({0}), NotesBar({0}), NotesBar({0}), NotesBar({0}), sixEight,
                         sixEight, END_BAR}));
    StartSong();
    // Ten seconds are about 2400 ticks at this tempo, so the run is cut off inside bar 6 (2280 to
    // 2640), which agrees with the bar counter checked below.
    RunUntilStopped(10'000);
    StopSong();
    EXPECT_EQ(Ticks(NoteOns()), (std::vector<long>{0, 480, 960, 1440, 1920, 2280}));
    // Clock-to-host every 24 ticks in bar 4, every 12 from bar 5.
    std::vector<long> clockTicks;
    // Dividing by the fixed TICK_NS works here because both signatures keep the same tempo.
    const int64_t zero = TickZeroNs();
    for (const SeenByte& s : seenBytes)
        if (s.value == 0xFD) clockTicks.push_back(std::lround((s.timeNs - zero) / TICK_NS));
    auto has = [&clockTicks](long t) {
        return std::find(clockTicks.begin(), clockTicks.end(), t) != clockTicks.end();
    };
    EXPECT_TRUE(has(1896));
    // 1908 lies halfway between two 24-tick clocks, so a clock there would mean that the new
    // spacing began before the bar line at 1920.
    EXPECT_FALSE(has(1908));
    EXPECT_TRUE(has(1920));
    EXPECT_TRUE(has(1932));
    EXPECT_EQ(engineSettings.beatsPerBar, 6);
    EXPECT_EQ(engineSettings.beatUnit, 8);
    EXPECT_EQ(dispatchState.barCounter, 6);
}

TEST_F(SongPlay, ATempoChangeReachesTheInterfaceThroughTheConductor) {
    AppendSignature(1, 4, 4, 120);
    AppendSignature(2, 4, 4, 60);
    MakeTrack(0, Concat({NotesBar({0}), NotesBar({0, 120, 240}), END_BAR}));
    StartSong();
    RunUntilStopped(10'000);
    StopSong();
    // Times are compared instead of ticks, since the length of a tick is what changes.
    std::vector<int64_t> times;
    for (const HeardMessage& m : heardMessages)
        if (m.bytes.size() == 3 && m.bytes[0] == 0x90 && m.bytes[2] != 0) times.push_back(m.timeNs);
    ASSERT_EQ(times.size(), 4u);
    // The change reaches the interface within 12 ticks of the bar line; from
    // then on a quarter lasts one second.
    EXPECT_GE(times[2] - times[1], 950 * MS);
    // At worst 12 ticks still run at the old tempo: 12 x 4.17 ms + 108 x 8.33 ms = 950 ms. A
    // change exactly on the bar line would give 1000 ms, which this bound excludes.
    EXPECT_LT(times[2] - times[1], 1000 * MS);
    EXPECT_NEAR(static_cast<double>(times[3] - times[2]), 1000.0 * MS, 0.05 * MS);
}

TEST_F(SongPlay, ASongWhoseTracksAllEndStopsByItself) {
    MakeTrack(0, Concat({NotesBar({0}), END_BAR}));
    MakeTrack(8, Concat({NotesBar({0}), NotesBar({0}), END_BAR}))->channel = 1;
    StartSong();
    // Track 8 belongs to a second interface track, so two bits are set and the song must outlast
    // track 0, which ends a bar earlier.
    EXPECT_EQ(dispatchState.activeTrackMask, 0x03);
    RunUntilStopped(10'000);
    EXPECT_EQ(engineSettings.transportState, TRANSPORT_STOPPED);
    EXPECT_EQ(dispatchState.activeTrackMask, 0);
    // Stopped at the end of bar 2 (tick 960): the conductor was switched off,
    // and the interface's all-end that follows finds the transport stopped.
    const int64_t endTick = std::lround((MachineNowNs() - TickZeroNs()) / TICK_NS);
    EXPECT_GE(endTick, 960);
    EXPECT_LT(endTick, 1000);
    Delay(10);
    bool allEnd = false;
    for (const SeenByte& s : seenBytes) allEnd = allEnd || s.value == 0xFC;
    EXPECT_TRUE(allEnd);
    // The late all-end must not leave a command queued for a song that has already stopped.
    EXPECT_FALSE(MpuCommandsPending());
    StopSong();
}

// The pointer carries seven bits a byte, low byte first: 0x10 + 1 x 128 = 144.
TEST_F(SongPlay, ASongPositionPointerFromMidiInIsReported) {
    const uint8_t pointer[] = {0xF2, 0x10, 0x01};
    Mpu401MidiIn(pointer, 3);
    Delay(5);
    EXPECT_EQ(dispatchState.songPosition, 144);
    EXPECT_TRUE(dispatchState.songPositionReceived);
}

TEST_F(SongPlay, AnExternalContinueIsReported) {
    engineSettings.syncSource = SYNC_MIDI;
    MpuCommand(MPU_CMD_CLOCK_MIDI);
    // Real-time affection must be on before 0xFB arrives, as it makes the interface act on such
    // bytes from MIDI IN.
    MpuCommand(MPU_CMD_REAL_TIME_AFFECTION_ON);
    const uint8_t resume[] = {0xFB};
    Mpu401MidiIn(resume, 1);
    Delay(5);
    EXPECT_TRUE(dispatchState.continueReceived);
}

struct DamagedSong {
    const char* name;
    Bytes first, second;  // two damaged tracks
    bool firstLoops;
    // Expected note-ons of all three tracks together, including the two of the undamaged one.
    int noteOns;
};

class DamagedSongPlay : public CardEngine, public ::testing::WithParamInterface<DamagedSong> {};

// Track 2 is intact and must play both its bars whatever the damaged tracks beside it do.
TEST_P(DamagedSongPlay, NeverHangsAndSoundsTheTonesOnce) {
    MakeTrack(0, GetParam().first)->loop = GetParam().firstLoops;
    MakeTrack(1, GetParam().second)->channel = 1;
    MakeTrack(2, Concat({NotesBar({0}, 70), NotesBar({0}, 70), END_BAR}))->channel = 2;
    RecountTracks();
    StartSong();
    RunUntilStopped(10'000);
    // Checked before StopSong, which would otherwise hide a song that never ended.
    EXPECT_EQ(engineSettings.transportState, TRANSPORT_STOPPED) << "ended by itself";
    StopSong();
    // Three tones in all for two damaged tracks: the warning is not repeated for the second.
    EXPECT_EQ(tonesSounded, 3);
    EXPECT_EQ(playStream.damagedTrackCount, 2);
    int ons = 0, offs = 0;
    for (const auto& m : Played())
        if ((m.bytes[0] & 0xF0) == 0x90) ((m.bytes[2] != 0) ? ons : offs)++;
    EXPECT_EQ(ons, offs) << "no note left sounding";
    EXPECT_EQ(ons, GetParam().noteOns);
}

// In the first case a byte below 0x80 follows the 120-tick delay where a status belongs; one note
// from each damaged track plus two intact ones make 4. In the second every delay in the damaged
// bars is zero, so looping would never advance time; the first track sounds key 60 twice and is
// not repeated, giving 2 + 1 + 2 = 5. Its last note has no note-off in the data, yet must still be
// ended.
INSTANTIATE_TEST_SUITE_P(
    Streams, DamagedSongPlay,
    ::testing::Values(
        DamagedSong{"TimingWhereStatusShouldBe",
                    Concat({{0, 0x90, 60, 1, 0x78, 0x3C, 0x00, 0xF8, 0x78, 0xF9}, END_BAR}),
                    Concat({{0, 0x90, 61, 1, 0x78, 0x7F, 0x00, 0xF8, 0x78, 0xF9}, END_BAR}), false,
                    4},
        DamagedSong{"LoopOfNoTime",
                    Concat({{0, 0x90, 60, 1, 0, 0x90, 60, 0, 0, 0x90, 60, 1, 0, 0xF9}, END_BAR}),
                    Concat({{0, 0x90, 61, 1, 0, 0xFD, 0xF9}, END_BAR}), true, 5}),
    [](const ::testing::TestParamInfo<DamagedSong>& info) { return info.param.name; });

}  // namespace
