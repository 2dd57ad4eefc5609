// Our own 4 x 6 glyph table in the byte layout of 4x6.fon: the data tool
// writes it as data/4x6.fon, and the tests draw with it.
#pragma once

#include <cstdint>

#include "shell/screen/small_font.h"

// The 285 bytes, built once from the drawings in small_glyphs.cpp.
const uint8_t* SmallGlyphTable();
