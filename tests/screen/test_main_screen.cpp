// The main screen in both layouts and the MCGA case: element positions,
// the legend, bar markers, track rows; and the whole screen against its
// golden images in tests/golden/screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/video.h"
#include "screen_fixture.h"
#include "shell/screen/borrowed_state.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/logo.h"
#include "shell/screen/main_screen.h"
#include "shell/screen/track_table.h"
#include "song/engine_settings.h"
#include "song/model.h"
#include "tests/golden_image.h"

namespace {

// A bar of 480 ticks holding one note, or an empty one.
void AppendBar(bool withNote) {
    if (withNote) {
        // The leading zero is the delay before the note, so a bar with a note lasts as long as an
        // empty one.
        for (uint8_t b : {0x00, 0x90, 0x3C, 0x64}) AppendStreamByte(b);
    }
    // Each F8 stands for 240 ticks, which makes the 480 of the bar; 00 F9 then ends it without
    // further delay.
    for (uint8_t b : {0xF8, 0xF8, 0x00, 0xF9}) AppendStreamByte(b);
    StartNewBar();
}

// A few tracks for the pictures: a drum track on channel 10, a bass, a
// muted chord track, a looping one.
void MakeDemoSong() {
    struct Demo {
        const char* comment;
        uint8_t channel, quantize, loop, mute, solo;
        int8_t transpose;
        const char* bars;  // 'x' a bar with a note, '.' an empty bar
    };
    // Channels count from zero, so 9 is channel 10. Each string gives the bars from the first one
    // on; "..xxxx.xxxx.xxxx" makes 16 bars, of which 12 hold a note.
    const Demo DEMO[] = {
        {"DRUMS", 9, 5, 0, 0, 0, 0, "xxxxxxxxxxxxxxxxxxxx"},
        {"BASS FINGER", 1, 3, 0, 0, 1, -12, "..xxxx.xxxx.xxxx"},
        {"CHORDS", 2, 0, 0, 1, 0, 0, "....xxxxxxxx"},
        {"ARPEGGIO", 3, 10, 1, 0, 0, 7, "x.x.x.x."},
    };
    for (int slot = 0; slot < 4; ++slot) {
        const Demo& d = DEMO[slot];
        TrackHeader* h = CreateTrack(slot);
        ASSERT_NE(h, nullptr);
        h->comment = MakeShortString<COMMENT_LENGTH>(d.comment);
        h->channel = d.channel;
        h->quantize = d.quantize;
        h->loop = d.loop;
        h->mute = d.mute;
        h->solo = d.solo;
        h->transpose = d.transpose;
        // AppendStreamByte takes no track argument, so the target track has to be chosen before
        // the first bar is written.
        SetAppendTrack(slot);
        int bars = 0;
        for (const char* b = d.bars; *b != '\0'; ++b, ++bars) AppendBar(*b == 'x');
        AppendEndOfTrack();
        // The count includes empty bars and is stored by hand after the stream has been ended.
        h->barCount = static_cast<uint16_t>(bars);
    }
    songModel.channelSettings.channelPrograms[1] = 33;
    songModel.locatorMemories[0] = 100;
    songModel.locatorMemories[3] = 2500;
    // Comes last so that the count sees the four new tracks.
    RecountTracks();
}

// Both edges are included, so left 2 to right 40 is 39 pixels wide. Pixels beyond the page read as
// -1 and never match a colour, which lets callers use one rectangle for both screen widths.
int InkIn(int left, int top, int right, int bottom, int colour) {
    int n = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) n += ScreenPixel(x, y) == colour;
    return n;
}

// Runs each test once for every adapter in the list at the end. The setup comes from the test
// parameter, so this class does not build on ScreenTest.
class MainScreenTest : public ::testing::TestWithParam<AdapterSetup> {
  protected:
    void SetUp() override { ASSERT_TRUE(StartScreen(GetParam())); }
    void TearDown() override { StopScreen(); }
    void Draw() {
        DrawMainScreen(TextColour());
        DrawCounters(TextColour());
    }
    // The visible page against tests/golden/screen/main_<adapter>_<what>.png.
    void ExpectScreenMatchesGolden(const std::string& what) {
        const std::string name = std::string("main_") + GetParam().name + "_" + what + ".png";
        const std::filesystem::path shot = std::filesystem::path(::testing::TempDir()) / name;
        ASSERT_TRUE(WriteScreenshot(shot.c_str()));
        ExpectMatchesGolden(shot, "screen/" + name);
        if (!HasFailure()) std::filesystem::remove(shot);
    }
};

}  // namespace

TEST_P(MainScreenTest, AnEmptyScreenMatchesItsGoldenImage) {
    Draw();
    ExpectScreenMatchesGolden("empty");
}

TEST_P(MainScreenTest, AScreenWithASongAndAQuestionMatchesItsGoldenImages) {
    // Song, settings and panel mode are in place before Draw, so that one drawing pass can show
    // them.
    MakeDemoSong();
    engineSettings.metronomeOn = 1;
    engineSettings.syncSource = SYNC_MIDI;
    transportPanel.transportPanelMode = 2;
    Draw();
    ShowBarMarker(5);
    ExpectScreenMatchesGolden("song");
    // The question covers part of the screen, so the picture of the song is taken before it opens.
    ShowMessage(3, 17, "   WOLLEN SIE KALIMBORATRON BEENDEN ? (J/N) ");
    ExpectScreenMatchesGolden("prompt");
    CloseMessage();
}

TEST_P(MainScreenTest, LegendPerLayout) {
    Draw();
    // The monochrome legend runs on with " F9-Dispatch" after x 576.
    int beyond = InkIn(584, LEGEND_Y, 680, LEGEND_Y + 7, TextColour());
    if (screenLayout.monochromeLayout) {
        EXPECT_GT(beyond, 30);
    } else {
        EXPECT_EQ(beyond, 0);
    }
    EXPECT_GT(InkIn(LEGEND_X, LEGEND_Y, LEGEND_X + 60, LEGEND_Y + 7, TextColour()), 30);
}

TEST_P(MainScreenTest, MenuTitlesAtTheirColumns) {
    Draw();
    for (const MenuTitle& t : MENU_BAR) {
        // Title columns count from one and are 8 pixels wide in both layouts. The check looks at
        // the first letter's cell.
        int left = (t.column - 1) * 8;
        EXPECT_GT(InkIn(left, MENU_TITLE_Y, left + 7, MENU_TITLE_Y + 7, TextColour()), 4) << t.word;
    }
}

TEST_P(MainScreenTest, TrackRowsAndTheirCells) {
    MakeDemoSong();
    Draw();
    const ScreenLayout& l = screenLayout;
    for (int row = 1; row <= TRACK_ROWS; ++row) {
        // The number sits in the TRACK cell.
        EXPECT_GT(InkIn(l.trackNumberX, TrackRowTop(row) + 2, l.trackNumberX + 23,
                        TrackRowTop(row) + 8, TextColour()),
                  2)
            << row;
    }
    // The comment of track 1 is drawn, the one of track 5 (free) is not.
    int commentLeft = l.trackColumnX[COLUMN_COMMENT];
    EXPECT_GT(InkIn(commentLeft + 2, TrackRowTop(1) + 2, commentLeft + 40, TrackRowTop(1) + 8,
                    TextColour()),
              10);
    // An unused comment cell must show nothing but its fill: 39 by 7 makes 273 pixels, and a
    // single pixel of text would lower the count. The wide layout leaves rows in the background
    // colour, the other one uses the scheme's row fill.
    int fill = l.monochromeLayout ? BackgroundColour() : SchemeColour(SCHEME_TRACK_ROW_FILL);
    EXPECT_EQ(
        InkIn(commentLeft + 2, TrackRowTop(5) + 2, commentLeft + 40, TrackRowTop(5) + 8, fill),
        39 * 7);
}

TEST_P(MainScreenTest, BarMarkerTicksOnEveryRow) {
    Draw();
    const int x16 = BarMarkerX(16);
    // For bar 16 this gives 460 + 160 - 5 = 615 in the narrow layout and 513 + 192 - 7 = 698 in
    // the wide one.
    EXPECT_EQ(x16, screenLayout.gridX + 16 * screenLayout.gridColumnWidth -
                       (screenLayout.monochromeLayout ? 7 : 5));
    ShowBarMarker(16);
    // A tick is two pixels high and the rows are 12 pixels apart, so row 0 has its tick at y 27
    // and 28 and row 1 at 39 and 40.
    for (int row = 0; row < TRACK_ROWS; ++row) {
        EXPECT_EQ(ScreenPixel(x16, 12 * row + 27), TextColour()) << row;
        EXPECT_EQ(ScreenPixel(x16, 12 * row + 28), TextColour()) << row;
    }
    HideBarMarker();
    for (int row = 0; row < TRACK_ROWS; ++row)
        EXPECT_EQ(ScreenPixel(x16, 12 * row + 27), BackgroundColour()) << row;
}

TEST_P(MainScreenTest, BarSeventeenIsColumnOneOfTheSecondPage) {
    Draw();
    const std::vector<uint8_t> before = CopyPage();
    ShowBarMarker(17);  // not on the first page: nothing
    EXPECT_EQ(CopyPage(), before);
    // Pages hold 16 bars and start at 1, 17, 33 and so on; bar 16 is the last one of the first
    // page.
    EXPECT_EQ(BarPageStart(17), 17);
    EXPECT_EQ(BarPageStart(16), 1);
    EXPECT_EQ(BarPageStart(33), 33);
    // Turning the page makes bar 17 visible, so the call that drew nothing before now marks column
    // 1.
    ShowBarPage(17);
    EXPECT_EQ(mainScreen.firstVisibleBar, 17);
    ShowBarMarker(17);
    EXPECT_EQ(ScreenPixel(BarMarkerX(1), 27), TextColour());
}

TEST_P(MainScreenTest, NoMarkersInPatternModeOrTheEventEditor) {
    Draw();
    const std::vector<uint8_t> before = CopyPage();
    songModel.patternMode = 1;
    ShowBarMarker(3);
    // Pattern mode is switched off again so that the second call is held back by the editor state
    // alone. One comparison at the end covers both calls.
    songModel.patternMode = 0;
    editorState = 1;
    ShowBarMarker(3);
    EXPECT_EQ(CopyPage(), before);
}

TEST_P(MainScreenTest, CountersAtTheirPlaces) {
    DrawCounters(TextColour());
    const ScreenLayout& l = screenLayout;
    // Eight characters of 16 pixels from each counter's x.
    EXPECT_GT(InkIn(l.clockCounterX, l.clockCounterY, l.clockCounterX + 127, l.clockCounterY + 15,
                    TextColour()),
              100);
    EXPECT_GT(InkIn(l.songCounterX, l.clockCounterY, l.songCounterX + 127, l.clockCounterY + 15,
                    TextColour()),
              100);
    // The locator digits use the small font, so the area is one glyph of 4 by 6 pixels.
    EXPECT_GT(InkIn(l.locatorDigitX, l.locatorDigitY - 1, l.locatorDigitX + 3, l.locatorDigitY + 4,
                    TextColour()),
              5);
}

TEST_P(MainScreenTest, LogoStaysInsideItsSize) {
    SetColour(TextColour());
    ClearDevice();
    // Without colour the background index is 1, while the cleared page holds 0. The page is
    // painted first, or the whole of it would count as part of the logo.
    if (!screenLayout.colourScreen) {
        SetFillStyle(FILL_SOLID, BackgroundColour());
        Bar(0, 0, GetMaxX(), GetMaxY());
    }
    SetColour(TextColour());
    DrawLogo(100, 100, 1, 1);
    int inside = 0, total = 0;
    for (int y = 0; y <= GetMaxY(); ++y)
        for (int x = 0; x <= GetMaxX(); ++x) {
            if (ScreenPixel(x, y) == BackgroundColour()) continue;
            ++total;
            inside += x >= 100 && x < 100 + LOGO_WIDTH && y >= 100 && y < 100 + LOGO_HEIGHT;
        }
    // The minimum keeps an empty drawing from passing, since zero pixels inside would also equal
    // zero in total.
    EXPECT_GT(total, 1000);
    EXPECT_EQ(inside, total);
    std::string path = std::string("/tmp/kal_logo_") + GetParam().name + ".png";
    // This second drawing is made for the screenshot and is not measured. The adapter's name in
    // the path keeps the four runs from overwriting each other's picture.
    DrawLogo(100, 200, 2, 2);
    EXPECT_TRUE(WriteScreenshot(path.c_str()));
}

INSTANTIATE_TEST_SUITE_P(Layouts, MainScreenTest,
                         ::testing::Values(VGA_SETUP, HERCULES_SETUP, EGA_MONO_SETUP, MCGA_SETUP),
                         [](const ::testing::TestParamInfo<AdapterSetup>& info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });
