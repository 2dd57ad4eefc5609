// kaltool: looks into a song library without the screen.
#pragma once

#include <cstdio>
#include <string_view>

#include "song/model.h"

// Exit codes.
constexpr int KALTOOL_OK = 0;
constexpr int KALTOOL_PROBLEMS = 1;  // check found something to repair
constexpr int KALTOOL_USAGE = 2;     // bad arguments, no such directory or song

// A song name as printable text: code page 437 bytes outside printable
// ASCII as \xNN.
void PrintSongName(std::FILE* out, std::string_view name);
// The loaded song: settings, signature list, every track bar by bar.
void DumpSong(std::FILE* out);
