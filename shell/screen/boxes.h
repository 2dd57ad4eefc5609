// Numbered screen boxes that save and restore what lies behind them, the
// message boxes, the busy waits that keep the port driver's deferred
// commands flowing, the blinking cursor, the yes/no answer and the fast
// scroll.
#pragma once

#include <cstdint>
#include <string_view>

constexpr int BOX_COUNT = 20;  // boxes 1 to 20
// Boxes with a fixed use.
constexpr int BOX_SCREEN = 1;
constexpr int BOX_PROMPT = 4;
constexpr int BOX_MENU = 5;
constexpr int BOX_MESSAGE = 7;  // also the title box
constexpr int BOX_MENU_TITLE = 9;
constexpr int BOX_SCROLL = 14;
constexpr int BOX_LOWER_STRIP = 18;
constexpr int LOWER_STRIP_TOP = 236;

struct ScreenBox {
    int16_t left = 0, top = 0, right = 0, bottom = 0;  // pixels, inclusive
    uint32_t imageSize = 0;                            // 0 when no background is saved
    void* image = nullptr;
};

struct BoxTable {
    ScreenBox box[BOX_COUNT + 1];  // index 0 unused
};
extern BoxTable boxes;

// Working settings the toolkit reads. Start-up copies messageDuration and
// mouseClickSpeed from config.kal and the OPTIONS menu changes them;
// mouseCommandDone is the main loop's flag for the current pass (a mouse
// click made the command), kept here until the loop exists.
struct DialogSettings {
    uint8_t messageDuration = 5;   // 0-10, units of 300 ms; 0 silences timed messages
    uint8_t mouseClickSpeed = 10;  // 1-20, the larger the shorter the debounce pause
    bool mouseCommandDone = false;
    bool debounced = false;  // ClickDebounce has paused in this pass
};
extern DialogSettings dialogSettings;
// The OPTIONS entries set these: 0-10 and 1-20.
void SetTimedMessageDuration(uint8_t duration);
void SetMouseClickSpeed(uint8_t speed);

constexpr uint32_t MESSAGE_UNIT_MS = 300;    // one messageDuration unit
constexpr uint32_t DEBOUNCE_STEP_MS = 10;    // per step of 21 - mouseClickSpeed
constexpr uint32_t BLINK_PHASE_COUNT = 100;  // PollDelay count of one cursor phase

// left = leftColumn * 8, right = rightColumn * 8 + 7; no saved image.
void DefineBox(int box, int leftColumn, int top, int rightColumn, int bottom);
// The same in pixels.
void DefineBoxPixels(int box, int left, int top, int right, int bottom);
// Box 4 (prompt) or 7 (message) with top - 4, opened with its background saved.
void DefinePromptBox(int leftColumn, int top, int rightColumn, int bottom);
void DefineMessageBox(int leftColumn, int top, int rightColumn, int bottom);
// Boxes 1 (the whole screen) and 18 (y 236 to the bottom) and the y limits
// of small text, from the layout.
void DefineStandardBoxes();

// Saves the background when asked, fills the rectangle with the current fill
// colour and pattern and outlines it in the background colour. Boxes are in
// screen coordinates whatever the viewport.
void OpenBox(int box, bool saveBackground);
// Puts a saved background back and releases it.
void CloseBox(int box);
void FillBox(int box, int fillColour, int drawColour);
void SetViewportToBox(int box);

// A message in box 7 at text cell (column, row), kept messageDuration x 300 ms;
// nothing at all when messageDuration is 0. inverse: light box and dark text
// on a monochrome screen.
void ShowTimedMessage(int column, int row, std::string_view text, bool inverse = false);
// The same box without the wait (shown whatever messageDuration is).
void ShowMessage(int column, int row, std::string_view text, bool inverse = false);
// Closes box 7, resets the viewport to box 1 and shows the pointer.
void CloseMessage();

// Waits count ms of machine time in 1 ms steps; each step sends one
// deferred interface command while any are queued.
void PollDelay(uint32_t count);
// After a mouse command: a pause of (21 - mouseClickSpeed) x 10 ms.
void ClickDebounce();
// Until a key is waiting: "_" at the cell in the background colour for
// 100 ms, then in colour for 100 ms. The key is not consumed.
void BlinkCursor(int column, int row, int colour);
// Waits for a key, sending deferred commands meanwhile; not consumed.
void WaitForKey();

// Reads keys until 'J', 'N' (either case) or Esc; returns 'J', 'N' or 27.
// Two-byte keys are skipped whole; the mouse is not read.
uint8_t ReadYesNoKey();
// The question in the message box, the answer, the box closed.
uint8_t AskYesNo(int column, int row, std::string_view question);

// Fast scroll of box 14 by n 8-pixel columns (left when negative) or n pixel
// rows (up when negative); the uncovered strip takes the grid fill colour.
void ScrollRegionColumns(int n);
void ScrollRegionRows(int n);
