// Glyph drawings for codes 32-126: six rows of up to four pixels, 'X' set.
// Capitals and digits use rows 0-4; row 5 holds descenders.
#include "tools/small_glyphs.h"

#include <cstring>

namespace {

// One character's drawing, rows from top to bottom. A row may be shorter than the character is
// wide: pixels past the end of its string stay clear, so "" is a blank row and ".X" sets the
// second pixel alone. SmallGlyphTable packs the rows with Nibble, two to a byte.
struct Glyph {
    // All six pointers must be set. An initialiser list that is too short leaves the remaining
    // pointers null, and Nibble reads through its argument without a test.
    const char* rows[6];
};

// clang-format off
constexpr Glyph GLYPHS[SMALL_FONT_LAST - SMALL_FONT_FIRST + 1] = {
    {{"", "", "", "", "", ""}},                         // space
    {{".X", ".X", ".X", "", ".X", ""}},                 // !
    {{"X.X", "X.X", "", "", "", ""}},                   // "
    {{"X.X", "XXX", "X.X", "XXX", "X.X", ""}},          // #
    {{".XX", "XX.", ".X.", ".XX", "XX.", ""}},          // $
    {{"X..", "..X", ".X.", "X..", "..X", ""}},          // %
    {{".X.", "X.X", ".X.", "X.X", ".XX", ""}},          // &
    {{".X", ".X", "", "", "", ""}},                     // '
    {{"..X", ".X.", ".X.", ".X.", "..X", ""}},          // (
    {{"X..", ".X.", ".X.", ".X.", "X..", ""}},          // )
    {{"", "X.X", ".X.", "X.X", "", ""}},                // *
    {{"", ".X.", "XXX", ".X.", "", ""}},                // +
    {{"", "", "", "", ".X", "X."}},                     // ,
    {{"", "", "XXX", "", "", ""}},                      // -
    {{"", "", "", "", ".X", ""}},                       // .
    {{"..X", "..X", ".X.", "X..", "X..", ""}},          // /
    {{"XXX", "X.X", "X.X", "X.X", "XXX", ""}},          // 0
    {{".X.", "XX.", ".X.", ".X.", "XXX", ""}},          // 1
    {{".X.", "X.X", "..X", ".X.", "XXX", ""}},          // 2
    {{"XXX", "..X", ".XX", "..X", "XXX", ""}},          // 3
    {{"X.X", "X.X", "XXX", "..X", "..X", ""}},          // 4
    {{"XXX", "X..", "XXX", "..X", "XXX", ""}},          // 5
    {{".XX", "X..", "XXX", "X.X", "XXX", ""}},          // 6
    {{"XXX", "..X", "..X", ".X.", ".X.", ""}},          // 7
    {{"XXX", "X.X", ".X.", "X.X", "XXX", ""}},          // 8
    {{"XXX", "X.X", "XXX", "..X", "XX.", ""}},          // 9
    {{"", ".X", "", ".X", "", ""}},                     // :
    {{"", ".X", "", ".X", ".X", "X."}},                 // ;
    {{"..X", ".X.", "X..", ".X.", "..X", ""}},          // <
    {{"", "XXX", "", "XXX", "", ""}},                   // =
    {{"X..", ".X.", "..X", ".X.", "X..", ""}},          // >
    {{"XXX", "..X", ".X.", "", ".X.", ""}},             // ?
    {{"XXX", "X.X", "X.X", "X..", "XXX", ""}},          // @
    {{".X.", "X.X", "XXX", "X.X", "X.X", ""}},          // A
    {{"XX.", "X.X", "XX.", "X.X", "XX.", ""}},          // B
    {{".XX", "X..", "X..", "X..", ".XX", ""}},          // C
    {{"XX.", "X.X", "X.X", "X.X", "XX.", ""}},          // D
    {{"XXX", "X..", "XX.", "X..", "XXX", ""}},          // E
    {{"XXX", "X..", "XX.", "X..", "X..", ""}},          // F
    {{".XX", "X..", "X.X", "X.X", ".XX", ""}},          // G
    {{"X.X", "X.X", "XXX", "X.X", "X.X", ""}},          // H
    {{"XXX", ".X.", ".X.", ".X.", "XXX", ""}},          // I
    {{"..X", "..X", "..X", "X.X", ".X.", ""}},          // J
    {{"X.X", "XX.", "X..", "XX.", "X.X", ""}},          // K
    {{"X..", "X..", "X..", "X..", "XXX", ""}},          // L
    {{"X..X", "XXXX", "XXXX", "X..X", "X..X", ""}},     // M
    {{"X..X", "XX.X", "X.XX", "X..X", "X..X", ""}},     // N
    {{".XX.", "X..X", "X..X", "X..X", ".XX.", ""}},     // O
    {{"XX.", "X.X", "XX.", "X..", "X..", ""}},          // P
    {{".XX.", "X..X", "X..X", "X.X.", ".X.X", ""}},     // Q
    {{"XX.", "X.X", "XX.", "X.X", "X.X", ""}},          // R
    {{".XX", "X..", ".X.", "..X", "XX.", ""}},          // S
    {{"XXX", ".X.", ".X.", ".X.", ".X.", ""}},          // T
    {{"X..X", "X..X", "X..X", "X..X", ".XX.", ""}},     // U
    {{"X.X", "X.X", "X.X", ".X.", ".X.", ""}},          // V
    {{"X..X", "X..X", "X.XX", "X.XX", ".X.X", ""}},     // W
    {{"X.X", "X.X", ".X.", "X.X", "X.X", ""}},          // X
    {{"X.X", "X.X", ".X.", ".X.", ".X.", ""}},          // Y
    {{"XXX", "..X", ".X.", "X..", "XXX", ""}},          // Z
    {{"XX", "X.", "X.", "X.", "XX", ""}},               // [
    {{"X..", "X..", ".X.", "..X", "..X", ""}},          // backslash
    {{"XX", ".X", ".X", ".X", "XX", ""}},               // ]
    {{".X.", "X.X", "", "", "", ""}},                   // ^
    {{"", "", "", "", "XXX", ""}},                      // _
    {{"X.", ".X", "", "", "", ""}},                     // `
    {{"", "XX.", ".XX", "X.X", ".XX", ""}},             // a
    {{"X..", "XX.", "X.X", "X.X", "XX.", ""}},          // b
    {{"", ".XX", "X..", "X..", ".XX", ""}},             // c
    {{"..X", ".XX", "X.X", "X.X", ".XX", ""}},          // d
    {{"", ".X.", "XXX", "X..", ".XX", ""}},             // e
    {{"..X", ".X.", "XXX", ".X.", ".X.", ""}},          // f
    {{"", ".XX", "X.X", ".XX", "..X", "XX."}},          // g
    {{"X..", "X..", "XX.", "X.X", "X.X", ""}},          // h
    {{".X", "", ".X", ".X", ".X", ""}},                 // i
    {{"..X", "", "..X", "..X", "X.X", ".X."}},          // j
    {{"X..", "X.X", "XX.", "X.X", "X.X", ""}},          // k
    {{".X.", ".X.", ".X.", ".X.", "..X", ""}},          // l
    {{"", "XX.X", "X.XX", "X.XX", "X..X", ""}},         // m
    {{"", "XX.", "X.X", "X.X", "X.X", ""}},             // n
    {{"", ".X.", "X.X", "X.X", ".X.", ""}},             // o
    {{"", "XX.", "X.X", "XX.", "X..", "X.."}},          // p
    {{"", ".XX", "X.X", ".XX", "..X", "..X"}},          // q
    {{"", ".XX", "X..", "X..", "X..", ""}},             // r
    {{"", ".XX", "XX.", "..X", "XX.", ""}},             // s
    {{".X.", "XXX", ".X.", ".X.", "..X", ""}},          // t
    {{"", "X.X", "X.X", "X.X", ".XX", ""}},             // u
    {{"", "X.X", "X.X", ".X.", ".X.", ""}},             // v
    {{"", "X..X", "X.XX", "X.XX", ".X.X", ""}},         // w
    {{"", "X.X", ".X.", ".X.", "X.X", ""}},             // x
    {{"", "X.X", "X.X", ".XX", "..X", "XX."}},          // y
    {{"", "XXX", "..X", ".X.", "XXX", ""}},             // z
    {{"..X", ".X.", "XX.", ".X.", "..X", ""}},          // {
    {{".X", ".X", ".X", ".X", ".X", ""}},               // |
    {{"X..", ".X.", ".XX", ".X.", "X..", ""}},          // }
    {{"", ".XX", "XX.", "", "", ""}},                   // ~
};
// clang-format on

uint8_t Nibble(const char* row) {
    // Builds one row's four bits with the leftmost pixel in bit 3. "X.X" gives 8 | 2 = 0xA, ".X"
    // gives 4, "XXXX" gives 0xF and an empty string gives 0.
    uint8_t n = 0;
    // The column test comes before the read of row[j], so a four-pixel row ends by count and a
    // shorter one at its terminator. A fifth character would be ignored.
    for (int j = 0; j < 4 && row[j] != '\0'; ++j)
        if (row[j] == 'X') n |= static_cast<uint8_t>(0x8 >> j);
    return n;
}

}  // namespace

// The returned pointer is to static storage shared by all callers: it stays valid until the
// program ends and must not be freed. Characters follow in code order, three bytes to a character,
// with the bottom row pair first.
const uint8_t* SmallGlyphTable() {
    // The loop below assigns three bytes for each drawing, so SMALL_FONT_BYTES must be at least
    // three times the number of codes: 95 * 3 = 285.
    static uint8_t table[SMALL_FONT_BYTES];
    static bool built = false;
    if (!built) {
        // c is the offset from SMALL_FONT_FIRST, not the character code. With codes from 32, 'A'
        // (65) is entry 33 and takes bytes 99 to 101. The order of GLYPHS therefore decides which
        // code gets which drawing.
        for (int c = 0; c <= SMALL_FONT_LAST - SMALL_FONT_FIRST; ++c) {
            const Glyph& g = GLYPHS[c];
            // The top two rows go into the last of the three bytes. The upper row of a pair takes
            // the low four bits and the row below it the high four; the shift binds tighter than
            // the OR, so it moves the second row alone. For 'A', ".X." is 4 and "X.X" is 0xA,
            // giving 0xA4.
            table[c * 3 + 2] = static_cast<uint8_t>(Nibble(g.rows[0]) | Nibble(g.rows[1]) << 4);
            table[c * 3 + 1] = static_cast<uint8_t>(Nibble(g.rows[2]) | Nibble(g.rows[3]) << 4);
            // The bottom pair. 'A' has an empty row 5, so its high bits are 0 and the byte is
            // 0x0A; 'g' has "..X" over "XX.", 2 and 0xC, giving 0xC2.
            table[c * 3 + 0] = static_cast<uint8_t>(Nibble(g.rows[4]) | Nibble(g.rows[5]) << 4);
        }
        built = true;
    }
    return table;
}
