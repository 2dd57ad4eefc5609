// Fuzzes the Standard MIDI File import: any bytes either are refused with a
// reason and nothing written, or give a song of well-formed tracks whose
// files are those of the song alone and load back unchanged. The song is
// then exported, and the file imports again with the same notes and the
// same signature list.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fake_dos.h"
#include "fuzz/fuzz_support.h"
#include "platform/smf_read.h"
#include "song/smf_export.h"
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

// Note-ons that sound, by track: (tick, status, key, velocity).
std::vector<std::vector<uint32_t>> Notes() {
    std::vector<std::vector<uint32_t>> notes;
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        if (songModel.trackHeaders[slot] == nullptr) continue;
        notes.emplace_back();
        StreamCursor cursor = CursorAtStart(songModel.barLists[slot]);
        StreamCursor at = cursor;
        StreamItem item;
        uint32_t tick = 0;
        while (NextStreamItem(cursor, item)) {
            tick += item.timing == STREAM_TIMING_OVERFLOW ? OVERFLOW_TICKS : item.timing;
            if (item.timing != STREAM_TIMING_OVERFLOW && (item.first & 0xF0) == 0x90 &&
                PeekCursor(at, 3) != 0) {
                notes.back().push_back(tick);
                for (uint32_t i = 1; i < 4; ++i) notes.back().push_back(PeekCursor(at, i));
            }
            at = cursor;
        }
    }
    return notes;
}

std::vector<uint32_t> SignatureWords() {
    std::vector<uint32_t> words = {engineSettings.beatsPerBar, engineSettings.beatUnit,
                                   engineSettings.tempo};
    for (const SignatureNode* s = songModel.signatureList; s != nullptr; s = s->next) {
        words.insert(words.end(), {s->bar, s->numerator, s->denominator, s->tempo});
    }
    return words;
}

}  // namespace

// A file of a few bytes may hold a song of 65,534 empty bars, which takes the
// import, the save, the load and the export a second under the sanitizers.
// Such songs are left to the tests, so that the fuzzer keeps its pace.
constexpr uint64_t MAX_FUZZED_SONG_TICKS = 2000 * 480;

bool TooLongToFuzz(const uint8_t* data, size_t size) {
    SmfFile file;
    std::string error;
    if (!ReadSmfEvents(data, size, file, error) || IsSmpteDivision(file.division)) return false;
    uint64_t last = 0;
    for (uint64_t end : file.trackEndTicks) last = std::max(last, end);
    return static_cast<unsigned __int128>(last) * 120 / file.division > MAX_FUZZED_SONG_TICKS;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (TooLongToFuzz(data, size)) return 0;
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

    const std::vector<std::vector<uint32_t>> notes = Notes();
    const std::vector<uint32_t> signatures = SignatureWords();
    SmfExportReport exported;
    const std::vector<uint8_t> file = ExportSmf(exported);
    ResetSongModel();
    engineSettings = EngineSettings{};
    if (!ImportSmf(file.data(), file.size(), name, report, error)) {
        std::fprintf(stderr, "the exported file was refused: %s\n", error.c_str());
        std::abort();
    }
    if (Notes() != notes || SignatureWords() != signatures) std::abort();
    ResetSongModel();
    FreeSongList();
    return 0;
}
