// Boxes that restore their background, message boxes and their timing.
#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/scheduler.h"
#include "platform/video.h"
#include "screen_fixture.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/text.h"

namespace {

constexpr int64_t NS_PER_MS = 1'000'000;

// Something to restore: diagonal stripes in every colour.
void DrawBackdrop() {
    // The stripes are seven pixels wide, shift by two pixels a row and repeat after 16 colours: x
    // 0 and x 112 on row 0 both give 0. A background restored at the wrong offset therefore shows
    // up in a page comparison.
    for (int y = 0; y <= GetMaxY(); ++y)
        for (int x = 0; x <= GetMaxX(); ++x) PutPixel(x, y, (x + 2 * y) / 7 % 16);
}

int64_t ElapsedMs(int64_t startNs) {
    return (MachineNowNs() - startNs) / NS_PER_MS;
}

}  // namespace

using BoxTest = ScreenTest;

// Columns are 8 pixels wide and the right one is included: left is 2 * 8 = 16, right is 10 * 8 + 7
// = 87. The y values are taken as pixels. Defining a box saves no image yet.
TEST_F(BoxTest, DefineBoxUsesTextColumns) {
    DefineBox(3, 2, 100, 10, 150);
    const ScreenBox& b = boxes.box[3];
    EXPECT_EQ(b.left, 16);
    EXPECT_EQ(b.top, 100);
    EXPECT_EQ(b.right, 87);
    EXPECT_EQ(b.bottom, 150);
    EXPECT_EQ(b.image, nullptr);
}

TEST_F(BoxTest, StandardBoxesCoverTheScreenAndTheLowerStrip) {
    EXPECT_EQ(boxes.box[BOX_SCREEN].left, 0);
    EXPECT_EQ(boxes.box[BOX_SCREEN].right, 639);
    EXPECT_EQ(boxes.box[BOX_SCREEN].bottom, 349);
    EXPECT_EQ(boxes.box[BOX_LOWER_STRIP].top, 236);
    EXPECT_EQ(boxes.box[BOX_LOWER_STRIP].right, 639);
}

// OpenBox fills with the fill style current at the call, so the style is set first. The outline is
// in the background colour, which means OpenBox has to change the drawing colour and put 14 back.
// The far corner is 30 * 8 + 7 = 247.
TEST_F(BoxTest, OpenFillsAndOutlinesCloseRestores) {
    DrawBackdrop();
    const std::vector<uint8_t> before = CopyPage();
    SetFillStyle(FILL_SOLID, 12);
    SetColour(14);
    DefineBox(6, 10, 50, 30, 90);
    OpenBox(6, true);
    EXPECT_EQ(ScreenPixel(120, 70), 12);                 // filled
    EXPECT_EQ(ScreenPixel(80, 50), BackgroundColour());  // outlined
    EXPECT_EQ(ScreenPixel(247, 90), BackgroundColour());
    EXPECT_EQ(GetColour(), 14);  // the drawing colour is back
    EXPECT_NE(boxes.box[6].image, nullptr);
    EXPECT_GT(boxes.box[6].imageSize, 0u);
    CloseBox(6);
    EXPECT_EQ(boxes.box[6].image, nullptr);
    EXPECT_EQ(CopyPage(), before);
}

// The image saved for box 3 contains part of box 2. Closing box 2 first would let box 3 put that
// part back on the screen afterwards, so the order of closing must be the reverse of opening.
TEST_F(BoxTest, NestedBoxesRestoreInReverseOrder) {
    DrawBackdrop();
    const std::vector<uint8_t> before = CopyPage();
    SetFillStyle(FILL_SOLID, 4);
    DefineBox(2, 5, 40, 40, 200);
    OpenBox(2, true);
    const std::vector<uint8_t> withOuter = CopyPage();
    SetFillStyle(FILL_SOLID, 9);
    DefineBox(3, 20, 100, 60, 260);  // overlaps the first box and the backdrop
    OpenBox(3, true);
    CloseBox(3);
    EXPECT_EQ(CopyPage(), withOuter);
    CloseBox(2);
    EXPECT_EQ(CopyPage(), before);
}

// The box covers x 8 to 47 and y 10 to 30, wholly outside a clipping viewport that starts at 100.
// The pixel at 20, 20 shows that the fill was not clipped, and the viewport must be back in force
// once the box is closed.
TEST_F(BoxTest, BoxesAreScreenRectanglesWhateverTheViewport) {
    DrawBackdrop();
    const std::vector<uint8_t> before = CopyPage();
    SetViewport(100, 100, 300, 300, true);
    SetFillStyle(FILL_SOLID, 12);
    DefineBox(6, 1, 10, 5, 30);  // outside the viewport
    OpenBox(6, true);
    EXPECT_EQ(ScreenPixel(20, 20), 12);
    CloseBox(6);
    EXPECT_EQ(CopyPage(), before);
    int l, t, r, b;
    bool clip;
    GetViewport(l, t, r, b, clip);
    EXPECT_EQ(l, 100);
    EXPECT_EQ(r, 300);
}

// With false, OpenBox draws the box but keeps no background, so CloseBox has nothing to put back
// and the box stays on the page.
TEST_F(BoxTest, CloseWithoutSavedImageChangesNothing) {
    DrawBackdrop();
    SetFillStyle(FILL_SOLID, 3);
    DefineBox(8, 1, 1, 4, 20);
    OpenBox(8, false);
    const std::vector<uint8_t> opened = CopyPage();
    CloseBox(8);
    EXPECT_EQ(CopyPage(), opened);
}

// Both functions save an image without a separate OpenBox call, so they define and open in one
// step. The top moves from 222 to 218 and from 100 to 96; left is 7 * 8 = 56 and right is 64 * 8 +
// 7 = 519.
TEST_F(BoxTest, PromptAndMessageBoxesStartFourLinesHigher) {
    SetFillStyle(FILL_SOLID, PromptColour());
    DefinePromptBox(7, 222, 64, 238);
    EXPECT_EQ(boxes.box[BOX_PROMPT].top, 218);
    EXPECT_EQ(boxes.box[BOX_PROMPT].left, 56);
    EXPECT_EQ(boxes.box[BOX_PROMPT].right, 519);
    EXPECT_NE(boxes.box[BOX_PROMPT].image, nullptr);
    DefineMessageBox(7, 100, 20, 120);
    EXPECT_EQ(boxes.box[BOX_MESSAGE].top, 96);
    EXPECT_NE(boxes.box[BOX_MESSAGE].image, nullptr);
}

// The second argument is the fill colour and the third stays behind as the drawing colour. Row
// 235, just above the strip, must keep its 0.
TEST_F(BoxTest, FillBoxAndViewport) {
    FillBox(BOX_LOWER_STRIP, 5, 2);
    EXPECT_EQ(ScreenPixel(0, 236), 5);
    EXPECT_EQ(ScreenPixel(639, 349), 5);
    EXPECT_EQ(ScreenPixel(0, 235), 0);
    EXPECT_EQ(GetColour(), 2);
    SetViewportToBox(BOX_LOWER_STRIP);
    int l, t, r, b;
    bool clip;
    GetViewport(l, t, r, b, clip);
    EXPECT_EQ(t, 236);
    EXPECT_EQ(b, 349);
    EXPECT_TRUE(clip);
}

namespace {

// What a timed message looks like while it waits: sampled by a machine
// event 100 ms into the wait.
struct Sample {
    // Stays at -1 if the event has not run, which no prompt colour equals.
    int insideBox = -1;
    static void Take(void* self, int64_t) {
        // The point lies four pixels left of the first text cell, in the margin of the box, so it
        // shows the fill and not part of a letter.
        static_cast<Sample*>(self)->insideBox = ScreenPixel(CellX(10) - 4, CellY(17) + 3);
    }
};

// The sample event is scheduled before the call because ShowTimedMessage returns only when the
// wait is over. Time comes from the simulated clock, so callers can compare the result exactly.
// Even the shortest wait used here, 300 ms, is longer than the 100 ms offset.
int64_t TimedMessageMs(uint8_t duration, Sample* sample = nullptr) {
    dialogSettings.messageDuration = duration;
    if (sample != nullptr) ScheduleAt(MachineNowNs() + 100 * NS_PER_MS, &Sample::Take, sample);
    int64_t start = MachineNowNs();
    ShowTimedMessage(10, 17, " KEIN PLATZ ");
    return ElapsedMs(start);
}

}  // namespace

TEST_F(BoxTest, TimedMessageStaysThreeHundredMillisecondsPerUnit) {
    EXPECT_EQ(TimedMessageMs(5), 1500);
    EXPECT_EQ(TimedMessageMs(10), 3000);
    EXPECT_EQ(TimedMessageMs(1), 300);
}

TEST_F(BoxTest, TimedMessageIsShownAndThenRemoved) {
    DrawBackdrop();
    const std::vector<uint8_t> before = CopyPage();
    Sample sample;
    TimedMessageMs(5, &sample);
    EXPECT_EQ(sample.insideBox, PromptColour());
    EXPECT_EQ(CopyPage(), before);
    EXPECT_EQ(boxes.box[BOX_MESSAGE].image, nullptr);
}

TEST_F(BoxTest, TimedMessageWithDurationZeroIsNeverShown) {
    DrawBackdrop();
    const std::vector<uint8_t> before = CopyPage();
    // Equal pages alone would also pass for a message that was drawn and then removed; an
    // unchanged generation rules that out.
    const uint64_t generation = VisibleGeneration();
    Sample sample;
    EXPECT_EQ(TimedMessageMs(0, &sample), 0);
    EXPECT_EQ(VisibleGeneration(), generation);
    EXPECT_EQ(CopyPage(), before);
    EXPECT_EQ(boxes.box[BOX_MESSAGE].left, 0);  // box 7 not even defined
}

TEST_F(BoxTest, MessageBoxGeometry) {
    // Box 7 from column - 2 to column + length + 1, y row * 14 - 18 to row * 14.
    ShowMessage(10, 17, "ÄNDERN");  // six characters on the screen
    const ScreenBox& b = boxes.box[BOX_MESSAGE];
    EXPECT_EQ(b.left, 64);
    EXPECT_EQ(b.right, 17 * 8 + 7);
    EXPECT_EQ(b.top, 17 * 14 - 18);
    EXPECT_EQ(b.bottom, 17 * 14);
    // The text is drawn in the background colour over the prompt colour.
    int text = 0;
    for (int y = CellY(17); y < CellY(17) + 8; ++y)
        for (int x = CellX(10); x < CellX(16); ++x) text += ScreenPixel(x, y) == BackgroundColour();
    EXPECT_GT(text, 20);
    CloseMessage();
    // b refers to the entry in the table, so it shows the state after closing.
    EXPECT_EQ(b.image, nullptr);
}

// A duration of zero suppresses timed messages but not this one, which returns at once and stays
// until CloseMessage.
TEST_F(BoxTest, MessageIsShownWhateverTheDuration) {
    dialogSettings.messageDuration = 0;
    int64_t start = MachineNowNs();
    ShowMessage(10, 17, "FRAGE");
    EXPECT_EQ(ElapsedMs(start), 0);
    EXPECT_EQ(ScreenPixel(CellX(10) - 4, CellY(17) + 3), PromptColour());
    CloseMessage();
}

TEST_F(BoxTest, PollDelayIsOneMillisecondPerCount) {
    int64_t start = MachineNowNs();
    PollDelay(250);
    EXPECT_EQ(ElapsedMs(start), 250);
    start = MachineNowNs();
    PollDelay(0);
    EXPECT_EQ(ElapsedMs(start), 0);
}

// The wait is 210 - 10 * speed milliseconds: speed 10 gives 110, 20 gives 10 and 1 gives 200. The
// flag is set once and still holds for the later calls, so ClickDebounce does not clear it.
TEST_F(BoxTest, ClickDebounceOnlyAfterAMouseCommand) {
    int64_t start = MachineNowNs();
    ClickDebounce();
    EXPECT_EQ(ElapsedMs(start), 0);
    dialogSettings.mouseCommandDone = true;
    dialogSettings.mouseClickSpeed = 10;
    start = MachineNowNs();
    ClickDebounce();
    EXPECT_EQ(ElapsedMs(start), 110);
    dialogSettings.mouseClickSpeed = 20;
    start = MachineNowNs();
    ClickDebounce();
    EXPECT_EQ(ElapsedMs(start), 10);
    dialogSettings.mouseClickSpeed = 1;
    start = MachineNowNs();
    ClickDebounce();
    EXPECT_EQ(ElapsedMs(start), 200);
}

TEST_F(BoxTest, YesNoTakesOnlyJNAndEscInEitherCase) {
    // The literal is split after the escape because the following 'a' is a hex digit and would be
    // read as part of it.
    for (char c : std::string("xq1n\x1b"
                              "aJj"))
        PushKey(static_cast<uint8_t>(c), 0);
    EXPECT_EQ(ReadYesNoKey(), 'N');
    EXPECT_EQ(ReadYesNoKey(), 27);
    EXPECT_EQ(ReadYesNoKey(), 'J');
    EXPECT_EQ(ReadYesNoKey(), 'J');
    EXPECT_FALSE(KeyWaiting());
}

// Such a key arrives as a zero followed by its scan code. Both bytes must be consumed together, or
// 0x4A would be taken for a yes.
TEST_F(BoxTest, YesNoSkipsTwoByteKeys) {
    PushKey(0, 0x4A);  // a scan code that reads as 'J'
    PushKey('n', 0);
    EXPECT_EQ(ReadYesNoKey(), 'N');
}

TEST_F(BoxTest, AskYesNoClosesItsBox) {
    DrawBackdrop();
    const std::vector<uint8_t> before = CopyPage();
    // The key is queued beforehand because AskYesNo waits for an answer.
    PushKey('j', 0);
    EXPECT_EQ(AskYesNo(3, 17, " WOLLEN SIE ? (J/N) "), 'J');
    EXPECT_EQ(CopyPage(), before);
}

TEST_F(BoxTest, FastScrollMovesBoxFourteenAndFillsWithTheGridColour) {
    DefineBoxPixels(BOX_SCROLL, 80, 100, 159, 139);
    SetFillStyle(FILL_SOLID, 3);
    Bar(80, 100, 87, 139);  // first 8-pixel column
    // One column is 8 pixels, so the bar at x 80 to 87 moves right to 88 to 95 and the vacated
    // strip takes the grid colour.
    ScrollRegionColumns(1);
    EXPECT_EQ(ScreenPixel(88, 120), 3);
    EXPECT_EQ(ScreenPixel(80, 120), SchemeColour(SCHEME_GRID_FILL));
    // A negative count moves the contents up: rows 110 to 139 land on 100 to 129, leaving 130 to
    // 139 to be filled. Row 125 therefore still shows the bar.
    ScrollRegionRows(-10);
    EXPECT_EQ(ScreenPixel(88, 139), SchemeColour(SCHEME_GRID_FILL));
    EXPECT_EQ(ScreenPixel(88, 125), 3);
}
