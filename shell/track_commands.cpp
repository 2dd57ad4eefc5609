#include "shell/track_commands.h"

void DeleteCommentCharacter(int) {}
void AppendToComment(int) {}
void KeyInComment(int) {}
void StepTrackColumn(int, int, bool) {}
void KeyInTrackColumn(int, int) {}
void DeleteTrackWithPrompt(int) {}
void NoteSplitTrack(int) {}
void DispatchTrackByChannel(int) {}
void TrackDigitKey(int) {}
