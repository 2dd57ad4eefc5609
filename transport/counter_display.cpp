// The position counter: the song time as a clock (metronome off) or bar and
// beat from the dispatcher's counters (metronome on), and the conversions
// between song time and bar and beat for the song in memory.
#include <cstdio>
#include <cstring>

#include "mpu/dispatch.h"
#include "mpu/play_stream.h"
#include "platform/clock.h"
#include "shell/screen/layout.h"
#include "shell/screen/main_screen.h"
#include "shell/screen/text.h"
#include "shell/screen/track_table.h"
#include "song/engine_settings.h"
#include "transport/transport.h"
#include "transport/transport_commands.h"

namespace {

constexpr int LARGE_CHAR_WIDTH = 16;
constexpr int CLOCK_CHARS = 8;
constexpr int BAR_ROW = 2, BEAT_ROW = 3;

// Erases by overdrawing: the old character is drawn again in the panel's fill colour before the
// new one goes on top. oldChar must therefore be what stands on the screen, or its pixels remain.
void DrawClockCharacter(int i, char oldChar, char newChar) {
    const int x = screenLayout.songCounterX + i * LARGE_CHAR_WIDTH;
    const int y = screenLayout.clockCounterY;
    DrawLargeText(x, y, std::string_view(&oldChar, 1), PanelFillColour());
    DrawLargeText(x, y, std::string_view(&newChar, 1), TextColour());
}

// Redraws only the characters that differ, from the eighth down to the first.
void DrawClockChanges(const char* text) {
    for (int i = CLOCK_CHARS - 1; i >= 0; --i)
        if (transportRun.shownClock[i] != text[i])
            DrawClockCharacter(i, transportRun.shownClock[i], text[i]);
    // previousClock takes the old text before the next copy overwrites shownClock. That copy
    // includes the terminator, as shownClock is later drawn as a string.
    std::memcpy(transportRun.previousClock, transportRun.shownClock,
                sizeof transportRun.shownClock);
    std::memcpy(transportRun.shownClock, text, CLOCK_CHARS + 1);
}

void DrawBarField(uint16_t bar) {
    char text[8];
    // The remainder keeps the text to three columns: 7 gives "  7" and 1000 gives "  0".
    std::snprintf(text, sizeof text, "%3u", static_cast<unsigned>(bar % 1000));
    DrawParameterValue(PARAMETER_LEFT, BAR_ROW, text, TextColour());
}

void DrawBeatField(uint16_t beat) {
    char text[8];
    std::snprintf(text, sizeof text, "%2u", static_cast<unsigned>(beat == 0 ? 1 : beat % 100));
    DrawParameterValue(PARAMETER_LEFT, BEAT_ROW, text, TextColour());
}

}  // namespace

uint32_t ReadClock() {
    return TimeOfDayHundredths();
}

MeterTempo CurrentMeter() {
    return MeterTempo{engineSettings.beatsPerBar, engineSettings.beatUnit, engineSettings.tempo};
}

// Null in pattern mode, so that SongTimeAt and PositionAt then pass on CurrentMeter without the
// song's signature changes. Both conversions take their list here and so work from the same one.
const SignatureNode* ActiveSignatureList() {
    return songModel.patternMode ? nullptr : songModel.signatureList;
}

uint32_t SongTimeAt(uint16_t bar, uint16_t beat) {
    return SongTimeAtHundredths(ActiveSignatureList(), CurrentMeter(), bar, beat);
}

BarBeatTick PositionAt(uint32_t timeHundredths) {
    return PositionAtHundredths(ActiveSignatureList(), CurrentMeter(), timeHundredths,
                                TimebaseTicks());
}

void DrawClockText(const char* text) {
    DrawClockChanges(text);
}

void RedrawCounters() {
    char shown[CLOCK_CHARS + 1];
    std::memcpy(shown, transportRun.shownClock, sizeof shown);
    // shownClock is set to zeros so that DrawClockChanges sees a difference wherever the real text
    // has another character. For "01:20:00" it draws the 1 and the 2; the rest is not drawn and
    // must already stand on the screen. The call also puts shownClock back.
    std::memcpy(transportRun.shownClock, "00:00:00", sizeof shown);
    DrawClockChanges(shown);
    RedrawLocatorCounter();
}

void DrawBarAndBeat() {
    transportPanel.barCounter = dispatchState.barCounter;
    transportPanel.beatCounter = static_cast<uint8_t>(dispatchState.beatCounter);
    DrawBarField(dispatchState.barCounter);
    DrawBeatField(dispatchState.beatCounter);
    transportRun.previousBar = dispatchState.barCounter;
    transportRun.previousBeat = dispatchState.beatCounter;
}

void ResetTimeDisplay() {
    transportRun.startClock = ReadClock();
    songModel.positionTime = 0;
    if (engineSettings.metronomeOn) {
        DrawBarAndBeat();
    } else {
        // Erase whatever was drawn, then the zero time.
        DrawLargeText(screenLayout.songCounterX, screenLayout.clockCounterY,
                      transportRun.shownClock, PanelFillColour());
        DrawLargeText(screenLayout.songCounterX, screenLayout.clockCounterY, "00:00:00",
                      TextColour());
    }
    // Reset after the drawing above, which needs the old shownClock to erase it. With the
    // metronome on, the texts are reset without being drawn.
    std::strcpy(transportRun.shownClock, "00:00:00");
    std::strcpy(transportRun.previousClock, "00:00:00");
}

void StartClockAt() {
    // Backdates the start so that the count resumes from positionTime: clock 5000 and position
    // 1200 give 3800, and at clock 5100 UpdateCounterDisplay gets 1300.
    transportRun.startClock = ReadClock() - songModel.positionTime;
}

void UpdateCounterDisplay() {
    if (engineSettings.transportState == TRANSPORT_STOPPED) return;
    // The position is kept up to date with the metronome on as well, though the clock text is then
    // not drawn. While stopped, the early return leaves it as it was.
    songModel.positionTime = ReadClock() - transportRun.startClock;
    char text[CLOCK_CHARS + 1];
    ClockTextOf(songModel.positionTime, text);
    if (!engineSettings.metronomeOn) {
        DrawClockChanges(text);
        return;
    }
    const uint16_t bar = dispatchState.barCounter, beat = dispatchState.beatCounter;
    if (bar != transportRun.previousBar) {
        DrawBarField(bar);
        transportPanel.barCounter = bar;
        transportRun.previousBar = bar;
    }
    if (beat != transportRun.previousBeat) {
        DrawBeatField(beat);
        transportPanel.beatCounter = static_cast<uint8_t>(beat);
        transportRun.previousBeat = beat;
    }
}

void FollowBarOnGrid(uint16_t bar) {
    ShowBarPage(bar);
    // Read after ShowBarPage so that displayPage records the page as that call leaves it.
    transportRun.displayPage = mainScreen.firstVisibleBar;
    ShowBarMarker(bar);
}
