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

// What a run leaves to the main loop's pending key: the command key dropped
// (the wait for the external clock was given up), or the play command again
// (the next pass of a locator loop).
struct PlayOutcome {
    bool dropCommandKey = false;
    bool playAgain = false;
};
// Plays the song from the current position until the run ends.
PlayOutcome PlaySong();
// The event editor's run: from the current position, relocated first, to
// endTimeHundredths at the latest.
PlayOutcome PlaySongUntil(uint32_t endTimeHundredths);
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

// The record workflow's arming: a take is armed and waits for its start.
struct RecordArmState {
    bool recordArmed = false;
};
extern RecordArmState recordArm;

// A track holds bars at or after the current bar, or a track loops.
bool SongHasDataFromCurrentBar();
// Bars were changed inside the streams while stopped: the next start places
// every track afresh, as its cursors may lie on freed bars.
void ForgetTrackPositions();
bool RecordingArmed();

// The wind command's view of the position: the counters redrawn for a bar
// (metronome on) or a time and the bar and beat it lies in, and the bar
// grid following the bar.
void ShowWindPosition(uint16_t bar, uint32_t timeHundredths, bool byBar);
// The song's length in bars: the longest track.
uint16_t SongLengthBars();
// Hundredths of a second from the start of the song to the start of bar.
uint32_t SongTimeAtBar(uint16_t bar);
// The bar that holds timeHundredths.
uint16_t BarAtTime(uint32_t timeHundredths);
