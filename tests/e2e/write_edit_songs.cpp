// Writes the songs of the event editing tests into DIR/kal, beside the demo
// library, through the song store as the program writes them.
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

using songwriter::BeginTrack;
using songwriter::EndTrack;
using songwriter::Save;
using songwriter::StartSong;

// An item of a bar: its tick in the bar and its message.
struct Item {
    uint32_t tick;
    std::vector<uint8_t> message;
};

void AppendBar(uint16_t bar, const std::vector<Item>& items) {
    std::vector<songwriter::Item> steps;
    uint32_t at = 0;
    for (const Item& item : items) {
        steps.push_back({item.tick - at, item.message});
        at = item.tick;
    }
    songwriter::AppendBar(bar, steps);
}

std::vector<uint8_t> On(uint8_t channel, uint8_t key, uint8_t velocity) {
    return {static_cast<uint8_t>(0x90 | channel), key, velocity};
}

// Track 1 PIANO: C4 and E4 in bar 1, G4 from tick 120 of bar 2 for half a
// bar, bar 3 empty, C5 in bar 4. Track 2 VALUES: a program change, channel
// pressure, a pitch bend and two controllers. Track 3 LEER: two empty bars.
// Track 4 a mix track, track 5 a looping one. Track 6 EDGE: notes 0 and
// 127, transposed by +5.
bool MakeEdit() {
    StartSong("EDIT");
    BeginTrack(0, 0, "PIANO");
    AppendBar(
        1, {{0, On(0, 60, 100)}, {120, On(0, 60, 0)}, {240, On(0, 64, 90)}, {360, On(0, 64, 0)}});
    AppendBar(2, {{120, On(0, 67, 80)}, {360, On(0, 67, 0)}});
    AppendBar(3, {});
    AppendBar(4, {{120, On(0, 72, 70)}, {180, On(0, 72, 0)}});
    EndTrack(0);
    BeginTrack(1, 1, "VALUES");
    AppendBar(1, {{0, {0xC1, 0x05}},
                  {120, {0xD1, 0x40}},
                  {240, {0xE1, 0x00, 0x50}},
                  {360, {0xB1, 0x07, 0x64}}});
    AppendBar(2, {{0, {0xB1, 0x0A, 0x40}}});
    EndTrack(1);
    BeginTrack(2, 2, "LEER");
    AppendBar(1, {});
    AppendBar(2, {});
    EndTrack(2);
    BeginTrack(3, 3, "MIX VOLUME");
    AppendBar(1, {{0, {0xB3, 0x07, 0x50}}});
    EndTrack(3);
    BeginTrack(4, 4, "LOOP");
    AppendBar(1, {{0, On(4, 50, 60)}, {60, On(4, 50, 0)}});
    EndTrack(4);
    songModel.trackHeaders[4]->loop = 1;
    BeginTrack(5, 5, "EDGE");
    AppendBar(1,
              {{0, On(5, 0, 40)}, {60, On(5, 0, 0)}, {240, On(5, 127, 40)}, {300, On(5, 127, 0)}});
    EndTrack(5);
    songModel.trackHeaders[5]->transpose = 5;
    return Save("EDIT");
}

// A track of 999 bars with a note in its last bar.
bool MakeLong() {
    StartSong("LANG");
    BeginTrack(0, 0, "LANG");
    for (uint16_t bar = 1; bar < 999; ++bar) AppendBar(bar, {});
    AppendBar(999, {{0, On(0, 60, 64)}, {120, On(0, 60, 0)}});
    EndTrack(0);
    return Save("LANG");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::puts("Usage: write_edit_songs DIR (writes into DIR/kal)");
        return 2;
    }
    DosResetDrives();
    DosMapDrive('C', std::filesystem::absolute(std::filesystem::path(argv[1]) / "kal").string());
    ResetSongModel();
    BuildSongList();
    const bool ok = MakeEdit() && MakeLong();
    ResetSongModel();
    FreeSongList();
    return ok ? 0 : 1;
}
