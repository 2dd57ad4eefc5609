// The mouse service calls over the platform's INT 33h driver.
#include "shell/screen/mouse_services.h"

#include "platform/mouse.h"

// Wraps the INT 33h mouse functions, with mouseStatus as the shared record of the last call. Each
// service passes its arguments to CallMouse, which runs the interrupt and copies all four
// registers back, so every call overwrites the previous results. HideMouse and ShowMouse work as a
// pair through the hidden position, and SetUpMouse runs the whole sequence, starting with the
// reset that tells whether a mouse exists.
MouseStatus mouseStatus;

const uint16_t ARROW_CURSOR_SHAPE[32] = {
    // screen mask: keep the screen everywhere
    0xFFFF,
    0xFFFF,
    0xFFFF,
    0xFFFF,
    0xFFFF,
    0xFFFF,
    0xFFFF,
    0xFFFF,  //
    0xFFFF,
    0xFFFF,
    0xFFFF,
    0xFFFF,
    0xFFFF,
    0xFFFF,
    0xFFFF,
    0xFFFF,  //
    // cursor mask: tip at the top right corner
    0x0001,
    0x0007,
    0x001F,
    0x007F,
    0x001B,
    0x0030,
    0x0060,
    0x00C0,  //
    0x0000,
    0x0000,
    0x0000,
    0x0000,
    0x0000,
    0x0000,
    0x0000,
    0x0000,
};

void CallMouse(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx, const uint16_t* shape) {
    MouseRegisters r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    r.shape = shape;
    MouseInterrupt(r);
    mouseStatus.mouseAX = r.ax;
    mouseStatus.mouseButtons = r.bx;
    // cx and dx are copied back even when they carried ranges or ratios, so after such a call
    // mouseX and mouseY need not hold a position until ReadMouse runs.
    mouseStatus.mouseX = r.cx;
    mouseStatus.mouseY = r.dx;
}

void ResetMouse() {
    // bx 0 in: without a driver the call reports no buttons.
    CallMouse(MOUSE_RESET, 0, mouseStatus.mouseX, mouseStatus.mouseY);
    mouseStatus.mousePresent = mouseStatus.mouseAX != 0;
}

void ShowMouse() {
    // The saved position replaces whatever calls made while hidden left in mouseX and mouseY.
    mouseStatus.mouseX = mouseStatus.hiddenMouseX;
    mouseStatus.mouseY = mouseStatus.hiddenMouseY;
    CallMouse(MOUSE_SHOW, 0, mouseStatus.mouseX, mouseStatus.mouseY);
}

void HideMouse() {
    // Saved before the call, since CallMouse overwrites both fields.
    mouseStatus.hiddenMouseX = mouseStatus.mouseX;
    mouseStatus.hiddenMouseY = mouseStatus.mouseY;
    CallMouse(MOUSE_HIDE, 0, mouseStatus.mouseX, mouseStatus.mouseY);
}

void ReadMouse() {
    CallMouse(MOUSE_STATE, 0, mouseStatus.mouseX, mouseStatus.mouseY);
}

void SetMousePosition(int x, int y) {
    CallMouse(MOUSE_SET_POSITION, 0, static_cast<uint16_t>(x), static_cast<uint16_t>(y));
}

void SetMouseRange(int minX, int maxX, int minY, int maxY) {
    CallMouse(MOUSE_X_RANGE, 0, static_cast<uint16_t>(minX), static_cast<uint16_t>(maxX));
    CallMouse(MOUSE_Y_RANGE, 0, static_cast<uint16_t>(minY), static_cast<uint16_t>(maxY));
}

void SetMouseCursorShape(const uint16_t masks[32], int hotX, int hotY) {
    // The hot spot travels in bx and cx, and the masks go by pointer.
    CallMouse(MOUSE_CURSOR_SHAPE, static_cast<uint16_t>(hotX), static_cast<uint16_t>(hotY), 0,
              masks);
}

void SetMouseMotionRatio(int mickeysX, int mickeysY) {
    CallMouse(MOUSE_MOTION_RATIO, 0, static_cast<uint16_t>(mickeysX),
              static_cast<uint16_t>(mickeysY));
}

void SetMouseDisplayPage(int page) {
    CallMouse(MOUSE_DISPLAY_PAGE, static_cast<uint16_t>(page), 0, 0);
}

void SetUpMouse(int screenWidth, int moveSpeed) {
    ResetMouse();
    if (!mouseStatus.mousePresent) return;
    SetMouseRange(0, screenWidth, 0, 350);
    SetMouseDisplayPage(0);
    // The vertical ratio is twice the horizontal one: moveSpeed 8 gives 8 and 16.
    SetMouseMotionRatio(moveSpeed, 2 * moveSpeed);
    SetMouseCursorShape(ARROW_CURSOR_SHAPE, ARROW_HOT_X, ARROW_HOT_Y);
    SetMousePosition(TITLE_POINTER_X, TITLE_POINTER_Y);
    // ShowMouse restores the remembered position; start it at the pointer.
    mouseStatus.mouseX = mouseStatus.hiddenMouseX = TITLE_POINTER_X;
    mouseStatus.mouseY = mouseStatus.hiddenMouseY = TITLE_POINTER_Y;
    ShowMouse();
}
