// The mouse driver of software interrupt 0x33.
#pragma once

#include <cstdint>

struct MouseRegisters {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    // Function 9: 16 words of screen mask, then 16 words of cursor mask.
    const uint16_t* shape = nullptr;
};

constexpr uint16_t MOUSE_RESET = 0;
constexpr uint16_t MOUSE_SHOW = 1;
constexpr uint16_t MOUSE_HIDE = 2;
constexpr uint16_t MOUSE_STATE = 3;  // bx buttons (1 left, 2 right), cx x, dx y
constexpr uint16_t MOUSE_SET_POSITION = 4;
constexpr uint16_t MOUSE_X_RANGE = 7;
constexpr uint16_t MOUSE_Y_RANGE = 8;
constexpr uint16_t MOUSE_CURSOR_SHAPE = 9;   // bx, cx hot spot
constexpr uint16_t MOUSE_MOTION_RATIO = 15;  // cx, dx mickeys per 8 pixels
constexpr uint16_t MOUSE_DISPLAY_PAGE = 29;

// INT 33h. Without a driver (--no-mouse) every call leaves the registers
// as they are, so callers see no buttons and unchanged positions.
void MouseInterrupt(MouseRegisters& registers);

// What the presenter needs to draw the pointer over the shown page.
struct MouseCursorView {
    bool present = false;  // a driver is there (not --no-mouse)
    bool visible = false;
    int x = 0, y = 0;  // pointer position, pixels
    int hotX = 0, hotY = 0;
    uint16_t screenMask[16] = {};
    uint16_t cursorMask[16] = {};
};
MouseCursorView CurrentMouseCursor();

// Back ends: relative motion in mickeys (a captured window pointer), an
// absolute position in pixels (the window's host pointer, scripts), button
// state bits. A button pressed and released between two reads of the state
// still reads as pressed once.
void MouseMoveBy(int mickeysX, int mickeysY);
void MouseMoveTo(int x, int y);
void MouseSetButtons(uint16_t buttons);
// The position the program set with function 4 since the last call, for the
// window to move the host pointer there.
bool TakeProgramMove(int& x, int& y);
uint16_t CurrentMouseButtons();
void ResetMouseDriver(bool present);
