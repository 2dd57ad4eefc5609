// The small font: the glyph layout, block geometry, advance and clipping.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/video.h"
#include "screen_fixture.h"
#include "shell/screen/small_font.h"
#include "tools/small_glyphs.h"

namespace {

constexpr uint8_t CRAFTED = 'A';
constexpr int INK = 14;

// Row 0: column 3; row 1: column 0; row 2: column 2; row 3: column 1;
// row 4: nothing; row 5: all four.
void LoadCraftedGlyph() {
    uint8_t table[SMALL_FONT_BYTES] = {};
    uint8_t* g = table + (CRAFTED - SMALL_FONT_FIRST) * 3;
    g[2] = 0x81;
    g[1] = 0x42;
    g[0] = 0xF0;
    ASSERT_TRUE(LoadSmallFont(table, sizeof table));
}

int CountInk(int left, int top, int right, int bottom) {
    int n = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) n += ScreenPixel(x, y) == INK;
    return n;
}

}  // namespace

using SmallFontTest = ScreenTest;

TEST_F(SmallFontTest, RowsAndNibblesAtScaleOne) {
    LoadCraftedGlyph();
    int x = 100;
    DrawSmallChar(x, 50, 1, CRAFTED, INK);
    EXPECT_EQ(x, 106);
    // Row i lies on line y + i - 1.
    EXPECT_EQ(ScreenPixel(103, 49), INK);
    EXPECT_EQ(ScreenPixel(100, 50), INK);
    EXPECT_EQ(ScreenPixel(102, 51), INK);
    EXPECT_EQ(ScreenPixel(101, 52), INK);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(ScreenPixel(100 + j, 54), INK);
    EXPECT_EQ(CountInk(90, 40, 120, 60), 8);
}

TEST_F(SmallFontTest, ScaleTwoDrawsBlocksAndAdvancesTwelve) {
    LoadCraftedGlyph();
    int x = 200;
    DrawSmallChar(x, 100, 2, CRAFTED, INK);
    EXPECT_EQ(x, 212);
    // Row 0, column 3: x 206-207, y 97-98.
    EXPECT_EQ(CountInk(206, 97, 207, 98), 4);
    EXPECT_EQ(ScreenPixel(205, 97), 0);
    EXPECT_EQ(ScreenPixel(206, 99), 0);
    // Row 5 spans x 200-207 on y 107-108.
    EXPECT_EQ(CountInk(200, 107, 207, 108), 16);
    EXPECT_EQ(CountInk(180, 80, 230, 120), 32);
    EXPECT_EQ(DrawSmallText(0, 200, 2, "AAA", INK), 36);
}

TEST_F(SmallFontTest, BlocksOutsideTheLimitsAreNotDrawn) {
    LoadCraftedGlyph();
    smallTextClip.maxY = 52;
    int x = 100;
    DrawSmallChar(x, 50, 1, CRAFTED, INK);
    EXPECT_EQ(CountInk(90, 40, 120, 60), 4);  // rows 0-3 only
    smallTextClip.maxY = 349;
    smallTextClip.minX = 102;
    x = 100;
    DrawSmallChar(x, 150, 1, CRAFTED, INK);
    EXPECT_EQ(CountInk(90, 140, 120, 160), 4);  // 103/149, 102/151, 102-103/154
    smallTextClip = SmallTextClip{};
}

TEST_F(SmallFontTest, TheColourLayoutClipsAtSixHundredFortySeven) {
    EXPECT_EQ(smallTextClip.maxX, 647);
    EXPECT_EQ(smallTextClip.minY, 0);
    EXPECT_EQ(smallTextClip.maxY, 349);
}

TEST_F(SmallFontTest, BlankUntilLoadedAndShortTablesRefused) {
    uint8_t zeros[SMALL_FONT_BYTES] = {};
    ASSERT_TRUE(LoadSmallFont(zeros, sizeof zeros));
    DrawSmallText(10, 10, 1, "HALLO", INK);
    EXPECT_EQ(CountInk(0, 0, 60, 20), 0);
    EXPECT_FALSE(LoadSmallFont(SmallGlyphTable(), SMALL_FONT_BYTES - 1));
    DrawSmallText(10, 10, 1, "HALLO", INK);
    EXPECT_EQ(CountInk(0, 0, 60, 20), 0);
    ASSERT_TRUE(LoadSmallFont(SmallGlyphTable(), SMALL_FONT_BYTES));
    DrawSmallText(10, 10, 1, "HALLO", INK);
    EXPECT_GT(CountInk(0, 0, 60, 20), 20);
}

TEST_F(SmallFontTest, CharactersOutsideTheTableAdvanceBlank) {
    LoadCraftedGlyph();
    int x = 10;
    DrawSmallChar(x, 10, 1, 200, INK);
    DrawSmallChar(x, 10, 1, 31, INK);
    EXPECT_EQ(x, 22);
    EXPECT_EQ(CountInk(0, 0, 40, 20), 0);
}

TEST_F(SmallFontTest, TextStopsAtEightyCharacters) {
    LoadCraftedGlyph();
    std::string text(90, static_cast<char>(CRAFTED));
    EXPECT_EQ(DrawSmallText(0, 300, 1, text, INK), 480);
}

TEST_F(SmallFontTest, NumbersAreRightAligned) {
    LoadCraftedGlyph();
    uint8_t table[SMALL_FONT_BYTES];
    std::memcpy(table, smallFont, sizeof table);
    // '7' gets the crafted glyph too.
    std::memcpy(table + ('7' - SMALL_FONT_FIRST) * 3, table + (CRAFTED - SMALL_FONT_FIRST) * 3, 3);
    LoadSmallFont(table, sizeof table);
    EXPECT_EQ(DrawSmallNumber(0, 300, 1, 7, 4, INK), 24);
    // Three blanks, then the digit at x 18.
    EXPECT_EQ(CountInk(0, 290, 17, 310), 0);
    EXPECT_EQ(CountInk(18, 290, 23, 310), 8);
}

// Our glyphs: no two letters or digits alike, and the pairs that readers
// took for one another differ in at least three pixels.
TEST(SmallGlyphs, LettersAndDigitsAreToldApart) {
    const uint8_t* table = SmallGlyphTable();
    auto distance = [&](char a, char b) {
        int d = 0;
        for (int row = 0; row < 6; ++row) {
            for (int column = 0; column < 4; ++column) {
                d += SmallGlyphPixel(table, uint8_t(a), row, column) !=
                     SmallGlyphPixel(table, uint8_t(b), row, column);
            }
        }
        return d;
    };
    const std::string glyphs = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        for (std::size_t j = i + 1; j < glyphs.size(); ++j) {
            EXPECT_GT(distance(glyphs[i], glyphs[j]), 0) << glyphs[i] << glyphs[j];
        }
    }
    const char* const CONFUSED[] = {"UV", "WH", "WM", "WN", "WU", "VY", "OV", "O0", "OD", "OQ",
                                    "08", "68", "89", "B8", "2Z", "5S", "I1", "l1", "ad", "hn"};
    for (const char* pair : CONFUSED) EXPECT_GE(distance(pair[0], pair[1]), 3) << pair;
}
