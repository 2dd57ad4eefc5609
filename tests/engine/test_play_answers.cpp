// The play stream's answers to track-data requests, byte for byte, against
// the fake card.
#include <gtest/gtest.h>

#include "mpu/mpu_commands.h"
#include "tests/engine/engine_support.h"
#include "tests/mpu/fake_mpu.h"

namespace {

using PlayAnswers = FakeCardEngine;

// One bar: a note-on at tick 100 and its note-off at 200 (4/4).
Bytes NoteAt100(uint8_t key) {
    // Timings count from the event before, so the overflow of 240 and the 40 after the note-off
    // fill the bar: 100 + 100 + 240 + 40 = 480.
    return {100, 0x90, key, 0x64, 100, 0x90, key, 0x00, 0xF8, 40, 0xF9};
}

// Slots 0, 7 and 14 all answer request 0xF0, and their channels 0, 1 and 2 tell them apart. All
// three notes fall on tick 100: the first answer carries the 100, the other two carry 0 because
// the time has already been spent. The note-offs at 200 begin again with slot 0.
TEST_F(PlayAnswers, ThreeTracksOnOneInterfaceTrackAnswerInTrackOrderOnATie) {
    for (int slot : {0, 7, 14}) {
        MakeTrack(slot, Concat({NoteAt100(60), END_BAR}))->channel = static_cast<uint8_t>(slot / 7);
    }
    PrepareTracks();
    EXPECT_EQ(Answer(0xF0), Bytes({100, 0x90, 60, 0x64}));
    EXPECT_EQ(Answer(0xF0), Bytes({0, 0x91, 60, 0x64}));
    EXPECT_EQ(Answer(0xF0), Bytes({0, 0x92, 60, 0x64}));
    EXPECT_EQ(Answer(0xF0), Bytes({100, 0x90, 60, 0x00}));
}

// The notes lie at ticks 16, 48 and 80 in slots 7, 14 and 0. Each answer's timing is the distance
// from the answer before, so the merged stream reads 16, 32, 32 and not the stored timings.
TEST_F(PlayAnswers, NearestEventFirstAcrossTheThreeTracks) {
    MakeTrack(0, Concat({{0x50, 0x90, 1, 1, 0xF8, 0xF8, 0x00, 0xF9}, END_BAR}));
    MakeTrack(7, Concat({{0x10, 0x90, 2, 1, 0xF8, 0xF8, 0x40, 0xF9}, END_BAR}));
    MakeTrack(14, Concat({{0x30, 0x90, 3, 1, 0xF8, 0xF8, 0x20, 0xF9}, END_BAR}));
    PrepareTracks();
    EXPECT_EQ(Answer(0xF0), Bytes({0x10, 0x90, 2, 1}));
    EXPECT_EQ(Answer(0xF0), Bytes({0x20, 0x90, 3, 1}));
    EXPECT_EQ(Answer(0xF0), Bytes({0x20, 0x90, 1, 1}));
}

// The note lies at 240 + 240 + 20 = 500 ticks. A timing byte cannot hold that, so each full 240
// goes out as an overflow of its own before the remainder.
TEST_F(PlayAnswers, AnEventFiveHundredTicksAwayAnswersTwoOverflowsFirst) {
    MakeTrack(0, Concat({{0xF8, 0xF8, 20, 0x90, 60, 0x64, 0, 0x90, 60, 0, 0, 0xF9}, END_BAR}));
    PrepareTracks();
    EXPECT_EQ(Answer(0xF0), Bytes({0xF8}));
    EXPECT_EQ(Answer(0xF0), Bytes({0xF8}));
    EXPECT_EQ(Answer(0xF0), Bytes({20, 0x90, 60, 0x64}));
}

// Note-on, controller and program change each become an empty event that keeps its timing, so what
// follows stays in place. The note-off passes, so a note begun before the mute can still end.
TEST_F(PlayAnswers, AMutedTrackStillEndsItsNotes) {
    TrackHeader* h = MakeTrack(0, Concat({{0, 0x90, 60, 0x64, 10, 0xB0, 7, 100, 10, 0xC0, 5, 10,
                                           0x90, 60, 0, 0xF8, 0xD2, 0xF9},
                                          END_BAR}));
    h->mute = 1;
    PrepareTracks();
    EXPECT_EQ(Answer(0xF0), Bytes({0, 0xF8}));
    EXPECT_EQ(Answer(0xF0), Bytes({10, 0xF8}));
    EXPECT_EQ(Answer(0xF0), Bytes({10, 0xF8}));
    EXPECT_EQ(Answer(0xF0), Bytes({10, 0x90, 60, 0}));
}

// Track 0 is not muted itself; the solo on track 1 is enough to turn its note into an empty event.
// The flag is set after the track is made, so RecountTracks runs before PrepareTracks.
TEST_F(PlayAnswers, SoloLeavesOnlySoloTracksAudible) {
    MakeTrack(0, Concat({NoteAt100(60), END_BAR}));
    MakeTrack(1, Concat({NoteAt100(61), END_BAR}))->solo = 1;
    RecountTracks();
    PrepareTracks();
    EXPECT_EQ(Answer(0xF0), Bytes({100, 0xF8}));
    EXPECT_EQ(Answer(0xF1), Bytes({100, 0x90, 61, 0x64}));
}

struct TransposeCase {
    int8_t transpose;
    uint8_t stored, played;
};

class Transposition : public FakeCardEngine, public ::testing::WithParamInterface<TransposeCase> {};

// A key that would leave 0 to 127 is played as stored, neither clamped nor moved by an octave: 115
// + 12 gives 127, but 120 + 12 = 132 stays 120, and 5 - 12 stays 5. The note-off must take the
// same path as the note-on, or the note would go on sounding.
TEST_P(Transposition, StaysWithinTheNoteRange) {
    const TransposeCase& c = GetParam();
    MakeTrack(0, Concat({NoteAt100(c.stored), END_BAR}))->transpose = c.transpose;
    PrepareTracks();
    EXPECT_EQ(Answer(0xF0), Bytes({100, 0x90, c.played, 0x64}));
    EXPECT_EQ(Answer(0xF0), Bytes({100, 0x90, c.played, 0x00}));
}

INSTANTIATE_TEST_SUITE_P(Notes, Transposition,
                         ::testing::Values(TransposeCase{12, 60, 72}, TransposeCase{12, 120, 120},
                                           TransposeCase{12, 115, 127}, TransposeCase{-12, 5, 5},
                                           TransposeCase{-12, 12, 0},
                                           TransposeCase{-128, 127, 127}));

struct ChannelCase {
    const char* comment;
    uint8_t stored, played;
};

class Channels : public FakeCardEngine, public ::testing::WithParamInterface<ChannelCase> {};

// Only the status byte is checked, as the channel is its low half. The track is on channel 2, so a
// result ending in 2 means the track's channel was used, and any other result the stored one.
TEST_P(Channels, TrackChannelOrStoredChannelOnAMixTrack) {
    const ChannelCase& c = GetParam();
    const uint8_t data2 = (c.stored & 0xF0) == 0xC0 ? 0 : 0x40;
    Bytes bar = {0, c.stored, 0x07};
    // Program change and channel pressure have one data byte. A second one would be read as the
    // next event's timing.
    if ((c.stored & 0xF0) != 0xC0 && (c.stored & 0xF0) != 0xD0) bar.push_back(data2);
    bar.insert(bar.end(), {0xF8, 0xF8, 0x00, 0xF9});
    TrackHeader* h = MakeTrack(0, Concat({bar, END_BAR}));
    h->channel = 2;
    h->comment = MakeShortString<COMMENT_LENGTH>(c.comment);
    PrepareTracks();
    const Bytes answer = Answer(0xF0);
    ASSERT_GE(answer.size(), 2u);
    EXPECT_EQ(answer[1], c.played);
}

// A comment beginning with upper-case MIX keeps the stored channel, with or without more text
// after it. Lower-case "mix pan" does not count, so 0x95 becomes 0x92 like on a plain track.
INSTANTIATE_TEST_SUITE_P(
    Tracks, Channels,
    ::testing::Values(ChannelCase{"PIANO", 0xB5, 0xB2}, ChannelCase{"PIANO", 0x95, 0x92},
                      ChannelCase{"PIANO", 0xC7, 0xC2}, ChannelCase{"PIANO", 0xE0, 0xE2},
                      ChannelCase{"MIX VOLUME", 0xB5, 0xB5}, ChannelCase{"mix pan", 0x95, 0x92},
                      ChannelCase{"MIX", 0xE9, 0xE9}));

// The nearest grid points to 28, 62 and 89 are 30, 60 and 90, so events move both later and
// earlier. The timings sent are the distances between the moved events, 30 each.
TEST_F(PlayAnswers, PlayQuantizeMovesEachEventToTheNearestGridPoint) {
    // Events at 28, 62 and 89, then the bar line at 480.
    TrackHeader* h = MakeTrack(
        0, Concat({{28, 0xB0, 1, 1, 34, 0xB0, 1, 2, 27, 0xB0, 1, 3, 0xF8, 151, 0xF9}, END_BAR}));
    h->quantize = 5;  // "16": grid 30 at 120 ticks per quarter
    PrepareTracks();
    int tick = 0;
    std::vector<int> ticks;
    for (int i = 0; i < 3; ++i) {
        const Bytes answer = Answer(0xF0);
        // Byte 0 can be added as it stands because every gap here is below 240. A longer gap would
        // begin with an overflow mark, which is not a number of ticks.
        tick += answer[0];
        ticks.push_back(tick);
    }
    EXPECT_EQ(ticks, (std::vector<int>{30, 60, 90}));
}

// Bar lines inside the loop get no answer of their own; their ticks join the wait for the next
// event. From tick 100 to 780 that is 680 = 240 + 240 + 200, and across the loop point 280 = 240 +
// 40.
TEST_F(PlayAnswers, ALoopRestartsAtTheEndOfItsLastBar) {
    // Two bars: a note at 100 in bar 1, one at 300 in bar 2.
    TrackHeader* h = MakeTrack(
        0,
        Concat({{100, 0xB0, 1, 1, 0xF8, 140, 0xF9}, {0xF8, 60, 0xB0, 1, 2, 180, 0xF9}, END_BAR}));
    h->loop = 1;
    RecountTracks();
    PrepareTracks();
    EXPECT_EQ(Answer(0xF0), Bytes({100, 0xB0, 1, 1}));  // tick 100
    EXPECT_EQ(Answer(0xF0), Bytes({0xF8}));             // 380 + 300 to go
    EXPECT_EQ(Answer(0xF0), Bytes({0xF8}));
    EXPECT_EQ(Answer(0xF0), Bytes({200, 0xB0, 1, 2}));  // tick 780
    EXPECT_EQ(Answer(0xF0), Bytes({0xF8}));             // 180 + 100 to go
    EXPECT_EQ(Answer(0xF0), Bytes({40, 0xB0, 1, 1}));   // tick 1060 = 960 + 100
}

// Each interface track has an event, two overflows, its last bar line and then 0xFC. The first
// track to end only clears its bit, and the transport plays on. When the mask reaches 0, the same
// message also sends 0x8E and stops the transport.
TEST_F(PlayAnswers, TheLastInterfaceTrackToEndStopsTheConductorAndTheTransport) {
    MakeTrack(0, Concat({{0, 0xB0, 1, 1, 0xF8, 0xF8, 0x00, 0xF9}, END_BAR}));
    MakeTrack(1, Concat({{0, 0xB0, 1, 1, 0xF8, 0xF8, 0x00, 0xF9}, END_BAR}));
    PrepareTracks();
    EXPECT_EQ(dispatchState.activeTrackMask, 0x03);
    Answer(0xF0);
    Answer(0xF1);
    for (int i = 0; i < 3; ++i) Answer(0xF0);
    EXPECT_EQ(Answer(0xF0), Bytes({0x00, 0xFC}));
    EXPECT_EQ(dispatchState.activeTrackMask, 0x02);
    EXPECT_EQ(engineSettings.transportState, TRANSPORT_PLAYING);
    for (int i = 0; i < 3; ++i) Answer(0xF1);
    fakeMpu.log.clear();
    // The message is dispatched directly after the log is cleared, so its data bytes and its
    // command can both be read from one log.
    DispatchMpuMessage(0xF1);
    EXPECT_EQ(FakeDataBytes(), Bytes({0x00, 0xFC}));
    EXPECT_EQ(FakeCommandLog(), (std::vector<std::string>{"C 8E"}));
    EXPECT_EQ(dispatchState.activeTrackMask, 0);
    EXPECT_EQ(engineSettings.transportState, TRANSPORT_STOPPED);
}

// The ends come after the last bar line and before 0xFC, all at timing 0. They carry the
// transposed keys, since those are what sounds: 64 + 2 = 66 first, then 60 + 2 = 62, the later
// note before the earlier.
TEST_F(PlayAnswers, NotesLeftSoundingAtATracksEndAreSwitchedOffThere) {
    TrackHeader* h =
        MakeTrack(0, Concat({{0, 0x90, 60, 1, 0, 0x90, 64, 1, 0xF8, 0xF8, 0x00, 0xF9}, END_BAR}));
    h->transpose = 2;
    PrepareTracks();
    Answer(0xF0);
    Answer(0xF0);
    EXPECT_EQ(Answer(0xF0), Bytes({0xF8}));
    EXPECT_EQ(Answer(0xF0), Bytes({0xF8}));
    EXPECT_EQ(Answer(0xF0), Bytes({0, 0xF8}));  // the last bar line
    EXPECT_EQ(Answer(0xF0), Bytes({0, 0x90, 66, 0}));
    EXPECT_EQ(Answer(0xF0), Bytes({0, 0x90, 62, 0}));
    EXPECT_EQ(Answer(0xF0), Bytes({0, 0xFC}));
}

// The note-off at the loop point comes at the same tick as the new note-on but ahead of it. In the
// other order it would cut off the note of the second pass.
TEST_F(PlayAnswers, ALoopEndsItsSoundingNotesBeforeItRestarts) {
    // The note of bar 1 is never switched off inside the loop.
    MakeTrack(0, Concat({{0, 0x90, 60, 1, 0xF8, 0xF8, 0x00, 0xF9}, END_BAR}))->loop = 1;
    RecountTracks();
    PrepareTracks();
    EXPECT_EQ(Answer(0xF0), Bytes({0, 0x90, 60, 1}));
    EXPECT_EQ(Answer(0xF0), Bytes({0xF8}));
    EXPECT_EQ(Answer(0xF0), Bytes({0xF8}));
    EXPECT_EQ(Answer(0xF0), Bytes({0, 0x90, 60, 0}));  // at the loop point, tick 480
    EXPECT_EQ(Answer(0xF0), Bytes({0, 0x90, 60, 1}));  // the second pass
    EXPECT_EQ(Answer(0xF0), Bytes({0xF8}));
}

// TrackSoundingNote works on the event the track will play next, so it can be called before Answer
// plays that event. A second call for the same note-on, or the playing itself, must not add
// another node. The note-off removes the node, and an off for a note that was never listed is
// reported without changing the list.
TEST_F(PlayAnswers, TrackSoundingNoteKeepsOneNodePerNote) {
    MakeTrack(0, Concat({{0, 0x90, 60, 1, 0, 0x90, 60, 0, 0, 0x90, 61, 0, 0xF8, 0xF8, 0x00, 0xF9},
                         END_BAR}));
    PrepareTracks();
    EXPECT_EQ(TrackSoundingNote(0), SOUNDING_DONE);  // note 60 on: listed
    EXPECT_EQ(TrackSoundingNote(0), SOUNDING_ON_ALREADY);
    ASSERT_NE(songModel.soundingNotes[0], nullptr);
    EXPECT_EQ(songModel.soundingNotes[0]->value, 60);
    Answer(0xF0);  // plays it: still one node
    EXPECT_EQ(songModel.soundingNotes[0]->next, nullptr);
    EXPECT_EQ(TrackSoundingNote(0), SOUNDING_DONE);  // note 60 off: unlisted
    EXPECT_EQ(songModel.soundingNotes[0], nullptr);
    Answer(0xF0);
    EXPECT_EQ(TrackSoundingNote(0), SOUNDING_OFF_NOT_ON);  // 61 was never on
}

// Silencing writes the note-offs itself instead of waiting for a track request: each goes behind
// its own 0xD7 command with status 0x94 for channel 4. The keys are transposed by -1, so 64 goes
// out as 0x3F and 60 as 0x3B, the later note first. The list is empty afterwards.
TEST_F(PlayAnswers, SilenceTrackSendsNoteOffsThroughTrackSeven) {
    TrackHeader* h =
        MakeTrack(0, Concat({{0, 0x90, 60, 1, 0, 0x90, 64, 1, 0xF8, 0xF8, 0x00, 0xF9}, END_BAR}));
    h->channel = 4;
    h->transpose = -1;
    PrepareTracks();
    Answer(0xF0);
    Answer(0xF0);
    fakeMpu.log.clear();
    SilenceTrack(0);
    EXPECT_EQ(fakeMpu.log, (std::vector<std::string>{"C D7", "D 94", "D 3F", "D 00", "C D7", "D 94",
                                                     "D 3B", "D 00"}));
    EXPECT_EQ(songModel.soundingNotes[0], nullptr);
}

// Levels and programs are filed under the track's channel 1, although the stored status bytes say
// channel 0. A new value replaces the old one, and with the master at 127 it is kept unscaled.
// Another controller is selected, so slot 5 does not use selectedMaster.
TEST_F(PlayAnswers, ControllerLevelsFollowTheirMaster) {
    // Volume (slot 5) 100 then 64 on a track on channel 1, master 127.
    MakeTrack(
        0, Concat({{0, 0xB0, 7, 100, 0, 0xB0, 7, 64, 0, 0xC0, 9, 0xF8, 0xF8, 0x00, 0xF9}, END_BAR}))
        ->channel = 1;
    PrepareTracks();
    playStream.selectedController = 1;
    Answer(0xF0);
    EXPECT_EQ(songModel.controllerLevels[5][1], 100);
    Answer(0xF0);
    EXPECT_EQ(songModel.controllerLevels[5][1], 64);
    Answer(0xF0);
    EXPECT_EQ(playStream.currentProgram[1], 9);
    EXPECT_EQ(playStream.lastProgramChannel, 1);
}

// A master below the present one is ignored. When it grows, each level is multiplied by the old
// master and divided by the new, so that level times master stays the same but for rounding down:
// 100 * 100 / 127 = 78 and 50 * 100 / 127 = 39.
TEST_F(PlayAnswers, ApplyControllerMasterOnlyGrowsAndRescales) {
    songModel.controllerMaster[3] = 100;
    songModel.controllerLevels[3][0] = 100;
    songModel.controllerLevels[3][5] = 50;
    playStream.selectedController = 1;
    ApplyControllerMaster(3, 90);
    EXPECT_EQ(songModel.controllerMaster[3], 100);
    ApplyControllerMaster(3, 127);
    EXPECT_EQ(songModel.controllerMaster[3], 127);
    EXPECT_EQ(songModel.controllerLevels[3][0], 100 * 100 / 127);
    EXPECT_EQ(songModel.controllerLevels[3][5], 50 * 100 / 127);
    // The selected controller keeps its scale in selectedMaster.
    playStream.selectedController = 2;
    playStream.selectedMaster = 64;
    songModel.controllerMaster[2] = 64;
    songModel.controllerLevels[2][0] = 127;
    ApplyControllerMaster(2, 32);
    EXPECT_EQ(playStream.selectedMaster, 64);
    // For the selected controller the old scale is taken from selectedMaster, and both masters
    // move to 100: 127 * 64 / 100 = 81.
    ApplyControllerMaster(2, 100);
    EXPECT_EQ(playStream.selectedMaster, 100);
    EXPECT_EQ(songModel.controllerMaster[2], 100);
    EXPECT_EQ(songModel.controllerLevels[2][0], 127 * 64 / 100);
}

// A track from bar nodes exactly as given (a bar need not end with 0xF9).
void MakeRawTrack(int slot, const std::vector<Bytes>& bars) {
    // The track's append position is set by hand, with a fresh cursor, so that no place from an
    // earlier track is carried over. The bytes then go in one by one without a check of their
    // meaning, which lets a test store a broken stream.
    CreateTrack(slot);
    songModel.appendTrack = static_cast<uint8_t>(slot);
    songModel.appendCursor = StreamCursor{};
    for (size_t i = 0; i < bars.size(); ++i) {
        // Only the second and later bars are opened with StartNewBar; the first takes its bytes
        // directly.
        if (i > 0) {
            ASSERT_TRUE(StartNewBar());
        }
        for (uint8_t b : bars[i]) ASSERT_TRUE(AppendStreamByte(b));
    }
    RewindCursor(slot);
    RecountTracks();
}

struct DamageCase {
    const char* name;
    std::vector<Bytes> bars;
    std::vector<Bytes> answers;  // up to and including the end of the interface track
    // GoogleTest prints a failing parameter through this function, so the report shows the case
    // name and not its raw bytes.
    friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }
};

class DamagedStream : public FakeCardEngine, public ::testing::WithParamInterface<DamageCase> {};

// Damage counts as the track's end: sounding notes are switched off, 0xFC follows and the damage
// is counted once. As this is the only track, the transport stops too.
TEST_P(DamagedStream, EndsTheTrackAtTheDamage) {
    MakeRawTrack(0, GetParam().bars);
    PrepareTracks();
    for (const Bytes& expected : GetParam().answers) EXPECT_EQ(Answer(0xF0), expected);
    EXPECT_EQ(dispatchState.activeTrackMask, 0);
    EXPECT_EQ(engineSettings.transportState, TRANSPORT_STOPPED);
    EXPECT_EQ(playStream.damagedTrackCount, 1);
}

// The note-off given for damage has timing 0 even where the broken event lay 0x78 ticks ahead, so
// that wait is dropped. Where the note has already ended, 0xFC follows directly; in NoEndBar the
// 240 + 120 ticks left in the bar are not waited for.
INSTANTIATE_TEST_SUITE_P(
    Streams, DamagedStream,
    ::testing::Values(
        // Bar 1 ends after the note-off with no 0xF9: the note-off plays, then the end.
        DamageCase{"BarWithoutItsMark",
                   {{0, 0x90, 60, 1, 0x78, 0x90, 60, 0}, {0, 0x90, 61, 1, 0, 0xF9}, END_BAR},
                   {{0, 0x90, 60, 1}, {0x78, 0x90, 60, 0}, {0x00, 0xFC}}},
        // A data byte where the status should be: the sounding note ends at once.
        DamageCase{"TimingWhereStatusShouldBe",
                   {{0, 0x90, 60, 1, 0x78, 0x3C, 0x00, 0xF8, 0x78, 0xF9}, END_BAR},
                   {{0, 0x90, 60, 1}, {0, 0x90, 60, 0}, {0x00, 0xFC}}},
        // A mark where a timing byte should be.
        DamageCase{"MarkWhereTimingShouldBe",
                   {{0, 0x90, 60, 1, 0xFA, 0x90, 60, 0, 0, 0xF9}, END_BAR},
                   {{0, 0x90, 60, 1}, {0, 0x90, 60, 0}, {0x00, 0xFC}}},
        // A stream without its end bar: the last bar line has no bar after it.
        DamageCase{"NoEndBar",
                   {{0, 0x90, 60, 1, 0x78, 0x90, 60, 0, 0xF8, 0x78, 0xF9}},
                   {{0, 0x90, 60, 1}, {0x78, 0x90, 60, 0}, {0x00, 0xFC}}},
        // A status byte where a data byte should be.
        DamageCase{"StatusInsideAMessage",
                   {{0, 0x90, 60, 1, 0x78, 0x90, 0x90, 0, 0xF8, 0x78, 0xF9}, END_BAR},
                   {{0, 0x90, 60, 1}, {0, 0x90, 60, 0}, {0x00, 0xFC}}}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// All timings in the bar are 0, so the loop would come round again and again without time moving
// on. The track must reach 0xFC by the tenth answer and be counted as damaged.
TEST_F(PlayAnswers, ALoopOfNoTimeIsDamageNotAnEndlessAnswer) {
    MakeTrack(0, Concat({{0, 0x90, 60, 1, 0, 0x90, 60, 0, 0, 0xF9}, END_BAR}))->loop = 1;
    RecountTracks();
    PrepareTracks();
    int answers = 0;
    while (Answer(0xF0) != Bytes({0x00, 0xFC})) ASSERT_LT(++answers, 10);
    EXPECT_EQ(playStream.damagedTrackCount, 1);
}

// Slot 7 belongs to interface track 0, as the slots share seven interface tracks. Request 0xF7
// therefore gets the end at once, and the note comes out on 0xF0.
TEST_F(PlayAnswers, InterfaceTrackSevenCarriesNoSongTrack) {
    MakeTrack(7, Concat({NoteAt100(60), END_BAR}));
    PrepareTracks();
    EXPECT_EQ(Answer(0xF7), Bytes({0x00, 0xFC}));
    EXPECT_EQ(Answer(0xF0), Bytes({100, 0x90, 60, 0x64}));
}

// The pattern loop: one track from a flat list, repeated.
class PatternLoop : public FakeCardEngine {
  protected:
    // Links the bytes both ways into a list whose head is patternLoopStart, and sets the play
    // position to that head. The nodes are made with new and belong to the test until TearDown
    // frees them. It needs at least one byte, since the head is set only with the first node.
    void Build(const Bytes& bytes) {
        ByteNode* previous = nullptr;
        for (uint8_t b : bytes) {
            auto* node = new ByteNode{b, nullptr, previous};
            if (previous != nullptr)
                previous->next = node;
            else
                playStream.patternLoopStart = node;
            previous = node;
        }
        playStream.patternLoopPosition = playStream.patternLoopStart;
    }
    void TearDown() override {
        FreeByteList(playStream.patternLoopStart);
        FakeCardEngine::TearDown();
    }
};

// The notes come from the pattern list, while track 3 holds just an end mark and lends its channel
// 5, hence 0x95. After the note-off, the 239 ticks to the bar mark go out as an empty event. The
// end mark adds 0, so the first note returns after its own delay of 10.
TEST_F(PatternLoop, RestartsRightAfterItsLastEventPlusTheFirstDelay) {
    songModel.patternMode = 1;
    engineSettings.transportState = TRANSPORT_PLAYING;
    MakeTrack(3, {0, 0xFC})->channel = 5;
    playStream.patternTrack = 3;
    Build({10, 0x90, 60, 1, 0xF8, 20, 0x90, 60, 0, 0xEF, 0xF9, 0, 0xFC});
    PrimePatternLoop();
    EXPECT_EQ(Answer(0xF3), Bytes({10, 0x95, 60, 1}));
    EXPECT_EQ(Answer(0xF3), Bytes({0xF8}));
    EXPECT_EQ(Answer(0xF3), Bytes({20, 0x95, 60, 0}));
    EXPECT_EQ(Answer(0xF3), Bytes({0xEF, 0xF8}));
    EXPECT_EQ(Answer(0xF3), Bytes({10, 0x95, 60, 1}));
}

// A sysex message in the pattern takes the same way out as one in a song track: an empty event on
// the track, 0xDF on the conductor, then the bytes ahead of the next conductor answer.
TEST_F(PatternLoop, SysexGoesToThePatternSlots) {
    songModel.patternMode = 1;
    engineSettings.transportState = TRANSPORT_PLAYING;
    MakeTrack(0, {0, 0xFC});
    playStream.patternTrack = 0;
    Build({0, 0xF0, 0x7E, 0xF7, 0xF8, 0xF8, 0x00, 0xF9, 0, 0xFC});
    PrimePatternLoop();
    // PrepareTracks is not called here, so the mask is set by hand. With an empty mask the
    // conductor would answer with its end and not ask for the message.
    dispatchState.activeTrackMask = 1;
    EXPECT_EQ(Answer(0xF0), Bytes({0, 0xF8}));
    EXPECT_EQ(Answer(0xF9), Bytes({0x00, 0xDF}));
    EXPECT_EQ(Answer(0xF9), Bytes({0xF0, 0x7E, 0xF7, 0x0C, 0xF8}));
}

// The note stands at 0 and the only ticks, 40, belong to the end mark. The pattern must end by the
// tenth answer and not repeat its note without end.
TEST_F(PatternLoop, APatternOfNoTimeEnds) {
    songModel.patternMode = 1;
    MakeTrack(0, {0, 0xFC});
    playStream.patternTrack = 0;
    dispatchState.activeTrackMask = 1;
    engineSettings.transportState = TRANSPORT_PLAYING;
    Build({0, 0x90, 60, 1, 40, 0xFC});
    PrimePatternLoop();
    int answers = 0;
    while (Answer(0xF0) != Bytes({0x00, 0xFC})) ASSERT_LT(++answers, 10);
}

}  // namespace
