#include "transport/transport_commands.h"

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
