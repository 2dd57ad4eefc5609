// Standard MIDI File import benchmark: a 25-minute file of 9 tracks and
// 20,000 notes (format 1, 480 per quarter, tempo changes every 8 bars) is
// imported and saved as a song in a temporary directory, as kaltool import
// does. Target: under 0.5 s (a release build).
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dosfs.h"
#include "song/smf_import.h"
#include "song/song_index.h"
#include "tests/smf_bytes.h"

namespace {

// Builds a MIDI file in memory, then times ImportSmf followed by SaveSong on it five times and
// keeps the fastest run. MakeFile depends on nothing but these constants, so each run reads the
// same bytes. Drive C is mapped to a temporary directory before the first save, and the model is
// reset before that directory is removed. The exit code is 0 when the best time beats the target.
constexpr int TRACKS = 9;
constexpr int NOTES = 20000;
constexpr uint32_t DIVISION = 480;
constexpr uint32_t MINUTES = 25;
constexpr double TARGET_MS = 500.0;

using Bytes = std::vector<uint8_t>;

// 25 minutes at 120 bpm are 3000 quarters; notes spread evenly over the
// tracks, each a little shorter than the gap to the next.
Bytes MakeFile() {
    const uint32_t totalTicks = MINUTES * 120 * DIVISION;
    // The track count is TRACKS + 1 = 10 because the tempo changes have a track of their own; 480
    // is stored high byte first as 0x01, 0xE0.
    Bytes file = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, TRACKS + 1, DIVISION >> 8, DIVISION & 0xFF};
    Bytes conductor;
    for (uint32_t tick = 0, last = 0; tick < totalTicks; tick += 8 * 4 * DIVISION) {
        const uint32_t us = (tick / (8 * 4 * DIVISION)) % 2 ? 480000 : 500000;
        // Event times in the file are deltas, so the first tempo gets 0 and each later one 8 * 4 *
        // 480 = 15360 ticks.
        PutVlq(conductor, tick - last);
        conductor.insert(conductor.end(),
                         {0xFF, 0x51, 0x03, static_cast<uint8_t>(us >> 16),
                          static_cast<uint8_t>(us >> 8), static_cast<uint8_t>(us)});
        last = tick;
    }
    conductor.insert(conductor.end(), {0x00, 0xFF, 0x2F, 0x00});
    PutChunk(file, conductor);
    // Rounded up, so that nine tracks can hold all the notes: 2223 each, and the written < NOTES
    // test stops the last track at 2216.
    const uint32_t perTrack = NOTES / TRACKS + 1;
    const uint32_t gap = totalTicks / perTrack;
    int written = 0;
    for (int t = 0; t < TRACKS; ++t) {
        Bytes body = {0x00, 0xFF, 0x03, 0x05, 'T', 'r', 'a', 'c', static_cast<uint8_t>('1' + t)};
        uint32_t last = 0;
        for (uint32_t n = 0; n < perTrack && written < NOTES; ++n, ++written) {
            // With a gap of 647, a note lasts 634 ticks and the next starts 13 after its end; 7 *
            // t staggers the tracks so their notes don't start together.
            const uint32_t on = n * gap + 7 * t;
            const uint8_t key = static_cast<uint8_t>(36 + (n * 7 + t) % 60);
            PutVlq(body, on - last);
            body.insert(body.end(), {static_cast<uint8_t>(0x90 | t), key, 100});
            PutVlq(body, gap - 13);
            body.insert(body.end(), {static_cast<uint8_t>(0x80 | t), key, 64});
            last = on + gap - 13;
        }
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        PutChunk(file, body);
    }
    return file;
}

}  // namespace

int main() {
    const Bytes file = MakeFile();
    // A writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/kal-bench-smf-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    DosResetDrives();
    DosMapDrive('C', pattern);
    DosSetDrive('C');

    double best = 1e9;
    SmfImportReport report;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        if (!ImportSmf(file.data(), file.size(), MakeShortString<SONG_NAME_LENGTH>("BENCH"), report,
                       error)) {
            std::fprintf(stderr, "bench_smf: %s\n", error.c_str());
            return 1;
        }
        if (SaveSong() != DOS_OK) return 1;
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        best = std::min(best, ms);
    }
    std::printf(
        "import of %zu bytes, %zu tracks, %u notes, %u bars: best of 5 %.1f ms "
        "(target %.0f ms)\n",
        file.size(), report.tracks.size(), report.notes, report.bars, best, TARGET_MS);
    ResetSongModel();
    FreeSongList();
    std::filesystem::remove_all(pattern);
    return best < TARGET_MS ? 0 : 1;
}
