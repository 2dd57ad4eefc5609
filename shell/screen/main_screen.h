// The main screen: its elements, each with its own drawing operation so that
// a Part can redraw the one it changed.
#pragma once

#include <cstdint>
#include <string_view>

// Menu bar titles: text column and word, as the hit-testing uses them.
struct MenuTitle {
    int column;
    const char* word;
};
constexpr int MENU_TITLES = 5;
constexpr MenuTitle MENU_BAR[MENU_TITLES] = {
    {3, "CREATE"}, {11, "LOAD"}, {17, "SAVE"}, {23, "OPTIONS"}, {32, "MIX"}};
constexpr int MENU_TITLE_Y = 3;
constexpr int MENU_BAR_LINE_Y = 14;

constexpr int LEGEND_X = 40;
constexpr int LEGEND_Y = 338;
constexpr const char* LEGEND_COLOUR =
    "F1-Start F2-End F3-Copy F4-Delete F5-Key in F6-Auto F7-Punch F8-Quit";
constexpr const char* LEGEND_MONOCHROME =
    "F1-Start F2-End F3-Copy F4-Delete F5-Key in F6-Auto F7-Punch F8-Quit F9-Dispatch";

// Locator boxes under the counter frame.
constexpr int LOCATOR_BOXES = 10;
constexpr int LOCATOR_BOX_TOP = 275, LOCATOR_BOX_BOTTOM = 285;
constexpr int LOCATOR_BOX_WIDTH = 15, LOCATOR_BOX_GAP = 2;
// Locator memory buttons.
constexpr int MEMORY_BUTTON_TOP = 300, MEMORY_BUTTON_BOTTOM = 330;
// Transport buttons (STOP, PLAY/RECORD), drawn 7 lines above their mouse
// rows 284-309 as the pointer's hot spot lies below its tip.
constexpr int TRANSPORT_BUTTON_TOP = 277, TRANSPORT_BUTTON_BOTTOM = 302;
constexpr int STOP_BUTTON_OFFSET = 0, PLAY_BUTTON_OFFSET = 58, TRANSPORT_BUTTON_WIDTH = 50;
// Bar-count row (mouse rows 263-273).
constexpr int BAR_COUNT_ROW_TOP = 256, BAR_COUNT_ROW_BOTTOM = 266;
constexpr int PATTERN_LINE_TOP = 243, PATTERN_LINE_BOTTOM = 252;
// Parameter panel boxes.
constexpr int PARAMETER_ROW_STEP = 15, PARAMETER_ROW_HEIGHT = 12;
constexpr int LEFT_LABEL_WIDTH = 65, RIGHT_LABEL_WIDTH = 60, VALUE_BOX_WIDTH = 30;
constexpr int LEFT_GROUP_ROWS = 4, RIGHT_GROUP_ROWS = 3;
enum ParameterGroup : int { PARAMETER_LEFT = 0, PARAMETER_RIGHT = 1 };
// Rows of the groups: left TRACK, LEAD-IN, BAR NUM, BEAT NUM; right
// METRONOME, TEMPO, TIME SIG.
constexpr const char* LEFT_LABELS[LEFT_GROUP_ROWS] = {"  TRACK", " LEAD-IN", " BAR NUM",
                                                      "BEAT NUM"};
constexpr const char* RIGHT_LABELS[RIGHT_GROUP_ROWS] = {"METRONOME", "TEMPO", "TIME SIG"};
constexpr const char* SYNC_NAMES[4] = {"INTERNAL", "EXT. FSK", "EXT. MIDI", "MASTER"};

// What the transport panel shows: the transport keeps its counters and mode
// here as it runs, the commands set the mode, the track and the locators,
// and the main screen draws them.
struct TransportPanel {
    uint8_t transportPanelMode = 4;  // 1 play, 2 record, 4 stop
    uint16_t recordTrack = 1;        // "  TRACK": the track a take goes to
    uint16_t barCounter = 1;         // " BAR NUM": the current bar
    uint8_t beatCounter = 0;         // "BEAT NUM"; 0 before the first beat shows as 1
    uint8_t currentLocator = 0;      // 0-9, the slot the panel works on
    uint16_t patternBarCount = 1;    // bar-count row, field 1
    uint8_t loopStartLocator = 0;    // bar-count row, fields 2 and 3
    uint8_t loopEndLocator = 1;
};
extern TransportPanel transportPanel;

// The whole screen, in the order of its elements.
void DrawMainScreen(int textColour);

void DrawMenuBar();
void DrawFunctionKeyLegend();
void DrawPanelFrames();  // transport panel and counter frame
// The inside of the panel frames: what erases a counter's characters.
int PanelFillColour();
void DrawLocatorBoxes();
void DrawLocatorBox(int slot);
void DrawTransportButtons();
void DrawPlaySymbol(int x, int y, int colour);
void DrawRecordSymbol(int x, int y, int colour);
void DrawStopSymbol(int x, int y, int colour);
void DrawMemoryButtons();
void DrawSeparators();
void DrawPanelLogo();
void DrawBarCountRow();
// The line above it while a pattern is worked on or selected:
// "PAT=" name, "N=" bars, "M=" signature.
void DrawPatternLine();
// Bar-count row fields, by number 1-3: their left and right pixel columns.
void BarCountField(int field, int& left, int& right);
void DrawParameterPanel();
// The values of the parameter panel from the engine settings and the song.
void DrawParameterValues();
// One value box, cleared and written in the small font.
void DrawParameterValue(ParameterGroup group, int row, std::string_view text, int colour);
void DrawSyncName(int colour);
// Both "00:00:00" counters and the locator digit.
void DrawCounters(int textColour);
