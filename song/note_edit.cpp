// Notes found, inserted, removed, moved and changed in a track's stream.
#include "song/note_edit.h"

#include <algorithm>
#include <memory>

// Lists and edits the notes of a track, where a note is a note-on followed by a second note-on of
// the same channel and key with velocity 0. Listing walks the events once and pairs the two; the
// other functions change the stream one event at a time through the event editor. Since a note
// takes two events, an edit that fails at the second tries to put the first back. Positions are
// bar and tick pairs, turned into track ticks for comparing. A NoteSpan handed in must match the
// stream, because its events are found by their exact contents.
const ChordType CHORD_TABLE[CHORD_TYPES + 1] = {
    {"", 0, {}},
    {"MAJOR", 3, {0, 4, 7}},
    {"minor", 3, {0, 3, 7}},
    {"7.", 4, {0, 4, 7, 10}},
    {"minor 7.", 4, {0, 3, 7, 10}},
    {"7. MAJOR", 4, {0, 4, 7, 11}},
    {"minor 7. MAJOR", 4, {0, 3, 7, 11}},
    {"6.", 4, {0, 4, 7, 9}},
    {"minor 6.", 4, {0, 3, 7, 9}},
    {"ERHÖHTE 5.", 3, {0, 4, 8}},
    {"7. SUS 4", 4, {0, 5, 7, 10}},
    {"VERMINDERTE 7.", 4, {0, 3, 6, 9}},
    {"9.", 5, {0, 4, 7, 10, 14}},
};

namespace {

// True for note-offs as well, since they are stored as note-ons with velocity 0; callers look at
// the third byte to tell them apart.
bool IsNoteOn(const TrackEvent& e) {
    return e.length == 3 && (e.bytes[0] & MIDI_KIND_MASK) == MIDI_NOTE_ON;
}

struct NoteListing {
    uint32_t windowStart = 0, windowEnd = 0;
    NoteSpan* out = nullptr;
    int capacity = 0;
    int count = 0;
    bool more = false;
    // The notes sounding, by channel and key: their note-on.
    bool open[MIDI_CHANNELS][128] = {};
    NoteSpan pending[MIDI_CHANNELS][128];
    int openBeforeEnd = 0;  // open notes that started before the window's end
};

// Keeps a finished note if it overlaps the window, counting a length of 0 as one tick. For a
// window from 100 to 200, a note at 90 of length 10 ends at 100 and is left out, while one at 100
// of length 0 is kept. A full output array only sets more.
void CloseNote(NoteListing& l, NoteSpan note, BarTick end, uint32_t endTick, bool hasOff) {
    note.end = end;
    note.length = endTick > note.startTick ? endTick - note.startTick : 0;
    note.hasOff = hasOff;
    const uint32_t shownEnd = note.startTick + std::max<uint32_t>(note.length, 1);
    if (note.startTick >= l.windowEnd || shownEnd <= l.windowStart) return;
    if (l.count < l.capacity)
        l.out[l.count++] = note;
    else
        l.more = true;
}

bool VisitForNotes(const TrackEvent& e, void* context) {
    auto& l = *static_cast<NoteListing*>(context);
    // Past the window, the walk goes on only as long as some note begun before its end still needs
    // its own end found.
    if (e.trackTick >= l.windowEnd && l.openBeforeEnd == 0) return false;
    if (!IsNoteOn(e)) return true;
    const uint8_t channel = e.bytes[0] & MIDI_CHANNEL_MASK, key = e.bytes[1] & MIDI_DATA_MASK;
    const bool off = e.bytes[2] == 0;
    bool& open = l.open[channel][key];
    NoteSpan& note = l.pending[channel][key];
    if (open) {
        // Its note-off ends a note; a note-on of the sounding key ends it too,
        // with no note-off of its own.
        open = false;
        // The count covers each open note because notes starting at or after the window's end are
        // never opened.
        --l.openBeforeEnd;
        CloseNote(l, note, e.at, e.trackTick, off);
    }
    if (off) return true;  // a note-off with no note is passed over
    // A new note out here is of no interest, but it may just have closed an earlier one, so the
    // count is asked again.
    if (e.trackTick >= l.windowEnd) return l.openBeforeEnd > 0;
    note = NoteSpan{};
    note.start = e.at;
    note.startTick = e.trackTick;
    note.key = key;
    note.velocity = e.bytes[2];
    note.channel = channel;
    open = true;
    ++l.openBeforeEnd;
    return true;
}

// The track's end as a position: the end of its last bar.
BarTick TrackEnd(int slot) {
    // The tick equals the full length of the last bar, so the position lies just behind the last
    // tick. The slot must have a header.
    const uint16_t bars = songModel.trackHeaders[slot]->barCount;
    return BarTick{bars, BarLengthTicks(bars)};
}

struct CollisionScan {
    uint8_t key = 0;
    uint32_t from = 0, to = 0;
    bool found = false;
};

bool VisitForCollision(const TrackEvent& e, void* context) {
    auto& scan = *static_cast<CollisionScan*>(context);
    if (e.trackTick > scan.to) return false;
    // Both ends of the range count, and so do note-offs and notes on other channels. A new note
    // from 0 to 48 therefore collides with the same key struck at 48.
    if (e.trackTick >= scan.from && IsNoteOn(e) && (e.bytes[1] & MIDI_DATA_MASK) == scan.key) {
        scan.found = true;
        return false;
    }
    return true;
}

// Used when a note grows: the range runs from its present end to the new one, both included. Going
// from 48 to 96, a note-off at 48 is passed over, but a note-on of that key at 48 or any event of
// it at 96 is a hit.
struct LengthScan {
    uint8_t key = 0;
    uint32_t oldEnd = 0, newEnd = 0;
    bool found = false;
};

// At the note's present end its own note-off lies; only a note-on there
// is another note's.
bool VisitForLength(const TrackEvent& e, void* context) {
    auto& scan = *static_cast<LengthScan*>(context);
    if (e.trackTick > scan.newEnd) return false;
    if (e.trackTick < scan.oldEnd || !IsNoteOn(e) || (e.bytes[1] & MIDI_DATA_MASK) != scan.key)
        return true;
    if (e.trackTick == scan.oldEnd && e.bytes[2] == 0) return true;
    scan.found = true;
    return false;
}

NoteEdit FromSearch(const EventSearch& s, BarTick at) {
    NoteEdit edit;
    edit.result = s.result;
    edit.at = at;
    edit.foundTick = s.foundTick;
    return edit;
}

// The velocity is part of the match, so a note-on is not mistaken for a note-off of the same
// channel and key at the same position, which NoteOffMatch asks for with velocity 0.
EventMatch NoteOnMatch(const NoteSpan& note) {
    return EventMatch{static_cast<uint8_t>(MIDI_NOTE_ON | note.channel), 0xFF, note.key,
                      note.velocity};
}
EventMatch NoteOffMatch(const NoteSpan& note) {
    return EventMatch{static_cast<uint8_t>(MIDI_NOTE_ON | note.channel), 0xFF, note.key, 0};
}

EventEditResult InsertNoteEvent(int slot, uint8_t channel, uint8_t key, BarTick at,
                                uint8_t velocity) {
    // The masks keep the channel within the status byte's low bits and the data bytes free of the
    // status bit. Velocity 0 makes the message a note-off.
    const uint8_t message[3] = {static_cast<uint8_t>(MIDI_NOTE_ON | (channel & MIDI_CHANNEL_MASK)),
                                static_cast<uint8_t>(key & MIDI_DATA_MASK),
                                static_cast<uint8_t>(velocity & MIDI_DATA_MASK)};
    return InsertEvent(slot, at, message, 3);
}

bool TrackHasBars(int slot) {
    return slot >= 0 && slot < MAX_TRACKS && songModel.trackHeaders[slot] != nullptr &&
           songModel.barLists[slot] != nullptr && songModel.trackHeaders[slot]->barCount > 0;
}

}  // namespace

bool ListNotes(int slot, BarTick from, uint32_t width, NoteSpan* out, int capacity, int& count,
               bool& more) {
    // Kept on the heap because it holds a NoteSpan for each key of every channel, 16 * 128 = 2048
    // of them.
    auto listing = std::make_unique<NoteListing>();
    NoteListing& l = *listing;
    l.windowStart = TrackTickOf(from);
    l.windowEnd = l.windowStart + width;
    l.out = out;
    l.capacity = capacity;
    // The walk starts at bar 1 even for a late window, since a note begun long before may still be
    // sounding in it.
    const bool whole = ForEachEvent(slot, 1, VisitForNotes, &l);
    // Notes still sounding at the end of the track end with it.
    if (TrackHasBars(slot)) {
        const BarTick end = TrackEnd(slot);
        const uint32_t endTick = TrackTickOf(end);
        for (int channel = 0; channel < MIDI_CHANNELS; ++channel) {
            for (int key = 0; key <= MIDI_HIGHEST_NOTE; ++key) {
                if (l.open[channel][key])
                    CloseNote(l, l.pending[channel][key], end, endTick, false);
            }
        }
    }
    // Notes are stored in the order they end, so a long one comes after shorter ones that began
    // later; sorting gives start order, then key order. When the array was too small, it holds
    // those that ended first.
    std::sort(out, out + l.count, [](const NoteSpan& a, const NoteSpan& b) {
        return a.startTick != b.startTick ? a.startTick < b.startTick : a.key < b.key;
    });
    count = l.count;
    more = l.more;
    return whole;
}

// Tests the place for a new note without changing the track. Both ends must lie inside the track
// before the scan, which can begin at the start bar because earlier events are outside the range.
NoteCheck NoteCollides(int slot, uint8_t key, BarTick start, uint32_t length) {
    if (!TrackHasBars(slot)) return NoteCheck::BEYOND_TRACK;
    start = NormalisedInTrack(slot, start);
    const BarTick end = EndInTrack(slot, start, length);
    if (!InsideTrack(slot, start, false) || !InsideTrack(slot, end, true))
        return NoteCheck::BEYOND_TRACK;
    CollisionScan scan;
    scan.key = key;
    scan.from = TrackTickOf(start);
    scan.to = TrackTickOf(end);
    ForEachEvent(slot, start.bar, VisitForCollision, &scan);
    return scan.found ? NoteCheck::SAME_KEY : NoteCheck::FREE;
}

NoteEdit InsertNote(int slot, uint8_t channel, uint8_t key, BarTick start, uint8_t velocity,
                    uint32_t length) {
    NoteEdit edit;
    if (key > MIDI_HIGHEST_NOTE || length == 0) {
        edit.check = NoteCheck::BEYOND_TRACK;
        return edit;
    }
    // Clamped before anything is written, so that the removal after a failed note-off looks for
    // the same velocity the note-on was stored with.
    velocity = std::clamp(velocity, NOTE_VELOCITY_MIN, NOTE_VELOCITY_MAX);
    edit.check = NoteCollides(slot, key, start, length);
    if (edit.check != NoteCheck::FREE) return edit;
    // NoteCollides normalised only its own copy, so it is done again here for the positions that
    // are written.
    start = NormalisedInTrack(slot, start);
    const BarTick end = EndInTrack(slot, start, length);
    edit.result = InsertNoteEvent(slot, channel, key, start, velocity);
    if (edit.result != EventEditResult::DONE) return edit;
    edit.result = InsertNoteEvent(slot, channel, key, end, 0);
    if (edit.result != EventEditResult::DONE) {
        // The note-off did not go in, so the note-on is taken out again; otherwise it would sound
        // on to the next event of its key or the end of the track.
        NoteSpan note;
        note.start = start;
        note.key = key;
        note.velocity = velocity;
        note.channel = channel & MIDI_CHANNEL_MASK;
        RemoveEvent(slot, start, NoteOnMatch(note));
        return edit;
    }
    songModel.contentMask[slot] |= EVENT_NOTES;
    return edit;
}

NoteEdit RemoveNote(int slot, const NoteSpan& note) {
    EventSearch on = RemoveEvent(slot, note.start, NoteOnMatch(note));
    if (on.result != EventEditResult::DONE) return FromSearch(on, note.start);
    // This note was ended by another note-on or by the end of the track, so no event at its end
    // belongs to it.
    if (!note.hasOff) return NoteEdit{};
    EventSearch off = RemoveEvent(slot, note.end, NoteOffMatch(note));
    if (off.result != EventEditResult::DONE) {
        // Back as it was: the note-on returns to its place.
        InsertNoteEvent(slot, note.channel, note.key, note.start, note.velocity);
        return FromSearch(off, note.end);
    }
    return NoteEdit{};
}

// The note is removed first so that its own events cannot count as a collision when it moves by
// less than its length. If the new place is refused, the note is inserted again at the old one and
// the result still tells why the move failed.
NoteEdit MoveNote(int slot, const NoteSpan& note, BarTick newStart, uint8_t newKey) {
    NoteEdit edit = RemoveNote(slot, note);
    if (!NoteEditDone(edit)) return edit;
    // InsertNote refuses length 0, which a listed note can have.
    const uint32_t length = std::max<uint32_t>(note.length, 1);
    edit = InsertNote(slot, note.channel, newKey, newStart, note.velocity, length);
    if (NoteEditDone(edit)) return edit;
    // Back where it was, as it was.
    InsertNote(slot, note.channel, note.key, note.start, note.velocity, length);
    return edit;
}

NoteEdit SetNoteVelocity(int slot, const NoteSpan& note, uint8_t velocity) {
    velocity = std::clamp(velocity, NOTE_VELOCITY_MIN, NOTE_VELOCITY_MAX);
    // Only the note-on changes; the note-off keeps its velocity of 0. The caller's NoteSpan still
    // holds the old velocity and would no longer match in a later edit.
    return FromSearch(ReplaceEventData2(slot, note.start, NoteOnMatch(note), velocity), note.start);
}

NoteCheck LengthFits(int slot, const NoteSpan& note, uint32_t length) {
    if (!TrackHasBars(slot) || length == 0) return NoteCheck::BEYOND_TRACK;
    if (!InsideTrack(slot, EndInTrack(slot, note.start, length), true))
        return NoteCheck::BEYOND_TRACK;
    // A shorter or equal note reaches no new ticks, so there is nothing to scan.
    if (length <= note.length) return NoteCheck::FREE;
    LengthScan scan;
    scan.key = note.key;
    scan.oldEnd = note.startTick + note.length;
    scan.newEnd = note.startTick + length;
    // Events before the present end are ignored by the visitor, so starting at that bar loses
    // nothing.
    ForEachEvent(slot, note.end.bar, VisitForLength, &scan);
    return scan.found ? NoteCheck::SAME_KEY : NoteCheck::FREE;
}

// Moves the end by removing the old note-off and writing a new one; the note-on stays. Only the
// track's end is checked here, so whether another note of the key is in the way has to be asked
// with LengthFits beforehand.
NoteEdit SetNoteLength(int slot, const NoteSpan& note, uint32_t length) {
    NoteEdit edit;
    if (length == 0) length = 1;
    const BarTick end = EndInTrack(slot, note.start, length);
    if (!InsideTrack(slot, end, true)) {
        edit.check = NoteCheck::BEYOND_TRACK;
        return edit;
    }
    if (note.hasOff) {
        EventSearch off = RemoveEvent(slot, note.end, NoteOffMatch(note));
        if (off.result != EventEditResult::DONE) return FromSearch(off, note.end);
    }
    // A note that had no note-off of its own gets one here. If the insert fails, only a note-off
    // that was removed above is put back.
    edit.result = InsertNoteEvent(slot, note.channel, note.key, end, 0);
    if (edit.result != EventEditResult::DONE && note.hasOff)
        InsertNoteEvent(slot, note.channel, note.key, note.end, 0);
    return edit;
}

// Writes the keys in rising order, as the table's intervals rise: root 60 with type 3 gives 60,
// 64, 67 and 70. Keys above the MIDI range are left out, so the count can be smaller than the
// chord's. The array needs room for CHORD_MAX_NOTES; an unknown type gives 0.
int ChordKeys(uint8_t root, int chordType, uint8_t* keys) {
    if (chordType < 1 || chordType > CHORD_TYPES) return 0;
    const ChordType& chord = CHORD_TABLE[chordType];
    int count = 0;
    for (int k = 0; k < chord.count; ++k) {
        const int key = root + chord.intervals[k];
        if (key <= MIDI_HIGHEST_NOTE) keys[count++] = static_cast<uint8_t>(key);
    }
    return count;
}

NoteEdit InsertChord(int slot, uint8_t channel, uint8_t root, int chordType, BarTick start,
                     uint8_t velocity, uint32_t length, uint8_t highestKey) {
    NoteEdit edit;
    uint8_t keys[CHORD_MAX_NOTES] = {};
    const int count = ChordKeys(root, chordType, keys);
    // The keys rise, so testing the last one covers them all.
    if (count == 0 || keys[count - 1] > highestKey) {
        edit.check = NoteCheck::BEYOND_TRACK;
        return edit;
    }
    // Every key is tested before the first is inserted, so a collision refuses the whole chord
    // with the track untouched.
    for (int k = 0; k < count; ++k) {
        edit.check = NoteCollides(slot, keys[k], start, length);
        if (edit.check != NoteCheck::FREE) return edit;
    }
    // From the top down: each goes in before the ones at its tick, so the
    // stream holds the chord from its root up.
    for (int k = count - 1; k >= 0; --k) {
        // The collision test inside runs again, but the chord's keys differ from each other, so
        // those already inserted do not block the next.
        edit = InsertNote(slot, channel, keys[k], start, velocity, length);
        if (NoteEditDone(edit)) continue;
        // Memory ran out half way: the keys inserted go again.
        for (int j = count - 1; j > k; --j) {
            NoteSpan note;
            note.start = NormalisedInTrack(slot, start);
            note.end = EndInTrack(slot, note.start, length);
            note.key = keys[j];
            // Repeats the clamping done by InsertNote, because the note-on is found only by the
            // velocity actually stored.
            note.velocity = std::clamp(velocity, NOTE_VELOCITY_MIN, NOTE_VELOCITY_MAX);
            note.channel = channel & MIDI_CHANNEL_MASK;
            RemoveNote(slot, note);
        }
        return edit;
    }
    return edit;
}
