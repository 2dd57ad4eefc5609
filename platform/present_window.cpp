// The SDL2 window: shows the visible page at the 4:3 shape of a CRT, scaled by
// a whole number with nearest-neighbour pixels, and turns window input into
// BIOS keys, the mouse and Ctrl+Break. The host pointer points in the picture
// (the driver's position is where it is, as emulators do for a program with a
// mouse driver), or, captured, moves the mouse by its relative motion.
#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "platform/core.h"
#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "platform/mouse.h"
#include "platform/pic.h"
#include "platform/present.h"
#include "platform/video_internal.h"

namespace {

constexpr char WINDOW_TITLE[] = "KALIMBORATRON";

// Scan codes of the keys that also have an ASCII code.
constexpr uint8_t SCAN_ESC = 0x01;
constexpr uint8_t SCAN_TAB = 0x0F;  // Shift+Tab reads as 0, then this
constexpr uint8_t SCAN_ENTER = 0x1C;

struct KeyMapping {
    SDL_Keycode key;
    uint8_t ascii;
    uint8_t scan;
};

constexpr KeyMapping KEYS[] = {
    {SDLK_RETURN, KEY_ENTER, SCAN_ENTER},
    {SDLK_KP_ENTER, KEY_ENTER, SCAN_ENTER},
    {SDLK_ESCAPE, KEY_ESC, SCAN_ESC},
    {SDLK_BACKSPACE, KEY_BACKSPACE, SCAN_BACKSPACE},
    {SDLK_TAB, KEY_TAB, SCAN_TAB},
    {SDLK_F1, 0, SCAN_F1},
    {SDLK_F2, 0, SCAN_F1 + 1},
    {SDLK_F3, 0, SCAN_F1 + 2},
    {SDLK_F4, 0, SCAN_F1 + 3},
    {SDLK_F5, 0, SCAN_F1 + 4},
    {SDLK_F6, 0, SCAN_F1 + 5},
    {SDLK_F7, 0, SCAN_F1 + 6},
    {SDLK_F8, 0, SCAN_F1 + 7},
    {SDLK_F9, 0, SCAN_F1 + 8},
    {SDLK_F10, 0, SCAN_F10},
    {SDLK_HOME, 0, SCAN_HOME},
    {SDLK_UP, 0, SCAN_UP},
    {SDLK_PAGEUP, 0, SCAN_PGUP},
    {SDLK_LEFT, 0, SCAN_LEFT},
    {SDLK_RIGHT, 0, SCAN_RIGHT},
    {SDLK_END, 0, SCAN_END},
    {SDLK_DOWN, 0, SCAN_DOWN},
    {SDLK_PAGEDOWN, 0, SCAN_PGDN},
    {SDLK_INSERT, 0, SCAN_INS},
    {SDLK_DELETE, 0, SCAN_DEL},
};

// The keypad with Num Lock off: the cursor block's keys. With Num Lock on
// its digits arrive as text.
constexpr KeyMapping KEYPAD[] = {
    {SDLK_KP_7, 0, SCAN_HOME},     {SDLK_KP_8, 0, SCAN_UP},    {SDLK_KP_9, 0, SCAN_PGUP},
    {SDLK_KP_4, 0, SCAN_LEFT},     {SDLK_KP_6, 0, SCAN_RIGHT}, {SDLK_KP_1, 0, SCAN_END},
    {SDLK_KP_2, 0, SCAN_DOWN},     {SDLK_KP_3, 0, SCAN_PGDN},  {SDLK_KP_0, 0, SCAN_INS},
    {SDLK_KP_PERIOD, 0, SCAN_DEL},
};

enum class HostCursor : uint8_t { UNSET, HIDDEN, SYSTEM, PROGRAM };

struct WindowState {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int frameWidth = 0, frameHeight = 0;
    int scale = 1;
    bool redrawNeeded = true;
    uint64_t shownGeneration = 0;
    MouseCursorView shownCursor;
    ComposedFrame frame;
    uint16_t buttons = 0;
    bool captureMouse = false;
    int restX = 0, restY = 0;  // window pixels not yet worth a mickey
    // The host pointer over the window: hidden while the program's pointer is
    // drawn in the picture, else made from the program's masks and hot spot.
    HostCursor hostCursor = HostCursor::UNSET;
    SDL_Cursor* programCursor = nullptr;
    MouseCursorView programCursorShape;
    int programCursorScale = 0;
    // Alt+letter and Ctrl+letter were taken as keys: the text SDL may send
    // for the same key press is dropped.
    bool dropNextText = false;
};

WindowState windowState;
std::atomic<bool> windowOpen{false};
std::atomic<uint32_t> wakeEventType{0};
std::atomic<bool> closeRequested{false};

// A CRT shows any mode at 4:3: 350 or 348 lines fill the height of 480 or
// 540 square pixels.
int DisplayHeight(int frameWidth) {
    return frameWidth * 3 / 4;
}

bool SameCursor(const MouseCursorView& a, const MouseCursorView& b) {
    if (!a.visible && !b.visible) return true;
    return a.visible == b.visible && a.x == b.x && a.y == b.y && a.hotX == b.hotX &&
           a.hotY == b.hotY && std::memcmp(a.screenMask, b.screenMask, sizeof a.screenMask) == 0 &&
           std::memcmp(a.cursorMask, b.cursorMask, sizeof a.cursorMask) == 0;
}

// Window pixels to picture pixels and back: a picture row is shown on the
// window rows [y × D / F, (y + 1) × D / F) of D window rows for F picture rows.
int ShownRows() {
    return DisplayHeight(windowState.frameWidth) * windowState.scale;
}

int PictureRowAt(int windowY) {
    return static_cast<int>(int64_t{windowY} * windowState.frameHeight / ShownRows());
}

int FirstWindowRowOf(int pictureY) {
    return static_cast<int>((int64_t{pictureY} * ShownRows() + windowState.frameHeight - 1) /
                            windowState.frameHeight);
}

constexpr uint32_t CURSOR_CLEAR = 0x00000000, CURSOR_BLACK = 0xFF000000, CURSOR_WHITE = 0xFFFFFFFF;

// The program's 16 × 16 masks as a system cursor at the window's scale: where
// the driver keeps the screen the cursor is clear; where it clears or sets a
// pixel, black or white; where it inverts one, white with a black edge, so
// that it shows on any background.
SDL_Cursor* MakeProgramCursor(const MouseCursorView& shape) {
    uint32_t cell[16][16];
    for (int row = 0; row < 16; ++row)
        for (int column = 0; column < 16; ++column) {
            const bool keep = (shape.screenMask[row] >> (15 - column)) & 1;
            const bool flip = (shape.cursorMask[row] >> (15 - column)) & 1;
            cell[row][column] =
                keep ? (flip ? CURSOR_WHITE : CURSOR_CLEAR) : (flip ? CURSOR_WHITE : CURSOR_BLACK);
        }
    uint32_t edged[16][16];
    std::memcpy(edged, cell, sizeof cell);
    for (int row = 0; row < 16; ++row)
        for (int column = 0; column < 16; ++column) {
            if (cell[row][column] != CURSOR_CLEAR) continue;
            for (auto [dr, dc] :
                 {std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, -1}, std::pair{0, 1}}) {
                const int r = row + dr, c = column + dc;
                const bool inverts = r >= 0 && r < 16 && c >= 0 && c < 16 &&
                                     ((shape.screenMask[r] >> (15 - c)) & 1) &&
                                     ((shape.cursorMask[r] >> (15 - c)) & 1);
                if (inverts) edged[row][column] = CURSOR_BLACK;
            }
        }
    const int width = 16 * windowState.scale, height = FirstWindowRowOf(16);
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return nullptr;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) +
                                                 y * surface->pitch);
        const int row = std::min(15, PictureRowAt(y));
        for (int x = 0; x < width; ++x) line[x] = edged[row][x / windowState.scale];
    }
    const int hotX = std::clamp(shape.hotX * windowState.scale, 0, width - 1);
    const int hotY = std::clamp(FirstWindowRowOf(shape.hotY), 0, height - 1);
    SDL_Cursor* cursor = SDL_CreateColorCursor(surface, hotX, hotY);
    SDL_FreeSurface(surface);
    return cursor;
}

bool SameShape(const MouseCursorView& a, const MouseCursorView& b) {
    return a.hotX == b.hotX && a.hotY == b.hotY &&
           std::memcmp(a.screenMask, b.screenMask, sizeof a.screenMask) == 0 &&
           std::memcmp(a.cursorMask, b.cursorMask, sizeof a.cursorMask) == 0;
}

// What the host pointer looks like over the window: nothing while the
// program's pointer is drawn in the picture; the program's own shape while it
// hides it (during a run, it still reads the pointer: STOP is aimed at); the
// system's arrow without a mouse driver.
void UpdateHostCursor(const MouseCursorView& cursor, bool graphics) {
    if (windowState.captureMouse) return;  // relative mode hides it
    HostCursor wanted = !cursor.present              ? HostCursor::SYSTEM
                        : cursor.visible && graphics ? HostCursor::HIDDEN
                                                     : HostCursor::PROGRAM;
    const bool newShape =
        wanted == HostCursor::PROGRAM &&
        (!windowState.programCursor || !SameShape(cursor, windowState.programCursorShape) ||
         windowState.programCursorScale != windowState.scale);
    if (wanted == windowState.hostCursor && !newShape) return;
    if (newShape) {
        SDL_Cursor* made = MakeProgramCursor(cursor);
        if (made) {
            if (windowState.programCursor) SDL_FreeCursor(windowState.programCursor);
            windowState.programCursor = made;
        }
        windowState.programCursorShape = cursor;
        windowState.programCursorScale = windowState.scale;
    }
    if (wanted == HostCursor::SYSTEM) SDL_SetCursor(SDL_GetDefaultCursor());
    if (wanted == HostCursor::PROGRAM && windowState.programCursor)
        SDL_SetCursor(windowState.programCursor);
    SDL_ShowCursor(wanted == HostCursor::HIDDEN ? SDL_DISABLE : SDL_ENABLE);
    windowState.hostCursor = wanted;
}

// The program moved its pointer (function 4): the host pointer goes there.
void FollowTheProgramsMove() {
    int x = 0, y = 0;
    if (!TakeProgramMove(x, y) || windowState.captureMouse) return;
    const uint32_t flags = SDL_GetWindowFlags(windowState.window);
    if (!(flags & SDL_WINDOW_SHOWN) || (flags & SDL_WINDOW_MINIMIZED)) return;
    // Motion from before the move would take the driver back to where the
    // host pointer was.
    SDL_PumpEvents();
    SDL_FlushEvent(SDL_MOUSEMOTION);
    SDL_WarpMouseInWindow(windowState.window, x * windowState.scale, FirstWindowRowOf(y));
}

bool CreateTexture(int width, int height) {
    if (windowState.texture) SDL_DestroyTexture(windowState.texture);
    windowState.texture = SDL_CreateTexture(windowState.renderer, SDL_PIXELFORMAT_RGB24,
                                            SDL_TEXTUREACCESS_STREAMING, width, height);
    windowState.frameWidth = width;
    windowState.frameHeight = height;
    return windowState.texture != nullptr;
}

void WindowPresent() {
    FrameView view = VisiblePage();
    MouseCursorView cursor = CurrentMouseCursor();
    UpdateHostCursor(cursor, view.graphics);
    if (!windowState.redrawNeeded && VisibleGeneration() == windowState.shownGeneration &&
        SameCursor(cursor, windowState.shownCursor))
        return;
    if (view.width != windowState.frameWidth || view.height != windowState.frameHeight) {
        if (!CreateTexture(view.width, view.height)) return;
        SDL_SetWindowSize(windowState.window, view.width * windowState.scale,
                          DisplayHeight(view.width) * windowState.scale);
    }
    windowState.redrawNeeded = false;
    windowState.shownGeneration = VisibleGeneration();
    windowState.shownCursor = cursor;
    ComposeVisibleFrame(windowState.frame);
    SDL_UpdateTexture(windowState.texture, nullptr, windowState.frame.rgb.data(), view.width * 3);
    SDL_Rect destination{0, 0, view.width * windowState.scale,
                         DisplayHeight(view.width) * windowState.scale};
    SDL_SetRenderDrawColor(windowState.renderer, 0, 0, 0, 255);
    SDL_RenderClear(windowState.renderer);
    SDL_RenderCopy(windowState.renderer, windowState.texture, nullptr, &destination);
    SDL_RenderPresent(windowState.renderer);
}

// Every code point of the text that code page 437 has becomes a key.
void TypeText(const char* utf8) {
    std::string_view text(utf8);
    for (size_t i = 0; i < text.size();) {
        size_t length = 1;
        while (i + length < text.size() && (static_cast<uint8_t>(text[i + length]) & 0xC0) == 0x80)
            ++length;
        std::string_view character = text.substr(i, length);
        i += length;
        std::string code = Utf8ToCp437(character);
        if (code.size() != 1 || (code[0] == '?' && character != "?")) continue;
        PushKey(static_cast<uint8_t>(code[0]), 0);
    }
}

const KeyMapping* FindKey(const KeyMapping* table, size_t count, SDL_Keycode key) {
    for (size_t i = 0; i < count; ++i)
        if (table[i].key == key) return &table[i];
    return nullptr;
}

void KeyDown(const SDL_KeyboardEvent& event) {
    SDL_Keycode key = event.keysym.sym;
    uint16_t mod = event.keysym.mod;
    bool ctrl = mod & KMOD_CTRL;
    windowState.dropNextText = false;
    if (ctrl && (key == SDLK_PAUSE || key == SDLK_SCROLLLOCK)) {
        if (event.repeat) return;
        CallInterruptVector(VECTOR_BIOS_BREAK, {});
        CallInterruptVector(VECTOR_CTRL_BREAK, {});
        return;
    }
    // Right Alt is AltGr on many layouts (@ and { on a German keyboard).
    if ((mod & KMOD_LALT) && key >= SDLK_a && key <= SDLK_z) {
        PushKey(0, LetterScanCode(static_cast<char>(key)));
        windowState.dropNextText = true;
        return;
    }
    if (ctrl && !(mod & KMOD_ALT) && key >= SDLK_a && key <= SDLK_z) {
        PushKey(static_cast<uint8_t>(key - SDLK_a + 1), LetterScanCode(static_cast<char>(key)),
                SHIFT_STATE_CTRL);
        windowState.dropNextText = true;
        return;
    }
    if (key == SDLK_BACKSPACE && (mod & KMOD_ALT)) {
        uint8_t shift = SHIFT_STATE_ALT;
        if (mod & KMOD_LSHIFT) shift |= SHIFT_STATE_LEFT_SHIFT;
        if (mod & KMOD_RSHIFT) shift |= SHIFT_STATE_RIGHT_SHIFT;
        PushKey(0, SCAN_BACKSPACE, shift);
        return;
    }
    if (key == SDLK_TAB && (mod & KMOD_SHIFT)) {
        PushKey(0, SCAN_TAB);
        return;
    }
    const KeyMapping* k = FindKey(KEYS, std::size(KEYS), key);
    if (!k && !(mod & KMOD_NUM)) k = FindKey(KEYPAD, std::size(KEYPAD), key);
    if (k) PushKey(k->ascii, k->scan);
}

void SetButton(uint8_t sdlButton, bool down) {
    uint16_t bit = sdlButton == SDL_BUTTON_LEFT ? 1 : sdlButton == SDL_BUTTON_RIGHT ? 2 : 0;
    if (bit == 0) return;
    windowState.buttons = down ? (windowState.buttons | bit) : (windowState.buttons & ~bit);
    MouseSetButtons(windowState.buttons);
}

// The driver's position is the host pointer's place in the picture; the
// driver clips it to its ranges.
void PointAt(int windowX, int windowY) {
    if (windowState.captureMouse) return;
    MouseMoveTo(windowX / windowState.scale, PictureRowAt(windowY));
}

// Captured: one window pixel at scale 1 is one mickey.
void MoveMouse(int windowDx, int windowDy) {
    int totalX = windowState.restX + windowDx, totalY = windowState.restY + windowDy;
    windowState.restX = totalX % windowState.scale;
    windowState.restY = totalY % windowState.scale;
    MouseMoveBy(totalX / windowState.scale, totalY / windowState.scale);
}

void WindowEvent(const SDL_WindowEvent& event) {
    switch (event.event) {
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED:
            windowState.redrawNeeded = true;
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            if (windowState.captureMouse) SDL_SetRelativeMouseMode(SDL_TRUE);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            if (windowState.captureMouse) SDL_SetRelativeMouseMode(SDL_FALSE);
            if (windowState.buttons != 0) {
                windowState.buttons = 0;
                MouseSetButtons(0);
            }
            break;
        case SDL_WINDOWEVENT_CLOSE:
            RequestWindowClose();
            break;
        default:
            break;
    }
}

void HandleEvent(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT:
            RequestWindowClose();
            break;
        case SDL_WINDOWEVENT:
            WindowEvent(event.window);
            break;
        case SDL_KEYDOWN:
            KeyDown(event.key);
            break;
        case SDL_TEXTINPUT:
            if (windowState.dropNextText)
                windowState.dropNextText = false;
            else
                TypeText(event.text.text);
            break;
        case SDL_MOUSEMOTION:
            if (windowState.captureMouse)
                MoveMouse(event.motion.xrel, event.motion.yrel);
            else
                PointAt(event.motion.x, event.motion.y);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            PointAt(event.button.x, event.button.y);
            SetButton(event.button.button, event.type == SDL_MOUSEBUTTONDOWN);
            break;
        default:
            break;  // the wake event only ends a wait
    }
}

void WindowPumpInput() {
    FollowTheProgramsMove();
    SDL_Event event;
    while (SDL_PollEvent(&event)) HandleEvent(event);
}

void WindowWaitForInput(int64_t timeoutNs) {
    constexpr int64_t NS_PER_MS = 1'000'000;
    if (timeoutNs < NS_PER_MS) {
        // SDL waits in whole milliseconds; a shorter wait is a plain sleep.
        if (timeoutNs > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(timeoutNs));
    } else {
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, static_cast<int>(timeoutNs / NS_PER_MS)))
            HandleEvent(event);
    }
    WindowPumpInput();
}

void WindowWake() {
    uint32_t type = wakeEventType.load();
    if (!windowOpen.load() || type == 0) return;
    SDL_Event event{};
    event.type = type;
    SDL_PushEvent(&event);
}

void WindowClose() {
    if (!windowOpen.exchange(false)) return;
    if (windowState.programCursor) SDL_FreeCursor(windowState.programCursor);
    if (windowState.texture) SDL_DestroyTexture(windowState.texture);
    if (windowState.renderer) SDL_DestroyRenderer(windowState.renderer);
    if (windowState.window) SDL_DestroyWindow(windowState.window);
    windowState = WindowState{};
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool Fail() {
    std::fprintf(stderr, "kalimboratron: cannot open a window: %s (use --headless)\n",
                 SDL_GetError());
    return false;
}

// Without a display SDL falls back to drivers that show nothing; they count
// only when the user asked for them (SDL_VIDEODRIVER).
bool InvisibleDriver() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0))
        return false;
    const char* requested = SDL_getenv("SDL_VIDEODRIVER");
    return !requested || std::strstr(requested, driver) == nullptr;
}

// Xlib's answer to a lost server connection is exit() from inside whatever
// call noticed it; the machine powers off instead, without touching the window.
// libX11 is SDL's, already loaded; found at run time so that nothing links it.
using XIOErrorHandler = int (*)(void* display);

int XServerLost(void*) {
    PowerOffForLostDisplay("the display has gone (the connection to the X server was lost)");
}

void WatchTheXServer() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0) return;
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!x11) return;
    auto setHandler =
        reinterpret_cast<XIOErrorHandler (*)(XIOErrorHandler)>(dlsym(x11, "XSetIOErrorHandler"));
    if (setHandler) setHandler(XServerLost);
    dlclose(x11);
}

// The largest whole scale whose window fits the desktop's usable area.
int FittingScale(int width, int height) {
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 1;
    return std::max(1, std::min(usable.w / width, usable.h / height));
}

}  // namespace

bool OpenWindowPresenter(Presenter& presenter, int scale, bool captureMouse) {
    WindowClose();
    // The machine handles SIGINT and SIGTERM itself; pixels stay sharp; a
    // present never waits for the vertical retrace.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    // With no display at all, SDL's probing of its back ends prints messages
    // of its own; say it once, in our words.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
        !std::getenv("SDL_VIDEODRIVER")) {
        SDL_SetError("no display found");
        return Fail();
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return Fail();
    if (InvisibleDriver()) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_SetError("no display found");
        return Fail();
    }
    WatchTheXServer();

    FrameView view = VisiblePage();
    int height = DisplayHeight(view.width);
    windowState.scale = scale > 0 ? scale : FittingScale(view.width, height);
    windowState.captureMouse = captureMouse;
    windowState.window =
        SDL_CreateWindow(WINDOW_TITLE, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                         view.width * windowState.scale, height * windowState.scale, 0);
    if (windowState.window) windowState.renderer = SDL_CreateRenderer(windowState.window, -1, 0);
    if (windowState.window && !windowState.renderer)
        windowState.renderer = SDL_CreateRenderer(windowState.window, -1, SDL_RENDERER_SOFTWARE);
    if (!windowState.renderer || !CreateTexture(view.width, view.height)) {
        Fail();
        windowOpen = true;
        WindowClose();
        return false;
    }
    if (wakeEventType.load() == 0) {
        uint32_t type = SDL_RegisterEvents(1);
        if (type != static_cast<uint32_t>(-1)) wakeEventType = type;
    }
    SDL_StartTextInput();
    windowOpen = true;

    presenter = Presenter{};
    presenter.present = WindowPresent;
    presenter.pumpInput = WindowPumpInput;
    presenter.waitForInput = WindowWaitForInput;
    presenter.wake = WindowWake;
    presenter.close = WindowClose;
    return true;
}

bool WindowCloseRequested() {
    return closeRequested.exchange(false);
}

void RequestWindowClose() {
    closeRequested = true;
}
