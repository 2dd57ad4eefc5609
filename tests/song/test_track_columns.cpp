// The track table's columns, groups and comments on the model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "song/track_edit.h"
#include "song_test_support.h"

namespace {

// A copy of the header values at the moment a track is silenced. A pointer to the header would
// show the values after the edit and could not prove the order of the two.
struct Silenced {
    int slot;
    uint8_t channel;
    int8_t transpose;
};
// The list is created on first use and shared by the hook and the tests. SetUp has to empty it,
// since it lives as long as the program.
std::vector<Silenced>& silenced() {
    static std::vector<Silenced> calls;
    return calls;
}
// Runs as the silenceTrack hook in the middle of an edit, so it sees whatever the header holds at
// that time. The slot must have a track, because the header is read without a test.
void RecordSilence(int slot) {
    const TrackHeader* h = songModel.trackHeaders[slot];
    silenced().push_back({slot, h->channel, h->transpose});
}

class TrackColumnTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetSongStore();
        // The state is reset before the hook is set, as the reset would wipe the hook out again.
        trackEdit = TrackEditState{};
        trackEdit.hooks.silenceTrack = RecordSilence;
        silenced().clear();
    }
    void TearDown() override {
        // Takes the hook out of the global state, so edits in later tests no longer reach
        // RecordSilence.
        trackEdit = TrackEditState{};
        ResetSongStore();
    }
    // Writes the comment straight into the header and so bypasses the refusals of SetTrackComment.
    // This is how the tests get tracks whose comment starts with MIX.
    TrackHeader* Track(int slot, const char* comment = "") {
        TrackHeader* h = MakeTrack(slot, Concat({OneNoteBar(60), END_BAR}));
        h->comment = MakeShortString<COMMENT_LENGTH>(comment);
        return h;
    }
};

std::string CommentOf(int slot) {
    return std::string(ShortStringView(songModel.trackHeaders[slot]->comment));
}

}  // namespace

// Each column wraps at both ends of its own range: channel 0 to 15, program 0 to 127, quantize 0
// to 10, transpose -128 to 127. A step from transpose 127 up must give -128.
TEST_F(TrackColumnTest, StepsAndTheirWraps) {
    struct Case {
        TrackSetting column;
        int from;
        bool up;
        int to;
    };
    const Case cases[] = {
        {TrackSetting::CHANNEL, 0, true, 1},         {TrackSetting::CHANNEL, 15, true, 0},
        {TrackSetting::CHANNEL, 0, false, 15},       {TrackSetting::PROGRAM, 5, false, 4},
        {TrackSetting::PROGRAM, 127, true, 0},       {TrackSetting::PROGRAM, 0, false, 127},
        {TrackSetting::QUANTIZE, 10, true, 0},       {TrackSetting::QUANTIZE, 0, false, 10},
        {TrackSetting::QUANTIZE, 3, true, 4},        {TrackSetting::TRANSPOSE, 127, true, -128},
        {TrackSetting::TRANSPOSE, -128, false, 127}, {TrackSetting::TRANSPOSE, 0, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(c.column) << " from " << c.from << (c.up ? " +" : " -"));
        // A fresh store for each case, so that the modified mark checked at the end comes from
        // this step and not from an earlier one.
        ResetSongStore();
        TrackHeader* h = Track(2);
        h->channel = 3;
        // Reads the value after the step. The program belongs to the channel and not to the track,
        // so it is looked up through the header's current channel.
        auto value = [&]() -> int {
            switch (c.column) {
                case TrackSetting::CHANNEL:
                    return h->channel;
                case TrackSetting::PROGRAM:
                    return songModel.channelSettings.channelPrograms[h->channel];
                case TrackSetting::QUANTIZE:
                    return h->quantize;
                default:
                    return h->transpose;
            }
        };
        switch (c.column) {
            case TrackSetting::CHANNEL:
                h->channel = uint8_t(c.from);
                break;
            case TrackSetting::PROGRAM:
                // Index 3 is the channel given to the track above. The two must match, or the step
                // would act on another program.
                songModel.channelSettings.channelPrograms[3] = uint8_t(c.from);
                break;
            case TrackSetting::QUANTIZE:
                h->quantize = uint8_t(c.from);
                break;
            default:
                h->transpose = int8_t(c.from);
        }
        EXPECT_EQ(StepColumnValue(2, c.column, c.up), TrackEditResult::DONE);
        EXPECT_EQ(value(), c.to);
        EXPECT_TRUE(IsTrackModified(2));
    }
}

TEST_F(TrackColumnTest, ChannelAndTransposeSilenceTheOldSoundFirst) {
    TrackHeader* h = Track(1);
    h->channel = 4;
    h->transpose = 7;
    ASSERT_EQ(StepColumnValue(1, TrackSetting::CHANNEL, true), TrackEditResult::DONE);
    ASSERT_EQ(StepColumnValue(1, TrackSetting::TRANSPOSE, false), TrackEditResult::DONE);
    ASSERT_EQ(silenced().size(), 2u);
    // The hook saw 4 although the header now holds 5, so silencing came before the change.
    // Otherwise the note offs would go to the new channel and the old notes would hang. Transpose
    // works alike: 7 was recorded, 6 is stored.
    EXPECT_EQ(silenced()[0].channel, 4);  // the channel the notes sound on
    EXPECT_EQ(silenced()[1].transpose, 7);
    EXPECT_EQ(h->channel, 5);
    EXPECT_EQ(h->transpose, 6);
    // QUANT and PROG leave sounding notes alone.
    StepColumnValue(1, TrackSetting::QUANTIZE, true);
    StepColumnValue(1, TrackSetting::PROGRAM, true);
    // Still the two calls from above.
    EXPECT_EQ(silenced().size(), 2u);
}

TEST_F(TrackColumnTest, NumberEntriesChangeOnlyWhatDiffers) {
    Track(0)->channel = 1;
    EXPECT_EQ(SetTrackChannel(0, 1), TrackEditResult::UNCHANGED);
    // Channel 16 and program 128 are out of range. They are reported as UNCHANGED, the same as
    // entering the present value, and leave neither a modified mark nor a silenced track.
    EXPECT_EQ(SetTrackChannel(0, 16), TrackEditResult::UNCHANGED);
    EXPECT_EQ(SetTrackProgram(0, 0), TrackEditResult::UNCHANGED);
    EXPECT_EQ(SetTrackProgram(0, 128), TrackEditResult::UNCHANGED);
    EXPECT_FALSE(IsTrackModified(0));
    EXPECT_TRUE(silenced().empty());
    EXPECT_EQ(SetTrackChannel(0, 9), TrackEditResult::DONE);
    // The program goes to channel 9, which the line before has just selected. Channel 1 keeps its
    // 0.
    EXPECT_EQ(SetTrackProgram(0, 33), TrackEditResult::DONE);
    EXPECT_EQ(songModel.channelSettings.channelPrograms[9], 33);
    EXPECT_EQ(songModel.channelSettings.channelPrograms[1], 0);
    EXPECT_TRUE(IsTrackModified(0));
}

TEST_F(TrackColumnTest, Refusals) {
    // A comment that starts with "mix" in upper or lower case makes a mix track. It refuses
    // channel and program steps but still takes mute.
    Track(0, "Mix 3");
    Track(1)->comment.length = 0;
    // This flag makes the track reserved, and then even SOLO is refused.
    songModel.playExcluded[1] = 1;
    struct Case {
        int slot;
        TrackSetting column;
        TrackEditResult result;
    };
    // Slot 5 is empty and slot -1 lies outside the table. Both give NO_TRACK, so a negative slot
    // has to be caught before it is used as an index.
    const Case cases[] = {
        {0, TrackSetting::CHANNEL, TrackEditResult::MIX_TRACK},
        {0, TrackSetting::PROGRAM, TrackEditResult::MIX_TRACK},
        {0, TrackSetting::MUTE, TrackEditResult::DONE},
        {1, TrackSetting::TRANSPOSE, TrackEditResult::RESERVED},
        {1, TrackSetting::SOLO, TrackEditResult::RESERVED},
        {5, TrackSetting::QUANTIZE, TrackEditResult::NO_TRACK},
        {-1, TrackSetting::LOOP, TrackEditResult::NO_TRACK},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StepColumnValue(c.slot, c.column, true), c.result)
            << c.slot << " " << int(c.column);
    }
    EXPECT_FALSE(IsTrackModified(1));
}

// For LOOP, up means on and down means off, so repeating a step does not toggle it. The count
// follows the number of looping tracks, and an UNCHANGED step must not move it, or it would drift
// away from the headers.
TEST_F(TrackColumnTest, LoopCountsOnlyRealChanges) {
    Track(0);
    Track(3);
    struct Step {
        int slot;
        bool up;
        TrackEditResult result;
        int loopCount;
    };
    const Step steps[] = {
        {0, true, TrackEditResult::DONE, 1},      {0, true, TrackEditResult::UNCHANGED, 1},
        {0, true, TrackEditResult::UNCHANGED, 1}, {3, true, TrackEditResult::DONE, 2},
        {0, false, TrackEditResult::DONE, 1},     {0, false, TrackEditResult::UNCHANGED, 1},
        {3, false, TrackEditResult::DONE, 0},     {3, false, TrackEditResult::UNCHANGED, 0},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(StepColumnValue(s.slot, TrackSetting::LOOP, s.up), s.result);
        EXPECT_EQ(songModel.loopCount, s.loopCount);
    }
}

TEST_F(TrackColumnTest, LoopNeedsOneSignatureThroughout) {
    Track(0);
    AppendSignature(1, 4, 4, 120);
    AppendSignature(5, 4, 4, 90);  // a tempo change alone is no obstacle
    EXPECT_TRUE(SignaturesAllEqual());
    AppendSignature(9, 3, 4, 90);
    // Bar 9 changes the meter to 3/4, and one such entry anywhere in the list is enough.
    EXPECT_FALSE(SignaturesAllEqual());
    EXPECT_EQ(SetTrackLoop(0, true), TrackEditResult::DIFFERENT_SIGNATURES);
    // A refused loop leaves count, header and modified mark untouched.
    EXPECT_EQ(songModel.loopCount, 0);
    EXPECT_EQ(songModel.trackHeaders[0]->loop, 0);
    EXPECT_FALSE(IsTrackModified(0));
    songModel.patternMode = 1;  // a pattern plays the song default throughout
    EXPECT_EQ(SetTrackLoop(0, true), TrackEditResult::DONE);
}

TEST_F(TrackColumnTest, Groups) {
    // A group needs the letter G in either case at the very start, then a number, then a slash.
    // Text after the slash is optional, so "G2/" belongs to group 2, while "G2X" lacks the slash
    // and "G/2" the number.
    const char* comments[] = {"G2/BASS", "g2/pad", "G3/STRINGS", "G2X", "2/G", "G/2", "G2/"};
    for (int slot = 0; slot < 7; ++slot) Track(slot, comments[slot]);
    const int groups[] = {2, 2, 3, NO_TRACK_GROUP, NO_TRACK_GROUP, NO_TRACK_GROUP, 2};
    for (int slot = 0; slot < 7; ++slot) EXPECT_EQ(TrackGroup(slot), groups[slot]) << slot;
    EXPECT_EQ(TrackGroup(9), NO_TRACK_GROUP);
    // Bit n stands for slot n: slots 0, 1 and 6 share group 2. A track without a group yields only
    // its own bit, and an empty slot yields 0.
    EXPECT_EQ(TrackGroupSlots(1), 0b1000011);
    EXPECT_EQ(TrackGroupSlots(3), 0b1000);
    EXPECT_EQ(TrackGroupSlots(9), 0);
}

TEST_F(TrackColumnTest, MuteReachesTheWholeGroupAndSilencesIt) {
    Track(0, "G2/BASS");
    Track(1, "g2/pad");
    Track(2, "G3/STRINGS");
    // The step is made on slot 1 but reaches slot 0 too, and the group is silenced in slot order,
    // 0 before 1.
    EXPECT_EQ(StepColumnValue(1, TrackSetting::MUTE, true), TrackEditResult::DONE);
    EXPECT_EQ(songModel.trackHeaders[0]->mute, 1);
    EXPECT_EQ(songModel.trackHeaders[1]->mute, 1);
    EXPECT_EQ(songModel.trackHeaders[2]->mute, 0);
    ASSERT_EQ(silenced().size(), 2u);
    EXPECT_EQ(silenced()[0].slot, 0);
    EXPECT_EQ(silenced()[1].slot, 1);
    EXPECT_TRUE(IsTrackModified(0));
    EXPECT_FALSE(IsTrackModified(2));
    EXPECT_EQ(StepColumnValue(0, TrackSetting::MUTE, true), TrackEditResult::UNCHANGED);
    EXPECT_EQ(StepColumnValue(0, TrackSetting::MUTE, false), TrackEditResult::DONE);
    EXPECT_EQ(songModel.trackHeaders[1]->mute, 0);
    // Unmuting silences nothing, so the list still holds the two calls from the mute.
    EXPECT_EQ(silenced().size(), 2u);
}

TEST_F(TrackColumnTest, SoloCountsNewlySoloedTracksAndSilencesTheOthers) {
    Track(0, "G1/A");
    Track(1, "G1/B");
    Track(2, "LEAD");
    Track(3, "DRUMS");
    songModel.trackHeaders[1]->solo = 1;
    // The solo flag above was written directly, so the counter has to be rebuilt from the headers
    // before the step.
    RecountTracks();
    EXPECT_EQ(StepColumnValue(0, TrackSetting::SOLO, true), TrackEditResult::DONE);
    // The step solos the group of slots 0 and 1, but slot 1 was already on, so the count goes from
    // 1 to 2 and not to 3.
    EXPECT_EQ(songModel.soloCount, 2);
    ASSERT_EQ(silenced().size(), 2u);
    // Slots 2 and 3 are outside the solo and fall silent. The soloed group plays on.
    EXPECT_EQ(silenced()[0].slot, 2);
    EXPECT_EQ(silenced()[1].slot, 3);
    EXPECT_EQ(StepColumnValue(2, TrackSetting::SOLO, true), TrackEditResult::DONE);
    EXPECT_EQ(songModel.soloCount, 3);
    EXPECT_EQ(StepColumnValue(2, TrackSetting::SOLO, true), TrackEditResult::UNCHANGED);
    EXPECT_EQ(songModel.soloCount, 3);
    EXPECT_EQ(StepColumnValue(1, TrackSetting::SOLO, false), TrackEditResult::DONE);
    // Switching off slot 1 also releases slot 0, so 3 becomes 1 and only LEAD remains.
    EXPECT_EQ(songModel.soloCount, 1);
    EXPECT_EQ(StepColumnValue(1, TrackSetting::SOLO, false), TrackEditResult::UNCHANGED);
    EXPECT_EQ(songModel.soloCount, 1);
}

TEST_F(TrackColumnTest, CommentsThatWouldMakeAMixTrackAreRefused) {
    Track(0, "PIANO");
    struct Case {
        const char* comment;
        TrackEditResult result;
        const char* stored;
    };
    // The cases run in order on one track, so each stored text is the starting point of the next.
    // Only the first three letters decide, in either case: "MI" is too short and a leading space
    // is enough to pass. Long text is cut to 20 characters and still reported as DONE.
    const Case cases[] = {
        {"MIX", TrackEditResult::MIX_COMMENT, "PIANO"},
        {"Mix", TrackEditResult::MIX_COMMENT, "PIANO"},
        {"mIxER", TrackEditResult::MIX_COMMENT, "PIANO"},
        {"MI", TrackEditResult::DONE, "MI"},
        {" MIX", TrackEditResult::DONE, " MIX"},
        {" MIX", TrackEditResult::UNCHANGED, " MIX"},
        {"A COMMENT OF 24 LETTERS", TrackEditResult::DONE, "A COMMENT OF 24 LETT"},
        {"", TrackEditResult::DONE, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SetTrackComment(0, c.comment), c.result) << c.comment;
        EXPECT_EQ(CommentOf(0), c.stored);
    }
    Track(1, "MIX 1");
    // A mix track cannot be renamed either, so the comment cannot turn it back into an ordinary
    // one.
    EXPECT_EQ(SetTrackComment(1, "DRUMS"), TrackEditResult::MIX_TRACK);
    EXPECT_EQ(SetTrackComment(4, "DRUMS"), TrackEditResult::NO_TRACK);
    EXPECT_FALSE(IsTrackModified(1));
}

TEST_F(TrackColumnTest, DelRemovesTheLastCharacter) {
    Track(0, "ABC");
    EXPECT_EQ(DeleteLastCommentCharacter(0), TrackEditResult::DONE);
    EXPECT_EQ(CommentOf(0), "AB");
    EXPECT_TRUE(IsTrackModified(0));
    DeleteLastCommentCharacter(0);
    DeleteLastCommentCharacter(0);
    // Three deletions have emptied "ABC". A fourth finds nothing to remove and must not let the
    // length fall below 0.
    EXPECT_EQ(DeleteLastCommentCharacter(0), TrackEditResult::UNCHANGED);
    EXPECT_EQ(CommentOf(0), "");
    Track(1, "mix");
    // Without this refusal "mix" would become "mi" and the track would stop being a mix track.
    EXPECT_EQ(DeleteLastCommentCharacter(1), TrackEditResult::MIX_TRACK);
    EXPECT_EQ(CommentOf(1), "mix");
}

TEST_F(TrackColumnTest, CommentCharacters) {
    EXPECT_TRUE(IsCommentCharacter(' '));
    EXPECT_TRUE(IsCommentCharacter('*'));
    EXPECT_TRUE(IsCommentCharacter('z'));
    // ')' comes just before '*' and '{' just after 'z' in ASCII, so these two check the edges of
    // the accepted range. The space is accepted apart from it.
    EXPECT_FALSE(IsCommentCharacter(')'));
    EXPECT_FALSE(IsCommentCharacter('{'));
    // Where char is signed this value is negative, and it must be refused there as well.
    EXPECT_FALSE(IsCommentCharacter('\x84'));
}
