// The bar buffer of the bar editor: up to MAX_BUFFERED_BARS (track, bar)
// pairs in the order they were collected, the first the head. Bar operations
// keep it in step with the tracks, so that no entry names a bar that moved
// or is gone.
#pragma once

#include <cstdint>

#include "song/model.h"

// Tracks here are numbers 1 to 16.
bool BarBuffered(uint16_t track, uint16_t bar);
// Appends the bar; false when it is buffered already or the buffer is full.
bool BufferBar(uint16_t track, uint16_t bar);
// The head, or {0, 0} when the buffer is empty.
BarRef BufferHead();
void DropBufferHead();
void DropBufferedBar(uint16_t track, uint16_t bar);
// Every entry of the track (it was deleted).
void DropBufferedTrack(uint16_t track);
// count bars were inserted before bar position of the track: entries from
// there on move back.
void ShiftBufferedBarsBack(uint16_t track, uint16_t position, uint16_t count);
// Bar `bar` of the track was removed: its entry goes, later ones move forward.
void CloseBufferedGap(uint16_t track, uint16_t bar);
void ClearBarBuffer();
