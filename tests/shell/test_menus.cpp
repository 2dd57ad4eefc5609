// The pull-downs: opening, closing with the background restored, the
// conditions that refuse them, and the OPTIONS window's entries.
#include <gtest/gtest.h>

#include <string>

#include "editors/editor_commands.h"
#include "shell/menus.h"
#include "shell/screen/borrowed_state.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell_fixture.h"
#include "transport/transport_commands.h"

using MenuTest = ShellTest;

TEST_F(MenuTest, OpenDrawsTheMenuAndCloseRestoresTheScreen) {
    const std::vector<uint8_t> screen = CopyPage();
    ASSERT_TRUE(OpenMenu('c'));
    EXPECT_EQ(menuState.openMenu, MENU_CREATE);
    EXPECT_NE(CopyPage(), screen);
    // The pull-down is filled in the menu colour.
    EXPECT_EQ(ScreenPixel(200, 58), SchemeColour(SCHEME_MENU_FILL));
    EXPECT_EQ(ScreenPixel(70, 2), SchemeColour(SCHEME_MENU_FILL));  // the title highlight
    CloseMenu();
    EXPECT_EQ(menuState.openMenu, MENU_NONE);
    EXPECT_EQ(CopyPage(), screen);
}

TEST_F(MenuTest, OpeningLoadWhileCreateIsOpenClosesCreateFirst) {
    const std::vector<uint8_t> screen = CopyPage();
    ASSERT_TRUE(OpenMenu('L'));
    const std::vector<uint8_t> loadAlone = CopyPage();
    CloseMenu();
    ASSERT_TRUE(OpenMenu('C'));
    ASSERT_TRUE(OpenMenu('L'));
    EXPECT_EQ(menuState.openMenu, MENU_LOAD);
    // Nothing of CREATE is left: the screen is that of LOAD opened alone.
    EXPECT_EQ(CopyPage(), loadAlone);
    CloseMenu();
    EXPECT_EQ(CopyPage(), screen);
}

TEST_F(MenuTest, OpeningAnotherMenuClosesAnOpenNameListToo) {
    WriteSongIndex(NumberedNames("SONG", 20));
    const std::vector<uint8_t> screen = CopyPage();
    ASSERT_TRUE(OpenMenu('L'));
    ASSERT_TRUE(ChooseEntry('s'));
    ASSERT_TRUE(menuState.listShown);
    ASSERT_TRUE(OpenMenu('O'));
    EXPECT_FALSE(menuState.listShown);
    EXPECT_EQ(menuState.menuItem, 0);
    CloseMenu();
    EXPECT_EQ(CopyPage(), screen);
}

TEST_F(MenuTest, AnOpenMenuIsNotOpenedAgain) {
    ASSERT_TRUE(OpenMenu('O'));
    const std::vector<uint8_t> open = CopyPage();
    EXPECT_FALSE(OpenMenu('o'));
    EXPECT_EQ(CopyPage(), open);
    EXPECT_FALSE(OpenMenu('X'));
}

TEST_F(MenuTest, NoMenuOpensOverThePanelsAndEditors) {
    const std::vector<uint8_t> screen = CopyPage();
    struct Case {
        const char* name;
        void (*set)(bool);
    };
    const Case cases[] = {
        {"mix panel", [](bool on) { mixPanel.mixPanelOpen = on; }},
        {"bar editor", [](bool on) { barEditor.barEditorOpen = on; }},
        {"event editor", [](bool on) { editorState = on ? 1 : 0; }},
    };
    for (const Case& c : cases) {
        c.set(true);
        EXPECT_FALSE(OpenMenu('C')) << c.name;
        EXPECT_EQ(menuState.openMenu, MENU_NONE) << c.name;
        c.set(false);
    }
    EXPECT_EQ(CopyPage(), screen);
}

TEST_F(MenuTest, SaveMenuHasOneEntry) {
    ASSERT_TRUE(OpenMenu('v'));
    EXPECT_EQ(menuState.openMenu, MENU_SAVE);
    const MenuLayout& m = LayoutOfMenu(MENU_SAVE);
    ASSERT_EQ(m.entryCount, 1);
    EXPECT_STREQ(m.entries[0].text, "A SONG");
    EXPECT_EQ(EntryOfLetter(MENU_SAVE, 's'), 1);
    EXPECT_EQ(EntryOfLetter(MENU_SAVE, 'p'), 0);
}

TEST_F(MenuTest, OptionsShowsItsElevenEntries) {
    const char* texts[] = {
        "RECORD FILTERING",  "MIDI PATCH",        "MAKE DIRECTORY",   "CHANGE DIRECTORY",
        "L/R CLICK RECERSE", "MOUSE CLICK SPEED", "MOUSE MOV. SPEED", "MESS. DISPL. DURATION",
        "CHASE MODE",        "MIDI THRU",         "COLOR SELECT"};
    const char letters[] = "FPDHRISUATO";
    const MenuLayout& m = LayoutOfMenu(MENU_OPTIONS);
    ASSERT_EQ(m.entryCount, 11);
    for (int i = 0; i < 11; ++i) {
        EXPECT_STREQ(m.entries[i].text, texts[i]);
        EXPECT_EQ(EntryOfLetter(MENU_OPTIONS, letters[i]), i + 1);
    }
    ASSERT_TRUE(OpenMenu('O'));
    // Every entry's row has text pixels in the menu text colour.
    for (int item = 1; item <= 11; ++item) {
        const int top = EntryRow(item) * 14 - 12;
        int ink = 0;
        for (int y = top; y < top + 8; ++y)
            for (int x = 184; x < 184 + 80; ++x)
                ink += ScreenPixel(x, y) == SchemeColour(SCHEME_MENU_TEXT);
        EXPECT_GT(ink, 10) << "entry " << item;
    }
}

TEST_F(MenuTest, ChoosingAnOptionHighlightsItsEntry) {
    ASSERT_TRUE(OpenMenu('O'));
    const int top = EntryRow(10) * 14 - 12;
    EXPECT_EQ(ScreenPixel(176 - 1, top + 4), SchemeColour(SCHEME_MENU_FILL));
    ASSERT_TRUE(ChooseEntry('t'));
    EXPECT_EQ(menuState.menuItem, 10);
    EXPECT_EQ(ScreenPixel(176 - 1, top + 4), SchemeColour(SCHEME_MENU_TEXT));
    LeaveMenuItem();
    EXPECT_EQ(menuState.menuItem, 0);
    EXPECT_EQ(ScreenPixel(176 - 1, top + 4), SchemeColour(SCHEME_MENU_FILL));
}

TEST_F(MenuTest, ChoosingALetterOfNoEntryDoesNothing) {
    EXPECT_FALSE(ChooseEntry('s'));  // no menu open
    ASSERT_TRUE(OpenMenu('C'));
    EXPECT_FALSE(ChooseEntry('x'));
    EXPECT_EQ(menuState.menuItem, 0);
}

TEST_F(MenuTest, RedrawMenuRepaintsWhatADialogueCovered) {
    WriteSongIndex(NumberedNames("SONG", 5));
    ASSERT_TRUE(OpenMenu('L'));
    ASSERT_TRUE(ChooseEntry('S'));
    const std::vector<uint8_t> open = CopyPage();
    FillBox(BOX_SCREEN, 3, 3);  // a dialogue draws over everything above row 236
    RedrawMenu();
    const std::vector<uint8_t> now = CopyPage();
    const PixelRect w = NameListWindow();
    const int width = screenLayout.screenWidth;
    for (int y = 0; y <= w.bottom; ++y) {
        for (int x = 0; x <= w.right; ++x) {
            const bool inMenu = LayoutOfMenu(MENU_LOAD).pullDown.Contains(x, y) ||
                                LayoutOfMenu(MENU_LOAD).highlight.Contains(x, y) ||
                                w.Contains(x, y);
            if (inMenu) {
                ASSERT_EQ(now[y * width + x], open[y * width + x]) << x << "," << y;
            }
        }
    }
}

class MonochromeMenuTest : public ShellTest {
  protected:
    ShellSetup Setup() const override { return {false, true}; }
};

TEST_F(MonochromeMenuTest, OptionsHasNoColourSelection) {
    EXPECT_EQ(LayoutOfMenu(MENU_OPTIONS).entryCount, 10);
    EXPECT_EQ(EntryOfLetter(MENU_OPTIONS, 'O'), 0);
    const std::vector<uint8_t> screen = CopyPage();
    ASSERT_TRUE(OpenMenu('O'));
    CloseMenu();
    EXPECT_EQ(CopyPage(), screen);
}
