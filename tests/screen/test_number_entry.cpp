// The number entry: its digit rule as a table, and whole entries typed on
// the keyboard.
#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/scheduler.h"
#include "screen_fixture.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/number_entry.h"

namespace {

struct DigitCase {
    const char* input;
    char digit;
    bool minimumOne;
    int maximum;
    bool accepted;
};

// clang-format off
constexpr DigitCase DIGIT_CASES[] = {
    // One-digit maximum: 1 up to the maximum, into an empty input only.
    {"",    '1', true,  9,     true},
    {"",    '9', true,  9,     true},
    {"",    '0', true,  9,     false},
    {"",    '0', false, 9,     false},
    {"",    '5', true,  5,     true},
    {"",    '6', true,  5,     false},
    {"3",   '1', true,  9,     false},
    {"",    '1', false, 0,     false},
    // Empty input, two or more digits: 1-9 with minimumOne, 0-9 without.
    {"",    '0', true,  20,    false},
    {"",    '1', true,  20,    true},
    {"",    '9', true,  20,    true},
    {"",    '0', false, 20,    true},
    {"",    '9', false, 127,   true},
    // Without minimumOne a lone "0" takes nothing more.
    {"0",   '0', false, 127,   false},
    {"0",   '5', false, 127,   false},
    {"0",   '1', false, 10,    false},
    // Lengths 1 to L - 2: any digit.
    {"9",   '9', false, 127,   true},
    {"1",   '0', true,  999,   true},
    {"99",  '9', true,  1000,  true},
    {"5",   '0', true,  65535, true},
    // Length L - 1 below the maximum's first L - 1 characters: any digit.
    {"1",   '9', true,  20,    true},
    {"11",  '9', false, 127,   true},
    {"6553",'9', true,  65534, false},
    {"6552",'9', true,  65534, true},
    // Length L - 1 equal to them: 0 up to the maximum's last digit.
    {"2",   '0', true,  20,    true},
    {"2",   '5', true,  20,    false},
    {"2",   '1', true,  20,    false},
    {"12",  '7', false, 127,   true},
    {"12",  '8', false, 127,   false},
    {"12",  '0', false, 127,   true},
    {"1",   '0', false, 10,    true},
    {"1",   '1', false, 10,    false},
    {"1",   '6', true,  16,    true},
    {"1",   '7', true,  16,    false},
    // Length L - 1 above them: none.
    {"3",   '0', true,  20,    false},
    {"3",   '5', true,  20,    false},
    {"13",  '8', false, 127,   false},
    {"13",  '0', false, 127,   false},
    {"2",   '0', false, 10,    false},
    // Length L: none.
    {"20",  '0', true,  20,    false},
    {"10",  '0', false, 99,    false},
    {"127", '0', false, 999,   false},
    {"100", '0', false, 127,   false},
    // Not digits.
    {"",    'a', true,  20,    false},
    {"1",   ' ', true,  20,    false},
};
// clang-format on

}  // namespace

TEST(DigitRule, Table) {
    for (const DigitCase& c : DIGIT_CASES) {
        EXPECT_EQ(DigitAccepted(c.input, c.digit, c.minimumOne, c.maximum), c.accepted)
            << "input \"" << c.input << "\" digit '" << c.digit << "' minimumOne " << c.minimumOne
            << " maximum " << c.maximum;
    }
}

namespace {

std::string Typed(const char* keys, bool minimumOne, int maximum) {
    std::string input;
    for (const char* k = keys; *k != '\0'; ++k)
        ApplyEntryKey(input, static_cast<uint8_t>(*k), minimumOne, maximum);
    return input;
}

}  // namespace

TEST(DigitRule, ExamplesTypedInSequence) {
    EXPECT_EQ(Typed("25", true, 20), "2");
    EXPECT_EQ(Typed("20", true, 20), "20");
    EXPECT_EQ(Typed("35", true, 20), "3");
    EXPECT_EQ(Typed("138", false, 127), "13");
    EXPECT_EQ(Typed("127", false, 127), "127");
    EXPECT_EQ(Typed("05", false, 127), "0");
    EXPECT_EQ(Typed("1277", false, 127), "127");
    EXPECT_EQ(Typed("99999", true, 99999), "99999");
}

TEST(DigitRule, BackspaceRemovesTheLastCharacter) {
    std::string input = "12";
    EXPECT_TRUE(ApplyEntryKey(input, KEY_BACKSPACE, false, 127));
    EXPECT_EQ(input, "1");
    EXPECT_TRUE(ApplyEntryKey(input, KEY_BACKSPACE, false, 127));
    EXPECT_EQ(input, "");
    EXPECT_FALSE(ApplyEntryKey(input, KEY_BACKSPACE, false, 127));
    EXPECT_EQ(input, "");
    // After a backspace the rule applies to the shorter input again.
    EXPECT_EQ(Typed("13\b8", false, 127), "18");
}

TEST(DigitRule, EmptyEntryValues) {
    EXPECT_EQ(EntryValue("", true, 20), 0);
    EXPECT_EQ(EntryValue("", false, 10), 11);
    EXPECT_EQ(EntryValue("127", false, 127), 127);
    EXPECT_EQ(EntryValue("0", false, 127), 0);
}

namespace {

void Type(const char* keys) {
    for (const char* k = keys; *k != '\0'; ++k) PushKey(static_cast<uint8_t>(*k), 0);
}

struct Entry {
    int result = -7;
    bool accepted = false;
};

Entry RunEntry(const char* keys, bool minimumOne, int maximum, int initial = -7) {
    Type(keys);
    Entry e;
    e.result = initial;
    EnterNumber(20, 17, e.result, minimumOne, maximum, e.accepted, PromptColour());
    return e;
}

}  // namespace

using EnterNumberTest = ScreenTest;

TEST_F(EnterNumberTest, OneToTwentyIgnoresTheDigitThatWouldExceed) {
    Entry e = RunEntry("35\r", true, 20);
    EXPECT_TRUE(e.accepted);
    EXPECT_EQ(e.result, 3);
    e = RunEntry("250\r", true, 20);
    EXPECT_EQ(e.result, 20);
}

TEST_F(EnterNumberTest, EnterOnAnEmptyFieldGivesZeroWithMinimumOne) {
    Entry e = RunEntry("\r", true, 20);
    EXPECT_TRUE(e.accepted);
    EXPECT_EQ(e.result, 0);
}

TEST_F(EnterNumberTest, EnterOnAnEmptyFieldGivesMaximumPlusOneWithoutMinimumOne) {
    Entry e = RunEntry("\r", false, 10);
    EXPECT_TRUE(e.accepted);
    EXPECT_EQ(e.result, 11);
}

TEST_F(EnterNumberTest, EscLeavesTheResultUntouched) {
    Entry e = RunEntry("12\x1b", true, 20, 42);
    EXPECT_FALSE(e.accepted);
    EXPECT_EQ(e.result, 42);
}

TEST_F(EnterNumberTest, BackspaceOnAnEmptyFieldDoesNothing) {
    Entry e = RunEntry("\b\b7\r", false, 127);
    EXPECT_TRUE(e.accepted);
    EXPECT_EQ(e.result, 7);
}

TEST_F(EnterNumberTest, LettersAndTwoByteKeysAreIgnored) {
    Type("1x");
    PushKey(0, 0x3B);  // F1; its scan code would read as ';'
    PushKey(0, 0x34);  // a scan code that reads as the digit '4'
    Type("2\r");
    Entry e;
    EnterNumber(20, 17, e.result, false, 127, e.accepted, PromptColour());
    EXPECT_TRUE(e.accepted);
    EXPECT_EQ(e.result, 12);
}

TEST_F(EnterNumberTest, TheInputIsDrawnInTheBackgroundColourAtTheCell) {
    SetFillStyle(FILL_SOLID, PromptColour());
    DefinePromptBox(2, 222, 40, 238);
    Type("7\r");
    Entry e;
    EnterNumber(20, 17, e.result, true, 99, e.accepted, PromptColour());
    // A digit's pixels were drawn in the background colour and left there;
    // the cell's 8 x 8 block is at x 152, y 226.
    int inked = 0;
    for (int y = 226; y < 234; ++y)
        for (int x = 152; x < 160; ++x) inked += ScreenPixel(x, y) == BackgroundColour();
    EXPECT_GT(inked, 4);
    EXPECT_LT(inked, 40);
    EXPECT_EQ(e.result, 7);
}

TEST_F(EnterNumberTest, TheCursorBlinksWhileNoKeyIsWaiting) {
    // A key arrives 1 s after the entry starts: the cursor has blinked in
    // 200 ms cycles until then.
    struct Arrival {
        static void Enter(void*, int64_t) { PushKey('\r', 0); }
    };
    ScheduleAt(MachineNowNs() + 1'000'000'000, &Arrival::Enter, nullptr);
    int64_t start = MachineNowNs();
    Entry e;
    EnterNumber(20, 17, e.result, true, 20, e.accepted, PromptColour());
    int64_t elapsedMs = (MachineNowNs() - start) / 1'000'000;
    EXPECT_TRUE(e.accepted);
    EXPECT_GE(elapsedMs, 1000);
    EXPECT_LE(elapsedMs, 1200);
}
