// Track and signature files: loading, saving, the safe names and the safe
// writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "song/song_check.h"
#include "song_test_support.h"

// Writes song files by hand, loads them and checks the model and the list of repairs, or fills the
// model, saves it and checks the bytes on disk. A song consists of a signature file (SIG), a
// header file with one record per track (TRK) and an event file per slot, whose extension is the
// slot number from 000 to 015. Loading mends bad data and notes each repair, so an empty repair
// list shows that a file was accepted as it stood. Saving goes through temporary files, and the
// later tests block one step at a time to see which files survive. Both directions share the
// global songModel.
class FilesTest : public SongStoreTest {
  protected:
    // Makes no reset of its own. A test that has already filled the model calls ResetSongModel
    // first, so that what it finds afterwards can only come from disk.
    void LoadTracksOf(const char* name) {
        songModel.songName = Name(name);
        LoadSignatureFile(songModel.songName);
        LoadTrackFiles(songModel.songName);
    }
};

TEST_F(FilesTest, TwoTracksInSlotsZeroAndFive) {
    TrackHeader a, b;
    a.channel = 2;
    a.barCount = 1;
    b.comment = MakeShortString<COMMENT_LENGTH>("BASS");
    b.solo = 1;
    b.barCount = 1;
    WriteDosFile("SONG.TRK", Concat({TrackRecord(0, a), TrackRecord(5, b)}));
    WriteDosFile("SONG.000", Concat({OneNoteBar(60), END_BAR}));
    WriteDosFile("SONG.005", Concat({OneNoteBar(36), END_BAR}));
    LoadTracksOf("SONG");
    // This is the highest slot in use, not a number of tracks: two tracks in slots 0 and 5 give 5,
    // and the slots between them stay null.
    EXPECT_EQ(songModel.highestTrack, 5);
    EXPECT_EQ(songModel.soloCount, 1);
    for (int slot = 1; slot <= 4; ++slot) EXPECT_EQ(songModel.trackHeaders[slot], nullptr);
    ASSERT_NE(songModel.trackHeaders[5], nullptr);
    EXPECT_EQ(ShortStringView(songModel.trackHeaders[5]->comment), "BASS");
    EXPECT_EQ(songModel.trackHeaders[0]->channel, 2);
    EXPECT_EQ(StreamBytes(5), Concat({OneNoteBar(36), END_BAR}));
    // The mask describes what the stream contains; no header field written above supplies it.
    EXPECT_EQ(songModel.contentMask[5], EVENT_NOTES);
    EXPECT_TRUE(repairs().empty());
}

TEST_F(FilesTest, NoteOffInAnEventFileBecomesNoteOnWithVelocityZero) {
    TrackHeader h;
    h.barCount = 1;
    WriteDosFile("S.trk", TrackRecord(0, h));
    // Status 0x83 must become 0x93, which keeps channel 3, and the release velocity 0x40 must
    // become 0, because a note on with velocity 0 is what marks the note's end.
    WriteDosFile("S.000", {0x00, 0x83, 0x3C, 0x40, 0x00, 0xF9, 0x00, 0xFC});
    LoadTracksOf("S");
    EXPECT_EQ(StreamBytes(0), (Bytes{0x00, 0x93, 0x3C, 0x00, 0x00, 0xF9, 0x00, 0xFC}));
}

TEST_F(FilesTest, EventFileReadAcrossBlocks) {
    // 999 bars of 16 notes: far more than one 2048-byte block.
    Bytes file;
    for (int bar = 0; bar < 999; ++bar) {
        for (int n = 0; n < 16; ++n) {
            // A note takes 8 bytes and a bar 16 * 8 + 2 = 130, which does not divide 2048, so
            // block ends fall at changing places inside events. The first 2048 bytes hold 15 bars
            // and 98 bytes, ending between a status byte and its note number. The reader has to
            // carry an unfinished event over to the next block.
            Bytes note = {0x00, 0x90, uint8_t(40 + n), 0x40, 0x1E, 0x80, uint8_t(40 + n), 0x00};
            file.insert(file.end(), note.begin(), note.end());
        }
        file.insert(file.end(), {0x00, 0xF9});
    }
    file.insert(file.end(), END_BAR.begin(), END_BAR.end());
    TrackHeader h;
    h.barCount = 999;
    WriteDosFile("BIG.TRK", TrackRecord(7, h));
    WriteDosFile("BIG.007", file);
    LoadTracksOf("BIG");
    EXPECT_EQ(songModel.trackHeaders[7]->barCount, 999);
    // The end bar has a node of its own, so 999 counted bars make 1000 nodes.
    EXPECT_EQ(CountBarNodes(7), 1000);
    Bytes stored = StreamBytes(7);
    ASSERT_EQ(stored.size(), file.size());
    for (std::size_t i = 0; i < file.size(); ++i) {
        uint8_t expected = file[i];
        // Testing every byte like this works only because no timing or data byte in this file lies
        // in 0x80 to 0x8F; the notes run from 40 to 55.
        if ((expected & 0xF0) == 0x80) expected = 0x90;  // note offs are stored as note ons
        ASSERT_EQ(stored[i], expected) << i;
    }
    EXPECT_EQ(StreamInvariantProblem(7), nullptr);
    EXPECT_TRUE(repairs().empty());
}

TEST_F(FilesTest, SignatureRecordsIgnoreTheirLastBytes) {
    Bytes records;
    for (auto [bar, num, den, tempo] : {std::array<int, 4>{1, 4, 4, 120}, {9, 3, 4, 96}}) {
        // The filler is not zero, so a loader that used these bytes would show it as a wrong value
        // or a repair.
        Bytes r(SIGNATURE_RECORD_BYTES, 0xA5);  // bytes 5 to 36 hold anything
        r[0] = uint8_t(bar);
        r[1] = 0;
        r[2] = uint8_t(num);
        r[3] = uint8_t(den);
        r[4] = uint8_t(tempo);
        records.insert(records.end(), r.begin(), r.end());
    }
    WriteDosFile("SIGS.SIG", records);
    LoadSignatureFile(Name("SIGS"));
    const SignatureNode* s = songModel.signatureList;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->bar, 1);
    EXPECT_EQ(s->tempo, 120);
    ASSERT_NE(s->next, nullptr);
    EXPECT_EQ(s->next->bar, 9);
    EXPECT_EQ(s->next->numerator, 3);
    EXPECT_EQ(s->next->tempo, 96);
    EXPECT_EQ(s->next->next, nullptr);
    EXPECT_TRUE(repairs().empty());
}

TEST_F(FilesTest, MissingFilesMeanAnEmptyList) {
    LoadTracksOf("NOTHING");
    EXPECT_EQ(songModel.signatureList, nullptr);
    for (int slot = 0; slot < MAX_TRACKS; ++slot) EXPECT_EQ(songModel.trackHeaders[slot], nullptr);
    EXPECT_FALSE(FileExists("NOTHING.SIG"));
    // An empty name and a null pointer are both valid arguments and simply mean that there is no
    // file.
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(FileExists(nullptr));
}

TEST_F(FilesTest, EraseSongFilesLeavesTheEventFiles) {
    WriteDosFile("GONE.sig", Bytes(37));
    WriteDosFile("GONE.trk", Bytes(36));
    WriteDosFile("GONE.000", END_BAR);
    WriteDosFile("GONE.015", END_BAR);
    EraseSongFiles(Name("GONE"));
    EXPECT_FALSE(FileExists("GONE.sig"));
    EXPECT_FALSE(FileExists("GONE.trk"));
    EXPECT_TRUE(FileExists("GONE.000"));
    EXPECT_TRUE(FileExists("GONE.015"));
}

TEST_F(FilesTest, OutOfRangeSlotsSecondRecordsAndMissingEventFiles) {
    TrackHeader h;
    h.barCount = 1;
    TrackHeader second = h;
    second.channel = 9;
    // Four records with three faults: a slot out of range, slot 2 given twice, and slot 3 without
    // an event file. Each is reported, and loading carries on with the next record.
    WriteDosFile("BAD.TRK", Concat({TrackRecord(99, h), TrackRecord(2, h), TrackRecord(2, second),
                                    TrackRecord(3, h)}));
    WriteDosFile("BAD.002", Concat({OneNoteBar(60), END_BAR}));
    LoadTracksOf("BAD");
    EXPECT_TRUE(RepairMentions("slot 99 is not 0 to 15"));
    // This message counts tracks from 1, so slot 2 appears as track 3, while the slot message and
    // the file extension count from 0.
    EXPECT_TRUE(RepairMentions("a second record for track 3"));
    EXPECT_TRUE(RepairMentions("BAD.003: missing"));
    EXPECT_EQ(songModel.trackHeaders[2]->channel, 0);  // the first record counts
    // Slot 3 has one empty bar of the song default length and its end bar.
    EXPECT_EQ(BarBytes(3), (std::vector<Bytes>{{0xF8, 0xF8, 0x00, 0xF9}, END_BAR}));
    EXPECT_EQ(songModel.trackHeaders[3]->barCount, 1);
    // The repaired track in slot 3 counts as present; the record for slot 99 leaves no trace here.
    EXPECT_EQ(songModel.highestTrack, 3);
}

TEST_F(FilesTest, HeaderFieldsOutOfRangeAreRepaired) {
    // Starts from a valid encoded record and spoils single bytes, so each of the six changes
    // should cause exactly one repair.
    Bytes record = TrackRecord(0, TrackHeader{});
    record[2] = 200;   // comment length
    record[23] = 17;   // channel
    record[24] = 200;  // program
    record[25] = 11;   // quantize
    record[26] = 2;    // LOOP
    record[29] = 5;    // bar count 5, the stream has 0
    WriteDosFile("H.TRK", record);
    WriteDosFile("H.000", END_BAR);
    LoadTracksOf("H");
    const TrackHeader* h = songModel.trackHeaders[0];
    EXPECT_EQ(h->comment.length, 20);
    // Channel and program are brought back into range by wrapping, 17 - 16 = 1 and 200 - 128 = 72.
    // The comment length is cut to its maximum of 20, and an unknown quantize value falls back to
    // 0.
    EXPECT_EQ(h->channel, 1);
    EXPECT_EQ(h->program, 72);
    EXPECT_EQ(h->quantize, 0);
    EXPECT_EQ(h->loop, 1);
    // The stream decides the bar count, not the header: the file holds just the end bar, so 5
    // becomes 0.
    EXPECT_EQ(h->barCount, 0);
    EXPECT_EQ(songModel.loopCount, 1);
    EXPECT_EQ(repairs().size(), 6u);
}

TEST_F(FilesTest, SaveTrackRoundTrip) {
    songModel.songName = Name("TAKE");
    TrackHeader* h = MakeTrack(4, Concat({OneNoteBar(60),
                                          {0xF8, 0xF8, 0x00, 0xF9},
                                          {0x10, 0xF0, 0x43, 0x10, 0x4C, 0xF7, 0xF8, 0xE0, 0xF9},
                                          END_BAR}));
    h->comment = MakeShortString<COMMENT_LENGTH>("STRINGS");
    h->channel = 11;
    h->program = 48;
    h->quantize = 5;
    h->mute = 1;
    h->transpose = -12;
    AppendSignature(1, 4, 4, 120);
    AppendSignature(3, 7, 8, 140);
    MarkTrackModified(4);
    // Header and stream are copied by value because the model is reset before they are compared
    // with what was loaded.
    const TrackHeader saved = *h;
    const Bytes stream = StreamBytes(4);
    ASSERT_EQ(SaveTrack(4), DOS_OK);
    EXPECT_FALSE(IsTrackModified(4));
    EXPECT_FALSE(FileExists(SAVE_TEMP_FILE));
    EXPECT_EQ(ReadDosFile("TAKE.004"), stream);
    // The header file holds a single record, as slot 4 is the only track in use.
    EXPECT_EQ(ReadDosFile("TAKE.TRK"), TrackRecord(4, saved));

    ResetSongModel();
    LoadTracksOf("TAKE");
    ASSERT_NE(songModel.trackHeaders[4], nullptr);
    Bytes a(TRACK_HEADER_BYTES), b(TRACK_HEADER_BYTES);
    // Comparing the encoded form checks every byte that reaches the file, without listing the
    // fields one by one.
    EncodeTrackHeader(saved, a.data());
    EncodeTrackHeader(*songModel.trackHeaders[4], b.data());
    EXPECT_EQ(a, b);
    EXPECT_EQ(StreamBytes(4), stream);
    ASSERT_NE(songModel.signatureList, nullptr);
    // SaveTrack was the only save call, so it must have written the signature file along with the
    // track.
    EXPECT_EQ(songModel.signatureList->next->bar, 3);
    EXPECT_EQ(songModel.signatureList->next->denominator, 8);
    EXPECT_EQ(songModel.signatureList->next->tempo, 140);
    EXPECT_TRUE(repairs().empty());
}

TEST_F(FilesTest, SaveTrackReplacesItsRecordAndDropsDeletedTracks) {
    TrackHeader h;
    h.barCount = 1;
    TrackHeader other = h;
    other.channel = 5;
    // On disk: slots 1, 6 and 9; in memory slot 9 was deleted.
    WriteDosFile("MIX.TRK", Concat({TrackRecord(1, h), TrackRecord(6, other), TrackRecord(9, h)}));
    for (const char* f : {"MIX.001", "MIX.006", "MIX.009"}) {
        WriteDosFile(f, Concat({OneNoteBar(60), END_BAR}));
    }
    LoadTracksOf("MIX");
    EmptyTrackSlot(9);
    songModel.trackHeaders[1]->mute = 1;
    songModel.trackHeaders[6]->mute = 1;  // changed but not saved: the file keeps its record
    MakeTrack(12, Concat({OneNoteBar(64), END_BAR}));
    ASSERT_EQ(SaveTrack(1), DOS_OK);
    ASSERT_EQ(SaveTrack(12), DOS_OK);
    TrackHeader saved1 = h;
    saved1.mute = 1;
    TrackHeader saved12;
    saved12.barCount = 1;
    // Each save merges memory with the file on disk. The saved slots 1 and 12 come from memory,
    // slot 6 keeps its old record without the mute, and slot 9 is dropped because it is empty in
    // memory. The records stand in slot order.
    EXPECT_EQ(ReadDosFile("MIX.TRK"),
              Concat({TrackRecord(1, saved1), TrackRecord(6, other), TrackRecord(12, saved12)}));
    EXPECT_TRUE(FileExists("MIX.009"));  // event files of deleted tracks stay
}

TEST_F(FilesTest, EmptySignatureListRemovesTheSignatureFile) {
    songModel.songName = Name("NOSIG");
    // A signature file left from an earlier save would bring old signatures back on the next load,
    // so saving an empty list has to remove it.
    WriteDosFile("NOSIG.SIG", Bytes(37));
    MakeTrack(0, Concat({OneNoteBar(60), END_BAR}));
    ASSERT_EQ(SaveTrack(0), DOS_OK);
    EXPECT_FALSE(FileExists("NOSIG.SIG"));
}

TEST_F(FilesTest, FailedWriteLeavesTheOldFileWhole) {
    songModel.songName = Name("KEEP");
    const Bytes old = Concat({OneNoteBar(50), END_BAR});
    WriteDosFile("KEEP.000", old);
    MakeTrack(0, Concat({OneNoteBar(60), OneNoteBar(61), END_BAR}));
    // The temporary file cannot be created.
    ASSERT_EQ(DosMkDir(SAVE_TEMP_FILE), DOS_OK);
    // A directory now holds the temporary file's name, so it cannot be created. The event file is
    // the first to fail, and no header file may appear for a track whose events were not written.
    EXPECT_NE(SaveTrack(0), DOS_OK);
    EXPECT_EQ(ReadDosFile("KEEP.000"), old);
    EXPECT_FALSE(FileExists("KEEP.TRK"));
}

// A track header file that is there but cannot be read is not replaced
// by one holding only the saved track.
TEST_F(FilesTest, AnUnreadableTrackHeaderFileIsNotReplaced) {
    songModel.songName = Name("FIFO");
    // A FIFO exists under the right name but is not a regular file, which gives a header file that
    // is present yet unreadable. Taking it for a missing file would lose the records of the other
    // tracks.
    ASSERT_EQ(mkfifo((dir + "/FIFO.TRK").c_str(), 0600), 0);
    MakeTrack(3, Concat({OneNoteBar(60), END_BAR}));
    MarkTrackModified(3);
    EXPECT_EQ(SaveTrack(3), DOS_ACCESS_DENIED);
    // After a failed save the track stays marked as modified, so the unsaved change is not
    // forgotten.
    EXPECT_TRUE(IsTrackModified(3));
    EXPECT_EQ(SaveSong(), DOS_ACCESS_DENIED);
    EXPECT_TRUE(std::filesystem::is_fifo(dir + "/FIFO.TRK"));
    EXPECT_FALSE(FileExists(SAVE_TEMP_FILE));
}

// A song on disk, and the same song changed in memory.
void SongOnDiskChangedInMemory() {
    songModel.songName = Name("KEEP");
    for (int slot : {0, 1}) MakeTrack(slot, Concat({OneNoteBar(50 + slot), END_BAR}));
    AppendSignature(1, 4, 4, 120);
    // A failing ASSERT leaves only this helper, not the test that called it; the test would run
    // on.
    ASSERT_EQ(SaveSong(), DOS_OK);
    ResetSongModel();
    songModel.songName = Name("KEEP");
    // Notes, bar counts and signature all differ from the saved song, so a file that was replaced
    // can be told from one that was not.
    for (int slot : {0, 1})
        MakeTrack(slot, Concat({OneNoteBar(60 + slot), OneNoteBar(62), END_BAR}));
    AppendSignature(1, 3, 4, 90);
}

const char* const KEEP_FILES[] = {"KEEP.000", "KEEP.001", "KEEP.TRK", "KEEP.SIG", INDEX_FILE};

TEST_F(FilesTest, ASaveThatCannotWriteEveryFileReplacesNone) {
    SongOnDiskChangedInMemory();
    std::vector<Bytes> before;
    for (const char* file : KEEP_FILES) before.push_back(ReadDosFile(file));
    // The second file cannot be put aside: the save stops there.
    ASSERT_EQ(DosMkDir("KALSAV01.$$$"), DOS_OK);
    EXPECT_NE(SaveSong(), DOS_OK);
    for (size_t i = 0; i < std::size(KEEP_FILES); ++i)
        EXPECT_EQ(ReadDosFile(KEEP_FILES[i]), before[i]) << KEEP_FILES[i];
    // The temporary file that was already written has to be cleared away as well.
    EXPECT_FALSE(FileExists("KALSAV00.$$$"));
    EXPECT_FALSE(FileExists(SAVE_TEMP_FILE));
    // The list names files whose replacement failed. Here no replacement was begun, so it stays
    // empty although the save failed.
    EXPECT_STREQ(songFiles.saveBatch.notReplaced, "");
}

TEST_F(FilesTest, ASaveNamesTheFilesItCouldNotReplace) {
    SongOnDiskChangedInMemory();
    // Everything is written, but the second event file cannot be replaced.
    ASSERT_EQ(DosErase("KEEP.001"), DOS_OK);
    ASSERT_EQ(DosMkDir("KEEP.001"), DOS_OK);
    // The subdirectory makes KEEP.001 a directory with contents, so it cannot be removed as an
    // empty one to make room for the file.
    ASSERT_EQ(DosMkDir("KEEP.001\\X"), DOS_OK);
    EXPECT_NE(SaveSong(), DOS_OK);
    EXPECT_STREQ(songFiles.saveBatch.notReplaced, "KEEP.001");
    // The others are in place.
    EXPECT_EQ(ReadDosFile("KEEP.000"), Concat({OneNoteBar(60), OneNoteBar(62), END_BAR}));
    for (int i = 0; i < SAVE_BATCH_FILES; ++i) {
        char temp[24];
        std::snprintf(temp, sizeof temp, "KALSAV%02d.$$$", i);
        EXPECT_FALSE(FileExists(temp)) << temp;
    }
}

TEST_F(FilesTest, SafeSongNames) {
    struct Case {
        const char* name;
        bool safe;
    };
    // Device names are refused in any case of letters, but only as the whole name, so CONS passes.
    // Dots, blanks, separators, wildcards and bytes outside ASCII such as 0x84 are refused too.
    const Case cases[] = {
        {"SONG", true}, {"a1_-!#$%", true}, {"(X)@^{}~", true}, {"12345678", true}, {"", false},
        {"A.B", false}, {"A B", false},     {"A\\B", false},    {"..", false},      {"C:X", false},
        {"A/B", false}, {"CON", false},     {"nul", false},     {"Com1", false},    {"CONS", true},
        {"A*", false},  {"A?", false},      {"\x84RM", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(IsSafeSongName(Name(c.name)), c.safe) << c.name;
    }
    EXPECT_FALSE(IsSafeSongName(BlankSongName()));
    EXPECT_EQ(EventFileName(Name("SONG"), 7), "SONG.007");
    // An unsafe name gives an empty file name, which FileExists reports as not there.
    EXPECT_EQ(EventFileName(Name("A.B"), 7), "");
}

TEST_F(FilesTest, UnsafeNamesNeverTouchAFile) {
    std::filesystem::create_directory(dir + "/SUB");
    // The files really exist behind the unsafe name, so an empty slot after loading shows that the
    // name was refused, not that nothing was found.
    WriteDosFile("SUB\\X.TRK", TrackRecord(0, TrackHeader{}));
    WriteDosFile("SUB\\X.000", END_BAR);
    songModel.songName = Name("SUB\\X");
    LoadSignatureFile(songModel.songName);
    LoadTrackFiles(songModel.songName);
    EXPECT_EQ(songModel.trackHeaders[0], nullptr);
    MakeTrack(0, Concat({OneNoteBar(60), END_BAR}));
    EXPECT_EQ(SaveTrack(0), DOS_ACCESS_DENIED);
    EraseSongFiles(songModel.songName);
    EXPECT_TRUE(FileExists("SUB\\X.TRK"));
    // The track in memory has a note bar and the file only an end bar, so unchanged bytes prove
    // that the refused save wrote nothing.
    EXPECT_EQ(ReadDosFile("SUB\\X.000"), END_BAR);
}
