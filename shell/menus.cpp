// The pull-down menus: their geometry, opening and closing with the saved
// backgrounds of boxes 5 and 9, choosing an entry, and the song entries of
// CREATE and SAVE.
#include "shell/menus.h"

#include <cctype>
#include <cstdio>

#include "editors/editor_commands.h"
#include "library/channel_table.h"
#include "library/directory_browser.h"
#include "library/library_commands.h"
#include "platform/dosfs.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "shell/screen/borrowed_state.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/main_screen.h"
#include "shell/screen/mouse_services.h"
#include "shell/screen/name_entry.h"
#include "shell/screen/text.h"
#include "shell/screen/track_table.h"
#include "song/model.h"
#include "song/song_files.h"
#include "song/song_index.h"
#include "transport/transport_commands.h"

// Keeps at most one pull-down menu on the screen and runs the entries that create or save a song.
// OpenMenu saves the background and draws the menu; ChooseEntry turns a letter into an entry,
// marks it and starts its list or command. LeaveMenuItem drops the entry but keeps the menu, while
// CloseMenu removes both. They share menuState, where entries count from 1 and 0 means that none
// is chosen. The song commands check the name and the song in memory before they write, and report
// on the message line.
MenuState menuState;
// Both hooks used here may be null: the main screen is then drawn by the code below, and modified
// tracks are not asked about.
MenuHooks menuHooks;

namespace {

// ChooseEntry stores an entry's position, counted from 1, as the list kind, so the order of these
// rows must agree with the LIST_ values.
constexpr MenuEntry CREATE_LOAD_ENTRIES[] = {
    {'P', "A PATTERN"}, {'B', "A BANK OF PATTERNS"}, {'S', "A SONG"}};
constexpr MenuEntry SAVE_ENTRIES[] = {{'S', "A SONG"}};
// Positions are item numbers: MIDI THRU is 10, which CancelContext tests as a plain number. COLOR
// SELECT must stay last, because the monochrome menu uses the same array and stops one entry
// earlier.
constexpr MenuEntry OPTION_ENTRIES[] = {{'F', "RECORD FILTERING"},  {'P', "MIDI PATCH"},
                                        {'D', "MAKE DIRECTORY"},    {'H', "CHANGE DIRECTORY"},
                                        {'R', "L/R CLICK RECERSE"}, {'I', "MOUSE CLICK SPEED"},
                                        {'S', "MOUSE MOV. SPEED"},  {'U', "MESS. DISPL. DURATION"},
                                        {'A', "CHASE MODE"},        {'T', "MIDI THRU"},
                                        {'O', "COLOR SELECT"}};
constexpr int OPTION_ENTRY_COUNT = 11;
constexpr int MONOCHROME_OPTION_ENTRY_COUNT = 10;  // no "COLOR SELECT"

// The title highlights also end at pixel row 12, so a highlight and its pull-down overlap on that
// row.
constexpr int MENU_TOP = 12;
// The title highlights begin two pixels left of their titles: our font
// draws a letter's stem in its first column, which the highlight's edge
// would hide.
// The window's last line sits 9 lines below the last entry's text top.
constexpr int MenuBottom(int entries) {
    // For three entries EntryRow(3) * CELL_HEIGHT is 56, which gives 56 - 12 + 16 = 60.
    return EntryRow(entries) * CELL_HEIGHT - 12 + 16;
}

constexpr MenuLayout CREATE_MENU{3, "CREATE", {14, 1, 71, 12},    {8, MENU_TOP, 223, 60},
                                 3, 3,        CREATE_LOAD_ENTRIES};
constexpr MenuLayout LOAD_MENU{11, "LOAD", {78, 1, 119, 12},   {64, MENU_TOP, 287, 60},
                               10, 3,      CREATE_LOAD_ENTRIES};
constexpr MenuLayout SAVE_MENU{17, "SAVE", {126, 1, 167, 12}, {120, MENU_TOP, 231, MenuBottom(1)},
                               17, 1,      SAVE_ENTRIES};
// The option window leaves room right of the entries for their values.
constexpr MenuLayout OPTIONS_MENU{
    23, "OPTIONS",          {174, 1, 239, 12}, {168, MENU_TOP, 391, MenuBottom(OPTION_ENTRY_COUNT)},
    23, OPTION_ENTRY_COUNT, OPTION_ENTRIES};
constexpr MenuLayout MONOCHROME_OPTIONS_MENU{
    23,
    "OPTIONS",
    {174, 1, 239, 12},
    {168, MENU_TOP, 391, MenuBottom(MONOCHROME_OPTION_ENTRY_COUNT)},
    23,
    MONOCHROME_OPTION_ENTRY_COUNT,
    OPTION_ENTRIES};
// CREATE and LOAD have their bottom written out as 60. This stops the build when a change of the
// row spacing moves the formula away from CREATE's number; LOAD's has to be changed along with it.
static_assert(CREATE_MENU.pullDown.bottom == MenuBottom(3));

// Refusals and reports of the song entries, on the message line.
constexpr int MESSAGE_ROW = 17;
constexpr int MESSAGE_COLUMN = 8;
constexpr const char* NAME_PROMPT = " NAME DES NEUEN SONGS :            ";
// The prompt has 23 characters up to its colon and then a blank, so typing starts at column 8 + 24
// = 32.
constexpr int NAME_PROMPT_FIELD = 24;  // characters before the name field
constexpr const char* NAME_TAKEN = " SONG EXISTIERT BEREITS ! ";
constexpr const char* NAME_INVALID = " UNGÜLTIGER SONGNAME ! ";
constexpr const char* LIST_FULL = " SONGLISTE VOLL : KEIN NEUER SONG MÖGLICH ! ";
constexpr const char* NO_SONG = " KEIN SONG IM SPEICHER ! ";
constexpr const char* NOT_IN_PATTERN_MODE = " SPEICHERN IM PATTERN MODUS UNMÖGLICH ! ";
constexpr const char* SAVE_NAME_REFUSED = " SONGNAME ALS DATEINAME UNMÖGLICH ! ";

// Looked up at each call and not kept, so the next drawing of a menu follows a change of the
// colour scheme.
int MenuFill() {
    return SchemeColour(SCHEME_MENU_FILL);
}
int MenuText() {
    return SchemeColour(SCHEME_MENU_TEXT);
}

void DefineBoxRect(int box, const PixelRect& r) {
    DefineBoxPixels(box, r.left, r.top, r.right, r.bottom);
}

// Fills and outlines a box; saves what lies beneath when asked.
void OpenMenuBox(int box, bool save) {
    SetFillStyle(FILL_SOLID, MenuFill());
    OpenBox(box, save);
}

// Choosing an entry swaps its two colours, and drawing it again with chosen false takes the
// highlight away, so no background is saved for it. The item must lie in 1 to entryCount; it is
// not checked here.
void DrawEntry(const MenuLayout& m, int item, bool chosen) {
    const char* text = m.entries[item - 1].text;
    const int x = CellX(m.entryColumn);
    const int y = CellY(EntryRow(item));
    SetFillStyle(FILL_SOLID, chosen ? MenuText() : MenuFill());
    // The last text pixel is at x + length * CELL_WIDTH - 1, so the bar extends two pixels beyond
    // the text on the right as on the left.
    Bar(x - 2, y - 2, x + ScreenLength(text) * CELL_WIDTH + 1, y + 9);
    DrawTextInColour(x, y, text, chosen ? MenuFill() : MenuText());
}

// Highlight, pull-down and entries; the boxes' backgrounds are saved when
// the menu opens.
void DrawMenu(uint8_t menu, bool save) {
    const MenuLayout& m = LayoutOfMenu(menu);
    // A redraw passes save as false and relies on the rectangles and backgrounds kept since the
    // menu opened.
    if (save) DefineBoxRect(BOX_MENU_TITLE, m.highlight);
    OpenMenuBox(BOX_MENU_TITLE, save);
    FillBox(BOX_MENU_TITLE, MenuFill(), MenuText());  // a bar behind the title, no outline
    DrawTextInColour(CellX(m.titleColumn), MENU_TITLE_Y, m.title, MenuText());
    if (save) DefineBoxRect(BOX_MENU, m.pullDown);
    OpenMenuBox(BOX_MENU, save);
    for (int item = 1; item <= m.entryCount; ++item) {
        DrawEntry(m, item, item == menuState.menuItem);
    }
    // Comes after the box fill and the entry bars, which would otherwise paint over the values.
    if (menu == MENU_OPTIONS) DrawOptionStates();
}

void HighlightEntry(int item, bool chosen) {
    // Item 0 is accepted and draws nothing, so LeaveMenuItem can be called with no entry chosen.
    if (menuState.openMenu == MENU_NONE || item < 1) return;
    const MenuLayout& m = LayoutOfMenu(menuState.openMenu);
    if (item <= m.entryCount) DrawEntry(m, item, chosen);
}

// The entry becomes the chosen one when a command runs it directly.
void MarkChosen(uint8_t menu, int item) {
    // After ChooseEntry the entry is already marked and nothing is left to do. With another menu
    // open, or none, the command runs without a mark.
    if (menuState.openMenu != menu || menuState.menuItem == item) return;
    // Must come before menuItem is overwritten, since the old number is needed to remove the old
    // highlight.
    if (menuState.menuItem != 0) LeaveMenuItem();
    menuState.menuItem = static_cast<uint8_t>(item);
    HighlightEntry(item, true);
}

void ShowSongMessage(const char* text) {
    ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, text);
}

void RunHook(void (*hook)()) {
    if (hook != nullptr) hook();
}

// The view goes back to bar 1 before anything is drawn, whichever of the two ways draws it. An
// open menu has to be closed first, or its saved background would later be put back over the new
// screen.
void RedrawMainScreenForSong() {
    mainScreen.firstVisibleBar = 1;
    mainScreen.markerBar = 0;
    if (menuHooks.redrawMainScreen != nullptr) {
        menuHooks.redrawMainScreen();
        return;
    }
    FillBox(BOX_SCREEN, BackgroundColour(), TextColour());
    DrawMainScreen(TextColour());
    DrawCounters(TextColour());
}

}  // namespace

// Three sources are tried in order: an unusable name of the song in memory, a file named in
// notReplaced, and only then the error code. The text therefore depends on the state at the time
// of the call, not on the argument alone.
std::string SaveErrorText(int error) {
    if (!IsSafeSongName(songModel.songName)) return SAVE_NAME_REFUSED;
    const char* notReplaced = songFiles.saveBatch.notReplaced;
    if (notReplaced[0] != '\0') return std::string(" NICHT ERSETZT : ") + notReplaced + " ! ";
    switch (error) {
        case DOS_WRITE_PROTECTED:
            return " SPEICHERN UNMÖGLICH : DISK SCHREIBGESCHÜTZT ! ";
        case DOS_WRITE_ERROR:
            return " SPEICHERN UNMÖGLICH : DISK VOLL ! ";
        case DOS_ACCESS_DENIED:
            return " SPEICHERN UNMÖGLICH : ZUGRIFF VERWEIGERT ! ";
        case DOS_CRITICAL_ERROR:
            return " SPEICHERN UNMÖGLICH : DISKFEHLER ! ";
        default:
            break;
    }
    // The fixed text takes 42 characters and a 32-bit number at most 11, so with the terminator 54
    // of the 64 bytes are used.
    char text[64];
    std::snprintf(text, sizeof text, " FEHLER BEIM SPEICHERN DES SONGS (DOS %d) ! ", error);
    return text;
}

// False means that the message has already been shown; the caller only has to give up its own
// operation.
bool SaveSongChangesOrSay(const SongName& name) {
    const int error = SaveSongChangesAs(name);
    if (error == DOS_OK) return true;
    ShowSongMessage(SaveErrorText(error).c_str());
    return false;
}

// Any value but the first three gives an OPTIONS layout, MENU_NONE included, so callers must rule
// that out beforehand.
const MenuLayout& LayoutOfMenu(uint8_t menu) {
    switch (menu) {
        case MENU_CREATE:
            return CREATE_MENU;
        case MENU_LOAD:
            return LOAD_MENU;
        case MENU_SAVE:
            return SAVE_MENU;
        default:
            return screenLayout.colourScreen ? OPTIONS_MENU : MONOCHROME_OPTIONS_MENU;
    }
}

// Returns 0 when the menu has no such letter or no menu is open. In OPTIONS 'h' gives 4; 'O' gives
// 11 on a colour screen and 0 on a monochrome one.
int EntryOfLetter(uint8_t menu, char letter) {
    if (menu < MENU_CREATE || menu > MENU_OPTIONS) return 0;
    const MenuLayout& m = LayoutOfMenu(menu);
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (int item = 1; item <= m.entryCount; ++item) {
        if (m.entries[item - 1].letter == upper) return item;
    }
    return 0;
}

// Wider than the highlight bar, as it spans the pull-down from edge to edge. Rows count from 1:
// the third entry of CREATE has its last line at 56 - 1 = 55.
PixelRect EntryRect(uint8_t menu, int item) {
    const MenuLayout& m = LayoutOfMenu(menu);
    // The whole text row across the pull-down.
    const int top = (EntryRow(item) - 1) * CELL_HEIGHT;
    return PixelRect{m.pullDown.left, top, m.pullDown.right, top + CELL_HEIGHT - 1};
}

// Depends on listX, which ChooseEntry sets before it shows a list. LineTop counts lines from 0,
// hence LIST_LINES - 1 for the last one.
PixelRect NameListWindow() {
    const int x = menuState.listX;
    return PixelRect{x - LIST_WINDOW_MARGIN, MENU_TOP, x + LIST_LINE_WIDTH + LIST_WINDOW_MARGIN,
                     LineTop(LIST_LINES - 1) + LIST_LINE_HEIGHT - 1 + LIST_WINDOW_MARGIN};
}

// True only when a menu was really opened. The refusals come before any change to menuState, so a
// refused letter leaves an open menu as it was. SAVE answers to V.
bool OpenMenu(char letter) {
    uint8_t menu = MENU_NONE;
    switch (std::toupper(static_cast<unsigned char>(letter))) {
        case 'C':
            menu = MENU_CREATE;
            break;
        case 'L':
            menu = MENU_LOAD;
            break;
        case 'V':
            menu = MENU_SAVE;
            break;
        case 'O':
            menu = MENU_OPTIONS;
            break;
        default:
            return false;
    }
    // Opening the same menu again would save its own picture as the background.
    if (menuState.openMenu == menu) return false;
    if (mixPanel.mixPanelOpen || barEditor.barEditorOpen || editorState != 0) return false;
    // All menus share the same two boxes, so the old backgrounds must be restored before new ones
    // are saved in them.
    if (menuState.openMenu != MENU_NONE) CloseMenu();
    menuState.openMenu = menu;
    // Cleared before DrawMenu, which would otherwise highlight the entry left from the previous
    // menu.
    menuState.menuItem = 0;
    menuState.menuItemActive = false;
    menuState.listFocus = false;
    menuState.listKind = LIST_NONE;
    DrawMenu(menu, true);
    return true;
}

// Takes things down from the top: tables and lists, then the pull-down, then the title. The
// pull-down was saved with the title's lowest line already drawn, so the title's background must
// go back last.
void CloseMenu() {
    CloseChannelTable();
    CloseTransferList();
    CloseDirectoryBrowser();
    if (menuState.listShown) CloseNameList();
    CloseBox(BOX_MENU);
    CloseBox(BOX_MENU_TITLE);
    // The restored background dates from the opening of the menu; rows that have changed since
    // then are drawn again on top of it.
    if (menuState.rowsRedrawn) DrawTrackRows(1, TRACK_ROWS);
    menuState.rowsRedrawn = false;
    menuState.openMenu = MENU_NONE;
    menuState.menuItem = 0;
    menuState.menuItemActive = false;
    menuState.listFocus = false;
    menuState.listKind = LIST_NONE;
}

// True means that the letter belongs to the open menu, even if the entry was already chosen and
// nothing happens.
bool ChooseEntry(char letter) {
    const uint8_t menu = menuState.openMenu;
    const int item = EntryOfLetter(menu, letter);
    if (item == 0) return false;
    // A held button posts the letter on every pass: the list stays as it is.
    const bool songEntry = menu == MENU_SAVE || (menu == MENU_CREATE && item == LIST_SONGS);
    // The song entries are exempt, so their command starts even if the entry is still marked.
    if (item == menuState.menuItem && !songEntry) return true;
    if (menuState.menuItem != 0) LeaveMenuItem();
    menuState.menuItem = static_cast<uint8_t>(item);
    HighlightEntry(item, true);
    switch (menu) {
        case MENU_LOAD:
            menuState.listKind = static_cast<uint8_t>(item);
            // Only the list being opened goes back to its first name; the other kinds keep their
            // place.
            menuState.listFirst[item] = 1;
            menuState.listLine = 0;
            menuState.listX = NAME_LIST_X;
            RefreshListCounts();
            ShowNameList();
            break;
        case MENU_CREATE:
            // Patterns and banks only record their kind here; a song is created at once.
            menuState.listKind = static_cast<uint8_t>(item);
            if (item == LIST_SONGS) CreateSongCommand();
            break;
        case MENU_SAVE:
            // The command closes the menu, so menuState no longer holds this entry on return and
            // must not be filled in again afterwards.
            SaveSongCommand();
            break;
        default:
            // The option's own operation follows from the main loop; the
            // channel table and the directory browser stay up, Esc working
            // in them, until left.
            if (menu == MENU_OPTIONS &&
                (item == OPTION_CHANGE_DIRECTORY || item == OPTION_MIDI_PATCH))
                menuState.menuItemActive = true;
            break;
    }
    return true;
}

void LeaveMenuItem() {
    CloseChannelTable();
    CloseTransferList();
    CloseDirectoryBrowser();
    if (menuState.listShown) CloseNameList();
    // Needs the number that the next line clears.
    HighlightEntry(menuState.menuItem, false);
    menuState.menuItem = 0;
    menuState.menuItemActive = false;
    menuState.listFocus = false;
    menuState.listKind = LIST_NONE;
}

// Draws over the open menu without saving, because the backgrounds kept from its opening are still
// the ones CloseMenu has to restore.
void RedrawMenu() {
    if (menuState.openMenu == MENU_NONE) return;
    DrawMenu(menuState.openMenu, false);
    if (menuState.listShown) {
        SetFillStyle(FILL_SOLID, MenuFill());
        OpenBox(BOX_NAME_LIST, false);
        // The box has just been painted over, so the names remembered as shown no longer match the
        // screen.
        for (std::string& shown : menuState.shownNames) shown.clear();
        RedrawNameList();
    }
}

// --- The song entries ---

bool EnterSongName(int column, int row, std::string& name) {
    // The cursor's last phase is drawn in the prompt colour, so nothing is
    // left of it to clear.
    const NameField field{.column = column,
                          .row = row,
                          .length = SONG_NAME_LENGTH,
                          .cursorColour = PromptColour(),
                          .inkColour = BackgroundColour(),
                          .fillColour = PromptColour(),
                          .eraseCursor = false,
                          .accepts = IsSongNameCharacter};
    // Typing goes into a separate string, so the caller's name is unchanged if the entry is
    // abandoned. An entry may also succeed with an empty text, which CreateSongCommand treats as
    // giving up.
    std::string input;
    if (!EnterDosName(field, input)) return false;
    name = input;
    return true;
}

// Every way out before CreateEmptySong leaves the song in memory in place and the CREATE menu open
// if it was. Only after that call is the menu closed and the screen drawn for the new song.
void CreateSongCommand() {
    MarkChosen(MENU_CREATE, LIST_SONGS);
    menuState.listKind = LIST_SONGS;
    menuState.menuItemActive = true;
    if (SongListFull()) {
        ShowSongMessage(LIST_FULL);
        LeaveMenuItem();
        return;
    }
    std::string text;
    ShowMessage(MESSAGE_COLUMN, MESSAGE_ROW, NAME_PROMPT);
    const bool entered = EnterSongName(MESSAGE_COLUMN + NAME_PROMPT_FIELD, MESSAGE_ROW, text);
    // The prompt is removed first because a refusal appears at the same place.
    CloseMessage();
    if (!entered || text.empty()) {
        LeaveMenuItem();
        return;
    }
    const SongName name = MakeShortString<SONG_NAME_LENGTH>(text);
    const char* refusal = nullptr;
    if (!IsSafeSongName(name)) {
        refusal = NAME_INVALID;  // a DOS device name such as CON
    } else if (SongListContains(name)) {
        refusal = NAME_TAKEN;
    }
    if (refusal != nullptr) {
        ShowSongMessage(refusal);
        LeaveMenuItem();
        return;
    }
    // The song in memory gives way as on a load: its modified tracks first.
    uint8_t answer = 'N';
    // Changed signatures are saved without asking. Otherwise the hook decides, and without a hook
    // the answer stays 'N'.
    if (songModel.signaturesChanged) {
        answer = 'J';
    } else if (menuHooks.askSaveModifiedTracks != nullptr) {
        answer = menuHooks.askSaveModifiedTracks();
    }
    if (answer == KEY_ESC) {
        LeaveMenuItem();
        return;
    }
    // Only 'J' saves, and any other answer but Esc goes on without saving. A failed save ends the
    // command, so the changes are still in memory.
    if (answer == 'J' && !IsBlankName(songModel.previousSongName) &&
        !SaveSongChangesOrSay(songModel.previousSongName)) {
        LeaveMenuItem();
        return;
    }
    CreateEmptySong(name);
    // Writing it at once enters it in the index and the song list, so the
    // name is taken from now on.
    const int error = SaveSong();
    // A write error does not stop the command: the new song stays in memory and gets its settings,
    // and the message waits until the redraw can no longer wipe it out.
    const SongLoadHooks& hooks = songIndex.loadHooks;
    RunHook(hooks.resetMixMasters);
    RunHook(hooks.sendSongSettings);
    RunHook(hooks.prepareTransport);
    RunHook(hooks.resetChannelControllers);
    CloseMenu();
    RedrawMainScreenForSong();
    if (error != DOS_OK) ShowSongMessage(SaveErrorText(error).c_str());
}

void SaveSongCommand() {
    MarkChosen(MENU_SAVE, 1);
    menuState.menuItemActive = true;
    const SongName name = songModel.songName;
    // Closed before the checks, so the menu is gone whatever the outcome and each message appears
    // over the main screen.
    CloseMenu();
    if (IsBlankName(name)) {
        ShowSongMessage(NO_SONG);
        return;
    }
    if (songModel.patternMode) {
        ShowSongMessage(NOT_IN_PATTERN_MODE);
        return;
    }
    const int error = SaveSong();
    if (error != DOS_OK) {
        ShowSongMessage(SaveErrorText(error).c_str());
        return;
    }
    // A safe name is plain ASCII, so it reads the same as UTF-8.
    std::string done = " SONG ";
    // A song named WALZER is reported as " SONG WALZER GESPEICHERT ".
    done += ShortStringView(name);
    done += " GESPEICHERT ";
    ShowSongMessage(done.c_str());
}
