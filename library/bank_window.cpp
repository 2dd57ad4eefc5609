/*
 * Keeps banks of patterns in memory and runs the window that deletes, receives or transmits one
 * pattern of the bank on show. Work goes in two stages: first an operation is fixed, then a slot
 * is chosen and the operation runs on it; keys and mouse clicks both lead through FixOperation and
 * SelectSlot or RunOperation. Memory holds only the names of a bank, so each operation goes to the
 * bank's files, and the names are read again after a change. All of it shares transferLists, whose
 * shownBank is a valid index only while the window is open.
 */
#include "library/bank_window.h"

#include <string>

#include "library/library_commands.h"
#include "library/pattern_mode.h"
#include "platform/dosfs.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/mouse_services.h"
#include "shell/screen/small_font.h"
#include "shell/screen/text.h"
#include "song/bank_edit.h"
#include "song/pattern_memory.h"
#include "song/song_files.h"

TransferListState transferLists;

namespace {

constexpr int TEXT_OFFSET = 2;
constexpr int TITLE_Y = BANK_WINDOW_TOP + 6;
// The words are padded to this width so that "A PATTERN" starts at the same place on all three
// lines: "DELETE" gets three spaces, "TRANSMIT" one.
constexpr int OPERATION_WORD_CHARS = 9;  // "TRANSMIT " before "A PATTERN"
constexpr int MESSAGE_ROW = 17;
// Indexed by operation minus TRANSFER_DELETE, so the order here must follow the order of the
// operation codes.
constexpr const char* OPERATION_WORDS[3] = {"DELETE", "RECEIVE", "TRANSMIT"};

TransferListState& T() {
    return transferLists;
}

int Fill() {
    return SchemeColour(SCHEME_MENU_FILL);
}
int Ink() {
    return SchemeColour(SCHEME_MENU_TEXT);
}

int LineTop(int line) {
    return BANK_LINES_TOP + line * BANK_LINE_STEP;
}
int SlotX(int slot) {
    return slot <= BANK_LINES ? BANK_LEFT_COLUMN_X : BANK_RIGHT_COLUMN_X;
}
int SlotLine(int slot) {
    return (slot - 1) % BANK_LINES;
}

// An empty name counts as blank too, since the loop then finds no character to object to. Blank is
// how this window recognises an empty slot, both for drawing and before an operation.
bool BlankName(const PatternName& name) {
    for (char c : ShortStringView(name))
        if (c != ' ') return false;
    return true;
}

// A blank slot shows as "(--------)".
std::string ShownName(const PatternName& name) {
    return BlankName(name) ? std::string(UNNAMED_PATTERN) : std::string(ShortStringView(name));
}

// A line of the window, inverted when marked.
void DrawLine(int x, int line, int width, const std::string& cp437, bool marked) {
    // The bar starts one pixel left of the text and covers the whole line, so redrawing also wipes
    // the former text and marking. BankWindowAt tests for the same rectangle, so a change here
    // needs one there.
    const int top = LineTop(line);
    SetFillStyle(FILL_SOLID, marked ? Ink() : Fill());
    Bar(x - 1, top, x + width - 1, top + BANK_LINE_HEIGHT - 1);
    DrawSmallCp437(x, top + TEXT_OFFSET, 1, cp437, marked ? Fill() : Ink());
}

void DrawSlot(int slot) {
    // The selected slot is inverted only once the operation is fixed. Before that a selection
    // exists but does not show.
    const bool marked = T().operationFixed && slot == T().selectedSlot;
    DrawLine(SlotX(slot), SlotLine(slot), BANK_NAME_WIDTH, ShownName(T().bankWindowNames[slot - 1]),
             marked);
}

void DrawOperation(uint8_t operation) {
    std::string text = OPERATION_WORDS[operation - TRANSFER_DELETE];
    text.resize(OPERATION_WORD_CHARS, ' ');
    text += "A PATTERN";
    DrawLine(BANK_OPERATION_X, operation - TRANSFER_DELETE, BANK_OPERATION_WIDTH, text,
             operation == T().transferOperation);
}

void DrawWindow() {
    const TransferListState& t = T();
    SetFillStyle(FILL_SOLID, Fill());
    Bar(BANK_WINDOW_LEFT + 1, BANK_WINDOW_TOP + 1, BANK_WINDOW_RIGHT - 1, BANK_WINDOW_BOTTOM - 1);
    DrawSmallCp437(BANK_LEFT_COLUMN_X, TITLE_Y, 1,
                   "BANK: " + std::string(ShortStringView(t.bankSlots[t.shownBank].name)), Ink());
    // DrawSlot and DrawOperation take their marks from the shared state, so the state must be set
    // before the window is drawn.
    for (int slot = 1; slot <= BANK_SLOTS; ++slot) DrawSlot(slot);
    for (uint8_t op = TRANSFER_DELETE; op <= TRANSFER_TRANSMIT; ++op) DrawOperation(op);
}

// The pointer on the selection: the operation until it is fixed, then the
// slot.
void PointerToSelection() {
    if (!mouseStatus.mousePresent) return;
    const TransferListState& t = T();
    if (t.operationFixed)
        SetMousePosition(SlotX(t.selectedSlot) + 4,
                         LineTop(SlotLine(t.selectedSlot)) + 4 + ARROW_HOT_Y);
    else
        SetMousePosition(BANK_OPERATION_X + 4,
                         LineTop(t.transferOperation - TRANSFER_DELETE) + 4 + ARROW_HOT_Y);
}

// The new selection is stored before either slot is drawn, because DrawSlot compares with
// selectedSlot: the old slot then loses its mark and the new one gets it.
void SelectSlot(int slot) {
    const int old = T().selectedSlot;
    T().selectedSlot = static_cast<uint8_t>(slot);
    T().selectedColumn = slot <= BANK_LINES ? LEFT_SLOT_COLUMN : RIGHT_SLOT_COLUMN;
    DrawSlot(old);
    DrawSlot(slot);
}

void FixOperation(uint8_t operation) {
    const uint8_t old = T().transferOperation;
    T().transferOperation = operation;
    T().operationFixed = true;
    DrawOperation(old);
    DrawOperation(operation);
    // The selected slot is redrawn because operationFixed has just made its mark visible.
    DrawSlot(T().selectedSlot);
}

// The names of the bank on show, in memory and in the window, from its
// files after a change.
void ReloadShownNames() {
    TransferListState& t = T();
    BankInMemory& bank = t.bankSlots[t.shownBank];
    BankRecords records;
    // If the bank cannot be read, the names already in memory stay and are shown again.
    if (ReadBank(bank.name, records) == DOS_OK)
        for (int k = 0; k < BANK_SLOTS; ++k) bank.names[k] = records[k].name;
    t.bankWindowNames = bank.names;
}

void ShowError(int error) {
    if (error == DOS_READ_ERROR)
        ShowTimedMessage(8, MESSAGE_ROW, " DIE BANK IST BESCHÄDIGT : NICHTS GEÄNDERT ! ");
    else
        ShowTimedMessage(8, MESSAGE_ROW, " DIE BANK KANN NICHT GESCHRIEBEN WERDEN ! ");
}

void DeleteSelectedSlot() {
    TransferListState& t = T();
    const int slot = t.selectedSlot;
    const PatternName name = t.bankWindowNames[slot - 1];
    if (BlankName(name)) {
        ShowTimedMessage(8, MESSAGE_ROW, " DIESER PLATZ DER BANK IST LEER ! ");
        return;
    }
    const std::string question =
        "  WOLLEN SIE DEN PATTERN " + std::string(ShortStringView(name)) + " LÖSCHEN ? (J/N) ";
    if (AskYesNo(8, MESSAGE_ROW, question) != 'J') return;
    const int error = DeleteBankSlot(t.bankSlots[t.shownBank].name, slot);
    // After an error the names are still reloaded, so the window shows what the files hold now, if
    // they can be read.
    if (error != DOS_OK) ShowError(error);
    ReloadShownNames();
    DrawSlot(slot);
}

// TRANSMIT: the pattern in memory into the selected slot, after a question
// when the slot holds another.
void TransmitToSelectedSlot() {
    TransferListState& t = T();
    const int slot = t.selectedSlot;
    const PatternName& name = patternMemory.currentPattern.name;
    if (IsUnnamedPattern(name)) {
        ShowTimedMessage(8, MESSAGE_ROW, " KEIN BENANNTER PATTERN IM SPEICHER ! ");
        return;
    }
    // The old name is only needed for the question; a blank slot is filled without asking.
    const PatternName old = t.bankWindowNames[slot - 1];
    if (!BlankName(old)) {
        const std::string question = "  PLATZ " + std::to_string(slot) + " : " +
                                     std::string(ShortStringView(old)) + " ÜBERSCHREIBEN ? (J/N) ";
        if (AskYesNo(8, MESSAGE_ROW, question) != 'J') return;
    }
    PatternDescriptor descriptor;
    std::vector<uint8_t> stream;
    TakePatternFromMemory(descriptor, stream);
    const int error = StoreInBankSlot(t.bankSlots[t.shownBank].name, slot, descriptor, stream);
    // A failed store returns before PatternStored, so the pattern in memory is not reported as
    // stored when it is not.
    if (error != DOS_OK) {
        ShowError(error);
        return;
    }
    PatternStored();
    ReloadShownNames();
    DrawSlot(slot);
}

// RECEIVE: the selected slot's pattern into memory, in pattern mode.
void ReceiveFromSelectedSlot() {
    TransferListState& t = T();
    const int slot = t.selectedSlot;
    if (BlankName(t.bankWindowNames[slot - 1])) {
        ShowTimedMessage(8, MESSAGE_ROW, " DIESER PLATZ DER BANK IST LEER ! ");
        return;
    }
    // The stream is read from the files now, as memory has only the names. Reading comes before
    // MayDropPatternInMemory, so a damaged bank never costs the user the pattern in memory.
    const BankName bank = t.bankSlots[t.shownBank].name;
    BankRecords records;
    std::vector<uint8_t> stream;
    int error = ReadBank(bank, records);
    if (error == DOS_OK) error = ReadPatternStream(bank, records, slot, stream);
    if (error != DOS_OK) {
        ShowTimedMessage(8, MESSAGE_ROW, " DIE BANK IST BESCHÄDIGT ! ");
        return;
    }
    if (!MayDropPatternInMemory()) return;
    if (!PutPatternInMemory(records[slot - 1], stream)) {
        ShowTimedMessage(8, MESSAGE_ROW, PATTERN_NO_MEMORY);
        return;
    }
    // Pattern mode closes the menu, and the window with it.
    EnterPatternMode();
}

void RunOperation() {
    switch (T().transferOperation) {
        case TRANSFER_DELETE:
            DeleteSelectedSlot();
            break;
        case TRANSFER_RECEIVE:
            ReceiveFromSelectedSlot();
            break;
        case TRANSFER_TRANSMIT:
            TransmitToSelectedSlot();
            break;
        default:
            break;
    }
}

// The bank slot a bank goes into, after the question when all eight are
// taken; -1 when the answer is not J.
int PlaceForBank(const BankName& name) {
    TransferListState& t = T();
    if (!t.bankSlotsWrapped) {
        const int place = t.nextBankSlot;
        if (++t.nextBankSlot == BANK_MEMORY_SLOTS) t.bankSlotsWrapped = true;
        return place;
    }
    const std::string newName(ShortStringView(name));
    const int place = t.nextBankSlot % BANK_MEMORY_SLOTS;
    const std::string oldName(ShortStringView(t.bankSlots[place].name));
    const std::string question =
        t.nextBankSlot == BANK_MEMORY_SLOTS
            ? " ERSETZE BANK " + oldName + " IM SPEICHER DURCH BANK " + newName + " ? (J/N)"
            : "   ERSETZE BANK  " + oldName + " IM SPEICHER DURCH BANK  " + newName + " ? (J/N)";
    if (AskYesNo(3, MESSAGE_ROW, question) != 'J') return -1;
    t.nextBankSlot = static_cast<uint8_t>(place + 1);
    return place;
}

}  // namespace

void ForgetBanksInMemory() {
    // The window is closed first, while shownBank still refers to a bank that exists.
    CloseTransferList();
    TransferListState& t = T();
    t.bankSlots = {};
    t.nextBankSlot = 0;
    t.bankSlotsWrapped = false;
}

// The position counts from 1 in the bank list, and one outside the list is ignored. A bank already
// in memory is shown from there without reading its files, so it never takes a second place.
void LoadBankAt(int position) {
    if (position < 1 || position > libraryLists.bankCount) return;
    const BankName name = libraryLists.bankList[position - 1].name;
    TransferListState& t = T();
    for (int k = 0; k < BANK_MEMORY_SLOTS; ++k) {
        if (t.bankSlots[k].used && SameBankName(t.bankSlots[k].name, name)) {
            ShowBankWindow(k);
            return;
        }
    }
    // Read first: a bank that cannot be read takes no place of another.
    if (!IsSafeBankName(name)) {
        ShowTimedMessage(8, MESSAGE_ROW, " UNGÜLTIGER BANKNAME : DIE BANK WIRD NICHT GELESEN ! ");
        return;
    }
    BankRecords records;
    // The repair count is a running total shared with other readers, so only its change across
    // ReadBank tells whether this bank was repaired.
    const uint32_t repairsBefore = songFiles.repairCount;
    const int error = ReadBank(name, records);
    const bool repaired = songFiles.repairCount != repairsBefore;
    if (error == DOS_FILE_NOT_FOUND || error == DOS_PATH_NOT_FOUND) {
        ShowTimedMessage(
            8, MESSAGE_ROW,
            " DIE BANK " + std::string(ShortStringView(name)) + " IST NICHT VORHANDEN ! ");
        return;
    }
    if (error != DOS_OK) {
        ShowTimedMessage(8, MESSAGE_ROW, " DIE BANK IST BESCHÄDIGT ! ");
        return;
    }
    // This may move nextBankSlot on, so it comes after the checks that can still fail. When the
    // user declines, the window on show stays as it was.
    const int place = PlaceForBank(name);
    if (place < 0) return;
    // Closed before the place is overwritten, which may be that of the bank on show;
    // ShowBankWindow then opens the box anew.
    if (t.transferListOpen) CloseTransferList();
    BankInMemory& bank = t.bankSlots[place];
    bank.name = name;
    bank.used = true;
    for (int k = 0; k < BANK_SLOTS; ++k) bank.names[k] = records[k].name;
    // Values out of their ranges were brought into them as the bank was read.
    if (repaired)
        ShowTimedMessage(8, MESSAGE_ROW, " UNGÜLTIGE WERTE IN DER BANK WURDEN KORRIGIERT ! ");
    ShowBankWindow(place);
}

void ShowBankWindow(int bankSlot) {
    TransferListState& t = T();
    if (bankSlot < 0 || bankSlot >= BANK_MEMORY_SLOTS || !t.bankSlots[bankSlot].used) return;
    // A window already open keeps its box and only changes its contents, so each OpenBox is
    // matched by the single CloseBox in CloseTransferList.
    if (!t.transferListOpen) {
        DefineBoxPixels(BOX_BANK_WINDOW, BANK_WINDOW_LEFT, BANK_WINDOW_TOP, BANK_WINDOW_RIGHT,
                        BANK_WINDOW_BOTTOM);
        SetFillStyle(FILL_SOLID, Fill());
        OpenBox(BOX_BANK_WINDOW, true);
    }
    t.shownBank = bankSlot;
    t.bankWindowNames = t.bankSlots[bankSlot].names;
    t.transferListOpen = true;
    // Another bank starts from the first stage again, with TRANSMIT proposed and slot 1 selected,
    // so an operation fixed for the former bank cannot run on this one.
    t.transferOperation = TRANSFER_TRANSMIT;
    t.operationFixed = false;
    t.selectedSlot = 1;
    t.selectedColumn = LEFT_SLOT_COLUMN;
    DrawWindow();
    PointerToSelection();
}

void CloseTransferList() {
    TransferListState& t = T();
    if (!t.transferListOpen) return;
    CloseBox(BOX_BANK_WINDOW);
    t.transferListOpen = false;
    t.operationFixed = false;
    t.shownBank = -1;
}

// Up and down move among the operations until one is fixed, then among the slots. They stop at the
// ends of a column instead of passing into the other; left and right keep the line, so right from
// slot 1 gives slot 1 + BANK_LINES. Other keys change nothing but still put the pointer back on
// the selection.
void MoveInTransferList(uint8_t scanCode) {
    TransferListState& t = T();
    if (!t.transferListOpen) return;
    if (!t.operationFixed) {
        uint8_t op = t.transferOperation;
        if (scanCode == SCAN_UP && op > TRANSFER_DELETE) --op;
        if (scanCode == SCAN_DOWN && op < TRANSFER_TRANSMIT) ++op;
        if (op != t.transferOperation) {
            const uint8_t old = t.transferOperation;
            t.transferOperation = op;
            DrawOperation(old);
            DrawOperation(op);
        }
    } else {
        int slot = t.selectedSlot;
        const int line = SlotLine(slot);
        if (scanCode == SCAN_UP && line > 0) --slot;
        if (scanCode == SCAN_DOWN && line < BANK_LINES - 1) ++slot;
        if (scanCode == SCAN_RIGHT && slot <= BANK_LINES) slot += BANK_LINES;
        if (scanCode == SCAN_LEFT && slot > BANK_LINES) slot -= BANK_LINES;
        if (slot != t.selectedSlot) SelectSlot(slot);
    }
    PointerToSelection();
}

// The first call fixes the operation, and later calls run it on the selected slot. It stays fixed
// afterwards, so the same operation can be repeated on other slots.
void ChooseInTransferList() {
    if (!T().transferListOpen) return;
    if (!T().operationFixed) {
        FixOperation(T().transferOperation);
        PointerToSelection();
        return;
    }
    RunOperation();
    // RECEIVE may have closed the window by entering pattern mode, so the state is checked again
    // before the pointer is moved.
    if (T().transferListOpen) PointerToSelection();
}

BankWindowHit BankWindowAt(int x, int tipY) {
    BankWindowHit hit;
    if (!T().transferListOpen || x < BANK_WINDOW_LEFT || x > BANK_WINDOW_RIGHT ||
        tipY < BANK_WINDOW_TOP || tipY > BANK_WINDOW_BOTTOM)
        return hit;
    hit.inside = true;
    // Above the lines, in the gap between two of them or beside the columns, the hit is inside the
    // window but names no slot and no operation.
    if (tipY < BANK_LINES_TOP) return hit;
    const int line = (tipY - BANK_LINES_TOP) / BANK_LINE_STEP;
    if (line >= BANK_LINES || tipY - LineTop(line) >= BANK_LINE_HEIGHT) return hit;
    if (x >= BANK_LEFT_COLUMN_X - 1 && x < BANK_LEFT_COLUMN_X + BANK_NAME_WIDTH)
        hit.slot = static_cast<uint8_t>(line + 1);
    else if (x >= BANK_RIGHT_COLUMN_X - 1 && x < BANK_RIGHT_COLUMN_X + BANK_NAME_WIDTH)
        hit.slot = static_cast<uint8_t>(line + 1 + BANK_LINES);
    else if (x >= BANK_OPERATION_X - 1 && x < BANK_OPERATION_X + BANK_OPERATION_WIDTH && line < 3)
        hit.operation = static_cast<uint8_t>(TRANSFER_DELETE + line);
    return hit;
}

// A click on an operation fixes it, or changes the one already fixed. A click on a slot runs the
// fixed operation at once; with none fixed it only moves the selection, which shows once an
// operation is fixed.
void ClickInBankWindow(const BankWindowHit& hit) {
    if (!T().transferListOpen) return;
    if (hit.operation != 0) {
        FixOperation(hit.operation);
    } else if (hit.slot != 0 && T().operationFixed) {
        SelectSlot(hit.slot);
        RunOperation();
    } else if (hit.slot != 0) {
        SelectSlot(hit.slot);
    }
}
