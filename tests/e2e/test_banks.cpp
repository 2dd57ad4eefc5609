// Banks end to end: a hand-made bank loaded into the bank window, slots
// deleted through it, new banks created, unsafe bank names listed but never
// opened, the ninth bank's question; the files are checked after each run
// and a second run reads the result.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Past the title, with the song GROOVE in memory (the bank list answers
// Enter only with a song).
const char* const PAST_TITLE =
    "wait 200\nkey Space\nwait 100\nkey l\nkey s\nkey Right\nkey Enter\nwait 2000\nkey Esc\n";
// LOAD "A BANK OF PATTERNS", the first bank of the list into the window.
const char* const FIRST_BANK = "key l\nkey b\nwait 50\nkey Right\nkey Enter\nwait 100\n";

void PutShort(Bytes& b, const std::string& text, std::size_t size) {
    b.push_back(static_cast<uint8_t>(text.size()));
    for (std::size_t i = 0; i < size; ++i) b.push_back(i < text.size() ? text[i] : ' ');
}
void Put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

struct Slot {
    std::string name;  // "" for an empty slot
    unsigned numerator = 4, denominator = 4, channel = 0, program = 0, bars = 1;
    Bytes stream;
};

// The note-on and note-off messages of the MIDI log from the first start
// on, as "bytes@microseconds after the first clock of the run".
std::vector<std::string> NotesAfterStart(const std::string& log) {
    std::istringstream in(log);
    std::vector<std::string> out;
    std::string line;
    uint64_t start = 0;
    bool started = false, clockAwaited = false;
    while (std::getline(in, line)) {
        if (line.find('#') != std::string::npos) continue;
        const auto space = line.find(' ');
        if (space == std::string::npos) continue;
        const uint64_t time = std::stoull(line.substr(0, space));
        const std::string bytes = line.substr(space + 1);
        if (bytes == "FA" && !started) started = clockAwaited = true;
        if (bytes == "F8" && clockAwaited) {
            start = time;
            clockAwaited = false;
        }
        if (started && !clockAwaited && (bytes[0] == '9' || bytes[0] == '8'))
            out.push_back(bytes + "@" + std::to_string(time - start));
    }
    return out;
}

class Banks : public EndToEndTest {
  protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        CopyData();
    }
    RunResult Run(const std::string& script) { return RunProgram(script); }
    void WriteBytes(const std::string& name, const Bytes& bytes) {
        std::ofstream out(dir / "kal" / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    Bytes ReadBytes(const std::string& name) {
        const std::string text = ReadFile(dir / "kal" / name);
        return Bytes(text.begin(), text.end());
    }
    // Bank B of these slots (the rest empty), with its index records.
    void WriteBank(const std::string& bank, const std::vector<Slot>& slots) {
        Bytes records, streams, index = ReadBytes("PATTERNS.NDX");
        for (int k = 0; k < 32; ++k) {
            const Slot s = k < static_cast<int>(slots.size()) ? slots[k] : Slot{};
            const std::size_t start = records.size();
            PutShort(records, s.name.empty() ? std::string(10, ' ') : s.name, 10);
            PutShort(records, std::string(20, ' '), 20);
            for (unsigned v : {s.numerator, s.denominator, s.channel, 0u, s.program, s.bars})
                Put16(records, v);
            records.push_back(0);
            const uint32_t length = static_cast<uint32_t>(s.stream.size());
            for (int i = 0; i < 4; ++i) records.push_back(static_cast<uint8_t>(length >> (8 * i)));
            records.resize(start + 59, 0);
            streams.insert(streams.end(), s.stream.begin(), s.stream.end());
            if (!s.name.empty()) {
                PutShort(index, s.name, 10);
                PutShort(index, bank, 8);
                index.push_back(static_cast<uint8_t>(k + 1));
            }
        }
        WriteBytes(bank + ".BNK", records);
        WriteBytes(bank + ".PAT", streams);
        WriteBytes("PATTERNS.NDX", index);
        Bytes banks = ReadBytes("BNK_PAT.NDX");
        PutShort(banks, bank, 8);
        banks.push_back(0);
        WriteBytes("BNK_PAT.NDX", banks);
    }
    // The three patterns: 4/4 with two notes, two empty bars, 3/4 on
    // channel 3 with program 33.
    void WriteThreePatterns(const std::string& bank) {
        WriteBank(bank,
                  {{"FOUR", 4, 4, 0, 0, 1, {0, 0x90, 60, 100, 120, 0x80, 60, 0, 0xF8, 0, 0xF9}},
                   {"EMPTY", 4, 4, 0, 0, 2, {}},
                   {"WALTZ", 3, 4, 2, 33, 1, {0, 0x92, 67, 90, 0xF8, 120, 0x82, 67, 0, 0xF9}}});
    }
    // The names of the index records, "NAME@BANK:slot".
    std::vector<std::string> Index() {
        const Bytes b = ReadBytes("PATTERNS.NDX");
        std::vector<std::string> out;
        for (std::size_t r = 0; r + 21 <= b.size(); r += 21)
            out.push_back(std::string(b.begin() + r + 1, b.begin() + r + 1 + b[r]) + "@" +
                          std::string(b.begin() + r + 12, b.begin() + r + 12 + b[r + 11]) + ":" +
                          std::to_string(b[r + 20]));
        return out;
    }
    std::string SlotName(const std::string& bank, int slot) {
        const Bytes b = ReadBytes(bank + ".BNK");
        const std::size_t at = static_cast<std::size_t>(slot - 1) * 59;
        return std::string(b.begin() + at + 1, b.begin() + at + 1 + b[at]);
    }
};

TEST_F(Banks, DeleteEmptiesTheSlotInTheBankThePatternFileAndTheIndex) {
    WriteThreePatterns("GROOVES");
    const Bytes pat = ReadBytes("GROOVES.PAT");
    // DELETE, slot 1: the question answered N, then J.
    RunResult r = Run(std::string(PAST_TITLE) + FIRST_BANK + "screenshot window.png\n" +
                      "key Up\nkey Up\nkey Enter\nwait 50\nscreenshot delete.png\n"
                      "key Enter\nwait 50\nkey n\nwait 50\nkey Enter\nwait 50\nkey j\nwait 100\n"
                      "screenshot deleted.png\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectMatchesGolden(dir / "window.png", "library/colour_bank_window.png");
    ExpectMatchesGolden(dir / "delete.png", "library/colour_bank_window_delete.png");
    ExpectMatchesGolden(dir / "deleted.png", "library/colour_bank_window_deleted.png");
    EXPECT_EQ(Index(), (std::vector<std::string>{"EMPTY@GROOVES:2", "WALTZ@GROOVES:3"}));
    EXPECT_EQ(SlotName("GROOVES", 1), std::string(10, ' '));
    EXPECT_EQ(SlotName("GROOVES", 3), "WALTZ");
    EXPECT_EQ(ReadBytes("GROOVES.PAT"), Bytes(pat.begin() + 11, pat.end()));
    EXPECT_EQ(ReadBytes("GROOVES.BNK").size(), 32u * 59u);
    // A second run shows the bank as it now is and deletes slot 3 by mouse:
    // DELETE, then the slot (17 + 2 lines down in the left column).
    r = Run(std::string(PAST_TITLE) + FIRST_BANK + "screenshot again.png\n" +
            "click left 522 39\nwait 50\nclick left 384 55\nwait 50\nkey j\nwait 100\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectMatchesGolden(dir / "again.png", "library/colour_bank_window_second_run.png");
    EXPECT_EQ(Index(), (std::vector<std::string>{"EMPTY@GROOVES:2"}));
    EXPECT_TRUE(ReadBytes("GROOVES.PAT").empty());
    EXPECT_EQ(SlotName("GROOVES", 3), std::string(10, ' '));
}

TEST_F(Banks, TransmitWithoutANamedPatternIsRefusedAndChangesNothing) {
    WriteThreePatterns("GROOVES");
    const Bytes bank = ReadBytes("GROOVES.BNK"), index = ReadBytes("PATTERNS.NDX");
    // TRANSMIT is the operation the window opens with; slot 5.
    RunResult r = Run(std::string(PAST_TITLE) + FIRST_BANK +
                      "key Enter\nkey Down\nkey Down\nkey Down\nkey Down\nkey Enter\nwait 200\n"
                      "screenshot refused.png\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectMatchesGolden(dir / "refused.png", "library/colour_transmit_refused.png");
    EXPECT_EQ(ReadBytes("GROOVES.BNK"), bank);
    EXPECT_EQ(ReadBytes("PATTERNS.NDX"), index);
}

TEST_F(Banks, ATransmittedPatternIsInTheBankAndComesBackTheSame) {
    WriteThreePatterns("GROOVES");
    const Bytes pat = ReadBytes("GROOVES.PAT");
    // A new pattern with a note clicked into bar 1, played, named GROOVY;
    // then TRANSMIT into slot 4.
    RunResult r = Run(std::string(PAST_TITLE) +
                      "key c\nkey p\nwait 500\nclick left 60 100\nwait 200\n"
                      "key p\nwait 3000\nkey p\nwait 300\nkey Esc\nwait 200\n"
                      "type GROOVY\nkey Enter\nwait 300\n" +
                      FIRST_BANK +
                      "key Enter\nkey Down\nkey Down\nkey Down\nkey Enter\nwait 300\n"
                      "screenshot stored.png\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> played = NotesAfterStart(ReadFile(dir / "midi.log"));
    ASSERT_GE(played.size(), 2u);
    ExpectMatchesGolden(dir / "stored.png", "library/colour_bank_transmitted.png");
    EXPECT_EQ(SlotName("GROOVES", 4), "GROOVY");
    EXPECT_EQ(Index(), (std::vector<std::string>{"FOUR@GROOVES:1", "EMPTY@GROOVES:2",
                                                 "WALTZ@GROOVES:3", "GROOVY@GROOVES:4"}));
    // The new stream follows the others: their offsets stay.
    const Bytes now = ReadBytes("GROOVES.PAT");
    ASSERT_GT(now.size(), pat.size());
    EXPECT_EQ(Bytes(now.begin(), now.begin() + static_cast<long>(pat.size())), pat);
    EXPECT_FALSE(fs::exists(dir / "kal" / "temoin.tmn")) << "stored: the recovery file goes";
    // A second run: RECEIVE slot 4 and play it.
    r = Run(std::string(PAST_TITLE) + FIRST_BANK +
            "key Up\nkey Enter\nkey Down\nkey Down\nkey Down\nkey Enter\nwait 500\n"
            "screenshot received.png\nkey p\nwait 3000\nkey p\nwait 300\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectMatchesGolden(dir / "received.png", "library/colour_bank_received.png");
    const std::vector<std::string> again = NotesAfterStart(ReadFile(dir / "midi.log"));
    ASSERT_GE(again.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(again.begin(), again.begin() + 2),
              std::vector<std::string>(played.begin(), played.begin() + 2));
}

TEST_F(Banks, UnsafeBankNamesAreListedButNeverOpened) {
    // Files that an unsafe name could reach, and that must stay untouched.
    fs::create_directories(dir / "EVIL");
    WriteThreePatterns("GROOVES");
    Bytes banks;
    for (const char* name : {"..\\EVIL", "CON"}) {
        PutShort(banks, name, 8);
        banks.push_back(0);
    }
    WriteBytes("BNK_PAT.NDX", banks);
    RunResult r = Run(std::string(PAST_TITLE) + FIRST_BANK + "screenshot evil.png\n" +
                      "key Esc\nkey Down\nkey Enter\nwait 100\nscreenshot con.png\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectMatchesGolden(dir / "evil.png", "library/colour_bank_unsafe.png");
    EXPECT_TRUE(fs::is_empty(dir / "EVIL"));
    EXPECT_FALSE(fs::exists(dir / "kal" / "CON.BNK"));
}

TEST_F(Banks, ValuesOutOfRangeAreCorrectedAndDamagedBanksRefused) {
    // Denominator 0, channel 40 and program 200.
    WriteBank("ODD", {{"BAD", 4, 0, 40, 200, 1, {}}});
    // A bank file a record short, and one whose pattern file ends early.
    WriteBank("SHORT", {{"P1", 4, 4, 0, 0, 1, {0, 0xF9}}});
    Bytes bank = ReadBytes("SHORT.BNK");
    bank.resize(bank.size() - 59);
    WriteBytes("SHORT.BNK", bank);
    RunResult r = Run(std::string(PAST_TITLE) + FIRST_BANK + "wait 200\nscreenshot said.png\n" +
                      "wait 2000\nkey Esc\nkey Down\nkey Enter\nwait 300\nscreenshot short.png\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectMatchesGolden(dir / "said.png", "library/colour_bank_corrected.png");
    ExpectMatchesGolden(dir / "short.png", "library/colour_bank_damaged.png");
    EXPECT_EQ(ReadBytes("SHORT.BNK"), bank);
}

TEST_F(Banks, ANewBankIsCreatedOnceAndItsNameRefusedAfter) {
    RunResult r = Run(std::string(PAST_TITLE) +
                      "key c\nkey b\nwait 50\ntype drums\nwait 300\nscreenshot name.png\n"
                      "key Enter\nwait 300\nkey b\nwait 50\ntype DRUMS\nkey Enter\nwait 300\n"
                      "screenshot exists.png\nkey n\nwait 50\nkey Esc\n" +
                      // The new bank is in the LOAD list and opens.
                      FIRST_BANK + "screenshot empty.png\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectMatchesGolden(dir / "name.png", "library/colour_new_bank_name.png");
    ExpectMatchesGolden(dir / "exists.png", "library/colour_new_bank_exists.png");
    ExpectMatchesGolden(dir / "empty.png", "library/colour_bank_window_empty.png");
    EXPECT_EQ(ReadBytes("DRUMS.BNK").size(), 32u * 59u);
    EXPECT_TRUE(ReadBytes("DRUMS.PAT").empty());
    const Bytes banks = ReadBytes("BNK_PAT.NDX");
    ASSERT_EQ(banks.size(), 10u);
    EXPECT_EQ(std::string(banks.begin() + 1, banks.begin() + 6), "DRUMS");
}

TEST_F(Banks, TheNinthBankAsksToReplaceTheOldest) {
    for (int k = 1; k <= 9; ++k)
        WriteBank("B" + std::to_string(k), {{"P" + std::to_string(k), 4, 4, 0, 0, 1, {}}});
    std::string script = std::string(PAST_TITLE) + "key l\nkey b\nwait 50\nkey Right\n";
    for (int k = 1; k <= 8; ++k) script += "key Enter\nwait 50\nkey Esc\nkey Down\n";
    // The ninth: N keeps every bank, J replaces B1.
    script +=
        "key Enter\nwait 50\nscreenshot ninth.png\nkey n\nwait 50\nscreenshot kept.png\n"
        "key Enter\nwait 50\nkey j\nwait 50\nscreenshot replaced.png\n";
    RunResult r = Run(script);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectMatchesGolden(dir / "ninth.png", "library/colour_ninth_bank.png");
    ExpectMatchesGolden(dir / "replaced.png", "library/colour_ninth_bank_replaced.png");
}

}  // namespace
