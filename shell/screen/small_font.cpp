// Drawing with the 4 x 6 small font.
#include "shell/screen/small_font.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/cp437.h"
#include "platform/video.h"

// Paints text from a packed bitmap table as scaled pixel blocks. The string routines end in
// DrawSmallCp437, which passes x by reference from one DrawSmallChar to the next; that one asks
// SmallGlyphPixel for each point of the glyph. Table and clip limits are shared state read while
// drawing, so a change affects only later text.
uint8_t smallFont[SMALL_FONT_BYTES] = {};
SmallTextClip smallTextClip;

bool LoadSmallFont(const uint8_t* bytes, size_t size) {
    if (bytes == nullptr || size < SMALL_FONT_BYTES) return false;
    std::memcpy(smallFont, bytes, SMALL_FONT_BYTES);
    return true;
}

bool SmallGlyphPixel(const uint8_t* table, uint8_t character, int row, int column) {
    if (character < SMALL_FONT_FIRST || character > SMALL_FONT_LAST) return false;
    if (row < 0 || row > 5 || column < 0 || column > 3) return false;
    // For 'A', code 65, the entry starts at (65 - 32) * 3 = 99.
    const uint8_t* glyph = table + (character - SMALL_FONT_FIRST) * 3;
    // Rows 0-1 in byte 2, 2-3 in byte 1, 4-5 in byte 0; even rows low nibble.
    uint8_t byte = glyph[2 - row / 2];
    // Row 3, for example, takes byte 2 - 3 / 2 = 1 and, being odd, its high nibble.
    uint8_t nibble = (row % 2 == 0) ? (byte & 0x0F) : (byte >> 4);
    return (nibble >> (3 - column)) & 1;
}

void DrawSmallChar(int& x, int y, int scale, uint8_t cp437Character, int colour) {
    for (int i = 0; i < 6; ++i) {
        // At scale 1 the six rows cover y - 1 to y + 4, so y is the second pixel row of the glyph.
        int top = y + (i - 2) * scale + 1;
        int bottom = y + (i - 1) * scale;
        top = std::max(top, smallTextClip.minY);
        bottom = std::min(bottom, smallTextClip.maxY);
        // The x limits need no such test: with left beyond right the pixel loop does not run.
        if (top > bottom) continue;
        for (int j = 0; j < 4; ++j) {
            if (!SmallGlyphPixel(smallFont, cp437Character, i, j)) continue;
            int left = std::max(x + j * scale, smallTextClip.minX);
            int right = std::min(x + (j + 1) * scale - 1, smallTextClip.maxX);
            for (int py = top; py <= bottom; ++py)
                for (int px = left; px <= right; ++px) PutPixel(px, py, colour);
        }
    }
    x += SMALL_CHAR_ADVANCE * scale;
}

int DrawSmallText(int x, int y, int scale, std::string_view text, int colour) {
    return DrawSmallCp437(x, y, scale, Utf8ToCp437(text), colour);
}

int DrawSmallCp437(int x, int y, int scale, std::string_view cp437, int colour) {
    // Counted after the conversion, so the limit means characters and not UTF-8 bytes.
    size_t count = std::min<size_t>(cp437.size(), SMALL_TEXT_MAX_CHARS);
    for (size_t i = 0; i < count; ++i)
        DrawSmallChar(x, y, scale, static_cast<uint8_t>(cp437[i]), colour);
    return x;
}

int DrawSmallNumber(int x, int y, int scale, long value, int width, int colour) {
    char digits[24];
    // The width is a minimum: a longer value is printed whole and reaches further right.
    std::snprintf(digits, sizeof digits, "%*ld", std::clamp(width, 0, 20), value);
    return DrawSmallText(x, y, scale, digits, colour);
}
