// Track table rows, the bar grid and its position marker.
#include "shell/screen/track_table.h"

#include <cstdio>

#include "platform/video.h"
#include "shell/screen/borrowed_state.h"
#include "shell/screen/layout.h"
#include "shell/screen/small_font.h"
#include "song/model.h"

// Draws the table of track settings and the bar grid beside it from the song model, at the scroll
// positions held in mainScreen. Cells are painted before their contents, because the fill covers
// what was there. The position marker is kept by two fields: markerBar says where it belongs,
// markerColumn where its tick is painted, and DrawMarker brings the second into line with the
// first. Rebuilding the grid wipes the ticks and then draws the marker last.
MainScreenState mainScreen;

namespace {

constexpr const char* HEADERS[TRACK_COLUMNS] = {"TRACK", " COMMENT ", "CHAN.", "PROG", "QUANT",
                                                "LOOP",  "MUTE",      "SOLO",  "TRANS"};
// Where a column's value starts inside its cell.
constexpr int VALUE_INSET[TRACK_COLUMNS] = {0, 4, 9, 4, 6, 7, 7, 7, 6};
constexpr int TRACK_NUMBER_WIDTH = 4;
constexpr int BAR_LABEL_EVERY = 4;  // grid columns between bar numbers above the grid

// Table columns count from 0, while rows and grid columns count from 1.
int ColumnLeft(int column) {
    return screenLayout.trackColumnX[column];
}
int ColumnRight(int column) {
    return ColumnLeft(column) + TRACK_COLUMN_WIDTH[column] - 1;
}

// A track-table cell: filled in the row fill colour, or outlined in the
// text colour where that fill is the background colour (monochrome layout,
// MCGA) and would not show.
void Cell(int left, int top, int right, int bottom) {
    if (screenLayout.monochromeLayout || !StandsOut(SchemeColour(SCHEME_TRACK_ROW_FILL))) {
        // The inside is cleared before the outline is drawn, so that an older value does not show
        // through.
        SetFillStyle(FILL_SOLID, BackgroundColour());
        Bar(left, top, right, bottom);
        SetColour(TextColour());
        Rectangle(left, top, right, bottom);
    } else {
        SetFillStyle(FILL_SOLID, SchemeColour(SCHEME_TRACK_ROW_FILL));
        Bar(left, top, right, bottom);
    }
}

// Null stands both for a slot outside the track list and for a free slot. With firstVisibleTrack
// 16, row 1 is slot 16, which the table numbers 17.
const TrackHeader* RowHeader(int row) {
    int slot = mainScreen.firstVisibleTrack + row - 1;
    if (slot < 0 || slot >= MAX_TRACKS) return nullptr;
    return songModel.trackHeaders[slot];
}

// The marker's tick of a grid column, in the gap above each row's cells.
constexpr int TickTop(int row) {
    return 12 * row + 27;
}

void DrawTick(int column, int colour) {
    const int x = BarMarkerX(column);
    SetColour(colour);
    for (int row = 0; row < TRACK_ROWS; ++row) Line(x, TickTop(row), x, TickTop(row) + 1);
}

// The tick where the marker's bar is on the page, taken from where it was.
void DrawMarker() {
    // Leaves markerBar and markerColumn as they are, so a later call still knows the wanted bar
    // and the tick to erase.
    if (songModel.patternMode != 0 || editorState != 0) return;
    MainScreenState& m = mainScreen;
    // On the page starting at 17, bar 20 gives column 4. Bar 33 gives 17, which is off the page,
    // so wanted becomes 0 and the old tick is only erased.
    const int column = m.markerBar - m.firstVisibleBar + 1;
    const int wanted = m.markerBar != 0 && column >= 1 && column <= GRID_COLUMNS ? column : 0;
    if (m.markerColumn != 0 && m.markerColumn != wanted)
        DrawTick(m.markerColumn, BackgroundColour());
    if (wanted != 0) DrawTick(wanted, TextColour());
    // Must match what is on the screen, since the next call erases by this column.
    m.markerColumn = static_cast<uint8_t>(wanted);
}

// While event edit mode is open the first row shows the edited track; the
// rows below lie under the editor's view.
int ShownRows() {
    return editorState != 0 ? 1 : TRACK_ROWS;
}

}  // namespace

int GridColumnX(int column) {
    return screenLayout.gridX + (column - 1) * screenLayout.gridColumnWidth;
}

// Measured back from the start of the next column: column 1 gives gridX + gridColumnWidth -
// barMarkerOffset.
int BarMarkerX(int column) {
    return screenLayout.gridX + column * screenLayout.gridColumnWidth -
           screenLayout.barMarkerOffset;
}

void DrawTrackHeaders() {
    for (int c = 0; c < TRACK_COLUMNS; ++c)
        DrawSmallText(ColumnLeft(c), TABLE_HEADER_Y, 1, HEADERS[c], TextColour());
}

// The fill wipes the row's values, so DrawTrackRowContents has to follow.
void DrawTrackRowCells(int row) {
    const int top = TrackRowTop(row), bottom = TrackRowBottom(row);
    Cell(screenLayout.markerCellX, top, screenLayout.markerCellX + MARKER_CELL_WIDTH - 1, bottom);
    for (int c = 0; c < TRACK_COLUMNS; ++c) Cell(ColumnLeft(c), top, ColumnRight(c), bottom);
}

void DrawTrackRowContents(int row) {
    const int y = TrackRowTextY(row);
    const int ink = TextColour();
    // Drawn before the header is looked up, so a free slot still shows its number.
    DrawSmallNumber(screenLayout.trackNumberX, y, 1, mainScreen.firstVisibleTrack + row,
                    TRACK_NUMBER_WIDTH, ink);
    const TrackHeader* h = RowHeader(row);
    if (h == nullptr) return;
    auto at = [](int column) { return ColumnLeft(column) + VALUE_INSET[column]; };
    char text[16];
    DrawSmallCp437(at(COLUMN_COMMENT), y, 1, ShortStringView(h->comment), ink);
    // Channels are stored from 0 and shown from 1; the program below is shown as stored.
    std::snprintf(text, sizeof text, "%2d", h->channel + 1);
    DrawSmallText(at(COLUMN_CHANNEL), y, 1, text, ink);
    int program = songModel.channelSettings.channelPrograms[h->channel % MIDI_CHANNELS];
    std::snprintf(text, sizeof text, "%3d", program);
    DrawSmallText(at(COLUMN_PROGRAM), y, 1, text, ink);
    // A step without a name leaves the cell empty instead of reading past the name table.
    if (h->quantize < QUANTIZE_STEPS)
        DrawSmallText(at(COLUMN_QUANTIZE), y, 1, QUANTIZE_NAMES[h->quantize], ink);
    DrawSmallText(at(COLUMN_LOOP), y, 1, h->loop ? "ON" : "  ", ink);
    DrawSmallText(at(COLUMN_MUTE), y, 1, h->mute ? "ON" : "  ", ink);
    DrawSmallText(at(COLUMN_SOLO), y, 1, h->solo ? "ON" : "  ", ink);
    // Zero has its own format because "%+3d" would give it a plus sign. A transpose of 5 shows as
    // " +5", -12 as "-12".
    if (h->transpose == 0) {
        std::snprintf(text, sizeof text, "%3d", 0);
    } else {
        std::snprintf(text, sizeof text, "%+3d", h->transpose);
    }
    DrawSmallText(at(COLUMN_TRANSPOSE), y, 1, text, ink);
}

// Repaints the cell before the text, so a comment that has become shorter leaves no letters
// behind.
void DrawTrackComment(int row, std::string_view cp437) {
    Cell(ColumnLeft(COLUMN_COMMENT), TrackRowTop(row), ColumnRight(COLUMN_COMMENT),
         TrackRowBottom(row));
    DrawSmallCp437(ColumnLeft(COLUMN_COMMENT) + VALUE_INSET[COLUMN_COMMENT], TrackRowTextY(row), 1,
                   cp437, TextColour());
}

void DrawTrackRows(int first, int last) {
    if (first < 1) first = 1;
    // With the event editor open, rows 1 to 16 shrink to row 1, and a range such as 5 to 8 draws
    // nothing.
    if (last > ShownRows()) last = ShownRows();
    if (first == 1) DrawTrackHeaders();
    for (int row = first; row <= last; ++row) {
        DrawTrackRowCells(row);
        DrawTrackRowContents(row);
    }
}

void DrawBarGridHeader() {
    const int w = screenLayout.gridColumnWidth;
    SetFillStyle(FILL_SOLID, BackgroundColour());
    // Small text at scale 1 reaches from one pixel above its y to four below, which is the height
    // of this strip.
    Bar(GridColumnX(1), TABLE_HEADER_Y - 1, GridColumnX(GRID_COLUMNS) + w + 18, TABLE_HEADER_Y + 4);
    // Numbers stand above columns 1, 5, 9 and 13; the page at 17 shows 17, 21, 25 and 29.
    for (int c = 1; c <= GRID_COLUMNS; c += BAR_LABEL_EVERY)
        DrawSmallNumber(GridColumnX(c), TABLE_HEADER_Y, 1, mainScreen.firstVisibleBar + c - 1, 1,
                        TextColour());
}

void DrawBarGridCell(int row, int column) {
    const int slot = mainScreen.firstVisibleTrack + row - 1;
    if (RowHeader(row) == nullptr || column < 1 || column > GRID_COLUMNS) return;
    const bool colours = screenLayout.colourScreen;
    const int top = GridCellTop(row), bottom = GridCellBottom(row);
    // The cell is inset by one pixel on each side, which keeps neighbouring bars apart.
    const int left = GridColumnX(column) + 1;
    const int right = GridColumnX(column) + screenLayout.gridColumnWidth - 2;
    const int bar = mainScreen.firstVisibleBar + column - 1;
    switch (BarHasEvents(slot, static_cast<uint16_t>(bar))) {
        case 0:  // an empty bar of the track
            SetFillStyle(FILL_SOLID, colours ? SchemeColour(SCHEME_GRID_FILL) : BackgroundColour());
            Bar(left, top, right, bottom);
            // Without colours an empty bar is an outline and a bar with events a solid block.
            if (!colours) {
                SetColour(TextColour());
                Rectangle(left, top, right, bottom);
            }
            break;
        case 1:  // a bar holding events
            SetFillStyle(FILL_SOLID, colours ? SchemeColour(SCHEME_ACCENT_BLUE) : TextColour());
            Bar(left, top, right, bottom);
            break;
        default:  // beyond the end of the track
            // Paints nothing, so an older cell stays unless the band was cleared first, as
            // DrawBarGridRow does.
            break;
    }
}

void DrawBarGridRow(int row) {
    const int w = screenLayout.gridColumnWidth;
    SetFillStyle(FILL_SOLID, BackgroundColour());
    Bar(GridColumnX(1), GridCellTop(row), GridColumnX(GRID_COLUMNS) + w - 1, GridCellBottom(row));
    for (int c = 1; c <= GRID_COLUMNS; ++c) DrawBarGridCell(row, c);
}

void DrawBarGrid() {
    DrawBarGridHeader();
    // The gaps between the rows too: no tick of another page stays.
    SetFillStyle(FILL_SOLID, BackgroundColour());
    Bar(GridColumnX(1), TickTop(0), GridColumnX(GRID_COLUMNS) + screenLayout.gridColumnWidth - 1,
        GridCellBottom(ShownRows()));
    // The ticks in the cleared area are gone, so the record of the drawn column goes with them.
    mainScreen.markerColumn = 0;
    for (int row = 1; row <= ShownRows(); ++row) DrawBarGridRow(row);
    DrawMarker();
}

void ShowBarPage(int bar) {
    if (bar < 1) bar = 1;
    // Bar 16 gives page 1, bar 17 and bar 20 both give page 17.
    int page = BarPageStart(bar);
    if (page == mainScreen.firstVisibleBar) return;
    // Set before the redraw, because the header and the cells take their bar numbers from it.
    mainScreen.firstVisibleBar = static_cast<uint16_t>(page);
    DrawBarGrid();
}

void ShowBarMarker(int bar) {
    // A bar that does not fit the 16-bit field becomes 0, no marker, instead of wrapping to
    // another bar. The page is not turned here; that is ShowBarPage's work.
    mainScreen.markerBar = static_cast<uint16_t>(bar < 1 || bar > UINT16_MAX ? 0 : bar);
    DrawMarker();
}

void HideBarMarker() {
    mainScreen.markerBar = 0;
    DrawMarker();
}
