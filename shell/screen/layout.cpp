// The layout and colour scheme chosen at start.
#include "shell/screen/layout.h"

#include "shell/screen/small_font.h"

ScreenLayout screenLayout;
ColourScheme colourScheme;

void SetSchemeColour(SchemeEntry entry, uint8_t colour) {
    if (entry < 0 || entry >= SCHEME_ENTRIES) return;
    colourScheme.entry[entry] = static_cast<uint8_t>(colour & 0x0F);
}

void SetColourScheme(const ColourScheme& scheme) {
    colourScheme = scheme;
}

void SetScreenLayout(bool colourScreen, bool monoGraphicsMode, int screenWidth) {
    if (!colourScreen && !monoGraphicsMode && screenWidth < MONOCHROME_LAYOUT.screenWidth) {
        screenLayout = COLOUR_LAYOUT;
        screenLayout.colourScreen = false;
        colourScheme = MONOCHROME_SCHEME;
    } else if (monoGraphicsMode) {
        // MCGA: the colour layout drawn with the two colours of the
        // monochrome scheme; box 1 reaches line 350 of the taller screen.
        screenLayout = COLOUR_LAYOUT;
        screenLayout.colourScreen = false;
        screenLayout.mcga = true;
        screenLayout.screenBottom = 350;
        colourScheme = MCGA_SCHEME;
    } else if (colourScreen) {
        screenLayout = COLOUR_LAYOUT;
        colourScheme = COLOUR_SCHEME;
    } else {
        screenLayout = MONOCHROME_LAYOUT;
        colourScheme = MONOCHROME_SCHEME;
    }
    // Small text may run up to one cell past the right edge, as the
    // graphics library clips there anyway.
    smallTextClip.maxX = screenLayout.screenWidth + 7;
}
