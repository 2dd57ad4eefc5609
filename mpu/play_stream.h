// The answers to the interface's track-data requests. Interface track k
// (0 to 6) carries song tracks k, k + 7 and k + 14 and always answers with
// the one whose next event is nearest; on the way out the track's channel,
// transposition, mute, solo, loop and play quantize are applied. Track 7 of
// the interface is never used here: it stays free for immediate messages.
//
// Everything but SilenceTrack and ReservePlayNodes runs inside the
// dispatcher and never allocates.
#pragma once

#include <cstdint>

#include "song/model.h"

constexpr int PLAY_INTERFACE_TRACKS = 7;
constexpr uint8_t TRACK_DATA_REQUEST = 0xF0;  // + interface track
constexpr uint8_t NO_PROGRAM = 255;           // the program display's "none"

// Told of every program change the play stream sends, at interrupt time: it
// must only note the change (the run loop draws it).
using ProgramDisplayHook = void (*)(uint8_t channel, uint8_t program);

// Status of TrackSoundingNote.
enum SoundingNoteStatus : uint8_t {
    SOUNDING_DONE = 0,
    SOUNDING_OFF_NOT_ON = 1,  // a note-off for a note that was not sounding
    SOUNDING_ON_ALREADY = 2,  // a note-on for a note already sounding
};

struct PlayStreamState {
    // The mix display's controller (slot 1 to 20 of CONTROLLER_SLOT_MAP) and
    // its full scale; songModel.controllerMaster[selectedController] mirrors it.
    uint8_t selectedController = CONTROLLER_SLOT_VOLUME;
    uint8_t selectedMaster = 127;

    // The last program played per channel, NO_PROGRAM for none.
    uint8_t currentProgram[MIDI_CHANNELS] = {NO_PROGRAM, NO_PROGRAM, NO_PROGRAM, NO_PROGRAM,
                                             NO_PROGRAM, NO_PROGRAM, NO_PROGRAM, NO_PROGRAM,
                                             NO_PROGRAM, NO_PROGRAM, NO_PROGRAM, NO_PROGRAM,
                                             NO_PROGRAM, NO_PROGRAM, NO_PROGRAM, NO_PROGRAM};
    uint8_t lastProgramChannel = NO_PROGRAM;
    ProgramDisplayHook programDisplay = nullptr;

    // The pattern loop: a list in the stream's byte format ending with a
    // timing byte and 0xFC; patternTrack's header gives channel and
    // transposition, its nextEventDelay and timingCarry entries the timing.
    ByteNode* patternLoopStart = nullptr;
    ByteNode* patternLoopPosition = nullptr;  // null once the loop ended at damage
    uint8_t patternTrack = 0;

    // The track has reached its end (its end mark, the last bar line of a
    // loop, or damage) with notes still sounding: those are switched off
    // there, one per request, before the track ends or its loop restarts.
    uint8_t endPending[MAX_TRACKS] = {};
    // Ticks read since the loop last restarted: a loop pass of no time at all
    // is damage (it would be asked again at the same tick forever).
    int32_t loopPassTicks[MAX_TRACKS] = {};
    int32_t patternPassTicks = 0;
    // A damaged stream sounds the three tones once per run (cleared by PrimeTrack).
    uint8_t damageTonesSounded = 0;
    uint16_t damagedTrackCount = 0;  // tracks ended at damage since start-up

    // Spare nodes for soundingNotes, reserved on the main line so that the
    // interrupt side never allocates. Nodes are ordinary heap ByteNodes: a
    // list freed with FreeByteList stays correct.
    ByteNode* spareNodes = nullptr;
    uint16_t spareNodeCount = 0;
};
extern PlayStreamState playStream;

// Enough spare nodes for every note of every track (main line only).
constexpr uint16_t SPARE_NOTE_NODES = MAX_TRACKS * 128;

// Answers a track-data request (0xF0 + interface track) in normal playback.
void SendSongTrackData(uint8_t requestByte);
// Adds the delay at the track's cursor to its nextEventDelay, applies the
// carry and the play quantize; the cursor then rests on the next event.
// Main line: also reserves the note nodes and re-arms the damage tones.
void PrimeTrack(int track);
// Moves the track's nextEventDelay to its play-quantize grid.
void PlayQuantize(int track);
// Bookkeeping of soundingNotes for the note event under the track's cursor.
uint8_t TrackSoundingNote(int track);
// Main line: switches off every note the track holds and empties its list.
void SilenceTrack(int track);
// Keeps the mix full scale of controller slot i (1 to 20) for value v.
void ApplyControllerMaster(int i, uint8_t v);
// The mix display's controller (slot 1 to 20): its master becomes the
// selected master.
void SelectMixController(int i);
// The selected controller's full scale, mirrored in its controllerMaster.
void SetMixMaster(uint8_t master);
// Answers a track-data request in pattern mode.
void SendPatternTrackData();
// Adds the next delay of the pattern loop to patternTrack's delay.
void PrimePatternLoop();

// Main line: tops the spare note nodes up to SPARE_NOTE_NODES.
void ReservePlayNodes();
// The stream byte under a cursor; 0xFC for an empty cursor.
uint8_t PlayCursorByte(const StreamCursor& cursor);
// One byte forward within the cursor's bar; false at the bar's last byte.
bool StepPlayCursorInBar(StreamCursor& cursor);
// Back to the start-up state, freeing the spare nodes (main line).
void ResetPlayStream();
