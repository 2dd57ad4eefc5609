// The program's outer frame: start-up from the command line to the main
// loop, the quit command, and shutdown with the farewell screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The one record of config.kal: 28 bytes, read at start and never written.
#pragma pack(push, 1)
struct ConfigRecord {
    uint8_t mouseClickSpeed = 10;  // 1-20
    uint8_t mouseMoveSpeed = 8;    // 1-20
    uint8_t messageDuration = 5;   // 0-10
    uint8_t reservedText[21] = {3, 'k', 'a', 'l'};
    uint8_t rightButtonFunction = 1;  // 1: right means "-", 2: right means "+"
    uint8_t chaseMode = 0;
    uint8_t reserved1 = 7;
    uint8_t reserved2 = 1;
};
// The one record of COLOR.PAL: a count, then EGA colour codes of entries 0-15.
struct PaletteRecord {
    uint8_t count = 0;
    uint8_t colour[16] = {};
};
#pragma pack(pop)
static_assert(sizeof(ConfigRecord) == 28);
static_assert(sizeof(PaletteRecord) == 17);

// The settings the OPTIONS menu changes until the program ends.
struct WorkingSettings {
    uint8_t mouseClickSpeed = 10;
    uint8_t mouseMoveSpeed = 8;
    uint8_t messageDuration = 5;
    uint8_t rightButtonFunction = 1;
    uint8_t leftButtonFunction = 2;  // the complement, computed at start
};

struct StartupState {
    uint8_t mpuIrqLine = 2;
    bool colourScreen = true;
    bool monoGraphicsMode = false;  // the MCGA 640 x 480 two-colour case
    uint16_t machineSpeedFactor = 200;
    std::string startDirectory;
    bool saveTracksAnswer = false;
    bool quitRequested = false;
    ConfigRecord config;
};
extern StartupState startup;
extern WorkingSettings workingSettings;

// Runs start-up, the main loop and shutdown; never returns (the machine
// powers off with the program's exit code).
[[noreturn]] void StartUp(const std::vector<std::string>& programArgs);

// F8: asks about modified tracks, then for confirmation.
void QuitCommand();
void ConfirmQuit();
// 'J', 'N' or 27 (Esc); 'N' without asking when there is nothing to save.
uint8_t AskSaveModifiedTracks();
