// Fuzzes the index, track header and signature readers: the input is split
// into index.kal, N.trk and N.sig of every song the index names. Loads end
// with well-formed tracks, and a saved song loads back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fake_dos.h"
#include "fuzz/fuzz_support.h"
#include "song/song_files.h"
#include "song/song_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FakeDosClear();
    ResetSongModel();
    FreeSongList();
    engineSettings = EngineSettings{};
    songFiles = SongFileState{};
    if (size < 2) return 0;
    // Two bytes split the rest into the three files: up to three index
    // records and a few bytes of a partial one, and the track header bytes.
    std::size_t indexBytes = (data[0] & 3u) * INDEX_RECORD_BYTES + (data[0] >> 2);
    std::size_t trackBytes = data[1];
    data += 2;
    size -= 2;
    indexBytes = indexBytes < size ? indexBytes : size;
    trackBytes = trackBytes < size - indexBytes ? trackBytes : size - indexBytes;
    const uint8_t* tracks = data + indexBytes;
    const uint8_t* signatures = tracks + trackBytes;
    const std::size_t signatureBytes = size - indexBytes - trackBytes;
    FakeDosPut(INDEX_FILE, data, indexBytes);

    BuildSongList();
    for (const SongListEntry* e = songIndex.songList; e != nullptr; e = e->next) {
        std::string trk = SongFileName(e->name, ".trk");
        if (trk.empty()) continue;
        FakeDosPut(trk, tracks, trackBytes);
        FakeDosPut(SongFileName(e->name, ".sig"), signatures, signatureBytes);
        for (int slot = 0; slot < MAX_TRACKS; ++slot) {
            static const uint8_t END[2] = {0x00, 0xFC};
            FakeDosPut(EventFileName(e->name, slot), END, sizeof END);
        }
    }
    for (const SongListEntry* e = songIndex.songList; e != nullptr; e = e->next) {
        songModel.songName = e->name;
        if (!LoadSong(false)) std::abort();
        RequireWellFormedTracks();
    }
    // The last song loaded goes back to disk and comes back the same.
    if (songIndex.songList != nullptr && IsSafeSongName(songModel.songName)) {
        uint8_t before[INDEX_RECORD_BYTES], after[INDEX_RECORD_BYTES];
        EncodeIndexRecord(IndexRecordOfSong(), before);
        if (SaveSong() != DOS_OK) std::abort();
        songFiles.repairCount = 0;
        if (!LoadSong(false)) std::abort();
        EncodeIndexRecord(IndexRecordOfSong(), after);
        if (std::memcmp(before, after, sizeof before) != 0) std::abort();
        RequireWellFormedTracks();
    }
    ResetSongModel();
    FreeSongList();
    return 0;
}
