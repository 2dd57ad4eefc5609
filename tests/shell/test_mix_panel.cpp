// The master control panel's moves: which are recorded, with what time and
// value, and the track the moves of a run become.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mpu/play_stream.h"
#include "platform/clock.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell_fixture.h"
#include "song/engine_settings.h"
#include "song/model.h"
#include "song/undo.h"
#include "transport/transport.h"
#include "transport/transport_commands.h"

namespace {

// Moves the mixer's faders in a simulated run and checks what is recorded, what the song keeps and
// what track results. A test calls StartRun to fix the song time, then alternates MoveFader and
// Wait; EndMixRun closes a pass of a loop, or, through StopRun, the whole run, and only then are
// the moves built into a track. The state lives in globals (mixPanel, songModel, engineSettings,
// playStream), so SetUp puts the panel into a known armed state before each test.
class MixMoves : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        songModel.songName = MakeShortString<SONG_NAME_LENGTH>("MIXES");
        SelectMixController(CONTROLLER_SLOT_VOLUME);
        // At master 127 a level is sent unscaled (64 * 127 / 127 = 64), so tests that leave the
        // master alone expect the fader's own value.
        SetMixMaster(127);
        OpenMixPanel();
        mixPanel.mixRecordArmed = 1;
    }
    void TearDown() override {
        // Several tests end without StopRun, so the run is ended here before the shared teardown.
        mixPanel.runActive = 0;
        ShellTest::TearDown();
    }
    // A run whose song time is startTime now.
    static void StartRun(uint32_t startTime) {
        engineSettings.transportState = TRANSPORT_PLAYING;
        // Song time is the clock less startClock: with the clock at 2000 and startTime 500,
        // startClock becomes 1500 and the run reads 500 at once.
        transportRun.startClock = ReadClock() - startTime;
        BeginMixRun();
    }
    // The run stops, as the transport stops it, then the moves are built.
    static void StopRun() {
        engineSettings.transportState = TRANSPORT_STOPPED;
        EndMixRun(false);
    }
    // PollDelay counts in milliseconds and the song time in hundredths, hence the factor of ten.
    static void Wait(uint32_t hundredths) { PollDelay(hundredths * 10); }
    static std::vector<uint32_t> MoveTimes() {
        std::vector<uint32_t> times;
        for (const MixMove& m : mixPanel.moves) times.push_back(m.timeHundredths);
        return times;
    }
};

// The spacing counts from the last recorded move, not the last one sent: 507 is kept, 508 is only
// one later and is skipped, and 509 is two after 507. The song's level follows the fader either
// way.
TEST_F(MixMoves, AMoveIsStampedWithTheClockAndTheNextOnlyTwoHundredthsLater) {
    StartRun(500);
    Wait(7);
    MoveFader(0, 10);
    Wait(1);
    MoveFader(0, 11);  // sent, too close to be recorded
    Wait(1);
    MoveFader(0, 12);
    EXPECT_EQ(MoveTimes(), (std::vector<uint32_t>{507, 509}));
    EXPECT_EQ(songModel.controllerLevels[CONTROLLER_SLOT_VOLUME][0], 12);
}

// The repeat comes five hundredths later, far enough apart to be recorded, so it is the unchanged
// level alone that stops it.
TEST_F(MixMoves, TheSameLevelAgainIsNeitherSentNorRecorded) {
    StartRun(0);
    MoveFader(3, 64);
    Wait(5);
    MoveFader(3, 64);
    ASSERT_EQ(mixPanel.moves.size(), 1u);
    EXPECT_EQ(mixPanel.moves[0].channel, 3);
    EXPECT_EQ(mixPanel.moves[0].controller, 7);
    EXPECT_EQ(mixPanel.moves[0].value, 64);
}

TEST_F(MixMoves, TheMasterScalesEveryChannelAndRecordsSixteenMoves) {
    StartRun(0);
    MoveFader(2, 127);
    Wait(5);
    MoveFader(MIX_MASTER_FADER, 100);
    ASSERT_EQ(mixPanel.moves.size(), 1u + MIDI_CHANNELS);
    EXPECT_EQ(playStream.selectedMaster, 100);
    EXPECT_EQ(songModel.controllerMaster[CONTROLLER_SLOT_VOLUME], 100);
    // Move 0 is the fader's own; the master's sixteen follow in channel order, so channel 2 is at
    // index 3. They all come from one call, so the two-hundredths spacing does not hold between
    // channels.
    const MixMove& channel3 = mixPanel.moves[1 + 2];
    EXPECT_EQ(channel3.channel, 2);
    EXPECT_EQ(channel3.value, 100);  // level 127 at master 100
    Wait(5);
    MoveFader(2, 64);
    // The scaled value is recorded, rounded down: 64 * 100 / 127 gives 50.
    EXPECT_EQ(mixPanel.moves.back().value, 64 * 100 / 127);
}

struct NotRecordedCase {
    const char* name;
    bool armed;
    bool run;
};

TEST_F(MixMoves, WithoutARunOrArmingMovesAreOnlySent) {
    const NotRecordedCase cases[] = {{"stopped", true, false}, {"not armed", false, true}};
    for (const NotRecordedCase& c : cases) {
        mixPanel.moves.clear();
        mixPanel.mixRecordArmed = c.armed ? 1 : 0;
        if (c.run) StartRun(0);
        MoveFader(1, 40 + static_cast<int>(mixPanel.moves.size()));
        Wait(5);
        MoveFader(1, 90);
        EXPECT_TRUE(mixPanel.moves.empty()) << c.name;
        EXPECT_EQ(songModel.controllerLevels[CONTROLLER_SLOT_VOLUME][1], 90) << c.name;
        // The run is ended by hand, without EndMixRun, so that the next case starts from a stopped
        // transport.
        mixPanel.runActive = 0;
        engineSettings.transportState = TRANSPORT_STOPPED;
    }
}

// The next pass of a locator loop starts at the first locator again.
TEST_F(MixMoves, AMoveBackInTimeIsDroppedAndTheSpacingStartsAfreshEachPass) {
    StartRun(900);
    Wait(100);
    MoveFader(0, 20);  // 1000
    // With true the pass ends but the moves stay in the list, so 1000 remains the time that the
    // next pass's moves are compared with.
    EndMixRun(true);
    StartRun(900);
    MoveFader(0, 30);  // 900: before the last move
    Wait(101);
    MoveFader(0, 40);  // 1001: the pass's first move, one hundredth after the last
    EXPECT_EQ(MoveTimes(), (std::vector<uint32_t>{1000, 1001}));
}

TEST_F(MixMoves, OneChannelMakesATrackNamedAfterTheControllerOnItsChannel) {
    StartRun(0);
    MoveFader(4, 20);
    Wait(50);
    MoveFader(4, 30);
    StopRun();
    ASSERT_NE(songModel.trackHeaders[0], nullptr);
    EXPECT_EQ(ShortStringView(songModel.trackHeaders[0]->comment), "Volume     ");
    EXPECT_EQ(songModel.trackHeaders[0]->channel, 4);
    // Moves on a single channel give an ordinary track that carries the channel in its header; it
    // takes a second channel to make a mix track.
    EXPECT_FALSE(IsMixTrack(0));
    EXPECT_TRUE(IsTrackModified(0));
    EXPECT_TRUE(mixPanel.moves.empty());
    // One undo step takes the track away again.
    EXPECT_STREQ(UndoLastStep(), MIX_UNDO_LABEL);
    EXPECT_EQ(songModel.trackHeaders[0], nullptr);
}

TEST_F(MixMoves, SeveralChannelsMakeAMixTrackInTheLowestFreeSlot) {
    CreateTrack(0);
    CreateTrack(2);
    RecountTracks();
    // The argument is a controller slot, not a MIDI controller number: slot 7 is pan, whereas
    // controller number 7 is volume.
    SelectMixController(7);  // pan, controller 10
    StartRun(0);
    MoveFader(0, 20);
    Wait(50);
    MoveFader(5, 30);
    StopRun();
    ASSERT_NE(songModel.trackHeaders[1], nullptr);
    EXPECT_EQ(ShortStringView(songModel.trackHeaders[1]->comment), "MIX Pan        ");
    EXPECT_TRUE(IsMixTrack(1));
    // The new track fills the gap at slot 1, below the track in slot 2, so the highest track does
    // not change.
    EXPECT_EQ(songModel.highestTrack, 2);
}

TEST_F(MixMoves, WithNoFreeTrackTheMovesAreFreedAndNothingChanges) {
    for (int slot = 0; slot < MAX_TRACKS; ++slot) CreateTrack(slot);
    RecountTracks();
    StartRun(0);
    MoveFader(0, 20);
    StopRun();
    EXPECT_TRUE(mixPanel.moves.empty());
    // clear() alone would keep the vector's capacity, so this holds only if the memory itself is
    // given back.
    EXPECT_EQ(mixPanel.moves.capacity(), 0u);
    for (int slot = 0; slot < MAX_TRACKS; ++slot) EXPECT_FALSE(IsMixTrack(slot)) << slot;
}

// The levels the song plays reach the faders one channel a pass, searching
// on from the channel redrawn last; the master at once.
TEST_F(MixMoves, TheFadersFollowThePlayedLevelsOneChannelAPass) {
    uint8_t* levels = songModel.controllerLevels[CONTROLLER_SLOT_VOLUME];
    // Starts with every fader in step with the song, so that only the channels changed below are
    // waiting to be redrawn.
    for (int c = 0; c < MIDI_CHANNELS; ++c) levels[c] = mixPanel.shownLevels[c];
    levels[2] = 10;
    levels[9] = 20;
    SetMixMaster(90);
    RefreshMixDisplay();
    EXPECT_EQ(mixPanel.shownLevels[2], 10);
    EXPECT_NE(mixPanel.shownLevels[9], 20);
    EXPECT_EQ(mixPanel.shownMaster, 90);
    // Channel 1 now lies behind the search, which goes on from channel 2: the second pass finds 9
    // first, and the third wraps round to 1.
    levels[1] = 30;
    RefreshMixDisplay();
    EXPECT_EQ(mixPanel.shownLevels[9], 20);
    EXPECT_NE(mixPanel.shownLevels[1], 30);
    RefreshMixDisplay();
    EXPECT_EQ(mixPanel.shownLevels[1], 30);
}

TEST_F(MixMoves, ThePointerOnATravelGivesTheLevelUnderItsTip) {
    // The level is the height above the travel's bottom, one pixel a level, so 64 pixels up gives
    // 64. Three pixels past either end still hit the fader, with the level held to its limit.
    const int x = screenLayout.markerCellX + 8 + 2 * MIX_FADER_STEP + 4;
    const MixPanelHit hit = MixPanelPointer(x, MIX_FADER_BOTTOM - 64);
    EXPECT_EQ(hit.target, MixTarget::FADER);
    EXPECT_EQ(hit.fader, 2);
    EXPECT_EQ(hit.level, 64);
    EXPECT_EQ(MixPanelPointer(x, MIX_FADER_TOP - 3).level, MIX_LEVEL_MAX);
    EXPECT_EQ(MixPanelPointer(x, MIX_FADER_BOTTOM + 3).level, 0);
    CloseMixPanel();
    EXPECT_EQ(MixPanelPointer(x, MIX_FADER_BOTTOM - 64).target, MixTarget::NONE);
}

}  // namespace
