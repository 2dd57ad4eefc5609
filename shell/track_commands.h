// The commands on whole tracks as the main loop reaches them: comments, the
// track-table columns, deletion and the splits. They prompt, draw and talk
// to the interface; what they change in the song is the model's (song/).
// Until they are built each one is an empty operation.
#pragma once

void DeleteCommentCharacter(int track);
void AppendToComment(int track);
void KeyInComment(int track);
void StepTrackColumn(int track, int column, bool plus);
void KeyInTrackColumn(int track, int column);
void DeleteTrackWithPrompt(int track);
void NoteSplitTrack(int track);
void DispatchTrackByChannel(int track);
// A digit typed while the song plays, for the tracks; the key table gives
// digits no command yet.
void TrackDigitKey(int digit);
