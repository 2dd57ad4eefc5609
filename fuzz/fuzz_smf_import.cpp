// Fuzzes the Standard MIDI File import: any bytes either are refused with a
// reason and nothing written, or give a song of well-formed tracks whose
// files are those of the song alone and load back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fake_dos.h"
#include "fuzz/fuzz_support.h"
#include "song/smf_import.h"
#include "song/song_files.h"
#include "song/song_index.h"

namespace {

void RequireOnlySongFiles() {
    for (const std::string& name : FakeDosNames()) {
        if (name == "INDEX.KAL") continue;
        if (name.size() == 5 && name.compare(0, 2, "F.") == 0) continue;  // F.SIG, F.TRK, F.000
        std::fprintf(stderr, "a file outside the song: %s\n", name.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FakeDosClear();
    ResetSongModel();
    FreeSongList();
    engineSettings = EngineSettings{};
    songFiles = SongFileState{};
    const SongName name = MakeShortString<SONG_NAME_LENGTH>("F");

    SmfImportReport report;
    std::string error;
    if (!ImportSmf(data, size, name, report, error)) {
        if (error.empty()) std::abort();
        for (int slot = 0; slot < MAX_TRACKS; ++slot) {
            if (songModel.trackHeaders[slot] != nullptr) std::abort();
        }
        return 0;
    }
    RequireWellFormedTracks();
    std::vector<std::vector<uint8_t>> built;
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        const TrackHeader* h = songModel.trackHeaders[slot];
        if (h == nullptr) continue;
        if (h->barCount + 1 != CountBarNodes(slot)) std::abort();
        built.push_back(TrackBytes(slot));
    }
    if (SaveSong() != DOS_OK) std::abort();
    RequireOnlySongFiles();

    ResetSongModel();
    FreeSongList();
    BuildSongList();
    songModel.songName = name;
    if (!LoadSong(false) || songFiles.repairCount != 0) std::abort();
    std::vector<std::vector<uint8_t>> loaded;
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        if (songModel.trackHeaders[slot] != nullptr) loaded.push_back(TrackBytes(slot));
    }
    if (loaded != built) std::abort();
    ResetSongModel();
    FreeSongList();
    return 0;
}
