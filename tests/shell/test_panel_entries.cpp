// The transport panel's small entries driven by keys: the steps of the
// time-signature fields and the two forms of the autolocator entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/keyboard.h"
#include "shell/screen/main_screen.h"
#include "song/engine_settings.h"
#include "song/model.h"
#include "tests/shell/shell_fixture.h"
#include "transport/transport.h"
#include "transport/transport_commands.h"

namespace {

struct SignatureStep {
    uint8_t numerator, denominator;
    bool onDenominator, plus;
    uint8_t wantNumerator, wantDenominator;
};

constexpr SignatureStep SIGNATURE_STEPS[] = {
    {4, 4, true, true, 4, 8},     {4, 8, true, true, 4, 16}, {4, 16, true, true, 4, 16},
    {4, 2, true, false, 4, 2},    {4, 8, true, false, 4, 4}, {20, 4, false, true, 20, 4},
    {2, 4, false, false, 2, 4},   {4, 4, false, true, 5, 4}, {5, 8, false, false, 4, 8},
    {19, 16, false, true, 20, 16}};

TEST(SignatureField, StepsKeepToTheirLimits) {
    for (const SignatureStep& s : SIGNATURE_STEPS) {
        uint8_t numerator = s.numerator, denominator = s.denominator;
        StepSignatureField(numerator, denominator, s.onDenominator, s.plus);
        EXPECT_EQ(numerator, s.wantNumerator) << int(s.numerator) << "/" << int(s.denominator);
        EXPECT_EQ(denominator, s.wantDenominator) << int(s.numerator) << "/" << int(s.denominator);
    }
}

TEST(ClockEntry, TheTextIsCountedInHundredths) {
    EXPECT_EQ(ClockEntryHundredths("01:30:50"), 9050u);
    EXPECT_EQ(ClockEntryHundredths("00:00:00"), 0u);
    EXPECT_EQ(ClockEntryHundredths("99:59:90"), 99u * 6000 + 59 * 100 + 90);
    // Only the tens of seconds (position 2) refuse 6-9.
    for (int position = 0; position < 5; ++position) {
        EXPECT_TRUE(ClockDigitAccepted(position, '5')) << position;
        EXPECT_EQ(ClockDigitAccepted(position, '6'), position != 2) << position;
        EXPECT_FALSE(ClockDigitAccepted(position, 'x')) << position;
    }
    EXPECT_FALSE(ClockDigitAccepted(5, '1'));
}

class AutolocatorEntry : public ShellTest {
  protected:
    // The keys typed, then Enter; what the entry gave and the slot kept.
    uint32_t Enter(const std::string& keys, bool metronome) {
        engineSettings.metronomeOn = metronome ? 1 : 0;
        TypeKeys(keys, true);
        return EnterAutolocator();
    }
    uint32_t Slot() const { return songModel.locatorMemories[transportPanel.currentLocator]; }
};

struct TypedTime {
    const char* keys;
    bool metronome;
    uint32_t hundredths;
};

// 4/4 at 120: a bar is 200 hundredths, a beat 50.
constexpr TypedTime TYPED_TIMES[] = {
    {"01305", false, 9050},  // 01:30:5
    {"0 1", false, 1000},    // Space passes the second minute digit: 00:10
    {"00609", false, 900},   // 6 refused at the tens of seconds: 00:09
    {"9", true, 1600},       // bar 9, beat 1
    {"3 4", true, 550},      // bar 3, beat 4
    {"2 5", true, 200},      // beat 5 refused in 4/4: bar 2, beat 1
    {"1234", true, 24550},   // bar 123 (three digits), beat 4
};

TEST_F(AutolocatorEntry, AnEmptySlotTakesTheTimeTyped) {
    for (const TypedTime& t : TYPED_TIMES) {
        transportPanel.currentLocator = 4;
        songModel.locatorMemories[4] = 0;
        EXPECT_EQ(Enter(t.keys, t.metronome), t.hundredths) << t.keys;
        EXPECT_EQ(Slot(), t.hundredths) << t.keys;
    }
}

TEST_F(AutolocatorEntry, TheSongStartIsRefusedAndTheSlotStaysEmpty) {
    // Nothing typed: 00:00:00, or bar 1, beat 1 (empty fields count as 1).
    for (bool metronome : {false, true}) {
        EXPECT_EQ(Enter("", metronome), 0u);
        EXPECT_EQ(Slot(), 0u);
    }
}

TEST_F(AutolocatorEntry, EscLeavesTheSlotEmpty) {
    engineSettings.metronomeOn = 0;
    TypeKeys("01", false);
    PushKey(KEY_ESC, 0);
    EXPECT_EQ(EnterAutolocator(), 0u);
    EXPECT_EQ(Slot(), 0u);
}

TEST_F(AutolocatorEntry, AFilledSlotGivesItsTimeWithoutAPrompt) {
    transportPanel.currentLocator = 7;
    songModel.locatorMemories[7] = 4321;
    // A key left waiting is not taken by an entry.
    PushKey(KEY_ESC, 0);
    EXPECT_EQ(EnterAutolocator(), 4321u);
    EXPECT_TRUE(KeyWaiting());
    ReadKey();
}

TEST_F(AutolocatorEntry, ATimePastBar999IsNeitherStoredNorGoneTo) {
    // 99:59:9 at 120 in 4/4 lies in bar 3000.
    EXPECT_EQ(Enter("99599", false), 0u);
    EXPECT_EQ(Slot(), 0u);
    // A slot that holds such a time already (from a file, or before a
    // tempo change) is not gone to; one within the bars is.
    transportPanel.currentLocator = 2;
    songModel.locatorMemories[2] = 599990;
    LocatorButton(LOCATOR_BUTTON_SEARCH);
    EXPECT_EQ(songModel.positionTime, 0u);
    songModel.locatorMemories[2] = 1600;
    LocatorButton(LOCATOR_BUTTON_SEARCH);
    EXPECT_EQ(songModel.positionTime, 1600u);
    EXPECT_EQ(transportPanel.barCounter, 9);
}

}  // namespace
