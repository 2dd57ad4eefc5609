// The banks in memory and the bank window of LOAD "A BANK OF PATTERNS":
// the 32 pattern names of a bank in two columns beside the operations
// DELETE, RECEIVE and TRANSMIT "A PATTERN". The keyboard first picks an
// operation (Up, Down, Enter), then a slot (Up, Down, Left, Right) and
// Enter runs the operation on it: DELETE empties the slot after a
// question, RECEIVE loads the slot's pattern into memory, TRANSMIT stores
// the pattern in memory in the slot. CREATE "A BANK OF PATTERNS" asks the
// name of a new bank. State: transferLists (library/library_commands.h).
#pragma once

#include <cstdint>

// Window geometry (pixels). Slot line j (0-15) of a column covers y
// BANK_LINES_TOP + 9 j to + 7; the operation lines are lines 0 to 2 of
// the operation column.
constexpr int BANK_WINDOW_LEFT = 372, BANK_WINDOW_RIGHT = 636;
constexpr int BANK_WINDOW_TOP = 12;
constexpr int BANK_LINES_TOP = BANK_WINDOW_TOP + 18;
constexpr int BANK_LINE_STEP = 9;
constexpr int BANK_LINE_HEIGHT = 8;
constexpr int BANK_LINES = 16;
constexpr int BANK_WINDOW_BOTTOM = BANK_LINES_TOP + BANK_LINES * BANK_LINE_STEP + 3;
constexpr int BANK_LEFT_COLUMN_X = BANK_WINDOW_LEFT + 8;
constexpr int BANK_RIGHT_COLUMN_X = BANK_LEFT_COLUMN_X + 66;
constexpr int BANK_OPERATION_X = BANK_RIGHT_COLUMN_X + 72;
constexpr int BANK_NAME_WIDTH = 61;
constexpr int BANK_OPERATION_WIDTH = 109;
constexpr int BOX_BANK_WINDOW = 13;
constexpr int BOX_BANK_NAME = 15;

// What of the bank window lies under a point (the arrow's tip).
struct BankWindowHit {
    bool inside = false;
    uint8_t operation = 0;  // TRANSFER_DELETE to TRANSFER_TRANSMIT, 0 none
    uint8_t slot = 0;       // 1-32, 0 none
};
BankWindowHit BankWindowAt(int x, int tipY);
// A click on an operation fixes it; a click on a slot selects it and runs
// the fixed operation on it.
void ClickInBankWindow(const BankWindowHit& hit);
// Enter: fixes the operation, or runs it on the selected slot.
void ChooseInTransferList();
// Shows the bank of bank slot 0-7.
void ShowBankWindow(int bankSlot);
// Empties the banks in memory (a change of directory: their files are
// elsewhere).
void ForgetBanksInMemory();
