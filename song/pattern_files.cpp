/*
 * Translates bank and index records between structs and fixed little-endian byte layouts, and
 * moves them between memory and the files of the current directory. Reads fetch the bytes, close
 * the file and then decode; a bank's descriptors are also repaired, while index records are passed
 * on as found. A pattern stream has no stored offset: ReadPatternStream adds up the lengths in the
 * bank's records, so it needs the records ReadBank gave for the same name. Writes encode into one
 * buffer and go through WriteWhole, and WriteBank puts both files of a bank into one batch.
 * BuildLibraryLists fills the shared libraryLists from both indexes.
 */
#include "song/pattern_files.h"

#include <cstring>

#include "platform/dosfs.h"
#include "song/song_files.h"

LibraryListState libraryLists;

namespace {

uint16_t Get16(const uint8_t* b) {
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
void Put16(uint8_t* b, uint16_t v) {
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}
uint32_t Get32(const uint8_t* b) {
    // The casts come before the shifts because b[3] << 24 on a promoted int could reach the sign
    // bit.
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
void Put32(uint8_t* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A length byte and N characters; a length above N is clamped.
template <std::size_t N>
void GetShort(const uint8_t* b, ShortString<N>& s) {
    // The length is clamped, but all N characters are copied whatever it says, so the padding
    // behind a short name survives decoding and encoding again.
    s.length = b[0] > N ? static_cast<uint8_t>(N) : b[0];
    std::memcpy(s.text.data(), b + 1, N);
}
template <std::size_t N>
void PutShort(uint8_t* b, const ShortString<N>& s) {
    b[0] = s.length > N ? static_cast<uint8_t>(N) : s.length;
    std::memcpy(b + 1, s.text.data(), N);
}

bool IsPowerOfTwoUpTo16(uint16_t v) {
    return v == 1 || v == 2 || v == 4 || v == 8 || v == 16;
}

// Whole records of a file of the current directory; DOS_OK with none when
// it is missing.
template <std::size_t RECORD>
int ReadRecords(const char* fileName, std::vector<std::array<uint8_t, RECORD>>& records) {
    records.clear();
    DosFile file;
    int error = DosOpen(fileName, DosOpenMode::READ, 1, file);
    // Missing counts as empty, unlike other open errors, so a directory without a library yields
    // no records and no report.
    if (error == DOS_FILE_NOT_FOUND || error == DOS_PATH_NOT_FOUND) return DOS_OK;
    if (error != DOS_OK) {
        ReportRepair(fileName, "is not a readable file (DOS error %d): nothing listed", error);
        return error;
    }
    uint32_t size = 0;
    // The file was opened with a record size of 1, so this size is in bytes and a part record at
    // the end shows up in the remainder below.
    error = DosFileSizeRecords(file, size);
    std::vector<uint8_t> bytes(error == DOS_OK ? size : 0);
    uint32_t read = 0;
    if (error == DOS_OK && size > 0) error = DosRead(file, bytes.data(), size, read);
    DosClose(file);
    if (error != DOS_OK) return error;
    if (size % RECORD != 0)
        ReportRepair(fileName, "ends in a part record of %u bytes: left out",
                     static_cast<unsigned>(size % RECORD));
    // The division drops the part record: 50 bytes of 21-byte records give 2 records, with 8 bytes
    // left out.
    records.resize(size / RECORD);
    for (std::size_t i = 0; i < records.size(); ++i)
        std::memcpy(records[i].data(), bytes.data() + i * RECORD, RECORD);
    return DOS_OK;
}

int WriteWhole(const char* fileName, const std::vector<uint8_t>& bytes) {
    SafeWrite write;
    int error = BeginSafeWrite(write);
    if (error != DOS_OK) return error;
    // An empty buffer skips this step but is still begun and finished, so an index without records
    // is written like another.
    if (!bytes.empty()) SafeWriteBytes(write, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return FinishSafeWrite(write, fileName);
}

}  // namespace

// Each short string takes one length byte more than its text: the name fills bytes 0-10 and the
// comment 11-31. Six 16-bit fields follow from 32, transpose is at 44 and the length at 45-48.
// DecodeDescriptor must mirror a change here, and files already written keep this layout.
void EncodeDescriptor(const PatternDescriptor& d, uint8_t* b) {
    std::memset(b, 0, DESCRIPTOR_BYTES);
    PutShort(b, d.name);
    PutShort(b + 11, d.comment);
    Put16(b + 32, d.numerator);
    Put16(b + 34, d.denominator);
    Put16(b + 36, d.channel);
    Put16(b + 38, d.quantize);
    Put16(b + 40, d.program);
    Put16(b + 42, d.barCount);
    b[44] = static_cast<uint8_t>(d.transpose);
    Put32(b + 45, d.length);
}

void DecodeDescriptor(const uint8_t* b, PatternDescriptor& d) {
    GetShort(b, d.name);
    GetShort(b + 11, d.comment);
    d.numerator = Get16(b + 32);
    d.denominator = Get16(b + 34);
    d.channel = Get16(b + 36);
    d.quantize = Get16(b + 38);
    d.program = Get16(b + 40);
    d.barCount = Get16(b + 42);
    d.transpose = static_cast<int8_t>(b[44]);
    d.length = Get32(b + 45);
}

// The name fills bytes 0-10, the bank name 11-19 and the slot byte 20, which makes 11 + 9 + 1 =
// 21.
void EncodePatternIndexRecord(const PatternIndexRecord& r, uint8_t* b) {
    PutShort(b, r.name);
    PutShort(b + 11, r.bank);
    b[20] = r.slot;
}

void DecodePatternIndexRecord(const uint8_t* b, PatternIndexRecord& r) {
    GetShort(b, r.name);
    GetShort(b + 11, r.bank);
    r.slot = b[20];
}

void EncodeBankIndexRecord(const BankIndexRecord& r, uint8_t* b) {
    PutShort(b, r.name);
    b[9] = r.value;
}

void DecodeBankIndexRecord(const uint8_t* b, BankIndexRecord& r) {
    GetShort(b, r.name);
    r.value = b[9];
}

// A bad signature part becomes 4, while channel, quantize and program are cut to their maximum:
// denominator 3 becomes 4, quantize 12 becomes 10. barCount, transpose and length are not checked
// here, so their users must bound them.
int RepairDescriptor(PatternDescriptor& d, const std::string& fileName, int slot) {
    int changes = 0;
    auto fix = [&](uint16_t& field, uint16_t value, const char* what) {
        // The report comes before the assignment so that it shows the value found.
        ReportRepair(fileName, "slot %d: %s %u is out of range, %u used", slot, what, field, value);
        field = value;
        ++changes;
    };
    if (!IsPowerOfTwoUpTo16(d.denominator)) fix(d.denominator, 4, "denominator");
    if (d.numerator < 1 || d.numerator > PATTERN_NUMERATOR_MAX) fix(d.numerator, 4, "numerator");
    if (d.channel > 15) fix(d.channel, 15, "channel");
    if (d.quantize > PATTERN_QUANTIZE_MAX) fix(d.quantize, PATTERN_QUANTIZE_MAX, "quantize");
    if (d.program > 127) fix(d.program, 127, "program");
    return changes;
}

// A name of length 0 counts as blank too, since the loop then finds no character.
bool SlotUsed(const PatternDescriptor& d) {
    for (char c : ShortStringView(d.name))
        if (c != ' ') return true;
    return false;
}

bool IsSafeBankName(const BankName& name) {
    return IsSafeSongName(name);
}

std::string BankFileName(const BankName& name) {
    return SongFileName(name, ".BNK");
}

std::string PatternFileName(const BankName& name) {
    return SongFileName(name, ".PAT");
}

int ReadPatternIndex(std::vector<PatternIndexRecord>& records) {
    std::vector<std::array<uint8_t, PATTERN_INDEX_RECORD_BYTES>> raw;
    records.clear();
    // After an error raw is empty, so the list stays empty and the caller gets the error.
    const int error = ReadRecords(PATTERN_INDEX_FILE, raw);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        PatternIndexRecord r;
        DecodePatternIndexRecord(raw[i].data(), r);
        // Listed whatever its slot; loading it checks the slot and the bank.
        if (r.slot < 1 || r.slot > BANK_SLOTS)
            ReportRepair(PATTERN_INDEX_FILE, "record %zu: slot %u is no slot of a bank", i + 1,
                         r.slot);
        records.push_back(r);
    }
    return error;
}

int ReadBankIndex(std::vector<BankIndexRecord>& records) {
    std::vector<std::array<uint8_t, BANK_INDEX_RECORD_BYTES>> raw;
    records.clear();
    const int error = ReadRecords(BANK_INDEX_FILE, raw);
    for (const auto& bytes : raw) {
        BankIndexRecord r;
        DecodeBankIndexRecord(bytes.data(), r);
        records.push_back(r);
    }
    return error;
}

int WritePatternIndex(const std::vector<PatternIndexRecord>& records) {
    std::vector<uint8_t> bytes(records.size() * PATTERN_INDEX_RECORD_BYTES);
    for (std::size_t i = 0; i < records.size(); ++i)
        EncodePatternIndexRecord(records[i], bytes.data() + i * PATTERN_INDEX_RECORD_BYTES);
    return WriteWhole(PATTERN_INDEX_FILE, bytes);
}

int WriteBankIndex(const std::vector<BankIndexRecord>& records) {
    std::vector<uint8_t> bytes(records.size() * BANK_INDEX_RECORD_BYTES);
    for (std::size_t i = 0; i < records.size(); ++i)
        EncodeBankIndexRecord(records[i], bytes.data() + i * BANK_INDEX_RECORD_BYTES);
    return WriteWhole(BANK_INDEX_FILE, bytes);
}

// The caller's records are left untouched unless all 32 were read, since decoding starts after the
// last check.
int ReadBank(const BankName& name, BankRecords& records) {
    const std::string fileName = BankFileName(name);
    if (fileName.empty()) return DOS_ACCESS_DENIED;
    DosFile file;
    int error = DosOpen(fileName.c_str(), DosOpenMode::READ, BANK_RECORD_BYTES, file);
    if (error != DOS_OK) return error;
    uint32_t count = 0;
    error = DosFileSizeRecords(file, count);
    uint8_t bytes[BANK_SLOTS * BANK_RECORD_BYTES];
    uint32_t read = 0;
    // A wrong count skips the read with error still DOS_OK; the file is closed first and the count
    // is reported below.
    if (error == DOS_OK && count == BANK_SLOTS) error = DosRead(file, bytes, BANK_SLOTS, read);
    DosClose(file);
    if (error != DOS_OK) return error;
    if (count != BANK_SLOTS || read != BANK_SLOTS) {
        ReportRepair(fileName, "holds %u records, not %d: not read", count, BANK_SLOTS);
        return DOS_READ_ERROR;
    }
    for (int k = 0; k < BANK_SLOTS; ++k) {
        // The descriptor takes the first 49 of a record's 59 bytes; the other 10 are not looked
        // at.
        DecodeDescriptor(bytes + k * BANK_RECORD_BYTES, records[k]);
        RepairDescriptor(records[k], fileName, k + 1);
    }
    return DOS_OK;
}

int ReadPatternStream(const BankName& name, const BankRecords& records, int slot,
                      std::vector<uint8_t>& stream) {
    stream.clear();
    if (slot < 1 || slot > BANK_SLOTS) return DOS_ACCESS_DENIED;
    const std::string fileName = PatternFileName(name);
    if (fileName.empty()) return DOS_ACCESS_DENIED;
    uint64_t offset = 0;
    // Slot lengths of 100, 0 and 50 put slot 3 at byte 100. The sum is 64 bits wide because up to
    // 31 lengths from a file can pass 32 bits.
    for (int k = 0; k < slot - 1; ++k) offset += records[k].length;
    const uint32_t length = records[slot - 1].length;
    // An empty slot succeeds before the pattern file is opened, so that file need not exist for
    // it.
    if (length == 0) return DOS_OK;
    DosFile file;
    int error = DosOpen(fileName.c_str(), DosOpenMode::READ, 1, file);
    if (error != DOS_OK) return error;
    uint32_t size = 0;
    error = DosFileSizeRecords(file, size);
    if (error == DOS_OK && offset + length > size) {
        DosClose(file);
        ReportRepair(fileName, "ends at byte %u, before slot %d's %u bytes from byte %llu", size,
                     slot, length, static_cast<unsigned long long>(offset));
        return DOS_READ_ERROR;
    }
    // The cast loses nothing: the check above has kept offset + length within the 32-bit size.
    if (error == DOS_OK) error = DosSeek(file, static_cast<uint32_t>(offset));
    stream.resize(length);
    uint32_t read = 0;
    if (error == DOS_OK) error = DosRead(file, stream.data(), length, read);
    DosClose(file);
    if (error != DOS_OK) stream.clear();
    return error;
}

int WriteBank(const BankName& name, BankRecords& records,
              const std::array<std::vector<uint8_t>, BANK_SLOTS>& streams) {
    const std::string bankFile = BankFileName(name);
    const std::string patternFile = PatternFileName(name);
    if (bankFile.empty()) return DOS_ACCESS_DENIED;
    // Zeroed first, so the 10 bytes behind each descriptor are written as 0.
    std::vector<uint8_t> bank(BANK_SLOTS * BANK_RECORD_BYTES, 0);
    std::vector<uint8_t> pattern;
    for (int k = 0; k < BANK_SLOTS; ++k) {
        // The length must be set before encoding, because ReadPatternStream finds the slots by the
        // stored lengths. The caller's records keep the new lengths even when a write fails
        // afterwards.
        records[k].length = static_cast<uint32_t>(streams[k].size());
        EncodeDescriptor(records[k], bank.data() + k * BANK_RECORD_BYTES);
        pattern.insert(pattern.end(), streams[k].begin(), streams[k].end());
    }
    // Both files or neither: a bank's offsets hold only with its own streams.
    // Within a batch already open (the index written with them) that batch
    // puts them in place.
    const bool ownBatch = !songFiles.saveBatch.open;
    if (ownBatch) BeginSaveBatch();
    int error = WriteWhole(patternFile.c_str(), pattern);
    if (error == DOS_OK) error = WriteWhole(bankFile.c_str(), bank);
    // An error closes the batch begun here; in a batch opened outside it is handed back, and
    // whoever opened that batch must end it.
    return ownBatch ? EndSaveBatch(error) : error;
}

// Read errors are not passed on: a list whose index could not be read is simply empty.
void BuildLibraryLists() {
    ReadBankIndex(libraryLists.bankList);
    ReadPatternIndex(libraryLists.patternList);
    // Cut before the 16-bit counts are taken, since 65536 entries would otherwise count as 0.
    if (libraryLists.bankList.size() > 65535) libraryLists.bankList.resize(65535);
    if (libraryLists.patternList.size() > 65535) libraryLists.patternList.resize(65535);
    libraryLists.bankCount = static_cast<uint16_t>(libraryLists.bankList.size());
    libraryLists.patternCount = static_cast<uint16_t>(libraryLists.patternList.size());
}
