// The menu bar's pull-downs (CREATE, LOAD, SAVE, OPTIONS), the name lists
// of LOAD with their paging and scrolling, and the two song entries of the
// menus (CREATE "A SONG", SAVE "A SONG"). The keys and clicks that drive
// them are rows of the main loop's command table and regions of the mouse
// dispatch; each row calls one operation below.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "song/model.h"

enum MenuNumber : uint8_t {
    MENU_NONE = 0,
    MENU_CREATE = 1,
    MENU_LOAD = 2,
    MENU_SAVE = 3,
    MENU_OPTIONS = 4,
};
constexpr int MENU_COUNT = 4;
// OPTIONS entry 2, "MIDI PATCH": the channel table; entry 4, "CHANGE
// DIRECTORY": the directory browser. Both stay up while chosen.
constexpr int OPTION_MIDI_PATCH = 2;
constexpr int OPTION_CHANGE_DIRECTORY = 4;

// The kind of a name list is the number of its CREATE/LOAD entry.
enum ListKind : uint8_t {
    LIST_NONE = 0,
    LIST_PATTERNS = 1,
    LIST_BANKS = 2,
    LIST_SONGS = 3,
};
constexpr int LIST_KINDS = 3;
constexpr int LIST_LINES = 16;
constexpr int LIST_NAME_CHARS = 10;  // names are cut to this many characters

// Name-list lines: line j covers x listX to listX + 60, y 16 + 9 j to
// 23 + 9 j; its name is drawn in the small font at (listX, 18 + 9 j).
constexpr int LIST_TOP = 16;
constexpr int LIST_LINE_STEP = 9;
constexpr int LIST_LINE_HEIGHT = 8;
constexpr int LIST_LINE_WIDTH = 60;
constexpr int LIST_TEXT_OFFSET = 2;
// LOAD's lists open beside its pull-down (x 64-287).
constexpr int NAME_LIST_X = 300;
constexpr int LIST_WINDOW_MARGIN = 4;
// The box behind the name list window (boxes 5 and 9 are the pull-down and
// the title highlight).
constexpr int BOX_NAME_LIST = 6;

constexpr int LineTop(int line) {
    return LIST_TOP + LIST_LINE_STEP * line;
}

struct MenuState {
    uint8_t openMenu = MENU_NONE;
    uint8_t menuItem = 0;         // the chosen entry, 1-based; 0 none
    bool menuItemActive = false;  // the chosen entry's operation is running
    bool listFocus = false;       // the keyboard works in the name list
    uint8_t listKind = LIST_NONE;
    // Per kind (index 0 unused): entries, and the 1-based entry on line 0.
    uint16_t listCount[LIST_KINDS + 1] = {};
    uint16_t listFirst[LIST_KINDS + 1] = {1, 1, 1, 1};
    uint16_t listX = NAME_LIST_X;  // left pixel column of the name list window
    // The selection: the line under the pointer (the keyboard moves the
    // pointer with it).
    uint8_t listLine = 0;
    bool listShown = false;  // the name list of listKind is on the screen
    // The track rows were drawn again under the open menu (a program of
    // the channel table changed): what the menu saved of them is old, so
    // they are drawn once more when it closes.
    bool rowsRedrawn = false;
    // The names as drawn on each line (code page 437, at most 10), so that a
    // changed line redraws only its text pixels.
    std::string shownNames[LIST_LINES];
};
extern MenuState menuState;

// Hooks into start-up's questions and the main screen, filled in by
// start-up; a hook left empty is skipped (tests run the menus alone).
struct MenuHooks {
    // 'J', 'N' or Esc (27): save the song's modified tracks first? Empty: 'N'.
    uint8_t (*askSaveModifiedTracks)() = nullptr;
    // Draws the main screen for the song in memory. Empty: DrawMainScreen.
    void (*redrawMainScreen)() = nullptr;
};
extern MenuHooks menuHooks;

// --- Geometry, shared with the mouse dispatch ---

struct PixelRect {
    int left = 0, top = 0, right = 0, bottom = 0;  // inclusive
    bool Contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

struct MenuEntry {
    char letter;  // upper case; clicks post it in lower case
    const char* text;
};

struct MenuLayout {
    int titleColumn;  // text column of the title in the menu bar
    const char* title;
    PixelRect highlight;  // box 9
    PixelRect pullDown;   // box 5
    int entryColumn;      // entries at this column, entry i (1-based) on text row i + 1
    int entryCount;
    const MenuEntry* entries;
};

// The layout of a menu (MENU_CREATE to MENU_OPTIONS); OPTIONS has no
// "COLOR SELECT" entry (and a window one row shorter) on a monochrome screen.
const MenuLayout& LayoutOfMenu(uint8_t menu);
// The row an entry is drawn on and its text top.
constexpr int EntryRow(int item) {
    return item + 1;
}
// The entry whose letter this is in the menu (1-based), 0 when none.
int EntryOfLetter(uint8_t menu, char letter);
// The pixels of an entry's text cell line.
PixelRect EntryRect(uint8_t menu, int item);
// The name list window (box 6).
PixelRect NameListWindow();

// --- Menus ---

// C, L, V (SAVE) or O: closes another open menu first, then draws this one
// (title highlight and pull-down, saving what lies beneath). Nothing while
// that menu is already open, while the master control panel or the bar
// editor is open, or in event edit mode. True when it opened.
bool OpenMenu(char letter);
// Restores the screen under the list, the pull-down and the title highlight;
// openMenu, menuItem, menuItemActive and listFocus become 0.
void CloseMenu();
// Chooses the entry of the open menu with this letter: menuItem, its
// highlight; CREATE/LOAD set listKind, LOAD opens that name list at its
// first page. CREATE "A SONG" and SAVE "A SONG" run their operations here.
// False when the letter names no entry of the open menu.
bool ChooseEntry(char letter);
// Leaves the chosen entry (Esc while it is active): the list closes, the
// entry loses its highlight, menuItem and menuItemActive become 0.
void LeaveMenuItem();
// Draws the open menu again over its saved background (after a dialogue
// that drew over it): highlight, entries, chosen entry and list.
void RedrawMenu();

// CREATE "A SONG": asks a name of up to 8 DOS file-name characters, refuses
// one that is taken, and starts an empty song under it (default settings),
// entered in the song index at once.
void CreateSongCommand();
// SAVE "A SONG": writes the song in memory (its tracks and index record)
// and says how it went.
void SaveSongCommand();
// The message of a save that failed with error: the reason, or the files
// that could not be replaced.
std::string SaveErrorText(int error);
// J to the question before the song in memory is left: its changes saved
// under name. False, with the reason shown, when not all could be written:
// the song then stays.
bool SaveSongChangesOrSay(const SongName& name);

// The name entry of CREATE "A SONG" on its own: reads keys until Enter
// (true, name set, upper-cased) or Esc (false). The characters DOS allows
// in a file name are taken, other keys ignored.
bool EnterSongName(int column, int row, std::string& name);

// --- Name lists (shell/name_lists.cpp) ---

// Refreshes listCount from the lists' owners (the song list, the pattern
// and bank indexes).
void RefreshListCounts();
// The name at a 1-based position of a list, "" when none.
std::string ListNameAt(uint8_t kind, int position);
// Opens the window of listKind at listFirst and draws its sixteen lines.
void ShowNameList();
// Restores the screen under the list window.
void CloseNameList();
// Draws every line for the present listFirst, changed lines only.
void RedrawNameList();

// Paging of the list of listKind, each only with more than 16 entries.
void ListFirstPage();                // Home
void ListLastPage();                 // End
void ListPageDown();                 // PgDn
void ListPageUp();                   // PgUp
void ListScrollDown();               // Down at the last line
void ListScrollUp();                 // Up at the first line
void ListJumpToLetter(char letter);  // Alt+letter; not for OPTIONS

// --- What the main loop's rows call ---

// Row 9 (Right): the keyboard to the name list, the pointer onto the
// selected line.
void MenuListFocusOn();
// Row 6 (Left): the keyboard back to the menu, the pointer onto the chosen
// entry.
void MenuListFocusOff();
// Rows 10 and 14 (Down, Up): the selection one line on, scrolling the list
// at its last or first line.
void MenuSelectionDown();
void MenuSelectionUp();
// Row 8 with a list: PgDn, PgUp, Home or End; false for other scan codes
// or when no list is shown.
bool MenuPageKey(uint8_t scanCode);
// Row 7: Alt+letter by its scan code; false when it is no letter's.
bool MenuJumpToLetter(uint8_t scanCode);
// The letter of an Alt+letter scan code, 0 when none.
char LetterOfScanCode(uint8_t scanCode);
// OPTIONS "CHANGE DIRECTORY" is chosen: the keys work in the browser.
bool BrowsingDirectories();
// Row 12 (Enter): the 1-based position of the selected entry in its list,
// 0 when the selected line holds no name.
int SelectedListPosition();
// Where the pointer stands for a list line or a menu entry (pointer
// coordinates: the hot spot is below the arrow's tip).
void ListLinePointer(int line, int& x, int& y);
void EntryPointer(uint8_t menu, int item, int& x, int& y);
