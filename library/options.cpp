// The OPTIONS entries that set the program: the mouse's buttons and click
// speed, the duration of timed messages and chase mode. An entry draws its lines over
// the option window; the shell redraws the window when the entry is done.
#include <string>

#include "library/directory_browser.h"
#include "library/library_commands.h"
#include "mpu/mpu_driver.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/number_entry.h"
#include "shell/screen/text.h"
#include "transport/transport.h"

OptionHooks optionHooks;

namespace {

// Text cells of the option window (x 184; y 100, 114, 128, 142).
constexpr int OPTION_COLUMN = 24;
constexpr int OPTION_BOX_LEFT = 176, OPTION_BOX_RIGHT = 384;
constexpr int CLICK_SPEED_ROW = 8;
constexpr int DURATION_ROW = 10;
constexpr int CHASE_ROW = 10;  // the entry's own line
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

}  // namespace

bool ChooseOptionEntry(char letter) {
    switch (letter) {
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

void DrawOptionStates() {
    const int x = CellX(STATE_COLUMN), y = CellY(CHASE_ROW);
    SetFillStyle(FILL_SOLID, SchemeColour(SCHEME_MENU_FILL));
    Bar(x, y - 2, x + 3 * CELL_WIDTH, y + 9);
    DrawTextInColour(x, y, transportRun.chaseMode ? " ON" : "OFF", SchemeColour(SCHEME_MENU_TEXT));
}
