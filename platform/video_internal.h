// Private to platform/: what the presenters and the screenshot need beyond
// video.h, so that the window and a PNG show the same picture.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/mouse.h"
#include "platform/video.h"

struct Rgb {
    uint8_t red = 0, green = 0, blue = 0;
};

// How the monitor shows each palette index of the visible page: through the
// palette on colour modes, black or the phosphor colour on monochrome ones.
void VisibleColours(Rgb colours[PALETTE_SIZE]);

// The highest colour index of the visible page (15, or 1 on two-colour and
// monochrome modes): what the pointer's cursor mask inverts with.
uint8_t VisibleColourMask();

// Draws the mouse pointer into a frame of palette indices as the driver does:
// for each pixel of the 16x16 cell (bit 15 of a mask word is the leftmost), a
// clear screen-mask bit clears the pixel to 0, then a set cursor-mask bit
// inverts it (XOR with colourMask). The cell's top-left is (x - hotX, y - hotY).
void DrawMousePointer(uint8_t* pixels, int width, int height, const MouseCursorView& cursor,
                      uint8_t colourMask);

// The visible page as the monitor shows it, with the pointer when it is
// shown: width*height RGB triples, row by row.
struct ComposedFrame {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    std::vector<uint8_t> indices;  // scratch: the page with the pointer
};
void ComposeVisibleFrame(ComposedFrame& frame);
