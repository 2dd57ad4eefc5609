// The pattern and bank files: hand-made indexes and banks read back, damaged
// ones reported and never read past their ends, unsafe bank names never
// opened, writes through the temporary file.
#include <gtest/gtest.h>

#include <fstream>

#include "song/pattern_files.h"
#include "song_test_support.h"

namespace {

// Each test lays raw bytes into the fixture's directory with Write, lets the library read them,
// and compares the result with values worked out by hand. Record pads an index entry to its fixed
// width, and Bank encodes a whole descriptor file; a bank's streams sit apart, in a .PAT file
// beside the .BNK. Descriptors must be read first, because ReadPatternStream finds a stream by
// adding up their lengths. Records are indexed from 0 while slots count from 1, so records[2] is
// slot 3. The last test goes the other way: it writes through the library and reads the files
// back.
class PatternFiles : public SongStoreTest {
  protected:
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement; the
        // library can open the complete file on the next line.
        std::ofstream(dir + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<uint8_t> Read(const std::string& name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        // A file that could not be opened gives an empty vector here, so a missing file shows up
        // as a wrong size in the caller's check.
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    // A bank file of 32 records whose slots 1-3 have these lengths.
    std::vector<uint8_t> Bank(std::vector<uint32_t> lengths) {
        std::vector<uint8_t> bytes(BANK_SLOTS * BANK_RECORD_BYTES, 0);
        // All slots get a descriptor. Those past the end of lengths keep a name of ten blanks,
        // which is what SlotUsed takes for an unused slot.
        for (int k = 0; k < BANK_SLOTS; ++k) {
            PatternDescriptor d;
            d.name = MakeShortString<PATTERN_NAME_LENGTH>("          ");
            if (k < static_cast<int>(lengths.size())) {
                d.name = MakeShortString<PATTERN_NAME_LENGTH>("PAT" + std::to_string(k + 1));
                d.length = lengths[k];
            }
            EncodeDescriptor(d, bytes.data() + k * BANK_RECORD_BYTES);
        }
        return bytes;
    }
};

BankName Named(const char* text) {
    return MakeShortString<BANK_NAME_LENGTH>(text);
}

// Builds a fixed-width text field: a length byte, the characters, then blanks up to size. A size
// of 11 is the length byte plus ten characters of a pattern name, 9 the length byte plus eight of
// a bank name.
std::vector<uint8_t> Record(std::initializer_list<uint8_t> head, std::size_t size) {
    std::vector<uint8_t> r(head);
    r.resize(size, ' ');
    return r;
}

TEST_F(PatternFiles, IndexesAreReadInFileOrderAndMissingOnesAreEmpty) {
    // Neither index file exists yet, and that must give two empty lists, not an error.
    BuildLibraryLists();
    EXPECT_EQ(libraryLists.patternCount, 0);
    EXPECT_EQ(libraryLists.bankCount, 0);
    // Two pattern records, the second with a length byte of 200; and a part record.
    std::vector<uint8_t> index = Record({4, 'K', 'I', 'C', 'K'}, 11);
    std::vector<uint8_t> bank = Record({5, 'D', 'R', 'U', 'M', 'S'}, 9);
    index.insert(index.end(), bank.begin(), bank.end());
    // The slot number closes the record, which is then 11 + 9 + 1 = 21 bytes long.
    index.push_back(3);
    std::vector<uint8_t> second = Record({200, 'A', 'B', 'C'}, 11);
    second.insert(second.end(), bank.begin(), bank.end());
    second.push_back(40);
    index.insert(index.end(), second.begin(), second.end());
    // One byte more than two whole records (43 = 2 * 21 + 1): the reader has to report the
    // remainder without making a third pattern of it.
    index.push_back(7);
    Write("PATTERNS.NDX", index);
    std::vector<uint8_t> banks = Record({5, 'D', 'R', 'U', 'M', 'S'}, 9);
    // A bank index record is the nine-byte name and one value byte.
    banks.push_back(9);
    Write("BNK_PAT.NDX", banks);
    BuildLibraryLists();
    // The record with slot 40 still counts: a bad slot number is reported, but the pattern stays
    // in the list.
    ASSERT_EQ(libraryLists.patternCount, 2);
    EXPECT_EQ(ShortStringView(libraryLists.patternList[0].name), "KICK");
    EXPECT_EQ(ShortStringView(libraryLists.patternList[0].bank), "DRUMS");
    EXPECT_EQ(libraryLists.patternList[0].slot, 3);
    EXPECT_EQ(ShortStringView(libraryLists.patternList[1].name).size(), 10u) << "clamped";
    EXPECT_TRUE(RepairMentions("slot 40")) << "a slot beyond 32 is reported";
    EXPECT_TRUE(RepairMentions("part record"));
    ASSERT_EQ(libraryLists.bankCount, 1);
    EXPECT_EQ(libraryLists.bankList[0].value, 9);
}

TEST_F(PatternFiles, EachSlotsStreamStartsAfterTheLengthsBeforeIt) {
    Write("DRUMS.BNK", Bank({100, 0, 40}));
    std::vector<uint8_t> streams(140);
    // Every byte holds its own offset, so the first and last bytes of a stream tell exactly which
    // part of the file was read.
    for (std::size_t i = 0; i < streams.size(); ++i) streams[i] = static_cast<uint8_t>(i);
    Write("DRUMS.PAT", streams);
    BankRecords records;
    ASSERT_EQ(ReadBank(Named("DRUMS"), records), DOS_OK);
    EXPECT_EQ(ShortStringView(records[2].name), "PAT3");
    EXPECT_FALSE(SlotUsed(records[3]));
    std::vector<uint8_t> stream;
    // Slot 3 starts at 100 + 0 = 100 and is 40 bytes long, which makes its bytes 100 to 139.
    ASSERT_EQ(ReadPatternStream(Named("DRUMS"), records, 3, stream), DOS_OK);
    ASSERT_EQ(stream.size(), 40u);
    EXPECT_EQ(stream.front(), 100);
    EXPECT_EQ(stream.back(), 139);
    // A slot of length 0 succeeds with no bytes, and the 40 bytes left in stream by the call
    // before must be gone.
    ASSERT_EQ(ReadPatternStream(Named("DRUMS"), records, 2, stream), DOS_OK);
    EXPECT_TRUE(stream.empty());
}

TEST_F(PatternFiles, DamagedBanksAreReportedAndNeverReadPastTheirEnd) {
    BankRecords records;
    std::vector<uint8_t> shortBank = Bank({10});
    // One byte short of 32 records is enough to refuse the whole bank.
    shortBank.resize(shortBank.size() - 1);
    Write("SHORT.BNK", shortBank);
    EXPECT_EQ(ReadBank(Named("SHORT"), records), DOS_READ_ERROR);
    EXPECT_TRUE(RepairMentions("not 32"));
    // Lengths that run past the pattern file, and one that would wrap a
    // 32-bit sum.
    Write("LONG.BNK", Bank({0xFFFFFFF0u, 0x20, 8}));
    Write("LONG.PAT", std::vector<uint8_t>(16, 0));
    // The descriptors are accepted as they stand; the lengths are first held against the pattern
    // file when a stream is asked for.
    ASSERT_EQ(ReadBank(Named("LONG"), records), DOS_OK);
    std::vector<uint8_t> stream;
    // The lengths before slot 3 add up to 0xFFFFFFF0 + 0x20 = 0x100000010. In 32 bits that would
    // shrink to 0x10, an offset no greater than the file's 16 bytes, so the sum needs a wider
    // type.
    EXPECT_EQ(ReadPatternStream(Named("LONG"), records, 3, stream), DOS_READ_ERROR);
    EXPECT_TRUE(stream.empty());
    // Slots run from 1 to 32. A number outside them is the caller's mistake and gets a different
    // code from a damaged file.
    EXPECT_EQ(ReadPatternStream(Named("LONG"), records, 33, stream), DOS_ACCESS_DENIED);
}

TEST_F(PatternFiles, DescriptorValuesOutOfRangeAreClampedAndReported) {
    std::vector<uint8_t> bank = Bank({0});
    uint8_t* d = bank.data();
    d[34] = 0;   // denominator 0
    d[38] = 12;  // quantize 12
    d[40] = 200;
    d[36] = 16;
    Write("ODD.BNK", bank);
    BankRecords records;
    // Bad values do not fail the read: the caller gets DOS_OK and a usable descriptor. Too large a
    // value falls to its upper limit (200 to 127, 16 to 15), while a denominator of 0 becomes 4.
    ASSERT_EQ(ReadBank(Named("ODD"), records), DOS_OK);
    EXPECT_EQ(records[0].denominator, 4);
    EXPECT_EQ(records[0].quantize, 10);
    EXPECT_EQ(records[0].program, 127);
    EXPECT_EQ(records[0].channel, 15);
    EXPECT_TRUE(RepairMentions("denominator 0"));
}

// A path upwards, a DOS device name, a directory separator and an empty name: reading and writing
// must both turn them down with the same code.
TEST_F(PatternFiles, UnsafeBankNamesAreNeverOpened) {
    BankRecords records;
    std::array<std::vector<uint8_t>, BANK_SLOTS> streams;
    for (const char* bad : {"..\\EVIL", "CON", "A/B", ""}) {
        EXPECT_EQ(ReadBank(Named(bad), records), DOS_ACCESS_DENIED) << bad;
        EXPECT_EQ(WriteBank(Named(bad), records, streams), DOS_ACCESS_DENIED) << bad;
    }
}

TEST_F(PatternFiles, WrittenBanksAndIndexesReadBack) {
    BankRecords records;
    // Blank names first mark all 32 slots unused; slots 1 and 3 are then named, leaving a gap
    // between them.
    for (PatternDescriptor& d : records)
        d.name = MakeShortString<PATTERN_NAME_LENGTH>("          ");
    records[0].name = MakeShortString<PATTERN_NAME_LENGTH>("ONE");
    records[0].numerator = 3;
    records[0].program = 5;
    records[0].transpose = -2;
    records[2].name = MakeShortString<PATTERN_NAME_LENGTH>("THREE");
    std::array<std::vector<uint8_t>, BANK_SLOTS> streams;
    streams[0] = {0, 0x90, 60, 100, 0xF9};
    streams[2] = {0xF9, 0xF9};
    ASSERT_EQ(WriteBank(Named("MINE"), records, streams), DOS_OK);
    EXPECT_EQ(Read("MINE.BNK").size(), std::size_t{BANK_SLOTS * BANK_RECORD_BYTES});
    // The streams are joined without padding: 5 bytes of slot 1, none of slot 2 and 2 of slot 3.
    EXPECT_EQ(Read("MINE.PAT").size(), 7u);
    BankRecords back;
    ASSERT_EQ(ReadBank(Named("MINE"), back), DOS_OK);
    EXPECT_EQ(back[0].numerator, 3);
    EXPECT_EQ(back[0].transpose, -2);
    // The test never sets a length; WriteBank takes it from the size of the stream, and the
    // offsets of later slots depend on it.
    EXPECT_EQ(back[0].length, 5u);
    std::vector<uint8_t> stream;
    ASSERT_EQ(ReadPatternStream(Named("MINE"), back, 3, stream), DOS_OK);
    EXPECT_EQ(stream, streams[2]);
    ASSERT_EQ(
        WritePatternIndex({{MakeShortString<PATTERN_NAME_LENGTH>("THREE"), Named("MINE"), 3}}),
        DOS_OK);
    ASSERT_EQ(WriteBankIndex({{Named("MINE"), 0}}), DOS_OK);
    BuildLibraryLists();
    ASSERT_EQ(libraryLists.patternCount, 1);
    EXPECT_EQ(libraryLists.patternList[0].slot, 3);
    EXPECT_EQ(ShortStringView(libraryLists.bankList[0].name), "MINE");
    // After the bank and both indexes are written, the temporary file must not be left behind.
    EXPECT_FALSE(std::filesystem::exists(dir + "/KALSAVE.$$$"));
}

}  // namespace
