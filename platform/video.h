// The display adapter and its graphics library.
//
// A framebuffer of palette indices with two pages; the presenter shows the
// visible page. Coordinates are relative to the viewport; with clipping on,
// nothing is drawn outside it. Colours are palette indices 0-15 (0-1 on the
// two-colour and monochrome modes); the palette maps an index to an EGA
// 6-bit colour code (bits: 0 blue, 1 green, 2 red, 3 secondary blue,
// 4 secondary green, 5 secondary red).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/machine.h"

// Driver classes and modes as the adapter detection reports them.
constexpr int GRAPH_DETECT = 0;
constexpr int GRAPH_CGA = 1;
constexpr int GRAPH_MCGA = 2;
constexpr int GRAPH_EGA = 3;
constexpr int GRAPH_EGA_MONO = 5;
constexpr int GRAPH_HERCULES = 7;
constexpr int GRAPH_VGA = 9;

constexpr int MODE_CGA_HI = 4;       // 640x200 two colours
constexpr int MODE_MCGA_HI = 5;      // 640x480 two colours
constexpr int MODE_EGA_HI = 1;       // 640x350 16 colours
constexpr int MODE_EGA_MONO_HI = 3;  // 640x350 monochrome
constexpr int MODE_HERCULES_HI = 0;  // 720x348 monochrome
constexpr int MODE_VGA_MED = 1;      // 640x350 16 colours, two pages
constexpr int MODE_VGA_HI = 2;       // 640x480 16 colours

// Error codes of InitGraph / GraphResult.
constexpr int GRAPH_OK = 0;
constexpr int GRAPH_NOT_DETECTED = -2;
constexpr int GRAPH_FILE_NOT_FOUND = -3;
constexpr int GRAPH_INVALID_DRIVER = -4;
constexpr int GRAPH_NO_LOAD_MEMORY = -5;
constexpr int GRAPH_INVALID_MODE = -10;
constexpr int GRAPH_ERROR = -11;
constexpr int GRAPH_IO_ERROR = -12;

// The adapter of the machine (from --adapter): its driver class and highest
// mode. The machine sets it at start; tests may set it directly. Setting it
// powers the display on: text mode, both pages cleared, default palette.
void SetDetectedAdapter(AdapterKind adapter);
void DetectGraph(int& driver, int& mode);

// Switches to graphics: clears both pages, default palette, colour 15 (1 on
// two-colour modes), solid fill in that colour, full-screen viewport with
// clipping, text size 1. Returns GRAPH_OK or an error code (also kept for
// GraphResult).
int InitGraph(int driver, int mode);
int GraphResult();  // the last error code; reading it resets it to GRAPH_OK
const char* GraphErrorMessage(int errorCode);

// Back to the text screen (and the window shows it as a blank text screen).
void CloseGraph();
void RestoreTextMode(bool colourText);

int GetMaxX();  // screen width - 1
int GetMaxY();  // screen height - 1
int GetMaxColour();

// Palette: entry 0-15 to an EGA 6-bit colour code.
constexpr int PALETTE_SIZE = 16;
void SetPaletteEntry(int index, uint8_t egaColourCode);
uint8_t GetPaletteEntry(int index);
void SetDefaultPalette();
// 8-bit RGB of an EGA colour code (for the presenters).
void EgaColourToRgb(uint8_t egaColourCode, uint8_t& red, uint8_t& green, uint8_t& blue);

void SetColour(int colour);
int GetColour();
void SetBackgroundColour(int colour);  // what ClearDevice/ClearViewport fill with

// Fill styles, as the classic graphics libraries number them.
enum FillStyle : int {
    FILL_EMPTY = 0,  // background colour
    FILL_SOLID = 1,
    FILL_LINE = 2,
    FILL_LTSLASH = 3,
    FILL_SLASH = 4,
    FILL_BKSLASH = 5,
    FILL_LTBKSLASH = 6,
    FILL_HATCH = 7,
    FILL_XHATCH = 8,
    FILL_INTERLEAVE = 9,
    FILL_WIDE_DOT = 10,
    FILL_CLOSE_DOT = 11,
    FILL_USER = 12,
};
void SetFillStyle(int style, int colour);
void SetFillPattern(const uint8_t pattern[8], int colour);  // becomes FILL_USER

void Bar(int left, int top, int right, int bottom);  // filled, no outline
void Rectangle(int left, int top, int right, int bottom);
void Line(int x1, int y1, int x2, int y2);
void PutPixel(int x, int y, int colour);
int GetPixel(int x, int y);

// 8x8 code-page-437 text, top-left at (x, y), in the current colour;
// size 1 or 2 (each pixel a 2x2 block, 16 pixels a character).
void SetTextSize(int size);
void OutTextXY(int x, int y, const char* cp437Text);
int TextWidth(const char* cp437Text);

void SetViewport(int left, int top, int right, int bottom, bool clip);
void GetViewport(int& left, int& top, int& right, int& bottom, bool& clip);
void ClearViewport();  // fills the viewport with the background colour
void ClearDevice();    // whole active page; viewport reset to the screen

// Off-screen copies of a rectangle (any size the screen holds).
enum PutOp : int { PUT_COPY = 0, PUT_XOR = 1, PUT_OR = 2, PUT_AND = 3, PUT_NOT = 4 };
size_t ImageSize(int left, int top, int right, int bottom);
void GetImage(int left, int top, int right, int bottom, void* buffer);
void PutImage(int left, int top, const void* buffer, int op);

void SetActivePage(int page);
void SetVisualPage(int page);
int GetActivePage();
int GetVisualPage();

// The fast scroll of the editors, in absolute screen coordinates on the
// active page: the pixels of the rectangle move by columns8 8-pixel columns
// (left when negative) and by rows pixel rows (up when negative); the strip
// uncovered is filled with fillColour. Ignores the viewport.
void ScrollRegion(int left, int top, int right, int bottom, int columns8, int rows, int fillColour);

// For presenters and tests: the screen as it is.
struct FrameView {
    int width = 0, height = 0;
    const uint8_t* pixels = nullptr;  // width*height palette indices, row by row
    bool graphics = false;            // false: the text screen is up
    bool monochrome = false;          // draw index != 0 as the phosphor colour
};
FrameView VisiblePage();
FrameView ActivePage();
// Increments whenever something is drawn on the visible page or the page,
// palette or mode changes; the presenter redraws when it moved.
uint64_t VisibleGeneration();

// Writes the visible page (and the mouse pointer when it is shown) as PNG.
// Returns false with a message on stderr when the file cannot be written.
bool WriteScreenshot(const char* path);

// The 8x8 font: 8 rows of 8 pixels per code, bit 7 the leftmost pixel.
extern const uint8_t FONT_8X8[256][8];
