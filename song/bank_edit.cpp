/*
 * Creates banks and changes single slots by rewriting whole files. A slot change first loads the
 * bank's records and streams and a pattern index stripped of that slot, then edits these copies in
 * memory, and only then writes them back in one save batch. A read error thus returns before the
 * batch is opened. Slots count from 1 in parameters and index records, but from 0 in the arrays,
 * hence the slot - 1 throughout.
 */
#include "song/bank_edit.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/dosfs.h"
#include "song/song_files.h"

bool SameBankName(const BankName& a, const BankName& b) {
    // The lengths are compared first because the loop indexes both names by the length of x. The
    // cast to unsigned char is needed since toupper is undefined for negative char values.
    const std::string_view x = ShortStringView(a), y = ShortStringView(b);
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(x[i])) !=
            std::toupper(static_cast<unsigned char>(y[i])))
            return false;
    return true;
}

namespace {

// The pattern index without the records of the bank's slot.
int IndexWithoutSlot(const BankName& name, int slot, std::vector<PatternIndexRecord>& index) {
    // The whole index is loaded even though one slot is concerned, because it is written back
    // whole. Every match is erased, so duplicate records for the slot go too, and the rest keep
    // their order.
    const int error = ReadPatternIndex(index);
    if (error != DOS_OK) return error;
    index.erase(std::remove_if(index.begin(), index.end(),
                               [&](const PatternIndexRecord& r) {
                                   return r.slot == slot && SameBankName(r.bank, name);
                               }),
                index.end());
    return DOS_OK;
}

// The bank and the index in one batch; the lists in memory follow.
int WriteBankAndIndex(const BankName& name, BankRecords& records,
                      const std::array<std::vector<uint8_t>, BANK_SLOTS>& streams,
                      const std::vector<PatternIndexRecord>& index) {
    // A failed bank write skips the index, but EndSaveBatch still runs: it closes the batch and is
    // handed the error so far. Its result is the one returned, since ending the batch can itself
    // fail.
    BeginSaveBatch();
    int error = WriteBank(name, records, streams);
    if (error == DOS_OK) error = WritePatternIndex(index);
    error = EndSaveBatch(error);
    BuildLibraryLists();
    return error;
}

}  // namespace

PatternDescriptor EmptySlotDescriptor() {
    PatternDescriptor d;
    d.name = MakeShortString<PATTERN_NAME_LENGTH>("          ");
    d.comment = MakeShortString<PATTERN_COMMENT_LENGTH>("                    ");
    return d;
}

NewBankResult CreateBankFiles(const BankName& name, int& error) {
    // Stays DOS_OK for BAD_NAME and EXISTS, so callers must look at the result and not at error
    // alone.
    error = DOS_OK;
    const std::string bankFile = BankFileName(name);
    if (bankFile.empty()) return NewBankResult::BAD_NAME;
    if (FileExists(bankFile.c_str())) return NewBankResult::EXISTS;
    std::vector<BankIndexRecord> banks;
    error = ReadBankIndex(banks);
    if (error != DOS_OK) return NewBankResult::FAILED;
    // A bank listed without its file is listed once.
    if (std::none_of(banks.begin(), banks.end(),
                     [&](const BankIndexRecord& r) { return SameBankName(r.name, name); })) {
        BankIndexRecord record;
        record.name = name;
        banks.push_back(record);
    }
    BankRecords records;
    // The descriptors and the streams must agree: 32 empty descriptors go with 32 empty vectors.
    records.fill(EmptySlotDescriptor());
    const std::array<std::vector<uint8_t>, BANK_SLOTS> streams{};
    BeginSaveBatch();
    error = WriteBank(name, records, streams);
    if (error == DOS_OK) error = WriteBankIndex(banks);
    error = EndSaveBatch(error);
    BuildLibraryLists();
    return error == DOS_OK ? NewBankResult::MADE : NewBankResult::FAILED;
}

int ReadWholeBank(const BankName& name, BankRecords& records,
                  std::array<std::vector<uint8_t>, BANK_SLOTS>& streams) {
    // The records come first because reading each stream needs them. After an error the outputs
    // may be partly filled and must not be written back.
    int error = ReadBank(name, records);
    if (error != DOS_OK) return error;
    for (int k = 0; k < BANK_SLOTS; ++k) {
        error = ReadPatternStream(name, records, k + 1, streams[k]);
        if (error != DOS_OK) return error;
    }
    return DOS_OK;
}

namespace {

// Before slot of the bank changes: the whole bank and the index without the
// slot's entry.
int ReadForSlotChange(const BankName& name, int slot, BankRecords& records,
                      std::array<std::vector<uint8_t>, BANK_SLOTS>& streams,
                      std::vector<PatternIndexRecord>& index) {
    // Guards the array accesses of both callers: slot 32 becomes element 31, while 0 or 33 is
    // refused before anything is read.
    if (slot < 1 || slot > BANK_SLOTS) return DOS_ACCESS_DENIED;
    const int error = ReadWholeBank(name, records, streams);
    if (error != DOS_OK) return error;
    return IndexWithoutSlot(name, slot, index);
}

}  // namespace

int DeleteBankSlot(const BankName& name, int slot) {
    BankRecords records;
    std::array<std::vector<uint8_t>, BANK_SLOTS> streams;
    std::vector<PatternIndexRecord> index;
    const int error = ReadForSlotChange(name, slot, records, streams, index);
    if (error != DOS_OK) return error;
    // Descriptor and stream are emptied together; the index already lacks the slot's entry.
    records[slot - 1] = EmptySlotDescriptor();
    streams[slot - 1].clear();
    return WriteBankAndIndex(name, records, streams, index);
}

int StoreInBankSlot(const BankName& name, int slot, const PatternDescriptor& descriptor,
                    const std::vector<uint8_t>& stream) {
    BankRecords records;
    std::array<std::vector<uint8_t>, BANK_SLOTS> streams;
    std::vector<PatternIndexRecord> index;
    const int error = ReadForSlotChange(name, slot, records, streams, index);
    if (error != DOS_OK) return error;
    records[slot - 1] = descriptor;
    streams[slot - 1] = stream;
    // The old entry is gone from the index by now, so appending leaves exactly one for this slot.
    // The cast loses nothing, as slot is known to be 1 to 32.
    PatternIndexRecord record;
    record.name = descriptor.name;
    record.bank = name;
    record.slot = static_cast<uint8_t>(slot);
    index.push_back(record);
    return WriteBankAndIndex(name, records, streams, index);
}
