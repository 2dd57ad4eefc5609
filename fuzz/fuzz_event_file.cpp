// Fuzzes the event-file reader: any bytes load as a well-formed stream, and
// that stream saves and loads again unchanged, without repairs.
#include <cstddef>
#include <cstdint>

#include "fuzz/fake_dos.h"
#include "fuzz/fuzz_support.h"
#include "song/song_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FakeDosClear();
    ResetSongModel();
    engineSettings = EngineSettings{};
    songFiles = SongFileState{};
    // The first byte picks the signature that repaired bars are filled to.
    if (size > 0) {
        engineSettings.beatsPerBar = static_cast<uint8_t>(1 + data[0] % 16);
        engineSettings.beatUnit = static_cast<uint8_t>(1u << ((data[0] >> 4) & 3));
        ++data;
        --size;
    }
    const SongName name = MakeShortString<SONG_NAME_LENGTH>("F");
    uint8_t record[TRACK_RECORD_BYTES] = {};
    EncodeTrackHeader(TrackHeader{}, record + 2);
    FakeDosPut("F.TRK", record, sizeof record);
    FakeDosPut("F.000", data, size);
    songModel.songName = name;
    LoadTrackFiles(name);
    RequireWellFormedTracks();

    const std::vector<uint8_t> loaded = TrackBytes(0);
    if (SaveTrack(0) != DOS_OK) std::abort();
    EmptyTrackSlot(0);
    songFiles.repairCount = 0;
    LoadTrackFiles(name);
    if (songFiles.repairCount != 0 || TrackBytes(0) != loaded) std::abort();
    ResetSongModel();
    return 0;
}
