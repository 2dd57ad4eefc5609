// OPTIONS "MIDI PATCH": the song's channel table, one column per MIDI
// channel and a row for each of LOCAL MODE, OMNI MODE, POLY MODE, TUNING
// and PROG CHNG. It stays up while its entry is chosen: "+" and "-" (the
// mouse buttons) and F5 work on the cell under the pointer, and every
// change goes to the instruments at once and into the song, which keeps it
// when it is saved.
#pragma once

#include <cstdint>

#include "song/channel_table.h"

struct ChannelTableView {
    bool tableShown = false;
    uint8_t pointerRow = 0;      // the row under the pointer: ChannelTableRow + 1, 0 none
    uint8_t pointerChannel = 0;  // its channel 1-16, 0 none
};
extern ChannelTableView channelTable;

// Geometry: the columns of channels 1-16 from x 109, 30 apart, three text
// cells wide; the headings on text row 17 and the five rows below them.
constexpr int TABLE_FIRST_X = 109, TABLE_COLUMN_STEP = 30, TABLE_CELL_WIDTH = 24;
constexpr int TABLE_LABEL_X = 16;
constexpr int TABLE_HEADING_ROW = 17;
constexpr int TABLE_LEFT = 8, TABLE_RIGHT = 591;
constexpr int BOX_CHANNEL_TABLE = 13;

// Draws the table over the main screen, its background saved.
void ShowChannelTable();
// Puts back what lay beneath.
void CloseChannelTable();
// The mouse poll: the cell under the pointer's tip becomes the pointer's
// cell (none off the cells). True while the tip is over the table.
bool ChannelTablePointerAt(int x, int tipY);
// The cursor keys: the pointer onto the neighbouring cell (columns and
// rows step by one, no further than the table's edges); from off the cells
// onto channel 1's LOCAL MODE.
void MoveChannelTablePointer(int channelStep, int rowStep);
// "+" or "-" on the pointer's cell; F5 on its PROG CHNG cell asks for the
// program. True when a program changed (the track table shows programs).
bool StepChannelTableCell(bool up);
bool KeyInChannelTableCell();
// The messages of one setting of one channel (0-15), as a load sends them.
void SendChannelSetting(ChannelTableRow row, uint8_t channel);
