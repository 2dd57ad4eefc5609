// Bouncing a song to audio: a 3-minute MIDI file (90 bars of 4/4 at 120 bpm,
// 4 tracks: eighths, quarters, chords and drums) goes through
// scripts/bounce.sh, so the import, the program on the simulated clock and
// the wav: sink's rendering are all timed. Target: under 10 s (a release
// build).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/smf_bytes.h"

namespace {

// At 4 beats a bar, 90 bars make 360 beats, or 180 s at 120 bpm. MakeFile writes no tempo event,
// so that speed rests on the MIDI file default of 120 bpm.
constexpr int BARS = 90;
constexpr uint32_t DIVISION = 480;
constexpr double TARGET_S = 10.0;

using Bytes = std::vector<uint8_t>;

struct Event {
    uint32_t tick;
    uint8_t status, key, velocity;
};

void PutTrack(Bytes& file, std::vector<Event> events, uint8_t program, uint8_t channel) {
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.tick < b.tick; });
    Bytes body = {0x00, static_cast<uint8_t>(0xC0 | channel), program};
    uint32_t last = 0;
    for (const Event& e : events) {
        PutVlq(body, e.tick - last);
        body.insert(body.end(), {e.status, e.key, e.velocity});
        last = e.tick;
    }
    // A track chunk must close with the end-of-track meta event, here at delta 0 after the last
    // note-off.
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    PutChunk(file, body);
}

void Notes(std::vector<Event>& out, uint8_t channel, uint32_t step, uint32_t length,
           std::initializer_list<uint8_t> keys, uint8_t velocity) {
    for (uint32_t tick = 0; tick < BARS * 4 * DIVISION; tick += step) {
        for (uint8_t key : keys) {
            // The key rises a semitone each bar and falls back after five: tick 13440 is in bar 7
            // counted from 0, 7 % 5 = 2, so key 72 sounds as 74.
            const uint8_t k = static_cast<uint8_t>(key + (tick / (4 * DIVISION)) % 5);
            out.push_back({tick, static_cast<uint8_t>(0x90 | channel), k, velocity});
            out.push_back({tick + length, static_cast<uint8_t>(0x80 | channel), k, 64});
        }
    }
}

Bytes MakeFile() {
    // Format 1 with four tracks: the count must match the PutTrack calls below. The division goes
    // high byte first, 480 as 0x01 0xE0.
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 4, DIVISION >> 8, DIVISION & 0xFF};
    std::vector<Event> lead, bass, chords, drums;
    // Each length stays below its step, so a key is released before it is struck again.
    Notes(lead, 0, DIVISION / 2, DIVISION / 2 - 20, {72}, 90);
    Notes(bass, 1, DIVISION, DIVISION - 40, {36}, 100);
    Notes(chords, 2, 2 * DIVISION, 2 * DIVISION - 60, {60, 64, 67}, 70);
    Notes(drums, 9, DIVISION / 2, 30, {36, 42}, 100);
    PutTrack(file, lead, 0, 0);
    PutTrack(file, bass, 33, 1);
    PutTrack(file, chords, 48, 2);
    PutTrack(file, drums, 0, 9);
    return file;
}

}  // namespace

int main() {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kal-bench-bounce-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const Bytes file = MakeFile();
    // The temporary stream closes at the end of this statement, so the whole file is written
    // before the script reads it.
    std::ofstream(dir / "song.mid", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    const std::string command = std::string("KALIMBORATRON=") + KALIMBORATRON +
                                " KALTOOL=" + KALTOOL + " " + SOURCE_DIR + "/scripts/bounce.sh " +
                                (dir / "song.mid").string() + " " + (dir / "song.wav").string();
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto bytes = std::filesystem::exists(dir / "song.wav")
                           ? std::filesystem::file_size(dir / "song.wav")
                           : 0;
    // Leaves out a 44-byte WAV header and counts 4 bytes per frame at 44,100 frames a second; the
    // test keeps the unsigned subtraction from wrapping when the file is absent or short.
    std::printf(
        "bounce of a %d-bar song at 120 bpm (3:00): %.2f s, a WAV of %.1f s of audio "
        "(target %.0f s)\n",
        BARS, seconds, (bytes > 44 ? bytes - 44 : 0) / (44100.0 * 4), TARGET_S);
    std::filesystem::remove_all(dir);
    // The audio length is only printed; the exit code depends on the script's status and the time.
    return status == 0 && seconds < TARGET_S ? 0 : 1;
}
