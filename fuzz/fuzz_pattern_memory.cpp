// Fuzzes the pattern in memory: the input is a bank descriptor and a slot's
// stream, or (first byte odd) a recovery file. Whatever it holds, the
// pattern comes in closed, its track is well formed, and what is taken out
// goes in again and comes out the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fake_dos.h"
#include "song/pattern_files.h"
#include "song/pattern_memory.h"
#include "song/song_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FakeDosClear();
    songFiles = SongFileState{};
    ResetSongModel();
    ResetPatternMemory();
    if (size < 1 + DESCRIPTOR_BYTES) return 0;
    const bool recovery = (data[0] & 1) != 0;
    PatternDescriptor d;
    DecodeDescriptor(data + 1, d);
    data += 1 + DESCRIPTOR_BYTES;
    size -= 1 + DESCRIPTOR_BYTES;
    std::vector<uint8_t> stream(data, data + size);
    if (recovery) {
        FakeDosPut(PATTERN_RECOVERY_FILE, data, size);
        if (!PatternRecoveryExists() || ReadPatternRecovery(stream) != DOS_OK) std::abort();
        if (stream.size() != size) std::abort();
    }
    if (!PutPatternInMemory(d, stream)) return 0;
    const uint16_t bars = PatternBytesBarCount();
    if (bars == 0 || bars != patternMemory.currentPattern.barCount) std::abort();
    if (CreateTrack(15) == nullptr) return 0;
    patternMemory.patternTrack = 15;
    if (!BuildPatternTrackFromBytes()) std::abort();
    PatternDescriptor out;
    std::vector<uint8_t> taken;
    TakePatternFromMemory(out, taken);
    if (out.length != taken.size() || out.barCount != PatternBytesBarCount()) std::abort();
    // Once through the track the pattern is stable.
    if (!PutPatternInMemory(out, taken)) return 0;
    if (!BuildPatternTrackFromBytes()) std::abort();
    PatternDescriptor again;
    std::vector<uint8_t> second;
    TakePatternFromMemory(again, second);
    if (second != taken || again.barCount != out.barCount) std::abort();
    // The recovery file holds it and reads back as it.
    if (WritePatternRecovery() != DOS_OK) std::abort();
    std::vector<uint8_t> file;
    if (ReadPatternRecovery(file) != DOS_OK) std::abort();
    file.pop_back();  // the end item's timing byte
    if (file != taken) std::abort();
    ResetSongModel();
    ResetPatternMemory();
    return 0;
}
