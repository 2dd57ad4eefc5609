// The stream writing the test song writers share: bytes appended through the
// song store, timing with its overflows, whole bars and track headers.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/dosfs.h"
#include "song/engine_settings.h"
#include "song/model.h"
#include "song/song_index.h"

namespace songwriter {

inline void Append(uint8_t b) {
    if (!AppendStreamByte(b)) {
        std::fprintf(stderr, "test song writer: out of memory\n");
        std::exit(1);
    }
}

// One bar: items of (ticks since the previous item, message), closed with
// the rest of the bar's ticks and 0xF9.
struct Item {
    uint32_t ticks;
    std::vector<uint8_t> message;
};

inline void Wait(uint32_t ticks) {
    for (; ticks > STREAM_MAX_TIMING; ticks -= OVERFLOW_TICKS) Append(STREAM_TIMING_OVERFLOW);
    Append(static_cast<uint8_t>(ticks));
}

inline void AppendBar(uint16_t bar, const std::vector<Item>& items) {
    uint32_t at = 0;
    for (const Item& item : items) {
        Wait(item.ticks);
        for (uint8_t b : item.message) Append(b);
        at += item.ticks;
    }
    Wait(BarLengthTicks(bar) - at);
    Append(STREAM_END_OF_BAR);
    StartNewBar();
}

inline void BeginTrack(int slot, uint8_t channel, const char* comment) {
    TrackHeader* h = CreateTrack(slot);
    h->channel = channel;
    h->comment = MakeShortString<COMMENT_LENGTH>(comment);
    SetAppendTrack(slot);
}

inline void EndTrack(int slot) {
    AppendEndOfTrack();
    songModel.trackHeaders[slot]->barCount = static_cast<uint16_t>(CountBarNodes(slot) - 1);
    RecomputeContentMask(slot);
    RewindCursor(slot);
}

// A new empty song of this name with the settings a new song has.
inline void StartSong(const char* name) {
    CreateEmptySong(MakeShortString<SONG_NAME_LENGTH>(name));
    engineSettings = EngineSettings{};
}

// Saves the song in memory; false (said on stderr) when it cannot.
inline bool Save(const char* name) {
    RecountTracks();
    if (SaveSong() != DOS_OK) {
        std::fprintf(stderr, "test song writer: cannot save %s\n", name);
        return false;
    }
    return true;
}

}  // namespace songwriter
