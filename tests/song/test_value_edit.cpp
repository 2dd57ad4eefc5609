// Value events: their messages by class, the graph of a view, insertion and
// removal, the system-exclusive parameter messages and their checksum.
#include <gtest/gtest.h>

#include "song/value_edit.h"
#include "song_test_support.h"

namespace {

// Takes value events through their whole life: a kind and a value become MIDI bytes, the bytes are
// read back, and the event is inserted into a track's stream, listed by tick and removed again. A
// kind is a class plus, where needed, a controller number or a pointer to a parameter template.
// Tracks and content masks live in one global song store, so the fixture resets it around each
// test. The editing tests compare raw stream bytes, so a removal must also restore the timing
// encoding.
class ValueEditTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetSongStore(); }
    void TearDown() override { ResetSongStore(); }
};

// 480 ticks without events: two overflows of 240, a delta of 0, then the end of the bar.
const Bytes EMPTY_BAR = {0xF8, 0xF8, 0x00, 0xF9};

}  // namespace

TEST_F(ValueEditTest, EachClassWritesItsMessage) {
    static const SysexTemplate xg = SYSEX_MAKER_TABLE[1].parameters[0];
    struct Case {
        ValueKind kind;
        Bytes message;
    };
    const Case cases[] = {
        {{CLASS_PROGRAM}, {0xC3, 0x10}},
        {{CLASS_CONTROL, 7}, {0xB3, 0x07, 0x10}},
        {{CLASS_PRESSURE}, {0xD3, 0x10}},
        {{CLASS_PITCH_BEND}, {0xE3, 0x40, 0x10}},
        {{CLASS_SYSEX, 0, &xg}, {0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x0C, 0x10, 0xF7}},
    };
    // Channel 3 goes into the low nibble of the status byte. The bend carries the value in its
    // second data byte, after a fixed 0x40.
    for (const Case& c : cases) {
        uint8_t out[SYSEX_TEMPLATE_BYTES] = {};
        const uint32_t length = ValueMessage(c.kind, 3, 0x10, out);
        EXPECT_EQ(Bytes(out, out + length), c.message) << int(c.kind.editorClass);
        EXPECT_EQ(ValueOfMessage(c.kind, out, length), 0x10) << int(c.kind.editorClass);
    }
    // Another controller, or another class, is no value of the kind.
    const uint8_t volume[3] = {0xB0, 0x07, 0x22};
    EXPECT_EQ(ValueOfMessage({CLASS_CONTROL, 10}, volume, 3), -1);
    EXPECT_EQ(ValueOfMessage({CLASS_PITCH_BEND}, volume, 3), -1);
}

TEST_F(ValueEditTest, TheChecksumCompletesTheSumOfAddressAndData) {
    // The value goes into byte 8. The sum covers bytes 5 to 8: 64 + 0 + 127 + 16 = 207, 207 mod
    // 128 = 79, and 128 - 79 = 49 (0x31) lands in byte 9.
    const SysexTemplate t = {
        "TEST", 11, {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x00, 0xF7}, 8, 5};
    uint8_t out[SYSEX_TEMPLATE_BYTES] = {};
    ASSERT_EQ(BuildParameterMessage(t, 0x10, out), 11u);
    EXPECT_EQ(out[8], 0x10);
    EXPECT_EQ(out[9], 0x31);  // (128 - (0x40 + 0x00 + 0x7F + 0x10) mod 128) mod 128
    EXPECT_EQ(out[10], 0xF7);
    for (const SysexMaker& maker : SYSEX_MAKER_TABLE) {
        for (int p = 0; p < maker.count; ++p) {
            const SysexTemplate& s = maker.parameters[p];
            EXPECT_EQ(s.bytes[0], 0xF0) << s.name;
            EXPECT_EQ(s.bytes[s.length - 1], 0xF7) << s.name;
            // A value index on the last byte would overwrite the closing 0xF7.
            EXPECT_LT(s.valueIndex, s.length - 1) << s.name;
        }
    }
}

TEST_F(ValueEditTest, TheGraphShowsTheHighestValueOfEachTick) {
    // Two bends share tick 10 (0x30, then 0x50) and volume 0x64 follows on tick 20. The rest, 240
    // + 220, fills the bar to 480.
    MakeTrack(0, Concat({{0x0A, 0xE0, 0x00, 0x30, 0x00, 0xE0, 0x7F, 0x50, 0x0A, 0xB0, 0x07, 0x64,
                          0xF8, 0xDC, 0xF9},
                         EMPTY_BAR,
                         END_BAR}));
    std::vector<int16_t> columns(481);
    ASSERT_TRUE(ListValues(0, {CLASS_PITCH_BEND}, {1, 0}, 480, columns.data()));
    EXPECT_EQ(columns[10], 0x50);
    EXPECT_EQ(columns[20], -1);
    ASSERT_TRUE(ListValues(0, {CLASS_CONTROL, 7}, {1, 0}, 480, columns.data()));
    EXPECT_EQ(columns[20], 0x64);
    // Columns count from the start of the view: tick 20 seen from tick 15 is column 5.
    ASSERT_TRUE(ListValues(0, {CLASS_CONTROL, 7}, {1, 15}, 480, columns.data()));
    EXPECT_EQ(columns[5], 0x64);
    bool used[MIDI_CONTROLLERS];
    ASSERT_TRUE(ControllersInRange(0, {1, 0}, 480, used));
    EXPECT_TRUE(used[7]);
    EXPECT_FALSE(used[10]);
    ASSERT_TRUE(ControllersInRange(0, {1, 21}, 480, used));
    EXPECT_FALSE(used[7]);
}

TEST_F(ValueEditTest, ABendDrawnAndErasedRestoresTheTrack) {
    const Bytes track =
        Concat({{0x0A, 0xE0, 0x00, 0x30, 0x0A, 0xC0, 0x05, 0xF8, 0xDC, 0xF9}, EMPTY_BAR, END_BAR});
    MakeTrack(0, track);
    songModel.contentMask[0] = 0;
    // Tick 10 already holds a bend, so the value must pick the right one. Tick 300 splits the
    // closing delta of 220 into 40 and 180, which removal has to join again. 480 and 700 normalise
    // into bar 2.
    for (uint32_t tick : {0u, 10u, 300u, 479u, 480u, 700u}) {
        const BarTick at = NormalisedPosition({1, tick});
        ASSERT_EQ(InsertValue(0, {CLASS_PITCH_BEND}, 2, at, 0x22), EventEditResult::DONE);
        ASSERT_EQ(RemoveValue(0, {CLASS_PITCH_BEND}, at, 0x22).result, EventEditResult::DONE);
        EXPECT_EQ(StreamBytes(0), track) << tick;
    }
    // Just the bend's flag, although the track also holds a program change: insertion adds its own
    // class and does not recount the track.
    EXPECT_EQ(songModel.contentMask[0], EVENT_PITCH_BEND);
    // The bend at tick 10 is found whatever its first byte.
    ASSERT_EQ(RemoveValue(0, {CLASS_PITCH_BEND}, {1, 10}, 0x30).result, EventEditResult::DONE);
    EXPECT_EQ(RemoveValue(0, {CLASS_PROGRAM}, {1, 10}, 0x06).result, EventEditResult::NOT_FOUND);
    ASSERT_EQ(RemoveValue(0, {CLASS_PROGRAM}, {1, 20}, 0x05).result, EventEditResult::DONE);
    // The freed deltas 20 + 240 + 220 must be re-encoded as two overflows and 0, not left as
    // separate pieces.
    EXPECT_EQ(BarBytes(0)[0], EMPTY_BAR);
}

TEST_F(ValueEditTest, AParameterMessageIsErasedByItsTemplate) {
    static const SysexTemplate gs = SYSEX_MAKER_TABLE[0].parameters[1];
    const ValueKind kind{CLASS_SYSEX, 0, &gs};
    MakeTrack(0, Concat({EMPTY_BAR, END_BAR}));
    ASSERT_EQ(InsertValue(0, kind, 0, {1, 100}, 0x33), EventEditResult::DONE);
    std::vector<int16_t> columns(481);
    ASSERT_TRUE(ListValues(0, kind, {1, 0}, 480, columns.data()));
    EXPECT_EQ(columns[100], 0x33);
    // The tick and template match but the value does not, so the message has to stay for the next
    // removal.
    EXPECT_EQ(RemoveValue(0, kind, {1, 100}, 0x34).result, EventEditResult::NOT_FOUND);
    ASSERT_EQ(RemoveValue(0, kind, {1, 100}, 0x33).result, EventEditResult::DONE);
    EXPECT_EQ(BarBytes(0)[0], EMPTY_BAR);
    // The flag outlasts the only message of its class, so a set bit does not prove that such an
    // event is still there.
    EXPECT_TRUE(songModel.contentMask[0] & EVENT_SYSEX);
}
