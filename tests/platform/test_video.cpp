// The display: modes, drawing and clipping, images, pages, the editors'
// scroll, the font, code page 437 and screenshots read back as PNG.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/mouse.h"
#include "platform/video.h"

namespace {

// Reads the active page, the one being drawn on, which need not be the visible one. Nothing checks
// the coordinates, so they must lie on the page.
uint8_t At(int x, int y) {
    FrameView page = ActivePage();
    return page.pixels[static_cast<size_t>(y) * page.width + x];
}

// Both corners belong to the area, as they do for Bar, so a test can use the same numbers for
// drawing and counting.
int CountColour(int left, int top, int right, int bottom, uint8_t colour) {
    int count = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) count += At(x, y) == colour;
    return count;
}

// Ignores the viewport and scans the whole active page, so stray pixels anywhere on it raise the
// count.
int CountOnPage(uint8_t colour) {
    return CountColour(0, 0, GetMaxX(), GetMaxY(), colour);
}

class VideoTest : public ::testing::Test {
  protected:
    // The adapter has to be chosen first, because InitGraph refuses modes that the detected
    // adapter cannot show.
    void SetUp() override {
        SetDetectedAdapter(AdapterKind::VGA);
        ASSERT_EQ(InitGraph(GRAPH_VGA, MODE_VGA_MED), GRAPH_OK);
    }
    // The mouse driver and the adapter choice outlive a test, so both are put back for the next
    // one.
    void TearDown() override {
        ResetMouseDriver(true);
        SetDetectedAdapter(AdapterKind::VGA);
    }
};

class ScreenshotTest : public VideoTest {};

struct PngImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    // Packs the three bytes as 0xRRGGBB, so that a pixel can be compared with a literal.
    uint32_t At(int x, int y) const {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    }
};

// Decodes a file into tightly packed RGB rows, the layout PngImage::At relies on. If the file
// cannot be opened or its header read, the result is false and out keeps its old contents.
bool ReadPng(const std::string& path, PngImage& out) {
    png_image image;
    // libpng wants the structure cleared and its version set before the first read call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // The format must be chosen before PNG_IMAGE_SIZE is used, since the size depends on the bytes
    // per pixel.
    image.format = PNG_FORMAT_RGB;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
}

// The process number in the name keeps test programs running at the same time from overwriting
// each other's files.
std::string TempPath(const char* name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("kal-video-") + std::to_string(getpid()) + "-" + name))
        .string();
}

}  // namespace

TEST(VideoModes, DetectionAndInitGraphPerAdapter) {
    struct Case {
        AdapterKind adapter;
        int driver, mode, width, height, maxColour;
        bool monochrome;
    };
    const Case cases[] = {
        {AdapterKind::VGA, GRAPH_VGA, MODE_VGA_MED, 640, 350, 15, false},
        {AdapterKind::EGA, GRAPH_EGA, MODE_EGA_HI, 640, 350, 15, false},
        {AdapterKind::HERCULES, GRAPH_HERCULES, MODE_HERCULES_HI, 720, 348, 1, true},
        {AdapterKind::EGA_MONO, GRAPH_EGA_MONO, MODE_EGA_MONO_HI, 640, 350, 1, true},
        {AdapterKind::MCGA, GRAPH_MCGA, MODE_MCGA_HI, 640, 480, 1, true},
        {AdapterKind::CGA, GRAPH_CGA, MODE_CGA_HI, 640, 200, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        SetDetectedAdapter(c.adapter);
        // Starting from -1 shows that DetectGraph really wrote both values.
        int driver = -1, mode = -1;
        DetectGraph(driver, mode);
        EXPECT_EQ(driver, c.driver);
        EXPECT_EQ(mode, c.mode);
        // Detection only reports a driver and mode; the display is still in text mode until
        // InitGraph.
        EXPECT_FALSE(VisiblePage().graphics);
        ASSERT_EQ(InitGraph(GRAPH_DETECT, 0), GRAPH_OK);
        FrameView view = VisiblePage();
        EXPECT_TRUE(view.graphics);
        EXPECT_EQ(view.width, c.width);
        EXPECT_EQ(view.height, c.height);
        EXPECT_EQ(view.monochrome, c.monochrome);
        // The largest coordinate is one less than the size, so a 720 pixel wide screen ends at
        // 719.
        EXPECT_EQ(GetMaxX(), c.width - 1);
        EXPECT_EQ(GetMaxY(), c.height - 1);
        EXPECT_EQ(GetMaxColour(), c.maxColour);
        // Drawing starts in the highest colour of the mode, which is 15 or, on the two-colour
        // modes, 1.
        EXPECT_EQ(GetColour(), c.maxColour);
        // Leaving graphics here lets the next turn begin in text mode, as its first check expects.
        CloseGraph();
        EXPECT_FALSE(VisiblePage().graphics);
    }
    // These tests have no fixture to put the adapter back, so they do it themselves.
    SetDetectedAdapter(AdapterKind::VGA);
}

TEST(VideoModes, PairsTheAdapterCannotShowAreErrors) {
    struct Case {
        AdapterKind adapter;
        int driver, mode, result;
    };
    // A VGA also accepts EGA modes and an EGA accepts CGA ones, but not the reverse. An unknown
    // mode number and an unknown driver number each have their own error code.
    const Case cases[] = {
        {AdapterKind::VGA, GRAPH_EGA, MODE_EGA_HI, GRAPH_OK},
        {AdapterKind::VGA, GRAPH_VGA, MODE_VGA_HI, GRAPH_OK},
        {AdapterKind::EGA, GRAPH_CGA, MODE_CGA_HI, GRAPH_OK},
        {AdapterKind::HERCULES, GRAPH_VGA, MODE_VGA_MED, GRAPH_NOT_DETECTED},
        {AdapterKind::EGA, GRAPH_VGA, MODE_VGA_MED, GRAPH_NOT_DETECTED},
        {AdapterKind::CGA, GRAPH_EGA, MODE_EGA_HI, GRAPH_NOT_DETECTED},
        {AdapterKind::VGA, GRAPH_VGA, 7, GRAPH_INVALID_MODE},
        {AdapterKind::HERCULES, GRAPH_HERCULES, 1, GRAPH_INVALID_MODE},
        {AdapterKind::VGA, 42, 0, GRAPH_INVALID_DRIVER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.driver << "/" << c.mode);
        SetDetectedAdapter(c.adapter);
        EXPECT_EQ(InitGraph(c.driver, c.mode), c.result);
        // The third case leaves a picture on, so the fourth also shows that no old graphics mode
        // survives a change of adapter and a refused pair.
        EXPECT_EQ(VisiblePage().graphics, c.result == GRAPH_OK);
        EXPECT_EQ(GraphResult(), c.result);
        EXPECT_EQ(GraphResult(), GRAPH_OK);  // reading it resets it
    }
    SetDetectedAdapter(AdapterKind::VGA);
}

TEST(VideoModes, EveryErrorCodeHasItsOwnMessage) {
    const int codes[] = {GRAPH_OK,
                         GRAPH_NOT_DETECTED,
                         GRAPH_FILE_NOT_FOUND,
                         GRAPH_INVALID_DRIVER,
                         GRAPH_NO_LOAD_MEMORY,
                         GRAPH_INVALID_MODE,
                         GRAPH_ERROR,
                         GRAPH_IO_ERROR};
    // A set keeps equal texts once, so its size matches the number of codes only if all the
    // messages differ.
    std::set<std::string> messages;
    for (int code : codes) messages.insert(GraphErrorMessage(code));
    EXPECT_EQ(messages.size(), std::size(codes));
    EXPECT_STREQ(GraphErrorMessage(GRAPH_NOT_DETECTED), "Graphics hardware not detected");
    // A code outside the list still gets a text, with its number in it.
    EXPECT_STREQ(GraphErrorMessage(-99), "Graphics error (-99)");
}

TEST(VideoPalette, EgaCodesAndTheDefaultPalette) {
    struct Case {
        uint8_t code;
        uint32_t rgb;
    };
    // The low three bits of a code add 0xAA to blue, green and red, the next three add 0x55 to the
    // same colours. Code 20 is 0b010100: 0xAA red plus 0x55 green, which gives 0xAA5500.
    const Case cases[] = {{0, 0x000000},  {1, 0x0000AA},  {7, 0xAAAAAA},  {20, 0xAA5500},
                          {56, 0x555555}, {57, 0x5555FF}, {62, 0xFFFF55}, {63, 0xFFFFFF}};
    for (const Case& c : cases) {
        uint8_t r, g, b;
        EgaColourToRgb(c.code, r, g, b);
        EXPECT_EQ(uint32_t{r} << 16 | uint32_t{g} << 8 | b, c.rgb) << int{c.code};
    }
    SetDetectedAdapter(AdapterKind::VGA);
    ASSERT_EQ(InitGraph(GRAPH_VGA, MODE_VGA_MED), GRAPH_OK);
    // Colour numbers are not EGA codes: entry 6 holds 20, the brown, and entries 8 to 15 hold 56
    // to 63.
    const uint8_t expected[PALETTE_SIZE] = {0,  1,  2,  3,  4,  5,  20, 7,
                                            56, 57, 58, 59, 60, 61, 62, 63};
    for (int i = 0; i < PALETTE_SIZE; ++i) EXPECT_EQ(GetPaletteEntry(i), expected[i]) << i;
    SetDetectedAdapter(AdapterKind::VGA);
}

TEST_F(VideoTest, BarRectangleAndLineIncludeTheirEnds) {
    SetFillStyle(FILL_SOLID, 4);
    Bar(10, 20, 19, 24);
    // Both corners are drawn, so columns 10 to 19 make 10 and rows 20 to 24 make 5.
    EXPECT_EQ(CountOnPage(4), 10 * 5);
    EXPECT_EQ(At(10, 20), 4);
    EXPECT_EQ(At(19, 24), 4);

    SetColour(2);
    Rectangle(100, 100, 110, 105);
    // The two horizontal sides have 11 pixels each. The vertical ones add 4 each, because the
    // corners are already counted.
    EXPECT_EQ(CountOnPage(2), 2 * 11 + 2 * 4);
    EXPECT_EQ(At(100, 100), 2);
    EXPECT_EQ(At(110, 105), 2);
    EXPECT_EQ(At(105, 102), 0);

    struct LineCase {
        int x1, y1, x2, y2;
    };
    // Covers flat, upright, shallow and steep lines, one drawn towards the upper left, and a
    // single point.
    const LineCase lines[] = {{200, 10, 260, 10}, {200, 10, 200, 40}, {300, 10, 340, 25},
                              {300, 80, 310, 40}, {420, 50, 380, 20}, {500, 5, 500, 5}};
    for (const LineCase& l : lines) {
        SCOPED_TRACE(testing::Message() << l.x1 << "," << l.y1 << " " << l.x2 << "," << l.y2);
        ClearDevice();
        SetColour(9);
        Line(l.x1, l.y1, l.x2, l.y2);
        EXPECT_EQ(At(l.x1, l.y1), 9);
        EXPECT_EQ(At(l.x2, l.y2), 9);
        // A line has one pixel for each step along its longer axis. From (300,80) to (310,40) that
        // is max(10, 40) + 1 = 41.
        int length = std::max(std::abs(l.x2 - l.x1), std::abs(l.y2 - l.y1)) + 1;
        EXPECT_EQ(CountOnPage(9), length);
        // Finding the same number inside the box spanned by the end points shows that no pixel
        // strayed outside it.
        EXPECT_EQ(CountColour(std::min(l.x1, l.x2), std::min(l.y1, l.y2), std::max(l.x1, l.x2),
                              std::max(l.y1, l.y2), 9),
                  length);
    }
}

TEST_F(VideoTest, DrawingIsClippedAtTheViewportEdges) {
    SetViewport(100, 50, 199, 149, true);
    SetFillStyle(FILL_SOLID, 3);
    // Coordinates count from the viewport's corner, so this bar overshoots all four edges and only
    // the 100x100 inside remains.
    Bar(-20, -20, 300, 300);
    EXPECT_EQ(CountOnPage(3), 100 * 100);
    EXPECT_EQ(At(100, 50), 3);
    EXPECT_EQ(At(199, 149), 3);
    EXPECT_EQ(At(99, 50), 0);
    EXPECT_EQ(At(200, 149), 0);
    EXPECT_EQ(At(100, 49), 0);
    EXPECT_EQ(At(199, 150), 0);

    ClearDevice();
    SetViewport(100, 50, 199, 149, true);
    SetColour(5);
    Line(-50, 10, 150, 10);  // crosses both side edges
    // Viewport column 100 is screen column 200, one past the last column, 199.
    PutPixel(100, 0, 5);     // just right of the viewport
    SetTextSize(2);
    // The text starts at screen position (192, 90) and each character is 16 pixels wide at size
    // two. Only columns 192 to 199 of the first block are inside, 8 * 16 pixels.
    OutTextXY(92, 40, "\xDB\xDB");  // the second block lies outside
    EXPECT_EQ(CountColour(100, 60, 199, 60, 5), 100);
    EXPECT_EQ(At(99, 60), 0);
    EXPECT_EQ(At(200, 60), 0);
    EXPECT_EQ(At(200, 50), 0);
    EXPECT_EQ(CountColour(192, 90, 199, 105, 5), 8 * 16);
    EXPECT_EQ(CountColour(200, 90, 230, 105, 5), 0);

    // Without clipping, coordinates are still relative to the viewport.
    SetViewport(100, 50, 199, 149, false);
    // 100 + 150 is column 250, beyond the right edge at 199, and it is drawn because clipping is
    // off.
    PutPixel(150, 0, 6);
    EXPECT_EQ(At(250, 50), 6);
    int left, top, right, bottom;
    bool clip;
    GetViewport(left, top, right, bottom, clip);
    EXPECT_EQ(left, 100);
    EXPECT_EQ(bottom, 149);
    EXPECT_FALSE(clip);
}

TEST_F(VideoTest, FillPatternsAreAnchoredToTheScreen) {
    // The highest bit of a byte is the leftmost pixel, so 0xAA lights the even columns and 0x55
    // the odd ones.
    const uint8_t checker[8] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
    SetBackgroundColour(1);
    SetFillPattern(checker, 14);
    Bar(0, 0, 15, 15);
    EXPECT_EQ(At(0, 0), 14);
    // Pixels whose pattern bit is clear are painted in the background colour rather than skipped.
    EXPECT_EQ(At(1, 0), 1);
    EXPECT_EQ(At(0, 1), 1);
    EXPECT_EQ(CountColour(0, 0, 15, 15, 14), 128);
    SetFillStyle(FILL_EMPTY, 14);
    // The empty style paints the background colour 1 and ignores the 14 passed with it.
    Bar(0, 0, 7, 7);
    EXPECT_EQ(CountColour(0, 0, 7, 7, 1), 64);
    // For each of these styles the test asks only that the result is neither blank nor solid, not
    // which pattern appears.
    for (int style = FILL_LINE; style < FILL_USER; ++style) {
        ClearDevice();
        SetFillStyle(style, 15);
        Bar(0, 0, 63, 63);
        int lit = CountColour(0, 0, 63, 63, 15);
        EXPECT_GT(lit, 0) << style;
        EXPECT_LT(lit, 64 * 64) << style;
    }
}

TEST_F(VideoTest, ImagesRoundTripAndCombine) {
    // A slanted run of changing colours, so that a shifted or mirrored copy would not compare
    // equal. It steps down every third column and stays within the 20 rows saved below.
    for (int i = 0; i < 40; ++i) PutPixel(50 + i, 60 + i / 3, i % 16);
    size_t size = ImageSize(50, 60, 89, 79);
    // Only a lower bound of one byte per pixel is checked, which leaves the image format room for
    // more.
    EXPECT_GE(size, size_t{40 * 20});
    std::vector<uint8_t> image(size), copy(size);
    GetImage(50, 60, 89, 79, image.data());

    ClearDevice();
    PutImage(300, 200, image.data(), PUT_COPY);
    GetImage(300, 200, 339, 219, copy.data());
    EXPECT_EQ(image, copy);
    // Combining an image with itself by exclusive or gives 0 everywhere, which erases it.
    PutImage(300, 200, image.data(), PUT_XOR);
    EXPECT_EQ(CountColour(300, 200, 339, 219, 0), 40 * 20);

    // One pixel of 0b0110 put onto one of 0b1100 by each operation.
    struct Case {
        int op;
        uint8_t result;
    };
    // With 6 put onto 12, exclusive or gives 10, or gives 14 and and gives 4. PUT_NOT stores the
    // inverted source, 15 - 6 = 9, whatever was there before.
    const Case cases[] = {{PUT_COPY, 6}, {PUT_XOR, 10}, {PUT_OR, 14}, {PUT_AND, 4}, {PUT_NOT, 9}};
    std::vector<uint8_t> pixel(ImageSize(0, 0, 0, 0));
    PutPixel(0, 0, 6);
    GetImage(0, 0, 0, 0, pixel.data());
    for (const Case& c : cases) {
        // The target is set back to 12 for each operation, since the one before has changed it.
        PutPixel(10, 10, 12);
        PutImage(10, 10, pixel.data(), c.op);
        EXPECT_EQ(At(10, 10), c.result) << c.op;
    }

    // A whole screen fits; a put is clipped to the viewport.
    std::vector<uint8_t> screen(ImageSize(0, 0, GetMaxX(), GetMaxY()));
    SetFillStyle(FILL_SOLID, 7);
    Bar(0, 0, GetMaxX(), GetMaxY());
    GetImage(0, 0, GetMaxX(), GetMaxY(), screen.data());
    ClearDevice();
    SetViewport(10, 10, 19, 19, true);
    // The image starts at screen position (5, 5), left of and above the viewport, and reaches past
    // its far edges. Only the 10x10 pixels inside may change.
    PutImage(-5, -5, screen.data(), PUT_COPY);
    EXPECT_EQ(CountOnPage(7), 100);
}

TEST_F(VideoTest, DrawingOnTheHiddenPageLeavesTheVisibleOneAlone) {
    SetVisualPage(0);
    SetActivePage(1);
    // The generation is a counter that grows when what the viewer sees changes. The test compares
    // it before and after drawing on the other page.
    uint64_t generation = VisibleGeneration();
    // Copied because the view only points at the pixels, and a comparison needs their earlier
    // values.
    std::vector<uint8_t> before(VisiblePage().pixels,
                                VisiblePage().pixels + VisiblePage().width * VisiblePage().height);
    SetFillStyle(FILL_SOLID, 12);
    Bar(0, 0, 99, 99);
    SetColour(11);
    Line(0, 200, 600, 300);
    OutTextXY(300, 100, "Hidden");
    ScrollRegion(0, 0, 200, 200, 1, 1, 3);
    EXPECT_EQ(VisibleGeneration(), generation);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), VisiblePage().pixels));
    // The scroll filled the strip it vacated with 3, which shows that the drawing did reach the
    // hidden page.
    EXPECT_EQ(ActivePage().pixels[0], 3);

    // Showing the other page counts as a change, although no pixel was drawn.
    SetVisualPage(1);
    EXPECT_GT(VisibleGeneration(), generation);
    EXPECT_EQ(VisiblePage().pixels[0], 3);

    generation = VisibleGeneration();
    PutPixel(500, 300, 1);  // active page 1 is now the visible one
    EXPECT_GT(VisibleGeneration(), generation);
    generation = VisibleGeneration();
    // A palette change alters the picture without touching a pixel, so it has to raise the counter
    // too.
    SetPaletteEntry(1, 36);
    EXPECT_GT(VisibleGeneration(), generation);
    generation = VisibleGeneration();
    CloseGraph();
    EXPECT_GT(VisibleGeneration(), generation);
}

TEST_F(VideoTest, ScrollRegionMovesByColumnsAndRowsAndFillsTheStrip) {
    // A 40x20 region at (80, 100) with a distinct colour per pixel position,
    // framed by colour 15 that must never change.
    const int left = 80, top = 100, right = 119, bottom = 119;
    // The values run from 1 to 13, so a seeded pixel is never mistaken for the fill colour 14 or
    // the frame colour 15.
    auto seed = [](int x, int y) { return static_cast<uint8_t>(1 + (x * 7 + y * 3) % 13); };
    struct Case {
        int columns8, rows;
    };
    // Horizontal steps are whole columns of 8 pixels. A shift of 5 columns or 20 rows moves
    // everything out of the 40x20 region, and the last case goes beyond both sizes.
    const Case cases[] = {{1, 0},  {-1, 0}, {0, 3}, {0, -3}, {2, -5},
                          {-1, 4}, {0, 0},  {5, 0}, {0, 20}, {-9, -40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.columns8 << " columns, " << c.rows << " rows");
        SetFillStyle(FILL_SOLID, 15);
        // The frame is 8 pixels wide, one full column step, so contents spilling over an edge
        // would land on it.
        Bar(left - 8, top - 8, right + 8, bottom + 8);
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; ++x) PutPixel(x, y, seed(x, y));
        ScrollRegion(left, top, right, bottom, c.columns8, c.rows, 14);
        int dx = c.columns8 * 8, dy = c.rows;
        int wrong = 0;
        for (int y = top - 8; y <= bottom + 8; ++y) {
            for (int x = left - 8; x <= right + 8; ++x) {
                bool inside = x >= left && x <= right && y >= top && y <= bottom;
                // Works backwards from each target pixel to where its contents came from. For a
                // shift of one column, x = 88 must show what was at 80, while 80 to 87 have no
                // source inside the region and take the fill colour.
                int sx = x - dx, sy = y - dy;
                bool fromInside = sx >= left && sx <= right && sy >= top && sy <= bottom;
                uint8_t expected = !inside ? 15 : fromInside ? seed(sx, sy) : 14;
                wrong += At(x, y) != expected;
            }
        }
        EXPECT_EQ(wrong, 0);
    }

    // Edges beyond the screen are clamped; the viewport does not matter.
    ClearDevice();
    // This comes before the small viewport is set, which would otherwise clip the pixel away.
    PutPixel(GetMaxX() - 8, GetMaxY(), 9);
    SetViewport(0, 0, 9, 9, true);
    // Clamping leaves a region of 16x4 pixels. The dot moves 8 to the right into the last column,
    // and the vacated strip is 8 * 4 pixels.
    ScrollRegion(GetMaxX() - 15, GetMaxY() - 3, GetMaxX() + 100, GetMaxY() + 100, 1, 0, 2);
    EXPECT_EQ(At(GetMaxX(), GetMaxY()), 9);
    EXPECT_EQ(At(GetMaxX() - 15, GetMaxY()), 2);
    EXPECT_EQ(CountOnPage(2), 8 * 4);
}

TEST_F(VideoTest, TextIsTransparentAndSizeTwoDoublesEveryPixel) {
    SetFillStyle(FILL_SOLID, 1);
    // The coloured bar makes transparency visible: if text painted its background, colour 1 would
    // vanish from the cell.
    Bar(0, 0, 63, 31);
    SetColour(14);
    SetTextSize(1);
    OutTextXY(0, 0, "A");
    int lit = 0;
    // The expected number comes from the font table itself, one pixel for each set bit.
    for (int row = 0; row < 8; ++row) lit += __builtin_popcount(FONT_8X8['A'][row]);
    EXPECT_EQ(CountColour(0, 0, 7, 7, 14), lit);
    EXPECT_EQ(CountColour(0, 0, 7, 7, 1), 64 - lit);
    // Five characters at 8 pixels each.
    EXPECT_EQ(TextWidth("Tempo"), 40);

    SetTextSize(2);
    OutTextXY(20, 10, "\xDB");
    EXPECT_EQ(CountColour(20, 10, 35, 25, 14), 16 * 16);
    // The area is one pixel larger on every side but holds the same number, so nothing was drawn
    // outside the cell.
    EXPECT_EQ(CountColour(19, 9, 36, 26, 14), 16 * 16);
    OutTextXY(40, 10, "A");
    // Each pixel of the glyph becomes a 2x2 block, hence four times as many.
    EXPECT_EQ(CountColour(40, 10, 55, 25, 14), 4 * lit);
    EXPECT_EQ(TextWidth("Tempo"), 80);
}

TEST(FontTable, GlyphsAreThereAndDistinct) {
    auto empty = [](int c) {
        for (int row = 0; row < 8; ++row)
            if (FONT_8X8[c][row]) return false;
        return true;
    };
    auto same = [](int a, int b) { return std::memcmp(FONT_8X8[a], FONT_8X8[b], 8) == 0; };
    // Together these loops cover every code but 0x00, 0x20 and 0xFF, the three that must be blank.
    for (int c = 0x21; c < 0x7F; ++c) EXPECT_FALSE(empty(c)) << c;
    for (int c = 0x01; c < 0x20; ++c) EXPECT_FALSE(empty(c)) << c;
    for (int c = 0x80; c < 0xFF; ++c) EXPECT_FALSE(empty(c)) << c;
    EXPECT_TRUE(empty(0x00));
    EXPECT_TRUE(empty(0x20));
    EXPECT_TRUE(empty(0xFF));
    // Capitals and digits stand on row 6; only descenders reach row 7.
    for (int c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789acemnorsuvwxz"))
        EXPECT_EQ(FONT_8X8[c][7], 0) << static_cast<char>(c);
    for (int c : std::string("gjpqy")) EXPECT_NE(FONT_8X8[c][7], 0) << static_cast<char>(c);

    // The German letters differ from their base letters and from each other.
    const int german[] = {0x8E, 0x99, 0x9A, 0x84, 0x94, 0x81, 0xE1, 'A',
                          'O',  'U',  'a',  'o',  'u',  'B',  's'};
    for (size_t i = 0; i < std::size(german); ++i)
        for (size_t j = i + 1; j < std::size(german); ++j)
            EXPECT_FALSE(same(german[i], german[j])) << german[i] << " " << german[j];
    // The length of 8 is given explicitly, because a glyph can contain zero rows that would
    // otherwise end the string.
    std::set<std::string> glyphs;
    for (int c = 0x21; c < 0xFF; ++c)
        glyphs.insert(std::string(reinterpret_cast<const char*>(FONT_8X8[c]), 8));
    EXPECT_EQ(glyphs.size(), size_t{0xFF - 0x21});  // no two glyphs alike
}

TEST(FontTable, BoxDrawingJoinsAcrossCells) {
    // Arms up, down, left, right: 0 none, 1 single line, 2 double line.
    struct Box {
        int code, up, down, left, right;
    };
    const Box boxes[] = {
        {0xB3, 1, 1, 0, 0}, {0xB4, 1, 1, 1, 0}, {0xB5, 1, 1, 2, 0}, {0xB6, 2, 2, 1, 0},
        {0xB7, 0, 2, 1, 0}, {0xB8, 0, 1, 2, 0}, {0xB9, 2, 2, 2, 0}, {0xBA, 2, 2, 0, 0},
        {0xBB, 0, 2, 2, 0}, {0xBC, 2, 0, 2, 0}, {0xBD, 2, 0, 1, 0}, {0xBE, 1, 0, 2, 0},
        {0xBF, 0, 1, 1, 0}, {0xC0, 1, 0, 0, 1}, {0xC1, 1, 0, 1, 1}, {0xC2, 0, 1, 1, 1},
        {0xC3, 1, 1, 0, 1}, {0xC4, 0, 0, 1, 1}, {0xC5, 1, 1, 1, 1}, {0xC6, 1, 1, 0, 2},
        {0xC7, 2, 2, 0, 1}, {0xC8, 2, 0, 0, 2}, {0xC9, 0, 2, 0, 2}, {0xCA, 2, 0, 2, 2},
        {0xCB, 0, 2, 2, 2}, {0xCC, 2, 2, 0, 2}, {0xCD, 0, 0, 2, 2}, {0xCE, 2, 2, 2, 2},
        {0xCF, 1, 0, 2, 2}, {0xD0, 2, 0, 1, 1}, {0xD1, 0, 1, 2, 2}, {0xD2, 0, 2, 1, 1},
        {0xD3, 2, 0, 0, 1}, {0xD4, 1, 0, 0, 2}, {0xD5, 0, 1, 0, 2}, {0xD6, 0, 2, 0, 1},
        {0xD7, 2, 2, 1, 1}, {0xD8, 1, 1, 2, 2}, {0xD9, 1, 0, 1, 0}, {0xDA, 0, 1, 0, 1},
    };
    // What an edge must hold: single lines on row/column 3, double on 2 and 4.
    const uint8_t edgeBits[3] = {0x00, 0x10, 0x28};
    // Counting columns from the left, column 3 is 0x80 >> 3 = 0x10, and columns 2 and 4 are 0x20 |
    // 0x08 = 0x28.
    for (const Box& b : boxes) {
        SCOPED_TRACE(b.code);
        const uint8_t* g = FONT_8X8[b.code];
        uint8_t leftEdge = 0, rightEdge = 0;
        for (int row = 0; row < 8; ++row) {
            // Collects the outermost pixel of each row into one byte with row 0 as the highest
            // bit. A line on row 3 then gives 0x10, so the side edges can use the same table as
            // the top and bottom rows.
            leftEdge |= static_cast<uint8_t>(((g[row] >> 7) & 1) << (7 - row));
            rightEdge |= static_cast<uint8_t>((g[row] & 1) << (7 - row));
        }
        // The number of lines in an arm, 0 to 2, is the index of the pattern the edge must hold.
        EXPECT_EQ(g[0], edgeBits[b.up]);
        EXPECT_EQ(g[7], edgeBits[b.down]);
        EXPECT_EQ(leftEdge, edgeBits[b.left]);
        EXPECT_EQ(rightEdge, edgeBits[b.right]);
    }
    // The edges alone would not notice a gap in the middle, so the plain horizontal lines are
    // checked over their full width.
    EXPECT_EQ(FONT_8X8[0xC4][3], 0xFF);
    EXPECT_EQ(FONT_8X8[0xCD][2], 0xFF);
    EXPECT_EQ(FONT_8X8[0xCD][4], 0xFF);
}

TEST(Cp437Text, GermanLettersAndBoxCharactersRoundTrip) {
    EXPECT_EQ(Utf8ToCp437("ÄÖÜäöüß"), "\x8E\x99\x9A\x84\x94\x81\xE1");
    EXPECT_EQ(Cp437ToUtf8("\x8E\x99\x9A\x84\x94\x81\xE1"), "ÄÖÜäöüß");
    EXPECT_EQ(Utf8ToCp437("┌─┐│└┘╔═╗║╚╝░▒▓█"),
              "\xDA\xC4\xBF\xB3\xC0\xD9\xC9\xCD\xBB\xBA\xC8\xBC\xB0\xB1\xB2\xDB");
    // A newline keeps its code and is not replaced, although other codes below 0x20 stand for
    // symbols here.
    EXPECT_EQ(Utf8ToCp437("Tempo 120\n"), "Tempo 120\n");
    EXPECT_EQ(Utf8ToCp437("☺♪→⌂"), "\x01\x0D\x1A\x7F");
    // The euro sign has no code in the page and becomes a single question mark despite its three
    // UTF-8 bytes, as does a byte that is not valid UTF-8.
    EXPECT_EQ(Utf8ToCp437("5 €, \xFF!"), "5 ?, ?!");
    for (int c = 0; c < 256; ++c) {
        // Built with a length of one, so that code 0 is a real character and not an empty string.
        std::string code(1, static_cast<char>(c));
        EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(code)), code) << c;
    }
}

TEST_F(ScreenshotTest, HoldsThePixelsThroughThePalette) {
    SetFillStyle(FILL_SOLID, 1);
    Bar(0, 0, GetMaxX(), GetMaxY());
    PutPixel(0, 0, 14);
    PutPixel(639, 349, 4);
    PutPixel(320, 175, 6);
    // Changed after the pixel of colour 4 was drawn: the file must show the palette as it is when
    // the screenshot is written.
    SetPaletteEntry(4, 63);
    std::string path = TempPath("colours.png");
    ASSERT_TRUE(WriteScreenshot(path.c_str()));
    PngImage png;
    ASSERT_TRUE(ReadPng(path, png));
    // Removed before the pixel checks, so a failing one leaves no file behind.
    std::filesystem::remove(path);
    EXPECT_EQ(png.width, 640);
    EXPECT_EQ(png.height, 350);
    // Colour 14 goes through palette entry 62 to 0xFFFF55, and colour 6 through entry 20 to
    // 0xAA5500.
    EXPECT_EQ(png.At(0, 0), 0xFFFF55u);
    EXPECT_EQ(png.At(639, 349), 0xFFFFFFu);
    EXPECT_EQ(png.At(320, 175), 0xAA5500u);
    EXPECT_EQ(png.At(1, 0), 0x0000AAu);

    // Monochrome: black and the phosphor, at the card's own size.
    SetDetectedAdapter(AdapterKind::HERCULES);
    ASSERT_EQ(InitGraph(GRAPH_HERCULES, MODE_HERCULES_HI), GRAPH_OK);
    // Colour 9 is above this mode's highest colour, 1, and must still light the pixel.
    PutPixel(719, 347, 9);
    ASSERT_TRUE(WriteScreenshot(path.c_str()));
    ASSERT_TRUE(ReadPng(path, png));
    std::filesystem::remove(path);
    EXPECT_EQ(png.width, 720);
    EXPECT_EQ(png.height, 348);
    EXPECT_EQ(png.At(0, 0), 0x000000u);
    // Only tells lit from black; the exact shade of the phosphor is left open.
    EXPECT_NE(png.At(719, 347), 0x000000u);

    // A path that cannot be written is reported by the return value.
    EXPECT_FALSE(WriteScreenshot("/nonexistent-directory/shot.png"));
}

TEST_F(ScreenshotTest, DrawsThePointerAtItsHotSpot) {
    SetFillStyle(FILL_SOLID, 1);
    Bar(0, 0, GetMaxX(), GetMaxY());
    // A 5x5 black box with a white centre; the hot spot is the centre.
    uint16_t shape[32];
    // The first 16 words keep the screen where a bit is 1 and clear it where it is 0, so 0x07FF
    // blackens the five leftmost columns. The second 16 invert where a bit is 1, and 0x2000 is
    // column 2.
    for (int row = 0; row < 16; ++row) {
        shape[row] = row < 5 ? 0x07FF : 0xFFFF;
        shape[16 + row] = row == 2 ? 0x2000 : 0x0000;
    }
    // Starts from a fresh driver, because the visibility counter would otherwise depend on earlier
    // calls.
    ResetMouseDriver(true);
    MouseRegisters r;
    r.ax = MOUSE_SHOW;
    MouseInterrupt(r);
    r = MouseRegisters{};
    r.ax = MOUSE_CURSOR_SHAPE;
    // The hot spot is column 2, row 2 of the shape. With the pointer at (300, 150) the box
    // therefore covers columns 298 to 302 and rows 148 to 152.
    r.bx = 2;
    r.cx = 2;
    r.shape = shape;
    MouseInterrupt(r);
    MouseMoveTo(300, 150);
    ASSERT_TRUE(CurrentMouseCursor().visible);

    std::string path = TempPath("pointer.png");
    ASSERT_TRUE(WriteScreenshot(path.c_str()));
    PngImage png;
    ASSERT_TRUE(ReadPng(path, png));
    std::filesystem::remove(path);
    EXPECT_EQ(png.At(300, 150), 0xFFFFFFu);  // cleared, then inverted
    EXPECT_EQ(png.At(298, 148), 0x000000u);  // cleared
    EXPECT_EQ(png.At(302, 152), 0x000000u);
    EXPECT_EQ(png.At(303, 150), 0x0000AAu);  // outside the box: the screen shows
    EXPECT_EQ(png.At(300, 153), 0x0000AAu);
    // The page itself is untouched.
    EXPECT_EQ(At(300, 150), 1);
}
