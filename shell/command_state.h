// What the main loop shares with the mouse dispatch: the pending key of the
// current pass, the sticky injection flags and the pointer context that
// keyboard commands act on.
#pragma once

#include <cstdint>

struct PendingKey {
    bool keyAvailable = false;
    bool keyExtended = false;  // keyCode is the scan code of a two-byte key
    uint8_t keyCode = 0;
    // Sticky: while any is set the pending key survives the start of a pass.
    bool externalContinue = false;
    bool songPositionReceived = false;
    bool autoPlayPending = false;
};
extern PendingKey pendingKey;

// Rebuilt from the pointer position on every mouse poll; 0 means the
// pointer is on no such item.
struct PointerContext {
    uint8_t pointerTrackRow = 0;  // track 1-16 of the row under the pointer
    uint8_t pointerColumn =
        0;  // 1 COMMENT, 2 CHAN., 3 PROG, 4 QUANT, 5 LOOP, 6 MUTE, 7 SOLO, 8 TRANS
    uint8_t cursorTrack = 0;            // bar-grid cell: track 1-16
    uint8_t cursorColumn = 0;           // bar-grid cell: column 1-16
    uint8_t pointerTransportField = 0;  // 1-8
    uint8_t pointerNoteField = 0;       // 5 VELOCITY, 6 density
    uint8_t pointerBarCountField = 0;   // 1-4
    bool pointerOnBarCountFields = false;
    bool pointerOnEditTrackField = false;
    bool pointerOnPatternName = false;  // the pattern line above the bar-count row
    uint8_t selectedBlockField = 0;
};
extern PointerContext pointerContext;

// Posts a command key for this pass, as a click does.
inline void PostKey(uint8_t code, bool extended) {
    pendingKey.keyCode = code;
    pendingKey.keyExtended = extended;
    pendingKey.keyAvailable = true;
}

// Turns the dispatcher's news from MIDI IN into the pending key: an external
// continue posts the play key, a song position pointer wakes the loop with
// no command. Taken at the start of each pass and at each mouse poll of a run.
void TakeDispatcherNews();
