// The master control panel: for one controller of CONTROLLER_SLOT_MAP a
// fader per MIDI channel and a master fader, drawn over the track table. A
// fader moved sends its controller at once; during a run with mix recording
// armed the moves are kept, and when the run ends they become a new track
// (docs/mix-panel.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "song/model.h"

struct MixMove {
    uint32_t timeHundredths = 0;  // song time read from the clock as the fader moved
    uint8_t channel = 0;          // 0-15
    uint8_t controller = 0;       // the controller number sent
    uint8_t value = 0;            // the value sent
};
// Moves kept per take; the table is reserved before a run, never during one.
constexpr size_t MIX_MOVE_LIMIT = 65536;
// Moves closer together than this (hundredths) are sent but not recorded.
constexpr uint32_t MIX_MOVE_SPACING = 2;

constexpr int MIX_MASTER_FADER = MIDI_CHANNELS;  // faders 0-15 are the channels
constexpr int MIX_FADERS = MIDI_CHANNELS + 1;
constexpr int MIX_LEVEL_MAX = 127;

// The panel's geometry (pixels, as drawn; the pointer's tip is compared).
constexpr int MIX_PANEL_TOP = 17, MIX_PANEL_BOTTOM = 218;
constexpr int MIX_TITLE_Y = 22;
constexpr int MIX_FADER_TOP = 44;                                // level 127
constexpr int MIX_FADER_BOTTOM = MIX_FADER_TOP + MIX_LEVEL_MAX;  // level 0
constexpr int MIX_FADER_STEP = 24, MIX_FADER_WIDTH = 16, MIX_MASTER_GAP = 12;
constexpr int MIX_LABEL_Y = 182, MIX_VALUE_Y = 194, MIX_HINT_Y = 209;
constexpr int MIX_CONTROLLER_FIELD_X = 104, MIX_CONTROLLER_FIELD_WIDTH = 100;
constexpr int MIX_ARM_FIELD_X = 216, MIX_ARM_FIELD_WIDTH = 52;
constexpr int MIX_FIELD_HEIGHT = 11;

constexpr const char* MIX_TITLE = "MASTER CONTROL";
constexpr const char* MIX_ARM_ON = "REC  ON";
constexpr const char* MIX_ARM_OFF = "REC OFF";
constexpr const char* MIX_HINT = "+/- : WERT    R : MIX AUFNAHME    ESC : ENDE";
constexpr const char* MIX_NO_FREE_TRACK_TEXT = " ALLE 16 SPUREN BELEGT : MIX SPUR UNMÖGLICH ";
constexpr const char* MIX_NO_MEMORY_TEXT = " ZU WENIG SPEICHER : MIX SPUR UNMÖGLICH ";
constexpr const char* MIX_MOVES_LOST_TEXT = " MIX SPEICHER VOLL : NICHT ALLES AUFGENOMMEN ";
constexpr const char* MIX_UNDO_LABEL = "MIX SPUR";
constexpr const char* MIX_NAME_PREFIX = "MIX ";

enum class MixTarget : uint8_t {
    NONE,        // not on the panel
    PANEL,       // on the panel, on none of its parts
    FADER,       // a fader's travel: fader and level
    CONTROLLER,  // the controller field
    RECORD_ARM,  // the mix recording field
};
struct MixPanelHit {
    MixTarget target = MixTarget::NONE;
    int fader = 0;  // 0-15 channels, MIX_MASTER_FADER
    int level = 0;  // 0-127 at the pointer
};

struct MixPanelState {
    bool mixPanelOpen = false;  // the master control panel is shown
    bool editingField = false;  // the panel's own entry holds the keys
    uint8_t mixRecordArmed = 0;
    // What the faders show, for the selected controller.
    uint8_t shownLevels[MIDI_CHANNELS] = {};
    uint8_t shownMaster = 0;
    uint8_t shownController = 0;  // the slot the faders were drawn for
    uint8_t lastRefreshedChannel = 0;
    MixPanelHit pointer;  // what the pointer was on at the last poll
    // The run being recorded: moves are taken while runActive is set.
    uint8_t runActive = 0;
    uint8_t movedThisRun = 0;
    uint32_t lastMoveTime = 0;
    uint8_t movesLost = 0;  // the table was full: later moves were only sent
    std::vector<MixMove> moves;
};
extern MixPanelState mixPanel;

// M: the panel over the track table; Esc: the table back (the caller redraws it).
void OpenMixPanel();
void CloseMixPanel();
void DrawMixPanel();
// One pass of the main loop or the play loop: at most one channel fader,
// and the master, follow the levels played.
void RefreshMixDisplay();
void UpdateMixPanel();

// The pointer at (x, tipY): what of the panel lies under it, kept as
// mixPanel.pointer.
MixPanelHit MixPanelPointer(int x, int tipY);
// A fader moved to level (0-127): the scaled controller is sent at once
// (the master: on every channel) and, during a run with mix recording
// armed, recorded. The same level again does nothing.
void MoveFader(int fader, int level);
// + or - for the part of the panel under the pointer; false when the
// pointer is not on one.
bool StepMixPanelUnderPointer(bool plus);
void StepMixController(bool plus);
void ToggleMixRecording();

// The play run: moves are taken from its start; when the run ends and no
// locator-loop pass follows, the moves become the mix track.
void BeginMixRun();
void EndMixRun(bool passFollows);

// The mix track from the moves in the lowest free slot: the record bar
// rules, "Volume     " (the controller's name) on the channel when one
// channel was moved, "MIX " + the name, a mix track, for several. A track
// ends at bar 999: moves after it are not written (BUILT_TO_LAST_BAR), and
// with none before it no track is made (PAST_LAST_BAR).
enum class MixTrackResult : uint8_t {
    BUILT,
    BUILT_TO_LAST_BAR,
    NO_MOVES,
    NO_FREE_TRACK,
    NO_MEMORY,
    PAST_LAST_BAR,
};
MixTrackResult WriteMixTrack(const std::vector<MixMove>& moves, int& slot);
// After the run: the track written, or the refusal shown; the moves go.
void BuildMixTrack();
