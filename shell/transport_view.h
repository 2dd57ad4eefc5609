// The shell's side of the transport's view: the mouse and the items under
// the pointer while a run holds the main line, and what a run or a song
// load leaves to the pending key.
#pragma once

#include "transport/transport_commands.h"
#include "transport/transport_view.h"

// The view the shell registers with the transport.
TransportView ShellTransportView();

// What a run left to the pending key: the command key dropped, or the play
// command posted again.
void TakePlayOutcome(const PlayOutcome& outcome);

// The transport's preparation of a loaded song; the news of MIDI IN that came
// before the load are forgotten with it.
void PrepareTransportForLoadedSong();
