// A 4 x 6 glyph table of our own, in the byte layout of 4x6.fon, so that the
// screens drawn by the tests can be read.
#pragma once

#include <cstdint>

#include "shell/screen/small_font.h"

// The 285 bytes, built once from the drawings in small_glyphs.cpp.
const uint8_t* SmallGlyphTable();
