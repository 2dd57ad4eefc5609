#include "transport/transport_commands.h"

#include "song/model.h"

MixPanelState mixPanel;

void PlaySong() {}
void StartRecordingTake() {}
void ArmRecording() {}
void ArmPatternRecording() {}
void TogglePatternLoop() {}
void PrepareLocatorLoopPlay() {}
void LocateToStart() {}
void LocateToEnd() {}
void LocateToReceivedSongPosition() {}
void LocatePosition(uint32_t) {}
void StepTransportField(int, bool) {}
void KeyInTransportField(int) {}
void StepBarCountField(int, bool) {}
void KeyInBarCountField(int) {}
void OpenMixPanel() {}
void CloseMixPanel() {}
void UpdateMixPanel() {}

TransportPanel transportPanel;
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

void ShowWindPosition(uint16_t, uint32_t, bool) {}

uint16_t SongLengthBars() {
    uint16_t length = 0;
    for (const TrackHeader* header : songModel.trackHeaders)
        if (header && header->barCount > length) length = header->barCount;
    return length;
}

uint32_t SongTimeAtBar(uint16_t bar) {
    uint32_t time = 0;
    for (uint16_t b = 1; b < bar; ++b) {
        const SignatureNode* s = SignatureAtBar(b);
        time += s ? BarDuration(s->numerator, s->denominator, s->tempo) : BarDuration(0, 0, 0);
    }
    return time;
}

uint16_t BarAtTime(uint32_t timeHundredths) {
    uint16_t bar = 1;
    while (bar < 0xFFFF && SongTimeAtBar(static_cast<uint16_t>(bar + 1)) <= timeHundredths) ++bar;
    return bar;
}
