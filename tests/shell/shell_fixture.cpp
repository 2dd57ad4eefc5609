#include "shell_fixture.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "editors/editor_commands.h"
#include "library/library_commands.h"
#include "platform/dosfs.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/video.h"
#include "shell/command_state.h"
#include "shell/menus.h"
#include "shell/mouse_dispatch.h"
#include "shell/screen/borrowed_state.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/main_screen.h"
#include "shell/screen/mouse_services.h"
#include "shell/screen/small_font.h"
#include "shell/screen/track_table.h"
#include "shell/transport_view.h"
#include "song/engine_settings.h"
#include "song/model.h"
#include "song/song_index.h"
#include "tools/small_glyphs.h"
#include "transport/transport_commands.h"

namespace {

void ResetShellState() {
    menuState = MenuState{};
    menuHooks = MenuHooks{};
    pendingKey = PendingKey{};
    pointerContext = PointerContext{};
    mouseButtons = MouseButtonSettings{};
    mouseDispatch = MouseDispatchState{};
    recordArm = RecordArmState{};
    dialogSettings = DialogSettings{};
    dialogSettings.messageDuration = 0;  // the tests that want messages set it
    mouseStatus = MouseStatus{};
    mainScreen = MainScreenState{};
    transportPanel = TransportPanel{};
    editorState = 0;
    barEditor = BarEditorState{};
    mixPanel = MixPanelState{};
    transferLists = TransferListState{};
    libraryLists = LibraryListState{};
    transportView = ShellTransportView();
    engineSettings = EngineSettings{};
    ResetSongModel();
    FreeSongList();
    songIndex = SongIndexState{};
}

// With KAL_KEEP_RUNS=DIR in the environment, the visible page at the end of
// each test goes to DIR/shell/<test>.page, to compare two builds.
void KeepFinalPage() {
    const char* keep = std::getenv("KAL_KEEP_RUNS");
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!keep || !*keep || !test) return;
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    for (char& c : name)
        if (c == '/') c = '_';
    std::filesystem::path base = std::filesystem::path(keep) / "shell";
    std::filesystem::create_directories(base);
    std::vector<uint8_t> page = CopyPage();
    std::ofstream(base / (name + ".page"), std::ios::binary)
        .write(reinterpret_cast<const char*>(page.data()),
               static_cast<std::streamsize>(page.size()));
}

}  // namespace

void ShellTest::SetUp() {
    char pattern[] = "/tmp/kal-shell-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    const ShellSetup setup = Setup();
    MachineOptions o;
    o.clockMode = ClockMode::SIMULATED;
    o.headless = true;
    o.noMpu = true;
    o.noMouse = !setup.mouse;
    o.adapter = setup.colourScreen ? AdapterKind::VGA : AdapterKind::HERCULES;
    ASSERT_EQ(StartMachine(o), 0);
    DosResetDrives();
    DosMapDrive('C', dir);
    DosSetDrive('C');
    int driver = 0, mode = 0;
    DetectGraph(driver, mode);
    ASSERT_EQ(InitGraph(driver, mode), GRAPH_OK);
    SetScreenLayout(setup.colourScreen, false, GetMaxX() + 1);
    DefineStandardBoxes();
    LoadSmallFont(SmallGlyphTable(), SMALL_FONT_BYTES);
    ResetShellState();
    ResetMouse();
    SetUpMouse(screenLayout.screenWidth, 8);
    DrawMainScreen(TextColour());
    DrawCounters(TextColour());
}

void ShellTest::TearDown() {
    KeepFinalPage();
    CloseMenu();
    for (int b = 1; b <= BOX_COUNT; ++b) CloseBox(b);
    boxes = BoxTable{};
    ResetShellState();
    ClearKeyboard();
    DosResetDrives();
    StopMachine();
    std::filesystem::remove_all(dir);
}

void ShellTest::WriteSongIndex(const std::vector<std::string>& names) {
    std::vector<uint8_t> bytes(names.size() * INDEX_RECORD_BYTES);
    for (size_t i = 0; i < names.size(); ++i) {
        IndexRecord record;
        record.name = MakeShortString<SONG_NAME_LENGTH>(names[i]);
        EncodeIndexRecord(record, bytes.data() + i * INDEX_RECORD_BYTES);
    }
    DosFile file;
    ASSERT_EQ(DosOpen(INDEX_FILE, DosOpenMode::WRITE, 1, file), DOS_OK);
    if (!bytes.empty()) {
        ASSERT_EQ(DosWrite(file, bytes.data(), static_cast<uint32_t>(bytes.size())), DOS_OK);
    }
    DosClose(file);
    FreeSongList();
    BuildSongList();
    ASSERT_EQ(songIndex.songCount, names.size());
}

std::vector<std::string> ShellTest::ShownNames() const {
    return std::vector<std::string>(std::begin(menuState.shownNames),
                                    std::end(menuState.shownNames));
}

std::vector<uint8_t> CopyPage() {
    FrameView v = VisiblePage();
    return std::vector<uint8_t>(v.pixels, v.pixels + v.width * v.height);
}

int ScreenPixel(int x, int y) {
    FrameView v = VisiblePage();
    if (x < 0 || y < 0 || x >= v.width || y >= v.height) return -1;
    return v.pixels[y * v.width + x];
}

void TypeKeys(const std::string& text, bool enter) {
    for (char c : text) PushKey(static_cast<uint8_t>(c), 0);
    if (enter) PushKey(KEY_ENTER, 0);
}

std::vector<std::string> NumberedNames(const std::string& prefix, int count) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "%s%02d", prefix.c_str(), i);
        names.emplace_back(text);
    }
    return names;
}
