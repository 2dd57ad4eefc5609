// kaltool: looks into a song library without the screen.
#pragma once

#include <cstdio>
#include <string_view>

#include "song/model.h"

// Exit codes.
constexpr int KALTOOL_OK = 0;
constexpr int KALTOOL_PROBLEMS = 1;  // check found something to repair
constexpr int KALTOOL_FAILED = 1;    // import or export refused, with the reason
constexpr int KALTOOL_USAGE = 2;     // bad arguments, no such directory or song

// A song name as printable text: code page 437 bytes outside printable
// ASCII as \xNN.
void PrintSongName(std::FILE* out, std::string_view name);
// The loaded song: settings, signature list, every track bar by bar.
void DumpSong(std::FILE* out);

// Maps DIR as drive C: and makes it current; false (said on stderr) when
// it is not a directory.
bool OpenLibrary(const char* dir);
// Loader repairs, said on stderr.
void PrintRepairToStderr(const char* fileName, const char* problem);

// kaltool import [--replace] FILE.mid DIR [SONG] and kaltool export DIR SONG
// FILE.mid (kaltool_smf.cpp); arguments after the command word.
int ImportCommand(int argc, char** argv);
int ExportCommand(int argc, char** argv);
