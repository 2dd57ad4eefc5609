// Writes the hand-made bank of the pattern tests into DIR/kal, beside the
// demo library, through the pattern store as the program writes it. Bank
// "TRIO" (TRIO.BNK, TRIO.PAT), listed in BNK_PAT.NDX and its three patterns
// in PATTERNS.NDX in slot order:
//   slot 1 "FOUR": 4/4, channel 1 (0), program 0, one bar: note 60 at tick 0
//          for 120 ticks, note 64 at tick 240 for 120 ticks;
//   slot 2 "EMPTY": 4/4, two bars, no bytes at all (length 0);
//   slot 3 "WALTZ": 3/4, channel 3 (2), program 40, transpose 0, two bars:
//          note 67 at tick 0 of bar 1 for 60 ticks, note 72 at tick 120 of
//          bar 2 for 60 ticks.
// The other 29 slots are empty. Usage: write_pattern_bank DIR
#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/dosfs.h"
#include "song/pattern_files.h"

namespace {

PatternDescriptor Slot(const char* name, uint16_t numerator, uint16_t channel, uint16_t program,
                       uint16_t bars) {
    PatternDescriptor d;
    d.name = MakeShortString<PATTERN_NAME_LENGTH>(name);
    d.comment = MakeShortString<PATTERN_COMMENT_LENGTH>("                    ");
    d.numerator = numerator;
    d.denominator = 4;
    d.channel = channel;
    d.program = program;
    d.barCount = bars;
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::puts("Usage: write_pattern_bank DIR (writes into DIR/kal)");
        return 2;
    }
    DosResetDrives();
    DosMapDrive('C', std::filesystem::absolute(std::filesystem::path(argv[1]) / "kal").string());
    DosSetDrive('C');

    const BankName bank = MakeShortString<BANK_NAME_LENGTH>("TRIO");
    BankRecords records;
    for (PatternDescriptor& d : records) {
        d = PatternDescriptor{};
        d.name = MakeShortString<PATTERN_NAME_LENGTH>("          ");
        d.barCount = 0;
    }
    std::array<std::vector<uint8_t>, BANK_SLOTS> streams;
    records[0] = Slot("FOUR", 4, 0, 0, 1);
    // Every bar: its items' timings add up to the bar's ticks, then 0xF9.
    streams[0] = {0,    0x90, 60,  100, 120,  0x90, 60, 0,   120,
                  0x90, 64,   100, 120, 0x90, 64,   0,  120, 0xF9};
    records[1] = Slot("EMPTY", 4, 0, 0, 2);
    records[2] = Slot("WALTZ", 3, 2, 40, 2);
    streams[2] = {0,   0x90, 67, 90, 60, 0x90, 67, 0, 0xF8, 60,  0xF9,  // bar 1: 360 ticks
                  120, 0x90, 72, 90, 60, 0x90, 72, 0, 180,  0xF9};      // bar 2
    int error = WriteBank(bank, records, streams);
    std::vector<PatternIndexRecord> patterns;
    for (int slot = 1; slot <= 3; ++slot)
        patterns.push_back({records[slot - 1].name, bank, static_cast<uint8_t>(slot)});
    if (error == DOS_OK) error = WritePatternIndex(patterns);
    if (error == DOS_OK) error = WriteBankIndex({{bank, 0}});
    if (error != DOS_OK) {
        std::fprintf(stderr, "write_pattern_bank: DOS error %d\n", error);
        return 1;
    }
    return 0;
}
