// The undo history: a step taken back and forth restores the tracks, the
// signatures and the bar buffer; the bounds drop the oldest steps; nothing
// is copied while the song plays.
#include <gtest/gtest.h>

#include <string>

#include "song/bar_buffer.h"
#include "song/bar_operations.h"
#include "song/track_edit.h"
#include "song/undo.h"
#include "song_test_support.h"

namespace {

// Checks the undo history by comparing pictures of the whole song taken before a step, after it,
// and after undoing or redoing it. Picture() copies the bar bytes, signatures and bar buffer out
// of songModel; header fields such as comment and channel are not in it and are checked on their
// own. A step is an edit between BeginUndoStep and EndUndoStep, whose argument says whether
// anything changed. The fixture builds the same small song for each test. Because songModel,
// undoHistory and engineSettings are globals, tests that alter limits, hooks or the transport
// state need them put back.
struct SongPicture {
    std::vector<Bytes> tracks[MAX_TRACKS];
    bool used[MAX_TRACKS] = {};
    std::vector<int> signatures;  // bar, numerator, denominator, tempo
    std::vector<int> buffer;      // track, bar
    bool operator==(const SongPicture&) const = default;
};

SongPicture Picture() {
    SongPicture p;
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        // Recorded apart from the bytes, so that a free slot and a track without bars do not look
        // the same.
        p.used[slot] = songModel.trackHeaders[slot] != nullptr;
        if (p.used[slot]) p.tracks[slot] = BarBytes(slot);
    }
    // Each entry adds four numbers to one flat list, so comparing the lists also compares the
    // order and the number of entries.
    for (const SignatureNode* s = songModel.signatureList; s != nullptr; s = s->next)
        p.signatures.insert(p.signatures.end(), {s->bar, s->numerator, s->denominator, s->tempo});
    for (int i = 0; i < songModel.barBufferCount; ++i)
        p.buffer.insert(p.buffer.end(), {songModel.barBuffer[i].track, songModel.barBuffer[i].bar});
    return p;
}

// The song has four bars in slots 0 and 2 and a free slot between them, so the tests can also see
// that a slot without a track stays unmarked.
class UndoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetSongStore();
        ClearBarOperations();
        AppendSignature(1, 4, 4, 120);
        AppendSignature(3, 3, 4, 100);
        for (int slot : {0, 2}) {
            Bytes all;
            for (uint8_t bar = 1; bar <= 4; ++bar) {
                // The keys differ in each bar: 41 to 44 in slot 0 and 61 to 64 in slot 2. A bar
                // put back in the wrong place or track therefore shows in the picture.
                const Bytes b = OneNoteBar(static_cast<uint8_t>(40 + 10 * slot + bar));
                all.insert(all.end(), b.begin(), b.end());
            }
            all.insert(all.end(), END_BAR.begin(), END_BAR.end());
            MakeTrack(slot, all);
        }
        RecountTracks();
        BufferBar(1, 4);
        // Building the song must not count as a change: the tests start from a song that looks
        // freshly loaded.
        ClearModifiedTracks();
    }
    void TearDown() override {
        ResetSongStore();
        // A test may have set a small limit, or hooks that point to its local variables. Those
        // pointers must not stay in the global history once the test has returned.
        undoHistory.byteLimit = UNDO_BYTE_LIMIT;
        undoHistory.hooks = UndoHooks{};
    }

    // One Del of bar 2 of the first track, as a step.
    static void DeleteBarStep() {
        // changedTracks would otherwise still hold the result of an earlier operation, and the
        // step would be kept even if this one changed nothing.
        ClearBarOperations();
        BeginUndoStep("TAKT LÖSCHEN");
        DeleteBarFromSong(1, 2);
        EndUndoStep(barOperations.changedTracks != 0);
    }
    // One comment change of the first track, as a step.
    static void CommentStep(const char* comment) {
        BeginUndoStep("KOMMENTAR");
        EndUndoStep(SetTrackComment(0, comment) == TrackEditResult::DONE);
    }
};

TEST_F(UndoTest, UndoAndRedoRestoreEachStateAndMarkTheTracks) {
    const SongPicture before = Picture();
    DeleteBarStep();
    const SongPicture after = Picture();
    ASSERT_NE(before, after);
    // The deletion has marked the track itself; clearing the marks here makes sure that the ones
    // checked below come from the undo.
    ClearModifiedTracks();

    EXPECT_STREQ(UndoLastStep(), "TAKT LÖSCHEN");
    EXPECT_EQ(Picture(), before);
    EXPECT_TRUE(IsTrackModified(0));
    EXPECT_FALSE(IsTrackModified(1));  // no track there in either state
    // The history held a single step, so a second undo has nothing to return.
    EXPECT_EQ(UndoLastStep(), nullptr);

    ClearModifiedTracks();
    EXPECT_STREQ(RedoNextStep(), "TAKT LÖSCHEN");
    EXPECT_EQ(Picture(), after);
    EXPECT_TRUE(IsTrackModified(0));
    EXPECT_EQ(RedoNextStep(), nullptr);
}

TEST_F(UndoTest, ATrackDeletedAndUndoneComesBackWithItsHeader) {
    const SongPicture before = Picture();
    // Set before the step begins, so it belongs to the state the undo must bring back. The picture
    // does not hold it, hence the separate check.
    songModel.trackHeaders[2]->channel = 5;
    BeginUndoStep("SPUR LÖSCHEN");
    EndUndoStep(DeleteTrack(2).result == TrackEditResult::DONE);
    ASSERT_EQ(songModel.trackHeaders[2], nullptr);
    ASSERT_NE(UndoLastStep(), nullptr);
    ASSERT_NE(songModel.trackHeaders[2], nullptr);
    EXPECT_EQ(songModel.trackHeaders[2]->channel, 5);
    EXPECT_EQ(Picture(), before);
    EXPECT_EQ(songModel.highestTrack, 2);
}

TEST_F(UndoTest, ANewChangeAfterAnUndoDropsTheRedoSteps) {
    DeleteBarStep();
    CommentStep("EINS");
    ASSERT_NE(UndoLastStep(), nullptr);
    // The undone EINS was waiting to be redone. The new step takes its place, so the history holds
    // the deletion and ZWEI.
    CommentStep("ZWEI");
    EXPECT_EQ(RedoNextStep(), nullptr);
    EXPECT_EQ(undoHistory.count, 2);
    EXPECT_EQ(ShortStringView(songModel.trackHeaders[0]->comment), "ZWEI");
}

TEST_F(UndoTest, ACommandThatChangedNothingLeavesNoStep) {
    DeleteBarStep();
    const std::size_t bytes = undoHistory.bytes;
    BeginUndoStep("KOMMENTAR");
    EndUndoStep(false);
    EXPECT_EQ(undoHistory.count, 1);
    // The copy taken when the step began must be given back too, or commands without effect would
    // eat into the byte limit.
    EXPECT_EQ(undoHistory.bytes, bytes);
    EXPECT_FALSE(undoHistory.pendingTaken);
}

TEST_F(UndoTest, TheOldestStepsGoFirstPastTheStepBound) {
    for (int i = 0; i < UNDO_STEPS + 5; ++i) CommentStep(std::to_string(i).c_str());
    EXPECT_EQ(undoHistory.count, UNDO_STEPS);
    int undone = 0;
    while (UndoLastStep() != nullptr) ++undone;
    EXPECT_EQ(undone, UNDO_STEPS);
    // Steps 0 to 4 went: the comment is back to what step 4 made it.
    EXPECT_EQ(ShortStringView(songModel.trackHeaders[0]->comment), "4");
}

TEST_F(UndoTest, TheByteBoundDropsTheOldestAndKeepsAStepLargerThanIt) {
    CommentStep("A");
    // The size of one comment step serves as the unit for the limits below, so the test does not
    // depend on how large a step is.
    const std::size_t stepBytes = undoHistory.bytes;
    undoHistory.byteLimit = stepBytes * 3;
    for (const char* c : {"B", "C", "D", "E"}) CommentStep(c);
    // Five steps were made and three fit, so A and B have gone.
    EXPECT_EQ(undoHistory.count, 3);
    EXPECT_LE(undoHistory.bytes, undoHistory.byteLimit);
    // Now not even one step fits. The newest is kept all the same, so the last command can still
    // be undone.
    undoHistory.byteLimit = stepBytes / 2;
    CommentStep("F");
    EXPECT_EQ(undoHistory.count, 1);
    EXPECT_EQ(undoHistory.bytes, stepBytes);
    EXPECT_NE(UndoLastStep(), nullptr);
    EXPECT_EQ(ShortStringView(songModel.trackHeaders[0]->comment), "E");
}

TEST_F(UndoTest, NothingIsCopiedDuringARunAndOlderStepsGo) {
    DeleteBarStep();
    engineSettings.transportState = TRANSPORT_PLAYING;
    // No copy is taken while the song plays, and the caller learns this from the result.
    EXPECT_FALSE(BeginUndoStep("TAKT LÖSCHEN"));
    // The change was made without a copy, so the older steps no longer lead back from the present
    // state and are dropped as well.
    EndUndoStep(true);
    EXPECT_EQ(undoHistory.count, 0);
    EXPECT_EQ(undoHistory.bytes, 0u);
    engineSettings.transportState = TRANSPORT_STOPPED;
}

TEST_F(UndoTest, ClearingAndResettingFreeEveryStep) {
    DeleteBarStep();
    CommentStep("A");
    // Leaves one step to undo and one to redo, so that clearing has to free both kinds.
    ASSERT_NE(UndoLastStep(), nullptr);
    ClearUndoHistory();
    EXPECT_EQ(undoHistory.count, 0);
    EXPECT_EQ(undoHistory.bytes, 0u);
    EXPECT_EQ(UndoLastStep(), nullptr);
    DeleteBarStep();
    ResetSongModel();
    EXPECT_EQ(undoHistory.count, 0);
    EXPECT_EQ(RedoNextStep(), nullptr);
}

TEST_F(UndoTest, UndoingEveryChangeSinceTheSaveLeavesNothingMarked) {
    // As loaded: nothing marked.
    DeleteBarStep();
    CommentStep("EINS");
    ASSERT_TRUE(IsTrackModified(0));
    ASSERT_NE(UndoLastStep(), nullptr);
    EXPECT_TRUE(IsTrackModified(0));  // still one bar short of the files
    ASSERT_NE(UndoLastStep(), nullptr);
    EXPECT_EQ(songModel.modifiedTracks, nullptr);
    ASSERT_NE(RedoNextStep(), nullptr);
    EXPECT_TRUE(IsTrackModified(0));

    // Saved in between: the saved state is the one left unmarked.
    UnmarkTrackModified(0);
    ASSERT_NE(RedoNextStep(), nullptr);
    EXPECT_TRUE(IsTrackModified(0));
    ASSERT_NE(UndoLastStep(), nullptr);
    EXPECT_FALSE(IsTrackModified(0));
    ASSERT_NE(UndoLastStep(), nullptr);
    EXPECT_TRUE(IsTrackModified(0));
}

TEST_F(UndoTest, AStepKeepsOnlyTheBarsItChanged) {
    // A long track: one bar emptied costs about one bar, not the track.
    Bytes all;
    for (int bar = 1; bar <= 999; ++bar) {
        // The keys repeat only after 50 bars, so neighbouring bars always differ.
        const Bytes b = OneNoteBar(static_cast<uint8_t>(30 + bar % 50));
        all.insert(all.end(), b.begin(), b.end());
    }
    all.insert(all.end(), END_BAR.begin(), END_BAR.end());
    MakeTrack(5, all);
    RecountTracks();
    const SongPicture before = Picture();
    ClearBarOperations();
    BeginUndoStep("TAKT LEEREN");
    // EmptyBar takes the bar first and then the track counted from 1: bar 500 of the track in slot
    // 5.
    EndUndoStep(EmptyBar(500, 6));
    ASSERT_EQ(undoHistory.count, 1);
    const UndoStep& step = undoHistory.steps[0];
    EXPECT_EQ(step.trackMask, 1u << 5);
    EXPECT_LE(step.tracks[5].otherBars, 3);
    // A copy of the whole track with its 999 bars would take far more than 1024 bytes.
    EXPECT_LT(step.bytes, 1024u);
    const SongPicture after = Picture();
    ASSERT_NE(UndoLastStep(), nullptr);
    EXPECT_EQ(Picture(), before);
    ASSERT_NE(RedoNextStep(), nullptr);
    EXPECT_EQ(Picture(), after);
}

TEST_F(UndoTest, AProgramChangeUndoneGivesBackTheOldProgramAndNamesItsChannel) {
    songModel.trackHeaders[0]->channel = 3;
    songModel.channelSettings.channelPrograms[3] = 10;
    BeginUndoStep("PROGRAMM");
    EndUndoStep(SetTrackProgram(0, 42) == TrackEditResult::DONE);
    ASSERT_NE(UndoLastStep(), nullptr);
    EXPECT_EQ(songModel.channelSettings.channelPrograms[3], 10);
    // One bit per channel whose program the last undo or redo set: channel 3 gives 8.
    EXPECT_EQ(undoHistory.lastChanges.programChannels, 1u << 3);
    ASSERT_NE(RedoNextStep(), nullptr);
    EXPECT_EQ(songModel.channelSettings.channelPrograms[3], 42);
}

TEST_F(UndoTest, TheSettingsOfHigherModulesComeBackThroughTheHooks) {
    uint16_t barCount = 4;
    BarBlock block{0, 1, 2, 3};
    // The history reads and writes these two values through pointers, so they must stay alive as
    // long as the hooks are set.
    undoHistory.hooks = UndoHooks{&barCount, &block};
    BeginUndoStep("TAKTZAHL");
    // The changes are made between begin and end, as a command would make them; the old values
    // were taken at the begin.
    barCount = 8;
    block = BarBlock{2, 2, 2, 2};
    engineSettings.tempo = 90;
    EndUndoStep(true);
    ASSERT_NE(UndoLastStep(), nullptr);
    EXPECT_EQ(barCount, 4);
    EXPECT_EQ(block.endBar, 3);
    EXPECT_EQ(engineSettings.tempo, 120);
    EXPECT_TRUE(undoHistory.lastChanges.tempo && undoHistory.lastChanges.patternBarCount &&
                undoHistory.lastChanges.block);
}

TEST_F(UndoTest, ACommandInsideAnotherJoinsItsStep) {
    BeginUndoStep("AUFNAHME");
    DeleteBarStep();
    CommentStep("EINS");
    // The inner begin and end pairs add nothing of their own while the outer step is open.
    EXPECT_EQ(undoHistory.count, 0);
    EndUndoStep(true);
    ASSERT_EQ(undoHistory.count, 1);
    EXPECT_STREQ(UndoLastStep(), "AUFNAHME");
    // Both inner edits were undone at once: the four bars are back, and the end bar makes five.
    EXPECT_EQ(BarBytes(0).size(), 5u);
}

TEST_F(UndoTest, ATrackChangedOutsideTheHistoryEmptiesItInsteadOfBeingOverwritten) {
    DeleteBarStep();
    SetTrackComment(0, "NEU");  // no step
    // The track is no longer as the step left it. Putting the old bars back would lose the new
    // comment, so the undo refuses and empties the history.
    EXPECT_EQ(UndoLastStep(), nullptr);
    EXPECT_EQ(undoHistory.count, 0);
    EXPECT_EQ(ShortStringView(songModel.trackHeaders[0]->comment), "NEU");
    // Three bars and the end bar: the deletion itself stands.
    EXPECT_EQ(BarBytes(0).size(), 4u);
}

TEST_F(UndoTest, AStepThatOnlyMarkedATrackStillLetsTheEarlierStepsBeUndone) {
    const SongPicture before = Picture();
    DeleteBarStep();
    // The program belongs to the channel; the track is marked all the same.
    BeginUndoStep("PROGRAMM");
    EndUndoStep(SetTrackProgram(0, 42) == TrackEditResult::DONE);
    // This step changed no bars but did mark the track. Undoing it must leave the track in a state
    // the deletion step still recognises.
    EXPECT_STREQ(UndoLastStep(), "PROGRAMM");
    EXPECT_STREQ(UndoLastStep(), "TAKT LÖSCHEN");
    EXPECT_EQ(Picture(), before);
    EXPECT_EQ(songModel.modifiedTracks, nullptr);
}

TEST_F(UndoTest, EnteringOrLeavingPatternModeEmptiesTheHistory) {
    DeleteBarStep();
    songModel.patternMode = 1;
    // The step was made outside pattern mode and does not fit the present mode, so it is dropped
    // and not applied. The same holds below for the step made in pattern mode after leaving it.
    EXPECT_EQ(UndoLastStep(), nullptr);
    EXPECT_EQ(undoHistory.count, 0);
    CommentStep("MUSTER");
    songModel.patternMode = 0;
    EXPECT_EQ(UndoLastStep(), nullptr);
    EXPECT_EQ(ShortStringView(songModel.trackHeaders[0]->comment), "MUSTER");
}

TEST_F(UndoTest, NothingIsUndoneWhileACommandIsUnderWay) {
    DeleteBarStep();
    BeginUndoStep("AUFNAHME");
    // The open step has its copy but no end yet, so undo refuses. It does not empty the history:
    // after the end the deletion can be undone.
    EXPECT_EQ(UndoLastStep(), nullptr);
    EndUndoStep(false);
    EXPECT_NE(UndoLastStep(), nullptr);
}

TEST_F(UndoTest, AProgramUndoneLeavesTheOtherChannelsAsTheyWereSetSince) {
    songModel.trackHeaders[0]->channel = 3;
    BeginUndoStep("PROGRAMM");
    EndUndoStep(SetTrackProgram(0, 42) == TrackEditResult::DONE);
    // The channel table, with no step: another channel's program and mode.
    songModel.channelSettings.channelPrograms[5] = 7;
    songModel.channelSettings.localMode[5] = 1;
    ASSERT_NE(UndoLastStep(), nullptr);
    // Only the channel the step changed is set back, to the 0 it had before; a copy of the whole
    // table would have undone channel 5 too.
    EXPECT_EQ(songModel.channelSettings.channelPrograms[3], 0);
    EXPECT_EQ(songModel.channelSettings.channelPrograms[5], 7);
    EXPECT_EQ(songModel.channelSettings.localMode[5], 1);
    EXPECT_EQ(undoHistory.lastChanges.programChannels, 1u << 3);
}

TEST_F(UndoTest, ATrackMadeAndDroppedAgainLeavesNoStepAndTheEarlierOnesFit) {
    const SongPicture before = Picture();
    BeginUndoStep("SPUR LÖSCHEN");
    EndUndoStep(DeleteTrack(2).result == TrackEditResult::DONE);
    // A take armed on the freed slot and abandoned.
    BeginUndoStep("AUFNAHME");
    ASSERT_NE(CreateTrack(2), nullptr);
    MarkTrackModified(2);
    EmptyTrackSlot(2);
    // The command reports a change, but slot 2 is free before and after it. The step is dropped,
    // and the track deletion before it still matches the song.
    EndUndoStep(true);
    EXPECT_EQ(undoHistory.count, 1);
    EXPECT_STREQ(UndoLastStep(), "SPUR LÖSCHEN");
    EXPECT_EQ(Picture(), before);
}

TEST_F(UndoTest, TheRepeatsOfAHeldButtonBecomeOneStepWithTheirPress) {
    const SongPicture before = Picture();
    DeleteBarStep();
    const SongPicture deleted = Picture();
    const std::string original(ShortStringView(songModel.trackHeaders[0]->comment));
    for (const char* comment : {"A", "AB", "ABC"}) {
        BeginUndoStep("KOMMENTAR");
        // The first text has one character and stands for the press; the two longer ones are the
        // repeats and join the step before them.
        if (comment[1] != 0) JoinUndoStepToLast();
        EndUndoStep(SetTrackComment(0, comment) == TrackEditResult::DONE);
    }
    const SongPicture typed = Picture();
    // The deletion and one comment step for the three changes.
    ASSERT_EQ(undoHistory.count, 2);
    EXPECT_STREQ(UndoLastStep(), "KOMMENTAR");
    EXPECT_EQ(Picture(), deleted);
    EXPECT_EQ(ShortStringView(songModel.trackHeaders[0]->comment), original);
    EXPECT_STREQ(RedoNextStep(), "KOMMENTAR");
    EXPECT_EQ(Picture(), typed);
    EXPECT_EQ(ShortStringView(songModel.trackHeaders[0]->comment), "ABC");
    // A step of another command is never joined.
    BeginUndoStep("TAKT LÖSCHEN");
    JoinUndoStepToLast();
    ClearBarOperations();
    DeleteBarFromSong(1, 1);
    EndUndoStep(true);
    // The last step has another name than the comment step, so the request to join is ignored and
    // it is added as a third.
    EXPECT_EQ(undoHistory.count, 3);
    while (UndoLastStep() != nullptr) {
    }
    EXPECT_EQ(Picture(), before);
}

TEST_F(UndoTest, SettingsUndoneToTheSavedOnesAreNoLongerChanged) {
    ClearSettingsChanged();
    engineSettings.tempo = 120;
    BeginUndoStep("TEMPO");
    MarkSettingsChanged();
    engineSettings.tempo = 130;
    EndUndoStep(true);
    // A change the command did not mark is marked when its step ends.
    BeginUndoStep("TEMPO");
    engineSettings.tempo = 140;
    EndUndoStep(true);
    // Kept to show that the undo gives the settings a new generation, so whoever compares
    // generations notices the change.
    const uint32_t atForty = songModel.settingsGeneration;
    ASSERT_TRUE(SettingsChanged());
    ASSERT_NE(UndoLastStep(), nullptr);
    EXPECT_EQ(engineSettings.tempo, 130);
    EXPECT_TRUE(SettingsChanged());
    EXPECT_NE(songModel.settingsGeneration, atForty);
    ASSERT_NE(UndoLastStep(), nullptr);
    EXPECT_EQ(engineSettings.tempo, 120);
    // At 120 the settings are again what they were when the mark was cleared, two steps back.
    EXPECT_FALSE(SettingsChanged());
    ASSERT_NE(RedoNextStep(), nullptr);
    EXPECT_TRUE(SettingsChanged());
    // Saved at 130: undoing to 120 is a change again, redoing is not.
    ClearSettingsChanged();
    ASSERT_NE(UndoLastStep(), nullptr);
    EXPECT_TRUE(SettingsChanged());
    ASSERT_NE(RedoNextStep(), nullptr);
    EXPECT_FALSE(SettingsChanged());
}

TEST_F(UndoTest, ASettingChangedOutsideTheHistoryStaysChangedThroughAnUndo) {
    ClearSettingsChanged();
    BeginUndoStep("TEMPO");
    MarkSettingsChanged();
    engineSettings.tempo = 130;
    EndUndoStep(true);
    // An autolocator slot set: no step.
    songModel.locatorMemories[1] = 500;
    MarkSettingsChanged();
    ASSERT_NE(UndoLastStep(), nullptr);
    EXPECT_EQ(engineSettings.tempo, 120);
    EXPECT_TRUE(SettingsChanged());
}

TEST_F(UndoTest, ATrackStepLeavesTheSettingsAsTheyWere) {
    ClearSettingsChanged();
    MarkSettingsChanged();  // changed before the step
    DeleteBarStep();
    ASSERT_NE(UndoLastStep(), nullptr);
    // A step that touched only a track must neither clear the settings' mark when undone nor, as
    // checked below, set it when redone.
    EXPECT_TRUE(SettingsChanged());
    ClearSettingsChanged();
    ASSERT_NE(RedoNextStep(), nullptr);
    EXPECT_FALSE(SettingsChanged());
}

}  // namespace
