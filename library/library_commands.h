// The library's commands as the main loop and the mouse reach them: the
// option entries, patterns and banks, the bank window's transfer lists and
// the directory browser. Until the library is built each one is an empty
// operation.
#pragma once

#include <array>
#include <cstdint>

#include "song/pattern_files.h"

// The banks in memory and the bank window (library/bank_window.h).
constexpr int BANK_MEMORY_SLOTS = 8;
enum TransferOperation : uint8_t {
    TRANSFER_DELETE = 2,
    TRANSFER_RECEIVE = 3,
    TRANSFER_TRANSMIT = 4,
};
constexpr uint8_t LEFT_SLOT_COLUMN = 1, RIGHT_SLOT_COLUMN = 17;

// A bank in memory: its name (blank while the slot is free) and the names
// of its 32 patterns.
struct BankInMemory {
    BankName name;
    bool used = false;
    std::array<PatternName, BANK_SLOTS> names{};
};

struct TransferListState {
    bool transferListOpen = false;  // a DELETE/RECEIVE/TRANSMIT list is open
    // The bank window: the operation, the slot 1-32 and its column; the
    // keyboard works in the operation column until an operation is fixed.
    uint8_t transferOperation = TRANSFER_TRANSMIT;
    uint8_t selectedSlot = 1;
    uint8_t selectedColumn = LEFT_SLOT_COLUMN;
    bool operationFixed = false;
    int shownBank = -1;  // the bank slot on show, -1 none
    std::array<PatternName, BANK_SLOTS> bankWindowNames{};
    // Eight banks in memory, reused oldest first once all are filled.
    std::array<BankInMemory, BANK_MEMORY_SLOTS> bankSlots{};
    uint8_t nextBankSlot = 0;  // 0-8
    bool bankSlotsWrapped = false;
};
extern TransferListState transferLists;

// The mouse buttons are the shell's: it fills these in at start-up (a
// null entry leaves the entry undone).
constexpr uint8_t RIGHT_BUTTON_MINUS = 1, RIGHT_BUTTON_PLUS = 2;
struct OptionHooks {
    uint8_t (*rightButtonFunction)() = nullptr;  // 1: right is "-", 2: "+"
    void (*setRightButtonFunction)(uint8_t function) = nullptr;
    uint8_t (*mouseMoveSpeed)() = nullptr;  // 1-20
    void (*setMouseMoveSpeed)(uint8_t speed) = nullptr;
    // The whole screen drawn in the colours of the scheme, the OPTIONS
    // menu open over it again.
    void (*redrawScreen)() = nullptr;
};
extern OptionHooks optionHooks;
// Runs the OPTIONS entry of the letter; true when it is done (the window
// is then redrawn and the entry left), false when it stays chosen.
bool ChooseOptionEntry(char letter);
// The states the option window shows beside its entries (chase mode, MIDI
// thru).
void DrawOptionStates();
// OPTIONS "MIDI PATCH" with its table up (library/channel_table.h): "+",
// "-" and F5 are its own. True when a program changed: the track table
// shows the programs of the channels.
bool OptionTableActive();
bool StepOptionValue(bool plus);
bool KeyInOptionValue();
// MIDI THRU (T): switches the interface's thru and sends it at once.
void MidiThruStep();
// A page ended by a click off it waits for the button's release, so that
// the click does nothing more to what lies beneath.
void WaitForMouseRelease();
// COLOR SELECT (library/colour_select.cpp): true when the colours kept
// differ from those the page began with.
bool SelectColours();
// The song's channel settings sent to the instruments after a load: local,
// omni and poly mode of every channel, the programs, then the fine tuning.
void SendChannelTable();
// The fine tuning's data byte: 64 + tuning, kept within 0-127.
uint8_t TuningDataByte(int16_t tuning);
// Patterns and banks.
void CreatePattern();
void CreateBank();
void LoadPatternAt(int position);
void LoadBankAt(int position);
void LeavePatternMode();  // names the pattern first
// Puts back the engine settings saved when pattern mode began.
void RestorePatternModeSettings();
void NamePattern();
void StepPatternColumn(int column, bool plus);
void KeyInPatternColumn(int column);
// The bank window (library/bank_window.h).
void MoveInTransferList(uint8_t scanCode);
void CloseTransferList();
// The directory browser (library/directory_browser.h): Esc shows the
// parent directory, false at a drive root (the browser is then left); Up
// and Down move the selection, scrolling at the ends.
bool ShowParentDirectory();
void ScrollDirectoryList(bool down);
