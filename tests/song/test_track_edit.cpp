// Deleting tracks, the channel and class splits and the closing of open notes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "song/song_check.h"
#include "song/track_edit.h"
#include "song_test_support.h"

namespace {

// One message of a stream with its place: bar from 1, tick within the bar.
struct Event {
    uint16_t bar = 0;
    uint32_t tick = 0;
    Bytes message;
    // The defaulted comparison covers bar, tick and message, so two events are equal only if the
    // same bytes stand at the same place.
    bool operator==(const Event&) const = default;
};

// Decodes a track's stream into messages with their place, so that tests can compare tracks whose
// timing bytes differ. Timing bytes are summed from the start of the bar: 0xF8 0x10 0xC2 0x05
// gives the message C2 05 at tick 240 + 16 = 256. The bar line and the end item yield no event, so
// a silent bar and the end bar add nothing to the list.
std::vector<Event> EventsOf(int slot) {
    std::vector<Event> events;
    uint16_t bar = 1;
    for (const Bytes& bytes : BarBytes(slot)) {
        uint32_t tick = 0;
        for (size_t at = 0; at < bytes.size();) {
            const uint8_t timing = bytes[at++];
            // An overflow byte carries no message. The next byte is a timing byte again, hence the
            // continue before anything is read as a status.
            if (timing == STREAM_TIMING_OVERFLOW) {
                tick += OVERFLOW_TICKS;
                continue;
            }
            tick += timing;
            // A bar that stops right after a timing byte has no message left to read at this
            // position.
            if (at >= bytes.size()) break;
            const uint8_t first = bytes[at];
            if (first == STREAM_END_OF_BAR || first == STREAM_END_OF_TRACK) {
                ++at;
                break;
            }
            size_t length = MessageLength(first);
            // A sysex has no fixed length, so it is measured up to and including its end byte: F0
            // 43 10 F7 grows from 1 to 4 and stops there. If the end byte is absent, the message
            // takes the rest of the bar.
            if (first == MIDI_SYSEX_START) {
                length = 1;
                while (at + length < bytes.size() && bytes[at + length - 1] != MIDI_SYSEX_END) {
                    ++length;
                }
            }
            // A status without a length, or a message cut off by the end of the bar, ends the
            // decoding of this bar. The events already read are kept, and the copy below stays
            // within the bytes.
            if (length == 0 || at + length > bytes.size()) break;
            events.push_back({bar, tick, Bytes(bytes.begin() + at, bytes.begin() + at + length)});
            at += length;
        }
        // This also runs after a break above, so a bar that was cut short does not shift the
        // numbers of the bars after it.
        ++bar;
    }
    return events;
}

// Copies the track's comment into a string for comparing. The slot must hold a track, since its
// header is used without a check.
std::string CommentOf(int slot) {
    return std::string(ShortStringView(songModel.trackHeaders[slot]->comment));
}

// Runs the stream check over the used slots. It uses EXPECT, not ASSERT, so one bad slot does not
// hide the problems of the others.
void ExpectEveryStreamWellFormed() {
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        if (songModel.trackHeaders[slot] == nullptr) continue;
        const char* problem = StreamInvariantProblem(slot);
        // The text after the expectation is evaluated only when it fails, and then problem is not
        // null.
        EXPECT_EQ(problem, nullptr) << "slot " << slot << ": " << problem;
    }
}

// Each comparison adds 0 or 1, so the result is the number of slots that hold a track, gaps
// between them not counted.
int UsedSlots() {
    int used = 0;
    for (const TrackHeader* h : songModel.trackHeaders) used += h != nullptr;
    return used;
}

// Silencing as the play stream would do it, recorded with the header as it
// was at the call.
struct Silenced {
    int slot;
    uint8_t channel;
    int8_t transpose;
};
// The hook is a plain function with no fixture to write to, so it and the tests share this list.
// It lives as long as the process, so it has to be cleared before each test.
std::vector<Silenced>& silenced() {
    static std::vector<Silenced> calls;
    return calls;
}
void RecordSilence(int slot) {
    const TrackHeader* h = songModel.trackHeaders[slot];
    // A slot whose header is already gone is recorded with channel 0xFF, which no track can have
    // as MIDI channels run from 0 to 15.
    silenced().push_back({slot, h ? h->channel : uint8_t(0xFF), h ? h->transpose : int8_t(0)});
}

// Puts the recording hook in place for each test and takes it out again, because trackEdit is a
// global that outlives the fixture.
class TrackEditTest : public SongStoreTest {
  protected:
    void SetUp() override {
        SongStoreTest::SetUp();
        // The whole state is replaced first and the hook set afterwards; the other way round the
        // hook would be lost.
        trackEdit = TrackEditState{};
        trackEdit.hooks.silenceTrack = RecordSilence;
        silenced().clear();
    }
    void TearDown() override {
        // Drops the hook, so that tests of other fixtures in the same process do not add to this
        // list.
        trackEdit = TrackEditState{};
        SongStoreTest::TearDown();
    }
};

// A 4/4 bar (480 ticks) from its items; the bar line's timing is what is left.
Bytes Bar(const Bytes& items, uint32_t itemTicks) {
    Bytes bar = items;
    // itemTicks must be the sum of the timings in items and at most 480, since the unsigned
    // difference would wrap. With 360 the bar ends in 0x78 0xF9; with 0 it ends in 0xF8 0xF8 0x00
    // 0xF9.
    uint32_t rest = 480 - itemTicks;
    // Each 0xF8 stands for 240 ticks. What remains is 0 to 239, so the last timing byte cannot be
    // taken for an overflow or a bar line. The byte is written even when it is 0, because the bar
    // line needs a timing of its own.
    for (; rest >= 240; rest -= 240) bar.push_back(0xF8);
    bar.push_back(static_cast<uint8_t>(rest));
    bar.push_back(0xF9);
    return bar;
}
// The same bytes as Bar({}, 0): 240 + 240 + 0 ticks and the bar line.
const Bytes SILENT_BAR = {0xF8, 0xF8, 0x00, 0xF9};

}  // namespace

// --- Channel split ---

TEST_F(TrackEditTest, ChannelSplitOfChannelsOneAndTenWithSysex) {
    // In bar 1, key 60 of channel 1 sounds from tick 0 to 240 and key 36 of channel 10 from 120 to
    // 360, with a sysex at 120. In bar 2, key 64 of channel 1 starts and is never switched off.
    // The two channels overlap, so the split has to work out the timing of each new track afresh.
    TrackHeader* source =
        MakeTrack(0, Concat({Bar({0x00, 0x90, 0x3C, 0x64, 0x78, 0x99, 0x24, 0x64, 0x00, 0xF0, 0x43,
                                  0x10, 0xF7, 0x78, 0x90, 0x3C, 0x00, 0x78, 0x99, 0x24, 0x00},
                                 360),
                             Bar({0x00, 0x90, 0x40, 0x64}, 0), END_BAR}));
    // The header gets values that can be recognised in the new tracks, as the split should hand
    // them on.
    source->quantize = 3;
    source->transpose = -5;
    source->mute = 1;
    source->loop = 1;
    source->solo = 1;
    // The fields were written directly, past the code that keeps the counters, so the counters are
    // worked out again before the split adds to them.
    RecountTracks();

    const TrackSplit split = SplitByChannel(0);
    ASSERT_EQ(split.result, TrackEditResult::DONE);
    // newSlots has one bit per slot: 0b110 means slots 1 and 2, the first free ones after the
    // source in slot 0.
    EXPECT_EQ(split.newSlots, 0b110);
    ExpectEveryStreamWellFormed();

    // Channel 1 with the sysex; the note left on in bar 2 ends before its 0xF9.
    EXPECT_EQ(BarBytes(1), (std::vector<Bytes>{{0x00, 0x90, 0x3C, 0x64, 0x78, 0xF0, 0x43, 0x10,
                                                0xF7, 0x78, 0x90, 0x3C, 0x00, 0xF8, 0x00, 0xF9},
                                               {0x00, 0x90, 0x40, 0x64, 0xF8, 0xF8, 0x00, 0x90,
                                                0x40, 0x00, 0x00, 0xF9},
                                               END_BAR}));
    // Channel 10: its silent second bar is trimmed.
    EXPECT_EQ(BarBytes(2),
              (std::vector<Bytes>{
                  {0x78, 0x99, 0x24, 0x64, 0xF8, 0x00, 0x99, 0x24, 0x00, 0x78, 0xF9}, END_BAR}));
    for (int slot : {1, 2}) {
        const TrackHeader& h = *songModel.trackHeaders[slot];
        // The text counts tracks from 1, so the source in slot 0 is named SPUR 1.
        EXPECT_EQ(CommentOf(slot), "TEIL DER SPUR 1");
        EXPECT_EQ(h.quantize, 3);
        EXPECT_EQ(h.transpose, -5);
        EXPECT_EQ(h.mute, 1);
        EXPECT_EQ(h.loop, 1);
        EXPECT_EQ(h.solo, 1);
        EXPECT_TRUE(IsTrackModified(slot));
    }
    // Channels are stored from 0, as in the low half of a status byte: 0x90 gives 0 and 0x99 gives
    // 9.
    EXPECT_EQ(songModel.trackHeaders[1]->channel, 0);
    EXPECT_EQ(songModel.trackHeaders[2]->channel, 9);
    // The end bar is not counted. Track 1 keeps both bars because its held note reaches into the
    // second, while track 2 has nothing left there.
    EXPECT_EQ(songModel.trackHeaders[1]->barCount, 2);
    EXPECT_EQ(songModel.trackHeaders[2]->barCount, 1);
    // A sysex has no channel of its own; here it went with channel 1, and its class must show in
    // that track's mask alone.
    EXPECT_EQ(songModel.contentMask[1], EVENT_NOTES | EVENT_SYSEX);
    EXPECT_EQ(songModel.contentMask[2], EVENT_NOTES);
    // The source is still there at this point, so it counts together with its two parts.
    EXPECT_EQ(songModel.soloCount, 3);
    EXPECT_EQ(songModel.loopCount, 3);
    EXPECT_EQ(songModel.highestTrack, 2);

    // The command deletes the source once the split is made.
    EXPECT_EQ(DeleteTrack(0).result, TrackEditResult::DONE);
    EXPECT_EQ(songModel.soloCount, 2);
    EXPECT_EQ(songModel.loopCount, 2);
    EXPECT_EQ(songModel.highestTrack, 2);
}

// Every event of the source lands on the same bar and tick in the track of
// its channel; the new tracks hold nothing else but the closing note offs.
TEST_F(TrackEditTest, ChannelSplitEdgeCases) {
    struct Case {
        const char* name;
        std::vector<Bytes> bars;  // without the end bar
        int otherTracks;          // used slots besides the source (slot 0)
        TrackEditResult result;
        int closedNotes;  // note offs the split adds
    };
    // The number of other tracks excludes the source: 13 make 14 used of 16, just enough for two
    // channels, and 14 leave one slot, which is too few. A sysex does not count as a channel, so
    // one channel with a sysex is refused like a bar without events. In the case of three channels
    // each open note gets one note off, hence 3 closed.
    const Case cases[] = {
        {"a bar of timing only between bars of music",
         {Bar({0x00, 0x90, 0x3C, 0x64, 0x78, 0x90, 0x3C, 0x00}, 120), SILENT_BAR,
          Bar({0x00, 0x93, 0x30, 0x64, 0x78, 0x93, 0x30, 0x00}, 120)},
         0,
         TrackEditResult::DONE,
         0},
        {"notes held across bar lines",
         {Bar({0x00, 0x90, 0x3C, 0x64, 0x00, 0x91, 0x40, 0x64}, 0), SILENT_BAR,
          Bar({0x78, 0x90, 0x3C, 0x00}, 120), Bar({0x78, 0x91, 0x40, 0x00}, 120)},
         0,
         TrackEditResult::DONE,
         0},
        {"a note off without its note on",
         {Bar({0x00, 0x90, 0x3C, 0x00, 0x00, 0x91, 0x40, 0x64, 0x78, 0x91, 0x40, 0x00}, 120)},
         0,
         TrackEditResult::DONE,
         0},
        {"notes never switched off, in three channels",
         {Bar({0x00, 0x90, 0x3C, 0x64, 0x00, 0x91, 0x40, 0x64, 0x00, 0x9F, 0x41, 0x64}, 0),
          Bar({0x00, 0xB1, 0x07, 0x64}, 0)},
         0,
         TrackEditResult::DONE,
         3},
        {"long gaps and every class",
         {Bar({0xF8, 0x10, 0xC2, 0x05, 0x00, 0xD3, 0x40, 0x00, 0xE4, 0x00, 0x40, 0x00, 0xA5, 0x3C,
               0x10, 0x00, 0xF0, 0x7E, 0xF7},
              256),
          SILENT_BAR, SILENT_BAR},
         0,
         TrackEditResult::DONE,
         0},
        {"14 tracks used: two free slots",
         {Bar({0x00, 0xC0, 0x01, 0x00, 0xC1, 0x02}, 0)},
         13,
         TrackEditResult::DONE,
         0},
        {"15 tracks used: one free slot for two channels",
         {Bar({0x00, 0xC0, 0x01, 0x00, 0xC1, 0x02}, 0)},
         14,
         TrackEditResult::NO_FREE_SLOTS,
         0},
        {"one channel and sysex",
         {Bar({0x00, 0x95, 0x3C, 0x64, 0x00, 0xF0, 0x01, 0xF7}, 0)},
         0,
         TrackEditResult::ONE_CHANNEL,
         0},
        {"no event at all", {SILENT_BAR}, 0, TrackEditResult::ONE_CHANNEL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture resets the store only between tests, so each case has to empty it for
        // itself.
        ResetSongStore();
        Bytes bytes;
        for (const Bytes& bar : c.bars) bytes = Concat({bytes, bar});
        MakeTrack(0, Concat({bytes, END_BAR}));
        // The other tracks start at slot 2. With 13 of them slots 1 and 15 stay free, so the free
        // slots need not be neighbours; with 14 only slot 1 is free.
        for (int i = 0; i < c.otherTracks; ++i) MakeTrack(2 + i, Concat({OneNoteBar(60), END_BAR}));
        const Bytes before = StreamBytes(0);
        // Taken before the split, so that the new tracks are measured against the untouched
        // source.
        const std::vector<Event> sourceEvents = EventsOf(0);
        const int usedBefore = UsedSlots();

        const TrackSplit split = SplitByChannel(0);
        EXPECT_EQ(split.result, c.result);
        EXPECT_EQ(StreamBytes(0), before);  // the source stays until the command deletes it
        ExpectEveryStreamWellFormed();
        // A refused split must leave nothing behind: no slot reported and no slot taken. There are
        // no new tracks to look at, so the case ends here.
        if (c.result != TrackEditResult::DONE) {
            EXPECT_EQ(split.newSlots, 0);
            EXPECT_EQ(UsedSlots(), usedBefore);
            continue;
        }
        size_t found = 0;
        int closed = 0;
        for (int slot = 0; slot < MAX_TRACKS; ++slot) {
            if (!(split.newSlots & (1u << slot))) continue;
            const uint8_t channel = songModel.trackHeaders[slot]->channel;
            for (const Event& e : EventsOf(slot)) {
                bool inSource = false;
                // The comparison includes bar and tick, so an event that moved in time counts as
                // not found.
                for (const Event& s : sourceEvents) inSource |= s == e;
                if (inSource) {
                    ++found;
                } else {
                    // Only the closing note offs are new.
                    EXPECT_EQ(e.message, (Bytes{uint8_t(0x90 | channel), e.message[1], 0}));
                    ++closed;
                }
                // From 0xF0 on the low half of the status is not a channel, so a sysex is left out
                // of this check.
                if (e.message[0] < 0xF0) {
                    EXPECT_EQ(e.message[0] & 0x0F, channel);
                }
            }
        }
        // An event that was lost makes found too small, and one that landed in two tracks makes it
        // too large.
        EXPECT_EQ(found, sourceEvents.size());
        EXPECT_EQ(closed, c.closedNotes);
    }
}

// Each refusal has its own result: damage inside the stream, a stream without an end and an empty
// slot. The streams hold two channels, so they cannot be turned away for having only one.
TEST_F(TrackEditTest, ChannelSplitRefusesDamagedStreams) {
    // A bar node that does not end with 0xF9.
    CreateTrack(0);
    // AppendBytes takes no slot; the track it writes to is set here and must be set before the
    // first append.
    songModel.appendTrack = 0;
    AppendBytes({0x00, 0x90, 0x3C, 0x64, 0x00, 0x91, 0x3C, 0x64});
    // Opens the next bar without a bar line having been written, which leaves the first bar
    // without its 0xF9.
    ASSERT_TRUE(StartNewBar());
    AppendBytes(Concat({Bar({}, 0), END_BAR}));
    // The bytes were appended by hand, so the bar count is set by hand too: both bars count, the
    // end bar does not.
    songModel.trackHeaders[0]->barCount = 2;
    EXPECT_EQ(SplitByChannel(0).result, TrackEditResult::DAMAGED_STREAM);

    // A stream that stops without its end item.
    MakeTrack(1, Bar({0x00, 0x90, 0x3C, 0x64, 0x00, 0x91, 0x3C, 0x64}, 0));
    EXPECT_EQ(SplitByChannel(1).result, TrackEditResult::DAMAGED_STREAM);
    // Only the two sources are there, so neither attempt left a half-made track.
    EXPECT_EQ(UsedSlots(), 2);
    EXPECT_EQ(SplitByChannel(5).result, TrackEditResult::NO_TRACK);
}

// The result has one bit per channel: 0x92 sets bit 2, 0xEF bit 15 and 0xA4 bit 4. The sysex sets
// none, and a slot without a track gives 0.
TEST_F(TrackEditTest, TrackChannelsScansEveryChannelMessage) {
    MakeTrack(3, Concat({Bar({0x00, 0x92, 0x3C, 0x64, 0x00, 0xF0, 0x01, 0xF7, 0x00, 0xEF, 0x00,
                              0x40, 0x00, 0xA4, 0x3C, 0x10},
                             0),
                         END_BAR}));
    EXPECT_EQ(TrackChannels(3), (1u << 2) | (1u << 15) | (1u << 4));
    EXPECT_EQ(TrackChannels(4), 0);
}

// --- Class split ---

TEST_F(TrackEditTest, NoteSplitMovesTheUpperNotes) {
    // A track in slot 0 moves the source to slot 1, so that the slot, the number in the comment
    // and the receiving slot all differ.
    MakeTrack(0, Concat({OneNoteBar(60), END_BAR}));
    TrackHeader* source = MakeTrack(1, Concat({OneNoteBar(48), OneNoteBar(72), END_BAR}));
    source->comment = MakeShortString<COMMENT_LENGTH>("KEEP");
    source->channel = 4;
    source->loop = 1;
    RecountTracks();

    // Key 72 lies in the range and moves to the new track; key 48 lies outside it and stays.
    const TrackSplit split = SplitNotes(1, NOTE_SPLIT_LOWER, NOTE_SPLIT_UPPER);
    ASSERT_EQ(split.result, TrackEditResult::DONE);
    EXPECT_EQ(split.newSlots, 1u << 2);
    ExpectEveryStreamWellFormed();
    EXPECT_EQ(CommentOf(2), "SPLIT DER SPUR 2");
    EXPECT_EQ(CommentOf(1), "KEEP");
    EXPECT_EQ(songModel.trackHeaders[2]->channel, 4);
    EXPECT_EQ(songModel.trackHeaders[2]->loop, 1);
    EXPECT_EQ(songModel.loopCount, 2);
    EXPECT_EQ(songModel.highestTrack, 2);
    // The moved note stays in bar 2, so the new track starts with a silent bar that holds only
    // timing.
    EXPECT_EQ(BarBytes(2), (std::vector<Bytes>{{0xF8, 0xF8, 0x00, 0xF9}, OneNoteBar(72), END_BAR}));
    // Unlike the channel split, the class split does not trim: the emptied last bar stays in the
    // source, and both tracks keep two bars.
    EXPECT_EQ(BarBytes(1), (std::vector<Bytes>{OneNoteBar(48), {0xF8, 0xF8, 0x00, 0xF9}, END_BAR}));
    EXPECT_EQ(songModel.trackHeaders[1]->barCount, 2);
    EXPECT_EQ(songModel.trackHeaders[2]->barCount, 2);
    EXPECT_EQ(songModel.contentMask[1], EVENT_NOTES);
    EXPECT_TRUE(IsTrackModified(1));
    EXPECT_TRUE(IsTrackModified(2));
}

TEST_F(TrackEditTest, ClassSplitCases) {
    // One event or pair of each kind: key 48 on at tick 0 and off at 120, controllers 7 and 10 and
    // a sysex at tick 0. Each case below takes some of them and must leave the others alone.
    const Bytes mixed = Concat({Bar({0x00, 0x90, 0x30, 0x64, 0x00, 0xB0, 0x07, 0x50, 0x00, 0xB0,
                                     0x0A, 0x20, 0x00, 0xF0, 0x11, 0xF7, 0x78, 0x90, 0x30, 0x00},
                                    120),
                                END_BAR});
    struct Case {
        const char* name;
        // For notes the two bounds are a key range that includes both ends, so 48 to 48 takes key
        // 48. For controllers the cases give the controller number in lower and 0 in upper.
        uint8_t statusClass, lower, upper;
        int target;
        bool copy;
        int otherTracks;
        TrackEditResult result;
        std::vector<Bytes> taken;  // the receiving track's messages
    };
    // The taken target is slot 0, the source itself. The last two cases fill the song to 15 and 16
    // tracks, source included: the first still has a slot for the new track, the second has none.
    // The key 48 case shows that a note off, being a note on with velocity 0, moves with its note.
    const Case cases[] = {
        {"controller 7 moved",
         0xB0,
         7,
         0,
         NO_TARGET_SLOT,
         false,
         0,
         TrackEditResult::DONE,
         {{0xB0, 0x07, 0x50}}},
        {"controller 10 copied to slot 9",
         0xB0,
         10,
         0,
         9,
         true,
         0,
         TrackEditResult::DONE,
         {{0xB0, 0x0A, 0x20}}},
        {"sysex moved",
         0xF0,
         0,
         0,
         NO_TARGET_SLOT,
         false,
         0,
         TrackEditResult::DONE,
         {{0xF0, 0x11, 0xF7}}},
        {"notes of one key moved, on and off",
         0x90,
         48,
         48,
         NO_TARGET_SLOT,
         false,
         0,
         TrackEditResult::DONE,
         {{0x90, 0x30, 0x64}, {0x90, 0x30, 0x00}}},
        {"no pitch bend", 0xE0, 0, 0, NO_TARGET_SLOT, false, 0, TrackEditResult::NO_EVENT, {}},
        {"no note in the range",
         0x90,
         60,
         127,
         NO_TARGET_SLOT,
         false,
         0,
         TrackEditResult::NO_EVENT,
         {}},
        {"target taken", 0xB0, 7, 0, 0, false, 0, TrackEditResult::TARGET_IN_USE, {}},
        {"15 tracks used: one free slot",
         0xB0,
         7,
         0,
         NO_TARGET_SLOT,
         false,
         14,
         TrackEditResult::DONE,
         {{0xB0, 0x07, 0x50}}},
        {"16 tracks used",
         0xB0,
         7,
         0,
         NO_TARGET_SLOT,
         false,
         15,
         TrackEditResult::NO_FREE_SLOTS,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetSongStore();
        MakeTrack(0, mixed);
        for (int i = 0; i < c.otherTracks; ++i) MakeTrack(1 + i, Concat({OneNoteBar(60), END_BAR}));
        // The mask is set to unknown, so the results may not depend on the classes having been
        // worked out beforehand.
        songModel.contentMask[0] = CONTENT_MASK_UNKNOWN;
        const std::vector<Event> before = EventsOf(0);

        const TrackSplit split = SplitByClass(0, c.statusClass, c.lower, c.upper, c.target, c.copy);
        EXPECT_EQ(split.result, c.result);
        ExpectEveryStreamWellFormed();
        if (c.result != TrackEditResult::DONE) {
            // A refused split must not have touched the source or taken a slot.
            EXPECT_EQ(EventsOf(0), before);
            EXPECT_EQ(UsedSlots(), 1 + c.otherTracks);
            continue;
        }
        // The receiving slot is the lowest set bit of newSlots, so the loop below needs at least
        // one bit set.
        int receiving = 0;
        while (!(split.newSlots & (1u << receiving))) ++receiving;
        if (c.target != NO_TARGET_SLOT) {
            EXPECT_EQ(receiving, c.target);
        }
        std::vector<Bytes> taken;
        for (const Event& e : EventsOf(receiving)) taken.push_back(e.message);
        EXPECT_EQ(taken, c.taken);
        // Moved events keep their place; the rest stays in the source.
        std::vector<Event> rejoined = EventsOf(0);
        // After a copy the source still holds the taken events, so adding the receiving track's
        // would count them twice.
        if (!c.copy) {
            for (const Event& e : EventsOf(receiving)) rejoined.push_back(e);
        }
        // Equal size together with each old event being found means that nothing was lost and
        // nothing was added.
        EXPECT_EQ(rejoined.size(), before.size());
        for (const Event& e : before) {
            bool found = false;
            for (const Event& r : rejoined) found |= r == e;
            // The cast prints the status as a number; a bare uint8_t would be printed as a
            // character.
            EXPECT_TRUE(found) << int(e.message[0]);
        }
    }
}

TEST_F(TrackEditTest, NoteSplitRefusals) {
    MakeTrack(0, Concat({OneNoteBar(72), END_BAR}));
    // The track has a note in the range and would split but for its comment, so the result shows
    // that the comment alone makes it a mix track.
    songModel.trackHeaders[0]->comment = MakeShortString<COMMENT_LENGTH>("mix 1");
    EXPECT_EQ(SplitNotes(0, 60, 127).result, TrackEditResult::MIX_TRACK);
    // A track with a controller only has no note to move, which is a different refusal from an
    // empty slot.
    MakeTrack(1, Concat({Bar({0x00, 0xB0, 0x07, 0x50}, 0), END_BAR}));
    EXPECT_EQ(SplitNotes(1, 60, 127).result, TrackEditResult::NO_EVENT);
    EXPECT_EQ(SplitNotes(7, 60, 127).result, TrackEditResult::NO_TRACK);
    EXPECT_EQ(UsedSlots(), 2);
}

TEST_F(TrackEditTest, NoteSplitClosesANoteThatNeverEnds) {
    // Keys 72 and 48 both start at tick 0 and never end; with the range 60 to 127 the first moves
    // and the second stays.
    MakeTrack(0, Concat({Bar({0x00, 0x90, 0x48, 0x64, 0x00, 0x90, 0x30, 0x64}, 0), END_BAR}));
    ASSERT_EQ(SplitNotes(0, 60, 127).result, TrackEditResult::DONE);
    ExpectEveryStreamWellFormed();
    // The note off comes after the bar's full 240 + 240 + 0 ticks and just before the bar line, in
    // the new track and in the source alike.
    EXPECT_EQ(BarBytes(1)[0],
              (Bytes{0x00, 0x90, 0x48, 0x64, 0xF8, 0xF8, 0x00, 0x90, 0x48, 0x00, 0x00, 0xF9}));
    EXPECT_EQ(BarBytes(0)[0],
              (Bytes{0x00, 0x90, 0x30, 0x64, 0xF8, 0xF8, 0x00, 0x90, 0x30, 0x00, 0x00, 0xF9}));
}

// --- Closing open notes ---

TEST_F(TrackEditTest, CloseOpenNotesCases) {
    struct Case {
        const char* name;
        Bytes bytes;
        int closed;
        Bytes lastBar;  // the last bar of music afterwards (empty: the stream is unchanged)
    };
    // Open notes are kept by channel and key: key 60 in two channels needs two note offs, each
    // with its own status. A note off with no note on before it opens nothing. The closing goes
    // into the last bar of music, even if the note started in an earlier one.
    const Case cases[] = {
        {"a note of the last bar",
         Concat({Bar({0x00, 0x90, 0x3C, 0x64}, 0), END_BAR}),
         1,
         {0x00, 0x90, 0x3C, 0x64, 0xF8, 0xF8, 0x00, 0x90, 0x3C, 0x00, 0x00, 0xF9}},
        {"a note held into a silent last bar",
         Concat({Bar({0x00, 0x90, 0x3C, 0x64}, 0), SILENT_BAR, END_BAR}),
         1,
         {0xF8, 0xF8, 0x00, 0x90, 0x3C, 0x00, 0x00, 0xF9}},
        {"notes of two channels, closed on their own",
         Concat({Bar({0x00, 0x92, 0x3C, 0x64, 0x00, 0x95, 0x3C, 0x64}, 0), END_BAR}),
         2,
         {0x00, 0x92, 0x3C, 0x64, 0x00, 0x95, 0x3C, 0x64, 0xF8, 0xF8,
          0x00, 0x92, 0x3C, 0x00, 0x00, 0x95, 0x3C, 0x00, 0x00, 0xF9}},
        {"a note off without its note on",
         Concat({Bar({0x00, 0x90, 0x3C, 0x00}, 0), END_BAR}),
         0,
         {}},
        {"every note ended", Concat({OneNoteBar(60), OneNoteBar(62), END_BAR}), 0, {}},
        {"no bar at all", END_BAR, 0, {}},
        {"a last bar without 0xF9: nothing runs past the end",
         {0x00, 0x90, 0x3C, 0x64, 0x00, 0xFC},
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetSongStore();
        MakeTrack(0, c.bytes);
        const Bytes before = StreamBytes(0);
        EXPECT_EQ(CloseOpenNotes(0), c.closed);
        // An empty lastBar marks the cases where nothing was closed. The bytes must then be the
        // same and the track must not be marked, or it would count as changed for no reason.
        if (c.lastBar.empty()) {
            EXPECT_EQ(StreamBytes(0), before);
            EXPECT_FALSE(IsTrackModified(0));
            continue;
        }
        ExpectEveryStreamWellFormed();
        const std::vector<Bytes> bars = BarBytes(0);
        // Guards the index size() - 2 below. The last node is the end bar, so the last bar of
        // music is the one before it.
        ASSERT_GE(bars.size(), 2u);
        EXPECT_EQ(bars[bars.size() - 2], c.lastBar);
        EXPECT_EQ(bars.back(), END_BAR);
        EXPECT_TRUE(IsTrackModified(0));
    }
}

TEST_F(TrackEditTest, CloseOpenNotesSplitsAFullChunk) {
    // 20 bytes: the bar's 0xF9 is the last byte of its only chunk.
    MakeTrack(0,
              Concat({Bar({0x00, 0x90, 0x3C, 0x64, 0x00, 0x90, 0x3E, 0x64, 0x00, 0x90, 0x40, 0x64,
                           0x00, 0x90, 0x43, 0x64, 0x00, 0xB0, 0x07, 0x64, 0x00, 0x90, 0x45, 0x64},
                          0),
                      END_BAR}));
    const uint16_t chunksBefore = songModel.chunkCounts[0];
    // Of the six messages five are note ons without an end; the controller needs no closing.
    EXPECT_EQ(CloseOpenNotes(0), 5);
    ExpectEveryStreamWellFormed();
    // Five note offs of four bytes each, timing included, add 20 bytes, which the bar can only
    // hold with a further chunk.
    EXPECT_GT(songModel.chunkCounts[0], chunksBefore);
    // The six messages of the source and the five note offs.
    EXPECT_EQ(EventsOf(0).size(), 11u);
    for (const Event& e : EventsOf(0)) {
        if (e.message[0] == 0x90 && e.message[2] == 0) {
            // The first note off follows the bar's whole timing and the others follow it with
            // timing 0, so they share tick 480 even where the bytes pass from one chunk to the
            // next.
            EXPECT_EQ(e.tick, 480u);
        }
    }
}

TEST_F(TrackEditTest, CloseOpenNotesStopsAtTheLastWholeBar) {
    // Bar 2 lacks its 0xF9: its note is not closed, bar 1's is, before bar 1's 0xF9.
    CreateTrack(0);
    songModel.appendTrack = 0;
    AppendBytes(Bar({0x00, 0x90, 0x3C, 0x64}, 0));
    AppendBytes({0x00, 0x90, 0x40, 0x64});
    // Puts the end item into a bar of its own while bar 2 stays without a bar line.
    ASSERT_TRUE(StartNewBar());
    AppendBytes(END_BAR);
    EXPECT_EQ(CloseOpenNotes(0), 1);
    EXPECT_EQ(BarBytes(0)[0],
              (Bytes{0x00, 0x90, 0x3C, 0x64, 0xF8, 0xF8, 0x00, 0x90, 0x3C, 0x00, 0x00, 0xF9}));
    EXPECT_EQ(BarBytes(0)[1], (Bytes{0x00, 0x90, 0x40, 0x64}));
}

// --- Delete ---

TEST_F(TrackEditTest, DeleteTrimsTheSignatureListAndKeepsTheCounters) {
    struct Case {
        const char* name;
        std::vector<int> barCounts;  // by slot; 0 for a free slot
        int deleted;
        std::vector<uint16_t> signaturesAfter;
        bool trimmed;
        uint16_t highestAfter;
    };
    // The signature list has entries at bars 1, 3 and 5. Deleting drops the entries after the end
    // of the longest track left: with 3 bars left the entry at 5 goes, with 5 bars left it stays
    // because it lies on the last bar, and with 1 bar left only the first remains. If an equally
    // long track is left, nothing is trimmed.
    const Case cases[] = {
        {"the longest track", {6, 3}, 0, {1, 3}, true, 1},
        {"a track that is not the longest", {6, 3}, 1, {1, 3, 5}, false, 0},
        {"one of two longest", {6, 0, 6}, 2, {1, 3, 5}, false, 0},
        {"the longest, the next one ends on an entry's bar", {6, 5}, 0, {1, 3, 5}, false, 1},
        {"the longest, the next one is one bar long", {6, 1}, 0, {1}, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetSongStore();
        for (uint16_t bar : {1, 3, 5}) AppendSignature(bar, bar == 3 ? 3 : 4, 4, 120);
        for (size_t slot = 0; slot < c.barCounts.size(); ++slot) {
            if (c.barCounts[slot] == 0) continue;
            Bytes bytes;
            for (int bar = 0; bar < c.barCounts[slot]; ++bar) bytes = Concat({bytes, SILENT_BAR});
            TrackHeader* h = MakeTrack(int(slot), Concat({bytes, END_BAR}));
            // With solo and loop set on each track, both counters equal the number of tracks, so
            // one saved value serves for both checks after the deletion.
            h->solo = 1;
            h->loop = 1;
        }
        RecountTracks();
        const uint16_t solo = songModel.soloCount;

        const TrackDeletion deletion = DeleteTrack(c.deleted);
        EXPECT_EQ(deletion.result, TrackEditResult::DONE);
        EXPECT_EQ(deletion.signaturesTrimmed, c.trimmed);
        // The change flag must follow the trimming: a list left as it was must not be marked as
        // changed.
        EXPECT_EQ(songModel.signaturesChanged, c.trimmed ? 1 : 0);
        std::vector<uint16_t> bars;
        for (const SignatureNode* s = songModel.signatureList; s; s = s->next)
            bars.push_back(s->bar);
        EXPECT_EQ(bars, c.signaturesAfter);
        EXPECT_EQ(songModel.trackHeaders[c.deleted], nullptr);
        EXPECT_EQ(songModel.barLists[c.deleted], nullptr);
        EXPECT_EQ(songModel.soloCount, solo - 1);
        EXPECT_EQ(songModel.loopCount, solo - 1);
        EXPECT_EQ(songModel.highestTrack, c.highestAfter);
        // The slot stays marked although its header is gone, because the next save still has to
        // take the track's record out of the file.
        EXPECT_TRUE(IsTrackModified(c.deleted));
        EXPECT_FALSE(deletion.songEmptied);
        // Silencing must be asked for exactly once. The assertion also guards the index 0 below.
        ASSERT_EQ(silenced().size(), 1u);
        EXPECT_EQ(silenced()[0].slot, c.deleted);
        // The fixture clears the list only once per test, and the next case expects to find a
        // single call again.
        silenced().clear();
    }
}

TEST_F(TrackEditTest, DeleteTakesTheTracksBarsOutOfTheBuffer) {
    MakeTrack(0, Concat({OneNoteBar(60), OneNoteBar(60), END_BAR}));
    MakeTrack(1, Concat({OneNoteBar(60), OneNoteBar(60), END_BAR}));
    // The buffer counts tracks from 1, so the entries of track 1 belong to slot 0. They alternate
    // with those of track 2, which shows that the remaining ones move up and keep their order.
    const BarRef buffered[] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}};
    for (const BarRef& r : buffered) songModel.barBuffer[songModel.barBufferCount++] = r;
    EXPECT_EQ(DeleteTrack(0).unbufferedBars, 2);
    ASSERT_EQ(songModel.barBufferCount, 2);
    EXPECT_EQ(songModel.barBuffer[0].track, 2);
    EXPECT_EQ(songModel.barBuffer[0].bar, 1);
    EXPECT_EQ(songModel.barBuffer[1].track, 2);
    EXPECT_EQ(songModel.barBuffer[1].bar, 2);
}

TEST_F(TrackEditTest, DeletingTheOnlyTrackErasesTheSongsFiles) {
    songModel.songName = Name("ONLY");
    MakeTrack(4, Concat({OneNoteBar(60), END_BAR}));
    AppendSignature(1, 3, 4, 100);
    ASSERT_EQ(SaveTrack(4), DOS_OK);
    // The files must exist first, otherwise their absence after the deletion would prove nothing.
    ASSERT_TRUE(FileExists("ONLY.sig"));
    ASSERT_TRUE(FileExists("ONLY.trk"));

    const TrackDeletion deletion = DeleteTrack(4);
    // highestTrack is 0 for an empty song and also when only slot 0 is used, so songEmptied is
    // what tells the two apart.
    EXPECT_TRUE(deletion.songEmptied);
    EXPECT_EQ(songModel.signatureList, nullptr);
    EXPECT_EQ(songModel.highestTrack, 0);
    EXPECT_FALSE(FileExists("ONLY.sig"));
    EXPECT_FALSE(FileExists("ONLY.trk"));
    // Still listed, so that leaving the song asks; saving it writes nothing back.
    EXPECT_TRUE(IsTrackModified(4));
    EXPECT_EQ(SaveTrack(4), DOS_OK);
    EXPECT_FALSE(IsTrackModified(4));
    EXPECT_FALSE(FileExists("ONLY.trk"));
    EXPECT_FALSE(FileExists("ONLY.sig"));
    // The slot is already empty, so a second deletion finds no track.
    EXPECT_EQ(DeleteTrack(4).result, TrackEditResult::NO_TRACK);
}

TEST_F(TrackEditTest, SavingADeletedTrackDropsItsRecord) {
    songModel.songName = Name("TWO");
    MakeTrack(0, Concat({OneNoteBar(60), END_BAR}));
    MakeTrack(3, Concat({OneNoteBar(62), OneNoteBar(62), END_BAR}));
    ASSERT_EQ(SaveSong(), DOS_OK);
    ASSERT_EQ(ReadDosFile("TWO.trk").size(), 2u * TRACK_RECORD_BYTES);

    DeleteTrack(3);
    // Saves under the same name; the only marked slot is the deleted one, so this save is what
    // removes its record.
    SaveModifiedTracksAs(songModel.songName);
    EXPECT_EQ(songModel.modifiedTracks, nullptr);
    const Bytes records = ReadDosFile("TWO.trk");
    ASSERT_EQ(records.size(), size_t(TRACK_RECORD_BYTES));
    EXPECT_EQ(records[0], 0);

    // Loaded again, the track stays gone.
    LoadSong(false);
    EXPECT_NE(songModel.trackHeaders[0], nullptr);
    EXPECT_EQ(songModel.trackHeaders[3], nullptr);
}
