// Notes in a track's stream: the listing of a view, collisions, insertion,
// removal, moves, velocity and length, chords.
#include <gtest/gtest.h>

#include "song/note_edit.h"
#include "song_test_support.h"

namespace {

class NoteEditTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetSongStore(); }
    void TearDown() override { ResetSongStore(); }

    // Lists the notes in a view of width ticks that may cross bar lines: 960 from bar 1 covers two
    // bars of 4/4. The vector gets its full size first because ListNotes fills a plain array, and
    // is then cut to the count. The check is an EXPECT since ASSERT cannot be used in a function
    // that returns a value.
    std::vector<NoteSpan> Notes(BarTick from, uint32_t width, int slot = 0) {
        std::vector<NoteSpan> notes(64);
        int count = 0;
        bool more = false;
        EXPECT_TRUE(ListNotes(slot, from, width, notes.data(), 64, count, more));
        notes.resize(count);
        return notes;
    }
};

// Each 0xF8 stands for 240 ticks and has no timing byte of its own, so the bar lasts 240 + 240 + 0
// = 480.
const Bytes EMPTY_BAR = {0xF8, 0xF8, 0x00, 0xF9};

// C4 from tick 100 to 200 and E4 from 300 of bar 1 to 60 of bar 2.
const Bytes TWO_NOTES = {0x64, 0x90, 0x3C, 0x50, 0x64, 0x90, 0x3C,
                         0x00, 0x64, 0x90, 0x40, 0x40, 0xB4, 0xF9};
// A timing byte counts from the item before it: the E4's note-off, a note-on with velocity 0,
// falls at 60, and 60 + 240 + 180 = 480 closes the bar.
const Bytes SECOND_BAR = {0x3C, 0x90, 0x40, 0x00, 0xF8, 0xB4, 0xF9};

}  // namespace

TEST_F(NoteEditTest, AViewListsTheNotesThatSoundInIt) {
    MakeTrack(0, Concat({TWO_NOTES, SECOND_BAR, END_BAR}));
    std::vector<NoteSpan> all = Notes({1, 0}, 960);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].key, 60);
    EXPECT_EQ(all[0].start, (BarTick{1, 100}));
    EXPECT_EQ(all[0].end, (BarTick{1, 200}));
    EXPECT_EQ(all[0].length, 100u);
    EXPECT_EQ(all[0].velocity, 0x50);
    EXPECT_EQ(all[1].key, 64);
    EXPECT_EQ(all[1].end, (BarTick{2, 60}));
    // 180 ticks to the end of bar 1 and 60 in bar 2.
    EXPECT_EQ(all[1].length, 240u);
    // A view from bar 2 shows the E4 begun in bar 1; one from 200 on not the C4.
    std::vector<NoteSpan> second = Notes({2, 0}, 480);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].key, 64);
    // The end tick is exclusive: the C4 ending at 200 is outside a view from 200 but inside one
    // from 199.
    EXPECT_EQ(Notes({1, 200}, 100).size(), 0u);
    EXPECT_EQ(Notes({1, 199}, 100).size(), 1u);
}

// Without a note-off the end is taken from the end of the track: 480 - 10 = 470. The hasOff flag
// tells such a note from one whose end is stored.
TEST_F(NoteEditTest, ANoteLeftSoundingEndsWithTheTrack) {
    MakeTrack(0, Concat({{0x0A, 0x90, 0x3C, 0x40, 0xF8, 0xE6, 0xF9}, END_BAR}));
    std::vector<NoteSpan> notes = Notes({1, 0}, 480);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_FALSE(notes[0].hasOff);
    EXPECT_EQ(notes[0].length, 470u);
}

TEST_F(NoteEditTest, ANoteEnteredAtTick220IsStoredOnItsTick) {
    MakeTrack(0, Concat({EMPTY_BAR, END_BAR}));
    // The arguments are slot, channel, key, place, velocity and length. The note splits the bar
    // into gaps of 220, 30 and 230 ticks; none reaches 240, so both 0xF8 items must go.
    NoteEdit edit = InsertNote(0, 2, 60, {1, 220}, 64, 30);
    ASSERT_TRUE(NoteEditDone(edit));
    EXPECT_EQ(BarBytes(0)[0], (Bytes{0xDC, 0x92, 0x3C, 0x40, 0x1E, 0x92, 0x3C, 0x00, 0xE6, 0xF9}));
    EXPECT_TRUE(songModel.contentMask[0] & EVENT_NOTES);
}

TEST_F(NoteEditTest, CollisionsAndEndsBeyondTheTrackAreRefused) {
    MakeTrack(0, Concat({TWO_NOTES, END_BAR}));
    const Bytes before = StreamBytes(0);
    struct Case {
        const char* what;
        uint8_t key;
        uint32_t tick, length;
        NoteCheck check;
    };
    // The track is one bar long, so a note may end on tick 480 but not after it. For the same key
    // even touching is a collision: 50 + 50 meets the note-on at 100, while a length of 49 ends at
    // 99 and is free. Other keys may overlap.
    const Case cases[] = {
        {"ends after the last bar", 70, 460, 30, NoteCheck::BEYOND_TRACK},
        {"ends with the last bar", 70, 450, 30, NoteCheck::FREE},
        {"a C4 over the other's note-off", 60, 150, 100, NoteCheck::SAME_KEY},
        {"a D4 in the same span", 62, 150, 100, NoteCheck::FREE},
        {"a C4 ending on the other's note-on", 60, 50, 50, NoteCheck::SAME_KEY},
        {"a C4 ending one tick before", 60, 50, 49, NoteCheck::FREE},
        {"starts at the track's end", 70, 480, 1, NoteCheck::BEYOND_TRACK},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NoteCollides(0, c.key, {1, c.tick}, c.length), c.check) << c.what;
    }
    EXPECT_EQ(InsertNote(0, 0, 70, {1, 460}, 64, 30).check, NoteCheck::BEYOND_TRACK);
    EXPECT_EQ(InsertNote(0, 0, 60, {1, 150}, 64, 100).check, NoteCheck::SAME_KEY);
    // A refused insertion must leave the stream byte for byte as it was.
    EXPECT_EQ(StreamBytes(0), before);
}

// The note-off at tick 480 is stored in bar 1 with timing 0 before the bar end, not in the node of
// the end item. The start at 450 needs an overflow: 240 + 210.
TEST_F(NoteEditTest, ANoteEndingWithTheTrackKeepsItsNoteOffInItsBar) {
    MakeTrack(0, Concat({EMPTY_BAR, END_BAR}));
    ASSERT_TRUE(NoteEditDone(InsertNote(0, 0, 72, {1, 450}, 64, 30)));
    EXPECT_EQ(BarBytes(0)[0],
              (Bytes{0xF8, 0xD2, 0x90, 0x48, 0x40, 0x1E, 0x90, 0x48, 0x00, 0x00, 0xF9}));
    EXPECT_EQ(BarBytes(0)[1], END_BAR);
    std::vector<NoteSpan> notes = Notes({1, 0}, 480);
    ASSERT_EQ(notes.size(), 1u);
    // The end is given as tick 480 of bar 1, not tick 0 of bar 2, and RemoveNote finds the
    // note-off by it. Taking the note out joins the gaps again into the two overflows.
    EXPECT_EQ(notes[0].end, (BarTick{1, 480}));
    ASSERT_TRUE(NoteEditDone(RemoveNote(0, notes[0])));
    EXPECT_EQ(BarBytes(0)[0], EMPTY_BAR);
}

TEST_F(NoteEditTest, RemovingAndMovingNotes) {
    MakeTrack(0, Concat({TWO_NOTES, SECOND_BAR, END_BAR}));
    const Bytes before = StreamBytes(0);
    std::vector<NoteSpan> notes = Notes({1, 0}, 960);
    // The E4 across the bar line, out and in again.
    ASSERT_TRUE(NoteEditDone(RemoveNote(0, notes[1])));
    EXPECT_EQ(Notes({1, 0}, 960).size(), 1u);
    ASSERT_TRUE(NoteEditDone(InsertNote(0, 0, 64, {1, 300}, 0x40, 240)));
    // Inserting the same note again gives identical bytes, so removal leaves no trace in the
    // timing.
    EXPECT_EQ(StreamBytes(0), before);
    // The C4 moved to tick 20 of bar 2 as a G4.
    ASSERT_TRUE(NoteEditDone(MoveNote(0, notes[0], {1, 500}, 67)));
    std::vector<NoteSpan> moved = Notes({2, 0}, 480);
    ASSERT_EQ(moved.size(), 2u);  // the E4 begun in bar 1, then the G4
    // Taken from a new listing, because the span listed before the move no longer matches a note
    // in the stream.
    const NoteSpan g4 = moved[1];
    EXPECT_EQ(g4.key, 67);
    EXPECT_EQ(g4.start, (BarTick{2, 20}));
    EXPECT_EQ(g4.length, 100u);
    EXPECT_EQ(g4.velocity, 0x50);
    EXPECT_EQ(Notes({1, 0}, 480).size(), 1u);
    // A move onto the E4 is refused and leaves the note where it was.
    const Bytes beforeMove = StreamBytes(0);
    // The G4 keeps its length of 100, so it would cover 250 to 350 and run into the E4's note-on
    // at 300.
    EXPECT_EQ(MoveNote(0, g4, {1, 250}, 64).check, NoteCheck::SAME_KEY);
    EXPECT_EQ(StreamBytes(0), beforeMove);
}

TEST_F(NoteEditTest, ANoteNotWhereItWasSaidToBeIsReported) {
    MakeTrack(0, Concat({TWO_NOTES, END_BAR}));
    const Bytes before = StreamBytes(0);
    NoteSpan ghost = Notes({1, 0}, 480)[0];
    ghost.start = {1, 101};
    NoteEdit edit = RemoveNote(0, ghost);
    EXPECT_EQ(edit.result, EventEditResult::NOT_FOUND);
    EXPECT_EQ(edit.at, (BarTick{1, 101}));
    // The report gives the place searched for and the tick of the next event found there, here the
    // C4's note-off at 200.
    EXPECT_EQ(edit.foundTick, 200u);
    // Its note-on found but its note-off not: the note-on stays.
    NoteSpan wrongEnd = Notes({1, 0}, 480)[0];
    wrongEnd.end = {1, 199};
    EXPECT_EQ(RemoveNote(0, wrongEnd).result, EventEditResult::NOT_FOUND);
    EXPECT_EQ(StreamBytes(0), before);
}

TEST_F(NoteEditTest, VelocityAndLengthAreRewritten) {
    MakeTrack(0, Concat({TWO_NOTES, SECOND_BAR, END_BAR}));
    NoteSpan c4 = Notes({1, 0}, 480)[0];
    ASSERT_TRUE(NoteEditDone(SetNoteVelocity(0, c4, 127)));
    EXPECT_EQ(Notes({1, 0}, 480)[0].velocity, 127);
    // Listed again so that the span carries the new velocity into the next edit.
    c4 = Notes({1, 0}, 480)[0];
    // The note-off moves from 200 to 350 and so passes the E4's note-on at 300, which changes the
    // order of events in the stream.
    ASSERT_TRUE(NoteEditDone(SetNoteLength(0, c4, 250)));
    NoteSpan longer = Notes({1, 0}, 480)[0];
    EXPECT_EQ(longer.length, 250u);
    EXPECT_EQ(longer.end, (BarTick{1, 350}));
    EXPECT_EQ(SetNoteLength(0, longer, 2000).check, NoteCheck::BEYOND_TRACK);
}

TEST_F(NoteEditTest, ChordsGoInWholeOrNotAtAll) {
    MakeTrack(0, Concat({EMPTY_BAR, END_BAR}));
    // The last argument is the highest key allowed. Type 1 on 60 gives 60, 64 and 67.
    ASSERT_TRUE(NoteEditDone(InsertChord(0, 0, 60, 1, {1, 0}, 64, 30, 108)));
    std::vector<NoteSpan> notes = Notes({1, 0}, 480);
    ASSERT_EQ(notes.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(notes[k].start, (BarTick{1, 0}));
        EXPECT_EQ(notes[k].length, 30u);
        EXPECT_EQ(notes[k].velocity, 64);
    }
    EXPECT_EQ(notes[0].key, 60);
    EXPECT_EQ(notes[1].key, 64);
    EXPECT_EQ(notes[2].key, 67);
    // All keys have to pass before any goes in, or a refusal at a later note would leave part of
    // the chord behind. Type 12 on 60 reaches 74, above the limit of 73, and that is reported as
    // BEYOND_TRACK too.
    const Bytes before = StreamBytes(0);
    // Its top note above the highest key allowed; one key colliding.
    EXPECT_EQ(InsertChord(0, 0, 60, 12, {1, 100}, 64, 30, 73).check, NoteCheck::BEYOND_TRACK);
    EXPECT_EQ(InsertChord(0, 0, 57, 2, {1, 20}, 64, 30, 108).check, NoteCheck::SAME_KEY);
    EXPECT_EQ(StreamBytes(0), before);
}

// ChordKeys drops keys above 127 and returns how many it wrote, whereas InsertChord refuses the
// whole chord when a key is above its limit. Types run from 1 to 12; others give 0 keys.
TEST_F(NoteEditTest, ChordKeysAboveTheLastNoteAreLeftOut) {
    uint8_t keys[CHORD_MAX_NOTES] = {};
    EXPECT_EQ(ChordKeys(120, 12, keys), 3);  // 120, 124, 127; 130 and 134 left out
    EXPECT_EQ(keys[2], 127);
    EXPECT_EQ(ChordKeys(60, 0, keys), 0);
    EXPECT_EQ(ChordKeys(60, 13, keys), 0);
    // The table is read from index 1, and each chord's first interval is 0, so the root is its
    // first key.
    for (int type = 1; type <= CHORD_TYPES; ++type)
        EXPECT_EQ(CHORD_TABLE[type].intervals[0], 0) << CHORD_TABLE[type].name;
}
