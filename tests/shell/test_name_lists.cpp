// The LOAD song list: its lines, paging, scrolling, Alt+letter and the
// selection the keyboard moves.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "shell/menus.h"
#include "shell/screen/layout.h"
#include "shell/screen/mouse_services.h"
#include "shell_fixture.h"
#include "song/song_index.h"

namespace {

// The names that a page starting at first shows.
std::vector<std::string> Page(const std::vector<std::string>& names, int first) {
    std::vector<std::string> page;
    for (int i = 0; i < LIST_LINES; ++i) {
        // first counts from 1, so a page starting at 17 has names[16] on its top line. It must be
        // at least 1, as a negative index would pass the size test. Lines past the last name are
        // blank, which keeps the page at LIST_LINES entries for the comparison with ShownNames.
        const int index = first - 1 + i;
        page.push_back(index < static_cast<int>(names.size()) ? names[index] : "");
    }
    return page;
}

}  // namespace

class NameListTest : public ShellTest {
  protected:
    // The index must be written before the menu entry is chosen, since the list takes its names
    // from it. A failed ASSERT here leaves only this helper; the test that called it carries on.
    void OpenSongList(const std::vector<std::string>& names) {
        WriteSongIndex(names);
        ASSERT_TRUE(OpenMenu('L'));
        ASSERT_TRUE(ChooseEntry('S'));
        ASSERT_TRUE(menuState.listShown);
    }
    int First() const { return menuState.listFirst[LIST_SONGS]; }
};

TEST_F(NameListTest, TheListOpensAtItsFirstPage) {
    const std::vector<std::string> names = NumberedNames("SONG", 20);
    OpenSongList(names);
    EXPECT_EQ(menuState.listKind, LIST_SONGS);
    EXPECT_EQ(menuState.listCount[LIST_SONGS], 20);
    EXPECT_EQ(First(), 1);
    EXPECT_EQ(ShownNames(), Page(names, 1));
}

TEST_F(NameListTest, PagingFortyNames) {
    const std::vector<std::string> names = NumberedNames("SONG", 40);
    OpenSongList(names);
    struct Step {
        uint8_t key;
        int first;  // entries first to first + 15 shown
    };
    // The last full page of 40 names starts at 40 - 15 = 25. A second PgDn from 17 would reach 33
    // and is held at 25; PgUp then gives 9, and the next, which would be -7, is held at 1. At
    // either limit the key still counts as handled.
    const Step steps[] = {{SCAN_PGDN, 17}, {SCAN_PGDN, 25}, {SCAN_PGUP, 9},
                          {SCAN_PGUP, 1},  {SCAN_END, 25},  {SCAN_HOME, 1},
                          {SCAN_PGUP, 1},  {SCAN_END, 25},  {SCAN_PGDN, 25}};
    for (const Step& s : steps) {
        EXPECT_TRUE(MenuPageKey(s.key));
        EXPECT_EQ(First(), s.first) << "key " << int(s.key);
        EXPECT_EQ(ShownNames(), Page(names, s.first));
    }
}

// Compares the screen's pixels after paging with those of a list closed and drawn anew at the same
// page, so anything left over from an earlier page shows up as a difference.
TEST_F(NameListTest, ChangedLinesLeaveTheScreenAsAFreshDrawWould) {
    const std::vector<std::string> names = NumberedNames("N", 40);
    OpenSongList(names);
    const std::vector<uint8_t> firstPage = CopyPage();
    MenuPageKey(SCAN_PGDN);
    MenuPageKey(SCAN_PGDN);
    const std::vector<uint8_t> paged = CopyPage();
    // Without this the test would also pass if paging drew nothing.
    EXPECT_NE(paged, firstPage);
    CloseNameList();
    ShowNameList();  // listFirst is still 25
    EXPECT_EQ(CopyPage(), paged);
}

TEST_F(NameListTest, SixteenOrFewerNamesIgnorePagingAndLetters) {
    // Sixteen names fill the page exactly, the largest count with nowhere to scroll; an empty list
    // still has 1 as its first entry.
    for (int count : {0, 5, 16}) {
        const std::vector<std::string> names = NumberedNames("A", count);
        OpenSongList(names);
        const std::vector<uint8_t> screen = CopyPage();
        for (uint8_t key : {SCAN_PGDN, SCAN_PGUP, SCAN_HOME, SCAN_END}) {
            MenuPageKey(key);
            EXPECT_EQ(First(), 1) << count;
        }
        MenuJumpToLetter(LetterScanCode('Z'));
        ListScrollDown();
        EXPECT_EQ(First(), 1) << count;
        EXPECT_EQ(ShownNames(), Page(names, 1));
        EXPECT_EQ(CopyPage(), screen) << count;
        // The next count opens the menu afresh, so this one is closed first.
        CloseMenu();
    }
}

// B fills entries 1 to 10, M 11 to 20 and T 21 to 30, and the last full page starts at 15. A
// letter without names goes to the next name after it, so C lands on M at 11; T, whose first name
// is 21, is held at 15.
TEST_F(NameListTest, AltLetterJumpsToTheFirstNameOfThatLetter) {
    std::vector<std::string> names = NumberedNames("B", 10);
    for (const std::string& n : NumberedNames("M", 10)) names.push_back(n);
    for (const std::string& n : NumberedNames("T", 10)) names.push_back(n);
    OpenSongList(names);
    struct Case {
        char letter;
        int first;
    };
    // Z: the page stays full, so it ends at the last full page.
    const Case cases[] = {{'M', 11}, {'A', 1}, {'B', 1}, {'C', 11}, {'T', 15}, {'Z', 15}};
    for (const Case& c : cases) {
        EXPECT_TRUE(MenuJumpToLetter(LetterScanCode(c.letter)));
        EXPECT_EQ(First(), c.first) << c.letter;
        EXPECT_EQ(ShownNames(), Page(names, c.first)) << c.letter;
    }
    // A key that is not a letter is reported as not handled.
    EXPECT_FALSE(MenuJumpToLetter(SCAN_F1));
}

TEST_F(NameListTest, AltMWithEveryNameBeforeMShowsTheLastFullPage) {
    const std::vector<std::string> names = NumberedNames("K", 30);
    OpenSongList(names);
    MenuJumpToLetter(LetterScanCode('M'));
    EXPECT_EQ(First(), 15);
    EXPECT_EQ(ShownNames(), Page(names, 15));
}

TEST_F(NameListTest, TheSelectionScrollsTheListAtItsEnds) {
    const std::vector<std::string> names = NumberedNames("SONG", 20);
    OpenSongList(names);
    MenuSelectionUp();  // the first line of the first page: nothing to scroll
    EXPECT_EQ(menuState.listLine, 0);
    EXPECT_EQ(First(), 1);
    EXPECT_EQ(SelectedListPosition(), 1);
    for (int i = 0; i < 15; ++i) MenuSelectionDown();
    EXPECT_EQ(menuState.listLine, 15);
    EXPECT_EQ(First(), 1);
    EXPECT_EQ(SelectedListPosition(), 16);
    // Four of the ten steps scroll, taking the first entry from 1 to 5; the other six do nothing,
    // as name 20 is already on the bottom line.
    for (int i = 0; i < 10; ++i) MenuSelectionDown();  // scrolls until the last name shows
    EXPECT_EQ(First(), 5);
    EXPECT_EQ(menuState.listLine, 15);
    EXPECT_EQ(SelectedListPosition(), 20);
    EXPECT_EQ(ShownNames(), Page(names, 5));
    for (int i = 0; i < 15; ++i) MenuSelectionUp();
    EXPECT_EQ(menuState.listLine, 0);
    EXPECT_EQ(First(), 5);
    MenuSelectionUp();
    EXPECT_EQ(First(), 4);
    EXPECT_EQ(ShownNames(), Page(names, 4));
    EXPECT_TRUE(menuState.listFocus);
}

TEST_F(NameListTest, ChoosingTheShownListAgainKeepsItsPage) {
    OpenSongList(NumberedNames("SONG", 40));
    MenuPageKey(SCAN_PGDN);
    MenuSelectionDown();
    ASSERT_TRUE(ChooseEntry('s'));  // a held click on "A SONG"
    EXPECT_EQ(First(), 17);
    EXPECT_EQ(menuState.listLine, 1);
    ASSERT_TRUE(ChooseEntry('p'));  // another list opens at its first page
    // Showing another list in between is what loses the page: the songs return at entry 1, not 17.
    ASSERT_TRUE(ChooseEntry('s'));
    EXPECT_EQ(First(), 1);
}

TEST_F(NameListTest, TheSelectionStopsAtTheLastNameOfAShortList) {
    OpenSongList(NumberedNames("SONG", 3));
    for (int i = 0; i < 5; ++i) MenuSelectionDown();
    EXPECT_EQ(menuState.listLine, 2);
    EXPECT_EQ(SelectedListPosition(), 3);
}

TEST_F(NameListTest, FocusMovesThePointerBetweenListAndMenu) {
    OpenSongList(NumberedNames("SONG", 5));
    MenuListFocusOn();
    EXPECT_TRUE(menuState.listFocus);
    int x = 0, y = 0;
    ListLinePointer(0, x, y);
    // The pointer was moved by the focus change, so mouseStatus is read again before it is
    // compared with the expected place.
    ReadMouse();
    EXPECT_EQ(mouseStatus.mouseX, x);
    EXPECT_EQ(mouseStatus.mouseY, y);
    MenuListFocusOff();
    EXPECT_FALSE(menuState.listFocus);
    // Entry 3 of the LOAD menu is the one that opened this list, so the pointer returns to it.
    EntryPointer(MENU_LOAD, 3, x, y);
    ReadMouse();
    EXPECT_EQ(mouseStatus.mouseX, x);
    EXPECT_EQ(mouseStatus.mouseY, y);
}

TEST_F(NameListTest, PatternAndBankListsAreEmptyForNow) {
    // Five songs are in the index, so the empty pattern list shows that the lists do not share
    // their names or counts. Position 0 means that nothing is selected.
    WriteSongIndex(NumberedNames("SONG", 5));
    ASSERT_TRUE(OpenMenu('L'));
    ASSERT_TRUE(ChooseEntry('P'));
    EXPECT_EQ(menuState.listKind, LIST_PATTERNS);
    EXPECT_EQ(menuState.listCount[LIST_PATTERNS], 0);
    EXPECT_EQ(ShownNames(), Page({}, 1));
    EXPECT_EQ(SelectedListPosition(), 0);
    ASSERT_TRUE(ChooseEntry('B'));
    EXPECT_EQ(menuState.listKind, LIST_BANKS);
    EXPECT_EQ(menuState.menuItem, 2);
}

TEST_F(NameListTest, AFullListPagesToItsLastNameAndSelectsIt) {
    std::vector<std::string> names;
    for (uint32_t i = 1; i <= MAX_SONG_LIST_ENTRIES; ++i) {
        char text[16];
        // The zero padding makes alphabetical order the same as numerical order, so the list and
        // names agree line by line.
        std::snprintf(text, sizeof text, "S%05u", unsigned(i));
        names.emplace_back(text);
    }
    OpenSongList(names);
    EXPECT_EQ(menuState.listCount[LIST_SONGS], MAX_SONG_LIST_ENTRIES);
    const int lastPage = static_cast<int>(MAX_SONG_LIST_ENTRIES) - (LIST_LINES - 1);
    EXPECT_TRUE(MenuPageKey(SCAN_END));
    EXPECT_EQ(First(), lastPage);
    // Fifteen steps reach the bottom line, and the remaining four find nothing left to scroll to.
    for (int i = 0; i < LIST_LINES + 3; ++i) MenuSelectionDown();
    EXPECT_EQ(First(), lastPage);
    EXPECT_EQ(SelectedListPosition(), static_cast<int>(MAX_SONG_LIST_ENTRIES));
    EXPECT_EQ(ShownNames(), Page(names, lastPage));
    EXPECT_TRUE(MenuPageKey(SCAN_PGUP));
    EXPECT_EQ(First(), lastPage - LIST_LINES);
    // All names begin with S, so Z lies past them and the list goes to its last full page.
    EXPECT_TRUE(MenuJumpToLetter(LetterScanCode('Z')));
    EXPECT_EQ(First(), lastPage);
    EXPECT_TRUE(MenuPageKey(SCAN_HOME));
    EXPECT_EQ(ShownNames(), Page(names, 1));
}
