// Single events of a track, edited where they lie. A bar is read into its
// items with their ticks, changed, and written back as new chunks into the
// bar's own node, so the links of the bar list stay. Timing bytes are written
// anew from the ticks: 0xF8 for every 240 ticks, then the rest, so that no
// timing byte exceeds 239 and every tick stays where it was.
//
// Tracks are slots 0 to 15, bars count from 1. An edit frees and replaces
// chunks: it must not run while the transport plays. A track that was changed
// has its play cursor rewound; the caller marks it modified.
#pragma once

#include <cstdint>

#include "song/model.h"
#include "song/time_math.h"

enum class EventEditResult : uint8_t {
    DONE,
    NOT_FOUND,     // no item of the kind at the position
    BEYOND_TRACK,  // the position is not inside the track's bars
    DAMAGED_BAR,   // the bar's bytes are not well formed; nothing is changed
    NO_MEMORY,
    NO_TRACK,
};

constexpr const char* DAMAGED_BAR_TEXT = " TAKT BESCHÄDIGT : OPERATION ABGEBROCHEN ";
constexpr const char* NO_MEMORY_EDIT_TEXT = " ZU WENIG SPEICHER : OPERATION ABGEBROCHEN ";

// Normalised inside the track: the end of the last bar stays in that bar
// (a note ending with the track keeps its note-off there).
BarTick NormalisedInTrack(int slot, BarTick p);
// Where something ends that starts at start and lasts ticks, normalised in
// the track.
inline BarTick EndInTrack(int slot, BarTick start, uint32_t ticks) {
    return NormalisedInTrack(slot, BarTick{start.bar, start.tick + ticks});
}
// The (normalised) position lies in a bar of the track; with endAllowed the
// end of the last bar counts too.
bool InsideTrack(int slot, BarTick p, bool endAllowed);

// The channel the editors write: that of the first channel message of the
// stream, or the header's for a track without one.
uint8_t EditChannelOf(int slot);

// --- The primitives ---

struct EventSearch {
    EventEditResult result = EventEditResult::DONE;
    uint32_t foundTick = 0;  // the first item at or after the position, in its bar
};
// The first item at or after the position in its bar (its end mark when
// nothing comes before it).
EventSearch FindEventAt(int slot, BarTick at);

// Inserts a message (status byte with its channel, data bytes; or a whole
// system-exclusive message) before the items at or after the position. The
// position is normalised in the track first.
EventEditResult InsertEvent(int slot, BarTick at, const uint8_t* message, uint32_t length);

constexpr int16_t MATCH_ANY = -1;
// Which item a removal takes: its status under the mask, and its data bytes
// (MATCH_ANY for any).
struct EventMatch {
    uint8_t status = 0;
    uint8_t statusMask = MIDI_KIND_MASK;
    int16_t data1 = MATCH_ANY;
    int16_t data2 = MATCH_ANY;
};
// A system-exclusive message compared with a template byte by byte, except
// at skip1 and skip2 (indexes into the message, -1 for none).
struct SysexMatch {
    const uint8_t* bytes = nullptr;
    uint8_t length = 0;
    int16_t skip1 = -1;
    int16_t skip2 = -1;
};

// Removes the first matching item among those exactly at the position; the
// next item takes over its ticks. NOT_FOUND (with the tick of the first
// item at or after the position) changes nothing.
EventSearch RemoveEvent(int slot, BarTick at, const EventMatch& match);
EventSearch RemoveSysexEvent(int slot, BarTick at, const SysexMatch& match);
// Rewrites the second data byte of the first matching item at the position.
EventSearch ReplaceEventData2(int slot, BarTick at, const EventMatch& match, uint8_t data2);

bool ChannelMessageMatches(const EventMatch& match, const uint8_t* message, uint32_t length);
bool SysexMatches(const SysexMatch& match, const uint8_t* message, uint32_t length);

// --- Reading events with their positions ---

constexpr int EVENT_VIEW_BYTES = 64;  // bytes of a message a reader is shown
struct TrackEvent {
    BarTick at;
    uint32_t trackTick = 0;                // from the start of the track, by the bar lengths
    uint32_t length = 0;                   // the whole message
    uint8_t bytes[EVENT_VIEW_BYTES] = {};  // its first bytes
};
// Calls visit for every message of the track from bar `from` on, in stream
// order, until it returns false. Returns false when the stream is damaged.
using EventVisitor = bool (*)(const TrackEvent& event, void* context);
bool ForEachEvent(int slot, uint16_t from, EventVisitor visit, void* context);

// The tick from the start of the track of a position, by the bar lengths.
uint32_t TrackTickOf(BarTick p);
