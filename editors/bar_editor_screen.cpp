// What the bar editor draws: its lines on the message line, its panel in
// place of the bar-count row, the buffer markers and the block highlight.
#include "editors/bar_editor_screen.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "editors/bar_editor.h"
#include "platform/video.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/main_screen.h"
#include "shell/screen/text.h"
#include "shell/screen/track_table.h"
#include "song/bar_buffer.h"
#include "song/model.h"

namespace {

// The band of the message line.
constexpr int LINE_TOP = 222, LINE_BOTTOM = 235, LINE_LEFT = 16;

// The panel, relative to its base.
constexpr int PANEL_BASE_COLOUR = 488, PANEL_BASE_MONOCHROME = 570;
// Wide enough for the mode frame, which starts 2 pixels left of the group label at -64. Clearing
// this area therefore removes an old frame as well.
constexpr int PANEL_LEFT = -65, PANEL_RIGHT = 145, PANEL_TOP = 240, PANEL_BOTTOM = 270;
constexpr int LABEL_Y = 243, HEAD_Y = 263;
constexpr int GROUP_LABEL_X = -62, BLOCK_LABEL_X = 70;
// The track and bar of the buffer's head are drawn side by side on one row, left of the bin.
constexpr int TRACK_HEAD_X = -62, BAR_HEAD_X = -4;
// The left edge and the label positions are repeated as hit offsets in the editor's hit test; move
// both together.
constexpr int BIN_X = 96, BIN_Y = 253, BIN_WIDTH = 22, BIN_HEIGHT = 17;
// The blanks belong to the label: they widen its frame and the area that reacts to a click.
constexpr const char* GROUP_LABEL = "   TAKTGRUPPE   ";
constexpr const char* BLOCK_LABEL = " TAKTE ";

constexpr const char* EDITOR_LINE = "          TAKTEDITOR      (ENDE: ESC) :   ";
constexpr const char* ENGLISH_EDITOR_LINE = "       Bar( EDIT MODE      (EXIT: ESC) :   ";
constexpr int BUFFER_COUNT_CHARS = 19;

// Indexed by the TransferRefusal code. Entry 0 stands for an allowed transfer and is not shown,
// since ShowBlockRefusal returns before using it.
constexpr const char* REASONS[8] = {
    "",
    "        - UNTERSCHIEDLICHE TAKTARTEN -          ",
    "      - GEFÜLLTER TAKT IM EMPFANGSFELD -        ",
    "           - ZU WENIG ZIELSPUREN -              ",
    "   - SENDE- UND ZIELINTERSEKTION NICHT LEER -   ",
    "    - \" LOOP ON \" SPUR IM EMPFANGSFELD -        ",
    "         - MIX SPUR IM EMPFANGSFELD -           ",
    "    - MEHR ALS 999 TAKTE IN EINER SPUR -        ",
};
// Both heads of the refusal are 17 characters wide on the screen. The count is fixed because the
// size of the string counts bytes, and an umlaut may take more than one.
constexpr int REFUSAL_HEAD_CHARS = 17;

int HighlightColour() {
    return PromptColour();
}

// Text on the highlighted line.
void LineText(int x, const std::string& text) {
    // Text takes the background colour, so it can be read only after ClearMessageLine(true) has
    // filled the band.
    DrawTextInColour(x, MESSAGE_LINE_Y, text, BackgroundColour());
}

void MessageDelay() {
    // The factor is widened first, so the product is worked out in 32 bits.
    PollDelay(uint32_t{dialogSettings.messageDuration} * MESSAGE_UNIT_MS);
}

int BlockFieldX(uint8_t field) {
    return CellX(BLOCK_FIELD_COLUMNS[field]);
}

uint16_t BlockValue(uint8_t field) {
    const BarBlock& b = barEditor.block;
    switch (field) {
        case BLOCK_FIELD_START_TRACK:
            // The block stores slots from 0 and the screen counts tracks from 1, so slot 0 shows
            // as 001. Bars already count from 1.
            return static_cast<uint16_t>(b.startTrack + 1);
        case BLOCK_FIELD_START_BAR:
            return b.startBar;
        case BLOCK_FIELD_END_TRACK:
            return static_cast<uint16_t>(b.endTrack + 1);
        default:
            return b.endBar;
    }
}

std::string Three(unsigned value) {
    char text[8];
    // The remainder keeps the text at three digits, which the fixed columns of the block line
    // need: 7 gives 007 and 1000 gives 000.
    std::snprintf(text, sizeof text, "%03u", value % 1000);
    return text;
}

// The grid cell of a track (1-16) and bar, when the grid shows it.
bool VisibleCell(uint16_t track, uint16_t bar, int& row, int& column) {
    // firstVisibleTrack counts from 0 and firstVisibleBar from 1, so only the column needs the
    // added 1. With 0 and 5 there, track 3, bar 6 is row 3, column 2.
    row = track - mainScreen.firstVisibleTrack;
    column = bar - mainScreen.firstVisibleBar + 1;
    return row >= 1 && row <= TRACK_ROWS && column >= 1 && column <= GRID_COLUMNS;
}

// The block's visible part: rows and columns of the grid, false when none.
bool VisibleBlock(int& firstRow, int& lastRow, int& firstColumn, int& lastColumn) {
    const BarBlock& b = barEditor.block;
    // Cuts the block to the grid. With bar 5 first in view, bars 3 to 10 start at column 1 and end
    // at column 6 or the grid's last; bars 1 to 2 end at column -2, before the first, so nothing
    // is visible.
    firstRow = std::max(b.startTrack + 1 - mainScreen.firstVisibleTrack, 1);
    lastRow = std::min(b.endTrack + 1 - mainScreen.firstVisibleTrack, TRACK_ROWS);
    firstColumn = std::max(b.startBar - mainScreen.firstVisibleBar + 1, 1);
    lastColumn = std::min(b.endBar - mainScreen.firstVisibleBar + 1, GRID_COLUMNS);
    return firstRow <= lastRow && firstColumn <= lastColumn;
}

// Showing and hiding both come here and differ only in colour. The erasing fits only while block
// and scroll position are the same as when the highlight was drawn.
void BlockArea(int firstRow, int lastRow, int firstColumn, int lastColumn, int colour) {
    const int left = GridColumnX(firstColumn);
    const int right = GridColumnX(lastColumn) + screenLayout.gridColumnWidth - 1;
    if (screenLayout.colourScreen) {
        SetFillStyle(FILL_SOLID, colour);
        Bar(left, GridCellTop(firstRow), right, GridCellBottom(lastRow));
    } else {
        // Two colours: a frame round the cells, which would hide a fill.
        SetColour(colour);
        Rectangle(left, GridCellTop(firstRow) - 1, right, GridCellBottom(lastRow) + 1);
    }
    // The area was painted over the cells, so their contents are drawn again on top.
    for (int row = firstRow; row <= lastRow; ++row)
        for (int column = firstColumn; column <= lastColumn; ++column) DrawBarGridCell(row, column);
}

// The strokes stay within BIN_WIDTH by BIN_HEIGHT pixels, from x to x + 21 and from y to y + 16.
// In the panel the lowest stroke is at y 269, inside the area that ClearEditorPanel wipes.
void DrawWasteBin(int x, int y, int colour) {
    SetColour(colour);
    Line(x + 8, y, x + 13, y);  // handle
    Line(x + 8, y, x + 8, y + 2);
    Line(x + 13, y, x + 13, y + 2);
    Line(x, y + 2, x + BIN_WIDTH - 1, y + 2);  // lid
    Line(x, y + 3, x + BIN_WIDTH - 1, y + 3);
    Line(x + 2, y + 5, x + 4, y + BIN_HEIGHT - 1);  // body
    Line(x + BIN_WIDTH - 3, y + 5, x + BIN_WIDTH - 5, y + BIN_HEIGHT - 1);
    Line(x + 4, y + BIN_HEIGHT - 1, x + BIN_WIDTH - 5, y + BIN_HEIGHT - 1);
    Line(x + 7, y + 7, x + 8, y + 14);  // ribs
    Line(x + 11, y + 7, x + 11, y + 14);
    Line(x + 14, y + 7, x + 13, y + 14);
}

}  // namespace

void ClearMessageLine(bool highlighted) {
    SetFillStyle(FILL_SOLID, highlighted ? HighlightColour() : BackgroundColour());
    // Leaves the same margin on both sides: a screen 640 pixels wide is filled from 16 to 623.
    Bar(LINE_LEFT, LINE_TOP, screenLayout.screenWidth - 1 - LINE_LEFT, LINE_BOTTOM);
}

void DrawBufferCount() {
    SetFillStyle(FILL_SOLID, HighlightColour());
    // Only the count's own 19 characters are cleared, so the rest of the line stays. The text for
    // 0 fills all 19 and the others are 18 long, so nothing of a longer text remains.
    Bar(BUFFER_COUNT_X, LINE_TOP, BUFFER_COUNT_X + BUFFER_COUNT_CHARS * CELL_WIDTH - 1,
        LINE_BOTTOM);
    const int count = songModel.barBufferCount;
    char text[32];
    if (count == 0) {
        std::snprintf(text, sizeof text, " 0 Takte im Puffer ");
    } else if (count == 1) {
        std::snprintf(text, sizeof text, " 1 Takt im Puffer ");
    } else {
        std::snprintf(text, sizeof text, "%2d Takte im Puffer", count);
    }
    LineText(BUFFER_COUNT_X, text);
}

// The count has to come after the clearing, which covers the whole band.
void DrawEditorLine(bool english) {
    ClearMessageLine(true);
    LineText(EDITOR_LINE_X, english ? ENGLISH_EDITOR_LINE : EDITOR_LINE);
    DrawBufferCount();
}

void DrawBlockNumber(uint8_t field, bool selected) {
    // BLOCK_FIELD_NONE ends here, and callers rely on that to pass a field without testing it.
    if (field < BLOCK_FIELD_START_TRACK || field > BLOCK_FIELD_END_BAR) return;
    const int x = BlockFieldX(field);
    const int box = selected ? SchemeColour(SCHEME_HIGHLIGHTED_VALUE) : HighlightColour();
    SetFillStyle(FILL_SOLID, box);
    Bar(x - 1, LINE_TOP + 1, x + 3 * CELL_WIDTH, LINE_BOTTOM - 1);
    // When the chosen box has the colour of the background, the usual ink would vanish on it, so
    // the text colour is taken instead.
    const int ink = box == BackgroundColour() ? TextColour() : BackgroundColour();
    DrawTextInColour(x, MESSAGE_LINE_Y, Three(BlockValue(field)), ink);
}

// The lengths of the German words decide where the numbers fall. DrawBlockNumber paints at
// BLOCK_FIELD_COLUMNS on top of them, so wording and columns must change together.
void DrawBlockLine(bool english) {
    ClearMessageLine(true);
    const BarBlock& b = barEditor.block;
    std::string line;
    if (english) {
        line = "START OF BLOCK:TRACK " + Three(b.startTrack + 1) + "   Bar(  " + Three(b.startBar) +
               " ; " + "END OF BLOCK:TRACK " + Three(b.endTrack + 1) + "   Bar(  " +
               Three(b.endBar);
    } else {
        line = "  BLOCKANFANG : SPUR " + Three(b.startTrack + 1) + "  TAKT  " + Three(b.startBar) +
               " ; " + "  BLOCKENDE : SPUR " + Three(b.endTrack + 1) + "  TAKT  " + Three(b.endBar);
    }
    LineText(BLOCK_LINE_X, line);
    // The full line was drawn with plain numbers, so the selected one is painted again. In English
    // the start bar comes after 33 characters instead of 32, and a box at the German column would
    // miss its digits.
    if (barEditor.shownBlockField != BLOCK_FIELD_NONE && !english)
        DrawBlockNumber(barEditor.shownBlockField, true);
}

// Drawing and hit test both start from this base, so the panel and its targets move together. It
// spans x 423 to 633 with the colour base and 505 to 715 with the monochrome one.
int PanelBase() {
    return screenLayout.monochromeLayout ? PANEL_BASE_MONOCHROME : PANEL_BASE_COLOUR;
}

void ClearEditorPanel() {
    const int base = PanelBase();
    SetFillStyle(FILL_SOLID, BackgroundColour());
    Bar(base + PANEL_LEFT, PANEL_TOP, base + PANEL_RIGHT, PANEL_BOTTOM);
}

void DrawBufferHead() {
    const int base = PanelBase();
    SetFillStyle(FILL_SOLID, BackgroundColour());
    // Ends 2 pixels before the bin, so the head can be redrawn without drawing the bin again.
    Bar(base + TRACK_HEAD_X, HEAD_Y, base + BIN_X - 2, HEAD_Y + 7);
    std::string track = "S=(--)", bar = "M=(-)";
    if (songModel.barBufferCount > 0) {
        char text[16];
        const BarRef head = BufferHead();
        // The buffer holds track numbers from 1, so nothing is added as it is for the block. The
        // remainders keep the widths at two and three digits. Whether the bar still exists is not
        // checked here; HeadOfBuffer does that.
        std::snprintf(text, sizeof text, "S=%02u", head.track % 100u);
        track = text;
        std::snprintf(text, sizeof text, "M=%03u", head.bar % 1000u);
        bar = text;
    }
    DrawTextInColour(base + TRACK_HEAD_X, HEAD_Y, track, TextColour());
    DrawTextInColour(base + BAR_HEAD_X, HEAD_Y, bar, TextColour());
}

void DrawEditorPanel() {
    ClearEditorPanel();
    const int base = PanelBase();
    // On a two-colour screen both labels have the same ink, and only the frame tells the modes
    // apart.
    const int dimmed = screenLayout.colourScreen ? SchemeColour(SCHEME_GRID_FILL) : TextColour();
    const bool group = barEditor.groupMode;
    DrawTextInColour(base + GROUP_LABEL_X, LABEL_Y, GROUP_LABEL, group ? TextColour() : dimmed);
    DrawTextInColour(base + BLOCK_LABEL_X, LABEL_Y, BLOCK_LABEL, group ? dimmed : TextColour());
    // The active mode framed, so that it shows in two colours as well.
    const int left = base + (group ? GROUP_LABEL_X : BLOCK_LABEL_X);
    // ScreenLength gives the width in characters, as the drawn text has it.
    const int width = ScreenLength(group ? GROUP_LABEL : BLOCK_LABEL) * CELL_WIDTH;
    SetColour(TextColour());
    // The frame runs from y 240, the panel's top row, to 252, one row above the bin.
    Rectangle(left - 2, LABEL_Y - 3, left + width + 1, LABEL_Y + 9);
    DrawBufferHead();
    DrawWasteBin(base + BIN_X, BIN_Y, TextColour());
}

void DrawBufferMarker(uint16_t track, uint16_t bar, bool shown) {
    int row = 0, column = 0;
    if (!VisibleCell(track, bar, row, column)) return;
    if (!shown) {
        // Drawing the plain cell again removes the marker, so no record of what lay under it is
        // needed.
        DrawBarGridCell(row, column);
        return;
    }
    // The marker is 3 pixels narrower than the cell on each side, so the bar stays visible round
    // it: a column 12 pixels wide is marked from 3 to 8.
    const int left = GridColumnX(column) + 3;
    const int right = GridColumnX(column) + screenLayout.gridColumnWidth - 4;
    SetFillStyle(FILL_SOLID, screenLayout.colourScreen ? HighlightColour() : BackgroundColour());
    Bar(left, GridCellTop(row), right, GridCellBottom(row));
}

// Has to follow whatever repaints the grid or the highlight, as both cover the markers. Drawing
// them twice does no harm.
void DrawBufferMarkers() {
    for (int i = 0; i < songModel.barBufferCount; ++i)
        DrawBufferMarker(songModel.barBuffer[i].track, songModel.barBuffer[i].bar, true);
}

void ShowBlockHighlight() {
    int firstRow = 0, lastRow = 0, firstColumn = 0, lastColumn = 0;
    // Set even when the block is out of view: the flag then says that the highlight is wanted, and
    // RedrawEditorGrid shows it once the grid has moved to the block.
    barEditor.blockHighlighted = true;
    if (!VisibleBlock(firstRow, lastRow, firstColumn, lastColumn)) return;
    BlockArea(firstRow, lastRow, firstColumn, lastColumn,
              screenLayout.colourScreen ? HighlightColour() : TextColour());
    DrawBufferMarkers();
}

void HideBlockHighlight() {
    // A second call does nothing, so callers need not know whether the highlight is on.
    if (!barEditor.blockHighlighted) return;
    barEditor.blockHighlighted = false;
    int firstRow = 0, lastRow = 0, firstColumn = 0, lastColumn = 0;
    if (!VisibleBlock(firstRow, lastRow, firstColumn, lastColumn)) return;
    BlockArea(firstRow, lastRow, firstColumn, lastColumn, BackgroundColour());
    // The rectangle covered the bar ticks between the rows.
    ShowBarMarker(transportPanel.barCounter);
    DrawBufferMarkers();
}

void RedrawEditorGrid() {
    // Kept aside because the flag is cleared once the grid is drawn, and it decides whether the
    // highlight returns.
    const bool highlighted = barEditor.blockHighlighted;
    DrawBarGrid();
    barEditor.blockHighlighted = false;
    if (highlighted) ShowBlockHighlight();
    // Needed besides the call in ShowBlockHighlight, which leaves before its markers when the
    // block is out of view or is not called at all.
    DrawBufferMarkers();
}

void ShowBlockRefusal(TransferRefusal code, bool copy) {
    // A message duration of 0 turns the refusals off; the line is then left untouched.
    if (dialogSettings.messageDuration == 0 || code == TRANSFER_ALLOWED) return;
    ClearMessageLine(true);
    const std::string prefix = copy ? "      " : "  ";
    const std::string head = copy ? " KOPIE UNMÖGLICH " : "VERSCHIEBEN UNM. ";
    // The blanks are plain one-byte characters, so their size is their width: the head starts at
    // column 9 for a copy and at column 5 for a move.
    const int x = (static_cast<int>(prefix.size()) + 3) * CELL_WIDTH;
    LineText(BLOCK_LINE_X, prefix);
    LineText(x, head);
    // A code past the end of the table shows the text for a transfer that is too long, so the
    // index stays within the 8 entries.
    const int reason = code < 8 ? code : TRANSFER_TOO_LONG;
    LineText(x + REFUSAL_HEAD_CHARS * CELL_WIDTH, std::string(REASONS[reason]) + " ");
    MessageDelay();
    DrawBlockLine();
}

void ShowGroupSignatureRefusal(bool copy) {
    if (dialogSettings.messageDuration == 0) return;
    ClearMessageLine(true);
    const std::string text =
        copy ? std::string("      ") + "   KOPIE UNMÖGLICH  - UNTERSCHIEDLICHE TAKTARTEN -   " +
                   "      "
             : std::string("      ") + " VERSCHIEBEN UNMÖGLICH - UNTERSCHIEDLICHE TAKTARTEN -" +
                   "      ";
    LineText(EDITOR_LINE_X, text);
    MessageDelay();
    // Brings back the line of group mode with its count, so this refusal belongs to group mode
    // only.
    DrawEditorLine();
}

void ShowTooManyBars() {
    if (dialogSettings.messageDuration == 0) return;
    ClearMessageLine(true);
    LineText(EDITOR_LINE_X, "       OPERATION UNMÖGLICH : MEHR ALS 999 TAKTE       ");
    MessageDelay();
    // Gives back the line of the mode that is active, so it serves both.
    if (barEditor.groupMode)
        DrawEditorLine();
    else
        DrawBlockLine();
}

// Asked even when the message duration is 0, because the caller needs the answer. The key is
// returned as read, and its meaning is left to the caller.
uint8_t AskEmptyBlock() {
    ClearMessageLine(true);
    LineText(BLOCK_LINE_X, std::string("    ") + "          " +
                               "   WOLLEN SIE DIE TAKTGRUPPE LÖSCHEN ? (J/N) " + "            ");
    const uint8_t answer = ReadYesNoKey();
    DrawBlockLine();
    return answer;
}

void ShowBarEditorRefusal(BarEditorRefusal kind) {
    if (dialogSettings.messageDuration == 0) return;
    const bool block = !barEditor.groupMode;
    ClearMessageLine(true);
    std::string text;
    switch (kind) {
        case REFUSAL_LOOP_TRACK:
            text = std::string("           ") + "   OPERATION UNMÖGLICH BEI \" LOOP ON \"   " +
                   "             ";
            break;
        case REFUSAL_F2_WITH_LOOP:
            text =
                std::string("       ") + " F2-FUNKTION UNMÖGLICH BEI \" LOOP ON \" " + "          ";
            break;
        case REFUSAL_MIX_TRACK:
            text = std::string("       ") + " MIX SPUR : OPERATION ABGEBROCHEN " + "          ";
            break;
    }
    // The block line starts at a different x than the group line, so blanks are written there
    // before the message itself.
    if (block) {
        LineText(BLOCK_LINE_X, "      ");
        text += " ";
    }
    LineText(EDITOR_LINE_X, text);
    MessageDelay();
    // These three give the line back in English.
    if (block)
        DrawBlockLine(true);
    else
        DrawEditorLine(true);
}
