// The handler of the interface's messages (DispatchMpuMessage, declared in
// mpu/mpu_dispatch.h): track-data and conductor requests are answered at
// once, clock-to-host messages count beats and bars, system messages from
// MIDI IN become transport actions, recorded data goes to the record capture.
//
// It runs at interrupt time or inside a command exchange, with the
// interface's line masked; the main line reads the counters and flags below
// (each a single byte or word) and acts on their changes.
#pragma once

#include <cstdint>

#include "mpu/mpu_dispatch.h"
#include "song/model.h"

constexpr int SYSEX_SLOT_COUNT = 51;

// Cursors on the 0xF0 of system-exclusive messages inside played tracks,
// waiting to be sent by the conductor; a slot is empty when its bar is null.
// Filled from slot 0 upwards, so the occupied slots are always 0 to n - 1.
struct SysexSendSlots {
    StreamCursor slots[SYSEX_SLOT_COUNT] = {};
};

// The same for pattern mode: each slot points at the 0xF0 node of a message
// inside the pattern loop list (the list outlives the run; nothing is copied,
// so the play path never allocates).
struct PatternSysexLists {
    const ByteNode* slots[SYSEX_SLOT_COUNT] = {};
};

struct DispatchState {
    uint16_t beatCounter = 0;  // 1 to beatsPerBar; 0 before the first beat of a run
    uint16_t barCounter = 1;
    uint16_t beatFraction = 0;  // which of the five clock-to-host messages of a beat is next
    uint8_t trackDataRequested = 0;
    uint8_t activeTrackMask = 0;  // bit k: interface track k still plays

    SysexSendSlots sysexSendSlots;
    PatternSysexLists patternSysexLists;
    uint8_t sysexPending = 0;  // the last conductor answer announced a system message
    uint16_t pendingSlot = 0;
    uint16_t pendingPatternSlot = 0;
    // System-exclusive messages passed over because every slot was taken.
    uint32_t sysexSlotsFullCount = 0;

    uint8_t signatureChangeStep = 0;  // 0 to 3; the main line applies the change at 3
    SignatureNode* nextSignatureChange = nullptr;
    uint8_t tempoChangePending = 0;

    // The last song position pointer from MIDI IN, in sixteenth notes.
    uint16_t songPosition = 0;
    // News from MIDI IN for the main loop, which turns each into its pending
    // key and clears the flag: an external continue (play resumes) and a
    // song position pointer (songPosition holds it).
    uint8_t continueReceived = 0;
    uint8_t songPositionReceived = 0;

    // Fields of the transport panel, whose owner sets these at start-up so
    // that the engine does not depend on the screen: the panel's play / stop
    // selection (an external continue selects play) and the pattern's length
    // in bars (the bar counter wraps at it in pattern mode). Null: not used.
    uint8_t* transportPanelMode = nullptr;
    const uint16_t* patternBarCount = nullptr;
};
extern DispatchState dispatchState;

// The conductor is asked again after this many ticks when it has nothing to do.
constexpr uint8_t CONDUCTOR_IDLE_TICKS = 12;

// Empties every system-exclusive slot (the transport's reset).
void EmptySysexSlots();
