// The display adapter and its graphics library: the modes each adapter can
// show, a framebuffer of palette indices with two pages, and the drawing
// operations of the classic PC graphics libraries.
//
// Every call that reads or changes the screen is a platform call (a pending
// interrupt is delivered first). Drawing state lives in one record, so that
// power-on is one assignment.
#include "platform/video.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/core.h"
#include "platform/firmware.h"
#include "platform/video_internal.h"

namespace {

// Emulates a display adapter in memory, one byte per pixel. InitGraph looks up a mode, checks that
// the current adapter can run it and resets the drawing state; drawing calls then have an effect
// until CloseGraph. They turn viewport-relative coordinates into screen coordinates, cut them to
// the clip box and write to the active page. VisiblePage and VisibleColours give the shown page
// and its colours. The generation counter links both sides: it moves on when the visible picture
// may have changed.
constexpr int PAGE_COUNT = 2;
constexpr int GLYPH_SIZE = 8;
constexpr int MAX_TEXT_SIZE = 10;
constexpr int IMAGE_HEADER_SIZE = 4;  // width, height: 16 bits each, little endian

// Modes without a name in video.h, as the classic libraries number them.
constexpr int MODE_MCGA_MED = 4;  // 640x200 two colours
constexpr int MODE_EGA_LO = 0;    // 640x200 16 colours
constexpr int MODE_VGA_LO = 0;    // 640x200 16 colours

// Where the BIOS keeps the current video mode (0040:0049).
constexpr uint16_t BIOS_DATA_SEGMENT = 0x0040;
// Kept in step with the mode set here, so that code reading the BIOS data area finds the matching
// number.
constexpr uint16_t BIOS_VIDEO_MODE = 0x0049;
constexpr uint8_t BIOS_MODE_COLOUR_TEXT = 3;
constexpr uint8_t BIOS_MODE_MONO_TEXT = 7;
constexpr int NO_BIOS_MODE = -1;  // the Hercules card is set up without the BIOS

// One row per driver and mode. Both are needed to find a row, since mode numbers repeat between
// drivers: MODE_EGA_LO and MODE_VGA_LO are both 0.
struct ModeInfo {
    int driver;
    int mode;
    int width, height;
    // Also used by PutImage as a bit mask, so it must be one less than a power of two. The value 1
    // makes ToIndex treat the mode as two-coloured.
    int maxColour;
    // Must not exceed PAGE_COUNT, because the state holds that many page buffers.
    int pages;
    bool monochrome;
    int biosMode;
};

constexpr ModeInfo MODES[] = {
    {GRAPH_CGA, MODE_CGA_HI, 640, 200, 1, 1, true, 0x06},
    {GRAPH_MCGA, MODE_MCGA_MED, 640, 200, 1, 1, true, 0x06},
    {GRAPH_MCGA, MODE_MCGA_HI, 640, 480, 1, 1, true, 0x11},
    {GRAPH_EGA, MODE_EGA_LO, 640, 200, 15, 2, false, 0x0E},
    {GRAPH_EGA, MODE_EGA_HI, 640, 350, 15, 2, false, 0x10},
    {GRAPH_EGA_MONO, MODE_EGA_MONO_HI, 640, 350, 1, 2, true, 0x0F},
    {GRAPH_HERCULES, MODE_HERCULES_HI, 720, 348, 1, 2, true, NO_BIOS_MODE},
    {GRAPH_VGA, MODE_VGA_LO, 640, 200, 15, 2, false, 0x0E},
    {GRAPH_VGA, MODE_VGA_MED, 640, 350, 15, 2, false, 0x10},
    {GRAPH_VGA, MODE_VGA_HI, 640, 480, 15, 1, false, 0x12},
};

// What detection reports for an adapter, and the driver classes it can run
// (a VGA runs the EGA, MCGA and CGA modes too, an EGA the CGA modes).
struct AdapterInfo {
    AdapterKind kind;
    int driver;
    // With driver, this must name a row of MODES: PowerOnState uses the row it finds without
    // testing for null.
    int mode;
    int runs[4];
};

constexpr AdapterInfo ADAPTERS[] = {
    {AdapterKind::VGA, GRAPH_VGA, MODE_VGA_MED, {GRAPH_VGA, GRAPH_EGA, GRAPH_MCGA, GRAPH_CGA}},
    {AdapterKind::EGA, GRAPH_EGA, MODE_EGA_HI, {GRAPH_EGA, GRAPH_CGA, 0, 0}},
    {AdapterKind::HERCULES, GRAPH_HERCULES, MODE_HERCULES_HI, {GRAPH_HERCULES, 0, 0, 0}},
    {AdapterKind::EGA_MONO, GRAPH_EGA_MONO, MODE_EGA_MONO_HI, {GRAPH_EGA_MONO, 0, 0, 0}},
    {AdapterKind::MCGA, GRAPH_MCGA, MODE_MCGA_HI, {GRAPH_MCGA, GRAPH_CGA, 0, 0}},
    {AdapterKind::CGA, GRAPH_CGA, MODE_CGA_HI, {GRAPH_CGA, 0, 0, 0}},
};

// The EGA's power-on palette: the CGA colours, brown (6) as code 20.
constexpr uint8_t DEFAULT_PALETTE[PALETTE_SIZE] = {0,  1,  2,  3,  4,  5,  20, 7,
                                                   56, 57, 58, 59, 60, 61, 62, 63};

// 8x8 fill patterns, bit 7 the leftmost pixel, anchored to the screen so that
// neighbouring bars continue each other's pattern.
constexpr uint8_t FILL_PATTERNS[FILL_USER][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // empty
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // solid
    {0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00},  // horizontal lines
    {0x11, 0x22, 0x44, 0x88, 0x11, 0x22, 0x44, 0x88},  // thin rising diagonals
    {0x07, 0x0E, 0x1C, 0x38, 0x70, 0xE0, 0xC1, 0x83},  // thick rising diagonals
    {0xE0, 0x70, 0x38, 0x1C, 0x0E, 0x07, 0x83, 0xC1},  // thick falling diagonals
    {0x88, 0x44, 0x22, 0x11, 0x88, 0x44, 0x22, 0x11},  // thin falling diagonals
    {0xFF, 0x88, 0x88, 0x88, 0xFF, 0x88, 0x88, 0x88},  // hatch
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // cross hatch
    {0xCC, 0xCC, 0x33, 0x33, 0xCC, 0xCC, 0x33, 0x33},  // interleave
    {0x80, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00},  // wide dots
    {0x88, 0x00, 0x22, 0x00, 0x88, 0x00, 0x22, 0x00},  // close dots
};

// Phosphor colours of the monochrome monitors: amber on the Hercules card,
// a paper white elsewhere.
constexpr Rgb AMBER_PHOSPHOR = {0xFF, 0xB0, 0x00};
constexpr Rgb WHITE_PHOSPHOR = {0xE8, 0xE8, 0xE0};

// Corners are inclusive, so a width is right - left + 1. The default has right and bottom at -1
// and is empty.
struct Box {
    int left = 0, top = 0, right = -1, bottom = -1;
};

struct VideoState {
    const AdapterInfo* adapter = &ADAPTERS[0];
    const ModeInfo* mode = nullptr;  // the mode last set; its size stays for the text screen
    // False means text mode. Drawing calls then do nothing, though the size and pages of the last
    // graphics mode remain.
    bool graphics = false;
    int width = 640, height = 350;
    std::vector<uint8_t> pages[PAGE_COUNT];
    std::vector<uint8_t> textScreen;  // what the window shows in text mode: black
    // Drawing goes to the active page while the window shows the visual one, so a picture can be
    // built unseen and then switched in.
    int activePage = 0, visualPage = 0;
    // Maps a pixel value to a 6-bit EGA colour code. Changing an entry recolours pixels already
    // drawn without touching the pages.
    uint8_t palette[PALETTE_SIZE] = {};
    uint8_t colour = 15;
    uint8_t backgroundColour = 0;
    uint8_t fillColour = 15;
    int fillStyle = FILL_SOLID;
    uint8_t userPattern[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Box viewport;
    bool clip = true;
    int textSize = 1;
    // Holds the last failure until GraphResult reads it or InitGraph overwrites it.
    int lastError = GRAPH_OK;
    // Lets a caller see by comparing two numbers whether a redraw is due.
    uint64_t generation = 0;
    // The BIOS mode found when graphics was entered from text, put back by CloseGraph.
    int savedBiosMode = NO_BIOS_MODE;
};

VideoState PowerOnState(AdapterKind adapter);
// This initialiser runs PowerOnState before video itself is ready, so that function and Resize
// work on the state they are given and must not read video.
VideoState video = PowerOnState(AdapterKind::VGA);

// The result points into the constant table, so it can be kept in the state without being copied
// or freed.
const ModeInfo* FindMode(int driver, int mode) {
    for (const ModeInfo& m : MODES)
        if (m.driver == driver && m.mode == mode) return &m;
    return nullptr;
}

bool KnownDriver(int driver) {
    for (const ModeInfo& m : MODES)
        if (m.driver == driver) return true;
    return false;
}

bool AdapterRuns(int driver) {
    for (int d : video.adapter->runs)
        if (d == driver) return true;
    return false;
}

int MaxColour() {
    // The test of graphics comes first because mode is null until the first InitGraph.
    return video.graphics ? video.mode->maxColour : 15;
}

// On the two-colour modes every colour but 0 lights the pixel, so that text
// drawn in any colour stays visible on a monochrome monitor.
uint8_t ToIndex(int colour) {
    // In a two-colour mode 16 lights the pixel, while with sixteen colours only the low four bits
    // count and 16 becomes 0.
    if (MaxColour() == 1) return colour != 0 ? 1 : 0;
    return static_cast<uint8_t>(colour & 15);
}

// Clears both pages and the text screen to 0 and opens the viewport to the full screen, so that no
// viewport from a larger mode can reach past the new buffers.
void Resize(VideoState& state, int width, int height) {
    state.width = width;
    state.height = height;
    size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (std::vector<uint8_t>& page : state.pages) page.assign(size, 0);
    state.textScreen.assign(size, 0);
    state.viewport = Box{0, 0, width - 1, height - 1};
}

// The text screen of the adapter, sized as its native graphics mode so that
// the window keeps its size when the program switches.
VideoState PowerOnState(AdapterKind adapter) {
    VideoState state;
    // An adapter kind missing from the table leaves the first row, the VGA, in place.
    for (const AdapterInfo& a : ADAPTERS)
        if (a.kind == adapter) state.adapter = &a;
    const ModeInfo* native = FindMode(state.adapter->driver, state.adapter->mode);
    Resize(state, native->width, native->height);
    std::memcpy(state.palette, DEFAULT_PALETTE, sizeof state.palette);
    return state;
}

// y must already lie on the screen; the callers clip or check it first.
uint8_t* ActiveRow(int y) {
    return video.pages[video.activePage].data() + static_cast<size_t>(y) * video.width;
}

// The visible page changed when drawing went to it.
void Touched() {
    // Drawing on a hidden page does not count as a change. It shows later through SetVisualPage,
    // which moves the counter itself.
    if (video.activePage == video.visualPage) ++video.generation;
}

Box ClipBox() {
    Box screen{0, 0, video.width - 1, video.height - 1};
    // Without clipping, drawing may leave the viewport but still not the screen, which keeps
    // writes inside the page buffer.
    if (!video.clip) return screen;
    return Box{std::max(video.viewport.left, 0), std::max(video.viewport.top, 0),
               std::min(video.viewport.right, screen.right),
               std::min(video.viewport.bottom, screen.bottom)};
}

// A viewport-relative rectangle (corners in any order) in screen coordinates,
// cut to the clip box. False when nothing of it is left.
bool ClipRelative(int left, int top, int right, int bottom, Box& out) {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    // With the viewport at 100,50 to 199,149, the rectangle -10,5 to 20,10 becomes 90,55 to 120,60
    // on the screen and is cut to 100,55 to 120,60.
    Box c = ClipBox();
    out.left = std::max(left + video.viewport.left, c.left);
    out.top = std::max(top + video.viewport.top, c.top);
    out.right = std::min(right + video.viewport.left, c.right);
    out.bottom = std::min(bottom + video.viewport.top, c.bottom);
    return out.left <= out.right && out.top <= out.bottom;
}

// Does no clipping of its own: the box must lie within the screen. An empty box from top to bottom
// writes nothing.
void FillBox(const Box& b, uint8_t colour) {
    for (int y = b.top; y <= b.bottom; ++y)
        std::memset(ActiveRow(y) + b.left, colour, static_cast<size_t>(b.right - b.left + 1));
}

// Plots in screen coordinates, inside the clip box only.
void Plot(const Box& c, int x, int y, uint8_t colour) {
    if (x >= c.left && x <= c.right && y >= c.top && y <= c.bottom) ActiveRow(y)[x] = colour;
}

void DrawLine(int x1, int y1, int x2, int y2, uint8_t colour) {
    // Horizontal and vertical lines are boxes one pixel thick, which are clipped once and filled
    // by row.
    if (x1 == x2 || y1 == y2) {
        Box b;
        if (ClipRelative(x1, y1, x2, y2, b)) FillBox(b, colour);
        return;
    }
    Box c = ClipBox();
    int x = x1 + video.viewport.left, y = y1 + video.viewport.top;
    int endX = x2 + video.viewport.left, endY = y2 + video.viewport.top;
    int dx = std::abs(endX - x), dy = -std::abs(endY - y);
    int stepX = x < endX ? 1 : -1, stepY = y < endY ? 1 : -1;
    // Bresenham's method with one error term for both axes; dy is kept negative. From 0,0 to 4,2
    // it starts at 4 - 2 = 2 and plots 0,0, 1,1, 2,1, 3,2 and 4,2.
    int error = dx + dy;
    for (;;) {
        Plot(c, x, y, colour);
        // The walk covers the whole line, clipped parts included, and Plot drops the pixels
        // outside. Stopping the walk at the clip box would lose lines that start outside and run
        // in.
        if (x == endX && y == endY) break;
        // Taken once, before either step, so that both tests judge the same error and a diagonal
        // step can move x and y together.
        int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            x += stepX;
        }
        if (twice <= dx) {
            error += dx;
            y += stepY;
        }
    }
}

const uint8_t* CurrentPattern() {
    // FILL_USER is the size of the table and so has no row in it; that style reads the pattern
    // stored by SetFillPattern.
    return video.fillStyle == FILL_USER ? video.userPattern : FILL_PATTERNS[video.fillStyle];
}

}  // namespace

// Works as a power cycle: mode, pages, palette and drawing settings go back to their defaults.
void SetDetectedAdapter(AdapterKind adapter) {
    uint64_t generation = video.generation;
    video = PowerOnState(adapter);
    // The counter goes on instead of restarting at 0, since a restarted one could match a value a
    // caller remembers and hide the change.
    video.generation = generation + 1;
}

void DetectGraph(int& driver, int& mode) {
    driver = video.adapter->driver;
    mode = video.adapter->mode;
}

int InitGraph(int driver, int mode) {
    PlatformCall();
    // driver and mode are local copies, so the detected values are used here but not returned to
    // the caller.
    if (driver == GRAPH_DETECT) DetectGraph(driver, mode);
    int result = GRAPH_OK;
    const ModeInfo* m = FindMode(driver, mode);
    // The order of tests decides the error: an unknown driver first, then one this adapter cannot
    // run, and only then a bad mode number. On a VGA, GRAPH_HERCULES gives GRAPH_NOT_DETECTED
    // whatever the mode.
    if (!KnownDriver(driver))
        result = GRAPH_INVALID_DRIVER;
    else if (!AdapterRuns(driver))
        result = GRAPH_NOT_DETECTED;
    else if (!m)
        result = GRAPH_INVALID_MODE;
    video.lastError = result;
    // A refused request leaves the current mode and picture as they were.
    if (result != GRAPH_OK) return result;

    // Saved only when coming from text mode. A change from one graphics mode to another must not
    // replace the saved text mode with a graphics one.
    if (!video.graphics) video.savedBiosMode = PeekFirmware(BIOS_DATA_SEGMENT, BIOS_VIDEO_MODE);
    if (m->biosMode != NO_BIOS_MODE)
        PokeFirmware(BIOS_DATA_SEGMENT, BIOS_VIDEO_MODE, static_cast<uint8_t>(m->biosMode));
    video.mode = m;
    video.graphics = true;
    // Must come before any drawing in the new mode, because rows are located by the new width in
    // buffers of the new size.
    Resize(video, m->width, m->height);
    video.activePage = video.visualPage = 0;
    std::memcpy(video.palette, DEFAULT_PALETTE, sizeof video.palette);
    // Drawing starts in the highest colour of the mode, 15 or 1.
    video.colour = video.fillColour = static_cast<uint8_t>(m->maxColour);
    video.backgroundColour = 0;
    video.fillStyle = FILL_SOLID;
    video.clip = true;
    video.textSize = 1;
    ++video.generation;
    return GRAPH_OK;
}

int GraphResult() {
    int result = video.lastError;
    // Reading the result clears it, so a second call in a row returns GRAPH_OK.
    video.lastError = GRAPH_OK;
    return result;
}

const char* GraphErrorMessage(int errorCode) {
    switch (errorCode) {
        case GRAPH_OK:
            return "No error";
        case GRAPH_NOT_DETECTED:
            return "Graphics hardware not detected";
        case GRAPH_FILE_NOT_FOUND:
            return "Graphics driver file not found";
        case GRAPH_INVALID_DRIVER:
            return "Invalid graphics driver";
        case GRAPH_NO_LOAD_MEMORY:
            return "Not enough memory to load the graphics driver";
        case GRAPH_INVALID_MODE:
            return "Invalid graphics mode for selected driver";
        case GRAPH_ERROR:
            return "Graphics error";
        case GRAPH_IO_ERROR:
            return "Graphics I/O error";
        default: {
            // The known codes return string literals. This buffer is reused, so the text of an
            // unlisted code lasts until the same thread asks for another such code.
            static thread_local char message[40];
            std::snprintf(message, sizeof message, "Graphics error (%d)", errorCode);
            return message;
        }
    }
}

void CloseGraph() {
    PlatformCall();
    // Closing twice does nothing more, so the BIOS mode is not written again.
    if (!video.graphics) return;
    video.graphics = false;
    if (video.savedBiosMode != NO_BIOS_MODE)
        PokeFirmware(BIOS_DATA_SEGMENT, BIOS_VIDEO_MODE, static_cast<uint8_t>(video.savedBiosMode));
    ++video.generation;
}

void RestoreTextMode(bool colourText) {
    CloseGraph();
    // Must follow CloseGraph, which writes the saved mode to the same byte. It is written even if
    // graphics was already off.
    PokeFirmware(BIOS_DATA_SEGMENT, BIOS_VIDEO_MODE,
                 colourText ? BIOS_MODE_COLOUR_TEXT : BIOS_MODE_MONO_TEXT);
}

// Also answers in text mode, with the size of the last graphics mode or, before one was set, of
// the adapter's native mode.
int GetMaxX() {
    return video.width - 1;
}

int GetMaxY() {
    return video.height - 1;
}

int GetMaxColour() {
    return MaxColour();
}

void SetPaletteEntry(int index, uint8_t egaColourCode) {
    PlatformCall();
    if (index < 0 || index >= PALETTE_SIZE) return;
    // Only six bits form a colour code, so 0x7F is stored as 0x3F.
    uint8_t code = egaColourCode & 0x3F;
    // Writing the same code again leaves the counter alone and so asks for no redraw.
    if (video.palette[index] == code) return;
    video.palette[index] = code;
    ++video.generation;
}

uint8_t GetPaletteEntry(int index) {
    return index >= 0 && index < PALETTE_SIZE ? video.palette[index] : 0;
}

void SetDefaultPalette() {
    PlatformCall();
    std::memcpy(video.palette, DEFAULT_PALETTE, sizeof video.palette);
    ++video.generation;
}

void EgaColourToRgb(uint8_t code, uint8_t& red, uint8_t& green, uint8_t& blue) {
    // Each gun has a primary (2/3) and a secondary (1/3) intensity bit.
    auto gun = [code](int primaryBit, int secondaryBit) {
        // The two bits add up to 0x00, 0x55, 0xAA or 0xFF. Code 20 is binary 010100: red has its
        // primary bit, 0xAA, and green its secondary, 0x55, which makes brown.
        return static_cast<uint8_t>(((code >> primaryBit) & 1) * 0xAA +
                                    ((code >> secondaryBit) & 1) * 0x55);
    };
    red = gun(2, 5);
    green = gun(1, 4);
    blue = gun(0, 3);
}

void SetColour(int colour) {
    // Reduced to the current mode at once, so GetColour can return another number than was set: 12
    // comes back as 1 in a two-colour mode.
    video.colour = ToIndex(colour);
}

int GetColour() {
    return video.colour;
}

void SetBackgroundColour(int colour) {
    video.backgroundColour = ToIndex(colour);
}

void SetFillStyle(int style, int colour) {
    // The range check protects the table lookup in CurrentPattern. A bad style changes neither
    // style nor colour.
    if (style < FILL_EMPTY || style > FILL_USER) {
        video.lastError = GRAPH_ERROR;
        return;
    }
    video.fillStyle = style;
    video.fillColour = ToIndex(colour);
}

void SetFillPattern(const uint8_t pattern[8], int colour) {
    if (!pattern) return;
    // The eight bytes are copied, so the caller may reuse its array afterwards.
    std::memcpy(video.userPattern, pattern, sizeof video.userPattern);
    video.fillStyle = FILL_USER;
    video.fillColour = ToIndex(colour);
}

void Bar(int left, int top, int right, int bottom) {
    PlatformCall();
    Box b;
    if (!video.graphics || !ClipRelative(left, top, right, bottom, b)) return;
    const uint8_t* pattern = CurrentPattern();
    // Uniform patterns, whether built in or set by the user, need no test per pixel and are filled
    // by row.
    bool allSet = true, allClear = true;
    for (int i = 0; i < 8; ++i) {
        allSet = allSet && pattern[i] == 0xFF;
        allClear = allClear && pattern[i] == 0x00;
    }
    if (allSet || allClear) {
        FillBox(b, allSet ? video.fillColour : video.backgroundColour);
    } else {
        // Clear pattern bits show the background colour.
        for (int y = b.top; y <= b.bottom; ++y) {
            // Indexed by screen position, not by distance from the bar's corner. With thin rising
            // diagonals, y = 9 takes row 1, 0x22, which lights each x whose low three bits are 2
            // or 6, such as 10 and 14.
            uint8_t bits = pattern[y & 7];
            uint8_t* row = ActiveRow(y);
            for (int x = b.left; x <= b.right; ++x)
                row[x] = (bits & (0x80 >> (x & 7))) ? video.fillColour : video.backgroundColour;
        }
    }
    Touched();
}

void Rectangle(int left, int top, int right, int bottom) {
    PlatformCall();
    if (!video.graphics) return;
    // The four sides share their corner pixels; drawing those twice is harmless because the colour
    // is stored, not combined.
    DrawLine(left, top, right, top, video.colour);
    DrawLine(left, bottom, right, bottom, video.colour);
    DrawLine(left, top, left, bottom, video.colour);
    DrawLine(right, top, right, bottom, video.colour);
    Touched();
}

void Line(int x1, int y1, int x2, int y2) {
    PlatformCall();
    if (!video.graphics) return;
    DrawLine(x1, y1, x2, y2, video.colour);
    Touched();
}

void PutPixel(int x, int y, int colour) {
    PlatformCall();
    if (!video.graphics) return;
    Plot(ClipBox(), x + video.viewport.left, y + video.viewport.top, ToIndex(colour));
    Touched();
}

int GetPixel(int x, int y) {
    PlatformCall();
    x += video.viewport.left;
    y += video.viewport.top;
    // The bounds are those of the screen, not the viewport, so pixels outside the viewport can be
    // read even while clipping is on.
    if (!video.graphics || x < 0 || y < 0 || x >= video.width || y >= video.height) return 0;
    return ActiveRow(y)[x];
}

void SetTextSize(int size) {
    video.textSize = std::clamp(size, 1, MAX_TEXT_SIZE);
}

void OutTextXY(int x, int y, const char* cp437Text) {
    PlatformCall();
    if (!video.graphics || !cp437Text) return;
    int size = video.textSize;
    for (const char* p = cp437Text; *p; ++p, x += GLYPH_SIZE * size) {
        // The cast keeps characters above 127 from becoming negative indexes where char is signed.
        const uint8_t* glyph = FONT_8X8[static_cast<uint8_t>(*p)];
        for (int row = 0; row < GLYPH_SIZE; ++row) {
            for (int column = 0; column < GLYPH_SIZE; ++column) {
                // Clear glyph bits are skipped, so text is drawn over the picture without a
                // background.
                if (!(glyph[row] & (0x80 >> column))) continue;
                int px = x + column * size, py = y + row * size;
                Box b;
                // A glyph pixel becomes a square of size by size pixels, each clipped alone, so a
                // character can be cut in the middle. At size 2, column 3 covers x + 6 and x + 7.
                if (ClipRelative(px, py, px + size - 1, py + size - 1, b)) FillBox(b, video.colour);
            }
        }
    }
    Touched();
}

int TextWidth(const char* cp437Text) {
    return cp437Text ? GLYPH_SIZE * video.textSize * static_cast<int>(std::strlen(cp437Text)) : 0;
}

void SetViewport(int left, int top, int right, int bottom, bool clip) {
    // The corners must be in order and on the screen; a bad viewport is refused whole, not
    // trimmed. ClearViewport relies on this, as it fills the viewport without clipping.
    if (left < 0 || top < 0 || right >= video.width || bottom >= video.height || left > right ||
        top > bottom) {
        video.lastError = GRAPH_ERROR;
        return;
    }
    video.viewport = Box{left, top, right, bottom};
    video.clip = clip;
}

void GetViewport(int& left, int& top, int& right, int& bottom, bool& clip) {
    left = video.viewport.left;
    top = video.viewport.top;
    right = video.viewport.right;
    bottom = video.viewport.bottom;
    clip = video.clip;
}

void ClearViewport() {
    PlatformCall();
    if (!video.graphics) return;
    FillBox(video.viewport, video.backgroundColour);
    Touched();
}

void ClearDevice() {
    PlatformCall();
    if (!video.graphics) return;
    // Clearing the device also resets the viewport to the full screen, but leaves the clip flag as
    // set.
    video.viewport = Box{0, 0, video.width - 1, video.height - 1};
    FillBox(video.viewport, video.backgroundColour);
    Touched();
}

size_t ImageSize(int left, int top, int right, int bottom) {
    // Both corners belong to the image: 10,0 to 19,4 takes 4 + 10 * 5 = 54 bytes. GetImage writes
    // this many, so the buffer must be at least that large.
    size_t width = static_cast<size_t>(std::abs(right - left)) + 1;
    size_t height = static_cast<size_t>(std::abs(bottom - top)) + 1;
    return IMAGE_HEADER_SIZE + width * height;
}

void GetImage(int left, int top, int right, int bottom, void* buffer) {
    PlatformCall();
    if (!buffer) return;
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    int width = right - left + 1, height = bottom - top + 1;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // The low byte goes first whatever the host: a width of 640, 0x0280, is stored as 80 02.
    // PutImage reads it back the same way.
    out[0] = static_cast<uint8_t>(width);
    out[1] = static_cast<uint8_t>(width >> 8);
    out[2] = static_cast<uint8_t>(height);
    out[3] = static_cast<uint8_t>(height >> 8);
    out += IMAGE_HEADER_SIZE;
    // Pixels off the screen read as 0.
    for (int y = 0; y < height; ++y) {
        int sy = top + y + video.viewport.top;
        for (int x = 0; x < width; ++x) {
            int sx = left + x + video.viewport.left;
            bool onScreen =
                video.graphics && sx >= 0 && sy >= 0 && sx < video.width && sy < video.height;
            *out++ = onScreen ? ActiveRow(sy)[sx] : 0;
        }
    }
}

void PutImage(int left, int top, const void* buffer, int op) {
    PlatformCall();
    if (!video.graphics || !buffer) return;
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    // The size comes from the buffer itself, which must hold width * height bytes after the
    // header.
    int width = in[0] | in[1] << 8;
    int height = in[2] | in[3] << 8;
    const uint8_t* pixels = in + IMAGE_HEADER_SIZE;
    Box b;
    if (width == 0 || height == 0 ||
        !ClipRelative(left, top, left + width - 1, top + height - 1, b))
        return;
    // Limits results to colours of the mode. PUT_NOT turns 0x05 into 0xFA, and the mask 0x0F
    // leaves 0x0A.
    uint8_t mask = static_cast<uint8_t>(MaxColour());
    int originX = left + video.viewport.left, originY = top + video.viewport.top;
    for (int y = b.top; y <= b.bottom; ++y) {
        // Skips the rows and columns that were clipped away. With the viewport at 0,0 and left =
        // -3, b.left is 0 and originX is -3, so each row starts at its fourth pixel.
        const uint8_t* src = pixels + static_cast<size_t>(y - originY) * width + (b.left - originX);
        uint8_t* dst = ActiveRow(y) + b.left;
        for (int x = 0; x <= b.right - b.left; ++x) {
            switch (op) {
                case PUT_XOR:
                    // Drawing the same image twice at the same place with XOR brings the old
                    // picture back, as long as its pixels fit the mask.
                    dst[x] ^= src[x];
                    break;
                case PUT_OR:
                    dst[x] |= src[x];
                    break;
                case PUT_AND:
                    dst[x] &= src[x];
                    break;
                case PUT_NOT:
                    dst[x] = static_cast<uint8_t>(~src[x]);
                    break;
                default:
                    dst[x] = src[x];
                    break;
            }
            dst[x] &= mask;
        }
    }
    Touched();
}

void SetActivePage(int page) {
    PlatformCall();
    int pages = video.graphics ? video.mode->pages : 1;
    // A page the mode does not have is ignored without setting an error. In text mode only page 0
    // is accepted.
    if (page >= 0 && page < pages) video.activePage = page;
}

void SetVisualPage(int page) {
    PlatformCall();
    int pages = video.graphics ? video.mode->pages : 1;
    if (page < 0 || page >= pages || page == video.visualPage) return;
    video.visualPage = page;
    // The contents may differ between pages, so a switch counts as a change; choosing the page
    // already shown returned above.
    ++video.generation;
}

int GetActivePage() {
    return video.activePage;
}

int GetVisualPage() {
    return video.visualPage;
}

void ScrollRegion(int left, int top, int right, int bottom, int columns8, int rows,
                  int fillColour) {
    PlatformCall();
    if (!video.graphics) return;
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    // Unlike the drawing calls, the region is in screen coordinates, and the viewport plays no
    // part.
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, video.width - 1);
    bottom = std::min(bottom, video.height - 1);
    if (left > right || top > bottom) return;
    int regionWidth = right - left + 1, regionHeight = bottom - top + 1;
    // Beyond the region's size everything scrolls out; clamping also keeps
    // columns8 * 8 from overflowing.
    int dx = std::clamp(columns8, -regionWidth, regionWidth) * 8;
    // Clamped again after the multiplication: in a region 640 wide a huge column count becomes
    // 640, then 5120, then 640 once more.
    dx = std::clamp(dx, -regionWidth, regionWidth);
    // Vertical movement is in pixel rows, not in units of 8. Positive values move the picture
    // down, and positive columns move it right.
    int dy = std::clamp(rows, -regionHeight, regionHeight);
    uint8_t fill = ToIndex(fillColour);
    int keep = regionWidth - std::abs(dx);
    // Rows are visited so that each source row is read before it is overwritten.
    for (int i = 0; i < regionHeight; ++i) {
        // Moving down starts at the bottom, because each source row lies above its target. Moving
        // up starts at the top for the opposite reason.
        int y = dy > 0 ? bottom - i : top + i;
        int sourceY = y - dy;
        uint8_t* dst = ActiveRow(y) + left;
        // The source lies outside the region, or the row has moved out sideways, so nothing
        // remains to copy.
        if (sourceY < top || sourceY > bottom || keep == 0) {
            std::memset(dst, fill, static_cast<size_t>(regionWidth));
            continue;
        }
        const uint8_t* src = ActiveRow(sourceY) + left;
        if (dx >= 0) {
            // With dy at 0 source and target are the same row and overlap, which memmove allows
            // and memcpy does not.
            std::memmove(dst + dx, src, static_cast<size_t>(keep));
            std::memset(dst, fill, static_cast<size_t>(dx));
        } else {
            // dx is negative here, so src - dx lies to the right. With a width of 80 and dx = -16,
            // pixels 16 to 79 move to 0 to 63, and 64 to 79 are filled.
            std::memmove(dst, src - dx, static_cast<size_t>(keep));
            std::memset(dst + keep, fill, static_cast<size_t>(-dx));
        }
    }
    Touched();
}

FrameView VisiblePage() {
    FrameView view;
    view.width = video.width;
    view.height = video.height;
    view.graphics = video.graphics;
    view.monochrome = video.graphics && video.mode->monochrome;
    // The view borrows the page buffer without copying it. InitGraph and SetDetectedAdapter
    // rebuild the buffers, so a view must be fetched again after them.
    view.pixels = video.graphics ? video.pages[video.visualPage].data() : video.textScreen.data();
    return view;
}

FrameView ActivePage() {
    FrameView view = VisiblePage();
    // Takes size and flags from the visible view and changes only the pixels; in text mode both
    // views are the same.
    if (video.graphics) view.pixels = video.pages[video.activePage].data();
    return view;
}

uint64_t VisibleGeneration() {
    return video.generation;
}

void VisibleColours(Rgb colours[PALETTE_SIZE]) {
    for (int i = 0; i < PALETTE_SIZE; ++i) {
        colours[i] = Rgb{};
        // In text mode the entries stay at their default, as does entry 0 of a monochrome mode,
        // the unlit pixel.
        if (!video.graphics || (i == 0 && video.mode->monochrome)) continue;
        // A monochrome mode gives its other entries one phosphor colour and does not consult the
        // palette, so palette changes have no visible effect there.
        if (video.mode->monochrome)
            colours[i] = video.mode->driver == GRAPH_HERCULES ? AMBER_PHOSPHOR : WHITE_PHOSPHOR;
        else
            EgaColourToRgb(video.palette[i], colours[i].red, colours[i].green, colours[i].blue);
    }
}

uint8_t VisibleColourMask() {
    return static_cast<uint8_t>(MaxColour());
}
