// Controller names and the mouse services.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/mouse.h"
#include "screen_fixture.h"
#include "shell/screen/controller_names.h"
#include "shell/screen/mouse_services.h"

TEST(ControllerNames, SpotChecks) {
    struct Case {
        int number;
        const char* name;
    };
    constexpr Case CASES[] = {
        {0, "Undefined  "},   {1, "Mod. Wheel "},   {2, "Breath Cont"},   {3, "Undefined  "},
        {4, "Foot Cont  "},   {7, "Volume     "},   {9, "Undefined  "},   {10, "Pan        "},
        {16, "General    "},  {19, "General    "},  {20, "Undefined  "},  {32, "LSB 0-31   "},
        {63, "LSB 0-31   "},  {64, "Sustain    "},  {69, "Hold 2     "},  {70, "Undefined  "},
        {80, "General    "},  {83, "General    "},  {84, "Undefined  "},  {91, "External   "},
        {98, "Non Reg LSB"},  {101, "RPC MSB    "}, {102, "Undefined  "}, {120, "Undefined  "},
        {121, "Chan Mode  "}, {127, "Chan Mode  "}, {128, "Undefined  "}, {-1, "Undefined  "},
    };
    for (const Case& c : CASES) EXPECT_STREQ(ControllerName(c.number), c.name) << c.number;
}

TEST(ControllerNames, EveryNameHasElevenCharacters) {
    for (int n = 0; n < 128; ++n) EXPECT_EQ(std::strlen(ControllerName(n)), 11u) << n;
}

class NoMouseTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(StartScreen(VGA_SETUP, false)); }
    void TearDown() override { StopScreen(); }
};

TEST_F(NoMouseTest, CallsReturnNoButtonsAndKeepThePosition) {
    ResetMouse();
    EXPECT_FALSE(mouseStatus.mousePresent);
    mouseStatus.mouseX = 123;
    mouseStatus.mouseY = 45;
    ReadMouse();
    EXPECT_EQ(mouseStatus.mouseButtons, 0);
    EXPECT_EQ(mouseStatus.mouseX, 123);
    EXPECT_EQ(mouseStatus.mouseY, 45);
    HideMouse();
    ShowMouse();
    EXPECT_EQ(mouseStatus.mouseX, 123);
    SetUpMouse(640, 8);
    EXPECT_FALSE(mouseStatus.mousePresent);
}

using MouseTest = ScreenTest;

TEST_F(MouseTest, SetUpPlacesTheArrowAndShowsIt) {
    SetUpMouse(640, 8);
    EXPECT_TRUE(mouseStatus.mousePresent);
    MouseCursorView view = CurrentMouseCursor();
    EXPECT_TRUE(view.visible);
    EXPECT_EQ(view.x, 487);
    EXPECT_EQ(view.y, 205);
    EXPECT_EQ(view.hotX, 15);
    EXPECT_EQ(view.hotY, 7);
    EXPECT_EQ(view.cursorMask[0], 0x0001);
    EXPECT_EQ(view.cursorMask[7], 0x00C0);
    EXPECT_EQ(view.screenMask[15], 0xFFFF);
    // The range reaches the screen width.
    MouseMoveTo(2000, 2000);
    ReadMouse();
    EXPECT_EQ(mouseStatus.mouseX, 640);
    EXPECT_EQ(mouseStatus.mouseY, 350);
}

TEST_F(MouseTest, ButtonsAndHideShow) {
    SetUpMouse(640, 8);
    MouseMoveTo(100, 50);
    MouseSetButtons(2);
    ReadMouse();
    EXPECT_EQ(mouseStatus.mouseButtons, 2);
    EXPECT_EQ(mouseStatus.mouseX, 100);
    HideMouse();
    EXPECT_FALSE(CurrentMouseCursor().visible);
    EXPECT_EQ(mouseStatus.hiddenMouseX, 100);
    EXPECT_EQ(mouseStatus.hiddenMouseY, 50);
    mouseStatus.mouseX = 0;
    ShowMouse();
    EXPECT_TRUE(CurrentMouseCursor().visible);
    EXPECT_EQ(mouseStatus.mouseX, 100);
}
