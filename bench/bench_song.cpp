// Song store benchmark: a song of 16 tracks x 999 bars x 16 notes is saved
// and loaded in a temporary directory; prints the times and the model's
// memory against its bound (3 x the event files' bytes + a fixed overhead).
// Targets: load and save under 100 ms each (a release build).
#include <malloc.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_tracks.h"
#include "platform/dosfs.h"
#include "song/song_files.h"
#include "song/song_index.h"

namespace {

constexpr int BARS = 999;
constexpr int NOTES_PER_BAR = 16;
constexpr double TARGET_MS = 100.0;
constexpr std::size_t FIXED_OVERHEAD_BYTES = 64 * 1024;
// What the general heap adds to each block (glibc: a size word, 16-byte steps).
constexpr std::size_t HEAP_BLOCK_OVERHEAD = 16;

std::size_t HeapBlock(std::size_t bytes) {
    std::size_t total = bytes + sizeof(std::size_t);
    return (total + HEAP_BLOCK_OVERHEAD - 1) / HEAP_BLOCK_OVERHEAD * HEAP_BLOCK_OVERHEAD;
}

// 16 notes of a sixteenth each (30 ticks on, none off), so a 4/4 bar is full.
void BuildSong() {
    songModel.songName = MakeShortString<SONG_NAME_LENGTH>("BENCH");
    AppendBenchTracks(BARS, NOTES_PER_BAR, false);
}

struct ModelMemory {
    std::size_t recordBytes = 0;  // the sizes of the model's records
    std::size_t heapBytes = 0;    // the same blocks as the heap hands them out
};

ModelMemory MeasureModel() {
    ModelMemory m;
    auto add = [&](std::size_t bytes, std::size_t count) {
        m.recordBytes += bytes * count;
        m.heapBytes += HeapBlock(bytes) * count;
    };
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        if (songModel.trackHeaders[slot] == nullptr) continue;
        add(sizeof(TrackHeader), 1);
        add(sizeof(BarNode), static_cast<std::size_t>(CountBarNodes(slot)));
        add(sizeof(StreamChunk), songModel.chunkCounts[slot]);
    }
    return m;
}

double MillisecondsOf(void (*work)()) {
    auto start = std::chrono::steady_clock::now();
    work();
    std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

}  // namespace

int main() {
    char pattern[] = "/tmp/kal-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 2;
    const std::string dir = pattern;
    DosResetDrives();
    DosMapDrive('C', dir);
    DosSetDrive('C');

    BuildSong();
    const double saveMs = MillisecondsOf([] {
        if (SaveSong() != DOS_OK) std::fprintf(stderr, "bench_song: the save failed\n");
    });
    std::size_t eventFileBytes = 0;
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        eventFileBytes +=
            std::filesystem::file_size(dir + "/" + EventFileName(songModel.songName, slot));
    }

    ResetSongModel();
    BuildSongList();
    songModel.songName = MakeShortString<SONG_NAME_LENGTH>("BENCH");
    const struct mallinfo2 before = mallinfo2();
    const double loadMs = MillisecondsOf([] {
        if (!LoadSong(false)) std::fprintf(stderr, "bench_song: the load failed\n");
    });
    const struct mallinfo2 after = mallinfo2();
    const ModelMemory memory = MeasureModel();
    const std::size_t bound = 3 * eventFileBytes + FIXED_OVERHEAD_BYTES;
    const std::size_t mallocBytes =
        after.uordblks > before.uordblks ? after.uordblks - before.uordblks : 0;

    std::printf("song: %d tracks x %d bars x %d notes\n", MAX_TRACKS, BARS, NOTES_PER_BAR);
    std::printf("event files: %zu bytes\n", eventFileBytes);
    std::printf("save: %.1f ms (target < %.0f ms)\n", saveMs, TARGET_MS);
    std::printf("load: %.1f ms (target < %.0f ms)\n", loadMs, TARGET_MS);
    std::printf("model records: %zu bytes (%.2f x the files)\n", memory.recordBytes,
                double(memory.recordBytes) / double(eventFileBytes));
    std::printf("model heap blocks: %zu bytes (%.2f x the files)\n", memory.heapBytes,
                double(memory.heapBytes) / double(eventFileBytes));
    if (mallocBytes > 0) {
        std::printf("heap in use after the load (mallinfo2): %zu bytes (%.2f x the files)\n",
                    mallocBytes, double(mallocBytes) / double(eventFileBytes));
    }
    std::printf("memory bound: %zu bytes: %s\n", bound,
                memory.heapBytes <= bound ? "within" : "EXCEEDED");

    ResetSongModel();
    FreeSongList();
    DosResetDrives();
    std::filesystem::remove_all(dir);
    return memory.heapBytes <= bound ? 0 : 1;
}
