// The main screen's menu bar, legend, transport and counter panels, locator
// boxes and buttons, bar-count row and parameter panel.
#include "shell/screen/main_screen.h"

#include <cstdio>

#include "platform/video.h"
#include "shell/screen/borrowed_state.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/logo.h"
#include "shell/screen/small_font.h"
#include "shell/screen/text.h"
#include "shell/screen/track_table.h"
#include "song/engine_settings.h"
#include "song/model.h"
#include "song/pattern_memory.h"

// Draws the main screen from positions in screenLayout and from values in transportPanel,
// songModel, engineSettings and patternMemory. DrawMainScreen calls the element functions in a
// fixed order and parks its colour in screenInk, where Ink() finds it; called singly, the same
// functions use the scheme's text colour. Boxes come before their contents, because filling or
// clearing a box wipes what was drawn inside it. DrawMainScreen does not call DrawCounters itself,
// so the counter text needs a call of its own after the frames.
uint8_t editorState = 0;
TransportPanel transportPanel;

namespace {

constexpr int PANEL_BOTTOM = 270;
constexpr int COUNTER_TEXT = 8;  // "00:00:00"
constexpr int LOCATOR_TEXT_Y = 279;
constexpr int PANEL_LOGO_Y = 307;
constexpr int PANEL_LOGO_DIVISOR = 2;
constexpr int SEPARATOR_BOTTOM = 334;
constexpr int LOCATOR_RULE_Y = 292;
constexpr int MEMORY_LABEL_INSET = 7;
constexpr int MEMORY_LABEL_Y1 = 310, MEMORY_LABEL_Y2 = 320;
constexpr const char* MEMORY_LABELS[3][2] = {
    {"MANU", "MEMO"}, {"CLEAR", " MEMO"}, {"SEARCH", " MEMO"}};
constexpr int SMALL_TEXT_INSET_Y = 5;  // small text in a 12-line box

// The colour of the screen's text: the one DrawMainScreen was given while
// it runs, otherwise the scheme's.
int screenInk = -1;

// A negative screenInk means that no full draw is running. Colour 0 is a valid ink, so the test is
// >= 0 and not a test for nonzero.
int Ink() {
    return screenInk >= 0 ? screenInk : TextColour();
}

// Panels are filled on a colour screen and outlined on the others.
void PanelBox(int left, int top, int right, int bottom) {
    // The fill goes first and the outline last, or the bar would cover its own border. Without
    // colour only the outline is drawn and the pixels inside stay as they were.
    if (screenLayout.colourScreen) {
        SetFillStyle(FILL_SOLID, PanelFillColour());
        Bar(left, top, right, bottom);
        SetColour(SchemeColour(SCHEME_GRID_FILL));
    } else {
        SetColour(Ink());
    }
    Rectangle(left, top, right, bottom);
}

// The corners are inclusive, and the fill style is left solid in the background colour.
void ClearBox(int left, int top, int right, int bottom) {
    SetFillStyle(FILL_SOLID, BackgroundColour());
    Bar(left, top, right, bottom);
}

// Rows count from 0, so row 3 starts 45 lines below parameterRowY. Boxes are 12 lines high, which
// leaves 3 free lines between rows.
int ParameterRowTop(int row) {
    return screenLayout.parameterRowY + PARAMETER_ROW_STEP * row;
}

void LabelBox(int left, int top, int width, const char* label, int inset) {
    // The width counts both edge columns: a box at 100 with width 65 ends at 164.
    int right = left + width - 1;
    int bottom = top + PARAMETER_ROW_HEIGHT - 1;
    // A fill that does not stand out would leave the label without a visible box, so that case
    // gets the outline used for the monochrome layout.
    if (screenLayout.monochromeLayout || !StandsOut(SchemeColour(SCHEME_TRACK_ROW_FILL))) {
        ClearBox(left, top, right, bottom);
        SetColour(Ink());
        Rectangle(left, top, right, bottom);
    } else {
        SetFillStyle(FILL_SOLID, SchemeColour(SCHEME_TRACK_ROW_FILL));
        Bar(left, top, right, bottom);
    }
    DrawSmallText(left + inset, top + SMALL_TEXT_INSET_Y, 1, label, Ink());
}

// Leaves an empty outlined box; DrawParameterValue later writes inside it without touching the
// border.
void ValueBox(int left, int top) {
    int right = left + VALUE_BOX_WIDTH - 1;
    int bottom = top + PARAMETER_ROW_HEIGHT - 1;
    ClearBox(left, top, right, bottom);
    SetColour(Ink());
    Rectangle(left, top, right, bottom);
}

}  // namespace

// The shift moves fields 2 and 3 but not field 1, and a number other than 1 or 2 gives field 3.
// With x = 200 and shift 0 the fields span 92-154, 186-210 and 220-242; the gaps hold the word
// LOOP and the dash.
void BarCountField(int field, int& left, int& right) {
    const int x = screenLayout.barCountRowX;
    const int shift = screenLayout.barCountFieldShift;
    switch (field) {
        case 1:
            left = x - 108, right = x - 46;
            break;
        case 2:
            left = x - 14 + shift, right = x + 10 + shift;
            break;
        default:
            left = x + 20 + shift, right = x + 42 + shift;
            break;
    }
}

void DrawMenuBar() {
    for (const MenuTitle& t : MENU_BAR)
        DrawTextInColour(CellX(t.column), MENU_TITLE_Y, t.word, Ink());
    SetColour(Ink());
    Line(0, MENU_BAR_LINE_Y, screenLayout.screenWidth - 1, MENU_BAR_LINE_Y);
}

void DrawFunctionKeyLegend() {
    const char* legend = screenLayout.monochromeLayout ? LEGEND_MONOCHROME : LEGEND_COLOUR;
    DrawTextInColour(LEGEND_X, LEGEND_Y, legend, Ink());
}

int PanelFillColour() {
    return screenLayout.colourScreen ? SchemeColour(SCHEME_PANEL_FRAME) : BackgroundColour();
}

void DrawPanelFrames() {
    const ScreenLayout& l = screenLayout;
    // The right edge is left plus width, so a frame covers width + 1 columns, unlike the label
    // boxes. On a colour screen this call also erases the text inside the frames.
    PanelBox(l.transportX, l.panelTop, l.transportX + l.transportWidth, PANEL_BOTTOM);
    PanelBox(l.locatorX, l.panelTop, l.locatorX + l.counterFrameWidth, PANEL_BOTTOM);
}

void DrawLocatorBox(int slot) {
    // A slot outside 0-9 is ignored, which also keeps the index into locatorMemories in range.
    if (slot < 0 || slot >= LOCATOR_BOXES) return;
    // Boxes repeat every 17 pixels: slot 3 runs from locatorX + 51 to locatorX + 65.
    int left = screenLayout.locatorX + slot * (LOCATOR_BOX_WIDTH + LOCATOR_BOX_GAP);
    int right = left + LOCATOR_BOX_WIDTH - 1;
    // A stored 0 counts as an empty memory.
    bool filled = songModel.locatorMemories[slot] != 0;
    if (filled) {
        SetFillStyle(FILL_SOLID,
                     screenLayout.colourScreen ? SchemeColour(SCHEME_ACCENT_GREEN) : Ink());
    } else {
        SetFillStyle(FILL_SOLID, BackgroundColour());
    }
    Bar(left, LOCATOR_BOX_TOP, right, LOCATOR_BOX_BOTTOM);
    SetColour(Ink());
    Rectangle(left, LOCATOR_BOX_TOP, right, LOCATOR_BOX_BOTTOM);
    // Without colour a filled box is painted in the ink itself, so a digit in ink would vanish;
    // the background colour keeps it readable.
    int digitColour = filled ? BackgroundColour() : Ink();
    DrawSmallNumber(left + 6, LOCATOR_TEXT_Y, 1, slot, 1, digitColour);
}

void DrawLocatorBoxes() {
    for (int slot = 0; slot < LOCATOR_BOXES; ++slot) DrawLocatorBox(slot);
}

void DrawStopSymbol(int x, int y, int colour) {
    // A 9 x 9 square.
    for (int dy = 0; dy < 9; ++dy)
        for (int dx = 0; dx < 9; ++dx) PutPixel(x + dx, y + dy, colour);
}

void DrawPlaySymbol(int x, int y, int colour) {
    // A triangle pointing right, 11 lines high and 6 pixels deep.
    for (int dy = 0; dy < 11; ++dy) {
        int depth = dy <= 5 ? dy : 10 - dy;
        for (int dx = 0; dx <= depth; ++dx) PutPixel(x + dx, y + dy, colour);
    }
}

void DrawRecordSymbol(int x, int y, int colour) {
    // The play triangle in outline with a dot in it: recording is armed.
    for (int dy = 0; dy < 11; ++dy) {
        int depth = dy <= 5 ? dy : 10 - dy;
        PutPixel(x, y + dy, colour);
        PutPixel(x + depth, y + dy, colour);
    }
    // The dot fills columns 1-2. The slanted edge is at column 4 or 5 on these lines, so at least
    // column 3 stays open between them.
    for (int dy = 4; dy <= 6; ++dy)
        for (int dx = 1; dx <= 2; ++dx) PutPixel(x + dx, y + dy, colour);
}

void DrawTransportButtons() {
    const int top = TRANSPORT_BUTTON_TOP, bottom = TRANSPORT_BUTTON_BOTTOM;
    const int stopLeft = screenLayout.transportX + STOP_BUTTON_OFFSET;
    const int playLeft = screenLayout.transportX + PLAY_BUTTON_OFFSET;
    PanelBox(stopLeft, top, stopLeft + TRANSPORT_BUTTON_WIDTH, bottom);
    PanelBox(playLeft, top, playLeft + TRANSPORT_BUTTON_WIDTH, bottom);
    const int symbolY = top + 4;
    const int labelY = bottom - 5;
    // The square is 9 lines high and the triangle 11, so one extra line down puts both on the same
    // centre line, top + 9. Columns 21-29 centre it in the 0-50 button.
    DrawStopSymbol(stopLeft + 21, symbolY + 1, Ink());
    DrawSmallText(stopLeft + 14, labelY, 1, "STOP", Ink());
    // Only mode 2 shows the record face; stopped and playing both show PLAY.
    if (transportPanel.transportPanelMode == 2) {
        int red = screenLayout.colourScreen ? SchemeColour(SCHEME_RECORD) : Ink();
        DrawRecordSymbol(playLeft + 22, symbolY, red);
        DrawSmallText(playLeft + 11, labelY, 1, "RECORD", Ink());
    } else {
        DrawPlaySymbol(playLeft + 22, symbolY, Ink());
        DrawSmallText(playLeft + 14, labelY, 1, "PLAY", Ink());
    }
}

void DrawMemoryButtons() {
    const ScreenLayout& l = screenLayout;
    for (int k = 0; k < 3; ++k) {
        // k picks both the position and the label pair. The box is drawn before its two text lines
        // because its fill would cover them.
        int left = l.locatorX + k * l.memoryButtonStep;
        PanelBox(left, MEMORY_BUTTON_TOP, left + l.memoryButtonWidth, MEMORY_BUTTON_BOTTOM);
        DrawSmallText(left + MEMORY_LABEL_INSET, MEMORY_LABEL_Y1, 1, MEMORY_LABELS[k][0], Ink());
        DrawSmallText(left + MEMORY_LABEL_INSET, MEMORY_LABEL_Y2, 1, MEMORY_LABELS[k][1], Ink());
    }
}

void DrawSeparators() {
    const ScreenLayout& l = screenLayout;
    SetColour(Ink());
    Line(0, LOWER_STRIP_TOP, l.screenWidth - 1, LOWER_STRIP_TOP);
    const int counterRight = l.locatorX + l.counterFrameWidth;
    // Each vertical rule stands midway between two neighbours: edges at 200 and 220 put it at 210.
    // An odd sum rounds down.
    const int leftRule = (counterRight + l.transportX) / 2;
    const int rightRule = (l.transportX + l.transportWidth + l.leftLabelX) / 2;
    Line(leftRule, l.panelTop, leftRule, SEPARATOR_BOTTOM);
    Line(rightRule, l.panelTop, rightRule, SEPARATOR_BOTTOM);
    Line(l.locatorX, LOCATOR_RULE_Y, counterRight, LOCATOR_RULE_Y);
}

void DrawPanelLogo() {
    SetColour(Ink());
    DrawLogo(screenLayout.transportX + screenLayout.logoPanelShift, PANEL_LOGO_Y,
             PANEL_LOGO_DIVISOR, PANEL_LOGO_DIVISOR);
}

void DrawBarCountRow() {
    const int top = BAR_COUNT_ROW_TOP, bottom = BAR_COUNT_ROW_BOTTOM;
    const int textY = top + SMALL_TEXT_INSET_Y - 1;
    int left = 0, right = 0;
    // All three boxes are cleared and outlined before any text, so no box can erase a neighbour's
    // label.
    for (int field = 1; field <= 3; ++field) {
        BarCountField(field, left, right);
        ClearBox(left, top, right, bottom);
        SetColour(Ink());
        Rectangle(left, top, right, bottom);
    }
    // The loop left the bounds of field 3 in left and right, so field 1 is looked up again.
    BarCountField(1, left, right);
    DrawSmallText(left + 3, textY, 1, "BARS", Ink());
    DrawSmallNumber(right - 20, textY, 1, transportPanel.patternBarCount, 3, Ink());
    int loopLeft = right + 5;
    DrawSmallText(loopLeft, textY, 1, "LOOP", Ink());
    BarCountField(2, left, right);
    // Moves 2 pixels left of the middle to centre one digit: a field spanning 186-210 puts it at
    // 196.
    DrawSmallNumber((left + right) / 2 - 2, textY, 1, transportPanel.loopStartLocator, 1, Ink());
    int dashX = right + 3;
    DrawSmallText(dashX, textY, 1, "-", Ink());
    BarCountField(3, left, right);
    DrawSmallNumber((left + right) / 2 - 2, textY, 1, transportPanel.loopEndLocator, 1, Ink());
    DrawPatternLine();
}

void DrawPatternLine() {
    // Only while a pattern is worked on or selected: its name, bars and signature.
    int left = 0, right = 0, unused = 0;
    // Field 1 supplies the left end and field 3 the right end, so the cleared strip spans the
    // whole row below it.
    BarCountField(1, left, unused);
    BarCountField(3, unused, right);
    SetFillStyle(FILL_SOLID, BackgroundColour());
    // Clearing comes before the test, so a call made after the pattern is deselected removes the
    // old line.
    Bar(left, PATTERN_LINE_TOP, right, PATTERN_LINE_BOTTOM);
    if (!songModel.patternMode && !PatternSelected()) return;
    const PatternDescriptor& d = patternMemory.currentPattern;
    char text[40];
    // The name is printed by its stored length, not up to a terminator. A result longer than 39
    // characters is cut to fit.
    std::snprintf(text, sizeof text, "PAT=%.*s N=%u M=%u/%u", static_cast<int>(d.name.length),
                  d.name.text.data(), d.barCount, d.numerator, d.denominator);
    DrawSmallText(left + 3, PATTERN_LINE_TOP + SMALL_TEXT_INSET_Y - 1, 1, text, Ink());
}

void DrawParameterPanel() {
    const ScreenLayout& l = screenLayout;
    // The value boxes come out empty, so DrawParameterValues has to follow a call of this
    // function.
    for (int k = 0; k < LEFT_GROUP_ROWS; ++k) {
        LabelBox(l.leftLabelX, ParameterRowTop(k), LEFT_LABEL_WIDTH, LEFT_LABELS[k], 8);
        ValueBox(l.leftValueX, ParameterRowTop(k));
    }
    for (int k = 0; k < RIGHT_GROUP_ROWS; ++k) {
        LabelBox(l.rightLabelX, ParameterRowTop(k), RIGHT_LABEL_WIDTH, RIGHT_LABELS[k], 3);
        ValueBox(l.rightValueX, ParameterRowTop(k));
    }
    // SYNC has no box. The third right row ends at offset 41, which leaves offset 50 free for it.
    DrawSmallText(l.rightLabelX + 3, l.parameterRowY + 50, 1, "SYNC", Ink());
}

void DrawParameterValue(ParameterGroup group, int row, std::string_view text, int colour) {
    int left = group == PARAMETER_LEFT ? screenLayout.leftValueX : screenLayout.rightValueX;
    int top = ParameterRowTop(row);
    // The cleared area stays one pixel inside the box, columns left + 1 to left + 28, so the
    // outline survives each update.
    ClearBox(left + 1, top + 1, left + VALUE_BOX_WIDTH - 2, top + PARAMETER_ROW_HEIGHT - 2);
    DrawSmallText(left + 4, top + SMALL_TEXT_INSET_Y, 1, text, colour);
}

void DrawSyncName(int colour) {
    const ScreenLayout& l = screenLayout;
    // A source above SYNC_MASTER is shown as entry 0, INTERNAL, instead of being used as an index.
    int source = engineSettings.syncSource <= SYNC_MASTER ? engineSettings.syncSource : 0;
    // Clear the longest name's room first.
    ClearBox(l.rightLabelX + 41, l.parameterRowY + 49, l.rightLabelX + 41 + 9 * 6,
             l.parameterRowY + 54);
    DrawSmallText(l.rightLabelX + 41, l.parameterRowY + 50, 1, SYNC_NAMES[source], colour);
}

void DrawParameterValues() {
    char text[16];
    const int ink = Ink();
    // The minimum widths pad with blanks so that digits stay right-aligned: track 7 prints as "
    // 7". Row numbers here must match the order of LEFT_LABELS and RIGHT_LABELS.
    std::snprintf(text, sizeof text, "%2u", transportPanel.recordTrack);
    DrawParameterValue(PARAMETER_LEFT, 0, text, ink);
    std::snprintf(text, sizeof text, "%2u", songModel.leadInBars);
    DrawParameterValue(PARAMETER_LEFT, 1, text, ink);
    std::snprintf(text, sizeof text, "%3u", transportPanel.barCounter);
    DrawParameterValue(PARAMETER_LEFT, 2, text, ink);
    unsigned beat = transportPanel.beatCounter == 0 ? 1 : transportPanel.beatCounter;
    std::snprintf(text, sizeof text, "%2u", beat);
    DrawParameterValue(PARAMETER_LEFT, 3, text, ink);
    DrawParameterValue(PARAMETER_RIGHT, 0, engineSettings.metronomeOn ? " ON" : "OFF", ink);
    std::snprintf(text, sizeof text, "%3u", engineSettings.tempo);
    DrawParameterValue(PARAMETER_RIGHT, 1, text, ink);
    std::snprintf(text, sizeof text, "%u/%u", engineSettings.beatsPerBar, engineSettings.beatUnit);
    DrawParameterValue(PARAMETER_RIGHT, 2, text, ink);
    DrawSyncName(ink);
}

void DrawCounters(int textColour) {
    const ScreenLayout& l = screenLayout;
    static_assert(COUNTER_TEXT == 8);
    // Both counters are written as zeros whatever the transport's position; only the locator digit
    // comes from live state.
    DrawLargeText(l.clockCounterX, l.clockCounterY, "00:00:00", textColour);
    DrawLargeText(l.songCounterX, l.clockCounterY, "00:00:00", textColour);
    DrawSmallNumber(l.locatorDigitX, l.locatorDigitY, 1, transportPanel.currentLocator, 1,
                    textColour);
}

void DrawMainScreen(int textColour) {
    // From here until the reset at the end, Ink() returns this colour. An early return added in
    // between would leave it in force for later single redraws.
    screenInk = textColour;
    if (!screenLayout.colourScreen) FillBox(BOX_SCREEN, BackgroundColour(), textColour);
    DrawMenuBar();
    DrawFunctionKeyLegend();
    DrawPanelFrames();
    DrawLocatorBoxes();
    DrawTrackRows(1, TRACK_ROWS);
    DrawBarGrid();
    DrawTransportButtons();
    DrawSeparators();
    DrawMemoryButtons();
    DrawPanelLogo();
    DrawParameterPanel();
    // Must come after DrawParameterPanel, which clears the value boxes.
    DrawParameterValues();
    DrawBarCountRow();
    // The elements leave various drawing colours behind, so the caller's colour is made current
    // again.
    SetColour(textColour);
    screenInk = -1;
}
