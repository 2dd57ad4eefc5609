// The dispatcher's cases against the fake card: what it writes for each
// message, its counters, and the system messages from MIDI IN.
#include <gtest/gtest.h>

#include "mpu/mpu_commands.h"
#include "platform/clock.h"
#include "tests/engine/engine_support.h"
#include "tests/mpu/fake_mpu.h"

namespace {

using DispatchTest = FakeCardEngine;

// The track holds a note at tick 0, yet the stopped transport decides the answer: a lone overflow
// byte, with no event taken from the stream. The flag stays 0, so the request is not counted as
// one for playback.
TEST_F(DispatchTest, TrackRequestWhileStoppedIsAnsweredWithOneOverflow) {
    MakeTrack(0, Concat({NotesBar({0}), END_BAR}));
    engineSettings.transportState = TRANSPORT_STOPPED;
    EXPECT_EQ(Answer(0xF0), Bytes({0xF8}));
    EXPECT_EQ(dispatchState.trackDataRequested, 0);
}

// With PrepareTracks done, the same bar now gives its first event, and the flag goes up. This is
// the counterpart of the stopped case above.
TEST_F(DispatchTest, TrackRequestWhilePlayingSetsTheFlag) {
    MakeTrack(0, Concat({NotesBar({0}), END_BAR}));
    PrepareTracks();
    EXPECT_EQ(Answer(0xF0), Bytes({0x00, 0x90, 60, 0x64}));
    EXPECT_EQ(dispatchState.trackDataRequested, 1);
}

// Each beat takes five clock-to-host messages, and the first message already counts as beat 1. In
// 3/4 messages 1 to 15 give beats 1, 2 and 3 five times each. The sixteenth wraps the beat back to
// 1 and moves the bar counter on to 2.
TEST_F(DispatchTest, ClockToHostCountsBeatsInThreeFour) {
    engineSettings.beatsPerBar = 3;
    std::vector<int> beats;
    for (int i = 0; i < 16; ++i) {
        Answer(0xFD);
        beats.push_back(dispatchState.beatCounter);
    }
    std::vector<int> expected;
    for (int beat : {1, 2, 3})
        for (int i = 0; i < 5; ++i) expected.push_back(beat);
    expected.push_back(1);
    EXPECT_EQ(beats, expected);
    EXPECT_EQ(dispatchState.barCounter, 2);
}

TEST_F(DispatchTest, PatternModeBarCounterWrapsAroundTheLoop) {
    songModel.patternMode = 1;
    patternBars = 4;
    std::vector<int> bars;
    // Five bars of four beats with five messages each make 100 messages. A bar is noted only at
    // beat 1, fraction 1, so it enters the list once. The fifth entry is 1 and not 5 because the
    // pattern is four bars long.
    for (int i = 0; i < 5 * 4 * 5; ++i) {
        Answer(0xFD);
        if (dispatchState.beatCounter == 1 && dispatchState.beatFraction == 1)
            bars.push_back(dispatchState.barCounter);
    }
    EXPECT_EQ(bars, (std::vector<int>{1, 2, 3, 4, 1}));
}

// One change of signature and what the conductor requests must get for it. The last answer in each
// list is the plain conductor overflow, which shows that nothing more is sent for the change.
struct SignatureCase {
    const char* name;
    uint8_t fromBeats, fromUnit, toBeats, toUnit;
    std::vector<Bytes> answers;  // successive conductor answers
};

class SignatureChange : public FakeCardEngine,
                        public ::testing::WithParamInterface<SignatureCase> {};

// The change stands at bar 5 and the counters are put on the last beat of bar 4. At fraction 2 the
// conductor still gets its plain answer; from fraction 3 each request takes one command of the
// change. Step 3 marks the change as sent, and it is reached even when no command was needed. It
// also keeps later requests from sending the commands again.
TEST_P(SignatureChange, IsSentOnTheLastBeatOfTheBarBefore) {
    const SignatureCase& c = GetParam();
    engineSettings.beatsPerBar = c.fromBeats;
    engineSettings.beatUnit = c.fromUnit;
    SignatureNode* first = AppendSignature(1, c.fromBeats, c.fromUnit, 120);
    SignatureNode* change = AppendSignature(5, c.toBeats, c.toUnit, 120);
    ASSERT_NE(first, nullptr);
    dispatchState.nextSignatureChange = change;
    dispatchState.activeTrackMask = 1;
    engineSettings.transportState = TRANSPORT_PLAYING;
    dispatchState.barCounter = 4;
    dispatchState.beatCounter = c.fromBeats;
    dispatchState.beatFraction = 2;
    EXPECT_EQ(Answer(0xF9), Bytes({0x0C, 0xF8})) << "too early in the beat";
    dispatchState.beatFraction = 3;
    for (const Bytes& expected : c.answers) EXPECT_EQ(Answer(0xF9), expected);
    EXPECT_EQ(dispatchState.signatureChangeStep, 3);
    EXPECT_EQ(Answer(0xF9), Bytes({0x0C, 0xF8})) << "until the main line applied it";
}

// 0xE7 and 0xE4 go out only when the beat unit differs, 0xE6 only when the beats per bar differ.
// So 4/4 to 6/8 needs all three, 4/4 to 3/4 only 0xE6, 4/4 to 4/8 only the first two, and an
// unchanged signature none.
INSTANTIATE_TEST_SUITE_P(
    Conductor, SignatureChange,
    ::testing::Values(
        SignatureCase{"FourFourToSixEight",
                      4,
                      4,
                      6,
                      8,
                      {{0x00, 0xE7, 48}, {0x00, 0xE4, 12}, {0x00, 0xE6, 6}, {0x0C, 0xF8}}},
        SignatureCase{"FourFourToThreeFour", 4, 4, 3, 4, {{0x00, 0xE6, 3}, {0x0C, 0xF8}}},
        SignatureCase{
            "FourFourToFourEight", 4, 4, 4, 8, {{0x00, 0xE7, 48}, {0x00, 0xE4, 12}, {0x0C, 0xF8}}},
        SignatureCase{"SameSignature", 4, 4, 4, 4, {{0x0C, 0xF8}}}),
    [](const ::testing::TestParamInfo<SignatureCase>& info) { return info.param.name; });

// A pending tempo takes one conductor answer and clears its flag, after which the plain answer
// returns. The end comes before the tempo: with no active track left, 0xFC is sent although a
// tempo change is waiting.
TEST_F(DispatchTest, ConductorAnswersInItsOrder) {
    engineSettings.transportState = TRANSPORT_PLAYING;
    dispatchState.activeTrackMask = 1;
    EXPECT_EQ(Answer(0xF9), Bytes({0x0C, 0xF8}));
    engineSettings.tempo = 90;
    dispatchState.tempoChangePending = 1;
    EXPECT_EQ(Answer(0xF9), Bytes({0x00, 0xE0, 90}));
    EXPECT_EQ(dispatchState.tempoChangePending, 0);
    EXPECT_EQ(Answer(0xF9), Bytes({0x0C, 0xF8}));
    dispatchState.activeTrackMask = 0;
    dispatchState.tempoChangePending = 1;
    EXPECT_EQ(Answer(0xF9), Bytes({0x00, 0xFC})) << "every track ended";
}

// An empty track mask would end the conductor during playback. A take may run with no playing
// track, so here the tempo change still goes out and the plain answers go on.
TEST_F(DispatchTest, WhileRecordingTheConductorDoesNotEnd) {
    engineSettings.transportState = TRANSPORT_RECORDING;
    dispatchState.activeTrackMask = 0;
    engineSettings.tempo = 100;
    dispatchState.tempoChangePending = 1;
    EXPECT_EQ(Answer(0xF9), Bytes({0x00, 0xE0, 100}));
    EXPECT_EQ(Answer(0xF9), Bytes({0x0C, 0xF8}));
}

// A sysex message does not travel in the track's answer: the track request gets an empty event
// with the same timing, and the message waits in a slot. The conductor then asks for the system
// track with 0xDF. The next conductor request first writes the waiting message and then its own
// answer, which is 0xDF again while another slot is filled. Slots are emptied from the last filled
// to the first, so 0x02 leaves before 0x01.
TEST_F(DispatchTest, TwoSysexMessagesGoOutLaterFirst) {
    MakeTrack(0, Concat({{0x00, 0xF0, 0x41, 0x01, 0xF7, 0x00, 0xF0, 0x41, 0x02, 0xF7},
                         {0xF8, 0xF8, 0x00, 0xF9},
                         END_BAR}));
    PrepareTracks();
    EXPECT_EQ(Answer(0xF0), Bytes({0x00, 0xF8}));
    EXPECT_EQ(Answer(0xF0), Bytes({0x00, 0xF8}));
    EXPECT_EQ(Answer(0xF9), Bytes({0x00, 0xDF}));
    EXPECT_EQ(Answer(0xF9), Bytes({0xF0, 0x41, 0x02, 0xF7, 0x00, 0xDF}));
    EXPECT_EQ(Answer(0xF9), Bytes({0xF0, 0x41, 0x01, 0xF7, 0x0C, 0xF8}));
    EXPECT_EQ(Answer(0xF9), Bytes({0x0C, 0xF8}));
}

// The message number serves as its data byte, so the output shows which message a slot held. One
// message more than there are slots is queued; the extra one still gets its empty event, which
// keeps the track's timing, but only the counter records it. The highest slot goes first and
// carries 50, the last message that found room.
TEST_F(DispatchTest, AMessageFindingEverySlotTakenIsPassedOverAndCounted) {
    Bytes bar;
    for (int i = 0; i < SYSEX_SLOT_COUNT + 1; ++i)
        bar.insert(bar.end(), {0x00, 0xF0, static_cast<uint8_t>(i), 0xF7});
    bar.insert(bar.end(), {0xF8, 0xF8, 0x00, 0xF9});
    MakeTrack(0, Concat({bar, END_BAR}));
    PrepareTracks();
    for (int i = 0; i < SYSEX_SLOT_COUNT + 1; ++i) EXPECT_EQ(Answer(0xF0), Bytes({0x00, 0xF8}));
    EXPECT_EQ(dispatchState.sysexSlotsFullCount, 1u);
    EXPECT_EQ(Answer(0xF9), Bytes({0x00, 0xDF}));
    EXPECT_EQ(dispatchState.pendingSlot, SYSEX_SLOT_COUNT - 1);
    EXPECT_EQ(Answer(0xF9), Bytes({0xF0, 50, 0xF7, 0x00, 0xDF}));
}

// The transport state changes at once, but the three stop commands only enter the queue while
// commandDepth is not 0. They are written, in the same order, when the queue is drained after the
// exchange.
TEST_F(DispatchTest, AllEndStopsARunningPlaybackThroughTheQueueInsideAnExchange) {
    engineSettings.transportState = TRANSPORT_PLAYING;
    mpuDriver.commandDepth = 1;  // as when it arrives before an acknowledge
    Answer(0xFC);
    EXPECT_EQ(engineSettings.transportState, TRANSPORT_STOPPED);
    EXPECT_TRUE(FakeCommandLog().empty()) << "nothing is written inside an exchange";
    mpuDriver.commandDepth = 0;
    while (MpuCommandsPending()) SendNextQueuedMpuCommand();
    EXPECT_EQ(FakeCommandLog(), (std::vector<std::string>{"C 05", "C 84", "C 94"}));
}

// With commandDepth at 0 the same three commands are in the log without any draining of the queue
// by the test.
TEST_F(DispatchTest, AllEndOutsideAnExchangeSendsTheStopAtOnce) {
    engineSettings.transportState = TRANSPORT_PLAYING;
    Answer(0xFC);
    EXPECT_EQ(FakeCommandLog(), (std::vector<std::string>{"C 05", "C 84", "C 94"}));
}

TEST_F(DispatchTest, AllEndInOtherStatesDoesNothing) {
    for (uint8_t state : {TRANSPORT_RECORDING, TRANSPORT_STOPPED, TRANSPORT_LEAD_IN}) {
        engineSettings.transportState = state;
        Answer(0xFC);
        EXPECT_TRUE(FakeCommandLog().empty());
        EXPECT_EQ(engineSettings.transportState, state);
    }
}

TEST_F(DispatchTest, AcknowledgeOutsideAnExchangeIsIgnored) {
    EXPECT_TRUE(Answer(0xFE).empty());
}

// System messages come as 0xFF and the message; the interrupt reads them.
class SystemMessages : public FakeCardEngine {
  protected:
    // Delay lets the interrupt run, and the empty fifo shows that it took every byte. A failed
    // assertion leaves only this helper; the test that called it goes on.
    void HandOver(std::initializer_list<uint8_t> bytes) {
        FakeMpuHandOver(bytes);
        Delay(1);
        ASSERT_TRUE(fakeMpu.fifo.empty());
    }
};

TEST_F(SystemMessages, SongPositionPointerIsNewsForTheMainLoop) {
    // The position comes low seven bits first: 0x10 + 0x01 * 128 = 144.
    HandOver({0xFF, 0xF2, 0x10, 0x01});
    EXPECT_EQ(dispatchState.songPosition, 144);
    EXPECT_TRUE(dispatchState.songPositionReceived);
    EXPECT_FALSE(dispatchState.continueReceived);
}

struct SyncCase {
    uint16_t syncSource;
    bool acts;
};

class ExternalTransport : public SystemMessages, public ::testing::WithParamInterface<SyncCase> {};

// Stop and continue act under FSK and MIDI sync and are read but ignored under internal and master
// sync. panelMode shows the same split: 1 when the messages acted, 4 when they did not.
TEST_P(ExternalTransport, StopAndContinueActOnlyUnderExternalSync) {
    engineSettings.syncSource = GetParam().syncSource;
    engineSettings.transportState = TRANSPORT_PLAYING;
    HandOver({0xFF, 0xFC});
    EXPECT_EQ(engineSettings.transportState,
              GetParam().acts ? TRANSPORT_STOPPED : TRANSPORT_PLAYING);
    HandOver({0xFF, 0xFB});
    EXPECT_EQ(dispatchState.continueReceived != 0, GetParam().acts);
    EXPECT_EQ(panelMode, GetParam().acts ? 1 : 4);
}

INSTANTIATE_TEST_SUITE_P(Sync, ExternalTransport,
                         ::testing::Values(SyncCase{SYNC_INTERNAL, false}, SyncCase{SYNC_FSK, true},
                                           SyncCase{SYNC_MIDI, true},
                                           SyncCase{SYNC_MASTER, false}));

// The closing 0xFD counts only if the reader finds the exact length of each event before it. A
// byte too many or too few would shift the rest and leave the counters off 1 and 1. The second
// note has no status byte, and the program change has one data byte.
TEST_F(SystemMessages, RecordedDataIsReadToItsEndUntilTheCaptureExists) {
    engineSettings.transportState = TRANSPORT_RECORDING;
    // A note with its status, one in running status, a program change, an
    // overflow, the take's end; then a clock-to-host message.
    HandOver({0x10, 0x90, 0x3C, 0x40, 0x05, 0x3C, 0x00, 0x00, 0xC1, 0x05, 0xF8, 0x20, 0xFC, 0xFD});
    EXPECT_EQ(dispatchState.beatCounter, 1);
    EXPECT_EQ(dispatchState.beatFraction, 1);
}

// The three messages have different lengths: one data byte, none, and data up to 0xF7. A reader
// that ran on would swallow the 0xFD behind it, and the fraction would stay below 3.
TEST_F(SystemMessages, SongSelectStartAndSysexAreReadToTheirEnd) {
    engineSettings.transportState = TRANSPORT_PLAYING;
    // Each is followed by a clock-to-host message, which must still count.
    HandOver({0xFF, 0xF3, 0x05, 0xFD});
    HandOver({0xFF, 0xFA, 0xFD});
    HandOver({0xFF, 0xF0, 0x43, 0x10, 0x4C, 0xF7, 0xFD});
    EXPECT_EQ(dispatchState.beatCounter, 1);
    EXPECT_EQ(dispatchState.beatFraction, 3);
    EXPECT_EQ(songModel.contentMask[songModel.appendTrack], 0) << "no take: no mark";
}

}  // namespace
