// The arithmetic of song time, bar and beat, ticks, the clock text
// and song position pointers.
#include <gtest/gtest.h>

#include <string>

#include "song/time_math.h"

namespace {

// The song default handed to each function beside the signature list. A beat lasts 50 hundredths
// and a bar 200, the basis of most numbers below.
constexpr MeterTempo FOUR_FOUR_120{4, 4, 120};

// The buffer holds eight characters and the closing zero.
std::string ClockText(uint32_t hundredths) {
    char text[9];
    ClockTextOf(hundredths, text);
    return text;
}

TEST(TimeMath, ClockTextShowsMinutesSecondsAndTenths) {
    struct Case {
        uint32_t hundredths;
        const char* text;
    };
    // The last pair is the tenth followed by a fixed 0, and it is cut, not rounded: 5999 shows
    // 59:90. Minutes wrap at 60, so 372300, which is 62 minutes and 3 seconds, shows 02:03:00.
    for (Case c : {Case{8347, "01:23:40"}, Case{372300, "02:03:00"}, Case{0, "00:00:00"},
                   Case{1000, "00:10:00"}, Case{5999, "00:59:90"}})
        EXPECT_EQ(ClockText(c.hundredths), c.text) << c.hundredths;
}

TEST(TimeMath, ARunOfTenSecondsByTheClockOfTheDay) {
    const uint32_t start = ClockReadingHundredths(18, 12, 10, 0);
    const uint32_t end = ClockReadingHundredths(18, 12, 20, 0);
    EXPECT_EQ(ClockText(end - start), "00:10:00");
}

TEST(TimeMath, BarDurationAndSongTimeWithoutAList) {
    EXPECT_EQ(BarDurationHundredths(FOUR_FOUR_120), 200u);
    EXPECT_EQ(SongTimeAtHundredths(nullptr, FOUR_FOUR_120, 3, 1), 400u);
    EXPECT_EQ(SongTimeAtHundredths(nullptr, FOUR_FOUR_120, 3, 3), 500u);
    EXPECT_EQ(SongTimeAtHundredths(nullptr, FOUR_FOUR_120, 9, 1), 1600u);
    // Beat 0 counts as the start of the bar. Subtracting 1 from it must not wrap the unsigned
    // result.
    EXPECT_EQ(SongTimeAtHundredths(nullptr, FOUR_FOUR_120, 1, 0), 0u);
}

TEST(TimeMath, SongTimeWalksTheSignatureList) {
    // The second node is declared first because the first one points to it.
    SignatureNode second{5, 6, 8, 120, {}, nullptr};
    SignatureNode first{1, 4, 4, 120, {}, &second};
    // Four bars of 2 s, then bars of 6/8 at 120: 1.5 s.
    EXPECT_EQ(SongTimeAtHundredths(&first, FOUR_FOUR_120, 5, 1), 800u);
    // The tempo counts quarters, so an eighth at 120 takes 25 hundredths and the 6/8 bar 150: 800
    // + 150 = 950. Beat 3 of that bar adds two eighths, 1000.
    EXPECT_EQ(SongTimeAtHundredths(&first, FOUR_FOUR_120, 6, 1), 950u);
    EXPECT_EQ(SongTimeAtHundredths(&first, FOUR_FOUR_120, 6, 3), 1000u);
    EXPECT_EQ(SongTimeAtHundredths(&first, FOUR_FOUR_120, 4, 4), 750u);
}

TEST(TimeMath, PositionIsTheInverseOfSongTime) {
    SignatureNode second{5, 3, 4, 140, {}, nullptr};
    SignatureNode first{1, 4, 4, 100, {}, &second};
    // The casts give both entries one type, so the list can be deduced. Beats stop at 3 because
    // the bars from 5 on are in 3/4.
    for (const SignatureNode* list :
         {static_cast<const SignatureNode*>(nullptr), static_cast<const SignatureNode*>(&first)})
        for (uint16_t bar = 1; bar <= 9; ++bar)
            for (uint16_t beat = 1; beat <= 3; ++beat) {
                // At 140 a beat lasts 42.86 hundredths, so t is rounded. The way back must still
                // land on tick 0 of the same beat and not on the last tick of the beat before.
                const uint32_t t = SongTimeAtHundredths(list, FOUR_FOUR_120, bar, beat);
                const BarBeatTick p = PositionAtHundredths(list, FOUR_FOUR_120, t, 120);
                EXPECT_EQ(p.bar, bar) << t;
                EXPECT_EQ(p.beat, beat) << t;
                EXPECT_EQ(p.tick, 0) << t;
            }
    // The middle of bar 5 at 4/4 120: beat 3 and 60 ticks (a quarter of a second).
    const BarBeatTick p = PositionAtHundredths(nullptr, FOUR_FOUR_120, 800 + 125, 120);
    EXPECT_EQ(p.bar, 5);
    EXPECT_EQ(p.beat, 3);
    EXPECT_EQ(p.tick, 60);
}

TEST(TimeMath, TickAndRateArithmetic) {
    EXPECT_EQ(TicksToHundredths(120, 120, 120), 50u);  // a quarter at 120 is 0.5 s
    EXPECT_EQ(HundredthsToTicks(50, 120, 120), 120u);
    // The four rates follow 384 divided by the note value: 192, 96, 48, 24.
    EXPECT_EQ(ClockToHostRate(2, 120), 192);
    EXPECT_EQ(ClockToHostRate(4, 120), 96);
    EXPECT_EQ(ClockToHostRate(8, 120), 48);
    EXPECT_EQ(ClockToHostRate(16, 120), 24);
    EXPECT_EQ(MidiClocksPerBeat(8), 12);
    EXPECT_EQ(LeadInClockCount(4, 2), 41u);
    // An eighth has 60 ticks at 120 to the quarter, so six make 360.
    EXPECT_EQ(TicksPerBar(MeterTempo{6, 8, 120}, 120), 360u);
    // A page is named by its first bar and holds 16 bars, so bar 16 is still on page 1 and bar 17
    // opens the next.
    EXPECT_EQ(DisplayPageOf(1), 1);
    EXPECT_EQ(DisplayPageOf(16), 1);
    EXPECT_EQ(DisplayPageOf(17), 17);
}

TEST(TimeMath, SongPositionPointersBothWays) {
    // Bar 9 in 4/4 is 32 quarters, 128 sixteenths, 16 s at 120.
    EXPECT_EQ(SongPositionOfHundredths(nullptr, FOUR_FOUR_120, 1600, 120), 128);
    EXPECT_EQ(HundredthsOfSongPosition(nullptr, FOUR_FOUR_120, 128, 120), 1600u);
    // 144 sixteenths (least 0x10, most 0x01) = bar 10 beat 1.
    EXPECT_EQ(HundredthsOfSongPosition(nullptr, FOUR_FOUR_120, 144, 120), 1800u);
    // The value is split into two 7-bit halves: 144 = 1 * 128 + 16.
    EXPECT_EQ(SongPositionLeastByte(144), 0x10);
    EXPECT_EQ(SongPositionMostByte(144), 0x01);
    // At 12.5 hundredths to a sixteenth this would be 80000, more than 14 bits can hold, so the
    // result stops at the maximum.
    EXPECT_EQ(SongPositionOfHundredths(nullptr, FOUR_FOUR_120, 1000000, 120), 0x3FFF);
}

TEST(TimeMath, APositionKeepsItsBarBeatAndTickAcrossATempoChange) {
    // Bar 5, beat 2 and 60 ticks: 875 hundredths at 120, twice that at 60.
    const MeterTempo at120 = FOUR_FOUR_120;
    const MeterTempo at60{4, 4, 60};
    // The position is kept as bar, beat and tick, and only then turned back into time at the new
    // tempo. At 60 that is 1600 + 100 + 50 = 1750.
    const BarBeatTick p = PositionAtHundredths(nullptr, at120, 875, 120);
    EXPECT_EQ(p.bar, 5);
    EXPECT_EQ(p.beat, 2);
    EXPECT_EQ(p.tick, 60);
    EXPECT_EQ(HundredthsAtPosition(nullptr, at120, p, 120), 875u);
    EXPECT_EQ(HundredthsAtPosition(nullptr, at60, p, 120), 1750u);
}

}  // namespace
