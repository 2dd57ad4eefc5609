// Checking a song library: every song read through the loaders, every
// repair reported through songFiles.repairListener (kaltool check).
#pragma once

#include <cstdint>

#include "song/model.h"

// The first broken rule of a track's stream, or nullptr when it is well
// formed: bars end with a timing byte and 0xF9 exactly at their node's end,
// the last node holds only 0, 0xFC, messages carry their status and data
// bytes below 0x80, no note offs, barCount and chunkCounts agree.
const char* StreamInvariantProblem(int track);

// Loads every song of index.kal in the current directory (the song model is
// replaced), calling beginSong before each. Returns the number of problems.
uint32_t CheckSongLibrary(void (*beginSong)(const SongName& name) = nullptr);
