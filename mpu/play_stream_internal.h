// What the song and pattern halves of the play stream share; not for other
// modules.
#pragma once

#include <cstdint>

#include "song/model.h"

namespace play_internal {

// nextEventDelay is a signed word; no sound stream comes near this.
constexpr int32_t MAX_DELAY_TICKS = 30000;

// The data bytes that follow a channel status byte.
int DataBytes(uint8_t status);
uint8_t TrackChannel(const TrackHeader& header);
// The note plus the transposition when that stays in 0-127, else the note.
uint8_t Transposed(uint8_t note, int8_t transpose);
bool IsNoteKind(uint8_t status);  // note-on or note-off
// The spare note nodes (taken and given back with the line masked).
ByteNode* TakeSpareNode();
void GiveSpareNode(ByteNode* node);
// Takes a node out of the track's soundingNotes and gives it back.
void UnlinkNote(int track, ByteNode* node);
// soundingNotes bookkeeping of one note event (stored note number).
uint8_t NoteEvent(int track, bool noteOn, uint8_t note);
void ApplyCarry(int track);
// Answers the end of data for interface track k; the last one to end stops
// the conductor and the transport.
void EndInterfaceTrack(int k);
// Counts a stream ended at damage and sounds the tones once per run.
void CountDamage();

}  // namespace play_internal
