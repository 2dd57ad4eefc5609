// The box table, message boxes, delays, the blinking cursor, the yes/no
// answer and the fast scroll of box 14.
#include "shell/screen/boxes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "mpu/mpu_driver.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/video.h"
#include "shell/screen/layout.h"
#include "shell/screen/mouse_services.h"
#include "shell/screen/small_font.h"
#include "shell/screen/text.h"

// Keeps a table of screen rectangles, each able to own a heap copy of what lies behind it, and
// builds messages, questions and waits on it. A box is defined, opened and then closed; closing
// draws the saved copy back and frees it. Defining a box again drops its copy undrawn, so an open
// box must be closed first if its background is still wanted. The waits share one duty: they send
// queued interface commands while the program stands still.
BoxTable boxes;
DialogSettings dialogSettings;

namespace {

// The platform's run-time error for a heap that cannot satisfy a request.
constexpr int OUT_OF_MEMORY_EXIT_CODE = 203;
constexpr int64_t NS_PER_MS = 1'000'000;

// Null for numbers outside 1 to BOX_COUNT; the callers then do nothing.
ScreenBox* BoxAt(int box) {
    if (box < 1 || box > BOX_COUNT) return nullptr;
    return &boxes.box[box];
}

// Boxes are screen rectangles: draw them with the whole screen as viewport
// and give the caller's viewport back afterwards.
class ScreenViewport {
  public:
    ScreenViewport() {
        GetViewport(left_, top_, right_, bottom_, clip_);
        SetViewport(0, 0, GetMaxX(), GetMaxY(), true);
    }
    // Runs on every way out of the scope, so early returns restore the caller's viewport too.
    ~ScreenViewport() { SetViewport(left_, top_, right_, bottom_, clip_); }
    // A copy would restore the viewport a second time when it is destroyed.
    ScreenViewport(const ScreenViewport&) = delete;
    ScreenViewport& operator=(const ScreenViewport&) = delete;

  private:
    int left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
    bool clip_ = true;
};

bool MonochromeScreen() {
    return !screenLayout.colourScreen;
}

void ReleaseImage(ScreenBox& b) {
    std::free(b.image);
    // The null pointer tells CloseBox that nothing is saved, and makes a second release harmless.
    b.image = nullptr;
    b.imageSize = 0;
}

void WaitWithCommands() {
    if (MpuCommandsPending()) SendNextQueuedMpuCommand();
    IdlePoll();
}

}  // namespace

void DefineBoxPixels(int box, int left, int top, int right, int bottom) {
    ScreenBox* b = BoxAt(box);
    if (b == nullptr) return;
    // The old image fits the old rectangle; kept, it would be drawn back at the new position.
    ReleaseImage(*b);
    b->left = static_cast<int16_t>(left);
    b->top = static_cast<int16_t>(top);
    b->right = static_cast<int16_t>(right);
    b->bottom = static_cast<int16_t>(bottom);
}

void DefineBox(int box, int leftColumn, int top, int rightColumn, int bottom) {
    // The right column is included whole: columns 2 to 5 give pixels 16 to 47.
    DefineBoxPixels(box, leftColumn * CELL_WIDTH, top, rightColumn * CELL_WIDTH + 7, bottom);
}

void DefinePromptBox(int leftColumn, int top, int rightColumn, int bottom) {
    DefineBox(BOX_PROMPT, leftColumn, top - 4, rightColumn, bottom);
    OpenBox(BOX_PROMPT, true);
}

void DefineMessageBox(int leftColumn, int top, int rightColumn, int bottom) {
    DefineBox(BOX_MESSAGE, leftColumn, top - 4, rightColumn, bottom);
    OpenBox(BOX_MESSAGE, true);
}

void DefineStandardBoxes() {
    // 640 pixels give column 79 and so a right edge of 639; 720 give column 89 and 719.
    int lastFullColumn = screenLayout.screenWidth / CELL_WIDTH - 1;
    DefineBox(BOX_SCREEN, 0, 0, lastFullColumn, screenLayout.screenBottom);
    DefineBox(BOX_LOWER_STRIP, 0, LOWER_STRIP_TOP, lastFullColumn, screenLayout.screenBottom);
    smallTextClip.minY = 0;
    smallTextClip.maxY = 349;
}

void OpenBox(int box, bool saveBackground) {
    ScreenBox* b = BoxAt(box);
    if (b == nullptr) return;
    ScreenViewport screen;
    if (saveBackground) {
        // Frees the image of an earlier opening, which would otherwise leak when the pointer is
        // overwritten.
        ReleaseImage(*b);
        size_t size = ImageSize(b->left, b->top, b->right, b->bottom);
        b->image = std::malloc(size);
        if (b->image == nullptr) {
            std::fprintf(stderr, "Runtime error %d: out of memory\n", OUT_OF_MEMORY_EXIT_CODE);
            PowerOff(OUT_OF_MEMORY_EXIT_CODE);
        }
        b->imageSize = static_cast<uint32_t>(size);
        GetImage(b->left, b->top, b->right, b->bottom, b->image);
    }
    int previousColour = GetColour();
    Bar(b->left, b->top, b->right, b->bottom);
    SetColour(BackgroundColour());
    Rectangle(b->left, b->top, b->right, b->bottom);
    SetColour(previousColour);
}

void CloseBox(int box) {
    ScreenBox* b = BoxAt(box);
    // A box opened without saving, or already closed, is left as it is on screen.
    if (b == nullptr || b->image == nullptr) return;
    ScreenViewport screen;
    PutImage(b->left, b->top, b->image, PUT_COPY);
    ReleaseImage(*b);
}

void FillBox(int box, int fillColour, int drawColour) {
    ScreenBox* b = BoxAt(box);
    if (b == nullptr) return;
    ScreenViewport screen;
    SetFillStyle(FILL_SOLID, fillColour);
    SetColour(drawColour);
    Bar(b->left, b->top, b->right, b->bottom);
}

void SetViewportToBox(int box) {
    ScreenBox* b = BoxAt(box);
    if (b == nullptr) return;
    SetViewport(b->left, b->top, b->right, b->bottom, true);
}

void SetTimedMessageDuration(uint8_t duration) {
    dialogSettings.messageDuration = duration;
}

void SetMouseClickSpeed(uint8_t speed) {
    dialogSettings.mouseClickSpeed = speed;
}

void ShowMessage(int column, int row, std::string_view text, bool inverse) {
    bool light = inverse && MonochromeScreen();
    // Hidden before OpenBox saves the background, so the arrow does not become part of the image.
    // It stays hidden until the message is closed.
    HideMouse();
    SetFillStyle(FILL_SOLID, light ? BackgroundColour() : PromptColour());
    UseTextColour();
    // Two columns of margin on the left and one on the right: 5 characters at column 10 give
    // columns 8 to 16.
    DefineBox(BOX_MESSAGE, column - 2, row * CELL_HEIGHT - 18, column + ScreenLength(text) + 1,
              row * CELL_HEIGHT);
    OpenBox(BOX_MESSAGE, true);
    ScreenViewport screen;
    DrawCellText(column, row, text, light ? TextColour() : BackgroundColour());
}

void ShowTimedMessage(int column, int row, std::string_view text, bool inverse) {
    if (dialogSettings.messageDuration == 0) return;
    ShowMessage(column, row, text, inverse);
    PollDelay(dialogSettings.messageDuration * MESSAGE_UNIT_MS);
    CloseBox(BOX_MESSAGE);
    ShowMouse();
}

void CloseMessage() {
    CloseBox(BOX_MESSAGE);
    // Leaves the viewport at the whole screen, not at what it was before the message.
    SetViewportToBox(BOX_SCREEN);
    ShowMouse();
}

void PollDelay(uint32_t count) {
    // A fixed end time, so slow steps do not add up to a longer wait.
    const int64_t end = MachineNowNs() + int64_t{count} * NS_PER_MS;
    for (;;) {
        // Comes before the time test, so even a count of 0 sends one waiting command.
        if (MpuCommandsPending()) SendNextQueuedMpuCommand();
        int64_t now = MachineNowNs();
        if (now >= end) return;
        Delay(1);
    }
}

void ClickDebounce() {
    if (!dialogSettings.mouseCommandDone) return;
    // Without the limits a speed above 21 would make the difference below negative, and the cast
    // would turn it into an enormous wait.
    int speed = std::clamp<int>(dialogSettings.mouseClickSpeed, 1, 20);
    // Speed 10 waits 11 x 10 = 110 ms, speed 1 200 ms and speed 20 10 ms.
    PollDelay(static_cast<uint32_t>(21 - speed) * DEBOUNCE_STEP_MS);
    dialogSettings.debounced = true;
}

void BlinkCursor(int column, int row, int colour) {
    // Keys are looked for once per full blink, so one may wait about 200 ms. The loop ends with
    // the cursor visible, or undrawn if a key was already waiting.
    while (!KeyWaiting()) {
        DrawCellText(column, row, "_", BackgroundColour());
        PollDelay(BLINK_PHASE_COUNT);
        DrawCellText(column, row, "_", colour);
        PollDelay(BLINK_PHASE_COUNT);
    }
}

void WaitForKey() {
    while (!KeyWaiting()) WaitWithCommands();
}

uint8_t ReadYesNoKey() {
    for (;;) {
        WaitForKey();
        uint8_t key = ReadKey();
        if (key == 0) {
            // The scan code of a two-byte key is no answer.
            WaitForKey();
            ReadKey();
            continue;
        }
        // Folds lower case to capitals, so the test below needs one form of each letter.
        if (key >= 'a' && key <= 'z') key = static_cast<uint8_t>(key - 'a' + 'A');
        if (key == 'J' || key == 'N' || key == KEY_ESC) return key;
    }
}

uint8_t AskYesNo(int column, int row, std::string_view question) {
    ShowMessage(column, row, question);
    uint8_t answer = ReadYesNoKey();
    CloseMessage();
    return answer;
}

void ScrollRegionColumns(int n) {
    // Only the rectangle of box 14 is used: it has to be defined beforehand but need not be open.
    const ScreenBox& b = boxes.box[BOX_SCROLL];
    ScrollRegion(b.left, b.top, b.right, b.bottom, n, 0, SchemeColour(SCHEME_GRID_FILL));
}

void ScrollRegionRows(int n) {
    const ScreenBox& b = boxes.box[BOX_SCROLL];
    ScrollRegion(b.left, b.top, b.right, b.bottom, 0, n, SchemeColour(SCHEME_GRID_FILL));
}
