// Song index benchmark: the song list built from index files of 7,000 and
// 70,000 records (the best of five; the time should grow as n log n, about
// 12 x for 10 x the songs), and the library check of 8,000 songs of one
// track each.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dosfs.h"
#include "song/song_check.h"
#include "song/song_files.h"
#include "song/song_index.h"

namespace {

constexpr uint32_t NAME_MODULUS = 99991;  // a prime: k * 7919 mod it visits each number once
constexpr uint32_t CHECKED_SONGS = 8000;
// The DOS layer keeps a directory's listing only once the directory has
// not changed for two seconds.
constexpr unsigned SETTLE_SECONDS = 3;
constexpr int RUNS = 5;

std::string NameOf(uint32_t k) {
    char text[16];
    std::snprintf(text, sizeof text, "S%05u", unsigned(uint64_t{k} * 7919 % NAME_MODULUS));
    return text;
}

void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    DosFile file;
    if (DosOpen(name.c_str(), DosOpenMode::WRITE, 1, file) != DOS_OK) {
        std::fprintf(stderr, "bench_index: cannot write %s\n", name.c_str());
        std::exit(2);
    }
    if (!bytes.empty()) DosWrite(file, bytes.data(), static_cast<uint32_t>(bytes.size()));
    DosClose(file);
}

void WriteIndex(uint32_t records) {
    std::vector<uint8_t> bytes(std::size_t{records} * INDEX_RECORD_BYTES);
    for (uint32_t k = 0; k < records; ++k) {
        IndexRecord r;
        r.name = MakeShortString<SONG_NAME_LENGTH>(NameOf(k));
        EncodeIndexRecord(r, bytes.data() + std::size_t{k} * INDEX_RECORD_BYTES);
    }
    WriteFile(INDEX_FILE, bytes);
}

// Every song: a track header file with slot 0 and an event file of one bar.
void WriteSongFiles(uint32_t songs) {
    TrackHeader header;
    header.barCount = 1;
    std::vector<uint8_t> record(TRACK_RECORD_BYTES, 0);
    EncodeTrackHeader(header, record.data() + 2);
    const std::vector<uint8_t> stream = {0x00, 0x90, 60,   0x64, 0x78, 0x90, 60,
                                         0x00, 0xF8, 0x78, 0xF9, 0x00, 0xFC};
    for (uint32_t k = 0; k < songs; ++k) {
        const SongName name = MakeShortString<SONG_NAME_LENGTH>(NameOf(k));
        WriteFile(SongFileName(name, ".trk"), record);
        WriteFile(EventFileName(name, 0), stream);
    }
}

template <typename Work>
double MillisecondsOf(Work work) {
    auto start = std::chrono::steady_clock::now();
    work();
    std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

}  // namespace

int main() {
    char pattern[] = "/tmp/kal-bench-index-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 2;
    const std::string dir = pattern;
    DosResetDrives();
    DosMapDrive('C', dir);
    DosSetDrive('C');

    double buildMs[2] = {};
    const uint32_t sizes[2] = {7000, 70000};
    for (int i = 0; i < 2; ++i) {
        WriteIndex(sizes[i]);
        buildMs[i] = 1e9;
        for (int run = 0; run < RUNS; ++run)
            buildMs[i] = std::min(buildMs[i], MillisecondsOf(BuildSongList));
        std::printf("song list of %u records: %.1f ms (%u listed, %u past the list)\n",
                    unsigned(sizes[i]), buildMs[i], unsigned(songIndex.songCount),
                    unsigned(songIndex.unlistedSongs));
        FreeSongList();
    }
    std::printf("70,000 / 7,000: %.1f x the time (n log n: about 11.9 x)\n",
                buildMs[1] / buildMs[0]);

    WriteIndex(CHECKED_SONGS);
    WriteSongFiles(CHECKED_SONGS);
    sleep(SETTLE_SECONDS);
    uint32_t problems = 0;
    const double checkMs = MillisecondsOf([&] { problems = CheckSongLibrary(); });
    std::printf("library check of %u songs: %.0f ms, %u problems\n", unsigned(CHECKED_SONGS),
                checkMs, unsigned(problems));

    ResetSongModel();
    FreeSongList();
    DosResetDrives();
    std::filesystem::remove_all(dir);
    return problems == 0 ? 0 : 1;
}
