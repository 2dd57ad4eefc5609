// Notes of a track as the event editor works on them: a note-on (0x9n, key,
// velocity 1-127) at its start and a note-on with velocity 0 at its end; its
// length is the ticks between the two. Insertions, removals, moves, chords
// and velocity changes, each written into the stream at once through the
// event primitives, each either complete or with the stream as it was. They
// sound, draw and mark nothing; the editor does, by what they return.
#pragma once

#include <cstdint>

#include "song/event_edit.h"

constexpr uint8_t NOTE_VELOCITY_MIN = 1, NOTE_VELOCITY_MAX = 127;
constexpr uint16_t NOTE_LENGTH_MIN = 1, NOTE_LENGTH_MAX = 9999;

struct NoteSpan {
    BarTick start;
    BarTick end;             // where its note-off lies (the track's end when it has none)
    uint32_t startTick = 0;  // from the start of the track
    uint32_t length = 0;     // ticks
    uint8_t key = 0;
    uint8_t velocity = 0;
    uint8_t channel = 0;
    bool hasOff = true;
};

// The notes that sound during [from, from + width) ticks, ordered by start;
// a note of length 0 counts as one tick. At most capacity are given; more is
// set when there were others. False when the stream is damaged.
bool ListNotes(int slot, BarTick from, uint32_t width, NoteSpan* out, int capacity, int& count,
               bool& more);

enum class NoteCheck : uint8_t {
    FREE,
    SAME_KEY,      // a note-on or note-off of the key lies in the span
    BEYOND_TRACK,  // the note would end after the track's last bar
};
// A note of key from start for length ticks: does it fit?
NoteCheck NoteCollides(int slot, uint8_t key, BarTick start, uint32_t length);

struct NoteEdit {
    EventEditResult result = EventEditResult::DONE;
    NoteCheck check = NoteCheck::FREE;  // why an insertion was refused
    BarTick at;                         // where an expected event was not found
    uint32_t foundTick = 0;
};
inline bool NoteEditDone(const NoteEdit& e) {
    return e.result == EventEditResult::DONE && e.check == NoteCheck::FREE;
}

// The note-on at start, its note-off at start + length (normalised in the
// track); contentMask gains EVENT_NOTES.
NoteEdit InsertNote(int slot, uint8_t channel, uint8_t key, BarTick start, uint8_t velocity,
                    uint32_t length);
// Its note-on and its note-off out of the stream.
NoteEdit RemoveNote(int slot, const NoteSpan& note);
// Out of the stream and in again at newStart with newKey, same length and
// velocity; when it would collide there it stays where it was (check says
// why).
NoteEdit MoveNote(int slot, const NoteSpan& note, BarTick newStart, uint8_t newKey);
// The velocity byte of its note-on rewritten.
NoteEdit SetNoteVelocity(int slot, const NoteSpan& note, uint8_t velocity);
// May the note end at start + length? The track must reach there, and no
// other note of its key may begin or end from its present end up to there.
NoteCheck LengthFits(int slot, const NoteSpan& note, uint32_t length);
// Its note-off moved to start + length.
NoteEdit SetNoteLength(int slot, const NoteSpan& note, uint32_t length);

constexpr int CHORD_TYPES = 12;
constexpr int CHORD_MAX_NOTES = 5;
struct ChordType {
    const char* name;
    uint8_t count;
    uint8_t intervals[CHORD_MAX_NOTES];  // semitones above the root
};
extern const ChordType CHORD_TABLE[CHORD_TYPES + 1];  // by type 1 to 12; entry 0 unused

// The keys of a chord on root (type 1-12), without those above 127.
int ChordKeys(uint8_t root, int chordType, uint8_t* keys);
// Every key of the chord, or none: refused (check) when its highest key is
// above highestKey or any of its keys collides.
NoteEdit InsertChord(int slot, uint8_t channel, uint8_t root, int chordType, BarTick start,
                     uint8_t velocity, uint32_t length, uint8_t highestKey);
