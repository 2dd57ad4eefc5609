// CREATE "A BANK OF PATTERNS": the name of the new bank, asked over the
// CREATE menu in a box that gives back what it covers.
#include <string>

#include "library/bank_window.h"
#include "library/library_commands.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/name_entry.h"
#include "shell/screen/text.h"
#include "song/bank_edit.h"
#include "song/song_files.h"

namespace {

// "ENTER THE NAME:" at x 16, y 44 and "NAME:" at x 16, y 58: text cells
// (3, 4) and (3, 5); the name follows "NAME: ".
constexpr int TEXT_COLUMN = 3;
constexpr int TITLE_ROW = 4, NAME_ROW = 5;
constexpr int NAME_COLUMN = TEXT_COLUMN + 6;
constexpr int BOX_LEFT_COLUMN = 2, BOX_RIGHT_COLUMN = 30;

int Fill() {
    return SchemeColour(SCHEME_MENU_FILL);
}
int Ink() {
    return SchemeColour(SCHEME_MENU_TEXT);
}

void ClearBox() {
    SetFillStyle(FILL_SOLID, Fill());
    Bar(CellX(BOX_LEFT_COLUMN) + 1, CellY(TITLE_ROW) - 5, CellX(BOX_RIGHT_COLUMN + 1) - 2,
        CellY(NAME_ROW) + 12);
}

// Up to 8 characters a file name may hold, in upper case; false on Esc.
bool EnterBankName(std::string& name) {
    const NameField field{.column = NAME_COLUMN,
                          .row = NAME_ROW,
                          .length = BANK_NAME_LENGTH,
                          .cursorColour = Ink(),
                          .inkColour = Ink(),
                          .fillColour = Fill(),
                          .eraseCursor = true,
                          .accepts = IsSongNameCharacter};
    return EnterDosName(field, name);
}

}  // namespace

void CreateBank() {
    DefineBoxPixels(BOX_BANK_NAME, CellX(BOX_LEFT_COLUMN), CellY(TITLE_ROW) - 6,
                    CellX(BOX_RIGHT_COLUMN + 1) - 1, CellY(NAME_ROW) + 13);
    SetFillStyle(FILL_SOLID, Fill());
    OpenBox(BOX_BANK_NAME, true);
    for (;;) {
        ClearBox();
        DrawCellText(TEXT_COLUMN, TITLE_ROW, "ENTER THE NAME:", Ink());
        DrawCellText(TEXT_COLUMN, NAME_ROW, "NAME:", Ink());
        std::string name;
        if (!EnterBankName(name) || name.empty()) break;
        int error = 0;
        const NewBankResult result =
            CreateBankFiles(MakeShortString<BANK_NAME_LENGTH>(name), error);
        if (result == NewBankResult::MADE) break;
        ClearBox();
        if (result == NewBankResult::EXISTS)
            DrawCellText(TEXT_COLUMN, TITLE_ROW, "DER NAME EXISTIERT SCHON ! ", Ink());
        else if (result == NewBankResult::BAD_NAME)
            DrawCellText(TEXT_COLUMN, TITLE_ROW, "UNGÜLTIGER NAME ! ", Ink());
        else
            DrawCellText(TEXT_COLUMN, TITLE_ROW, "BANK NICHT ANGELEGT ! ", Ink());
        DrawCellText(TEXT_COLUMN, NAME_ROW, "NOCH EINMAL ? (J,N)", Ink());
        WaitForKey();
        const uint8_t key = ReadKey();
        if (key == 0) ReadKey();  // a two-byte key asks again as well
        if (key == 'N' || key == 'n') break;
    }
    CloseBox(BOX_BANK_NAME);
}
