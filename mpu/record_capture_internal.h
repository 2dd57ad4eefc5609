// What the song take and the loop overdub halves of the record capture
// share; not for other modules.
#pragma once

#include <cstdint>

#include "mpu/record_capture.h"

namespace record_internal {

// What follows a timing byte of recorded data.
enum class ItemKind : uint8_t {
    MESSAGE,    // a channel message
    END_MARK,   // 0xFC: the take's end, after the record stop command
    BAR_LINE,   // 0xF9: a measure end (only sent for loop overdub)
    TIME_ONLY,  // nothing to store: the timing byte still counts
};

struct RecordedMessage {
    uint8_t bytes[3] = {};
    uint8_t length = 0;
};

// Reads the rest of a recorded item from the interface: running status is
// supplied, a note-off becomes a note-on of velocity 0. A data byte with no
// running status, or a message broken by a status byte, is time only and
// counted in droppedMessages.
ItemKind ReadRecordedItem(RecordedMessage& m);
bool IsNoteMessage(const RecordedMessage& m);
// A stored note-on holds the message's key.
bool KeyHeld(const RecordedMessage& m);
// channelsSeen, heldNotes and takeHasData for a message that was stored.
void NoteStoredMessage(const RecordedMessage& m);
// Everything of a take back to its start; settings and counts since
// start-up stay.
void ResetTakeState();

// Loop overdub.
void MergeRecorded(uint8_t timing, ItemKind kind, const RecordedMessage& m);
void LoopOverflow();
void LoopSysexStart();
void LoopSysexByte(uint8_t b);
// Merges the note-offs of held keys at the time received so far.
void EndLoopOverdub();
// Tops the pool up to LOOP_SPARE_NODES (main line, with the capture idle);
// a system-exclusive message not yet merged goes back to it.
void ReserveLoopNodes();
// Frees the pool and a system-exclusive message not yet merged (main line).
void ReleaseLoopNodes();

}  // namespace record_internal
