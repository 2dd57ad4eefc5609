// The transport's commands as the main loop and the mouse reach them:
// play, record, locate, wind, the panel fields and the mix panel. Until the
// transport is built each one is an empty operation.
#pragma once

#include <cstdint>

struct MixPanelState {
    bool mixPanelOpen = false;  // the master control panel is shown
    bool editingField = false;  // the panel's own entry holds the keys
};
extern MixPanelState mixPanel;

// Starts playback from the current position, or recording when armed.
void PlaySong();
void StartRecordingTake();
void ArmRecording();
void ArmPatternRecording();
void TogglePatternLoop();
// F6: prepares play with return between the locators.
void PrepareLocatorLoopPlay();
// F1, F2, a received song position pointer.
void LocateToStart();
void LocateToEnd();
void LocateToReceivedSongPosition();
// Moves the song position to timeHundredths (the wind command's end).
void LocatePosition(uint32_t timeHundredths);
// The panel fields under the pointer: step with + or -, or type a value.
void StepTransportField(int field, bool plus);
void KeyInTransportField(int field);
void StepBarCountField(int field, bool plus);
void KeyInBarCountField(int field);
// The master control panel.
void OpenMixPanel();
void CloseMixPanel();
void UpdateMixPanel();

// Where the song stands, as the position counter keeps it.
struct TransportPosition {
    uint16_t currentBar = 1;
    bool recordingArmed = false;  // R was pressed: the next play records
};
extern TransportPosition transportPosition;

// A track holds bars at or after the current bar, or a track loops.
bool SongHasDataFromCurrentBar();
bool RecordingArmed();
