// The bar editor: a mode of the main screen in which the bar grid is the
// working surface. In group mode single filled bars are collected in the
// bar buffer and pasted one by one onto empty cells; in block mode a
// rectangle of bars over several tracks is copied, moved or emptied. Every
// command acts on the cell or panel item under the pointer.
#pragma once

#include <cstdint>

#include "song/bar_operations.h"

struct BarEditorState {
    bool barEditorOpen = false;
    bool groupMode = false;  // bars are collected in the bar buffer
    bool blockMode = false;  // a block across tracks is chosen
    BarBlock block;
    bool blockMade = false;         // the block has had its first extent
    bool blockHighlighted = false;  // its rectangle is drawn in the grid
    uint8_t shownBlockField = 0;    // the block-line number drawn as selected
};
extern BarEditorState barEditor;

// Block fields as the pointer selects them on the message line.
enum BlockField : uint8_t {
    BLOCK_FIELD_NONE = 0,
    BLOCK_FIELD_START_TRACK = 1,
    BLOCK_FIELD_START_BAR = 2,
    BLOCK_FIELD_END_TRACK = 3,
    BLOCK_FIELD_END_BAR = 4,
};

// What of the editor's own lies under the pointer (mouse coordinates, the
// hot spot below the arrow's tip).
enum class BarEditorTarget : uint8_t { NONE, BLOCK_FIELD, WASTE_BIN, GROUP_LABEL, BLOCK_LABEL };
struct BarEditorHit {
    BarEditorTarget target = BarEditorTarget::NONE;
    uint8_t blockField = BLOCK_FIELD_NONE;
};
BarEditorHit BarEditorHitTest(int x, int y);
// Draws the block-line number under the pointer as selected (the others
// plain); nothing when it is already so.
void ShowSelectedBlockField(uint8_t field);

// F3 on the main screen.
void EnterBarEditor();
// Esc.
void LeaveBarEditor();
// Enter, or a primary click, on a grid cell (track 1-16, bar).
void BarEditorCellCommand(int track, int bar);
// A secondary click on a grid cell.
void BarEditorSecondaryClick(int track, int bar);
// A click on the waste bin of the panel.
void BarEditorBinClick(bool primary);
// A click on a mode label of the panel.
void ChooseBarEditorMode(bool group);
// '+' or '-' on a block field; F5 on it; Left or Right from it.
void StepBlockField(int field, bool plus);
void KeyInBlockField(int field);
void MoveToNeighbourBlockField(int field, bool right);
// F1 and F2 while the editor is open.
void BarEditorLocate(bool toEnd);
// After a prompt of another part wrote over the message line or the grid.
void RestoreBarEditorScreen();

// Refusals of the main loop while the editor is open.
enum BarEditorRefusal : uint8_t {
    REFUSAL_LOOP_TRACK = 1,
    REFUSAL_F2_WITH_LOOP = 2,
    REFUSAL_MIX_TRACK = 3,
};
void ShowBarEditorRefusal(BarEditorRefusal kind);
