// Operations on whole tracks, on the model alone: deleting a track, the
// channel split and the class (note) split, closing notes left sounding, the
// track table's columns and the comment. They prompt, draw and send nothing;
// the commands that call them do, by what they return. Every change marks the
// tracks it touched modified and leaves soloCount, loopCount and highestTrack
// in step.
//
// Tracks are slots 0 to 15 here. The splits and the deletion free and relink
// streams: they must not run while the transport plays or records.
#pragma once

#include <cstdint>
#include <string_view>

#include "song/model.h"

// What an operation did. Anything but DONE changed nothing.
enum class TrackEditResult : uint8_t {
    DONE,
    UNCHANGED,             // the value was already so, or nothing was to be done
    NO_TRACK,              // the slot is free
    MIX_TRACK,             // a mix track's comment, channel and program stay
    RESERVED,              // the slot holds a take or mix track being made
    ONE_CHANNEL,           // a channel split needs two channels
    NO_EVENT,              // a class split found no event of its class
    NO_FREE_SLOTS,         // a split needs more free slots than there are
    TARGET_IN_USE,         // a class split's target slot is taken
    DIFFERENT_SIGNATURES,  // LOOP needs one signature throughout the song
    MIX_COMMENT,           // the comment would make the track a mix track
    DAMAGED_STREAM,        // the stream is not well formed; nothing is split
    NO_MEMORY,
};

// DONE and UNCHANGED refuse nothing.
inline bool IsTrackEditRefusal(TrackEditResult result) {
    return result != TrackEditResult::DONE && result != TrackEditResult::UNCHANGED;
}

// The texts of the refusals a command shows (row 17); nullptr for results
// that show nothing.
constexpr const char* MIX_TRACK_TEXT = " MIX SPUR : OPERATION ABGEBROCHEN ";
constexpr const char* ONE_CHANNEL_TEXT = " TRENNUNG UNMÖGLICH, DA NUR EIN MIDI KANAL AUF DER SPUR ";
constexpr const char* NO_EVENT_TEXT = "    OPERATION ABGEBROCHEN : KEIN MIDI-EVENT AUF DER SPUR ";
constexpr const char* NO_FREE_SLOTS_TEXT = " TRENNUNG UNMÖGLICH : ZU WENIG FREIE SPUREN ";
constexpr const char* DIFFERENT_SIGNATURES_TEXT =
    "        LOOP WEGEN VERSCHIEDENER TAKTARTEN UNMÖGLICH      ";
constexpr const char* DAMAGED_STREAM_TEXT = " SPUR BESCHÄDIGT : OPERATION ABGEBROCHEN ";
constexpr const char* NO_MEMORY_TEXT = " ZU WENIG SPEICHER : OPERATION ABGEBROCHEN ";
const char* TrackEditRefusalText(TrackEditResult result);

struct TrackEditHooks {
    // Switches off the notes the track sounds, by its channel and
    // transposition as they are at the call (the play stream's silencing).
    void (*silenceTrack)(int slot) = nullptr;
};

struct TrackEditState {
    TrackEditHooks hooks;
};
extern TrackEditState trackEdit;

// --- Deleting ---

struct TrackDeletion {
    TrackEditResult result = TrackEditResult::NO_TRACK;
    bool signaturesTrimmed = false;  // entries past the song's new end were removed
    uint8_t unbufferedBars = 0;      // bar-buffer entries of the track that were removed
    bool songEmptied = false;        // no track is left: the .sig and .trk were erased
};
// Silences and frees the track. When it was the longest, the signature list
// loses the entries past the longest other track (an entry at that last bar
// stays). The slot stays on modifiedTracks until it is saved, so that the
// deletion is saved or asked about like any change.
TrackDeletion DeleteTrack(int slot);

// --- Splits ---

// Bit c set for every MIDI channel c of the track's channel messages.
uint16_t TrackChannels(int slot);

struct TrackSplit {
    TrackEditResult result = TrackEditResult::NO_TRACK;
    uint16_t newSlots = 0;  // bit per slot that was created
};
// One new track per channel of the source, in the lowest free slots, in
// ascending channel order: "TEIL DER SPUR n", the channel, LOOP, MUTE, SOLO,
// QUANT and TRANS of the source; system exclusive goes to the lowest
// channel's track. Trailing silent bars are trimmed and notes left sounding
// are closed. The source track stays; the caller deletes it (DeleteTrack)
// when the split was made. Nothing is created unless the whole split can be
// made.
TrackSplit SplitByChannel(int slot);

constexpr int NO_TARGET_SLOT = -1;
// Moves (or copies) the events of one class from the source to a receiving
// track "SPLIT DER SPUR n", a copy of the source's header, in target or else
// the lowest free slot: notes whose key lies in lower..upper (on and off
// alike), control changes of controller lower, every event of the other
// classes. statusClass is 0x90, 0xC0, 0xF0, 0xB0, 0xD0 or 0xE0. The source
// keeps its header and the events not taken. Both end with their open notes
// closed.
TrackSplit SplitByClass(int slot, uint8_t statusClass, uint8_t lower, uint8_t upper,
                        int target = NO_TARGET_SLOT, bool copy = false);

// The note split's defaults and its refusals: a mix track, no note.
constexpr uint8_t NOTE_SPLIT_LOWER = 60;
constexpr uint8_t NOTE_SPLIT_UPPER = 127;
TrackSplit SplitNotes(int slot, uint8_t lower, uint8_t upper);

// Inserts a note off (0x9n, key, 0, then timing 0) for every note still
// sounding at the end of the last bar of music, between that bar's last
// timing byte and its 0xF9, on the channel the note sounded on. A stream
// without such a bar is left alone. Returns the number of notes closed, or
// -1 when no memory could be had (the stream is unchanged then).
int CloseOpenNotes(int slot);

// --- The track table's columns ---

enum class TrackSetting : uint8_t {
    COMMENT = 1,
    CHANNEL = 2,
    PROGRAM = 3,
    QUANTIZE = 4,
    LOOP = 5,
    MUTE = 6,
    SOLO = 7,
    TRANSPOSE = 8,
};
// What the undo history calls a change of each column, by TrackSetting.
constexpr const char* COLUMN_STEP_LABELS[] = {
    "", "KOMMENTAR", "KANAL", "PROGRAMM", "QUANTISIERUNG", "LOOP", "MUTE", "SOLO", "TRANSPOSE"};

// Group 0 to 9 of a comment "G3/..." (G either case), 10 for none.
constexpr int NO_TRACK_GROUP = 10;
int TrackGroup(int slot);
// Bit per used slot that a group change reaches: the track's group, or the
// track alone.
uint16_t TrackGroupSlots(int slot);

// The "+" (up) and "-" steps of a column, with their wraps; LOOP, MUTE and
// SOLO switch on with "+" and off with "-". CHAN. and TRANS silence the
// track first. PROG changes channelPrograms of the track's channel: send it
// (SendChannelProgram) on every result that is no refusal. MUTE and SOLO reach the whole group and
// silence what must not sound.
TrackEditResult StepColumnValue(int slot, TrackSetting column, bool up);

TrackEditResult SetTrackChannel(int slot, uint8_t channel);  // 0 to 15
TrackEditResult SetTrackProgram(int slot, uint8_t program);  // of the track's channel
TrackEditResult SetTrackQuantize(int slot, uint8_t quantize);
TrackEditResult SetTrackTranspose(int slot, int8_t transpose);
TrackEditResult SetTrackLoop(int slot, bool on);
TrackEditResult SetTrackMute(int slot, bool on);  // for the group
TrackEditResult SetTrackSolo(int slot, bool on);  // for the group

// LOOP is refused when two neighbouring signature entries differ.
bool SignaturesAllEqual();

// --- The comment ---

// A character the comment entry takes: a blank or codes 42 to 122.
bool IsCommentCharacter(char c);
// Replaces the comment (cut to 20 characters). Refused for a mix track and
// for a comment that would make one.
TrackEditResult SetTrackComment(int slot, std::string_view comment);
// Del on the comment: removes its last character.
TrackEditResult DeleteLastCommentCharacter(int slot);
