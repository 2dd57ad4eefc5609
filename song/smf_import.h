// A Standard MIDI File made into the song in memory, ready for SaveSong.
//
// Each (file track, channel) pair with channel messages becomes a track of
// its own, in file-track and channel order; a file track that holds system
// exclusive but no channel messages becomes a track too. Past 16 tracks,
// tracks of one channel are merged, then tracks of system exclusive alone.
// Ticks are rounded to 120 per quarter note. Tempo and time signatures
// become the signature list, a change inside a bar taking effect at the
// next bar line. Meta events other than tempo, time signature, names and
// the end of a track are dropped and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "song/model.h"

struct ImportedTrack {
    int slot = 0;
    uint32_t notes = 0;  // note-ons with a velocity above 0
    bool sysexOnly = false;
};

struct SmfImportReport {
    std::vector<ImportedTrack> tracks;  // in slot order
    uint32_t notes = 0;
    uint16_t bars = 0;                // of the longest track
    double largestRoundingTicks = 0;  // at 120 per quarter note
    uint32_t droppedMetaEvents = 0;
    uint32_t droppedOtherEvents = 0;    // F7 escapes, system exclusive that cannot be stored
    uint32_t movedChanges = 0;          // tempo or signature changes inside a bar
    std::vector<uint16_t> movedToBars;  // the first few bars they moved to
    std::vector<std::string> remarks;   // merges, tempos out of range, signatures changed
};

// Replaces the song model by the file's song under name: tracks, signature
// list, tempo and signature of bar 1 as the song default, lead-in 0,
// metronome off, the other settings those of a new song. False with the
// reason (the model is then an empty song); nothing is written to disk.
bool ImportSmf(const uint8_t* data, size_t size, const SongName& name, SmfImportReport& report,
               std::string& error);

// A song name from a file's path: the base name without its extension, in
// capitals, with characters a song name cannot hold as '_', cut to 8; a DOS
// device name gets a '_' after it. Always a safe song name.
SongName SongNameOfPath(std::string_view path);
