// The model song of the song store and undo benchmarks: 16 tracks, one a
// channel, of full 4/4 bars.
#pragma once

#include <cstdint>

#include "song/model.h"

// bars bars of notesPerBar notes each (30 ticks on, none off; 16 fill a 4/4
// bar) on every track; with lastBarEmpty the last bar holds no notes.
inline void AppendBenchTracks(int bars, int notesPerBar, bool lastBarEmpty) {
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        TrackHeader* header = CreateTrack(slot);
        header->channel = static_cast<uint8_t>(slot);
        songModel.appendTrack = static_cast<uint8_t>(slot);
        songModel.appendCursor = StreamCursor{};
        for (int bar = 1; bar <= bars; ++bar) {
            if (lastBarEmpty && bar == bars) {
                AppendEmptyBar(BarLengthTicks(static_cast<uint16_t>(bar)));
                continue;
            }
            for (int n = 0; n < notesPerBar; ++n) {
                const uint8_t key = static_cast<uint8_t>(48 + n);
                const uint8_t on[] = {0x00, static_cast<uint8_t>(0x90 | slot), key, 0x64};
                const uint8_t off[] = {0x1E, static_cast<uint8_t>(0x90 | slot), key, 0x00};
                for (uint8_t b : on) AppendStreamByte(b);
                MarkEventClass(on[1]);
                for (uint8_t b : off) AppendStreamByte(b);
            }
            AppendStreamByte(0x00);
            AppendStreamByte(STREAM_END_OF_BAR);
            StartNewBar();
        }
        AppendEndOfTrack();
        header->barCount = static_cast<uint16_t>(bars);
        RewindCursor(slot);
    }
    RecountTracks();
}
