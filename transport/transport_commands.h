// The transport's commands as the main loop and the mouse reach them:
// play, record, locate, wind, the panel fields and the mix panel. Until the
// transport is built each one is an empty operation.
#pragma once

#include <cstdint>

#include "transport/mix_panel.h"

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
// R: records a take into a free track. selectedTrack is the track (1-16) of
// the track-table row under the pointer, 0 when the pointer is on none.
void ArmRecording(int selectedTrack);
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
// The bar-count row: field 1 the bars that Ins inserts, fields 2 and 3
// the slots of the locator loop.
void StepBarCountField(int field, bool plus);
void KeyInBarCountField(int field);
// The locator slots under the counter frame and their three buttons.
enum LocatorButtonKind : int {
    LOCATOR_BUTTON_MANUAL = 1,  // "MANU MEMO": the autolocator entry, or recall
    LOCATOR_BUTTON_CLEAR = 2,   // "CLEAR MEMO": the slot emptied
    LOCATOR_BUTTON_SEARCH = 3,  // "SEARCH MEMO": the song goes to the slot's time
};
void SelectLocator(int slot);
void LocatorButton(int button);

// The record workflow: the track a take goes to, armed and waiting for its
// start or being recorded, and what the dialogue keeps between attempts.
struct RecordArmState {
    bool recordArmed = false;
    uint8_t recordSlot = 0;           // 0-15
    uint32_t savedPositionTime = 0;   // where every attempt starts, hundredths
    uint8_t channelEditedByUser = 0;  // CHAN. was stepped while armed
    uint8_t tracksChanged = 0;        // a take was accepted since the last start
    uint8_t blinkOn = 0;              // the record button's blink phase
    uint8_t endMarkMissing = 0;       // the last take's end mark never came
    uint8_t slotWasModified = 0;      // the slot was on the modified list before
};
extern RecordArmState recordArm;

// A track holds bars at or after the current bar, or a track loops.
bool SongHasDataFromCurrentBar();
// Bars were changed inside the streams while stopped: the next start places
// every track afresh, as its cursors may lie on freed bars.
void ForgetTrackPositions();
bool RecordingArmed();

// The name entry of a track (slot 0-15): its 20-character comment edited in
// the track table with an underscore cursor, prompt on the message line.
// Enter stores it, Esc leaves the comment as it was. A comment that would
// make a mix track is refused as it is typed (only the mix panel makes one).
void EnterTrackName(int slot, const char* prompt);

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
