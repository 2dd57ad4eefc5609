// Pattern mode: the pattern in memory (song/pattern_memory.h) on a track of
// its own, opened in the event editor and looped by P, with the song's
// settings put aside until the mode is left. Creating a pattern, loading one
// from the LOAD menu, naming it and leaving the mode; the pattern's columns
// of the track table.
#pragma once

#include <cstdint>

#include "song/engine_settings.h"
#include "song/model.h"
#include "song/song_index.h"

// What pattern mode put aside when it began, for its end.
struct PatternModeState {
    EngineSettings songSettings;
    uint8_t songPrograms[MIDI_CHANNELS] = {};
    uint32_t songPositionTime = 0;
    uint16_t songBarCount = 1;  // the bar-count field outside pattern mode
};
extern PatternModeState patternModeState;

// The song's own engine settings, programs and position, kept aside in
// pattern mode, into the song's index record.
void SongSettingsIntoRecord(IndexRecord& record);

// The editors and the menus are the shell's: it fills these in at start-up
// (a null entry does nothing).
struct PatternModeHooks {
    void (*openEditor)(int slot) = nullptr;  // the track in event edit mode, bar 1
    void (*closeEditor)() = nullptr;         // closed without the save question
    void (*closeMenu)() = nullptr;
};
extern PatternModeHooks patternModeHooks;

// The texts of pattern mode.
constexpr const char* NAME_PATTERN_PROMPT = "SIE MÜSSEN DEN PATTERN BENENNEN : ";
constexpr const char* PATTERN_NAME_PROMPT = " NAME DES PATTERNS : ";
constexpr const char* RECOVER_QUESTION =
    "      WOLLEN SIE DEN ABGEBROCHENEN PATTERN ZURÜCKHOLEN ?     ";
constexpr const char* NO_FREE_TRACK_REFUSAL = " KEINE SPUR FREI FÜR DEN PATTERN ! ";
constexpr const char* NO_SONG_REFUSAL = " KEIN SONG IM SPEICHER : ERST SONG LADEN ODER ERZEUGEN ";
constexpr const char* PATTERN_LOAD_FAILED = " PATTERN KANN NICHT GELADEN WERDEN ";
constexpr const char* PATTERN_NO_MEMORY = " KEIN SPEICHER FÜR DEN PATTERN ";

// Opens pattern mode on the pattern in memory (after PutPatternInMemory):
// a track in the highest free slot built from it, the song's settings put
// aside, the pattern's program sent, the metronome on, bar 1, the pattern's
// signature sent, the screen redrawn and the editor opened. False (with a
// message, nothing changed) when all 16 track slots are in use.
bool EnterPatternMode();
// Pattern mode may begin: a song is in memory and a track slot is free.
// False with the refusal shown. Ask before the pattern in memory is replaced.
bool PatternModeCanStart();
// Ends pattern mode without a question (the pattern in memory stays).
void EndPatternMode();
// The pattern in memory has a name and was never stored: J drops it. True
// when there is nothing to lose or the user agreed.
bool MayDropPatternInMemory();
