// The pattern library of the current directory: "PATTERNS.NDX" (one 21-byte
// record per stored pattern), "BNK_PAT.NDX" (one 10-byte record per bank),
// B.BNK (32 records of 59 bytes, the descriptors of bank B's slots) and
// B.PAT (the streams of B's slots one after another in slot order).
//
// A bank name becomes a file name only through the song store's safe-name
// rule; a bank listed under another name is listed but never opened. Every
// length, slot and offset read from a file is checked: a short or damaged
// file is reported and never read past its end. Every file is written
// through the song store's temporary file and renamed into place.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "song/model.h"

constexpr int PATTERN_NAME_LENGTH = 10;
constexpr int BANK_NAME_LENGTH = 8;
constexpr int PATTERN_COMMENT_LENGTH = 20;
constexpr int BANK_SLOTS = 32;
constexpr int DESCRIPTOR_BYTES = 49;
constexpr int BANK_RECORD_BYTES = 59;
constexpr int PATTERN_INDEX_RECORD_BYTES = 21;
constexpr int BANK_INDEX_RECORD_BYTES = 10;
constexpr int PATTERN_QUANTIZE_MAX = 10;
constexpr int PATTERN_NUMERATOR_MAX = 20;
constexpr int PATTERN_DENOMINATOR_MAX = 16;
constexpr const char* PATTERN_INDEX_FILE = "PATTERNS.NDX";
constexpr const char* BANK_INDEX_FILE = "BNK_PAT.NDX";
// The name of a pattern that has none yet.
constexpr const char* UNNAMED_PATTERN = "(--------)";

using PatternName = ShortString<PATTERN_NAME_LENGTH>;
using BankName = ShortString<BANK_NAME_LENGTH>;

struct PatternDescriptor {
    PatternName name;  // 10 blanks in an empty bank slot
    ShortString<PATTERN_COMMENT_LENGTH> comment;
    uint16_t numerator = 4;
    uint16_t denominator = 4;
    uint16_t channel = 0;   // 0 to 15
    uint16_t quantize = 0;  // 0 to 10
    uint16_t program = 0;   // 0 to 127
    uint16_t barCount = 4;
    int8_t transpose = 0;
    uint32_t length = 0;  // bytes of the slot's stream in the pattern file
};

struct PatternIndexRecord {
    PatternName name;
    BankName bank;
    uint8_t slot = 0;  // 1 to 32
};

struct BankIndexRecord {
    BankName name;
    uint8_t value = 0;  // kept with the bank, not interpreted
};

using BankRecords = std::array<PatternDescriptor, BANK_SLOTS>;

// The byte layouts (little-endian). Decoding clamps a length byte above its
// field; it does not judge the values.
void EncodeDescriptor(const PatternDescriptor& d, uint8_t* bytes);  // 49 bytes
void DecodeDescriptor(const uint8_t* bytes, PatternDescriptor& d);
void EncodePatternIndexRecord(const PatternIndexRecord& r, uint8_t* bytes);  // 21 bytes
void DecodePatternIndexRecord(const uint8_t* bytes, PatternIndexRecord& r);
void EncodeBankIndexRecord(const BankIndexRecord& r, uint8_t* bytes);  // 10 bytes
void DecodeBankIndexRecord(const uint8_t* bytes, BankIndexRecord& r);

// Brings a descriptor's values into their ranges (denominator a power of
// two 1-16, numerator 1-20, channel 0-15, quantize 0-10, program 0-127),
// reporting each change under fileName; the number of changes.
int RepairDescriptor(PatternDescriptor& d, const std::string& fileName, int slot);

// A slot holds a pattern: its name is not blank.
bool SlotUsed(const PatternDescriptor& d);
bool IsSafeBankName(const BankName& name);
// "B.BNK" and "B.PAT"; "" for an unsafe name.
std::string BankFileName(const BankName& name);
std::string PatternFileName(const BankName& name);

// The indexes of the current directory; a missing file gives an empty list
// and DOS_OK. Records past the last whole one are reported and left out.
int ReadPatternIndex(std::vector<PatternIndexRecord>& records);
int ReadBankIndex(std::vector<BankIndexRecord>& records);
int WritePatternIndex(const std::vector<PatternIndexRecord>& records);
int WriteBankIndex(const std::vector<BankIndexRecord>& records);

// The 32 descriptors of a bank, each repaired. DOS_ACCESS_DENIED for an
// unsafe name, DOS_READ_ERROR (reported) for a file of other than 32 whole
// records.
int ReadBank(const BankName& name, BankRecords& records);
// The stream of slot 1-32: it starts at the sum of the lengths of the slots
// before it. DOS_READ_ERROR (reported) when the pattern file ends before it.
int ReadPatternStream(const BankName& name, const BankRecords& records, int slot,
                      std::vector<uint8_t>& stream);
// Writes B.BNK and B.PAT together from the descriptors and the slots'
// streams; each descriptor's length is taken from its stream. A stream
// holds no closing 0, 0xFC. Inside an open save batch the files wait for
// its end.
int WriteBank(const BankName& name, BankRecords& records,
              const std::array<std::vector<uint8_t>, BANK_SLOTS>& streams);

struct LibraryListState {
    std::vector<PatternIndexRecord> patternList;  // PATTERNS.NDX in file order
    std::vector<BankIndexRecord> bankList;        // BNK_PAT.NDX in file order
    uint16_t patternCount = 0;
    uint16_t bankCount = 0;
};
extern LibraryListState libraryLists;

// Reads both indexes of the current directory into the lists (at start-up
// and after a change of directory).
void BuildLibraryLists();
