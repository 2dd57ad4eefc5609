// The record capture. While the interface records it hands over every MIDI
// message from its input as a timing byte (ticks since the previous recorded
// message) and the message, and a lone 0xF8 after 240 ticks without one; the
// dispatcher passes those here, and the system-exclusive messages of MIDI IN
// as well. In normal recording the take goes into the record track in the
// song's own stream format, cut into bars as it comes; in pattern mode each
// message is merged into the pattern loop (loop overdub).
//
// The interrupt-side entries run inside the dispatcher with the interface's
// line masked; each reads the rest of its message from the interface itself,
// so a message is always read whole, stored or not. The record workflow calls
// the main-line entries around a take and reads the flags below while it runs
// (each a single byte). Recording allocates nothing but the model's stream
// blocks (song) or takes nodes from a pool reserved at the start (loop).
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

#include "song/midi.h"
#include "song/model.h"

constexpr int MIDI_KEYS = MIDI_HIGHEST_NOTE + 1;
constexpr uint8_t NO_RUNNING_STATUS = 0xFF;

// A filter setting: bit 7 set, the class is not recorded; bits 0 to 6 hold
// the thinning value N, which keeps one message in every N - 1 (0 to 2 keep
// every message).
constexpr uint8_t RECORD_CLASS_OFF = 0x80;
constexpr uint8_t RECORD_THINNING_MASK = 0x7F;
// An input channel mapped to this, or a keyboard zone on it, is not recorded.
constexpr uint8_t INPUT_CHANNEL_OFF = 16;

// Nodes of the loop overdub's pool: a merged message takes up to five.
constexpr uint16_t LOOP_SPARE_NODES = 16384;
// Chunks of the record track kept back so that a take can always be closed
// (the note-offs of 2048 held keys, the rest of a bar, the end bar).
constexpr uint16_t RECORD_CLOSE_RESERVE_CHUNKS = 440;

// One bit per channel and key (index channel * 128 + key).
using NoteBits = std::bitset<MIDI_CHANNELS * MIDI_KEYS>;

// The record filter's settings (the options page sets them) and counters
// (reset for every take). Only note-ons are thinned or counted: a note-off
// follows its note-on, so no thinned take leaves a note sounding.
struct RecordFilter {
    uint8_t noteThinning = 0;
    uint8_t polyPressureThinning = 0;
    uint8_t controllerThinning[MIDI_CONTROLLERS] = {};  // by controller number
    uint8_t programThinning = 0;
    uint8_t channelPressureThinning = 0;
    uint8_t pitchBendThinning = 0;

    uint8_t noteThinCount = 1;
    uint8_t polyPressureThinCount = 1;
    std::array<uint8_t, MIDI_CONTROLLERS> controllerThinCount = [] {
        std::array<uint8_t, MIDI_CONTROLLERS> ones{};
        ones.fill(1);
        return ones;
    }();
    uint8_t programThinCount = 1;
    uint8_t channelPressureThinCount = 1;
    uint8_t pitchBendThinCount = 1;
    // Keys whose last note-on was filtered away: the note-off goes with it.
    NoteBits filteredNoteOns;
};

// Input channels and the keyboard split. Nothing loads or edits them yet:
// they start as the identity map without a split.
struct InputChannelSettings {
    uint8_t inputChannelMap[MIDI_CHANNELS] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    uint8_t splitActive = 0;
    uint8_t splitChannel = 0;
    uint8_t splitPoint = 60;  // note number: the upper zone starts here
    uint8_t lowerZoneChannel = 0;
    uint8_t upperZoneChannel = 0;
};

enum class CaptureMode : uint8_t {
    NONE,          // no take: recorded data is read and dropped
    SONG_TAKE,     // into the record track, bar by bar
    LOOP_OVERDUB,  // merged into the pattern loop
};

struct RecordCaptureState {
    RecordFilter filter;
    InputChannelSettings input;

    CaptureMode mode = CaptureMode::NONE;
    uint8_t recordTrack = 0;  // the slot of a song take

    // Song take. The take ends as a well-formed track: the card's end mark
    // (or storage running out, or FinishRecordTake) stores the note-offs of
    // held keys, pads the last bar to its length and appends the end bar.
    uint16_t recordBarPosition = 0;  // ticks stored in the current bar
    uint32_t recordCarry = 0;        // ticks since the last stored item, not yet stored
    uint16_t recordBarLength = 0;    // ticks of the current bar
    uint16_t recordBarNumber = 1;    // the current bar, from 1
    uint8_t takeClosed = 0;          // the take is complete: nothing more is stored
    uint8_t recordSysexOpen = 0;     // a system-exclusive message is being stored
    StreamCursor recordSysexStart;   // the append cursor before its timing
    uint16_t recordSysexBarPosition = 0;
    uint32_t recordSysexCarry = 0;

    // Loop overdub: the merge position (on a timing byte of the pattern
    // list), the ticks received since the last merge, the node pool, and a
    // system-exclusive message gathered from the pool until its 0xF7.
    ByteNode* loopRecordPosition = nullptr;
    uint32_t loopRecordTime = 0;
    ByteNode* spareNodes = nullptr;
    uint16_t spareNodeCount = 0;
    ByteNode* loopSysexFirst = nullptr;
    ByteNode* loopSysexLast = nullptr;

    // What the workflow reads.
    uint8_t runningStatus = NO_RUNNING_STATUS;
    uint8_t takeHasData = 0;  // a message or a system-exclusive message was stored
    uint8_t recordEnded = 0;  // the interface's end mark (0xFC) has arrived
    uint8_t storageFull = 0;  // the take ran out of storage and was closed there
    // The take reached the end of the last bar a track holds (999) and was
    // closed there.
    uint8_t barLimitReached = 0;
    uint8_t channelsSeen[MIDI_CHANNELS] = {};
    NoteBits heldNotes;  // keys held by stored note-ons
    // Recorded data that could not be a message (a data byte without a
    // status, a message broken by a status byte, a system-exclusive message
    // broken off), dropped; counted since start-up.
    uint32_t droppedMessages = 0;
};
extern RecordCaptureState recordCapture;

// --- Main line: the record workflow ---

// Prepares a take into track (slot 0 to 15) from startBar (from 1),
// startTicks into that bar: the track's stream is replaced by empty bars up
// to the start bar, the offset is kept as timing, and every flag, counter
// and the running status start afresh. Call before the record start command
// (and before a lead-in whose notes go into the take). False when the
// empty bars could not be stored (the stream is then empty).
bool StartRecordTake(int track, uint16_t startBar, uint16_t startTicks);
// Prepares loop overdub into the pattern loop from its first node; reserves
// the node pool. False when the pattern has no loop.
bool StartLoopOverdub();
// After the end mark has arrived, or after the wait for it ran out: a song
// take not yet closed is closed at the time received so far; held notes of
// an overdub are ended; the pool goes back. The capture then takes nothing
// until the next start.
void FinishRecordTake();
// A message written into the take prepared with StartRecordTake by the main
// line itself (the card is not recording), ticks after the item before it,
// with the same bar rules as a recorded one. False when the take is closed
// or storage ran out (the take is then closed there and storageFull set).
bool StoreTakeMessage(uint32_t ticks, const uint8_t* message, int length);
// The number of channels in channelsSeen, and the lowest of them (-1: none).
int ChannelsSeenCount();
int LowestChannelSeen();
// The filter counters back to 1 and the filtered keys forgotten.
void ResetRecordFilterCounts(RecordFilter& filter);

// --- Interrupt side: the dispatcher ---

// A timing byte (0 to 239) of normal recording; reads and stores the message.
void RecordData(uint8_t timing);
// A lone 0xF8: 240 ticks without a recorded message.
void RecordOverflow();
// A timing byte of loop overdub in pattern mode; reads and merges the message.
void RecordPatternData(uint8_t timing);
// A system-exclusive message arrived from MIDI IN while a take runs; its
// first byte 0xF0 was read.
void RecordSysexStart();
// Each further byte of that message, up to and including its 0xF7. Any
// other byte of 0x80 or above means the message broke off: it is dropped.
void RecordSysexByte(uint8_t b);

// --- The record filter ---

// True when a channel message (a note-off already made a note-on of
// velocity 0) is not to be recorded: its class is off or thinned away, its
// zone of the keyboard split is off, or its input channel is ignored.
// Nothing is filtered while MIDI thru is on (the counters still step).
// keySounding: a recorded note-on holds the message's key, so its note-off
// is always kept. Steps the counters in filter.
bool RecordFiltered(RecordFilter& filter, const InputChannelSettings& input, bool midiThru,
                    const uint8_t* message, bool keySounding);

// The settings as the options page edits them, line by line: the class of
// a message kind (a controller number for FILTER_CONTROLLER). A setting is a
// byte the interrupt side reads whole.
enum RecordFilterClass : uint8_t {
    FILTER_NOTES,
    FILTER_POLY_PRESSURE,
    FILTER_CONTROLLER,
    FILTER_PROGRAM,
    FILTER_CHANNEL_PRESSURE,
    FILTER_PITCH_BEND,
};
uint8_t RecordFilterSetting(RecordFilterClass kind, uint8_t controller);
void SetRecordFilterSetting(RecordFilterClass kind, uint8_t controller, uint8_t setting);
