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

TransportPosition transportPosition;

bool SongHasDataFromCurrentBar() {
    if (songModel.loopCount > 0) return true;
    for (const TrackHeader* header : songModel.trackHeaders)
        if (header && header->barCount >= transportPosition.currentBar) return true;
    return false;
}

bool RecordingArmed() {
    return transportPosition.recordingArmed;
}
