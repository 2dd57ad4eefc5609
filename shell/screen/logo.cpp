// The logo artwork, drawn from filled rectangles and pixels so that it
// scales by whole divisors.
#include "shell/screen/logo.h"

#include <algorithm>

#include "platform/video.h"
#include "shell/screen/layout.h"

namespace {

constexpr int LETTER_COLUMNS = 5;
constexpr int LETTER_ROWS = 7;
constexpr int CELL_W = 4;  // pixels of one letter cell at full size
constexpr int CELL_H = 5;
constexpr int LETTER_STEP = LETTER_COLUMNS * CELL_W + 2;
constexpr int TEXT_LEFT = 56;
constexpr int TEXT_TOP = 6;
constexpr int SHADOW = 2;

// Block letters of the name, rows top to bottom, 'X' a filled cell.
struct Letter {
    char name;
    const char* rows[LETTER_ROWS];
};
constexpr Letter LETTERS[] = {
    {'K', {"X...X", "X..X.", "X.X..", "XX...", "X.X..", "X..X.", "X...X"}},
    {'A', {".XXX.", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"}},
    {'L', {"X....", "X....", "X....", "X....", "X....", "X....", "XXXXX"}},
    {'I', {"XXXXX", "..X..", "..X..", "..X..", "..X..", "..X..", "XXXXX"}},
    {'M', {"X...X", "XX.XX", "X.X.X", "X.X.X", "X...X", "X...X", "X...X"}},
    {'B', {"XXXX.", "X...X", "X...X", "XXXX.", "X...X", "X...X", "XXXX."}},
    {'O', {".XXX.", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."}},
    {'R', {"XXXX.", "X...X", "X...X", "XXXX.", "X.X..", "X..X.", "X...X"}},
    {'T', {"XXXXX", "..X..", "..X..", "..X..", "..X..", "..X..", "..X.."}},
    {'N', {"X...X", "XX..X", "XX..X", "X.X.X", "X..XX", "X..XX", "X...X"}},
};
constexpr const char* NAME = "KALIMBORATRON";

const Letter* FindLetter(char c) {
    for (const Letter& l : LETTERS)
        if (l.name == c) return &l;
    return nullptr;
}

// Logo coordinates to screen coordinates.
struct LogoPen {
    int x, y, xd, yd;
    int colour;

    void Rect(int left, int top, int right, int bottom) const {
        int l = x + left / xd;
        int t = y + top / yd;
        int r = std::max(l, x + (right + 1) / xd - 1);
        int b = std::max(t, y + (bottom + 1) / yd - 1);
        SetFillStyle(FILL_SOLID, colour);
        Bar(l, t, r, b);
    }
    void Pixel(int px, int py) const { PutPixel(x + px / xd, y + py / yd, colour); }
};

void DrawName(const LogoPen& pen, int dx, int dy) {
    int left = TEXT_LEFT;
    for (const char* c = NAME; *c != '\0'; ++c, left += LETTER_STEP) {
        const Letter* letter = FindLetter(*c);
        if (letter == nullptr) continue;
        for (int row = 0; row < LETTER_ROWS; ++row) {
            for (int col = 0; col < LETTER_COLUMNS; ++col) {
                if (letter->rows[row][col] != 'X') continue;
                int cl = left + col * CELL_W + dx;
                int ct = TEXT_TOP + row * CELL_H + dy;
                pen.Rect(cl, ct, cl + CELL_W - 1, ct + CELL_H - 1);
            }
        }
    }
}

// A kalimba seen from above: the board, the bridge, seven tines fanning
// out longest in the middle, and the sound hole.
void DrawKalimba(const LogoPen& body, const LogoPen& tines) {
    // Board with bevelled top corners.
    body.Rect(6, 2, 40, 3);
    body.Rect(2, 6, 3, 53);
    body.Rect(43, 6, 44, 53);
    body.Rect(2, 52, 44, 53);
    for (int i = 0; i < 4; ++i) {
        body.Pixel(2 + i, 5 - i);
        body.Pixel(3 + i, 5 - i);
        body.Pixel(44 - i, 5 - i);
        body.Pixel(43 - i, 5 - i);
    }
    // Bridge.
    body.Rect(6, 13, 40, 15);
    // Tines.
    for (int k = 0; k < 7; ++k) {
        int left = 8 + 5 * k;
        int bottom = 40 - 3 * std::abs(k - 3);
        tines.Rect(left, 7, left + 1, bottom);
    }
    // Sound hole: a small ring.
    const int cx = 23, cy = 47;
    body.Rect(cx - 2, cy - 3, cx + 2, cy - 3);
    body.Rect(cx - 2, cy + 3, cx + 2, cy + 3);
    body.Rect(cx - 3, cy - 2, cx - 3, cy + 2);
    body.Rect(cx + 3, cy - 2, cx + 3, cy + 2);
}

}  // namespace

void DrawLogo(int x, int y, int xDivisor, int yDivisor) {
    const int xd = std::max(1, xDivisor);
    const int yd = std::max(1, yDivisor);
    const int ink = GetColour();
    const bool colours = screenLayout.colourScreen;
    const LogoPen pen{x, y, xd, yd, ink};
    const LogoPen shadow{x, y, xd, yd, SchemeColour(SCHEME_ACCENT_BLUE)};
    const LogoPen accent{x, y, xd, yd, colours ? SchemeColour(SCHEME_ACCENT_GREEN) : ink};

    if (colours) DrawName(shadow, SHADOW, SHADOW);
    DrawName(pen, 0, 0);
    DrawKalimba(pen, accent);
    // A rule under the name with tine-like notches.
    const int ruleTop = TEXT_TOP + LETTER_ROWS * CELL_H + 6;
    const int ruleRight = TEXT_LEFT + 13 * LETTER_STEP - 3;
    accent.Rect(TEXT_LEFT, ruleTop, ruleRight, ruleTop + 2);
    for (int notch = TEXT_LEFT; notch <= ruleRight; notch += 2 * LETTER_STEP)
        accent.Rect(notch, ruleTop + 3, notch + 3, ruleTop + 6);
    SetColour(ink);
}
