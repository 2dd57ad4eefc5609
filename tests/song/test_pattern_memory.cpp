// The pattern in memory: streams from a bank put in and taken out again,
// damaged and empty ones made whole, the pattern's track built from its byte
// list and back, and the recovery file's content.
#include <gtest/gtest.h>

#include <fstream>

#include "song/pattern_memory.h"
#include "song_test_support.h"

namespace {

// A pattern moves through three forms here, and the tests compare its bytes at either end.
// PutPatternInMemory turns a descriptor and a stream into a linked byte list,
// BuildPatternTrackFromBytes makes a song track of that list, and TakePatternFromMemory gives
// descriptor and stream back. The build needs a track created beforehand and its slot stored in
// patternMemory.patternTrack. All of this state is global, so TearDown resets the pattern before
// the base fixture takes down the song store.
class PatternMemory : public SongStoreTest {
  protected:
    void TearDown() override {
        ResetPatternMemory();
        SongStoreTest::TearDown();
    }
    // Copies the linked list into a vector, so that a whole pattern can be compared at once. The
    // copy includes the closing end item, which streams from a bank do not carry.
    static std::vector<uint8_t> Bytes() {
        std::vector<uint8_t> out;
        for (const ByteNode* n = patternMemory.patternBytes; n != nullptr; n = n->next)
            out.push_back(n->value);
        return out;
    }
    // Starts from NewPatternDescriptor, so a test states just the fields it is about and the
    // others hold valid defaults.
    static PatternDescriptor Named(const char* name) {
        PatternDescriptor d = NewPatternDescriptor();
        d.name = MakeShortString<PATTERN_NAME_LENGTH>(name);
        return d;
    }
};

// One bar of 4/4 at 120 ticks a quarter: a note at 0 and its end at 120.
const std::vector<uint8_t> ONE_NOTE_BAR = {0, 0x90, 60, 100, 120, 0x90, 60, 0, 0xF8, 0xF8, 0, 0xF9};

// The bars in the bytes decide, not the count in the descriptor: the first case claims 4 bars and
// ends with 2. A damaged stream is cut back to its last whole message and closed with a bar end,
// so the unfinished note at 120 goes together with its timing byte. An end item inside the stream
// ends it there, and the bytes after it are dropped.
TEST_F(PatternMemory, StreamsComeInClosedAndCountedFromTheirBars) {
    struct Case {
        const char* what;
        std::vector<uint8_t> stream;
        uint16_t descriptorBars;
        std::vector<uint8_t> expected;
        uint16_t bars;
    };
    std::vector<uint8_t> twoBars = ONE_NOTE_BAR;
    twoBars.insert(twoBars.end(), {0xF8, 0xF8, 0, 0xF9});
    const std::vector<Case> cases = {
        {"whole stream", twoBars, 4, twoBars, 2},
        {"cut inside a note", {0, 0x90, 60, 100, 120, 0x90, 60}, 1, {0, 0x90, 60, 100, 0, 0xF9}, 1},
        {"a byte that starts nothing",
         {0, 0x90, 60, 100, 5, 0xFE, 1},
         1,
         {0, 0x90, 60, 100, 0, 0xF9},
         1},
        {"an end item inside", {0xF8, 0xF8, 0, 0xF9, 0, 0xFC, 7, 7}, 2, {0xF8, 0xF8, 0, 0xF9}, 1},
        // A slot without bytes: the descriptor's bars of its own signature, at most 4.
        {"empty, two bars", {}, 2, {0xF8, 0xF8, 0, 0xF9, 0xF8, 0xF8, 0, 0xF9}, 2},
        {"empty, nine bars asked",
         {},
         9,
         {0xF8, 0xF8, 0, 0xF9, 0xF8, 0xF8, 0, 0xF9, 0xF8, 0xF8, 0, 0xF9, 0xF8, 0xF8, 0, 0xF9},
         4},
    };
    for (const Case& c : cases) {
        PatternDescriptor d = Named("KICK");
        d.barCount = c.descriptorBars;
        ASSERT_TRUE(PutPatternInMemory(d, c.stream)) << c.what;
        std::vector<uint8_t> expected = c.expected;
        // Whatever came in, the list in memory closes with the end item: timing 0 and 0xFC.
        expected.insert(expected.end(), {0, 0xFC});
        EXPECT_EQ(Bytes(), expected) << c.what;
        EXPECT_EQ(patternMemory.currentPattern.barCount, c.bars) << c.what;
        // The count kept in the descriptor and the one found by walking the bytes must agree.
        EXPECT_EQ(PatternBytesBarCount(), c.bars) << c.what;
    }
}

// Three quarters of 120 ticks are 360, written as one overflow byte for 240 and a timing byte of
// 120. A bar of 4/4 would be 0xF8, 0xF8, 0.
TEST_F(PatternMemory, AnEmptySlotTakesItsOwnSignature) {
    PatternDescriptor d = Named("WALTZ");
    d.numerator = 3;
    d.barCount = 1;
    ASSERT_TRUE(PutPatternInMemory(d, {}));
    EXPECT_EQ(Bytes(), (std::vector<uint8_t>{0xF8, 120, 0xF9, 0, 0xFC}));
}

TEST_F(PatternMemory, TheFirstPatternKeepsTheFieldsAsTheyWere) {
    PatternDescriptor before = patternMemory.currentPattern;
    // The 9 is a mark to recognise the fields by, as they stood before any named pattern was put
    // in.
    before.program = 9;
    patternMemory.currentPattern = before;
    ASSERT_TRUE(PutPatternInMemory(Named("ONE"), ONE_NOTE_BAR));
    // Putting in a second pattern must not save again: savedPattern would then hold ONE, and the
    // fields from before both would be lost.
    ASSERT_TRUE(PutPatternInMemory(Named("TWO"), ONE_NOTE_BAR));
    EXPECT_EQ(patternMemory.savedPattern.program, 9);
    EXPECT_TRUE(IsUnnamedPattern(patternMemory.savedPattern.name));
    EXPECT_EQ(ShortStringView(patternMemory.currentPattern.name), "TWO");
}

TEST_F(PatternMemory, DescriptorValuesOutOfRangeAreRepaired) {
    PatternDescriptor d = Named("BAD");
    d.denominator = 0;
    d.quantize = 40;
    d.program = 300;
    // Bad values are repaired and reported, and the pattern is still taken in. The checks below
    // ask for the valid range, not for particular replacements.
    ASSERT_TRUE(PutPatternInMemory(d, ONE_NOTE_BAR));
    EXPECT_NE(patternMemory.currentPattern.denominator, 0);
    EXPECT_LE(patternMemory.currentPattern.quantize, 10);
    EXPECT_LE(patternMemory.currentPattern.program, 127);
    EXPECT_FALSE(repairs().empty());
}

TEST_F(PatternMemory, WhatGoesInComesOutTheSameThroughTheTrack) {
    PatternDescriptor d = Named("BASS");
    d.channel = 3;
    d.program = 33;
    d.transpose = -5;
    std::vector<uint8_t> stream = ONE_NOTE_BAR;
    // The second bar carries a system exclusive message, whose length shows just by its closing
    // 0xF7, followed by a wait that needs overflow bytes.
    stream.insert(stream.end(), {10, 0xF0, 0x7E, 0x01, 0xF7, 0xF8, 0xF8, 230, 0xF9});
    ASSERT_TRUE(PutPatternInMemory(d, stream));
    ASSERT_NE(CreateTrack(15), nullptr);
    patternMemory.patternTrack = 15;
    ASSERT_TRUE(BuildPatternTrackFromBytes());
    EXPECT_EQ(songModel.trackHeaders[15]->barCount, 2);
    EXPECT_FALSE(PatternTrackEmpty());
    // With the byte list gone, the stream that comes back can be made from nothing but the track.
    FreePatternBytes();
    PatternDescriptor out;
    std::vector<uint8_t> back;
    TakePatternFromMemory(out, back);
    EXPECT_EQ(back, stream);
    // The length counts the stream as a bank stores it, without the end item that closes the list
    // in memory.
    EXPECT_EQ(out.length, stream.size());
    EXPECT_EQ(out.barCount, 2);
    EXPECT_EQ(out.channel, 3);
    EXPECT_EQ(out.program, 33);
    EXPECT_EQ(out.transpose, -5);
    EXPECT_EQ(ShortStringView(out.name), "BASS");
}

// After a timing byte, 0xF8 is an item that does nothing; where a timing byte is due, it is an
// overflow. The track drops such items but keeps their time: 17 + 95 = 112 before the note's end,
// and 145 + 0 = 145 before the bar line. The bar stays 223 + 112 + 145 = 480 ticks long.
TEST_F(PatternMemory, TheLoopsNoOperationItemsGiveTheirTimeToTheNextItem) {
    // A message merged into an overflow leaves "x, 0xF8": 17 ticks of nothing.
    const std::vector<uint8_t> loop = {223,  0x90, 60, 100, 17,   0xF8, 95,
                                       0x90, 60,   0,  145, 0xF8, 0,    0xF9};
    ASSERT_TRUE(PutPatternInMemory(Named("LOOP"), loop));
    ASSERT_NE(CreateTrack(15), nullptr);
    patternMemory.patternTrack = 15;
    ASSERT_TRUE(BuildPatternTrackFromBytes());
    PatternDescriptor out;
    std::vector<uint8_t> back;
    TakePatternFromMemory(out, back);
    EXPECT_EQ(back, (std::vector<uint8_t>{223, 0x90, 60, 100, 112, 0x90, 60, 0, 145, 0xF9}));
    // Such items are ordinary input, so dropping them must not be reported as a repair.
    EXPECT_TRUE(repairs().empty());
}

TEST_F(PatternMemory, ThePatternGrowsByEmptyBarsAndShrinksOnlyOverEmptyOnes) {
    ASSERT_TRUE(PutPatternInMemory(Named("GROW"), ONE_NOTE_BAR));
    ASSERT_NE(CreateTrack(15), nullptr);
    patternMemory.patternTrack = 15;
    ASSERT_TRUE(BuildPatternTrackFromBytes());
    // Growing from one bar to three adds two empty bars behind the note's bar, which itself stays
    // byte for byte the same.
    ASSERT_TRUE(SetPatternBarCount(3));
    PatternDescriptor out;
    std::vector<uint8_t> back;
    TakePatternFromMemory(out, back);
    std::vector<uint8_t> expected = ONE_NOTE_BAR;
    expected.insert(expected.end(), {0xF8, 0xF8, 0, 0xF9, 0xF8, 0xF8, 0, 0xF9});
    EXPECT_EQ(back, expected);
    EXPECT_EQ(out.barCount, 3);
    // Bars 2 and 3 hold no events, so they can go. TakePatternFromMemory leaves the track in
    // place, which is why it can be called after each change.
    ASSERT_TRUE(SetPatternBarCount(1));
    TakePatternFromMemory(out, back);
    EXPECT_EQ(back, ONE_NOTE_BAR);
    // Bar 1 holds the note: no shorter than that... and never 0.
    EXPECT_FALSE(SetPatternBarCount(0));
}

// A pattern of one bar is asked to fill two, so it has to repeat. The target is slot 0 with three
// empty bars, of which bars 2 and 3 are filled and bar 1 must stay empty.
TEST_F(PatternMemory, BarsFilledFromThePatternRepeatItAndFreeTheSlotTheyBorrowed) {
    ASSERT_NE(CreateTrack(0), nullptr);
    // The append calls name no track; they write to the one chosen here, so this has to come
    // first.
    SetAppendTrack(0);
    for (int bar = 0; bar < 3; ++bar) ASSERT_TRUE(AppendEmptyBar(480));
    ASSERT_TRUE(AppendEndOfTrack());
    songModel.trackHeaders[0]->barCount = 3;
    // Unnamed, nothing is filled.
    ASSERT_TRUE(MakeEmptyPatternBytes(1));
    EXPECT_FALSE(FillBarsFromPattern(1, 2, 2));
    ASSERT_TRUE(PutPatternInMemory(Named("FILL"), ONE_NOTE_BAR));
    ASSERT_TRUE(FillBarsFromPattern(1, 2, 2));
    EXPECT_EQ(BarHasEvents(0, 1), 0);
    EXPECT_EQ(BarHasEvents(0, 2), 1);
    EXPECT_EQ(BarHasEvents(0, 3), 1);
    // Filling replaces the contents of existing bars and does not insert new ones.
    EXPECT_EQ(songModel.trackHeaders[0]->barCount, 3);
    // The fill needs a track slot for its own work. One left occupied would appear in the song as
    // an extra track.
    for (int slot = 1; slot < MAX_TRACKS; ++slot) EXPECT_EQ(songModel.trackHeaders[slot], nullptr);
}

// Four bars without a message still count as empty: PatternTrackEmpty goes by events, not by bars.
// Slot 14 serves as well as 15, since patternTrack tells the build where to go.
TEST_F(PatternMemory, AnEmptyTrackIsEmpty) {
    ASSERT_TRUE(MakeEmptyPatternBytes(4));
    ASSERT_NE(CreateTrack(14), nullptr);
    patternMemory.patternTrack = 14;
    ASSERT_TRUE(BuildPatternTrackFromBytes());
    EXPECT_EQ(patternMemory.currentPattern.barCount, 4);
    EXPECT_TRUE(PatternTrackEmpty());
}

TEST_F(PatternMemory, TheRecoveryFileEndsWithTheTimingOfTheEndItem) {
    ASSERT_TRUE(PutPatternInMemory(Named("X"), ONE_NOTE_BAR));
    EXPECT_FALSE(PatternRecoveryExists());
    ASSERT_EQ(WritePatternRecovery(), DOS_OK);
    // The file is read directly first, so that a fault shared by the recovery writer and reader
    // could not hide itself.
    std::ifstream in(dir + "/" + PATTERN_RECOVERY_FILE, std::ios::binary);
    std::vector<uint8_t> file(std::istreambuf_iterator<char>(in), {});
    std::vector<uint8_t> expected = ONE_NOTE_BAR;
    // The file keeps the end item's timing byte but not its 0xFC, one byte more than a bank's
    // stream.
    expected.push_back(0);
    EXPECT_EQ(file, expected);
    std::vector<uint8_t> read;
    ASSERT_EQ(ReadPatternRecovery(read), DOS_OK);
    EXPECT_EQ(read, expected);
    // Read back as a pattern: the end item's timing byte is not a bar.
    ASSERT_TRUE(PutPatternInMemory(Named("X"), read));
    EXPECT_EQ(patternMemory.currentPattern.barCount, 1);
    // Once the pattern is stored, the recovery file has done its work and is removed.
    PatternStored();
    EXPECT_FALSE(PatternRecoveryExists());
}

// Bracketed dashes, blanks alone and an empty text are turned down. A leading blank does no harm
// as long as other characters follow it.
TEST_F(PatternMemory, NamesThatAreNoNames) {
    EXPECT_FALSE(IsAcceptablePatternName(MakeShortString<PATTERN_NAME_LENGTH>("(--------)")));
    EXPECT_FALSE(IsAcceptablePatternName(MakeShortString<PATTERN_NAME_LENGTH>("          ")));
    EXPECT_FALSE(IsAcceptablePatternName(MakeShortString<PATTERN_NAME_LENGTH>("")));
    EXPECT_TRUE(IsAcceptablePatternName(MakeShortString<PATTERN_NAME_LENGTH>(" GROOVE")));
}

}  // namespace
