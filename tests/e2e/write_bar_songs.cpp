// Writes the songs of the bar editing tests into DIR/kal, beside the demo
// library, through the song store as the program writes them. Every bar of
// BARS is told apart by its note: track t holds key 20 t + 30 + bar.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/dosfs.h"
#include "song/engine_settings.h"
#include "song/model.h"
#include "song/song_files.h"
#include "song/song_index.h"
#include "tests/e2e/song_writer.h"

namespace {

constexpr uint8_t QUARTER = 120;

using namespace songwriter;

uint8_t On(uint8_t channel) {
    return static_cast<uint8_t>(0x90 | channel);
}

// A quarter note of key at the start of the bar.
std::vector<Item> QuarterNote(uint8_t channel, uint8_t key) {
    return {{0, {On(channel), key, 100}}, {QUARTER, {On(channel), key, 0}}};
}

// 4/4 for four bars, then 3/4. Tracks 1 and 2: eight bars with a quarter
// note each; track 3: three bars. Track 4: a note held from bar 2 into bar
// 4 and one from bar 3 into bar 5, over six bars.
bool MakeBars() {
    StartSong("BARS");
    AppendSignature(1, 4, 4, 120);
    AppendSignature(5, 3, 4, 120);
    const uint16_t lengths[3] = {8, 8, 3};
    for (int slot = 0; slot < 3; ++slot) {
        const auto channel = static_cast<uint8_t>(slot);
        BeginTrack(slot, channel, slot == 2 ? "SHORT" : "NOTES");
        for (uint16_t bar = 1; bar <= lengths[slot]; ++bar)
            AppendBar(bar, QuarterNote(channel, static_cast<uint8_t>(20 * slot + 30 + bar)));
        EndTrack(slot);
    }
    const uint8_t ch = 3;
    BeginTrack(3, ch, "HELD");
    AppendBar(1, QuarterNote(ch, 36));
    AppendBar(2, {{240, {On(ch), 48, 90}}});
    AppendBar(3, {{0, {On(ch), 50, 80}}});
    AppendBar(4, {{120, {On(ch), 48, 0}}});
    AppendBar(5, {{60, {On(ch), 50, 0}}});
    AppendBar(6, QuarterNote(ch, 38));
    EndTrack(3);
    return Save("BARS");
}

// Sixteen tracks of four bars, a note in the first bar of each.
bool MakeFull() {
    StartSong("FULL");
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        const auto channel = static_cast<uint8_t>(slot);
        BeginTrack(slot, channel, "FULL");
        AppendBar(1, QuarterNote(channel, static_cast<uint8_t>(40 + slot)));
        for (uint16_t bar = 2; bar <= 4; ++bar) AppendBar(bar, {});
        EndTrack(slot);
    }
    return Save("FULL");
}

// A song with a signature change and a LOOP track.
bool MakeLooping() {
    StartSong("LOOPSIG");
    AppendSignature(1, 4, 4, 120);
    AppendSignature(3, 3, 4, 120);
    BeginTrack(0, 0, "NOTES");
    for (uint16_t bar = 1; bar <= 4; ++bar) AppendBar(bar, QuarterNote(0, 60));
    EndTrack(0);
    BeginTrack(1, 1, "LOOP");
    AppendBar(1, QuarterNote(1, 64));
    EndTrack(1);
    songModel.trackHeaders[1]->loop = 1;
    return Save("LOOPSIG");
}

// A track of 999 bars and one of three.
bool MakeLong() {
    StartSong("LONG");
    BeginTrack(0, 0, "LONG");
    AppendBar(1, QuarterNote(0, 60));
    for (uint16_t bar = 2; bar <= 999; ++bar) AppendBar(bar, {});
    EndTrack(0);
    BeginTrack(1, 1, "SHORT");
    for (uint16_t bar = 1; bar <= 3; ++bar) AppendBar(bar, QuarterNote(1, 62));
    EndTrack(1);
    return Save("LONG");
}

// A signature change at bar 3; track 2 has a single bar.
bool MakeOneBar() {
    StartSong("ONEBAR");
    AppendSignature(1, 4, 4, 120);
    AppendSignature(3, 3, 4, 120);
    BeginTrack(0, 0, "NOTES");
    for (uint16_t bar = 1; bar <= 4; ++bar) AppendBar(bar, QuarterNote(0, 60));
    EndTrack(0);
    BeginTrack(1, 1, "ONE");
    AppendBar(1, QuarterNote(1, 64));
    EndTrack(1);
    return Save("ONEBAR");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::puts("Usage: write_bar_songs DIR (writes into DIR/kal)");
        return 2;
    }
    DosResetDrives();
    DosMapDrive('C', std::filesystem::absolute(std::filesystem::path(argv[1]) / "kal").string());
    ResetSongModel();
    BuildSongList();
    const bool ok = MakeBars() && MakeFull() && MakeLooping() && MakeLong() && MakeOneBar();
    ResetSongModel();
    FreeSongList();
    return ok ? 0 : 1;
}
