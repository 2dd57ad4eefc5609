// Changes to the banks on disk: a new bank, a slot emptied, a pattern stored
// in a slot. Each change writes the bank's two files and the pattern index
// in one batch of temporary files renamed into place, so that B.BNK, B.PAT
// and "PATTERNS.NDX" always agree. A bank that cannot be read whole is not
// changed: its other patterns would be lost. Model only: no prompting.
#pragma once

#include <vector>

#include "song/pattern_files.h"

// Bank names name the same files: DOS file names do not distinguish case.
bool SameBankName(const BankName& a, const BankName& b);

// A descriptor of an empty bank slot: 10 blanks for a name, a comment of
// 20 blanks, four empty bars of 4/4, length 0.
PatternDescriptor EmptySlotDescriptor();

enum class NewBankResult : uint8_t { MADE, EXISTS, BAD_NAME, FAILED };
// A bank of 32 empty slots under name (the safe-name rule), entered in
// "BNK_PAT.NDX"; EXISTS when name.BNK is already there. error: the DOS
// error of a failure.
NewBankResult CreateBankFiles(const BankName& name, int& error);

// The 32 descriptors and the streams of a bank; DOS_READ_ERROR (reported)
// when a stream lies beyond the end of the pattern file.
int ReadWholeBank(const BankName& name, BankRecords& records,
                  std::array<std::vector<uint8_t>, BANK_SLOTS>& streams);

// Empties slot 1-32 of the bank and drops the slot's records from the
// pattern index. A DOS error number; on an error nothing has changed.
int DeleteBankSlot(const BankName& name, int slot);
// Stores a pattern (its stream without the closing 0, 0xFC) in slot 1-32:
// the descriptor's length is taken from the stream, the pattern index
// names the pattern in that slot instead of what was there.
int StoreInBankSlot(const BankName& name, int slot, const PatternDescriptor& descriptor,
                    const std::vector<uint8_t>& stream);
