// Standard MIDI File import into the song model: hand-made files for the
// cases a file can hold, checked on the streams and the signature list.
#include <gtest/gtest.h>

#include "smf_test_support.h"
#include "song/smf_import.h"
#include "song_test_support.h"

namespace {

using smftest::Event;
using smftest::File;
using smftest::Sig;
using smftest::Signatures;
using smftest::Track;
using smftest::TrackEvents;

// Counts the slots in use wherever they lie, so a test notices a track too many as well as a
// missing one.
int UsedTracks() {
    int used = 0;
    for (const TrackHeader* h : songModel.trackHeaders) used += h != nullptr;
    return used;
}

class SmfImportTest : public SongStoreTest {
  protected:
    bool Import(const Bytes& file) {
        // Tests that import several files in a loop search this text; a message from the file
        // before must not count for the next one.
        error.clear();
        return ImportSmf(file.data(), file.size(), Name("SONG"), report, error);
    }
    // Report and error are members so that a test can look at both after the import has returned.
    SmfImportReport report;
    std::string error;
};

TEST_F(SmfImportTest, RunningStatusNoteOffsAndVelocityZeroBecomeTheStreamsOwnForm) {
    // 96 per quarter: 24 ticks are 30 at 120 per quarter.
    Track t;
    // Pairs without a status byte use the last one, here 0x90. Velocity 0 and a true 0x80 both end
    // a note, and the stream keeps one form for that, so 0x80 62 0x40 becomes 0x90 62 0.
    t.At(0, {0x90, 60, 100}).At(24, {62, 90}).At(48, {60, 0}).At(72, {0x80, 62, 0x40});
    t.At(96, {0xC3, 7}).At(96, {0x93, 64, 80}).At(120, {64, 0}).End(384);
    ASSERT_TRUE(Import(File(0, 96, {t}))) << error;
    // A single file track with messages on two channels is split into one song track for each.
    ASSERT_EQ(UsedTracks(), 2);
    EXPECT_EQ(
        TrackEvents(0),
        (std::vector<Event>{
            {0, {0x90, 60, 100}}, {30, {0x90, 62, 90}}, {60, {0x90, 60, 0}}, {90, {0x90, 62, 0}}}));
    EXPECT_EQ(TrackEvents(1),
              (std::vector<Event>{{120, {0xC3, 7}}, {120, {0x93, 64, 80}}, {150, {0x93, 64, 0}}}));
    EXPECT_EQ(songModel.trackHeaders[1]->channel, 3);
    EXPECT_EQ(songModel.trackHeaders[1]->program, 7);
    // The program change goes to the track header and to the channel's settings alike, besides
    // staying in the stream.
    EXPECT_EQ(songModel.channelSettings.channelPrograms[3], 7);
    // The end of the track at tick 384 (one 4/4 bar) makes one bar.
    EXPECT_EQ(BarBytes(0), (std::vector<Bytes>{{0x00, 0x90, 60, 100, 0x1E, 0x90, 62, 90, 0x1E, 0x90,
                                                60, 0, 0x1E, 0x90, 62, 0, 0xF8, 0x96, 0xF9},
                                               END_BAR}));
    EXPECT_EQ(songModel.trackHeaders[0]->barCount, 1);
    EXPECT_EQ(report.notes, 3u);
    EXPECT_EQ(report.largestRoundingTicks, 0.0);
}

TEST_F(SmfImportTest, AConductorTrackGivesTheSignatureListAndTheSongDefault) {
    Track conductor;
    // The signature's last number is a power of two, so 2 means quarters. 600,000 microseconds per
    // quarter are 60,000,000 / 600,000 = 100 bpm.
    conductor.Name("Tempo map").Tempo(0, 600000).Signature(0, 3, 2);  // 100 bpm, 3/4
    // 480 * 3 * 2 is the end of two bars of 3/4, so both changes fall exactly on the line of bar
    // 3, and movedChanges stays 0.
    conductor.Signature(480 * 3 * 2, 6, 3).Tempo(480 * 3 * 2, 500000).End(480 * 3 * 2 + 480 * 3);
    Track piano;
    // The second note starts at 480 * 7 = 3360, which is 840 at 120 per quarter. Its 240 ticks
    // become 60, so it ends at 900.
    piano.Name("Piano").At(0, {0xC0, 0}).Note(0, 480, 0, 60, 100).Note(480 * 7, 240, 0, 64, 90);
    piano.EndHere();
    ASSERT_TRUE(Import(File(1, 480, {conductor, piano}))) << error;
    ASSERT_EQ(UsedTracks(), 1);  // the conductor holds no messages
    EXPECT_EQ(ShortStringView(songModel.trackHeaders[0]->comment), "Piano");
    EXPECT_EQ(Signatures(), (std::vector<Sig>{{1, 3, 4, 100}, {3, 6, 8, 120}}));
    // The song's default is the first entry of the list, not the last one read.
    EXPECT_EQ(engineSettings.tempo, 100);
    EXPECT_EQ(engineSettings.beatsPerBar, 3);
    EXPECT_EQ(engineSettings.beatUnit, 4);
    EXPECT_EQ(engineSettings.metronomeOn, 0);
    EXPECT_EQ(songModel.leadInBars, 0);
    // Bars 1 and 2 of 360 ticks, then 6/8 bars of 360: the note at 840 ticks
    // lies in bar 3.
    EXPECT_EQ(songModel.trackHeaders[0]->barCount, 3);
    EXPECT_EQ(TrackEvents(0).back(), (Event{900, {0x90, 64, 0}}));
    EXPECT_EQ(report.movedChanges, 0u);
}

TEST_F(SmfImportTest, AChangeInsideABarMovesToTheNextBarLine) {
    Track t;
    t.Tempo(0, 500000).Note(0, 96, 0, 60, 100);
    t.Tempo(96 * 6, 400000);     // bar 2, beat 3: 150 bpm from bar 3
    t.Signature(96 * 13, 3, 2);  // bar 4, beat 2: 3/4 from bar 5
    t.Note(96 * 20, 96, 0, 62, 100).EndHere();
    ASSERT_TRUE(Import(File(0, 96, {t}))) << error;
    // A change carries the other value along: bar 3 keeps 4/4 under its new tempo, and bar 5 keeps
    // 150 bpm under its new signature.
    EXPECT_EQ(Signatures(), (std::vector<Sig>{{1, 4, 4, 120}, {3, 4, 4, 150}, {5, 3, 4, 150}}));
    EXPECT_EQ(report.movedChanges, 2u);
    // The bars are those the changes moved to, not those they were found in.
    EXPECT_EQ(report.movedToBars, (std::vector<uint16_t>{3, 5}));
    // The notes keep their ticks: 20 quarters (2400 ticks) lie in bar 6,
    // after four bars of 4/4 and one of 3/4.
    EXPECT_EQ(TrackEvents(0)[2], (Event{2400, {0x90, 62, 100}}));
    // Four bars of 4/4 and one of 3/4 take 16 + 3 = 19 quarters, so bar 6 covers quarters 19 to 22
    // and holds the note that ends at 21.
    EXPECT_EQ(songModel.trackHeaders[0]->barCount, 6);
}

TEST_F(SmfImportTest, SeventeenTracksMergeTwoOfOneChannel) {
    std::vector<Track> tracks(17);
    for (int i = 0; i < 17; ++i) {
        // The first sixteen file tracks take channels 0 to 15 and the last shares channel 9 with
        // the tenth. That pair can be joined without putting two channels on one song track.
        const uint8_t channel = static_cast<uint8_t>(i < 16 ? i : 9);
        tracks[i].Name("T" + std::to_string(i + 1)).Note(i * 10, 100, channel, 60, 100).EndHere();
    }
    ASSERT_TRUE(Import(File(1, 120, tracks))) << error;
    EXPECT_EQ(UsedTracks(), 16);
    EXPECT_EQ(songModel.trackHeaders[9]->channel, 9);
    EXPECT_EQ(TrackEvents(9).size(), 4u);  // both tracks' notes, in time order
    // The starting times, 9 * 10 and 16 * 10, tell the two tracks' notes apart after the merge.
    EXPECT_EQ(TrackEvents(9)[0].tick, 90u);
    EXPECT_EQ(TrackEvents(9)[1].tick, 160u);
    // The remark counts tracks and channels from 1, as a user does: channel 9 in the header is
    // channel 10 here.
    ASSERT_EQ(report.remarks.size(), 1u);
    EXPECT_EQ(report.remarks[0],
              "more than 16 tracks, channel 10: file track 17 \"T17\" merged into file track 10 "
              "\"T10\"");
}

TEST_F(SmfImportTest, SystemExclusiveIsKeptAndJoinsTheFirstTrackWhenSlotsRunOut) {
    std::vector<Track> tracks(17);
    // The 0x05 is the file's byte count for the message. It does not belong to the message and
    // must be missing from the stream.
    tracks[0].At(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    // Two packets: F0 43 10 4C, then 00 00 7E 00 F7.
    tracks[0]
        .At(10, {0xF0, 0x03, 0x43, 0x10, 0x4C})
        .At(20, {0xF7, 0x05, 0x00, 0x00, 0x7E, 0x00, 0xF7});
    tracks[0].At(30, {0xF7, 0x01, 0xF8});  // an escape: a clock, no message of a track
    tracks[0].EndHere();
    // Sixteen note tracks already fill the slots, which leaves none for the track of system
    // exclusive messages.
    for (int i = 1; i < 17; ++i) tracks[i].Note(0, 100, static_cast<uint8_t>(i - 1), 60, 100);
    ASSERT_TRUE(Import(File(1, 120, tracks))) << error;
    EXPECT_EQ(UsedTracks(), 16);
    const std::vector<Event> first = TrackEvents(0);
    // The two system exclusive messages and the note's start and end. At tick 0 the system
    // exclusive comes first, so a device is set up before it is played.
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0], (Event{0, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}}));
    EXPECT_EQ(first[1].bytes[0], 0x90);
    // The two packets become one message at the tick of the first, 10; the second packet's tick,
    // 20, is lost.
    EXPECT_EQ(first[2], (Event{10, {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}}));
    // The escaped clock byte is the one event dropped. The continuation packet is not counted,
    // since its bytes were kept.
    EXPECT_EQ(report.droppedOtherEvents, 1u);
    // The slot's content mask has to show the message too, and not just the stream.
    EXPECT_NE(songModel.contentMask[0] & EVENT_SYSEX, 0);
}

TEST_F(SmfImportTest, ATrackOfSystemExclusiveAloneIsATrackOfItsOwn) {
    Track setup;
    setup.At(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}).EndHere();
    Track music;
    music.Note(0, 120, 2, 60, 100).EndHere();
    ASSERT_TRUE(Import(File(1, 120, {setup, music}))) << error;
    ASSERT_EQ(UsedTracks(), 2);
    // The file gives this track no name, so the import supplies one.
    EXPECT_EQ(ShortStringView(songModel.trackHeaders[0]->comment), "SYSEX");
    EXPECT_TRUE(report.tracks[0].sysexOnly);
    // The music keeps a track and channel of its own, because here a slot is free for the setup
    // messages.
    EXPECT_EQ(songModel.trackHeaders[1]->channel, 2);
}

TEST_F(SmfImportTest, MetaEventsOtherThanTempoSignatureAndNamesAreCounted) {
    Track t;
    t.At(0, {0xFF, 0x01, 0x02, 'h', 'i'}).At(0, {0xFF, 0x59, 0x02, 0x00, 0x00});
    // An instrument name serves as the comment when there is no track name, so it is used and not
    // counted as dropped.
    t.At(0, {0xFF, 0x04, 0x05, 'O', 'r', 'g', 'a', 'n'});
    t.At(0, {0xFF, 0x51, 0x02, 0x01, 0x02});  // a tempo of two bytes cannot be read
    t.Note(0, 60, 0, 60, 1).EndHere();
    ASSERT_TRUE(Import(File(0, 120, {t}))) << error;
    // The text, the key signature and the unreadable tempo. The end of the track is not counted.
    EXPECT_EQ(report.droppedMetaEvents, 3u);
    EXPECT_EQ(ShortStringView(songModel.trackHeaders[0]->comment), "Organ");
}

TEST_F(SmfImportTest, NamesBecomeCodePage437Comments) {
    // Bytes that form valid UTF-8 are read as such, others as Latin-1, and both are then mapped to
    // code page 437. The tab turns into a blank, blanks at the ends are cut, and the last name is
    // cut to 20 characters.
    struct Case {
        std::string name;
        std::string comment;
    } cases[] = {
        {"Stra\xC3\x9F"
         "e",
         "Stra\xE1"
         "e"},                          // UTF-8 ß
        {"Fl\xF6te", "Fl\x94te"},       // Latin-1 ö
        {"  Tab\there  ", "Tab here"},  // control characters, blanks
        {"A name far longer than twenty", "A name far longer th"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Track t;
        t.Name(c.name).Note(0, 60, 0, 60, 100).EndHere();
        ASSERT_TRUE(Import(File(0, 120, {t}))) << error;
        EXPECT_EQ(ShortStringView(songModel.trackHeaders[0]->comment), c.comment);
    }
}

TEST_F(SmfImportTest, TicksAreRoundedToTheNearestAndTheLargestShiftIsKept) {
    Track t;  // 7 per quarter: tick 1 is 17.14, tick 3 is 51.43, tick 4 is 68.57
    // One file tick is 120 / 7 = 17.14 song ticks. The events at 1, 3, 4 and 5 fall on 17.14,
    // 51.43, 68.57 and 85.71.
    t.Note(1, 2, 0, 60, 100).Note(4, 1, 0, 62, 100).EndHere();
    ASSERT_TRUE(Import(File(0, 7, {t}))) << error;
    const std::vector<Event> events = TrackEvents(0);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].tick, 17u);
    EXPECT_EQ(events[1].tick, 51u);
    EXPECT_EQ(events[2].tick, 69u);
    EXPECT_EQ(events[3].tick, 86u);
    // Ticks 3 and 4 are both moved by 3/7, one down to 51 and the other up to 69. The report keeps
    // the size of the shift, not its direction.
    EXPECT_NEAR(report.largestRoundingTicks, 3.0 / 7, 1e-9);
}

// A signature with an equal form the song can hold is changed silently. 7/32 is three and a half
// sixteenths, so it is rounded to 4/16 with a remark. Tempos are held between 8 and 240 bpm, and a
// remark tells when that changed one; rounding to the nearest whole bpm does not call for one.
TEST_F(SmfImportTest, SignaturesAndTemposOutsideTheSongsRange) {
    struct Case {
        uint8_t numerator, shift;
        uint32_t usPerQuarter;
        Sig first;
        size_t remarks;
    } cases[] = {
        {3, 0, 500000, {1, 6, 2, 120}, 0},   // 3/1: the same bar in halves
        {6, 5, 500000, {1, 3, 16, 120}, 0},  // 6/32 is 3/16
        {7, 5, 500000, {1, 4, 16, 120}, 1},  // 7/32 has no form in sixteenths
        {4, 2, 200000, {1, 4, 4, 240}, 1},   // 300 bpm
        {4, 2, 10000000, {1, 4, 4, 8}, 1},   // 6 bpm
        {4, 2, 600001, {1, 4, 4, 100}, 0},   // 99.9998 bpm: the nearest
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(c.numerator) << "/" << (1 << c.shift) << " " << c.usPerQuarter);
        Track t;
        t.Signature(0, c.numerator, c.shift).Tempo(0, c.usPerQuarter);
        // The second change is there to fill the signature list: a song with a single signature
        // leaves it empty, and there would be no first entry to check.
        t.Note(0, 60, 0, 60, 100).Signature(1920, 4, 2).Tempo(1920, 500000).End(2400);
        ASSERT_TRUE(Import(File(0, 120, {t}))) << error;
        ASSERT_FALSE(Signatures().empty());
        EXPECT_EQ(Signatures()[0], c.first);
        EXPECT_EQ(report.remarks.size(), c.remarks);
    }
}

// With nothing changing after bar 1, the engine settings carry the signature and tempo alone:
// 60,000,000 / 750,000 = 80 bpm in 6/8.
TEST_F(SmfImportTest, OneSignatureForTheWholeSongLeavesTheListEmpty) {
    Track t;
    t.Signature(0, 6, 3).Tempo(0, 750000).Note(0, 60, 0, 60, 100).Note(2000, 60, 0, 60, 100);
    t.EndHere();
    ASSERT_TRUE(Import(File(0, 120, {t}))) << error;
    EXPECT_TRUE(Signatures().empty());
    EXPECT_EQ(engineSettings.tempo, 80);
    EXPECT_EQ(engineSettings.beatsPerBar, 6);
    EXPECT_EQ(engineSettings.beatUnit, 8);
}

TEST_F(SmfImportTest, RefusedFilesLeaveAnEmptySong) {
    Track good;
    good.Note(0, 60, 0, 60, 100).EndHere();
    Bytes truncated = File(0, 120, {good});
    // The chunk's length is left as it was, so it now promises three bytes that the file does not
    // have.
    truncated.resize(truncated.size() - 3);
    Bytes pastTheEnd = File(0, 120, {good});
    // The header chunk takes 14 bytes and the letters MTrk four, so the track's length lies in
    // bytes 18 to 21, highest byte first. This is its lowest byte.
    pastTheEnd[21] = 0x40;  // the chunk's length: 64 bytes more than there are
    Track conductorOnly;
    conductorOnly.Tempo(0, 500000).EndHere();
    Track endless;  // its end lies past bar 65,534 of 4/4
    // 480 * 65535 ticks are 65,535 bars, one more than a song can hold.
    endless.Note(0, 60, 0, 60, 100).End(480u * 65535);
    struct Case {
        const char* what;
        Bytes file;
        const char* error;
    } cases[] = {
        {"SMPTE division", File(0, 0xE728, {good}), "SMPTE"},
        {"truncated", truncated, "claims"},
        {"a chunk past the end", pastTheEnd, "claims"},
        {"format 2", File(2, 120, {good}), "format 2"},
        {"no messages", File(0, 120, {conductorOnly}), "no MIDI messages"},
        {"too many bars", File(0, 120, {endless}), "longer than a song can be (65534 bars)"},
        {"not a MIDI file", Bytes{'R', 'I', 'F', 'F'}, "not a Standard MIDI File"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A track is put in before every import, so finding no track afterwards proves that a
        // refused file clears the old song and does not merely add nothing.
        MakeTrack(3, Concat({OneNoteBar(60), END_BAR}));
        EXPECT_FALSE(Import(c.file));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(UsedTracks(), 0);
        // The report must be emptied too, or it would describe tracks that are not in the song.
        EXPECT_TRUE(report.tracks.empty());
    }
}

// The directory and the last extension go, letters become capitals, other characters become an
// underscore and eight characters are kept. The two bytes of a UTF-8 letter give a single
// underscore. A leading dot starts no extension, so ".mid" becomes "_MID". A device name gets an
// underscore added, and a path without a file name falls back to SONG.
TEST(SongNameOfPath, AFileNameBecomesASafeSongName) {
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {
        {"/music/bach.mid", "BACH"},  {"Wohltemperiertes Klavier.mid", "WOHLTEMP"},
        {"my song.MID", "MY_SONG"},   {"M\xC3\xBCller.mid", "M_LLER"},
        {"dir.d/a.b.c.mid", "A_B_C"}, {"con.mid", "CON_"},
        {"/x/.mid", "_MID"},          {"", "SONG"},
        {"/music/", "SONG"},
    };
    for (const Case& c : cases) {
        SongName name = SongNameOfPath(c.path);
        EXPECT_EQ(ShortStringView(name), c.name) << c.path;
        // Whatever the path was, the result has to pass the check for names that may be used as
        // file names.
        EXPECT_TRUE(IsSafeSongName(name)) << c.path;
    }
}

}  // namespace
