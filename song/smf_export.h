// The song in memory as a format-1 Standard MIDI File at 120 ticks per
// quarter note, as the program plays it: a tempo and signature track from
// the signature list (or the song default), then one track per used slot
// with the track's channel and transposition applied, its play quantize
// applied, loop tracks repeated to the song's length and notes still
// sounding switched off where a track or a pass of its loop ends. Muted
// tracks (and, while any track is solo, the others) are included, with
// "(muted)" after their name. A track that plays notes before it sets a
// program starts with the program of its channel, as a song load sends it.
#pragma once

#include <cstdint>
#include <vector>

#include "song/engine_settings.h"

struct ExportedTrack {
    int slot = 0;
    uint32_t notes = 0;   // note-ons written
    uint32_t passes = 1;  // of a loop track, the last one perhaps cut short
    bool muted = false;
    uint64_t endTick = 0;  // where its passes end
};

struct SmfExportReport {
    std::vector<ExportedTrack> tracks;
    uint64_t lengthTicks = 0;  // the song's end: its longest track that does not loop
    uint32_t bars = 0;
};

constexpr uint16_t SMF_EXPORT_TICKS_PER_QUARTER = TIMEBASE_TABLE[DEFAULT_TIMEBASE_INDEX];

// The length of the song in ticks: the longest track that does not loop;
// when every track loops, the longest loop.
uint64_t SongLengthTicks();

std::vector<uint8_t> ExportSmf(SmfExportReport& report);
