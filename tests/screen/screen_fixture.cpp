/*
 * Brings up a headless machine and graphics for one adapter, then sets the shared dialog, screen,
 * editor and song globals to start values so that one test does not see what another left behind.
 * The layout takes its width from the running graphics mode, so graphics start first. StopScreen
 * gives back boxes and song before it stops the machine.
 */
#include "screen_fixture.h"

#include <vector>

#include "shell/screen/borrowed_state.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/main_screen.h"
#include "shell/screen/mouse_services.h"
#include "shell/screen/small_font.h"
#include "shell/screen/track_table.h"
#include "song/engine_settings.h"
#include "song/model.h"
#include "tools/small_glyphs.h"

namespace {

void ReleaseBoxes() {
    for (int b = 1; b <= BOX_COUNT; ++b) CloseBox(b);
    // The table is overwritten after the closing loop, because CloseBox still needs the image
    // pointers held in it.
    boxes = BoxTable{};
}

}  // namespace

bool StartScreen(const AdapterSetup& setup, bool mouse) {
    MachineOptions o;
    o.clockMode = ClockMode::SIMULATED;
    o.headless = true;
    o.noMpu = true;
    o.noMouse = !mouse;
    o.adapter = setup.adapter;
    if (StartMachine(o) != 0) {
        ADD_FAILURE() << "machine did not start";
        return false;
    }
    if (InitGraph(setup.driver, setup.mode) != GRAPH_OK) {
        ADD_FAILURE() << "graphics did not start for " << setup.name;
        return false;
    }
    SetScreenLayout(setup.colourScreen, setup.monoGraphicsMode, GetMaxX() + 1);
    DefineStandardBoxes();
    LoadSmallFont(SmallGlyphTable(), SMALL_FONT_BYTES);
    dialogSettings = DialogSettings{};
    mouseStatus = MouseStatus{};
    mainScreen = MainScreenState{};
    transportPanel = TransportPanel{};
    editorState = 0;
    engineSettings = EngineSettings{};
    ResetSongModel();
    return true;
}

void StopScreen() {
    ReleaseBoxes();
    ResetSongModel();
    StopMachine();
}

// Coordinates outside the page give -1, which no pixel index equals, so callers may probe past an
// edge.
int ScreenPixel(int x, int y) {
    FrameView v = VisiblePage();
    if (x < 0 || y < 0 || x >= v.width || y >= v.height) return -1;
    return v.pixels[y * v.width + x];
}

std::vector<uint8_t> CopyPage() {
    FrameView v = VisiblePage();
    return std::vector<uint8_t>(v.pixels, v.pixels + v.width * v.height);
}
