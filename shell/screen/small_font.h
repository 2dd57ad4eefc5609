// The 4 x 6 pixel small font of the panels and tables.
//
// Three bytes per character code 32 to 126 (code c at (c - 32) * 3). Rows
// 0 and 1 are the low and high nibble of byte 2, rows 2 and 3 those of
// byte 1, rows 4 and 5 those of byte 0; within a nibble the most significant
// bit is the leftmost pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr int SMALL_FONT_FIRST = 32;
constexpr int SMALL_FONT_LAST = 126;
constexpr size_t SMALL_FONT_BYTES = (SMALL_FONT_LAST - SMALL_FONT_FIRST + 1) * 3;  // 285
constexpr int SMALL_CHAR_ADVANCE = 6;  // pixels per character at scale 1
constexpr int SMALL_TEXT_MAX_CHARS = 80;

// Blank until start-up loads 4x6.fon.
extern uint8_t smallFont[SMALL_FONT_BYTES];

// Copies the glyph table from the bytes of 4x6.fon. False (table unchanged)
// when fewer than 285 bytes are given; bytes beyond them are ignored.
bool LoadSmallFont(const uint8_t* bytes, size_t size);

// Pixel blocks of small text outside these limits are not drawn. The x limit
// follows the layout (screen width + 7); start-up sets y 0 to 349.
struct SmallTextClip {
    int minX = 0, maxX = 647;
    int minY = 0, maxY = 349;
};
extern SmallTextClip smallTextClip;

// The pixel (row 0-5, column 0-3) of a glyph table entry is set.
bool SmallGlyphPixel(const uint8_t* table, uint8_t character, int row, int column);

// One character: each set pixel becomes a scale x scale block, glyph row i
// covering y + (i - 2) * scale + 1 to y + (i - 1) * scale; x then advances
// by 6 * scale. cp437Character outside 32-126 draws nothing but advances.
void DrawSmallChar(int& x, int y, int scale, uint8_t cp437Character, int colour);
// Up to 80 characters of UTF-8 text; returns the x after the last one.
int DrawSmallText(int x, int y, int scale, std::string_view text, int colour);
// The same for text already in code page 437 (names and comments of the
// song files).
int DrawSmallCp437(int x, int y, int scale, std::string_view cp437, int colour);
// value right-aligned in width characters (blanks in front).
int DrawSmallNumber(int x, int y, int scale, long value, int width, int colour);
