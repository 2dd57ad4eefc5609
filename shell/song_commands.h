// Loading a song chosen in the LOAD menu, and what a load sends to the
// interface and the instruments.
#pragma once

// Loads the song at a 1-based position of the song list, with the question
// about modified tracks, the message line and the redraw.
void LoadSelectedSong(int position);

// Connects the song store's load steps to the interface driver and screen.
void InstallSongLoadHooks();
