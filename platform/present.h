// The presenter shows the machine's screen and gathers its input: an SDL2
// window, or nothing (headless). Only the machine core talks to it.
#pragma once

#include <cstdint>

struct Presenter {
    // Shows the visible page (and the mouse pointer) when it changed.
    void (*present)() = nullptr;
    // Moves window input into the keyboard and mouse services.
    void (*pumpInput)() = nullptr;
    // Waits at most timeoutNs for input or wake().
    void (*waitForInput)(int64_t timeoutNs) = nullptr;
    // Called from any thread: ends waitForInput early.
    void (*wake)() = nullptr;
    void (*close)() = nullptr;
};

// Opens an SDL2 window. Returns false (and says why in one line on stderr)
// when no display can be opened. The host pointer points in the picture, or
// with captureMouse is captured and moves the mouse by its relative motion.
bool OpenWindowPresenter(Presenter& presenter, int scale, bool captureMouse);
void OpenHeadlessPresenter(Presenter& presenter);

// Set by the window when its close button is pressed; the program decides
// what it means (WindowCloseRequested consumes it).
bool WindowCloseRequested();
void RequestWindowClose();
