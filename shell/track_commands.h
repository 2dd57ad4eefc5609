// The commands on whole tracks as the main loop reaches them: comments, the
// track-table columns, deletion and the splits. They prompt, draw and talk
// to the interface; what they change in the song is the model's (song/).
// Tracks are numbered 1 to 16 here.
#pragma once

// Start-up: the model silences a track through the play stream.
void InstallTrackEditHooks();

void DeleteCommentCharacter(int track);
void AppendToComment(int track);
void KeyInComment(int track);
void StepTrackColumn(int track, int column, bool plus);
void KeyInTrackColumn(int track, int column);
// F4, F10 and F9. They free and relink streams, so while the song plays
// they are refused with a message.
void DeleteTrackWithPrompt(int track);
void NoteSplitTrack(int track);
void DispatchTrackByChannel(int track);
// The refusal of those three during a run, for a track that exists.
void RefuseWhilePlaying(int track);
// A digit typed while the song plays, for the tracks; the key table gives
// digits no command yet.
void TrackDigitKey(int digit);
// Alt+Backspace (redo false) and Shift+Alt+Backspace, Ctrl+Z and Ctrl+Y:
// the song as before the last command, or after the one undone; while the
// song plays nothing happens.
void UndoCommand(bool redo);
