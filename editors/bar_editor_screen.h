// The bar editor's drawing, inside the editors: the message line (the
// editor line with the buffer count, the block line, the refusals), the
// panel that stands in for the bar-count row, the buffer markers and the
// block's highlight in the grid.
#pragma once

#include <cstdint>

#include "song/bar_operations.h"

// The message line as the editor uses it.
constexpr int MESSAGE_LINE_Y = 226;
constexpr int EDITOR_LINE_X = 56;
constexpr int BLOCK_LINE_X = 24;
constexpr int BUFFER_COUNT_X = 376;
// Text columns of the block line's four numbers.
constexpr int BLOCK_FIELD_COLUMNS[5] = {0, 25, 36, 61, 72};

void ClearMessageLine(bool highlighted);
// "TAKTEDITOR (ENDE: ESC)" and the buffer count; in English after the
// refusals of the main loop.
void DrawEditorLine(bool english = false);
void DrawBufferCount();
void DrawBlockLine(bool english = false);
void DrawBlockNumber(uint8_t field, bool selected);

// The panel: mode labels, the head of the buffer, the waste bin.
int PanelBase();
void DrawEditorPanel();
void DrawBufferHead();
void ClearEditorPanel();

// Markers of the buffered bars that the grid shows.
void DrawBufferMarker(uint16_t track, uint16_t bar, bool shown);
void DrawBufferMarkers();
void ShowBlockHighlight();
void HideBlockHighlight();
// The grid redrawn with the editor's markers and highlight.
void RedrawEditorGrid();

// Refusals on the message line, each followed by the line it replaced.
void ShowBlockRefusal(TransferRefusal code, bool copy);
void ShowGroupSignatureRefusal(bool copy);
void ShowTooManyBars();
// "WOLLEN SIE DIE TAKTGRUPPE LÖSCHEN ? (J/N)": 'J', 'N' or Esc.
uint8_t AskEmptyBlock();
