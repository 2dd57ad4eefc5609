/*
 * Drives the simulated keyboard and mouse from both ends: the host side pushes keys, moves and
 * buttons, and the program side reads them back. Keys pass through a queue that PushKey fills and
 * ReadKey empties byte by byte. Mouse requests go through the Call helper, which hands registers
 * to the driver and returns what it left in them. The tests that check positions first set the
 * ranges, because every position is clamped to them.
 */
#include <gtest/gtest.h>

#include "machine_fixture.h"
#include "platform/firmware.h"
#include "platform/keyboard.h"
#include "platform/mouse.h"

namespace {

using Keyboard = SimulatedMachine;

// A key pushed with character 0 is read as two bytes, 0 and then its scan code, while 'a' is a
// single byte.
TEST_F(Keyboard, TwoByteKeysReadAsZeroThenScanCode) {
    EXPECT_FALSE(KeyWaiting());
    PushKey('a', 0);
    PushKey(0, SCAN_F1);
    PushKey(0, LetterScanCode('M'));
    EXPECT_TRUE(KeyWaiting());
    EXPECT_EQ(ReadKey(), 'a');
    EXPECT_EQ(ReadKey(), 0);
    EXPECT_EQ(ReadKey(), SCAN_F1);
    EXPECT_EQ(ReadKey(), 0);
    EXPECT_EQ(ReadKey(), 0x32);
    EXPECT_FALSE(KeyWaiting());
}

TEST_F(Keyboard, FullBufferNeverSplitsATwoByteKey) {
    // The 255 single bytes leave room for one more at most. Storing half of the next key would
    // show up as a count of 256 and one zero.
    for (int i = 0; i < 255; ++i) PushKey('x', 0);
    PushKey(0, SCAN_F1 + 1);  // no room for both bytes: dropped whole
    int zeros = 0, count = 0;
    while (KeyWaiting()) {
        zeros += ReadKey() == 0;
        ++count;
    }
    EXPECT_EQ(count, 255);
    EXPECT_EQ(zeros, 0);
}

TEST_F(Keyboard, TheShiftStateByteIsThatOfTheKeyReadLast) {
    PushKey(0, SCAN_BACKSPACE, SHIFT_STATE_ALT | SHIFT_STATE_LEFT_SHIFT);
    PushKey('a', 0);
    // Pushing alone does not change the byte; the state travels with its key and appears when the
    // first byte of that key is read.
    EXPECT_EQ(PeekFirmware(0x0040, 0x0017), 0);
    EXPECT_EQ(ReadKey(), 0);
    EXPECT_EQ(PeekFirmware(0x0040, 0x0017), SHIFT_STATE_ALT | SHIFT_STATE_LEFT_SHIFT);
    EXPECT_EQ(ReadKey(), SCAN_BACKSPACE);
    EXPECT_EQ(PeekFirmware(0x0040, 0x0017), SHIFT_STATE_ALT | SHIFT_STATE_LEFT_SHIFT);
    EXPECT_EQ(ReadKey(), 'a');
    EXPECT_EQ(PeekFirmware(0x0040, 0x0017), 0);
}

TEST_F(Keyboard, FirmwareBytes) {
    EXPECT_EQ(PeekFirmware(0xF000, 0xFFFE), 0xFC);
    PokeFirmware(0x0040, 0x0049, 6);
    PokeFirmware(0x0040, 0x004A, 0);
    EXPECT_EQ(PeekFirmware(0x0040, 0x0049), 6);
    EXPECT_EQ(PeekFirmware(0x0040, 0x004A), 0);
}

// Returns the registers as the driver left them. It takes no shape pointer, so the cursor shape
// call has to fill its registers by hand.
MouseRegisters Call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    MouseRegisters r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    MouseInterrupt(r);
    return r;
}

using Mouse = SimulatedMachine;

TEST_F(Mouse, ResetRangesPositionAndButtons) {
    EXPECT_EQ(Call(MOUSE_RESET).ax, 0xFFFF);
    Call(MOUSE_X_RANGE, 0, 0, 640);
    Call(MOUSE_Y_RANGE, 0, 0, 350);
    Call(MOUSE_SET_POSITION, 0, 487, 205);
    MouseSetButtons(2);
    MouseRegisters s = Call(MOUSE_STATE);
    EXPECT_EQ(s.bx, 2);
    EXPECT_EQ(s.cx, 487);
    EXPECT_EQ(s.dx, 205);
    MouseMoveTo(900, -4);  // clamped to the ranges
    s = Call(MOUSE_STATE);
    EXPECT_EQ(s.cx, 640);
    EXPECT_EQ(s.dx, 0);
}

TEST_F(Mouse, MotionRatioIsMickeysPerEightPixels) {
    Call(MOUSE_RESET);
    Call(MOUSE_X_RANGE, 0, 0, 640);
    Call(MOUSE_Y_RANGE, 0, 0, 350);
    Call(MOUSE_SET_POSITION, 0, 100, 100);
    // Across, 16 * 8 / 8 gives 16 pixels; down, 16 * 8 / 16 gives 8.
    Call(MOUSE_MOTION_RATIO, 0, 8, 16);
    MouseMoveBy(16, 16);  // 16 pixels across, 8 down
    MouseRegisters s = Call(MOUSE_STATE);
    EXPECT_EQ(s.cx, 116);
    EXPECT_EQ(s.dx, 108);
    // Each step is half a pixel, so three make 1.5 and the row goes from 108 to 109. Dropping the
    // fractions would leave it at 108.
    for (int i = 0; i < 3; ++i) MouseMoveBy(0, 1);  // fractions add up
    EXPECT_EQ(Call(MOUSE_STATE).dx, 109);
}

TEST_F(Mouse, CursorShowsWhenTheCounterReachesZero) {
    Call(MOUSE_RESET);
    EXPECT_FALSE(CurrentMouseCursor().visible);
    uint16_t shape[32] = {};
    // Word 16 is the first row of the cursor mask; the 16 words before it are the screen mask.
    shape[16] = 0x0001;
    MouseRegisters r;
    r.ax = MOUSE_CURSOR_SHAPE;
    r.bx = 15;
    r.cx = 7;
    r.shape = shape;
    MouseInterrupt(r);
    Call(MOUSE_SHOW);
    MouseCursorView v = CurrentMouseCursor();
    EXPECT_TRUE(v.visible);
    EXPECT_EQ(v.hotX, 15);
    EXPECT_EQ(v.hotY, 7);
    EXPECT_EQ(v.cursorMask[0], 0x0001);
    // Two hides take the counter from 0 to -2, so a single show reaches only -1 and the cursor
    // stays hidden.
    Call(MOUSE_HIDE);
    Call(MOUSE_HIDE);
    Call(MOUSE_SHOW);
    EXPECT_FALSE(CurrentMouseCursor().visible);
    Call(MOUSE_SHOW);
    Call(MOUSE_SHOW);  // showing never goes above zero
    EXPECT_TRUE(CurrentMouseCursor().visible);
}

TEST_F(Mouse, AClickBetweenTwoReadsIsSeenOnce) {
    Call(MOUSE_RESET);
    MouseSetButtons(1);
    MouseSetButtons(0);  // pressed and released before the program looked
    EXPECT_EQ(Call(MOUSE_STATE).bx, 1);
    EXPECT_EQ(Call(MOUSE_STATE).bx, 0);
    MouseSetButtons(2);  // held: read as held, released: read as released
    EXPECT_EQ(Call(MOUSE_STATE).bx, 2);
    EXPECT_EQ(Call(MOUSE_STATE).bx, 2);
    MouseSetButtons(0);
    EXPECT_EQ(Call(MOUSE_STATE).bx, 0);
}

TEST_F(Mouse, TheProgramsMoveIsHandedToTheWindowOnce) {
    Call(MOUSE_RESET);
    Call(MOUSE_X_RANGE, 0, 0, 640);
    Call(MOUSE_Y_RANGE, 0, 0, 350);
    int x = 0, y = 0;
    EXPECT_FALSE(TakeProgramMove(x, y));
    Call(MOUSE_SET_POSITION, 0, 487, 900);  // clipped to the range
    ASSERT_TRUE(TakeProgramMove(x, y));
    EXPECT_EQ(x, 487);
    EXPECT_EQ(y, 350);
    EXPECT_FALSE(TakeProgramMove(x, y));
    // The host pointer's place moves the driver, but is no move of the program's.
    Call(MOUSE_MOTION_RATIO, 0, 1, 1);
    MouseMoveTo(100, 200);
    EXPECT_FALSE(TakeProgramMove(x, y));
    MouseRegisters s = Call(MOUSE_STATE);
    EXPECT_EQ(s.cx, 100);  // absolute: the motion ratio does not apply
    EXPECT_EQ(s.dx, 200);
}

class NoMouse : public SimulatedMachine {
    void Configure(MachineOptions& o) override { o.noMouse = true; }
};

TEST_F(NoMouse, EveryCallLeavesTheRegisters) {
    // With a mouse present the reset answers 0xFFFF; an ax left at 0 tells the program there is
    // none.
    EXPECT_EQ(Call(MOUSE_RESET).ax, 0);
    MouseSetButtons(1);
    MouseRegisters s = Call(MOUSE_STATE, 0, 12, 34);
    EXPECT_EQ(s.bx, 0);
    EXPECT_EQ(s.cx, 12);
    EXPECT_EQ(s.dx, 34);
    Call(MOUSE_SHOW);
    EXPECT_FALSE(CurrentMouseCursor().visible);
}

}  // namespace
