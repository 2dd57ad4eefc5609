// The mouse driver calls of the program (software interrupt 0x33) and the
// results of the last one. Without a driver every call returns no buttons
// and leaves the positions as they were.
#pragma once

#include <cstdint>

struct MouseStatus {
    uint16_t mouseAX = 0;
    uint16_t mouseButtons = 0;  // 1 left, 2 right, 3 both
    uint16_t mouseX = 0;
    uint16_t mouseY = 0;
    bool mousePresent = false;
    uint16_t hiddenMouseX = 0;  // where HideMouse found the pointer
    uint16_t hiddenMouseY = 0;
};
extern MouseStatus mouseStatus;

// The pointer of the main screen: an arrow pointing up and to the right,
// 16 words of screen mask then 16 of cursor mask, hot spot (15, 7).
extern const uint16_t ARROW_CURSOR_SHAPE[32];
constexpr int ARROW_HOT_X = 15;
constexpr int ARROW_HOT_Y = 7;
constexpr int TITLE_POINTER_X = 487;
constexpr int TITLE_POINTER_Y = 205;

// One call; the four registers out become mouseAX, mouseButtons, mouseX,
// mouseY. shape is for function 9 only.
void CallMouse(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx, const uint16_t* shape = nullptr);

void ResetMouse();                    // function 0; mousePresent = the status is not 0
void ShowMouse();                     // function 1, mouseX/Y back from the hidden position
void HideMouse();                     // remembers mouseX/Y, function 2
void ReadMouse();                     // function 3: buttons and position
void SetMousePosition(int x, int y);  // function 4
void SetMouseRange(int minX, int maxX, int minY, int maxY);              // functions 7 and 8
void SetMouseCursorShape(const uint16_t masks[32], int hotX, int hotY);  // function 9
void SetMouseMotionRatio(int mickeysX, int mickeysY);                    // function 15
void SetMouseDisplayPage(int page);                                      // function 29

// The pointer set-up of the title: reset, and when a mouse is present its
// ranges (0 to screenWidth, 0 to 350), page 0, motion ratio (moveSpeed,
// 2 * moveSpeed), the arrow, position (487, 205), shown.
void SetUpMouse(int screenWidth, int moveSpeed);
