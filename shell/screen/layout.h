// The geometry of the main screen and the colours of its elements: one
// layout chosen at start (colour 640 x 350 or monochrome 720 x 348) and the
// 28-entry colour scheme (colour, monochrome, or MCGA two-colour).
#pragma once

#include <cstdint>

constexpr int TRACK_COLUMNS = 9;  // TRACK, COMMENT, CHAN., PROG, QUANT, LOOP, MUTE, SOLO, TRANS
enum TrackColumn : int {
    COLUMN_TRACK = 0,
    COLUMN_COMMENT,
    COLUMN_CHANNEL,
    COLUMN_PROGRAM,
    COLUMN_QUANTIZE,
    COLUMN_LOOP,
    COLUMN_MUTE,
    COLUMN_SOLO,
    COLUMN_TRANSPOSE,
};
// Widths are the same on both layouts.
constexpr int TRACK_COLUMN_WIDTH[TRACK_COLUMNS] = {30, 133, 30, 25, 30, 25, 25, 25, 30};
constexpr int MARKER_CELL_WIDTH = 12;

struct ScreenLayout {
    bool monochromeLayout = false;  // the 720 x 348 layout
    bool colourScreen = true;       // colours of a colour display (false for MCGA too)
    bool mcga = false;              // two colours, 640 x 480
    int screenWidth = 640;
    int screenBottom = 349;  // last line of box 1 (350 on MCGA)
    int charWidth = 8;
    int logoX = 155;
    int titleLeftColumn = 16, titleRightColumn = 65;
    int panelTop = 240;
    int transportX = 215;
    int transportWidth = 170;
    int locatorX = 5;
    int counterFrameWidth = 170;
    int memoryButtonStep = 60, memoryButtonWidth = 50;
    int gridX = 460;
    int gridColumnWidth = 10;
    int barMarkerOffset = 5;  // the tick sits this far left of a column's right edge
    int trackNumberX = 29;
    int parameterRowY = 275;
    int leftLabelX = 435, leftValueX = 505;
    int rightLabelX = 540, rightValueX = 605;
    int trackColumnX[TRACK_COLUMNS] = {23, 59, 200, 239, 273, 311, 344, 377, 410};
    int markerCellX = 5;
    int barCountRowX = 556;
    int barCountFieldShift = 0;  // fields 2 and 3 of the bar-count row, monochrome: 12
    int logoPanelShift = 0;      // the half-size logo of the panel, monochrome: 15
    int clockCounterX = 23, clockCounterY = 249;  // counter frame: the locator time
    int songCounterX = 238;                       // transport panel: the song time
    int locatorDigitX = 165, locatorDigitY = 245;
};

constexpr ScreenLayout COLOUR_LAYOUT{};
constexpr ScreenLayout MONOCHROME_LAYOUT = [] {
    ScreenLayout l;
    l.monochromeLayout = true;
    l.colourScreen = false;
    l.screenWidth = 720;
    l.screenBottom = 347;
    l.charWidth = 9;
    l.logoX = 195;
    l.titleLeftColumn = 21;
    l.titleRightColumn = 70;
    l.transportX = 258;
    l.transportWidth = 200;
    l.locatorX = 10;
    l.counterFrameWidth = 200;
    l.memoryButtonStep = 70;
    l.memoryButtonWidth = 60;
    l.gridX = 513;
    l.gridColumnWidth = 12;
    l.barMarkerOffset = 7;
    l.trackNumberX = 42;
    l.leftLabelX = 505;
    l.leftValueX = 575;
    l.rightLabelX = 615;
    l.rightValueX = 680;
    const int columns[TRACK_COLUMNS] = {36, 77, 221, 263, 300, 341, 377, 413, 449};
    for (int i = 0; i < TRACK_COLUMNS; ++i) l.trackColumnX[i] = columns[i];
    l.markerCellX = 17;
    l.barCountRowX = 626;
    l.barCountFieldShift = 12;
    l.logoPanelShift = 15;
    l.clockCounterX = 46;
    l.clockCounterY = 245;
    l.songCounterX = 294;
    l.locatorDigitX = 200;
    l.locatorDigitY = 245;
    return l;
}();

// Entries of the colour scheme whose use is known.
enum SchemeEntry : int {
    SCHEME_TEXT = 0,
    SCHEME_BACKGROUND = 1,
    SCHEME_WIND_COUNTER_FILL = 3,
    SCHEME_GRID_FILL = 4,
    SCHEME_WIND_COUNTER_TEXT = 5,
    SCHEME_HIGHLIGHTED_VALUE = 7,
    SCHEME_ACCENT_GREEN = 13,  // logo and decorations
    SCHEME_TRACK_ROW_FILL = 12,
    SCHEME_MENU_FILL = 15,
    SCHEME_MENU_TEXT = 16,
    SCHEME_ACCENT_BLUE = 20,  // logo and decorations
    SCHEME_RECORD = 22,       // the record symbol
    SCHEME_PANEL_FRAME = 23,  // transport and counter frames (colour 8)
    SCHEME_OPTION_VALUE_FILL = 25,
    SCHEME_PROMPT = 27,
};
constexpr int SCHEME_ENTRIES = 28;

struct ColourScheme {
    uint8_t entry[SCHEME_ENTRIES] = {15, 0,  2, 8,  7, 15, 1, 14, 0, 7, 12, 1,  3, 10,
                                     12, 12, 0, 10, 0, 15, 9, 0,  4, 8, 7,  12, 0, 12};
};
constexpr ColourScheme COLOUR_SCHEME{};
constexpr ColourScheme MONOCHROME_SCHEME{
    {0, 1, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1, 0}};
constexpr ColourScheme MCGA_SCHEME = MONOCHROME_SCHEME;

extern ScreenLayout screenLayout;
extern ColourScheme colourScheme;
// OPTIONS "COLOR SELECT" changes the scheme for the rest of the session
// (palette index 0-15 per entry); the caller draws the screen again.
void SetSchemeColour(SchemeEntry entry, uint8_t colour);
void SetColourScheme(const ColourScheme& scheme);

// Chooses layout and scheme once at start. colourScreen: a colour display;
// monoGraphicsMode: the MCGA two-colour case, which uses the colour layout
// with the colours of the monochrome scheme and counts as a monochrome
// screen from then on. screenWidth: pixels per line of the graphics mode; a
// monochrome display narrower than the monochrome layout's 720 pixels (EGA
// monochrome, 640) gets the colour layout with the monochrome scheme, as
// the wide layout would run off its right edge. Also sets the x limit of
// small text.
void SetScreenLayout(bool colourScreen, bool monoGraphicsMode, int screenWidth);

inline int SchemeColour(SchemeEntry e) {
    return colourScheme.entry[e];
}
// The three colour roles of the toolkit.
inline int TextColour() {
    return colourScheme.entry[SCHEME_TEXT];
}
inline int BackgroundColour() {
    return colourScheme.entry[SCHEME_BACKGROUND];
}
inline int PromptColour() {
    return colourScheme.entry[SCHEME_PROMPT];
}
// A fill in colour would stand out from the background (the monochrome and
// MCGA schemes give several fills the background's own colour: elements
// filled on a colour screen are outlined there instead).
inline bool StandsOut(int colour) {
    return colour != BackgroundColour();
}
