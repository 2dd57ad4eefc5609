// The name lists of LOAD: sixteen lines of names in the small font, paged,
// scrolled and jumped by letter, and the selection the keyboard moves.
#include <cctype>

#include "library/directory_browser.h"
#include "library/library_commands.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "shell/menus.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/mouse_services.h"
#include "shell/screen/small_font.h"
#include "shell/screen/text.h"
#include "song/pattern_files.h"
#include "song/song_index.h"

namespace {

// Shows the names of one list kind in a window of LIST_LINES lines and moves through them. For
// each kind listFirst keeps the 1-based position of the top line; listLine is the selected line,
// counted from 0, and shownNames the text now on screen. Paging and scrolling change First() and
// then call RedrawNameList, which touches only lines whose name differs. Counts are copied from
// the library, so RefreshListCounts has to run before Count() is used.
int ListBackground() {
    return SchemeColour(SCHEME_MENU_FILL);
}
int ListText() {
    return SchemeColour(SCHEME_MENU_TEXT);
}

uint16_t& First() {
    return menuState.listFirst[menuState.listKind];
}
int Count() {
    return menuState.listCount[menuState.listKind];
}
// Guards First() and Count(), which index their arrays by listKind without a check of their own.
bool ListOfKind() {
    return menuState.listShown && menuState.listKind >= LIST_PATTERNS &&
           menuState.listKind <= LIST_KINDS;
}
// Paging and scrolling act only on a list longer than a page.
bool Pages() {
    // Refreshed before the test, so a caller that gets true can use Count() at once.
    RefreshListCounts();
    return ListOfKind() && Count() > LIST_LINES;
}

int NameY(int line) {
    return LineTop(line) + LIST_TEXT_OFFSET;
}

// A changed line: the old name once more in the background colour, then
// the new one, so that only text pixels change.
void DrawLine(int line, const std::string& name) {
    // Has to match the pixels on screen: the old name is erased by drawing it again from this
    // copy.
    std::string& shown = menuState.shownNames[line];
    if (shown == name) return;
    const int x = menuState.listX;
    if (!shown.empty()) DrawSmallCp437(x, NameY(line), 1, shown, ListBackground());
    if (!name.empty()) DrawSmallCp437(x, NameY(line), 1, name, ListText());
    shown = name;
}

void MovePointer(int x, int y) {
    if (mouseStatus.mousePresent) SetMousePosition(x, y);
}

}  // namespace

void RefreshListCounts() {
    menuState.listCount[LIST_PATTERNS] = libraryLists.patternCount;
    menuState.listCount[LIST_BANKS] = libraryLists.bankCount;
    menuState.listCount[LIST_SONGS] = songIndex.songCount;
}

std::string ListNameAt(uint8_t kind, int position) {
    if (kind == LIST_PATTERNS && position >= 1 && position <= libraryLists.patternCount)
        return std::string(ShortStringView(libraryLists.patternList[position - 1].name));
    if (kind == LIST_BANKS && position >= 1 && position <= libraryLists.bankCount)
        return std::string(ShortStringView(libraryLists.bankList[position - 1].name));
    // Also ends the call for a pattern or bank position outside its list, as the tests above have
    // then failed.
    if (kind != LIST_SONGS) return "";
    const SongListEntry* e = SongListEntryAt(position);
    if (e == nullptr) return "";
    std::string name(ShortStringView(e->name));
    // The same cut as in RedrawNameList, so both ways of fetching a song name agree.
    if (name.size() > LIST_NAME_CHARS) name.resize(LIST_NAME_CHARS);
    return name;
}

void ShowNameList() {
    // Puts the old window's background back first; DefineBoxPixels below would drop the saved
    // image without drawing it.
    if (menuState.listShown) CloseNameList();
    if (menuState.listKind < LIST_PATTERNS || menuState.listKind > LIST_KINDS) return;
    const PixelRect w = NameListWindow();
    DefineBoxPixels(BOX_NAME_LIST, w.left, w.top, w.right, w.bottom);
    SetFillStyle(FILL_SOLID, ListBackground());
    OpenBox(BOX_NAME_LIST, true);
    const int x = menuState.listX;
    for (int line = 0; line < LIST_LINES; ++line) {
        Bar(x, LineTop(line), x + LIST_LINE_WIDTH, LineTop(line) + LIST_LINE_HEIGHT - 1);
        // The bar has just wiped the line; a name left here would make DrawLine skip an equal new
        // one.
        menuState.shownNames[line].clear();
    }
    // Set before the redraw, which returns at once while the list does not count as shown.
    menuState.listShown = true;
    RedrawNameList();
}

void CloseNameList() {
    if (!menuState.listShown) return;
    CloseBox(BOX_NAME_LIST);
    menuState.listShown = false;
    for (std::string& shown : menuState.shownNames) shown.clear();
}

void RedrawNameList() {
    if (!ListOfKind()) return;
    RefreshListCounts();
    const uint8_t kind = menuState.listKind;
    int position = First();
    if (kind == LIST_SONGS) {
        // Walk the list once rather than from its start for every line.
        const SongListEntry* e = SongListEntryAt(position);
        for (int line = 0; line < LIST_LINES; ++line) {
            std::string name;
            // Past the last song e stays null, so the remaining lines are blanked.
            if (e != nullptr) {
                name = ShortStringView(e->name);
                if (name.size() > LIST_NAME_CHARS) name.resize(LIST_NAME_CHARS);
                e = e->next;
            }
            DrawLine(line, name);
        }
        return;
    }
    for (int line = 0; line < LIST_LINES; ++line) DrawLine(line, ListNameAt(kind, position + line));
}

void ListFirstPage() {
    if (!Pages()) return;
    First() = 1;
    RedrawNameList();
}

void ListLastPage() {
    if (!Pages()) return;
    // Keeps the last page full: with 40 names and 16 lines the top becomes 40 - 15 = 25, showing
    // 25 to 40.
    First() = static_cast<uint16_t>(Count() - (LIST_LINES - 1));
    RedrawNameList();
}

void ListPageDown() {
    if (!Pages()) return;
    // Tests whether the next page would reach the end. With 40 names and 16 lines, top 8 gives 39
    // and moves on to 24; top 10 gives 41 and goes to the last page at 25 instead of 26.
    if (First() + 2 * LIST_LINES - 1 >= Count()) {
        ListLastPage();
        return;
    }
    First() = static_cast<uint16_t>(First() + LIST_LINES);
    RedrawNameList();
}

void ListPageUp() {
    if (!Pages()) return;
    // A top of 16 or less would step to 0 or below, which is no position; 17 steps to exactly 1.
    if (First() <= LIST_LINES) {
        ListFirstPage();
        return;
    }
    First() = static_cast<uint16_t>(First() - LIST_LINES);
    RedrawNameList();
}

void ListScrollDown() {
    if (!Pages() || First() + (LIST_LINES - 1) >= Count()) return;
    ++First();
    RedrawNameList();
}

void ListScrollUp() {
    if (!Pages() || First() < 2) return;
    --First();
    RedrawNameList();
}

// Scans from position 1 for the first name whose first character is not below the letter, so in an
// ordered list a letter without names leads to the next one that has some.
void ListJumpToLetter(char letter) {
    if (menuState.openMenu == MENU_OPTIONS || !Pages()) return;
    const auto target =
        static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(letter)));
    const int count = Count();
    int position = 1;
    for (;;) {
        const std::string name = ListNameAt(menuState.listKind, position);
        const auto first = static_cast<unsigned char>(name.empty() ? 0 : name[0]);
        // The last test stops at the top of the last full page, so a name found near the end may
        // stand below the top line.
        if (first >= target || position >= count || position + (LIST_LINES - 1) >= count) break;
        ++position;
    }
    First() = static_cast<uint16_t>(position);
    RedrawNameList();
}

// --- The main loop's rows ---

void ListLinePointer(int line, int& x, int& y) {
    x = menuState.listX + LIST_LINE_WIDTH / 2;
    // Mouse positions mean the hot spot, so ARROW_HOT_Y is added to bring the arrow's tip to the
    // middle of the line.
    y = LineTop(line) + LIST_LINE_HEIGHT / 2 + ARROW_HOT_Y;
}

void EntryPointer(uint8_t menu, int item, int& x, int& y) {
    const MenuLayout& m = LayoutOfMenu(menu);
    x = CellX(m.entryColumn) + CELL_WIDTH;
    y = CellY(EntryRow(item)) + 4 + ARROW_HOT_Y;
}

// Moves the pointer along with the flag, because the mouse poll rebuilds listFocus from the
// pointer position.
void MenuListFocusOn() {
    if (!menuState.listShown) return;
    menuState.listFocus = true;
    int x = 0, y = 0;
    ListLinePointer(menuState.listLine, x, y);
    MovePointer(x, y);
}

void MenuListFocusOff() {
    menuState.listFocus = false;
    if (menuState.openMenu == MENU_NONE || menuState.menuItem == 0) return;
    int x = 0, y = 0;
    EntryPointer(menuState.openMenu, menuState.menuItem, x, y);
    MovePointer(x, y);
}

bool BrowsingDirectories() {
    return menuState.openMenu == MENU_OPTIONS && menuState.menuItem == OPTION_CHANGE_DIRECTORY;
}

void MenuSelectionDown() {
    if (BrowsingDirectories()) ScrollDirectoryList(true);
    if (!ListOfKind()) return;
    RefreshListCounts();
    if (menuState.listLine < LIST_LINES - 1) {
        if (First() + menuState.listLine + 1 <= Count()) ++menuState.listLine;
    } else {
        // On the bottom line the selection stays put and the names move up beneath it.
        ListScrollDown();
    }
    MenuListFocusOn();
}

void MenuSelectionUp() {
    if (BrowsingDirectories()) ScrollDirectoryList(false);
    if (!ListOfKind()) return;
    if (menuState.listLine > 0) {
        --menuState.listLine;
    } else {
        ListScrollUp();
    }
    MenuListFocusOn();
}

bool MenuPageKey(uint8_t scanCode) {
    if (BrowsingDirectories()) return PageDirectoryList(scanCode);
    if (!ListOfKind()) return false;
    // A paging key returns true even when the list fits on one page and nothing moved.
    switch (scanCode) {
        case SCAN_PGDN:
            ListPageDown();
            return true;
        case SCAN_PGUP:
            ListPageUp();
            return true;
        case SCAN_HOME:
            ListFirstPage();
            return true;
        case SCAN_END:
            ListLastPage();
            return true;
        default:
            return false;
    }
}

char LetterOfScanCode(uint8_t scanCode) {
    if (scanCode == 0) return 0;
    for (char c = 'A'; c <= 'Z'; ++c) {
        if (LetterScanCode(c) == scanCode) return c;
    }
    return 0;
}

// True means the key was a letter, not that the list moved.
bool MenuJumpToLetter(uint8_t scanCode) {
    const char letter = LetterOfScanCode(scanCode);
    if (letter == 0) return false;
    ListJumpToLetter(letter);
    return true;
}

int SelectedListPosition() {
    if (!ListOfKind()) return 0;
    RefreshListCounts();
    const int position = First() + menuState.listLine;
    return position <= Count() ? position : 0;
}
