// Text on the graphics screen: 80 x 25 cells of 8 x 14 pixels over the
// 8 x 8 font, and the drawing wrappers that convert the program's UTF-8
// texts to code page 437 at the screen.
#pragma once

#include <string_view>

constexpr int CELL_WIDTH = 8;
constexpr int CELL_HEIGHT = 14;
constexpr int TEXT_COLUMNS = 80;
constexpr int TEXT_ROWS = 25;

// Column c (1-based) starts at x = (c - 1) * 8; text on row r has its top
// at y = r * 14 - 12.
constexpr int CellX(int column) {
    return (column - 1) * CELL_WIDTH;
}
constexpr int CellY(int row) {
    return row * CELL_HEIGHT - 12;
}

// The colour roles as the current drawing colour.
void UseTextColour();
void UseBackgroundColour();

// Characters of a UTF-8 text on the screen (code page 437, one byte each).
int ScreenLength(std::string_view utf8);

// 8 x 8 text at size 1 in the current colour, top-left at (x, y).
void DrawText(int x, int y, std::string_view utf8);
void DrawTextInColour(int x, int y, std::string_view utf8, int colour);
// The same at size 2 (16 pixels a character); the text size is back to 1
// afterwards.
void DrawLargeText(int x, int y, std::string_view utf8, int colour);
// At a text cell.
void DrawCellText(int column, int row, std::string_view utf8, int colour);
