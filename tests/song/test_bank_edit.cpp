// Changes to banks on disk: a new bank, a slot emptied, a pattern stored;
// the bank files and the pattern index stay in step, and a bank that cannot
// be read whole is left as it is.
#include <gtest/gtest.h>

#include <fstream>

#include "song/bank_edit.h"
#include "song_test_support.h"

namespace {

class BankEdit : public SongStoreTest {
  protected:
    Bytes Read(const std::string& name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    void Write(const std::string& name, const Bytes& bytes) {
        std::ofstream(dir + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    // Bank DRUMS with KICK (3 bytes) in slot 1 and HAT (2 bytes) in slot 3,
    // both in the index, after a pattern of another bank.
    void MakeDrums() {
        int error = 0;
        ASSERT_EQ(CreateBankFiles(Drums(), error), NewBankResult::MADE);
        ASSERT_EQ(StoreInBankSlot(Drums(), 1, Pattern("KICK"), {0, 0x99, 0xF9}), DOS_OK);
        ASSERT_EQ(StoreInBankSlot(Drums(), 3, Pattern("HAT"), {0, 0xF9}), DOS_OK);
    }
    static BankName Drums() { return MakeShortString<BANK_NAME_LENGTH>("DRUMS"); }
    static PatternDescriptor Pattern(const char* name) {
        PatternDescriptor d = EmptySlotDescriptor();
        d.name = MakeShortString<PATTERN_NAME_LENGTH>(name);
        d.channel = 9;
        return d;
    }
    static std::vector<std::string> IndexText() {
        std::vector<PatternIndexRecord> index;
        EXPECT_EQ(ReadPatternIndex(index), DOS_OK);
        std::vector<std::string> text;
        for (const PatternIndexRecord& r : index)
            text.push_back(std::string(ShortStringView(r.name)) + "@" +
                           std::string(ShortStringView(r.bank)) + ":" + std::to_string(r.slot));
        return text;
    }
};

TEST_F(BankEdit, ANewBankHasThirtyTwoEmptySlotsAndIsListedOnce) {
    int error = 0;
    ASSERT_EQ(CreateBankFiles(Drums(), error), NewBankResult::MADE);
    EXPECT_EQ(Read("DRUMS.BNK").size(), std::size_t{BANK_SLOTS * BANK_RECORD_BYTES});
    EXPECT_TRUE(Read("DRUMS.PAT").empty());
    BankRecords records;
    ASSERT_EQ(ReadBank(Drums(), records), DOS_OK);
    for (const PatternDescriptor& d : records) {
        EXPECT_FALSE(SlotUsed(d));
        EXPECT_EQ(d.length, 0u);
    }
    EXPECT_EQ(CreateBankFiles(Drums(), error), NewBankResult::EXISTS);
    ASSERT_EQ(libraryLists.bankCount, 1);
    EXPECT_EQ(ShortStringView(libraryLists.bankList[0].name), "DRUMS");
    EXPECT_EQ(CreateBankFiles(MakeShortString<BANK_NAME_LENGTH>("CON"), error),
              NewBankResult::BAD_NAME);
    EXPECT_EQ(CreateBankFiles(MakeShortString<BANK_NAME_LENGTH>("..\\EVIL"), error),
              NewBankResult::BAD_NAME);
    EXPECT_EQ(libraryLists.bankCount, 1);
}

TEST_F(BankEdit, StoringAndDeletingKeepTheStreamsTheirOffsetsAndTheIndexInStep) {
    MakeDrums();
    EXPECT_EQ(IndexText(), (std::vector<std::string>{"KICK@DRUMS:1", "HAT@DRUMS:3"}));
    EXPECT_EQ(Read("DRUMS.PAT"), (Bytes{0, 0x99, 0xF9, 0, 0xF9}));
    // A pattern stored over slot 1 replaces it, in the file and the index.
    ASSERT_EQ(StoreInBankSlot(Drums(), 1, Pattern("SNARE"), {0, 0x99, 0, 0xF8, 0xF9}), DOS_OK);
    EXPECT_EQ(IndexText(), (std::vector<std::string>{"HAT@DRUMS:3", "SNARE@DRUMS:1"}));
    // A record naming the bank in other letters names the same file.
    std::vector<PatternIndexRecord> index;
    ASSERT_EQ(ReadPatternIndex(index), DOS_OK);
    index.push_back({MakeShortString<PATTERN_NAME_LENGTH>("OLD"),
                     MakeShortString<BANK_NAME_LENGTH>("drums"), 1});
    ASSERT_EQ(WritePatternIndex(index), DOS_OK);
    ASSERT_EQ(DeleteBankSlot(Drums(), 1), DOS_OK);
    EXPECT_EQ(IndexText(), (std::vector<std::string>{"HAT@DRUMS:3"}));
    EXPECT_EQ(Read("DRUMS.PAT"), (Bytes{0, 0xF9}));
    BankRecords records;
    ASSERT_EQ(ReadBank(Drums(), records), DOS_OK);
    EXPECT_FALSE(SlotUsed(records[0]));
    EXPECT_EQ(ShortStringView(records[2].name), "HAT");
    EXPECT_EQ(records[2].channel, 9);
    Bytes stream;
    ASSERT_EQ(ReadPatternStream(Drums(), records, 3, stream), DOS_OK);
    EXPECT_EQ(stream, (Bytes{0, 0xF9}));
    EXPECT_EQ(libraryLists.patternCount, 1);
    EXPECT_EQ(Read("PATTERNS.NDX").size(), std::size_t{PATTERN_INDEX_RECORD_BYTES});
}

TEST_F(BankEdit, ABankThatCannotBeReadWholeIsNotChanged) {
    MakeDrums();
    const Bytes bank = Read("DRUMS.BNK"), index = Read("PATTERNS.NDX");
    Write("DRUMS.PAT", {0, 0x99});  // slot 3 now lies past the end
    EXPECT_EQ(DeleteBankSlot(Drums(), 1), DOS_READ_ERROR);
    EXPECT_EQ(StoreInBankSlot(Drums(), 2, Pattern("X"), {0, 0xF9}), DOS_READ_ERROR);
    EXPECT_EQ(Read("DRUMS.BNK"), bank);
    EXPECT_EQ(Read("PATTERNS.NDX"), index);
    EXPECT_EQ(Read("DRUMS.PAT"), (Bytes{0, 0x99}));
    EXPECT_EQ(DeleteBankSlot(Drums(), 33), DOS_ACCESS_DENIED);
    EXPECT_EQ(DeleteBankSlot(MakeShortString<BANK_NAME_LENGTH>("CON"), 1), DOS_ACCESS_DENIED);
}

}  // namespace
