// The channel table's steps: the modes switch, the tuning stays a data
// byte away from 64, the program wraps.
#include <gtest/gtest.h>

#include "song/channel_table.h"
#include "song/model.h"

namespace {

// Steps and sets entries of the per-channel settings table, checking the returned changed flag as
// well as the value left behind. Values are read back through ChannelTableValue or straight from
// songModel.channelSettings. That model is global, so the fixture resets it around each test and
// no setting carries over.
class ChannelTableTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetSongModel(); }
    void TearDown() override { ResetSongModel(); }
};

TEST_F(ChannelTableTest, PlusSwitchesAModeOnAndMinusOffAndOnlyAChangeCounts) {
    for (ChannelTableRow row : {CHANNEL_ROW_LOCAL, CHANNEL_ROW_OMNI, CHANNEL_ROW_POLY}) {
        // The starting value picks the direction, so the first step has to change it: 0 goes up to
        // 1, a mode that is on goes down to 0. The same step again must report no change.
        const int before = ChannelTableValue(row, 4);
        EXPECT_EQ(StepChannelTableValue(row, 4, before == 0), true) << row;
        EXPECT_EQ(ChannelTableValue(row, 4), before == 0 ? 1 : 0) << row;
        EXPECT_FALSE(StepChannelTableValue(row, 4, before == 0)) << row;
    }
    EXPECT_EQ(songModel.channelSettings.localMode[4], 1);
    EXPECT_EQ(songModel.channelSettings.polyMode[4], 0);
    EXPECT_EQ(songModel.channelSettings.localMode[3], 0);
}

TEST_F(ChannelTableTest, TheTuningStepsWithinItsRangeAndBackIntoIt) {
    struct Case {
        int16_t from;
        bool up;
        bool changed;
        int16_t to;
    };
    // From outside the range, a step towards it lands on the nearest limit: 100 down gives 63, not
    // 99, and -70 up gives -64. A step further away leaves the value alone.
    for (const Case c :
         {Case{0, true, true, 1}, Case{0, false, true, -1}, Case{63, true, false, 63},
          Case{-64, false, false, -64}, Case{100, true, false, 100}, Case{100, false, true, 63},
          Case{-70, true, true, -64}, Case{-70, false, false, -70}}) {
        songModel.channelSettings.fineTuning[15] = c.from;
        EXPECT_EQ(StepChannelTableValue(CHANNEL_ROW_TUNING, 15, c.up), c.changed) << c.from;
        EXPECT_EQ(ChannelTableValue(CHANNEL_ROW_TUNING, 15), c.to) << c.from;
    }
}

TEST_F(ChannelTableTest, TheProgramWrapsAndAnEntryOutsideItsRangeChangesNothing) {
    EXPECT_TRUE(StepChannelTableValue(CHANNEL_ROW_PROGRAM, 0, false));
    EXPECT_EQ(ChannelTableValue(CHANNEL_ROW_PROGRAM, 0), 127);
    EXPECT_TRUE(StepChannelTableValue(CHANNEL_ROW_PROGRAM, 0, true));
    EXPECT_EQ(ChannelTableValue(CHANNEL_ROW_PROGRAM, 0), 0);
    EXPECT_TRUE(SetChannelTableProgram(0, 42));
    EXPECT_FALSE(SetChannelTableProgram(0, 42));
    // Program 128 and channel 16 each lie one past the last valid value, so both are refused and
    // 42 stays.
    EXPECT_FALSE(SetChannelTableProgram(0, 128));
    EXPECT_FALSE(SetChannelTableProgram(16, 1));
    EXPECT_EQ(songModel.channelSettings.channelPrograms[0], 42);
}

}  // namespace
