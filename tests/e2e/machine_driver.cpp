// A small program on the machine for the end-to-end tests: it draws, reads
// keys and the mouse, and writes what it saw to stdout, one line an event,
// stamped with the machine's clock in milliseconds.
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/mouse.h"
#include "platform/video.h"

namespace {

void Say(const char* what, int a, int b = 0, int c = 0) {
    std::printf("%lld %s %d %d %d\n", static_cast<long long>(MachineNowNs() / 1'000'000), what, a,
                b, c);
}

MouseRegisters Mouse(uint16_t ax, uint16_t cx = 0, uint16_t dx = 0) {
    MouseRegisters r;
    r.ax = ax;
    r.cx = cx;
    r.dx = dx;
    MouseInterrupt(r);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    MachineOptions options;
    std::string message;
    if (ParseCommandLine(argc, argv, options, message) != ParseResult::RUN) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 2;
    }
    int rc = StartMachine(options);
    if (rc != 0) return rc;
    AddPowerOffHandler([] { Say("off", 0); });
    int driver = GRAPH_DETECT, mode = 0;
    DetectGraph(driver, mode);
    if (InitGraph(driver, mode) != GRAPH_OK) PowerOff(1);
    SetColour(14);
    Rectangle(0, 0, GetMaxX(), GetMaxY());
    SetColour(15);
    OutTextXY(8, 8, "DRIVER");
    Mouse(MOUSE_RESET);
    Mouse(MOUSE_X_RANGE, 0, static_cast<uint16_t>(GetMaxX()));
    Mouse(MOUSE_Y_RANGE, 0, static_cast<uint16_t>(GetMaxY()));
    Mouse(MOUSE_SHOW);
    Say("start", GetMaxX() + 1, GetMaxY() + 1);

    int column = 1;
    uint16_t lastButtons = 0;
    for (;;) {
        while (KeyWaiting()) {
            uint8_t k = ReadKey();
            if (k == 0) {
                Say("scan", ReadKey());
                continue;
            }
            Say("key", k);
            if (k == 'q') PowerOff(0);
            // The ways out that bypass PowerOff: a library's exit(), the end of main.
            if (k == '!') std::exit(3);
            if (k == '$') return 4;
            char text[2] = {static_cast<char>(k), 0};
            SetColour(10);
            OutTextXY(8 * column++, 24, text);
        }
        MouseRegisters m = Mouse(MOUSE_STATE);
        if (m.bx != lastButtons) {
            lastButtons = m.bx;
            Say("buttons", m.bx, m.cx, m.dx);
            if (m.bx != 0) {
                // A cross where the button went down.
                SetColour(m.bx == 1 ? 12 : 9);
                Line(m.cx - 3, m.dx, m.cx + 3, m.dx);
                Line(m.cx, m.dx - 3, m.cx, m.dx + 3);
            }
        }
        IdlePoll();
    }
}
