// The bar commands of the main screen, on the grid cell under the pointer:
// Del removes the bar, Ins puts in empty bars (or makes a track on an empty
// row), F4 empties the bar. They draw what they changed.
#pragma once

#include "song/bar_operations.h"

// Tracks 1-16. ASK_TRACK_DELETION: the bar is the track's only one, and the
// caller asks whether to delete the track.
DeleteResult DeleteBarAt(int track, int bar);
void InsertBarsAt(int track, int bar);
void EmptyBarAt(int track, int bar);
