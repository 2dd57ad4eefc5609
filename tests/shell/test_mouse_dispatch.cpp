// HandleMouse: the pointer context of every region and the key a click
// posts, the button functions, and the transport buttons.
#include <gtest/gtest.h>

#include <string>

#include "editors/editor_commands.h"
#include "platform/keyboard.h"
#include "platform/mouse.h"
#include "shell/command_state.h"
#include "shell/menus.h"
#include "shell/mouse_dispatch.h"
#include "shell/screen/borrowed_state.h"
#include "shell/screen/boxes.h"
#include "shell/screen/main_screen.h"
#include "shell/screen/mouse_services.h"
#include "shell_fixture.h"
#include "song/engine_settings.h"
#include "song/model.h"
#include "transport/transport_commands.h"

namespace {

constexpr uint16_t LEFT = 1, RIGHT = 2, BOTH = 3;

// What one poll posted: "" for nothing, "F3" for an extended key, the
// character otherwise (Enter "\r", Esc "\x1b").
std::string Posted() {
    if (!pendingKey.keyAvailable) return "";
    if (!pendingKey.keyExtended) return std::string(1, static_cast<char>(pendingKey.keyCode));
    if (pendingKey.keyCode >= SCAN_F1 && pendingKey.keyCode <= SCAN_F10) {
        return std::string("F").append(std::to_string(pendingKey.keyCode - SCAN_F1 + 1));
    }
    if (pendingKey.keyCode == SCAN_DEL) return "Del";
    return "ext" + std::to_string(pendingKey.keyCode);
}

std::string Click(int x, int y, uint16_t buttons) {
    pendingKey = PendingKey{};
    MouseMoveTo(x, y);
    MouseSetButtons(buttons);
    HandleMouse();
    MouseSetButtons(0);
    return Posted();
}

void AddTrack(int slot, int bars) {
    TrackHeader* header = CreateTrack(slot);
    ASSERT_NE(header, nullptr);
    header->barCount = static_cast<uint16_t>(bars);
    RecountTracks();
}

}  // namespace

using MouseTest = ShellTest;

TEST_F(MouseTest, ClicksPostTheKeyOfTheirRegion) {
    struct Case {
        int x, y;
        uint16_t buttons;
        const char* key;
    };
    const Case cases[] = {
        // The menu bar: CREATE, LOAD, SAVE, OPTIONS, MIX; between words nothing.
        {16, 9, LEFT, "c"},
        {72, 17, LEFT, "c"},
        {80, 12, LEFT, "l"},
        {124, 12, LEFT, ""},
        {128, 12, LEFT, "v"},
        {176, 12, LEFT, "o"},
        {250, 12, LEFT, "m"},
        {20, 12, RIGHT, ""},
        {20, 18, LEFT, ""},
        // The legend.
        {36, 345, LEFT, "F1"},
        {108, 350, LEFT, "F1"},
        {109, 348, LEFT, "F2"},
        {200, 348, LEFT, "F3"},
        {250, 348, LEFT, "F4"},
        {350, 348, LEFT, "F5"},
        {400, 348, LEFT, "F6"},
        {500, 348, LEFT, "F7"},
        {604, 348, LEFT, "F8"},
        {605, 348, LEFT, ""},
        {35, 348, LEFT, ""},
        {200, 348, RIGHT, ""},
        // The track table, the bar grid and what lies between them.
        {60, 40, LEFT, "+"},
        {60, 40, RIGHT, "-"},
        {10, 100, LEFT, "+"},
        {450, 100, LEFT, ""},
        {460, 40, LEFT, "\r"},
        {460, 40, RIGHT, "Del"},
        {619, 225, LEFT, "\r"},
        {620, 100, LEFT, ""},
        {639, 100, LEFT, ""},
        // The bar-count row.
        {448, 268, LEFT, "+"},
        {556, 263, RIGHT, "-"},
        {598, 273, LEFT, "+"},
        {520, 268, LEFT, ""},
        // The parameter panel.
        {590, 300, LEFT, "+"},
        {510, 290, RIGHT, "-"},
        // Nowhere: the secondary button cancels nothing while nothing is open.
        {300, 233, LEFT, ""},
        {300, 233, RIGHT, ""},
        // Both buttons match neither function.
        {60, 40, BOTH, ""},
        {16, 12, BOTH, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Click(c.x, c.y, c.buttons), c.key) << c.x << "," << c.y << " b" << c.buttons;
    }
}

TEST_F(MouseTest, PointerContextOfTheTableAndTheGrid) {
    struct Case {
        int x, y;
        int trackRow, column, cursorTrack, cursorColumn;
    };
    const Case cases[] = {
        {5, 35, 1, 0, 0, 0},     {17, 47, 2, 0, 0, 0},   {18, 40, 0, 0, 0, 0},
        {59, 40, 1, 1, 0, 0},    {192, 40, 1, 1, 0, 0},  {195, 40, 1, 0, 0, 0},
        {200, 59, 3, 2, 0, 0},   {240, 100, 6, 3, 0, 0}, {280, 100, 6, 4, 0, 0},
        {320, 100, 6, 5, 0, 0},  {350, 100, 6, 6, 0, 0}, {380, 100, 6, 7, 0, 0},
        {440, 225, 16, 8, 0, 0}, {441, 100, 0, 0, 0, 0}, {460, 35, 0, 0, 1, 1},
        {469, 35, 0, 0, 1, 1},   {470, 47, 0, 0, 2, 2},  {619, 225, 0, 0, 16, 16},
        {620, 100, 0, 0, 0, 0},  {459, 100, 0, 0, 0, 0}, {60, 34, 0, 0, 0, 0},
        {60, 226, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Click(c.x, c.y, 0);
        const PointerContext& p = pointerContext;
        EXPECT_EQ(p.pointerTrackRow, c.trackRow) << c.x << "," << c.y;
        EXPECT_EQ(p.pointerColumn, c.column) << c.x << "," << c.y;
        EXPECT_EQ(p.cursorTrack, c.cursorTrack) << c.x << "," << c.y;
        EXPECT_EQ(p.cursorColumn, c.cursorColumn) << c.x << "," << c.y;
    }
}

TEST_F(MouseTest, PointerContextOfThePanels) {
    Click(448, 268, 0);
    EXPECT_TRUE(pointerContext.pointerOnBarCountFields);
    EXPECT_EQ(pointerContext.pointerBarCountField, 1);
    Click(560, 268, 0);
    EXPECT_EQ(pointerContext.pointerBarCountField, 2);
    Click(576, 268, 0);
    EXPECT_EQ(pointerContext.pointerBarCountField, 3);
    Click(520, 268, 0);  // on the row, between fields
    EXPECT_TRUE(pointerContext.pointerOnBarCountFields);
    EXPECT_EQ(pointerContext.pointerBarCountField, 0);
    Click(556, 280, 0);
    EXPECT_FALSE(pointerContext.pointerOnBarCountFields);
    // Transport fields: 8 TRACK, 1 LEAD-IN, 2 BAR NUM, 3 BEAT NUM on the
    // left, 4 METRONOME, 5 TEMPO, 6 TIME SIG, 7 sync on the right.
    const struct {
        int x, y, field;
    } fields[] = {{440, 285, 8}, {510, 300, 1}, {510, 315, 2}, {530, 330, 3}, {545, 285, 4},
                  {610, 300, 5}, {634, 315, 6}, {600, 330, 7}, {510, 281, 0}, {537, 300, 0}};
    for (const auto& f : fields) {
        Click(f.x, f.y, 0);
        EXPECT_EQ(pointerContext.pointerTransportField, f.field) << f.x << "," << f.y;
    }
    // The event editor's track field, only in event edit mode.
    Click(40, 40, 0);
    EXPECT_FALSE(pointerContext.pointerOnEditTrackField);
    editorState = 1;
    Click(40, 40, 0);
    EXPECT_TRUE(pointerContext.pointerOnEditTrackField);
    songModel.patternMode = 1;
    Click(40, 40, 0);
    EXPECT_FALSE(pointerContext.pointerOnEditTrackField);
}

TEST_F(MouseTest, RightButtonFunctionTwoSwapsTheButtons) {
    SetMouseButtonFunctions(2);
    EXPECT_EQ(mouseButtons.primaryButtonState, RIGHT);
    EXPECT_EQ(mouseButtons.secondaryButtonState, LEFT);
    EXPECT_EQ(Click(60, 40, LEFT), "-");
    EXPECT_EQ(Click(60, 40, RIGHT), "+");
    EXPECT_EQ(Click(460, 40, LEFT), "Del");
    EXPECT_EQ(Click(16, 12, RIGHT), "c");
    EXPECT_EQ(Click(16, 12, LEFT), "");
    SetMouseButtonFunctions(1);
    EXPECT_EQ(Click(60, 40, LEFT), "+");
}

TEST_F(MouseTest, TheBarEditorBlocksF3ToF8AndTakesTheSecondaryGridClick) {
    barEditor.barEditorOpen = true;
    EXPECT_EQ(Click(40, 348, LEFT), "F1");
    EXPECT_EQ(Click(120, 348, LEFT), "F2");
    for (int x : {200, 250, 350, 400, 500, 600}) EXPECT_EQ(Click(x, 348, LEFT), "") << x;
    EXPECT_EQ(Click(460, 40, LEFT), "\r");
    EXPECT_EQ(Click(460, 40, RIGHT), "");  // the bar editor's own secondary click
    EXPECT_EQ(Click(448, 268, LEFT), "");  // no bar-count row in the bar editor
    EXPECT_EQ(Click(300, 233, RIGHT), "\x1b");
}

TEST_F(MouseTest, TheLegendIsDeadWhileAMenuIsOpen) {
    ASSERT_TRUE(OpenMenu('C'));
    EXPECT_EQ(Click(40, 348, LEFT), "");
    EXPECT_EQ(Click(300, 233, RIGHT), "\x1b");  // anything else cancels the menu
}

TEST_F(MouseTest, MenuEntriesPostTheirLetters) {
    struct Case {
        char menu;
        int item;
        const char* key;
    };
    const Case cases[] = {{'C', 1, "p"}, {'C', 2, "b"},  {'C', 3, "s"}, {'L', 1, "p"},
                          {'L', 3, "s"}, {'V', 1, "s"},  {'O', 1, "f"}, {'O', 5, "r"},
                          {'O', 8, "u"}, {'O', 10, "t"}, {'O', 11, "o"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(OpenMenu(c.menu));
        int x = 0, y = 0;
        EntryPointer(menuState.openMenu, c.item, x, y);
        EXPECT_EQ(Click(x, y, LEFT), c.key) << c.menu << c.item;
        EXPECT_EQ(Click(x, y, RIGHT), "\x1b") << c.menu << c.item;
        CloseMenu();
    }
    // The pull-down's edge, below the last entry: no entry, still the menu.
    ASSERT_TRUE(OpenMenu('C'));
    EXPECT_EQ(Click(100, 66, LEFT), "");
    EXPECT_EQ(Click(100, 66, RIGHT), "\x1b");
    // The menu bar still opens another menu while no entry is chosen.
    EXPECT_EQ(Click(80, 12, LEFT), "l");
    ASSERT_TRUE(ChooseEntry('p'));
    EXPECT_EQ(Click(80, 12, LEFT), "");
}

TEST_F(MouseTest, AClickOnAListNameIsEnterAndSetsTheSelection) {
    WriteSongIndex(NumberedNames("SONG", 5));
    ASSERT_TRUE(OpenMenu('L'));
    ASSERT_TRUE(ChooseEntry('S'));
    int x = 0, y = 0;
    ListLinePointer(2, x, y);
    EXPECT_EQ(Click(x, y, LEFT), "\r");
    EXPECT_TRUE(menuState.listFocus);
    EXPECT_EQ(menuState.listLine, 2);
    EXPECT_EQ(SelectedListPosition(), 3);
    EXPECT_EQ(Click(x, y, RIGHT), "\x1b");
    ListLinePointer(7, x, y);  // past the last name
    EXPECT_EQ(Click(x, y, LEFT), "");
    EXPECT_EQ(SelectedListPosition(), 0);
    // Off the list the keyboard is back with the menu.
    EntryPointer(MENU_LOAD, 3, x, y);
    EXPECT_EQ(Click(x, y, 0), "");
    EXPECT_FALSE(menuState.listFocus);
}

TEST_F(MouseTest, StopInjectsSpaceWhileTheTransportRuns) {
    const int stopX = 215 + 25, playX = 215 + 80, y = 300;
    EXPECT_EQ(Click(stopX, y, LEFT), "");  // already stopped
    engineSettings.transportState = TRANSPORT_PLAYING;
    EXPECT_EQ(Click(stopX, y, LEFT), " ");
    EXPECT_EQ(engineSettings.transportState, TRANSPORT_STOPPED);
    // While winding, STOP ends the winding.
    engineSettings.transportState = TRANSPORT_PLAYING;
    mouseDispatch.windingActive = true;
    EXPECT_EQ(Click(stopX, y, LEFT), "");
    EXPECT_TRUE(mouseDispatch.windStopRequested);
    EXPECT_EQ(engineSettings.transportState, TRANSPORT_PLAYING);
    (void)playX;
}

TEST_F(MouseTest, PlayNeedsDataAtOrBeyondTheCurrentBar) {
    const int playX = 215 + 80, y = 290;
    EXPECT_EQ(Click(playX, y, LEFT), "");  // an empty song
    AddTrack(2, 4);
    transportPanel.barCounter = 4;
    EXPECT_EQ(Click(playX, y, LEFT), "p");
    transportPanel.barCounter = 5;
    EXPECT_EQ(Click(playX, y, LEFT), "");
    songModel.trackHeaders[2]->loop = 1;
    RecountTracks();
    EXPECT_EQ(Click(playX, y, LEFT), "p");  // a looping track plays on
    recordArm.recordArmed = true;
    EXPECT_EQ(Click(playX, y, LEFT), "r");
    transportPanel.transportPanelMode = 2;
    EXPECT_EQ(Click(playX, y, LEFT), "p");
    EXPECT_EQ(Click(playX, y, RIGHT), "");
}

TEST_F(MouseTest, AClickMarksAMouseCommandAndHeldButtonsRepeat) {
    for (int pass = 0; pass < 3; ++pass) {
        pendingKey = PendingKey{};
        dialogSettings.mouseCommandDone = false;
        MouseMoveTo(210, 40);
        MouseSetButtons(LEFT);
        HandleMouse();
        EXPECT_EQ(Posted(), "+") << pass;
        EXPECT_TRUE(dialogSettings.mouseCommandDone);
        EXPECT_EQ(mouseDispatch.previousButtonState, LEFT);
    }
    MouseSetButtons(0);
    pendingKey = PendingKey{};
    dialogSettings.mouseCommandDone = false;  // as the main loop does at each pass
    HandleMouse();
    EXPECT_FALSE(dialogSettings.mouseCommandDone);
    EXPECT_EQ(mouseDispatch.previousButtonState, 0);
}

// In event edit mode the first row (the edited track and its bar strip)
// stays live; the rows under the editor's view do nothing, whichever button.
TEST_F(MouseTest, InEventEditModeTheRowsUnderTheEditorAreNotLive) {
    editorState = 1;
    EXPECT_EQ(Click(460, 40, LEFT), "\r");  // a bar of the strip
    EXPECT_EQ(Click(460, 40, RIGHT), "Del");
    EXPECT_EQ(Click(205, 40, RIGHT), "-");  // the edited track's channel
    EXPECT_EQ(Click(205, 100, LEFT), "");
    EXPECT_EQ(Click(460, 100, LEFT), "");
    EXPECT_EQ(pointerContext.pointerColumn, 0);
    EXPECT_EQ(Click(300, 233, RIGHT), "\x1b");
}

class NoMouseTest : public ShellTest {
  protected:
    ShellSetup Setup() const override { return {true, false}; }
};

TEST_F(NoMouseTest, WithoutAMouseTheContextKeepsItsValues) {
    EXPECT_FALSE(mouseStatus.mousePresent);
    pointerContext.pointerTrackRow = 5;
    HandleMouse();
    EXPECT_EQ(pointerContext.pointerTrackRow, 5);
    EXPECT_FALSE(pendingKey.keyAvailable);
}
