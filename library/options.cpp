// The OPTIONS entries that set the program: the record filter, the mouse's
// buttons and speeds, the duration of timed messages, chase mode and MIDI
// thru. An entry draws its lines over
// the option window; the shell redraws the window when the entry is done.
#include <algorithm>
#include <string>
#include <utility>

#include "library/channel_table.h"
#include "library/directory_browser.h"
#include "library/library_commands.h"
#include "mpu/mpu_driver.h"
#include "mpu/record_capture.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/mouse_services.h"
#include "shell/screen/number_entry.h"
#include "shell/screen/small_font.h"
#include "shell/screen/text.h"
#include "song/engine_settings.h"
#include "transport/transport.h"

OptionHooks optionHooks;

namespace {

// Text cells of the option window (x 184; y 100, 114, 128, 142).
constexpr int OPTION_COLUMN = 24;
constexpr int OPTION_BOX_LEFT = 176, OPTION_BOX_RIGHT = 384;
constexpr int CLICK_SPEED_ROW = 8;
constexpr int DURATION_ROW = 10;
constexpr int CHASE_ROW = 10;  // the entry's own line
constexpr int THRU_ROW = 11;
constexpr int STATE_COLUMN = 44;
constexpr int SPEED_MAX = 20, DURATION_MAX = 10;

constexpr int RIGHT_BUTTON_ROW = 7;  // y 86 and 100
constexpr int MOVE_SPEED_ROW = 9;    // y 114 and 128
constexpr const char* RIGHT_BUTTON_CURRENT = "RIGHT MOUSE BUTTON : ";
constexpr const char* RIGHT_BUTTON_NEW = "NEW FUNCTION       : ";
constexpr const char* CLICK_SPEED_CURRENT = " CURRENT SPEED  : ";
constexpr const char* CLICK_SPEED_NEW = " NEW SPEED      : ";
constexpr const char* DURATION_CURRENT = "CURRENT DURATION: ";
constexpr const char* DURATION_NEW = "NEW DURATION    : ";

int OptionFill() {
    return SchemeColour(SCHEME_OPTION_VALUE_FILL);
}

// Two lines over the window: the present value and the entry of a new one
// (minimum to maximum). True with a value typed within them.
bool EnterOptionValue(int row, const char* current, const char* next, int value, int minimum,
                      int maximum, int& result) {
    SetFillStyle(FILL_SOLID, OptionFill());
    Bar(OPTION_BOX_LEFT, CellY(row) - 2, OPTION_BOX_RIGHT, CellY(row + 1) + 9);
    DrawCellText(OPTION_COLUMN, row, std::string(current) + std::to_string(value),
                 BackgroundColour());
    DrawCellText(OPTION_COLUMN, row + 1, next, BackgroundColour());
    bool accepted = false;
    int typed = 0;
    EnterNumber(OPTION_COLUMN + ScreenLength(next), row + 1, typed, minimum > 0, maximum, accepted,
                OptionFill());
    // An empty entry gives a value outside the range: nothing changes.
    if (!accepted || typed < minimum || typed > maximum) return false;
    result = typed;
    return true;
}

void SetClickSpeed() {
    int speed = 0;
    if (EnterOptionValue(CLICK_SPEED_ROW, CLICK_SPEED_CURRENT, CLICK_SPEED_NEW,
                         dialogSettings.mouseClickSpeed, 1, SPEED_MAX, speed))
        SetMouseClickSpeed(static_cast<uint8_t>(speed));
}

void SetMessageDuration() {
    int duration = 0;
    if (EnterOptionValue(DURATION_ROW, DURATION_CURRENT, DURATION_NEW,
                         dialogSettings.messageDuration, 0, DURATION_MAX, duration))
        SetTimedMessageDuration(static_cast<uint8_t>(duration));
}

// The right button's function: "+" or "-" typed (Backspace removes it),
// Enter with a sign takes it, Esc or Enter without one changes nothing.
void SetRightButton() {
    if (optionHooks.rightButtonFunction == nullptr || optionHooks.setRightButtonFunction == nullptr)
        return;
    SetFillStyle(FILL_SOLID, OptionFill());
    Bar(OPTION_BOX_LEFT, CellY(RIGHT_BUTTON_ROW) - 2, OPTION_BOX_RIGHT,
        CellY(RIGHT_BUTTON_ROW + 1) + 9);
    const bool plus = optionHooks.rightButtonFunction() == RIGHT_BUTTON_PLUS;
    DrawCellText(OPTION_COLUMN, RIGHT_BUTTON_ROW,
                 std::string(RIGHT_BUTTON_CURRENT) + (plus ? "+" : "-"), BackgroundColour());
    DrawCellText(OPTION_COLUMN, RIGHT_BUTTON_ROW + 1, RIGHT_BUTTON_NEW, BackgroundColour());
    const int column = OPTION_COLUMN + ScreenLength(RIGHT_BUTTON_NEW);
    char sign = 0;
    for (;;) {
        if (sign == 0) {
            BlinkCursor(column, RIGHT_BUTTON_ROW + 1, OptionFill());
        } else {
            WaitForKey();
        }
        const uint8_t key = ReadKey();
        if (key == 0) {
            // Two-byte keys are skipped whole.
            WaitForKey();
            ReadKey();
            continue;
        }
        if (key == KEY_ENTER || key == KEY_ESC) {
            if (key == KEY_ENTER && sign != 0)
                optionHooks.setRightButtonFunction(sign == '+' ? RIGHT_BUTTON_PLUS
                                                               : RIGHT_BUTTON_MINUS);
            return;
        }
        if ((key == '+' || key == '-') && sign == 0) {
            sign = static_cast<char>(key);
            DrawCellText(column, RIGHT_BUTTON_ROW + 1, std::string(1, sign), BackgroundColour());
        } else if (key == KEY_BACKSPACE && sign != 0) {
            DrawCellText(column, RIGHT_BUTTON_ROW + 1, std::string(1, sign), OptionFill());
            sign = 0;
        }
        SendDeferredCommands();
    }
}

void SetMoveSpeed() {
    if (optionHooks.mouseMoveSpeed == nullptr || optionHooks.setMouseMoveSpeed == nullptr) return;
    int speed = 0;
    if (EnterOptionValue(MOVE_SPEED_ROW, CLICK_SPEED_CURRENT, CLICK_SPEED_NEW,
                         optionHooks.mouseMoveSpeed(), 1, SPEED_MAX, speed))
        optionHooks.setMouseMoveSpeed(static_cast<uint8_t>(speed));
}

// The record filter's page: 15 lines of a message kind, its state and
// thinning. Up and Down choose the line, Space switches it on or off, "+"
// and "-" step its thinning (1-127; not for the notes), Enter or Esc end.
// Each change takes effect at once.
struct FilterLine {
    const char* label;
    RecordFilterClass kind;
    uint8_t controller;
    bool alwaysOn = false;  // system exclusive: the interface hands it over whole
};
constexpr int FILTER_LINES = 15;
constexpr FilterLine FILTER_TABLE[FILTER_LINES] = {
    {"*Notes", FILTER_NOTES, 0},
    {"*Prog. Change", FILTER_PROGRAM, 0},
    {"*Sys Ex", FILTER_NOTES, 0, true},
    {"*Pitch Bend", FILTER_PITCH_BEND, 0},
    {"*Mod. Wheel", FILTER_CONTROLLER, 1},
    {"*Breath Control", FILTER_CONTROLLER, 2},
    {"*Foot Control", FILTER_CONTROLLER, 4},
    {"*Porta Time", FILTER_CONTROLLER, 5},
    {"*Volume", FILTER_CONTROLLER, 7},
    // Each line filters the controller its label names: balance is 8 and the
    // sustain pedal 64 (11 and 66 are expression and sostenuto).
    {"*Balance", FILTER_CONTROLLER, 8},
    {"*Pan        ", FILTER_CONTROLLER, 10},
    {"*Portamento", FILTER_CONTROLLER, 65},
    {"*Sustain Pedal", FILTER_CONTROLLER, 64},
    {"*Chan. After Touch", FILTER_CHANNEL_PRESSURE, 0},
    {"*Note After Touch", FILTER_POLY_PRESSURE, 0},
};
constexpr int FILTER_LABEL_X = 206, FILTER_TOP_Y = 42, FILTER_STEP_Y = 12;
constexpr int FILTER_STATE_X = 347, FILTER_THINNING_X = 377;
constexpr int FILTER_BOX_LEFT = 196, FILTER_BOX_RIGHT = 440;
constexpr uint8_t THINNING_MAX = 127;
constexpr int BOX_FILTER_PAGE = 12;

int FilterLineY(int line) {
    return FILTER_TOP_Y + line * FILTER_STEP_Y;
}

void DrawFilterLine(int line, bool chosen) {
    const FilterLine& f = FILTER_TABLE[line];
    const int y = FilterLineY(line);
    const int fill = chosen ? BackgroundColour() : OptionFill();
    const int ink = chosen ? OptionFill() : BackgroundColour();
    SetFillStyle(FILL_SOLID, fill);
    Bar(FILTER_BOX_LEFT + 4, y - 2, FILTER_BOX_RIGHT - 4, y + 9);
    DrawSmallText(FILTER_LABEL_X, y + 1, 1, f.label, ink);
    if (f.alwaysOn) {
        DrawTextInColour(FILTER_STATE_X, y, " ON", ink);
        return;
    }
    const uint8_t setting = RecordFilterSetting(f.kind, f.controller);
    DrawTextInColour(FILTER_STATE_X, y, (setting & RECORD_CLASS_OFF) ? "OFF" : " ON", ink);
    if (line == 0) return;
    const int thinning = std::max(1, setting & RECORD_THINNING_MASK);
    DrawTextInColour(FILTER_THINNING_X, y, "1 / " + std::to_string(thinning), ink);
}

void ChangeFilterLine(int line, uint8_t key) {
    const FilterLine& f = FILTER_TABLE[line];
    if (f.alwaysOn) return;
    uint8_t setting = RecordFilterSetting(f.kind, f.controller);
    int thinning = std::max(1, setting & RECORD_THINNING_MASK);
    if (key == ' ') {
        setting ^= RECORD_CLASS_OFF;
    } else if (line == 0) {
        return;
    } else if (key == '+' && thinning < THINNING_MAX) {
        ++thinning;
    } else if (key == '-' && thinning > 1) {
        --thinning;
    } else {
        return;
    }
    if (key != ' ') setting = static_cast<uint8_t>((setting & RECORD_CLASS_OFF) | thinning);
    SetRecordFilterSetting(f.kind, f.controller, setting);
}

// Where a click on the page lands: a line's label, its state or its
// thinning, or off the page.
enum class FilterPart { OFF_PAGE, ON_PAGE, LABEL, STATE, THINNING };
constexpr int FILTER_STATE_RIGHT = FILTER_STATE_X + 3 * CELL_WIDTH;
constexpr int FILTER_THINNING_RIGHT = FILTER_THINNING_X + 7 * CELL_WIDTH;  // "1 / 127"

FilterPart FilterPartAt(int x, int tipY, int bottom, int& line) {
    if (x < FILTER_BOX_LEFT || x > FILTER_BOX_RIGHT || tipY < FILTER_TOP_Y - 6 || tipY > bottom)
        return FilterPart::OFF_PAGE;
    line = (tipY - (FILTER_TOP_Y - 2)) / FILTER_STEP_Y;
    if (tipY < FILTER_TOP_Y - 2 || line >= FILTER_LINES) return FilterPart::ON_PAGE;
    if (x >= FILTER_STATE_X - 2 && x <= FILTER_STATE_RIGHT) return FilterPart::STATE;
    if (x >= FILTER_THINNING_X - 2 && x <= FILTER_THINNING_RIGHT) return FilterPart::THINNING;
    return FilterPart::LABEL;
}

// A mode switched on or off by a click on its state.
void SetFilterLineOn(int line, bool on) {
    const FilterLine& f = FILTER_TABLE[line];
    if (f.alwaysOn) return;
    const uint8_t setting = RecordFilterSetting(f.kind, f.controller);
    if (((setting & RECORD_CLASS_OFF) == 0) != on) ChangeFilterLine(line, ' ');
}

// The button that means "+", from the shell's setting of the buttons.
uint16_t PrimaryButton() {
    const bool rightIsPlus = optionHooks.rightButtonFunction != nullptr &&
                             optionHooks.rightButtonFunction() == RIGHT_BUTTON_PLUS;
    return rightIsPlus ? 2 : 1;
}

void ChooseFilterLine(int& chosen, int next) {
    if (next < 0 || next >= FILTER_LINES || next == chosen) return;
    DrawFilterLine(chosen, false);
    chosen = next;
    DrawFilterLine(chosen, true);
}

void ShowRecordFilters() {
    // The page reaches past the option window: its background comes back.
    const int bottom = FilterLineY(FILTER_LINES - 1) + 14;
    DefineBoxPixels(BOX_FILTER_PAGE, FILTER_BOX_LEFT, FILTER_TOP_Y - 6, FILTER_BOX_RIGHT, bottom);
    HideMouse();
    SetFillStyle(FILL_SOLID, OptionFill());
    OpenBox(BOX_FILTER_PAGE, true);
    int chosen = 0;
    for (int line = 0; line < FILTER_LINES; ++line) DrawFilterLine(line, line == chosen);
    ShowMouse();
    // Commands run with the pointer hidden; the page is worked with the
    // mouse, so the pointer shows while it is up.
    ShowMouse();
    // The button held at the last poll: a press acts once, a button held
    // on a thinning steps it again after each click pause.
    ReadMouse();
    uint16_t held = mouseStatus.mouseButtons;
    for (;;) {
        if (!KeyWaiting()) {
            ReadMouse();
            const uint16_t buttons = mouseStatus.mouseButtons;
            const bool pressed = buttons != 0 && buttons != held;
            held = buttons;
            if (buttons != 1 && buttons != 2) {
                if (MpuCommandsPending()) SendNextQueuedMpuCommand();
                IdlePoll();
                continue;
            }
            int line = 0;
            const FilterPart part =
                FilterPartAt(mouseStatus.mouseX, mouseStatus.mouseY - ARROW_HOT_Y, bottom, line);
            if (part == FilterPart::OFF_PAGE && pressed) {
                WaitForMouseRelease();
                break;
            }
            const bool primary = buttons == PrimaryButton();
            HideMouse();
            if (part >= FilterPart::LABEL && pressed) ChooseFilterLine(chosen, line);
            if (part == FilterPart::STATE && pressed) SetFilterLineOn(line, primary);
            if (part == FilterPart::THINNING) ChangeFilterLine(line, primary ? '+' : '-');
            if (part >= FilterPart::LABEL) DrawFilterLine(chosen, true);
            ShowMouse();
            PollDelay(static_cast<uint32_t>(
                          21 - std::clamp<int>(dialogSettings.mouseClickSpeed, 1, SPEED_MAX)) *
                      DEBOUNCE_STEP_MS);
            continue;
        }
        const uint8_t key = ReadKey();
        if (key == KEY_ENTER || key == KEY_ESC) break;
        HideMouse();
        if (key == 0) {
            WaitForKey();
            const uint8_t scan = ReadKey();
            ChooseFilterLine(chosen, scan == SCAN_DOWN ? chosen + 1
                                     : scan == SCAN_UP ? chosen - 1
                                                       : chosen);
        } else {
            ChangeFilterLine(chosen, key);
            DrawFilterLine(chosen, true);
        }
        ShowMouse();
        SendDeferredCommands();
    }
    // Hidden again, as the command was called.
    HideMouse();
    CloseBox(BOX_FILTER_PAGE);
}

}  // namespace

bool ChooseOptionEntry(char letter) {
    switch (letter) {
        case 'F':
            ShowRecordFilters();
            return true;
        case 'P':
            // The table stays up until the entry is left.
            ShowChannelTable();
            return false;
        case 'R':
            SetRightButton();
            return true;
        case 'S':
            SetMoveSpeed();
            return true;
        case 'I':
            SetClickSpeed();
            return true;
        case 'U':
            SetMessageDuration();
            return true;
        case 'A':
            SetChaseMode(transportRun.chaseMode ? 0 : 1);
            return true;
        case 'T':
            MidiThruStep();
            return true;
        case 'O':
            if (screenLayout.colourScreen && SelectColours() && optionHooks.redrawScreen != nullptr)
                optionHooks.redrawScreen();
            return true;
        case 'D':
            MakeDirectoryCommand();
            return true;
        case 'H':
            // The browser stays up until Esc leaves it.
            OpenDirectoryBrowser();
            return false;
        default:
            return false;
    }
}

void WaitForMouseRelease() {
    constexpr uint32_t RELEASE_POLL_MS = 10;
    ReadMouse();
    while (mouseStatus.mouseButtons != 0) {
        PollDelay(RELEASE_POLL_MS);
        ReadMouse();
    }
}

void MidiThruStep() {
    SetMidiThru(engineSettings.midiThru == 0);
}

void DrawOptionStates() {
    const int x = CellX(STATE_COLUMN);
    SetFillStyle(FILL_SOLID, SchemeColour(SCHEME_MENU_FILL));
    for (const auto& [row, on] : {std::pair{CHASE_ROW, transportRun.chaseMode != 0},
                                  std::pair{THRU_ROW, engineSettings.midiThru != 0}}) {
        const int y = CellY(row);
        Bar(x, y - 2, x + 3 * CELL_WIDTH, y + 9);
        DrawTextInColour(x, y, on ? " ON" : "OFF", SchemeColour(SCHEME_MENU_TEXT));
    }
}
