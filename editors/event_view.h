// The drawing of event edit mode and the places of its parts: the view
// (note grid or value graph, the controller table, the parameter view), the
// keyboard strip or value scale to its left, the panel to its right.
// Coordinates are drawing coordinates; the mouse's are 7 lines lower.
#pragma once

#include <cstdint>

#include "editors/event_editor.h"

// The view's band of the screen.
constexpr int VIEW_TOP = 40, VIEW_BOTTOM = 235;
// The normal view: 12 rows of 12 pixels, the lowest ending at y 200.
constexpr int NORMAL_ROW_HEIGHT = 12, NORMAL_GRID_BOTTOM = 200;
// The expanded view: 49 rows of 4 pixels from y 40 to 235 (eight-pixel rows
// would not fit the 350 lines of the screen).
constexpr int EXPANDED_ROW_HEIGHT = 4, EXPANDED_GRID_BOTTOM = 235;
// The value graph: value v is a line from y 200 - v to y 200.
constexpr int GRAPH_BASE_Y = 200, GRAPH_TOP_Y = 73;
constexpr int READOUT_ROW = 4, SYSEX_READOUT_ROW = 16;
constexpr int POINTER_DROP = 7;  // the mouse's hot spot lies this far below the tip

int RowTop(int row);
int RowHeight();
int GridTop();
int GridBottom();
int PanelLeft();

// Everything of the mode: the first track row, the bar strip, the view and
// the panel.
void DrawEditorScreen();
// The view alone, for the class shown.
void DrawView();
void DrawNoteBox(const NoteBox& box, bool grabbed);
void DrawKeyboard();
void DrawNoteLabel();
void DrawValueLine(int column, int value);
void DrawControllerTable();
void DrawParameterView();
// The panel, or one of its parts.
void DrawPanel();
void DrawClassList();
void DrawChordLine();
void DrawVelocityField();
void DrawLengthField();
void DrawValueMarkers();
void DrawReadout(int value);  // -1 clears it
void DrawControllerLine();
// The edited track's row and its bar strip.
void DrawEditedTrackRow();
// The status line of the expanded view, or the legend back.
void DrawExpandedStatusLine(bool shown);
// The band the view lies on, cleared.
void ClearEditorArea();
