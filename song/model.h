// The song in memory: sixteen track slots, each a header and a stream of bars,
// the signature list and the settings that travel with a song. Every module
// reads and writes tracks through the operations declared here.
//
// A stream is the interface's own track-data format: a timing byte (0-239
// ticks, or 0xF8 for 240 ticks alone), then a channel message with its status
// byte, a system-exclusive message, 0xF9 (end of bar) or 0xFC (end of track).
// One BarNode per bar; a bar's bytes live in a chain of 20-byte chunks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "song/engine_settings.h"
#include "song/midi.h"

constexpr int MAX_TRACKS = 16;
constexpr int CHUNK_CAPACITY = 20;
constexpr int MAX_BUFFERED_BARS = 32;
constexpr int SONG_NAME_LENGTH = 8;
constexpr int COMMENT_LENGTH = 20;
constexpr int LOCATOR_MEMORIES = 10;
constexpr int TRACKED_CONTROLLERS = 20;  // slots 1 to 20 of CONTROLLER_SLOT_MAP

// Event-class bits of contentMask.
constexpr uint8_t EVENT_NOTES = 0x01;
constexpr uint8_t EVENT_PROGRAM = 0x02;
constexpr uint8_t EVENT_SYSEX = 0x04;
constexpr uint8_t EVENT_CONTROL = 0x08;
constexpr uint8_t EVENT_CHANNEL_PRESSURE = 0x10;
constexpr uint8_t EVENT_PITCH_BEND = 0x20;
constexpr uint8_t EVENT_ALL_CLASSES = 0x3F;
constexpr uint8_t CONTENT_MASK_UNKNOWN = 0xFF;  // spliced bars: recompute before use

// Column "QUANT" by quantize index 0 to 10.
constexpr int QUANTIZE_STEPS = 11;
extern const char* const QUANTIZE_NAMES[QUANTIZE_STEPS];
constexpr int QUANTIZE_DIVISORS = 10;
// Play quantize by index 1 to 10: grid = (timebase / divisor) * 2 ticks.
constexpr uint8_t PLAY_QUANTIZE_DIVISOR[QUANTIZE_DIVISORS + 1] = {0,  2,  3,  4,  6, 8,
                                                                  12, 16, 24, 32, 48};

// The tracked controllers by slot 1 to 20 (index 0 unused, so slot numbers
// read as in the mix panel).
constexpr uint8_t CONTROLLER_SLOT_MAP[TRACKED_CONTROLLERS + 1] = {
    0, 1, 2, 4, 5, 7, 8, 10, 11, 64, 65, 92, 93, 94, 95, 96, 97, 98, 99, 100, 101};
constexpr int CONTROLLER_SLOT_VOLUME = 5;      // controller 7
constexpr int CONTROLLER_SLOT_PAN = 7;         // controller 10
constexpr int CONTROLLER_SLOT_BALANCE = 6;     // controller 8
constexpr int CONTROLLER_SLOT_EXPRESSION = 8;  // controller 11
static_assert(CONTROLLER_SLOT_MAP[CONTROLLER_SLOT_BALANCE] == 8 &&
              CONTROLLER_SLOT_MAP[CONTROLLER_SLOT_EXPRESSION] == 11);

// A length byte and a fixed number of characters (code page 437); the
// characters beyond the length have no meaning.
template <std::size_t N>
struct ShortString {
    uint8_t length = 0;
    std::array<char, N> text = [] {
        std::array<char, N> blanks{};
        blanks.fill(' ');
        return blanks;
    }();
};
using SongName = ShortString<SONG_NAME_LENGTH>;

template <std::size_t N>
std::string_view ShortStringView(const ShortString<N>& s) {
    return std::string_view(s.text.data(), s.length < N ? s.length : N);
}
template <std::size_t N>
ShortString<N> MakeShortString(std::string_view text) {
    ShortString<N> s;
    s.length = static_cast<uint8_t>(text.size() < N ? text.size() : N);
    for (std::size_t i = 0; i < s.length; ++i) s.text[i] = text[i];
    return s;
}
template <std::size_t N>
bool SameShortString(const ShortString<N>& a, const ShortString<N>& b) {
    return ShortStringView(a) == ShortStringView(b);
}
// "8 blanks when none": a name of no characters or of blanks only.
bool IsBlankName(const SongName& name);
SongName BlankSongName();

struct TrackHeader {
    ShortString<COMMENT_LENGTH> comment{COMMENT_LENGTH};
    uint8_t channel = 0;   // 0 to 15
    uint8_t program = 0;   // 0 to 127, from the pattern the track was made of
    uint8_t quantize = 0;  // index into QUANTIZE_NAMES
    uint8_t loop = 0;
    uint8_t mute = 0;
    uint8_t solo = 0;
    uint16_t barCount = 0;  // BarNodes of the stream minus the end bar
    int8_t transpose = 0;   // semitones
    uint32_t reserved = 0;
};

struct StreamChunk {
    StreamChunk* next = nullptr;
    uint8_t count = 0;  // bytes used, from the first
    uint8_t data[CHUNK_CAPACITY] = {};
};

struct BarNode {
    BarNode* next = nullptr;
    StreamChunk* firstChunk = nullptr;  // always present
};

struct StreamCursor {
    BarNode* bar = nullptr;
    StreamChunk* chunk = nullptr;
    uint8_t index = 0;  // 1 to 20: the current byte in the chunk
};

struct ByteNode {
    uint8_t value = 0;
    ByteNode* next = nullptr;
    ByteNode* previous = nullptr;  // unset in lists walked forwards only
};

struct BarCacheNode {
    uint16_t value = 0;  // defined by the bar grid
    uint16_t bar = 0;
    BarCacheNode* next = nullptr;
};

struct SignatureNode {
    uint16_t bar = 1;  // first bar the entry governs
    uint8_t numerator = 4;
    uint8_t denominator = 4;
    uint8_t tempo = 120;  // quarter notes per minute
    uint8_t unused[32] = {};
    SignatureNode* next = nullptr;
};

struct BarRef {
    uint16_t track = 0;  // 1 to 16
    uint16_t bar = 0;
};

struct ModifiedTrackNode {
    uint16_t slot = 0;
    ModifiedTrackNode* next = nullptr;
};

// Per-channel MIDI settings stored with every song (96 bytes on disk).
struct ChannelSettings {
    uint8_t localMode[MIDI_CHANNELS] = {};
    uint8_t omniMode[MIDI_CHANNELS] = {};
    uint8_t polyMode[MIDI_CHANNELS] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    int16_t fineTuning[MIDI_CHANNELS] = {};
    uint8_t channelPrograms[MIDI_CHANNELS] = {};
};
constexpr int CHANNEL_SETTINGS_BYTES = 96;

// The whole song model. Nodes are owned by the model and freed as soon as
// they are unlinked; the interrupt side reads the streams while the
// transport runs, so the main flow must not relink a track being played.
struct SongModel {
    // Track slots; a slot is used when its header is present.
    TrackHeader* trackHeaders[MAX_TRACKS] = {};
    BarNode* barLists[MAX_TRACKS] = {};
    StreamCursor playCursors[MAX_TRACKS] = {};
    uint8_t contentMask[MAX_TRACKS] = {};
    uint16_t chunkCounts[MAX_TRACKS] = {};
    uint8_t playExcluded[MAX_TRACKS] = {};
    ByteNode* soundingNotes[MAX_TRACKS] = {};
    BarCacheNode* barCaches[MAX_TRACKS] = {};
    // Play timing, kept and used by the play stream.
    int16_t nextEventDelay[MAX_TRACKS] = {};
    int16_t timingCarry[MAX_TRACKS] = {};

    TrackHeader defaultHeader;
    SongName songName = BlankSongName();
    SongName previousSongName = BlankSongName();  // the song whose files were read last
    SignatureNode* signatureList = nullptr;       // ascending by bar, first entry bar 1
    uint8_t patternMode = 0;
    uint8_t signaturesChanged = 0;
    ChannelSettings channelSettings;

    // By controller slot 1 to 20 (row 0 unused) and MIDI channel.
    uint8_t controllerValues[TRACKED_CONTROLLERS + 1][MIDI_CHANNELS] = {};
    uint8_t controllerLevels[TRACKED_CONTROLLERS + 1][MIDI_CHANNELS] = {};
    uint8_t controllerMaster[TRACKED_CONTROLLERS + 1] = {};

    uint16_t soloCount = 0;
    uint16_t loopCount = 0;
    uint16_t highestTrack = 0;

    BarRef barBuffer[MAX_BUFFERED_BARS] = {};
    uint8_t barBufferCount = 0;

    // Write position of AppendStreamByte and StartNewBar.
    uint8_t appendTrack = 0;
    StreamCursor appendCursor;

    ModifiedTrackNode* modifiedTracks = nullptr;
    // Per slot: a number new with every change of the track, and the one it
    // had when last loaded or saved; equal, the track is as its files hold it.
    uint32_t trackGenerations[MAX_TRACKS] = {};
    uint32_t savedGenerations[MAX_TRACKS] = {};
    uint32_t lastGeneration = 0;
    // The same for the settings the song's index record keeps (tempo, meter,
    // lead-in, metronome, sync source, locators, the channel table).
    uint32_t settingsGeneration = 0;
    uint32_t savedSettingsGeneration = 0;

    // Transport state carried by the song's index record.
    uint32_t positionTime = 0;                        // hundredths of a second
    uint8_t leadInBars = 0;                           // 0 to 8
    uint32_t locatorMemories[LOCATOR_MEMORIES] = {};  // hundredths of a second
};

extern SongModel songModel;

// Frees every node of the model and returns it to its start-up state.
void ResetSongModel();

// --- Building streams (song/stream.cpp) ---

// Makes track appendTrack with the append cursor after its last byte (an
// empty cursor when it has no stream yet).
void SetAppendTrack(int track);
// Appends b to the stream of appendTrack. False (nothing changed) when no
// memory could be had or the track's chunk count would overflow.
bool AppendStreamByte(uint8_t b);
// Opens the next bar after an 0xF9 has been appended.
bool StartNewBar();
// The content-mask bit of a message with this status (0 for none).
uint8_t EventClassOf(uint8_t status);
void MarkEventClass(uint8_t status);
// Appends an empty bar of lengthTicks (0xF8 per 240 ticks, the rest, 0xF9)
// and opens the next bar.
bool AppendEmptyBar(uint32_t lengthTicks);
// Appends the end item 0, 0xFC.
bool AppendEndOfTrack();
// Cuts the stream of appendTrack back to a position the append cursor had
// (its chunk keeps at.index bytes; every later chunk and bar is freed) and
// puts the append cursor there. An empty cursor empties the whole stream.
void TruncateAppendTrack(const StreamCursor& at);

// --- Reading streams (song/stream.cpp); none of these allocates ---

void RewindCursor(int track);
// One byte forward; past the end of the stream three tones sound and the
// cursor stays where it is.
void AdvanceCursor(StreamCursor& cursor);
// The byte n positions after the cursor; 0xFC when that lies past the end.
uint8_t PeekCursor(const StreamCursor& cursor, uint32_t n);
void SkipOverflowBytes(int track, uint32_t& ticks);
// Cursor on the first byte of a bar list (empty cursor for an empty list).
StreamCursor CursorAtStart(BarNode* list);

// One item of a stream, read from its timing byte.
struct StreamItem {
    uint8_t timing = 0;   // 0xF8 for an overflow item
    uint8_t first = 0;    // the byte after the timing byte (none for 0xF8)
    uint32_t length = 0;  // bytes of the item, timing byte included
};
// Reads the item at cursor and moves the cursor to the next item. False,
// with the cursor unchanged, when the stream ends before the item does.
bool NextStreamItem(StreamCursor& cursor, StreamItem& item);

// --- Lists ---

void FreeBarList(BarNode*& list);
void FreeByteList(ByteNode*& list);
void FreeBarCache(int track);
void FreeSignatureList();

// --- Questions about tracks and bars (song/model.cpp) ---

// 0 the bar is empty, 1 it holds a message, 2 it lies beyond the track.
uint8_t BarHasEvents(int track, uint16_t bar);
// Ticks of a bar by the signature that governs it (bar 0: the song default).
uint16_t BarLengthTicks(uint16_t bar);
// A comment that begins with MIX, in any case, makes its track a mix track.
bool IsMixComment(std::string_view comment);
bool IsMixTrack(int track);
// A track in slot (0-15), its bar count (0 for none) and whether it loops.
inline bool HasTrack(int slot) {
    return slot >= 0 && slot < MAX_TRACKS && songModel.trackHeaders[slot] != nullptr;
}
inline uint16_t SlotBarCount(int slot) {
    return HasTrack(slot) ? songModel.trackHeaders[slot]->barCount : 0;
}
inline bool SlotLoops(int slot) {
    return HasTrack(slot) && songModel.trackHeaders[slot]->loop != 0;
}
void RecomputeContentMask(int track);
int CountBarNodes(int track);

// The entry that governs bar, or none when the song default does.
const SignatureNode* SignatureAtBar(uint16_t bar);
SignatureNode* AppendSignature(uint16_t bar, uint8_t numerator, uint8_t denominator, uint8_t tempo);

// --- Tracks ---

// Allocates a header from defaultHeader in a free slot, with an empty stream.
TrackHeader* CreateTrack(int slot);
// Frees the slot's stream, sounding notes, cache and header.
void EmptyTrackSlot(int slot);
// soloCount, loopCount and highestTrack from the headers.
void RecountTracks();
// Removes silent bars at the end and makes barCount the BarNodes minus one.
void TrimTrailingEmptyBars(int track);

// A change gives the track a new generation and marks it; unmarking it (it
// was saved) makes that generation the saved one.
void MarkTrackModified(int slot);
void UnmarkTrackModified(int slot);
// Marked unless the track's generation is the saved one (undo and redo).
void MarkTrackBySaveGeneration(int slot);
bool IsTrackModified(int slot);
void ClearModifiedTracks();

// The user changed a setting the song's index record keeps: it gets a new
// settings generation, so leaving the song asks first.
void MarkSettingsChanged();
// The same for the engine settings (tempo, meter, metronome, sync source) and
// the program table, which pattern mode gives back as they were when it
// ends: changed there they mark nothing.
void MarkEngineSettingsChanged();
// The settings differ from those last loaded or saved.
bool SettingsChanged();
// The settings in memory are those of the files (loaded, saved, new).
void ClearSettingsChanged();
