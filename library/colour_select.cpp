// OPTIONS "COLOR SELECT" (colour screens only): the palette index of each
// named entry of the colour scheme. Up and Down choose the line, "+" and
// "-" step its colour through the 16 of the palette (the mouse: a click
// chooses the line, the primary button steps up and the secondary down on
// its number or sample), Enter or a click off the page keeps the colours,
// Esc puts back those the page began with. The scheme is the screen's
// (colourScheme); the caller draws the whole screen again when it changed.

#include <cstdio>
#include <cstring>
#include <string>

#include "library/library_commands.h"
#include "mpu/mpu_driver.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/mouse_services.h"
#include "shell/screen/small_font.h"
#include "shell/screen/text.h"

namespace {

struct ColourLine {
    const char* label;
    SchemeEntry entry;
};
constexpr ColourLine COLOUR_LINES[] = {
    {"*Text", SCHEME_TEXT},
    {"*Background", SCHEME_BACKGROUND},
    {"*Track Rows", SCHEME_TRACK_ROW_FILL},
    {"*Bar Grid", SCHEME_GRID_FILL},
    {"*Menus", SCHEME_MENU_FILL},
    {"*Menu Text", SCHEME_MENU_TEXT},
    {"*Option Values", SCHEME_OPTION_VALUE_FILL},
    {"*Prompts", SCHEME_PROMPT},
    {"*Highlighted Value", SCHEME_HIGHLIGHTED_VALUE},
    {"*Panel Frames", SCHEME_PANEL_FRAME},
    {"*Wind Counter", SCHEME_WIND_COUNTER_FILL},
    {"*Wind Counter Text", SCHEME_WIND_COUNTER_TEXT},
    {"*Record Symbol", SCHEME_RECORD},
};
constexpr int COLOUR_LINE_COUNT = sizeof COLOUR_LINES / sizeof COLOUR_LINES[0];
constexpr int PALETTE_COLOURS = 16;

constexpr int PAGE_LEFT = 196, PAGE_RIGHT = 440, PAGE_TOP = 36;
constexpr int LABEL_X = 206, TOP_Y = 42, STEP_Y = 12;
constexpr int NUMBER_X = 355, SAMPLE_LEFT = 385, SAMPLE_RIGHT = 430;
constexpr int PAGE_BOTTOM = TOP_Y + (COLOUR_LINE_COUNT - 1) * STEP_Y + 14;
constexpr int BOX_COLOUR_PAGE = 12;  // the record filter page's box: never both at once

// Text and background, and the menus and their text, must differ: the
// screen or the menus could not be read again.
constexpr const char* SAME_COLOURS = " SCHRIFT UND HINTERGRUND GLEICH ! ";

// The page keeps the colours it opened with, whatever its lines change.
struct PageInk {
    int fill, ink;
};

int LineY(int line) {
    return TOP_Y + line * STEP_Y;
}

void DrawColourLine(const PageInk& page, int line, bool chosen) {
    const ColourLine& c = COLOUR_LINES[line];
    const int y = LineY(line);
    const int fill = chosen ? page.ink : page.fill;
    const int ink = chosen ? page.fill : page.ink;
    SetFillStyle(FILL_SOLID, fill);
    Bar(PAGE_LEFT + 4, y - 2, PAGE_RIGHT - 4, y + 9);
    DrawSmallText(LABEL_X, y + 1, 1, c.label, ink);
    char number[4];
    std::snprintf(number, sizeof number, "%2d", SchemeColour(c.entry));
    DrawTextInColour(NUMBER_X, y, number, ink);
    SetFillStyle(FILL_SOLID, SchemeColour(c.entry));
    Bar(SAMPLE_LEFT, y - 1, SAMPLE_RIGHT, y + 8);
    SetColour(ink);
    Rectangle(SAMPLE_LEFT, y - 1, SAMPLE_RIGHT, y + 8);
}

void StepColour(int line, bool up) {
    const SchemeEntry entry = COLOUR_LINES[line].entry;
    const int step = up ? 1 : PALETTE_COLOURS - 1;
    SetSchemeColour(entry, static_cast<uint8_t>((SchemeColour(entry) + step) % PALETTE_COLOURS));
}

bool Readable() {
    return SchemeColour(SCHEME_TEXT) != SchemeColour(SCHEME_BACKGROUND) &&
           SchemeColour(SCHEME_MENU_TEXT) != SchemeColour(SCHEME_MENU_FILL);
}

// A line of the page under the pointer's tip: -1 off the lines, -2 off the
// page; onValue: on the number or the sample.
int LineAt(int x, int tipY, bool& onValue) {
    onValue = false;
    if (x < PAGE_LEFT || x > PAGE_RIGHT || tipY < PAGE_TOP || tipY > PAGE_BOTTOM) return -2;
    if (tipY < TOP_Y - 2) return -1;
    const int line = (tipY - (TOP_Y - 2)) / STEP_Y;
    if (line >= COLOUR_LINE_COUNT) return -1;
    onValue = x >= NUMBER_X - 2;
    return line;
}

uint16_t PrimaryButton() {
    const bool rightIsPlus = optionHooks.rightButtonFunction != nullptr &&
                             optionHooks.rightButtonFunction() == RIGHT_BUTTON_PLUS;
    return rightIsPlus ? 2 : 1;
}

}  // namespace

bool SelectColours() {
    const ColourScheme before = colourScheme;
    const PageInk page{SchemeColour(SCHEME_OPTION_VALUE_FILL), BackgroundColour()};
    DefineBoxPixels(BOX_COLOUR_PAGE, PAGE_LEFT, PAGE_TOP, PAGE_RIGHT, PAGE_BOTTOM);
    HideMouse();
    SetFillStyle(FILL_SOLID, page.fill);
    OpenBox(BOX_COLOUR_PAGE, true);
    int chosen = 0;
    for (int line = 0; line < COLOUR_LINE_COUNT; ++line) DrawColourLine(page, line, line == chosen);
    ShowMouse();
    // Commands run with the pointer hidden; the page is worked with the
    // mouse, so the pointer shows while it is up.
    ShowMouse();
    auto choose = [&](int next) {
        if (next < 0 || next >= COLOUR_LINE_COUNT || next == chosen) return;
        DrawColourLine(page, chosen, false);
        chosen = next;
        DrawColourLine(page, chosen, true);
    };
    bool keep = false;
    ReadMouse();
    uint16_t held = mouseStatus.mouseButtons;
    for (;;) {
        bool end = false;
        if (!KeyWaiting()) {
            ReadMouse();
            const uint16_t buttons = mouseStatus.mouseButtons;
            const bool pressed = buttons != 0 && buttons != held;
            held = buttons;
            if (!pressed || (buttons != 1 && buttons != 2)) {
                if (MpuCommandsPending()) SendNextQueuedMpuCommand();
                IdlePoll();
                continue;
            }
            bool onValue = false;
            const int line = LineAt(mouseStatus.mouseX, mouseStatus.mouseY - ARROW_HOT_Y, onValue);
            HideMouse();
            if (line == -2) {
                end = keep = true;
                WaitForMouseRelease();
            } else if (line >= 0) {
                choose(line);
                if (onValue) StepColour(line, buttons == PrimaryButton());
                DrawColourLine(page, chosen, true);
            }
            ShowMouse();
        } else {
            const uint8_t key = ReadKey();
            HideMouse();
            if (key == KEY_ENTER || key == KEY_ESC) {
                end = true;
                keep = key == KEY_ENTER;
            } else if (key == 0) {
                WaitForKey();
                const uint8_t scan = ReadKey();
                choose(scan == SCAN_DOWN ? chosen + 1 : scan == SCAN_UP ? chosen - 1 : chosen);
            } else if (key == '+' || key == '-') {
                StepColour(chosen, key == '+');
                DrawColourLine(page, chosen, true);
            }
            ShowMouse();
        }
        if (end && keep && !Readable()) {
            ShowTimedMessage(8, 17, SAME_COLOURS);
            end = keep = false;
        }
        if (end) break;
        SendDeferredCommands();
    }
    // Hidden again, as the command was called.
    HideMouse();
    CloseBox(BOX_COLOUR_PAGE);
    if (!keep) SetColourScheme(before);
    return keep && std::memcmp(&before, &colourScheme, sizeof before) != 0;
}
