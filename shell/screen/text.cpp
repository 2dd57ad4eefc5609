// Drawing wrappers for 8 x 8 text and the colour roles.
#include "shell/screen/text.h"

#include <string>

#include "platform/cp437.h"
#include "platform/video.h"
#include "shell/screen/layout.h"

// Converts UTF-8 texts to code page 437 and draws them with the graphics library. The coloured,
// large and cell variants set their state and end in DrawText; the colour they set stays current
// afterwards.
void UseTextColour() {
    SetColour(TextColour());
}

void UseBackgroundColour() {
    SetColour(BackgroundColour());
}

int ScreenLength(std::string_view utf8) {
    // Counts after converting: "ü" is two bytes in UTF-8 but one on the screen.
    return static_cast<int>(Utf8ToCp437(utf8).size());
}

void DrawText(int x, int y, std::string_view utf8) {
    OutTextXY(x, y, Utf8ToCp437(utf8).c_str());
}

void DrawTextInColour(int x, int y, std::string_view utf8, int colour) {
    SetColour(colour);
    DrawText(x, y, utf8);
}

void DrawLargeText(int x, int y, std::string_view utf8, int colour) {
    SetTextSize(2);
    DrawTextInColour(x, y, utf8, colour);
    SetTextSize(1);
}

void DrawCellText(int column, int row, std::string_view utf8, int colour) {
    DrawTextInColour(CellX(column), CellY(row), utf8, colour);
}
