// Start-up in its fixed order, the quit command and shutdown.
#include "shell/startup.h"

#include <cstdio>
#include <string>

#include "editors/editor_commands.h"
#include "editors/event_editor.h"
#include "library/library_commands.h"
#include "library/pattern_mode.h"
#include "mpu/dispatch.h"
#include "mpu/mpu_driver.h"
#include "platform/dosfs.h"
#include "platform/firmware.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/video.h"
#include "shell/main_loop.h"
#include "shell/menus.h"
#include "shell/mouse_dispatch.h"
#include "shell/screen/borrowed_state.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/logo.h"
#include "shell/screen/main_screen.h"
#include "shell/screen/mouse_services.h"
#include "shell/screen/small_font.h"
#include "shell/screen/text.h"
#include "shell/track_commands.h"
#include "song/model.h"
#include "song/pattern_files.h"
#include "song/song_files.h"
#include "song/song_index.h"
#include "song/undo.h"

// Brings up the MIDI interface, the screen, the settings and the song lists in a fixed order, runs
// the main loop and then shuts down. StartUp does not return: it leaves through ShutDown or, on an
// early failure, through EndProgram. The quit command only asks its questions and sets a flag in
// startup; the shutdown follows when the main loop has returned. Settings read from the
// configuration are copied to working copies, and menus, pattern mode, undo and the interrupt side
// are connected through hooks and pointers.
StartupState startup;
WorkingSettings workingSettings;

namespace {

constexpr uint16_t SPEED_FACTOR_AT = 700;
constexpr uint16_t SPEED_FACTOR_OTHER = 200;
constexpr int TITLE_TOP = 120, TITLE_BOTTOM = 230, TITLE_LOGO_Y = 130, TITLE_TEXT_Y = 222;
constexpr int FAREWELL_LOGO_Y = 200, FAREWELL_NAME_Y = 266, FAREWELL_BYE_Y = 282;
constexpr int FAREWELL_CONTACT_Y = 30;
constexpr int QUIT_PROMPT_MAX = 66;
constexpr const char* DATA_DIRECTORY = "kal";

[[noreturn]] void EndProgram(int exitCode) {
    PowerOff(exitCode);
}

// Reads the one record of a start-up file. Returns false when the file is
// absent; when it is present but short or unreadable, says which and why in
// one line and ends the program with the I/O error number.
bool ReadStartupRecord(const char* name, void* record, uint16_t size) {
    // An absent file leaves the record untouched, so the caller keeps the values it had put there.
    if (!DosFileExists(name)) return false;
    DosFile file;
    int error = DosOpen(name, DosOpenMode::READ, size, file);
    uint32_t read = 0;
    // The file is opened with size as its record length, so one record is the whole block.
    if (error == DOS_OK) error = DosRead(file, record, 1, read);
    DosClose(file);
    if (error == DOS_OK) return true;
    if (error == DOS_READ_ERROR)
        std::fprintf(stderr, "kalimboratron: %s is shorter than its %u bytes\n", name,
                     unsigned{size});
    else
        std::fprintf(stderr, "kalimboratron: %s cannot be read (DOS error %d)\n", name, error);
    EndProgram(error);
}

// The adapter table: the driver and mode to use, or false to end.
bool SelectGraphicsMode(int& driver, int& mode) {
    // The detected mode is replaced for the four adapters named below and kept for the others.
    DetectGraph(driver, mode);
    switch (driver) {
        case GRAPH_HERCULES:
            mode = MODE_HERCULES_HI;
            startup.colourScreen = false;
            return true;
        case GRAPH_EGA:
            mode = MODE_EGA_HI;
            startup.colourScreen = true;
            return true;
        case GRAPH_VGA:
            // The medium VGA mode has 640 x 350 pixels like the high EGA mode, which 80 x 25 cells
            // of 8 x 14 fill exactly.
            mode = MODE_VGA_MED;
            startup.colourScreen = true;
            return true;
        case GRAPH_EGA_MONO:
            mode = MODE_EGA_MONO_HI;
            startup.colourScreen = false;
            return true;
        default:
            break;
    }
    std::printf("GraphDriver = %d    GraphMode = %d    \n", driver, mode);
    std::fflush(stdout);
    if (driver == GRAPH_MCGA && mode == MODE_MCGA_HI) {
        // Both flags are set for MCGA. StartUp passes them to SetScreenLayout together and clears
        // colourScreen afterwards.
        startup.colourScreen = true;
        startup.monoGraphicsMode = true;
        return true;
    }
    return false;
}

void ApplyPalette(const PaletteRecord& palette) {
    int count = palette.count < PALETTE_SIZE ? palette.count : PALETTE_SIZE;
    // Entries of 0x80 and above are skipped, so those colours keep their present setting.
    for (int i = 0; i < count; ++i)
        if (palette.colour[i] < 0x80) SetPaletteEntry(i, palette.colour[i]);
}

uint8_t MouseMoveSpeed() {
    return workingSettings.mouseMoveSpeed;
}

// The pointer's speed: mickeys per 8 pixels across, twice that down.
void SetMouseMoveSpeed(uint8_t speed) {
    // Stored as well as sent to the mouse, because MouseMoveSpeed answers from the stored value.
    workingSettings.mouseMoveSpeed = speed;
    SetMouseMotionRatio(speed, 2 * speed);
}

uint8_t RightButtonFunction() {
    return workingSettings.rightButtonFunction;
}

// The OPTIONS entry's new function of the right button; the left one takes
// the other.
void SetRightButtonFunction(uint8_t function) {
    workingSettings.rightButtonFunction = function;
    workingSettings.leftButtonFunction = function == RIGHT_BUTTON_PLUS ? 1 : 2;
    SetMouseButtonFunctions(function);
}

// The message duration and the click speed go to workingSettings and to dialogSettings, so both
// need care when a setting is added. The pointer speed is only stored here; ShowTitle hands it to
// SetUpMouse.
void CopyWorkingSettings() {
    const ConfigRecord& c = startup.config;
    workingSettings.mouseClickSpeed = c.mouseClickSpeed;
    workingSettings.mouseMoveSpeed = c.mouseMoveSpeed;
    workingSettings.messageDuration = c.messageDuration;
    workingSettings.rightButtonFunction = c.rightButtonFunction;
    workingSettings.leftButtonFunction = c.rightButtonFunction == 2 ? 1 : 2;
    dialogSettings.messageDuration = c.messageDuration;
    dialogSettings.mouseClickSpeed = c.mouseClickSpeed;
    SetMouseButtonFunctions(c.rightButtonFunction);
    optionHooks.rightButtonFunction = RightButtonFunction;
    optionHooks.setRightButtonFunction = SetRightButtonFunction;
    optionHooks.mouseMoveSpeed = MouseMoveSpeed;
    optionHooks.setMouseMoveSpeed = SetMouseMoveSpeed;
    optionHooks.redrawScreen = RedrawScreenWithOptions;
}

void ShowTitle() {
    const ScreenLayout& l = screenLayout;
    DefineBox(BOX_MESSAGE, l.titleLeftColumn, TITLE_TOP, l.titleRightColumn, TITLE_BOTTOM);
    // The title is dark on every screen: black behind a logo in the colour
    // that stands out from it.
    int dark = 0, bright = startup.colourScreen ? TextColour() : 1;
    SetFillStyle(FILL_SOLID, dark);
    OpenBox(BOX_MESSAGE, true);
    SetColour(bright);
    DrawLogo(l.logoX, TITLE_LOGO_Y, 1, 1);
    DrawSmallText(l.logoX - 20, TITLE_TEXT_Y, 1, "VERSION " KAL_VERSION, bright);
    DrawSmallText(l.logoX + 178, TITLE_TEXT_Y, 1, "16 SPUREN  MPU-401", bright);
    // Takes the speed from workingSettings, so CopyWorkingSettings must have run before the title
    // is shown.
    SetUpMouse(l.screenWidth, workingSettings.mouseMoveSpeed);
    for (;;) {
        // The key that ends the wait is only tested for here, not read.
        if (KeyWaiting()) break;
        ReadMouse();
        if (mouseStatus.mouseButtons != 0) break;
        // Keeps the idle work and its commands going while the title waits.
        IdlePollWithCommands();
    }
    // The pointer stays hidden while closing the box puts the screen beneath it back.
    HideMouse();
    CloseBox(BOX_MESSAGE);
    ShowMouse();
}

void ShowFarewell() {
    const ScreenLayout& l = screenLayout;
    int dark = 0, bright = startup.colourScreen ? TextColour() : 1;
    HideMouse();
    SetBackgroundColour(dark);
    ClearDevice();
    SetColour(bright);
    DrawTextInColour(l.charWidth * 20, FAREWELL_CONTACT_Y, "KALIMBORATRON - MIDI SEQUENCER",
                     bright);
    DrawTextInColour(l.charWidth * 20, FAREWELL_CONTACT_Y + 14,
                     "Fragen, Fehler, Wünsche: siehe README", bright);
    SetColour(bright);
    DrawLogo(l.logoX - 40, FAREWELL_LOGO_Y, 1, 1);
    // The two lines under the logo appear on colour screens only; MCGA counts as monochrome by
    // this time.
    if (startup.colourScreen) {
        DrawTextInColour(28 * l.charWidth, FAREWELL_NAME_Y, "KALIMBORATRON", bright);
        DrawTextInColour(28 * l.charWidth, FAREWELL_BYE_Y, "   BIS BALD", bright);
    }
    // Holds the picture until a key comes, since ShutDown switches to text mode straight
    // afterwards.
    ReadKey();
}

}  // namespace

// Only asks; saving is left to the callers. QuitCommand and LoadSelectedSong take 'J' as save and
// Esc as giving up the whole command, while 'N' goes on without saving. 'N' is also returned,
// without a question, when there is nothing to save.
uint8_t AskSaveModifiedTracks() {
    int listed = 0;
    for (ModifiedTrackNode* n = songModel.modifiedTracks; n; n = n->next) ++listed;
    // The tracks belong to the song whose files were read last: during a
    // load songName already names the next one.
    if (IsBlankName(songModel.previousSongName)) return 'N';
    if (listed == 0) {
        // Changed settings alone: J writes them to the song's record.
        if (!SettingsChanged()) return 'N';
        ShowMessage(3, 17, " WOLLEN SIE DEN SONG SICHERN ? (J/N) ");
        uint8_t answer = ReadYesNoKey();
        CloseMessage();
        return answer;
    }
    std::string text = std::string(" WOLLEN SIE ") + "DIE" + (listed == 1 ? " " : "EN ") + " SPUR";
    for (ModifiedTrackNode* n = songModel.modifiedTracks; n; n = n->next) {
        // Slots count from 0 and are shown from 1, so slots 0 and 4 add "1,5,".
        text += std::to_string(n->slot + 1) + ",";
        // A long list is shown in parts, each closed by a key. The length is tested after a number
        // is added, so a part can run slightly past the limit.
        if (static_cast<int>(text.size()) >= QUIT_PROMPT_MAX) {
            ShowMessage(3, 17, text + " ... ");
            WaitForKey();
            CloseMessage();
            text = " ... ";
        }
    }
    text += " SICHERN ? (J/N) ";
    ShowMessage(3, 17, text);
    uint8_t answer = ReadYesNoKey();
    CloseMessage();
    return answer;
}

void ConfirmQuit() {
    HideMouse();
    DefineBoxPixels(BOX_PROMPT, 56, 222, 519, 238);
    SetFillStyle(FILL_SOLID, PromptColour());
    OpenBox(BOX_PROMPT, true);
    DrawTextInColour(56, 226, "   WOLLEN SIE KALIMBORATRON BEENDEN ? (J/N) ", BackgroundColour());
    uint8_t answer = ReadYesNoKey();
    CloseBox(BOX_PROMPT);
    if (answer == 'J') {
        // Only the request is recorded. The pointer stays hidden on this path, as the farewell
        // screen comes next.
        startup.quitRequested = true;
        return;
    }
    ShowMouse();
}

void QuitCommand() {
    // A named pattern never stored goes with the program: asked first.
    if (!MayDropPatternInMemory()) return;
    uint8_t answer = AskSaveModifiedTracks();
    // Set before the test for Esc, so a cancelled quit leaves false here and not an earlier
    // answer.
    startup.saveTracksAnswer = answer == 'J';
    if (answer == KEY_ESC) return;
    // A save that did not succeed stops the quit, so the changes remain in memory.
    if (startup.saveTracksAnswer && !SaveSongChangesOrSay(songModel.songName)) return;
    // Comes after the saving: answering no here keeps the program running with the changes already
    // written.
    ConfirmQuit();
}

namespace {

[[noreturn]] void ShutDown() {
    if (songModel.patternMode) RestorePatternModeSettings();
    if (editorState != 0 && !songModel.patternMode) LeaveEventEditor();
    // Undoes the change into DATA_DIRECTORY, because the current directory would otherwise outlast
    // the program under DOS.
    int error = DosChDir(startup.startDirectory.c_str());
    if (error != DOS_OK) EndProgram(error);
    MpuShutdown();
    // Still needs the graphics screen, so it comes before RestoreTextMode.
    ShowFarewell();
    // The second flag brings MCGA back in as a colour adapter, since StartUp cleared its
    // colourScreen.
    RestoreTextMode(startup.colourScreen || startup.monoGraphicsMode);
    EndProgram(0);
}

}  // namespace

void StartUp(const std::vector<std::string>& programArgs) {
    // Puts the flags and the configuration back to their defaults before the steps below fill them
    // in.
    startup = StartupState{};
    MpuIrqFromArguments(programArgs, startup.mpuIrqLine);  // checked before the machine started
    MpuStartup(startup.mpuIrqLine);

    int driver = GRAPH_DETECT, mode = 0;
    if (!SelectGraphicsMode(driver, mode)) EndProgram(0);
    int error = InitGraph(driver, mode);
    if (error != GRAPH_OK) {
        std::printf("Graphics error: %s\n", GraphErrorMessage(error));
        std::fflush(stdout);
        EndProgram(1);
    }

    // Must see colourScreen before the next line clears it for MCGA. GetMaxX is the last pixel
    // column, so the width is one more.
    SetScreenLayout(startup.colourScreen, startup.monoGraphicsMode, GetMaxX() + 1);
    if (startup.monoGraphicsMode) startup.colourScreen = false;
    // True for Hercules and monochrome EGA; MCGA is kept out by its own flag.
    if (!startup.colourScreen && !startup.monoGraphicsMode) {
        PokeFirmware(0x0040, 0x0049, 6);
        PokeFirmware(0x0040, 0x004A, 0);
    }
    DefineStandardBoxes();

    uint8_t font[SMALL_FONT_BYTES];
    // Without the file the glyph table stays blank: small text then draws no pixels but still
    // advances.
    if (ReadStartupRecord("4x6.fon", font, SMALL_FONT_BYTES)) LoadSmallFont(font, sizeof font);

    // The model byte in the BIOS picks the factor: 700 for an AT, 200 for any other value.
    startup.machineSpeedFactor =
        PeekFirmware(0xF000, 0xFFFE) == MODEL_BYTE_AT ? SPEED_FACTOR_AT : SPEED_FACTOR_OTHER;
    SendStartupModeCommands();
    ResetSongModel();
    InstallTrackEditHooks();
    patternModeHooks.openEditor = [](int slot) { OpenEventEditor(slot, 1); };
    patternModeHooks.closeEditor = CloseEventEditorView;
    patternModeHooks.closeMenu = [] {
        // CloseMenu is called only with a menu open, so pattern mode can use the hook at any time.
        if (menuState.openMenu != MENU_NONE) CloseMenu();
    };

    // The result is not needed: without the file the defaults set at the top of StartUp stay in
    // force.
    ReadStartupRecord("config.kal", &startup.config, sizeof startup.config);
    if (startup.colourScreen) {
        PaletteRecord palette;
        if (ReadStartupRecord("COLOR.PAL", &palette, sizeof palette)) ApplyPalette(palette);
    }
    // Has to follow the reading of config.kal, whose values it copies.
    CopyWorkingSettings();

    ClearDevice();
    ResetRunTimeState();
    // The interrupt side selects play on the panel for an external continue
    // and wraps the bar counter of a pattern.
    dispatchState.transportPanelMode = &transportPanel.transportPanelMode;
    // The interrupt side gets pointers to the panel's own fields, so both see one value and there
    // is no copy to keep in step.
    dispatchState.patternBarCount = &transportPanel.patternBarCount;
    // The undo history keeps the bar count and the bar editor's block with its steps.
    undoHistory.hooks.patternBarCount = &transportPanel.patternBarCount;
    undoHistory.hooks.barBlock = &barEditor.block;
    SetActivePage(0);
    SetVisualPage(0);
    // Drawn before the title, so that closing the title box uncovers a finished main screen.
    DrawMainScreen(TextColour());
    DrawCounters(TextColour());
    ShowTitle();

    // Remembered before the change of directory, because ShutDown returns to it.
    startup.startDirectory = DosGetCurrentDir();
    // The font, configuration and palette were opened by bare name in the start directory, so this
    // must not move above them. The lists below are built after the change.
    DosChDir(DATA_DIRECTORY);
    BuildSongList();
    BuildLibraryLists();
    // An index with more songs than the list holds: the first are listed, and
    // the user is told once.
    if (songIndex.unlistedSongs > 0) {
        char text[64];
        const unsigned unlisted = songIndex.unlistedSongs;
        std::snprintf(text, sizeof text, " SONGLISTE VOLL : %u SONG%s NICHT GELISTET ! ", unlisted,
                      unlisted == 1 ? "" : "S");
        ShowTimedMessage(8, 17, text);
    }

    // Comes back only when the loop ends, after which ShutDown finishes the program.
    RunMainLoop();
    ShutDown();
}
