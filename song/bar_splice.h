// Whole bars cut out of a track, linked into one, copied, measured, and the
// note repairs that keep a cut from leaving a note sounding or a note-off
// without its note-on. The bar editor, the event editor and the pattern
// library splice through these.
//
// Every operation here either completes or leaves the stream as it was (a
// rewrite is built aside and swapped in); none of them touches the end bar
// 0, 0xFC of a track.
#pragma once

#include <cstdint>

#include "song/model.h"

// Bars that belong to no track: a chain of BarNodes with their chunks and
// no end bar.
struct BarRun {
    BarNode* first = nullptr;
    BarNode* last = nullptr;
    uint16_t bars = 0;
    uint32_t chunks = 0;
};

// One flag per MIDI channel and key: the notes that sound.
struct NoteTable {
    uint64_t bits[MIDI_CHANNELS][2] = {};

    bool On(uint8_t channel, uint8_t key) const {
        return (bits[channel & 0x0F][(key >> 6) & 1] >> (key & 63)) & 1;
    }
    void Set(uint8_t channel, uint8_t key, bool on) {
        uint64_t& word = bits[channel & 0x0F][(key >> 6) & 1];
        const uint64_t bit = uint64_t{1} << (key & 63);
        word = on ? (word | bit) : (word & ~bit);
    }
    bool Any() const;
    int Count() const;
};
NoteTable NotesInBoth(const NoteTable& a, const NoteTable& b);
NoteTable NotesInFirstOnly(const NoteTable& a, const NoteTable& b);

// The node of bar (1-based) of the track; barCount + 1 is the end bar;
// nullptr beyond it.
BarNode* TrackBarNode(int slot, uint16_t bar);
uint32_t ChunksOfBar(const BarNode* bar);
// The bar's length: its timing values up to its 0xF9 (0xF8 counting 240).
uint32_t BarTicks(const BarNode* bar);
// The bar holds a message before its end mark.
bool BarNodeFilled(const BarNode* bar);

// A deep copy of count bars from first on. False, with the run empty, when
// memory runs out or the bars end first.
bool DuplicateBars(const BarNode* first, uint16_t count, BarRun& copy);
// An empty bar of lengthTicks appended to the run: 0xF8 for every 240
// ticks, the rest as a timing byte, then 0xF9.
bool AppendEmptyBarToRun(BarRun& run, uint32_t lengthTicks);
// count empty bars, each as long as its song bar (firstBar on) by the
// signature list.
bool MakeEmptyBars(uint16_t firstBar, uint16_t count, BarRun& run);
void AppendRun(BarRun& to, BarRun& from);
void FreeBarRun(BarRun& run);

// Detaches bars first .. first + count - 1 (clipped to barCount); the
// track's barCount and chunkCounts go down; a cursor on a detached bar is
// rewound.
BarRun CutBars(int slot, uint16_t first, uint16_t count);
// Links the run in so that its first bar becomes bar position (1 to
// barCount + 1); a track without a stream gets its end bar first. False,
// and nothing changed, when the counts would overflow or memory runs out.
bool LinkBars(int slot, uint16_t position, BarRun& run);

// The notes sounding at the end of bar `bar` of the track, read from its
// start (bar 0: none).
NoteTable NotesSoundingAfterBar(int slot, uint16_t bar);
// The notes whose next event from bar `from` on is a note-off: they sound
// when that bar begins, if the track is to stay consistent.
NoteTable NotesEndedFrom(const BarNode* from);
// What bars first .. (count of them) do to the notes that sound when they
// begin.
struct BarNotes {
    NoteTable soundingAfter;  // at the end of the last bar
    NoteTable switchedOn;     // struck inside the bars and sounding at their end
    NoteTable offBeforeOn;    // switched off inside before any note-on there
};
BarNotes ScanBarNotes(const BarNode* first, uint16_t count, const NoteTable& soundingBefore);

// Rewrites of one bar, each in the bar's own node (links stay valid); the
// change in chunks is added to chunkDelta. False, and the bar unchanged,
// when the bar is the end bar, is damaged, or memory runs out.
//
// Note-offs (0x9n key 0) of the notes, just before the bar's end mark.
bool CloseNotesAtBarEnd(BarNode* bar, const NoteTable& notes, int32_t& chunkDelta);
// The notes struck again at the bar's first tick with velocity 63.
bool StrikeNotesAtBarStart(BarNode* bar, const NoteTable& notes, int32_t& chunkDelta);
// The run as a piece of its own: note-offs of notes not switched on inside
// it are dropped (their ticks go to the next item), notes still sounding at
// its end are switched off there, each on its own channel.
bool TidyBarRun(BarRun& run);

// The chunk count of a track moved by a splice's delta.
void AddTrackChunks(int slot, int32_t delta);

constexpr uint8_t RESTRIKE_VELOCITY = 63;
