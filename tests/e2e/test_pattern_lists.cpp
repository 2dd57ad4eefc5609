// The LOAD menu's pattern and bank lists from the indexes of the data
// directory, read at start-up.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

// Writes hand-made pattern and bank indexes into the data directory before the program starts,
// then opens both lists by script and compares their screenshots with golden images.
class PatternLists : public EndToEndTest {
  protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        CopyData();
    }
    RunResult Run(const std::string& script) { return RunProgram(script); }
    void WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
        // Opening a file creates no directories, so kal must already exist under dir.
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
};

// A length byte and the text, blank-filled to size.
void Put(std::vector<uint8_t>& bytes, const std::string& text, std::size_t size) {
    // The length counts the text before filling: KICK in a field of 10 gives 4, KICK and six
    // blanks, 11 bytes.
    bytes.push_back(static_cast<uint8_t>(text.size()));
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(i < text.size() ? text[i] : ' ');
}

TEST_F(PatternLists, TheIndexesNamesAreListedUnsafeBankNamesToo) {
    std::vector<uint8_t> patterns;
    for (const char* name : {"KICK", "SNARE LOOP", "BASSLINE"}) {
        Put(patterns, name, 10);
        Put(patterns, "DRUMS", 8);
        // A record is 11 + 9 + 1 = 21 bytes and lacks only this one, so sizes 20, 41 and 62 give
        // 1, 2 and 3.
        patterns.push_back(static_cast<uint8_t>(patterns.size() / 21 + 1));
    }
    WriteBytes("kal/PATTERNS.NDX", patterns);
    std::vector<uint8_t> banks;
    for (const char* name : {"DRUMS", "..\\EVIL", "CON"}) {
        Put(banks, name, 8);
        banks.push_back(0);
    }
    WriteBytes("kal/BNK_PAT.NDX", banks);
    RunResult r =
        Run("wait 200\nkey Space\nwait 100\nkey l\nkey p\nwait 100\nscreenshot patterns.png\n"
            "key b\nwait 100\nscreenshot banks.png\n");
    // A failed run ends the test here, as its screenshots may be missing.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectMatchesGolden(dir / "patterns.png", "shell/colour_pattern_list.png");
    ExpectMatchesGolden(dir / "banks.png", "shell/colour_bank_list.png");
}

}  // namespace
