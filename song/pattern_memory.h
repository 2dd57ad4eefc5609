// The pattern in memory: its descriptor, the descriptor kept from before the
// first pattern came in, and its stream as a byte list closed by 0, 0xFC.
// In pattern mode the pattern also has a track of its own; the editors work
// on that track, and the byte list is brought in step with it before it is
// looped, stored or left. Model only: no prompting, drawing or card traffic.
#pragma once

#include <cstdint>
#include <vector>

#include "song/model.h"
#include "song/pattern_files.h"

// The recovery file of the pattern being worked on, in the current
// directory: its stream one byte per record up to the timing byte of its
// end item.
constexpr const char* PATTERN_RECOVERY_FILE = "temoin.tmn";
constexpr int NO_PATTERN_TRACK = -1;
constexpr uint16_t PATTERN_MAX_BARS = 4;

struct PatternMemoryState {
    PatternDescriptor currentPattern = [] {
        PatternDescriptor d;
        d.name = MakeShortString<PATTERN_NAME_LENGTH>(UNNAMED_PATTERN);
        d.comment = MakeShortString<PATTERN_COMMENT_LENGTH>("                    ");
        return d;
    }();
    PatternDescriptor savedPattern = currentPattern;
    ByteNode* patternBytes = nullptr;     // the stream, closed by 0, 0xFC; null when none
    int patternTrack = NO_PATTERN_TRACK;  // its track slot in pattern mode
    // The pattern has a name and has not been stored since it was named or
    // changed: it may not be dropped without a question.
    bool unstored = false;
};
extern PatternMemoryState patternMemory;

// The default new pattern: no name, 4 bars of 4/4, channel, program,
// quantize and transposition 0, a comment of 20 blanks.
PatternDescriptor NewPatternDescriptor();
bool IsUnnamedPattern(const PatternName& name);
// A name a pattern may take: not empty, not blanks only, not "(--------)".
bool IsAcceptablePatternName(const PatternName& name);

// Puts a pattern into memory from its descriptor and its stream as a bank
// holds it (no closing 0, 0xFC). The descriptor is repaired; the stream is
// cut at its last whole item and its last bar closed. The number of bars is
// counted from the stream; an empty stream gives the descriptor's number
// (1-4) of empty bars of its signature. When the pattern in memory has no
// name it is kept as savedPattern first. False, with memory unchanged, when
// no memory could be had.
bool PutPatternInMemory(const PatternDescriptor& descriptor, const std::vector<uint8_t>& stream);
// The pattern in memory as a bank stores it: its descriptor (number of bars
// and length from the stream) and its stream without the closing 0, 0xFC.
// In pattern mode the stream is taken from the pattern's track first.
void TakePatternFromMemory(PatternDescriptor& descriptor, std::vector<uint8_t>& stream);
// The pattern in memory has been stored in a bank: its recovery file goes.
void PatternStored();

// A fresh byte list of count empty bars of the song default signature,
// then 0, 0xFC. False when no memory could be had.
bool MakeEmptyPatternBytes(uint16_t count);
// patternBytes from the stream of the pattern's track (pattern mode).
bool CopyPatternTrackToBytes();
// The pattern's track rebuilt from patternBytes, its header's bar count
// and the descriptor's number of bars from the result. False without a
// pattern track.
bool BuildPatternTrackFromBytes();
// The pattern's track made count bars long: its first bars kept, empty
// bars of its signature added. False, nothing changed, when a bar that
// would go holds events (or no memory could be had).
bool SetPatternBarCount(uint16_t count);
// A pattern is selected: the one in memory has a name.
bool PatternSelected();
// Bars firstBar .. firstBar + count - 1 of track (1-16) replaced by the
// selected pattern's bars, repeated from its first as often as needed.
// Takes a free slot for the while; false without one, without a selected
// pattern or without memory.
bool FillBarsFromPattern(int track, uint16_t firstBar, uint16_t count);
// Bars (0xF9 items) of patternBytes.
uint16_t PatternBytesBarCount();
// Every bar of the pattern's track is empty.
bool PatternTrackEmpty();
// Frees patternBytes.
void FreePatternBytes();

// The recovery file: written from the pattern's track (from patternBytes
// without one) up to the timing byte of the end item; read back as a
// stream.
int WritePatternRecovery();
bool PatternRecoveryExists();
int ReadPatternRecovery(std::vector<uint8_t>& stream);
void ErasePatternRecovery();

// Back to the start-up state (a song loaded or created anew keeps it:
// only ResetSongModel's callers at start-up use this).
void ResetPatternMemory();
