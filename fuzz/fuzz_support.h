// Shared checks of the fuzz targets.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "song/model.h"
#include "song/song_check.h"

// Joins the chunks of a slot's bars in list order, so two tracks compare equal when their bytes
// match, however these are split over bars and chunks. A slot with no bars gives an empty vector.
inline std::vector<uint8_t> TrackBytes(int slot) {
    std::vector<uint8_t> bytes;
    for (BarNode* bar = songModel.barLists[slot]; bar != nullptr; bar = bar->next) {
        for (StreamChunk* c = bar->firstChunk; c != nullptr; c = c->next) {
            bytes.insert(bytes.end(), c->data, c->data + c->count);
        }
    }
    return bytes;
}

// Every used track is well formed and can be walked to its end item.
inline void RequireWellFormedTracks() {
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        if (songModel.trackHeaders[slot] == nullptr) continue;
        // The message counts tracks from 1, so slot 0 is reported as track 1.
        if (const char* problem = StreamInvariantProblem(slot)) {
            std::fprintf(stderr, "track %d: %s\n", slot + 1, problem);
            std::abort();
        }
        if (songModel.barLists[slot] == nullptr) continue;
        StreamCursor cursor = CursorAtStart(songModel.barLists[slot]);
        StreamItem item;
        // The walk stops at the end item or when the stream runs out, and the check below tells
        // the two apart.
        while (NextStreamItem(cursor, item) && item.first != STREAM_END_OF_TRACK) {
        }
        if (item.first != STREAM_END_OF_TRACK) std::abort();
    }
}
