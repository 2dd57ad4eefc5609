// Fuzzes the pattern library readers: the input is split into PATTERNS.NDX,
// BNK_PAT.NDX and the bank and pattern files of every bank the index names.
// Every slot's stream is read within its file, and a bank written back reads
// back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fake_dos.h"
#include "song/pattern_files.h"
#include "song/song_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FakeDosClear();
    songFiles = SongFileState{};
    libraryLists = LibraryListState{};
    if (size < 3) return 0;
    // Three bytes give the sizes of the two indexes and the bank file; the
    // rest is the pattern file.
    std::size_t patternIndexBytes = data[0];
    std::size_t bankIndexBytes = data[1];
    std::size_t bankBytes = data[2] * 8u;
    data += 3;
    size -= 3;
    patternIndexBytes = patternIndexBytes < size ? patternIndexBytes : size;
    bankIndexBytes =
        bankIndexBytes < size - patternIndexBytes ? bankIndexBytes : size - patternIndexBytes;
    const std::size_t left = size - patternIndexBytes - bankIndexBytes;
    bankBytes = bankBytes < left ? bankBytes : left;
    const uint8_t* bankIndex = data + patternIndexBytes;
    const uint8_t* bank = bankIndex + bankIndexBytes;
    const uint8_t* streams = bank + bankBytes;
    const std::size_t streamBytes = left - bankBytes;
    FakeDosPut(PATTERN_INDEX_FILE, data, patternIndexBytes);
    FakeDosPut(BANK_INDEX_FILE, bankIndex, bankIndexBytes);
    BuildLibraryLists();
    for (const BankIndexRecord& r : libraryLists.bankList) {
        if (!IsSafeBankName(r.name)) continue;
        FakeDosPut(BankFileName(r.name), bank, bankBytes);
        FakeDosPut(PatternFileName(r.name), streams, streamBytes);
    }
    for (const BankIndexRecord& r : libraryLists.bankList) {
        BankRecords records;
        if (ReadBank(r.name, records) != DOS_OK) continue;
        std::array<std::vector<uint8_t>, BANK_SLOTS> read;
        for (int slot = 1; slot <= BANK_SLOTS; ++slot) {
            std::vector<uint8_t>& stream = read[slot - 1];
            const int error = ReadPatternStream(r.name, records, slot, stream);
            if (error == DOS_OK && stream.size() != records[slot - 1].length) std::abort();
            if (error != DOS_OK && !stream.empty()) std::abort();
            if (stream.size() > streamBytes) std::abort();
        }
        // What was read goes back and comes back the same.
        if (WriteBank(r.name, records, read) != DOS_OK) std::abort();
        BankRecords back;
        if (ReadBank(r.name, back) != DOS_OK) std::abort();
        for (int slot = 1; slot <= BANK_SLOTS; ++slot) {
            std::vector<uint8_t> again;
            if (ReadPatternStream(r.name, back, slot, again) != DOS_OK) std::abort();
            if (again != read[slot - 1]) std::abort();
        }
        break;
    }
    return 0;
}
