// The OPTIONS pages driven by keys: the record filter's lines.
#include <gtest/gtest.h>

#include "library/library_commands.h"
#include "mpu/record_capture.h"
#include "platform/keyboard.h"
#include "tests/shell/shell_fixture.h"

namespace {

class OptionsTest : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        recordCapture.filter = RecordFilter{};
    }
};

void Down() {
    PushKey(0, SCAN_DOWN);
}

}  // namespace

TEST_F(OptionsTest, TheFilterPageSwitchesAndThinsTheChosenLine) {
    // Notes off; "*Prog. Change" off and 1 / 3; "*Sys Ex" stays on;
    // "*Pitch Bend" cannot go below 1 / 1; up again and the notes back on.
    TypeKeys(" ", false);
    Down();
    TypeKeys(" ++", false);
    Down();
    TypeKeys(" ", false);
    Down();
    TypeKeys("-", false);
    for (int i = 0; i < 3; ++i) PushKey(0, SCAN_UP);
    TypeKeys(" ", false);
    TypeKeys("", true);
    EXPECT_TRUE(ChooseOptionEntry('F'));
    EXPECT_EQ(RecordFilterSetting(FILTER_NOTES, 0), 0);
    EXPECT_EQ(RecordFilterSetting(FILTER_PROGRAM, 0), RECORD_CLASS_OFF | 3);
    EXPECT_EQ(RecordFilterSetting(FILTER_PITCH_BEND, 0), 0);
    EXPECT_EQ(RecordFilterSetting(FILTER_CONTROLLER, 7), 0);
}

TEST_F(OptionsTest, AControllerLineSetsItsOwnControllerOnly) {
    // "*Volume" is line 9: controller 7, off and 1 / 2.
    for (int i = 0; i < 8; ++i) Down();
    TypeKeys(" +", true);
    EXPECT_TRUE(ChooseOptionEntry('F'));
    EXPECT_EQ(RecordFilterSetting(FILTER_CONTROLLER, 7), RECORD_CLASS_OFF | 2);
    EXPECT_EQ(RecordFilterSetting(FILTER_CONTROLLER, 10), 0);
    EXPECT_EQ(RecordFilterSetting(FILTER_CONTROLLER, 11), 0);
}

TEST_F(OptionsTest, TheBalanceAndSustainLinesFilterTheControllersTheyName) {
    struct Case {
        int line;  // 1-based, as the page shows it
        uint8_t controller;
        uint8_t neighbour;  // the controller the line must leave alone
    };
    const Case cases[] = {{10, 8, 11}, {13, 64, 66}};
    for (const Case& c : cases) {
        recordCapture.filter = RecordFilter{};
        for (int i = 1; i < c.line; ++i) Down();
        TypeKeys(" ", true);
        EXPECT_TRUE(ChooseOptionEntry('F'));
        EXPECT_EQ(RecordFilterSetting(FILTER_CONTROLLER, c.controller), RECORD_CLASS_OFF)
            << "line " << c.line;
        EXPECT_EQ(RecordFilterSetting(FILTER_CONTROLLER, c.neighbour), 0) << "line " << c.line;
    }
}
