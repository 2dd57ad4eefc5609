// The mouse driver: position, buttons, ranges, cursor shape and the show
// counter, as the INT 33h functions the program calls keep them.
#include "platform/mouse.h"

#include <algorithm>
#include <cstring>

#include "platform/core.h"

namespace {

// Keeps one mouse driver state shared by two sides: the program reads and sets it through
// MouseInterrupt, while the back ends feed it motion and button bits and the presenter takes a
// copy through CurrentMouseCursor. Moves from either side pass through Clamp, which holds the
// pointer inside the current ranges. Two fields carry news across once: pressedUnread keeps
// presses until the program reads the state, and programMoved keeps a program-made move until
// TakeProgramMove collects it.
struct MouseState {
    bool present = false;
    int x = 0, y = 0;
    // Both ends are inclusive, and a minimum must not exceed its maximum, because std::clamp
    // requires ordered bounds.
    int minX = 0, maxX = 639, minY = 0, maxY = 199;
    // Mickeys not yet worth a whole pixel.
    int restX = 0, restY = 0;
    int mickeysPer8X = 8, mickeysPer8Y = 16;
    uint16_t buttons = 0;
    uint16_t pressedUnread = 0;  // pressed since the last read of the state
    bool programMoved = false;
    int showCounter = -1;  // the pointer shows at 0
    int hotX = 0, hotY = 0;
    uint16_t screenMask[16] = {};
    uint16_t cursorMask[16] = {};
    int page = 0;
};

MouseState mouseState;

// The driver's default arrow, tip at the top left.
void DefaultShape() {
    for (int i = 0; i < 16; ++i) {
        // Row i clears its leftmost i + 1 bits: row 0 is 0x7FFF, row 9 is 0x003F. The later rows
        // stay all ones.
        mouseState.screenMask[i] =
            i < 10 ? static_cast<uint16_t>(~(0xFFFFu << (15 - i)) & 0xFFFF) : 0xFFFF;
        // The fill lies one pixel inside the cleared bits: row 8 gives 0x7F00 where the screen
        // mask is 0x007F, leaving a border bit on each side.
        mouseState.cursorMask[i] =
            i < 9 ? static_cast<uint16_t>((0xFFFF << (16 - i)) & 0x7FFF) : 0x0000;
    }
    mouseState.hotX = 0;
    mouseState.hotY = 0;
}

void Clamp() {
    mouseState.x = std::clamp(mouseState.x, mouseState.minX, mouseState.maxX);
    mouseState.y = std::clamp(mouseState.y, mouseState.minY, mouseState.maxY);
}

void ResetDriverState() {
    // Whether a driver exists must outlive the reset, which replaces all other fields with their
    // defaults.
    bool present = mouseState.present;
    mouseState = MouseState{};
    mouseState.present = present;
    // With the default ranges this is the middle of the screen, 320 and 100.
    mouseState.x = (mouseState.maxX + 1) / 2;
    mouseState.y = (mouseState.maxY + 1) / 2;
    DefaultShape();
}

}  // namespace

void ResetMouseDriver(bool present) {
    mouseState.present = present;
    ResetDriverState();
}

void ResetMouseState() {
    ResetMouseDriver(mouseState.present);
}

void MouseInterrupt(MouseRegisters& r) {
    PlatformCall();
    PumpInput();
    if (!mouseState.present) return;
    switch (r.ax) {
        case MOUSE_RESET:
            ResetDriverState();
            r.ax = 0xFFFF;
            r.bx = 2;
            break;
        case MOUSE_SHOW:
            // Shows do not pile up above 0, but hides do: after two hides from 0 it takes two
            // shows to bring the pointer back.
            if (mouseState.showCounter < 0) ++mouseState.showCounter;
            break;
        case MOUSE_HIDE:
            --mouseState.showCounter;
            break;
        case MOUSE_STATE:
            // A left click that began and ended since the last read still gives 1 here, and 0 on
            // the next read.
            r.bx = mouseState.buttons | mouseState.pressedUnread;
            mouseState.pressedUnread = 0;
            r.cx = static_cast<uint16_t>(mouseState.x);
            r.dx = static_cast<uint16_t>(mouseState.y);
            break;
        case MOUSE_SET_POSITION:
            // The registers hold signed values: 0xFFFF means -1 and is then clamped to the
            // minimum.
            mouseState.x = static_cast<int16_t>(r.cx);
            mouseState.y = static_cast<int16_t>(r.dx);
            Clamp();
            mouseState.programMoved = true;
            break;
        case MOUSE_X_RANGE:
            // The bounds may come in either order: 600 and 100 give the range 100 to 600.
            mouseState.minX = std::min<int16_t>(r.cx, r.dx);
            mouseState.maxX = std::max<int16_t>(r.cx, r.dx);
            Clamp();
            break;
        case MOUSE_Y_RANGE:
            mouseState.minY = std::min<int16_t>(r.cx, r.dx);
            mouseState.maxY = std::max<int16_t>(r.cx, r.dx);
            Clamp();
            break;
        case MOUSE_CURSOR_SHAPE:
            mouseState.hotX = static_cast<int16_t>(r.bx);
            mouseState.hotY = static_cast<int16_t>(r.cx);
            // Without a shape only the hot spot changes and the old masks stay.
            if (r.shape) {
                std::memcpy(mouseState.screenMask, r.shape, sizeof mouseState.screenMask);
                std::memcpy(mouseState.cursorMask, r.shape + 16, sizeof mouseState.cursorMask);
            }
            break;
        case MOUSE_MOTION_RATIO:
            // At least 1, since MouseMoveBy divides by it.
            mouseState.mickeysPer8X = std::max<int>(1, r.cx);
            mouseState.mickeysPer8Y = std::max<int>(1, r.dx);
            break;
        case MOUSE_DISPLAY_PAGE:
            mouseState.page = r.bx;
            break;
        default:
            break;
    }
}

MouseCursorView CurrentMouseCursor() {
    MouseCursorView view;
    view.present = mouseState.present;
    view.visible = mouseState.present && mouseState.showCounter == 0;
    view.x = mouseState.x;
    view.y = mouseState.y;
    view.hotX = mouseState.hotX;
    view.hotY = mouseState.hotY;
    std::memcpy(view.screenMask, mouseState.screenMask, sizeof view.screenMask);
    std::memcpy(view.cursorMask, mouseState.cursorMask, sizeof view.cursorMask);
    return view;
}

void MouseMoveBy(int mickeysX, int mickeysY) {
    // The motion ratio is mickeys per 8 pixels.
    int totalX = mouseState.restX + mickeysX * 8;
    int totalY = mouseState.restY + mickeysY * 8;
    // The remainder carries over, so slow motion is not lost: at 16 mickeys per 8 pixels, 3
    // mickeys make 24, which is 1 pixel and rest 8; one more mickey completes the next pixel.
    mouseState.x += totalX / mouseState.mickeysPer8X;
    mouseState.y += totalY / mouseState.mickeysPer8Y;
    mouseState.restX = totalX % mouseState.mickeysPer8X;
    mouseState.restY = totalY % mouseState.mickeysPer8Y;
    Clamp();
}

// Leaves programMoved alone, so a move from the host is not reported back as one made by the
// program.
void MouseMoveTo(int x, int y) {
    mouseState.x = x;
    mouseState.y = y;
    Clamp();
}

void MouseSetButtons(uint16_t buttons) {
    // Only bits that go from up to down count as new presses; a button still held adds nothing.
    mouseState.pressedUnread |= buttons & ~mouseState.buttons & 3;
    mouseState.buttons = buttons & 3;
    machineState.inputTestedEmpty = false;
}

bool TakeProgramMove(int& x, int& y) {
    if (!mouseState.programMoved) return false;
    // Each move is reported once; several moves between two calls merge into the latest position.
    mouseState.programMoved = false;
    x = mouseState.x;
    y = mouseState.y;
    return true;
}

uint16_t CurrentMouseButtons() {
    return mouseState.buttons;
}
