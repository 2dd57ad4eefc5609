// The transport's entry points as the main loop and the mouse reach them.
// Play and locate are in transport_control.cpp and relocation.cpp; the
// record and mix commands belong to the record workflow.
#include "transport/transport_commands.h"

#include "mpu/dispatch.h"
#include "mpu/play_stream.h"
#include "shell/screen/layout.h"
#include "shell/screen/main_screen.h"
#include "song/engine_settings.h"
#include "song/model.h"
#include "song/pattern_memory.h"
#include "transport/transport.h"

namespace {

constexpr int FIELD_SYNC_SOURCE = 7;
constexpr uint16_t SYNC_SOURCES = 4;

}  // namespace

void StartRecordingTake() {}
void ArmRecording() {}

void TogglePatternLoop() {
    if (engineSettings.transportState != TRANSPORT_STOPPED) return;
    // The loop plays the pattern as it is now; it is never rebuilt while it plays.
    if (!CopyPatternTrackToBytes()) return;
    playStream.patternLoopStart = patternMemory.patternBytes;
    playStream.patternTrack = static_cast<uint8_t>(patternMemory.patternTrack);
    PlayPattern();
}

void PrepareLocatorLoopPlay() {
    const uint32_t start =
        songModel.locatorMemories[transportPanel.loopStartLocator % LOCATOR_MEMORIES];
    const uint32_t end =
        songModel.locatorMemories[transportPanel.loopEndLocator % LOCATOR_MEMORIES];
    // A stretch of no length would end each pass as it starts.
    transportRun.locatorLoopPlay = end > start ? 1 : 0;
    transportRun.loopPassCount = 0;
}

void StepTransportField(int field, bool plus) {
    if (field == FIELD_SYNC_SOURCE) {
        if (engineSettings.transportState != TRANSPORT_STOPPED) return;
        uint16_t source = engineSettings.syncSource > SYNC_MASTER ? 0 : engineSettings.syncSource;
        source = static_cast<uint16_t>((source + (plus ? 1 : SYNC_SOURCES - 1)) % SYNC_SOURCES);
        engineSettings.syncSource = source;
        MarkEngineSettingsChanged();
        SetSyncSource();
        DrawSyncName(TextColour());
        return;
    }
    StepPanelField(field, plus);
}

RecordArmState recordArm;

bool SongHasDataFromCurrentBar() {
    if (songModel.loopCount > 0) return true;
    for (const TrackHeader* header : songModel.trackHeaders)
        if (header && header->barCount >= transportPanel.barCounter) return true;
    return false;
}

bool RecordingArmed() {
    return recordArm.recordArmed;
}

void ShowWindPosition(uint16_t bar, uint32_t timeHundredths, bool byBar) {
    if (byBar) {
        dispatchState.barCounter = bar;
        dispatchState.beatCounter = 1;
    } else {
        char text[9];
        ClockTextOf(timeHundredths, text);
        DrawClockText(text);
        // Bar and beat follow the time as it passes them.
        const BarBeatTick p = PositionAt(timeHundredths);
        if (p.bar == transportPanel.barCounter && p.beat == transportPanel.beatCounter) return;
        dispatchState.barCounter = p.bar;
        dispatchState.beatCounter = p.beat;
    }
    DrawBarAndBeat();
    FollowBarOnGrid(dispatchState.barCounter);
}

uint16_t SongLengthBars() {
    uint16_t length = 0;
    for (const TrackHeader* header : songModel.trackHeaders)
        if (header && header->barCount > length) length = header->barCount;
    return length;
}

uint32_t SongTimeAtBar(uint16_t bar) {
    return SongTimeAt(bar, 1);
}

uint16_t BarAtTime(uint32_t timeHundredths) {
    return PositionAt(timeHundredths).bar;
}
