// The track table (16 rows of track settings) and the bar grid beside it
// (16 bars of every visible track), with the bar-position marker.
#pragma once

#include <cstdint>
#include <string_view>

constexpr int TRACK_ROWS = 16;
constexpr int GRID_COLUMNS = 16;  // bars on one page of the grid
constexpr int TABLE_HEADER_Y = 20;

// The scroll positions of the table and the grid.
struct MainScreenState {
    uint16_t firstVisibleTrack = 0;  // row i shows track firstVisibleTrack + i
    uint16_t firstVisibleBar = 1;    // 1, 17, 33, ...: the grid's page
    uint16_t markerBar = 0;          // the bar the position marker stands at; 0 none
    uint8_t markerColumn = 0;        // the grid column its tick is drawn in; 0 none
};
extern MainScreenState mainScreen;

// Row i (1-16) covers y 12 i + 16 to 12 i + 26.
constexpr int TrackRowTop(int row) {
    return 12 * row + 16;
}
constexpr int TrackRowBottom(int row) {
    return 12 * row + 26;
}
constexpr int TrackRowTextY(int row) {
    return 12 * row + 20;
}
// The first bar of the 16-bar page that holds bar.
constexpr int BarPageStart(int bar) {
    return bar - ((bar - 1) % GRID_COLUMNS);
}
// Left pixel column of grid column c (1-16).
int GridColumnX(int column);

// Cells, headers (with row 1), numbers and contents of rows first to last.
void DrawTrackRows(int first, int last);
void DrawTrackHeaders();
void DrawTrackRowCells(int row);
// The settings of the row's track from the song model (empty cells for a
// free slot).
void DrawTrackRowContents(int row);
// The COMMENT cell of a row with the text given (an entry in progress).
void DrawTrackComment(int row, std::string_view cp437);

// The grid page of firstVisibleBar: bar numbers above it, one cell per bar
// and row, an empty bar drawn differently from one holding events, and the
// marker's tick when its bar is on the page.
void DrawBarGrid();
void DrawBarGridHeader();
void DrawBarGridRow(int row);
// One cell of the grid, drawn over what is there (nothing for a bar beyond
// the track).
void DrawBarGridCell(int row, int column);
// The cell band of a row: y from its top to its bottom line.
constexpr int GridCellTop(int row) {
    return 12 * row + 17;
}
constexpr int GridCellBottom(int row) {
    return 12 * row + 25;
}
// Makes the page holding bar the visible one and redraws the grid when the
// page changes.
void ShowBarPage(int bar);

// The position marker: one tick on every row, in the text colour, at the
// column of its bar; showing it at a bar takes it from where it was drawn.
// Nothing is drawn while in pattern mode or event edit mode, or while the
// bar is not on the visible page (the grid shows it when it is again).
void ShowBarMarker(int bar);
void HideBarMarker();
// Pixel column of the tick for grid column c.
int BarMarkerX(int column);
