/*
 * Lists a directory in a scrolling window, lets the user walk through directories and drives, and
 * makes new directories. All functions share directoryBrowser, where the selected entry is
 * browseList[browseTop + browseLine]. Each change of the path shown goes through ShowDirectory,
 * which reads the list again and selects its first entry, while scrolling and paging only move the
 * two indexes and redraw the lines. Looking at a parent or another drive leaves the current DOS
 * directory alone. Entering a directory changes it through ChangeDirectory first, and the window
 * follows only if that succeeds.
 */
#include "library/directory_browser.h"

#include "library/bank_window.h"
#include "library/library_commands.h"
#include "platform/dosfs.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/name_entry.h"
#include "shell/screen/small_font.h"
#include "shell/screen/text.h"
#include "song/pattern_files.h"
#include "song/song_files.h"
#include "song/song_index.h"

DirectoryBrowserState directoryBrowser;

namespace {

constexpr int TEXT_X = BROWSE_LEFT + 8;
constexpr int CURRENT_DIR_Y = BROWSE_TOP + 6;
constexpr int DRIVE_FIELD_Y = BROWSE_TOP + 17;
constexpr int DRIVE_COLUMN_STEP = 5 * SMALL_CHAR_ADVANCE;  // "A:   D:"
constexpr int TEXT_OFFSET = 2;
constexpr int DIR_LINE_Y = BROWSE_LIST_TOP + BROWSE_LINES * BROWSE_LINE_STEP + 6;
constexpr int BROWSE_BOTTOM = DIR_LINE_Y + 12;
constexpr int LINE_WIDTH = BROWSE_RIGHT - 8 - TEXT_X;
// Characters of a path that fit after its label.
constexpr int PATH_CHARS = (BROWSE_RIGHT - 8 - TEXT_X) / SMALL_CHAR_ADVANCE - 14;

// MAKE DIRECTORY's box: its texts at column 24 (x 184), rows 6 to 8 (y 72
// to 100).
constexpr int OPTION_COLUMN = 24;
constexpr int OPTION_FIRST_COLUMN = 23, OPTION_LAST_COLUMN = 56;
constexpr int NAME_ROW = 6, PATH_ROW = 8;
// The path in this box is cut after its first 20 characters, unlike Fitted, which keeps the end.
constexpr int PATH_SHOWN = 20;
constexpr const char* NAME_PROMPT = "MAKE DIRECTORY    : ";
// The 20 is the length of NAME_PROMPT, so the field starts right behind it; change both together.
constexpr int NAME_FIELD_COLUMN = OPTION_COLUMN + 20;

DirectoryBrowserState& B() {
    return directoryBrowser;
}

int Fill() {
    return SchemeColour(SCHEME_MENU_FILL);
}
int Ink() {
    return SchemeColour(SCHEME_MENU_TEXT);
}

// The tail of a long path, so that its last directories show.
std::string Fitted(const std::string& path, int chars) {
    if (static_cast<int>(path.size()) <= chars) return path;
    // The two dots count towards chars, which must be at least 2. With chars 10,
    // "C:\SONGS\OLD\BASS" (17 characters) is cut from position 17 - 8 = 9 and gives "..OLD\BASS".
    return ".." + path.substr(path.size() - static_cast<std::size_t>(chars - 2));
}

std::string LineText(const BrowseEntry& e) {
    return e.kind == BrowseKind::DIRECTORY ? e.name + " < DIR >" : e.name;
}

void DrawDriveField() {
    static const char* const LINES[3] = {"A:   D:", "B:   E: ", "C:   F:"};
    for (int row = 0; row < 3; ++row)
        DrawSmallText(TEXT_X, DRIVE_FIELD_Y + row * BROWSE_LINE_STEP + TEXT_OFFSET, 1, LINES[row],
                      Ink());
    // Drives run down the columns, three to each: E is 4, so column 4 / 3 = 1 and row 4 % 3 = 1.
    // BrowserAt turns a click back with column * 3 + row.
    const int n = B().browsePath[0] - 'A';
    const int x = TEXT_X + (n / 3) * DRIVE_COLUMN_STEP;
    const int y = DRIVE_FIELD_Y + (n % 3) * BROWSE_LINE_STEP;
    // The current drive is drawn a second time over a bar, with ink and fill exchanged.
    SetFillStyle(FILL_SOLID, Ink());
    Bar(x - 1, y, x + 2 * SMALL_CHAR_ADVANCE - 1, y + 7);
    const char cell[3] = {B().browsePath[0], ':', 0};
    DrawSmallText(x, y + TEXT_OFFSET, 1, cell, Fill());
}

// Each line is filled over its full width before its text, also those past the end of the list, so
// a shorter name or list leaves no remains. An empty list shows no selection bar.
void DrawLines() {
    const DirectoryBrowserState& b = B();
    for (int line = 0; line < BROWSE_LINES; ++line) {
        const int top = BROWSE_LIST_TOP + line * BROWSE_LINE_STEP;
        const std::size_t entry = std::size_t{b.browseTop} + static_cast<std::size_t>(line);
        const bool selected = line == b.browseLine && entry < b.browseList.size();
        SetFillStyle(FILL_SOLID, selected ? Ink() : Fill());
        Bar(TEXT_X - 1, top, TEXT_X + LINE_WIDTH, top + 7);
        if (entry < b.browseList.size())
            DrawSmallCp437(TEXT_X, top + TEXT_OFFSET, 1, LineText(b.browseList[entry]),
                           selected ? Fill() : Ink());
    }
}

void DrawWindow() {
    SetFillStyle(FILL_SOLID, Fill());
    // Clears everything inside the frame, because the drive field and the current directory are
    // drawn only for a drive root and must vanish on the way down.
    Bar(BROWSE_LEFT + 1, BROWSE_TOP + 1, BROWSE_RIGHT - 1, BROWSE_BOTTOM - 1);
    if (IsDriveRoot(B().browsePath)) {
        DrawSmallText(TEXT_X, CURRENT_DIR_Y, 1,
                      "CURRENT DIR : " + Fitted(DosGetCurrentDir(), PATH_CHARS), Ink());
        DrawDriveField();
    }
    DrawLines();
    // "DIR : " is 8 characters shorter than "CURRENT DIR : ", for which PATH_CHARS is reckoned, so
    // 8 more of the path fit.
    DrawSmallText(TEXT_X, DIR_LINE_Y, 1, "DIR : " + Fitted(B().browsePath, PATH_CHARS + 8), Ink());
}

// Null when the list is empty. The pointer leads into browseList and is dead once ShowDirectory
// has replaced the list.
const BrowseEntry* SelectedEntry() {
    const DirectoryBrowserState& b = B();
    const std::size_t entry = std::size_t{b.browseTop} + b.browseLine;
    return entry < b.browseList.size() ? &b.browseList[entry] : nullptr;
}

// The highest browseTop that still fills the window; 0 when all entries fit.
int LastTop() {
    return B().browseCount > BROWSE_LINES ? B().browseCount - BROWSE_LINES : 0;
}

void StartBrowsePath() {
    if (!IsBrowsePath(B().browsePath)) B().browsePath = DosGetCurrentDir();
    if (!IsBrowsePath(B().browsePath)) B().browsePath = "C:\\";
}

}  // namespace

void ShowDirectory(const std::string& path) {
    DirectoryBrowserState& b = B();
    if (!IsBrowsePath(path)) return;
    // The argument may be browsePath itself, as in OpenDirectoryBrowser; assigning a string to
    // itself leaves it as it was.
    b.browsePath = path;
    b.browseList = ListDirectory(path);
    // browseCount has 16 bits, so a longer list is cut to 65535 entries. The list is resized to
    // match, since some functions test the count and others the list's size.
    b.browseCount = static_cast<uint16_t>(std::min<std::size_t>(b.browseList.size(), 65535));
    b.browseList.resize(b.browseCount);
    b.browseTop = 0;
    b.browseLine = 0;
    // The box is opened only for the first directory; later ones are drawn into it, so one
    // CloseBox is enough.
    if (!b.browserShown) {
        DefineBoxPixels(BOX_BROWSER, BROWSE_LEFT, BROWSE_TOP, BROWSE_RIGHT, BROWSE_BOTTOM);
        SetFillStyle(FILL_SOLID, Fill());
        OpenBox(BOX_BROWSER, true);
        b.browserShown = true;
    }
    DrawWindow();
}

void OpenDirectoryBrowser() {
    B().browsePath = DosGetCurrentDir();
    StartBrowsePath();
    ShowDirectory(B().browsePath);
}

void CloseDirectoryBrowser() {
    if (!B().browserShown) return;
    CloseBox(BOX_BROWSER);
    B().browserShown = false;
}

bool ShowParentDirectory() {
    if (!B().browserShown || IsDriveRoot(B().browsePath)) return false;
    ShowDirectory(ParentPath(B().browsePath));
    return true;
}

void ScrollDirectoryList(bool down) {
    DirectoryBrowserState& b = B();
    if (!b.browserShown || b.browseCount == 0) return;
    if (down) {
        if (b.browseLine < BROWSE_LINES - 1) {
            if (b.browseTop + b.browseLine + 1 < b.browseCount) ++b.browseLine;
        } else if (b.browseTop < LastTop()) {
            ++b.browseTop;
        }
    } else if (b.browseLine > 0) {
        --b.browseLine;
    } else if (b.browseTop > 0) {
        --b.browseTop;
    }
    DrawLines();
}

// Moves the top of the list and leaves the selection on its window line. Other scan codes return
// false with nothing changed.
bool PageDirectoryList(uint8_t scanCode) {
    DirectoryBrowserState& b = B();
    if (!b.browserShown) return false;
    int top = b.browseTop;
    switch (scanCode) {
        case SCAN_PGDN:
            top = std::min(top + BROWSE_LINES, LastTop());
            break;
        case SCAN_PGUP:
            top = std::max(top - BROWSE_LINES, 0);
            break;
        case SCAN_HOME:
            top = 0;
            break;
        case SCAN_END:
            top = LastTop();
            break;
        default:
            return false;
    }
    b.browseTop = static_cast<uint16_t>(top);
    // Holds for an empty list, where the line must become 0: a count less one would be -1 and wrap
    // to 255 in the 8-bit field.
    if (b.browseTop + b.browseLine >= b.browseCount)
        b.browseLine =
            static_cast<uint8_t>(b.browseCount > 0 ? b.browseCount - 1 - b.browseTop : 0);
    DrawLines();
    return true;
}

void StepBrowseDrive(bool next) {
    if (!B().browserShown || !IsDriveRoot(B().browsePath)) return;
    char drive = B().browsePath[0];
    // Tries each of A to F once, wrapping at the ends and passing over drives that do not answer.
    // From C with only A, C and F present, next tries D and E and shows F. The sixth try is the
    // starting drive, so a lone drive is simply read again.
    for (int tries = 0; tries < 6; ++tries) {
        drive =
            next ? (drive == 'F' ? 'A' : char(drive + 1)) : (drive == 'A' ? 'F' : char(drive - 1));
        const std::string root = std::string(1, drive) + ":\\";
        if (DosDirectoryExists(root.c_str())) {
            ShowDirectory(root);
            return;
        }
    }
}

int ChangeDirectory(const std::string& path) {
    if (!IsBrowsePath(path)) return DOS_PATH_NOT_FOUND;
    // Both are read before the drive changes, as DOS keeps a current directory for each drive and
    // the old one could not be asked for afterwards.
    const char oldDrive = DosGetDrive();
    const std::string oldDirectory = DosGetCurrentDir();
    int error = DosSetDrive(path[0]);
    if (error == DOS_OK) error = DosChDir(path.c_str());
    if (error != DOS_OK) {
        // The drive may already have changed when the directory fails, so both are put back. The
        // lists below are left alone, as they still belong to the old directory.
        DosSetDrive(oldDrive);
        DosChDir(oldDirectory.c_str());
        return error;
    }
    // Every list names what the new directory holds, so a save lands in
    // the directory shown.
    BuildSongList();
    BuildLibraryLists();
    ForgetBanksInMemory();
    return DOS_OK;
}

bool EnterDirectoryEntry() {
    const BrowseEntry* entry = SelectedEntry();
    if (!B().browserShown || entry == nullptr || entry->kind != BrowseKind::DIRECTORY) return false;
    // The child path is a string of its own, so it outlives the entry, which ShowDirectory
    // discards with the old list.
    const std::string child = ChildPath(B().browsePath, entry->name);
    if (child.empty()) {
        ShowTimedMessage(8, 17, " PFAD ZU LANG ODER UNGÜLTIG ! ");
        return false;
    }
    // Done before the window changes: on an error it still shows the parent with the same
    // selection.
    const int error = ChangeDirectory(child);
    if (error != DOS_OK) {
        ShowTimedMessage(8, 17, " DIRECTORY NICHT ERREICHBAR ! ");
        return false;
    }
    ShowDirectory(child);
    return true;
}

BrowserHit BrowserAt(int x, int tipY) {
    const DirectoryBrowserState& b = B();
    BrowserHit hit;
    if (!b.browserShown || x < BROWSE_LEFT || x > BROWSE_RIGHT || tipY < BROWSE_TOP ||
        tipY > BROWSE_BOTTOM)
        return hit;
    hit.inside = true;
    if (IsDriveRoot(b.browsePath) && tipY >= DRIVE_FIELD_Y &&
        tipY < DRIVE_FIELD_Y + 3 * BROWSE_LINE_STEP && x >= TEXT_X - 1 &&
        x < TEXT_X + DRIVE_COLUMN_STEP + 2 * SMALL_CHAR_ADVANCE) {
        const int row = (tipY - DRIVE_FIELD_Y) / BROWSE_LINE_STEP;
        // The + 1 matches the bar, which begins one pixel left of the text. The division also
        // gives a column for the gap between the drives, so the next test accepts only the two
        // characters of the drive itself.
        const int column = (x - TEXT_X + 1) / DRIVE_COLUMN_STEP;
        const int columnX = TEXT_X + column * DRIVE_COLUMN_STEP;
        if (x < columnX + 2 * SMALL_CHAR_ADVANCE) hit.drive = column * 3 + row;
        return hit;
    }
    if (tipY >= BROWSE_LIST_TOP && tipY < BROWSE_LIST_TOP + BROWSE_LINES * BROWSE_LINE_STEP &&
        x >= TEXT_X - 1 && x <= TEXT_X + LINE_WIDTH) {
        const int line = (tipY - BROWSE_LIST_TOP) / BROWSE_LINE_STEP;
        // The blank lines below a short list count as inside the window but hit no entry.
        if (std::size_t{b.browseTop} + static_cast<std::size_t>(line) < b.browseList.size())
            hit.line = line;
    }
    return hit;
}

void ClickInBrowser(const BrowserHit& hit) {
    DirectoryBrowserState& b = B();
    if (!b.browserShown) return;
    if (hit.drive >= 0) {
        const std::string root = std::string(1, static_cast<char>('A' + hit.drive)) + ":\\";
        // A click on the drive already shown does nothing, so the list keeps its place.
        if (root != b.browsePath && DosDirectoryExists(root.c_str())) ShowDirectory(root);
        return;
    }
    if (hit.line < 0) return;
    // Selected and drawn before entering, so that a directory that cannot be reached stays marked.
    // A click on any other entry only selects it.
    b.browseLine = static_cast<uint8_t>(hit.line);
    DrawLines();
    const BrowseEntry* entry = SelectedEntry();
    if (entry != nullptr && entry->kind == BrowseKind::DIRECTORY) EnterDirectoryEntry();
}

// --- MAKE DIRECTORY ---

namespace {

void OptionText(int row, std::string_view text) {
    DrawCellText(OPTION_COLUMN, row, text, Ink());
}

void ClearOptionBox() {
    SetFillStyle(FILL_SOLID, Fill());
    // Stays one pixel inside the box on each side, so that its frame survives the clearing.
    Bar(CellX(OPTION_FIRST_COLUMN) + 1, CellY(NAME_ROW) - 7, CellX(OPTION_LAST_COLUMN + 1) - 2,
        CellY(PATH_ROW) + 13);
}

// Up to 8 characters a directory name may hold; false on Esc.
bool EnterDirectoryName(std::string& name) {
    const NameField field{.column = NAME_FIELD_COLUMN,
                          .row = NAME_ROW,
                          .length = DIRECTORY_NAME_MAX,
                          .cursorColour = Ink(),
                          .inkColour = Ink(),
                          .fillColour = Fill(),
                          .eraseCursor = true,
                          .accepts = IsSongNameCharacter};
    return EnterDosName(field, name);
}

}  // namespace

// Asks again after each failure until a directory is made or the user gives up. Every way out of
// the loop leads to the CloseBox at the end.
void MakeDirectoryCommand() {
    StartBrowsePath();
    DefineBoxPixels(BOX_OPTION, CellX(OPTION_FIRST_COLUMN), CellY(NAME_ROW) - 8,
                    CellX(OPTION_LAST_COLUMN + 1) - 1, CellY(PATH_ROW) + 14);
    SetFillStyle(FILL_SOLID, Fill());
    OpenBox(BOX_OPTION, true);
    for (;;) {
        ClearOptionBox();
        OptionText(NAME_ROW, NAME_PROMPT);
        OptionText(PATH_ROW, B().browsePath.substr(0, PATH_SHOWN));
        std::string name;
        // Esc and an empty name both leave without a question.
        if (!EnterDirectoryName(name) || name.empty()) break;
        int error = DOS_OK;
        const MakeDirectoryResult result = MakeDirectoryIn(B().browsePath, name, error);
        if (result == MakeDirectoryResult::MADE) {
            // Reads the list again so that the new directory appears in it. The test is needed
            // because ShowDirectory would open the browser if it were not up.
            if (B().browserShown) ShowDirectory(B().browsePath);
            break;
        }
        ClearOptionBox();
        if (result == MakeDirectoryResult::EXISTS) {
            OptionText(NAME_ROW, "DIESES DIRECTORY    ");
            OptionText(NAME_ROW + 1, "EXISTIERT BEREITS ! ");
        } else if (result == MakeDirectoryResult::BAD_NAME) {
            OptionText(NAME_ROW, "UNGÜLTIGER NAME     ");
            OptionText(NAME_ROW + 1, "ODER PFAD ZU LANG ! ");
        } else {
            OptionText(NAME_ROW, "DIRECTORY KANN NICHT");
            OptionText(NAME_ROW + 1, "ANGELEGT WERDEN !   ");
        }
        OptionText(PATH_ROW, " NOCH EINMAL ? (J/N) ");
        // Only J repeats, with the name asked for afresh; any other answer ends the command.
        if (ReadYesNoKey() != 'J') break;
    }
    CloseBox(BOX_OPTION);
}
