// The undo history. Before a command changes the song a copy of what it may
// change is taken (the tracks' streams and headers, the signature list, the
// song-wide settings, the bar buffer and block); when the command is over
// the copy is compared with the song and only what differs is kept: per
// track the run of bars between the first and the last changed bar, and the
// small records that changed. Undo and redo swap those runs and records with
// the song's own, so a step costs memory in proportion to what it changed.
// The history is bounded in steps and bytes, the oldest going first.
// Nothing here runs while the song plays.
#pragma once

#include <cstddef>
#include <cstdint>

#include "song/bar_operations.h"
#include "song/model.h"

constexpr int UNDO_STEPS = 100;
constexpr std::size_t UNDO_BYTE_LIMIT = 32u << 20;

// The song-wide settings a command may change, and the bits of a step that
// name those it changed (the position goes with the tempo, which moves it).
constexpr uint8_t UNDO_TEMPO = 0x01;
constexpr uint8_t UNDO_METER = 0x02;  // beats per bar and beat unit
constexpr uint8_t UNDO_CHANNEL_SETTINGS = 0x04;
constexpr uint8_t UNDO_PATTERN_BAR_COUNT = 0x08;
constexpr uint8_t UNDO_BLOCK = 0x10;
struct UndoSettings {
    uint8_t tempo = 0;
    uint8_t beatsPerBar = 0;
    uint8_t beatUnit = 0;
    uint32_t positionTime = 0;
    ChannelSettings channelSettings;
    uint16_t patternBarCount = 0;  // through undoHooks, 0 without
    BarBlock block;                // through undoHooks
};

// One track of a step: bars [firstBar, firstBar + shownBars) of the song's
// stream are, in the other state, the `otherBars` bars of `bars`; the
// header, counts and generation are the other state's.
struct UndoTrackRun {
    TrackHeader* header = nullptr;
    BarNode* bars = nullptr;
    uint16_t firstBar = 0;
    uint16_t otherBars = 0;
    uint16_t shownBars = 0;
    uint16_t chunkCount = 0;
    uint8_t contentMask = 0;
    uint32_t generation = 0;       // the other state's
    uint32_t shownGeneration = 0;  // what the song's track must have for the swap
};

// What a step holds of the other state; the parts not named in the masks
// are the same in both.
struct UndoStep {
    const char* label = nullptr;  // what the message line names
    uint16_t trackMask = 0;
    UndoTrackRun tracks[MAX_TRACKS];
    bool hasSignatures = false;
    SignatureNode* signatureList = nullptr;
    uint8_t signaturesChanged = 0;
    bool hasBuffer = false;
    BarRef barBuffer[MAX_BUFFERED_BARS] = {};
    uint8_t barBufferCount = 0;
    uint8_t settingsMask = 0;  // UNDO_TEMPO ...
    uint16_t channelMask = 0;  // the channels of UNDO_CHANNEL_SETTINGS
    UndoSettings settings;
    uint32_t settingsGeneration = 0;       // the other state's
    uint32_t shownSettingsGeneration = 0;  // the song's, as the step left it
    std::size_t bytes = 0;
};

// The whole copy taken before a command.
struct UndoSnapshot {
    TrackHeader* trackHeaders[MAX_TRACKS] = {};
    BarNode* barLists[MAX_TRACKS] = {};
    uint16_t chunkCounts[MAX_TRACKS] = {};
    uint8_t contentMask[MAX_TRACKS] = {};
    uint32_t generations[MAX_TRACKS] = {};
    SignatureNode* signatureList = nullptr;
    uint8_t signaturesChanged = 0;
    BarRef barBuffer[MAX_BUFFERED_BARS] = {};
    uint8_t barBufferCount = 0;
    UndoSettings settings;
    uint32_t settingsGeneration = 0;
};

// What the last undo or redo changed, for the commands that redraw the
// screen and send the instruments what they were sent.
struct UndoChanges {
    uint16_t tracks = 0;           // one bit per slot
    uint16_t programChannels = 0;  // channels whose program differs
    bool tempo = false;
    bool signature = false;   // beats per bar or beat unit
    bool signatures = false;  // the signature list
    bool barBuffer = false;
    bool block = false;
    bool patternBarCount = false;
};

// Where the settings of higher modules live, filled in at start-up (a null
// entry is not kept).
struct UndoHooks {
    uint16_t* patternBarCount = nullptr;
    BarBlock* barBlock = nullptr;
    // Called after every undo and redo, for state kept beside the tracks
    // (a pattern's own copy of its track).
    void (*afterSwap)() = nullptr;
};

// steps[0, undoCount) can be undone, newest last; steps[undoCount, count)
// redone. The snapshot is the copy of the command under way; commands
// begun inside it join it.
struct UndoHistory {
    UndoStep steps[UNDO_STEPS];
    int count = 0;
    int undoCount = 0;
    UndoSnapshot snapshot;
    const char* pendingLabel = nullptr;
    int pendingDepth = 0;
    bool pendingTaken = false;
    bool pendingJoin = false;
    std::size_t bytes = 0;
    std::size_t byteLimit = UNDO_BYTE_LIMIT;
    // The steps are of the song, or of pattern mode: entering or leaving it
    // empties the history, as the tracks under it change.
    uint8_t patternMode = 0;
    UndoHooks hooks;
    UndoChanges lastChanges;
};

extern UndoHistory undoHistory;

// Copies the song before a command named label. False when no memory could
// be had or the song plays: the command then runs with no step and the
// history is emptied. A call inside a command under way joins it.
bool BeginUndoStep(const char* label);
// Names the command under way once it knows what it does (a click may
// insert, move or copy a note); a command inside another leaves its name.
void NameUndoStep(const char* label);
// The command under way continues the newest step (a button held): when
// both have the same label they become one step.
void JoinUndoStepToLast();
// The command is over: what it changed becomes the newest step (dropping
// every redo step and the oldest beyond the bounds). What changed is found by
// comparing the copy with the song, whatever `changed` says; a command that
// changed nothing leaves no step.
void EndUndoStep(bool changed);
// Swaps the song with the newest step; the label undone, or none when there
// is nothing to undo. A track is marked modified unless it is as it was
// last loaded or saved. The history is emptied, and none returned, when the
// song changed in a way the history did not see.
const char* UndoLastStep();
const char* RedoNextStep();
// Frees every step (a song was loaded, created or changed with no copy).
void ClearUndoHistory();
