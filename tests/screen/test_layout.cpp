// The two layouts and the three colour schemes.
#include <gtest/gtest.h>

#include "shell/screen/layout.h"
#include "shell/screen/small_font.h"

// These tests need no running machine, since SetScreenLayout gets the screen width as an argument
// and its results are read from globals. Each test calls it first, so none depends on the layout
// chosen by another.
TEST(Layout, ColourValues) {
    SetScreenLayout(true, false, 640);
    const ScreenLayout& l = screenLayout;
    EXPECT_FALSE(l.monochromeLayout);
    EXPECT_TRUE(l.colourScreen);
    EXPECT_EQ(l.screenWidth, 640);
    EXPECT_EQ(l.charWidth, 8);
    EXPECT_EQ(l.logoX, 155);
    EXPECT_EQ(l.titleLeftColumn, 16);
    EXPECT_EQ(l.titleRightColumn, 65);
    EXPECT_EQ(l.panelTop, 240);
    EXPECT_EQ(l.transportX, 215);
    EXPECT_EQ(l.transportWidth, 170);
    EXPECT_EQ(l.locatorX, 5);
    EXPECT_EQ(l.memoryButtonStep, 60);
    EXPECT_EQ(l.memoryButtonWidth, 50);
    EXPECT_EQ(l.gridX, 460);
    EXPECT_EQ(l.gridColumnWidth, 10);
    EXPECT_EQ(l.trackNumberX, 29);
    EXPECT_EQ(l.parameterRowY, 275);
    EXPECT_EQ(l.leftLabelX, 435);
    EXPECT_EQ(l.leftValueX, 505);
    EXPECT_EQ(l.rightLabelX, 540);
    EXPECT_EQ(l.rightValueX, 605);
    const int columns[TRACK_COLUMNS] = {23, 59, 200, 239, 273, 311, 344, 377, 410};
    for (int i = 0; i < TRACK_COLUMNS; ++i) EXPECT_EQ(l.trackColumnX[i], columns[i]) << i;
    EXPECT_EQ(l.markerCellX, 5);
    EXPECT_EQ(l.barCountRowX, 556);
    // The small text limit lies seven pixels beyond the screen width: 640 + 7 = 647 here and 720 +
    // 7 = 727 for the wide layout.
    EXPECT_EQ(smallTextClip.maxX, 647);
    EXPECT_EQ(colourScheme.entry[SCHEME_TEXT], 15);
    EXPECT_EQ(colourScheme.entry[SCHEME_BACKGROUND], 0);
    EXPECT_EQ(colourScheme.entry[SCHEME_PROMPT], 12);
    EXPECT_EQ(colourScheme.entry[SCHEME_GRID_FILL], 7);
    EXPECT_EQ(colourScheme.entry[SCHEME_TRACK_ROW_FILL], 3);
}

// Width 720 without colour selects the wide geometry, where a character takes 9 pixels instead of
// 8; 80 of them fill the line in both layouts. The upper panel edge and the parameter row keep the
// same y as in colour.
TEST(Layout, MonochromeValues) {
    SetScreenLayout(false, false, 720);
    const ScreenLayout& l = screenLayout;
    EXPECT_TRUE(l.monochromeLayout);
    EXPECT_FALSE(l.colourScreen);
    EXPECT_EQ(l.screenWidth, 720);
    EXPECT_EQ(l.charWidth, 9);
    EXPECT_EQ(l.logoX, 195);
    EXPECT_EQ(l.titleLeftColumn, 21);
    EXPECT_EQ(l.titleRightColumn, 70);
    EXPECT_EQ(l.panelTop, 240);
    EXPECT_EQ(l.transportX, 258);
    EXPECT_EQ(l.transportWidth, 200);
    EXPECT_EQ(l.locatorX, 10);
    EXPECT_EQ(l.memoryButtonStep, 70);
    EXPECT_EQ(l.memoryButtonWidth, 60);
    EXPECT_EQ(l.gridX, 513);
    EXPECT_EQ(l.gridColumnWidth, 12);
    EXPECT_EQ(l.trackNumberX, 42);
    EXPECT_EQ(l.parameterRowY, 275);
    EXPECT_EQ(l.leftLabelX, 505);
    EXPECT_EQ(l.leftValueX, 575);
    EXPECT_EQ(l.rightLabelX, 615);
    EXPECT_EQ(l.rightValueX, 680);
    const int columns[TRACK_COLUMNS] = {36, 77, 221, 263, 300, 341, 377, 413, 449};
    for (int i = 0; i < TRACK_COLUMNS; ++i) EXPECT_EQ(l.trackColumnX[i], columns[i]) << i;
    EXPECT_EQ(l.markerCellX, 17);
    EXPECT_EQ(l.barCountRowX, 626);
    EXPECT_EQ(smallTextClip.maxX, 727);
    EXPECT_EQ(colourScheme.entry[SCHEME_TEXT], 0);
    EXPECT_EQ(colourScheme.entry[SCHEME_BACKGROUND], 1);
    EXPECT_EQ(colourScheme.entry[SCHEME_PROMPT], 0);
}

// The second flag overrides the first: although true is passed for colour, colourScreen ends up
// false and the two-colour scheme is loaded. The geometry stays that of the 640 pixel layout, but
// screenBottom is 350 where the narrow monochrome case has 349.
TEST(Layout, McgaUsesTheColourLayoutWithTwoColours) {
    SetScreenLayout(true, true, 640);
    EXPECT_FALSE(screenLayout.monochromeLayout);
    EXPECT_FALSE(screenLayout.colourScreen);
    EXPECT_TRUE(screenLayout.mcga);
    EXPECT_EQ(screenLayout.screenWidth, 640);
    EXPECT_EQ(screenLayout.gridX, 460);
    EXPECT_EQ(screenLayout.screenBottom, 350);
    // A two-colour mode has only the indices 0 and 1, so a larger entry could not be shown.
    for (int e = 0; e < SCHEME_ENTRIES; ++e) {
        EXPECT_LE(colourScheme.entry[e], 1) << e;
        EXPECT_EQ(colourScheme.entry[e], MONOCHROME_SCHEME.entry[e]) << e;
    }
}

TEST(Layout, SchemeTables) {
    // The values are written out in index order, independent of the tables under test. If
    // SCHEME_ENTRIES grows, both lists need the new value, because C++ fills missing elements with
    // zero.
    const uint8_t colour[SCHEME_ENTRIES] = {15, 0,  2, 8,  7, 15, 1, 14, 0, 7, 12, 1,  3, 10,
                                            12, 12, 0, 10, 0, 15, 9, 0,  4, 8, 7,  12, 0, 12};
    const uint8_t mono[SCHEME_ENTRIES] = {0, 1, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0,
                                          1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1, 0};
    for (int e = 0; e < SCHEME_ENTRIES; ++e) {
        EXPECT_EQ(COLOUR_SCHEME.entry[e], colour[e]) << e;
        EXPECT_EQ(MONOCHROME_SCHEME.entry[e], mono[e]) << e;
    }
}

// Geometry and colours are chosen separately. At 640 pixels the wide layout is not used even
// without colour, while the missing colour still selects the monochrome scheme, with text 0 on
// background 1.
TEST(Layout, NarrowMonochromeScreenKeepsTheColourGeometry) {
    SetScreenLayout(false, false, 640);
    EXPECT_FALSE(screenLayout.monochromeLayout);
    EXPECT_FALSE(screenLayout.colourScreen);
    EXPECT_EQ(screenLayout.screenWidth, 640);
    EXPECT_EQ(screenLayout.screenBottom, 349);
    EXPECT_EQ(colourScheme.entry[SCHEME_TEXT], 0);
    EXPECT_EQ(colourScheme.entry[SCHEME_BACKGROUND], 1);
}
