// Writes the song of the track command tests into DIR/kal, beside the demo
// library, through the song store as the program writes them. TRACKS, in
// 4/4 (480 ticks a bar):
//   track 1 "MIXED": channel 1 and channel 10 notes and a system exclusive
//            message in bar 1, a channel 1 note in bar 2;
//   track 2 "RANGE", channel 2: notes 48 and 72 in bar 1;
//   track 3 "HELD", channel 3: note 64 from bar 1 to bar 3, note 67 in bar 4;
//   track 4 "TRANS", channel 4: note 65 from bar 1 to bar 3.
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

using namespace songwriter;

uint8_t On(uint8_t channel) {
    return static_cast<uint8_t>(0x90 | channel);
}

bool MakeTracks() {
    CreateEmptySong(MakeShortString<SONG_NAME_LENGTH>("TRACKS"));
    engineSettings = EngineSettings{};
    AppendSignature(1, 4, 4, 120);

    BeginTrack(0, 0, "MIXED");
    AppendBar(1, {{0, {On(0), 60, 100}},
                  {120, {On(0), 60, 0}},
                  {120, {0xF0, 0x43, 0x10, 0xF7}},
                  {120, {On(9), 36, 90}},
                  {60, {On(9), 36, 0}}});
    AppendBar(2, {{0, {On(0), 62, 100}}, {120, {On(0), 62, 0}}});
    EndTrack(0);

    BeginTrack(1, 1, "RANGE");
    AppendBar(1, {{0, {On(1), 48, 100}},
                  {120, {On(1), 48, 0}},
                  {120, {On(1), 72, 100}},
                  {120, {On(1), 72, 0}}});
    EndTrack(1);

    BeginTrack(2, 2, "HELD");
    AppendBar(1, {{0, {On(2), 64, 100}}});
    AppendBar(2, {});
    AppendBar(3, {{0, {On(2), 64, 0}}});
    AppendBar(4, {{0, {On(2), 67, 100}}, {120, {On(2), 67, 0}}});
    EndTrack(2);

    BeginTrack(3, 3, "TRANS");
    AppendBar(1, {{0, {On(3), 65, 100}}});
    AppendBar(2, {});
    AppendBar(3, {{0, {On(3), 65, 0}}});
    EndTrack(3);

    RecountTracks();
    if (SaveSong() != DOS_OK) {
        std::fprintf(stderr, "write_track_songs: cannot save TRACKS\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::puts("Usage: write_track_songs DIR (writes into DIR/kal)");
        return 2;
    }
    DosResetDrives();
    DosMapDrive('C', std::filesystem::absolute(std::filesystem::path(argv[1]) / "kal").string());
    ResetSongModel();
    BuildSongList();
    const bool ok = MakeTracks();
    ResetSongModel();
    FreeSongList();
    return ok ? 0 : 1;
}
