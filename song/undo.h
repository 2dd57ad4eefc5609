// The undo history: before a command changes the song, a copy of what it
// may change (the tracks' streams and headers, the signature list, the bar
// buffer) is kept; undo swaps the song with the newest copy, redo swaps it
// back. The history is bounded in steps and bytes, the oldest going first.
// Nothing here runs while the song plays.
#pragma once

#include <cstddef>
#include <cstdint>

#include "song/model.h"

constexpr int UNDO_STEPS = 100;
constexpr std::size_t UNDO_BYTE_LIMIT = 32u << 20;

// One state of the song as a step keeps it; its nodes are the step's own.
struct UndoState {
    TrackHeader* trackHeaders[MAX_TRACKS] = {};
    BarNode* barLists[MAX_TRACKS] = {};
    uint16_t chunkCounts[MAX_TRACKS] = {};
    uint8_t contentMask[MAX_TRACKS] = {};
    SignatureNode* signatureList = nullptr;
    uint8_t signaturesChanged = 0;
    BarRef barBuffer[MAX_BUFFERED_BARS] = {};
    uint8_t barBufferCount = 0;
};

struct UndoStep {
    const char* label = nullptr;  // what the message line names
    UndoState state;
    std::size_t bytes = 0;
};

// steps[0, undoCount) can be undone, newest last; steps[undoCount, count)
// redone. pending is the copy of the command under way.
struct UndoHistory {
    UndoStep steps[UNDO_STEPS];
    int count = 0;
    int undoCount = 0;
    UndoStep pending;
    bool pendingTaken = false;
    std::size_t bytes = 0;
    std::size_t byteLimit = UNDO_BYTE_LIMIT;
};

extern UndoHistory undoHistory;

// Copies the song before a command named label. False when no memory could
// be had or the song plays: the command then runs with no step and the
// history is emptied.
bool BeginUndoStep(const char* label);
// The command is over: changed keeps the copy as the newest step (dropping
// every redo step and the oldest beyond the bounds), otherwise it is freed.
void EndUndoStep(bool changed);
// Swaps the song with the newest step; the label undone, or none when there
// is nothing to undo. Every track that differs afterwards is marked modified.
const char* UndoLastStep();
const char* RedoNextStep();
// Frees every step (a song was loaded, created or changed with no copy).
void ClearUndoHistory();
