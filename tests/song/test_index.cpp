// The song index, the song list, LoadSong and SaveSong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "song_test_support.h"

namespace {

// Holds the names of the song-load hooks in the order LoadSong called them. It is shared by the
// tests in this file, so SetUp clears it; otherwise the calls of an earlier test would show up in
// the next comparison.
std::vector<std::string> hooksRun;

// Each hook appends its own word to hooksRun. Tests compare the whole vector, so a hook that runs
// twice, out of turn or not at all fails the comparison. A test must assign the result to
// songIndex.loadHooks before it loads.
SongLoadHooks RecordingHooks() {
    SongLoadHooks hooks;
    hooks.dimTransportFields = [] { hooksRun.push_back("dim"); };
    hooks.resetMixMasters = [] { hooksRun.push_back("masters"); };
    hooks.sendSongSettings = [] { hooksRun.push_back("settings"); };
    hooks.prepareTransport = [] { hooksRun.push_back("transport"); };
    hooks.restoreTransportFields = [] { hooksRun.push_back("restore"); };
    hooks.resetChannelControllers = [] { hooksRun.push_back("controllers"); };
    return hooks;
}

// Walks the list by its next links and checks at each step that the following entry points back.
// Every comparison of names therefore tests the backward links too. The check does not stop the
// walk, so the names are still returned when a link is wrong.
std::vector<std::string> SongListNames() {
    std::vector<std::string> names;
    for (const SongListEntry* e = songIndex.songList; e != nullptr; e = e->next) {
        names.emplace_back(ShortStringView(e->name));
        if (e->next != nullptr) {
            EXPECT_EQ(e->next->previous, e);
        }
    }
    return names;
}

}  // namespace

class IndexTest : public SongStoreTest {
  protected:
    void SetUp() override {
        SongStoreTest::SetUp();
        hooksRun.clear();
    }
    // LoadSong takes the wanted name from songModel.songName, so that is set first. The song being
    // left is still known by previousSongName, which is where the changes go when save is true.
    bool Load(const char* name, bool save = false) {
        songModel.songName = Name(name);
        return LoadSong(save);
    }
};

TEST_F(IndexTest, SongListIsSortedByteByByte) {
    // The file holds the names out of order, and SONG is a prefix of the other two. The shorter
    // name has to come first when the bytes they share are equal.
    WriteDosFile(INDEX_FILE,
                 Concat({IndexBytes(RecordNamed("SONGB")), IndexBytes(RecordNamed("SONGA")),
                         IndexBytes(RecordNamed("SONG"))}));
    BuildSongList();
    EXPECT_EQ(SongListNames(), (std::vector<std::string>{"SONG", "SONGA", "SONGB"}));
    EXPECT_EQ(songIndex.songCount, 3);
}

TEST_F(IndexTest, SongListKeepsDuplicatesAndOrdersEveryInsertCase) {
    // The order of the names reaches the different places an insert can land: M enters an empty
    // list, C goes before the head, X after the tail, the second C beside its equal, and Z between
    // X and a. Bytes decide, so a (0x61) follows Z (0x5A), and AB precedes Ab because 0x42 is
    // below 0x62.
    const char* names[] = {"M", "C", "X", "C", "Ab", "a", "M", "Z", "B", "AB"};
    Bytes file;
    for (const char* n : names) file = Concat({file, IndexBytes(RecordNamed(n))});
    WriteDosFile(INDEX_FILE, file);
    BuildSongList();
    EXPECT_EQ(SongListNames(),
              (std::vector<std::string>{"AB", "Ab", "B", "C", "C", "M", "M", "X", "Z", "a"}));
    EXPECT_EQ(songIndex.songCount, 10);
    // Positions count from 1. With ten entries the third is B, while 0 and 11 lie outside the list
    // and give null.
    EXPECT_EQ(ShortStringView(SongListEntryAt(3)->name), "B");
    EXPECT_EQ(SongListEntryAt(11), nullptr);
    EXPECT_EQ(SongListEntryAt(0), nullptr);
}

TEST_F(IndexTest, MissingIndexGivesAnEmptyList) {
    // No index file is written before this call, so a missing file counts as an empty library and
    // not as a failure.
    BuildSongList();
    EXPECT_EQ(songIndex.songList, nullptr);
    EXPECT_EQ(songIndex.songCount, 0);
}

// Pins the byte offsets of the record in the file. The fields get values that can be recognised in
// the encoded bytes, and the arrays are probed at chosen elements, so a field that is moved,
// widened or byte-swapped shows up at a fixed offset.
TEST_F(IndexTest, IndexRecordLayout) {
    IndexRecord r = RecordNamed("LAYOUT");
    r.tempo = 99;
    r.leadInBars = 2;
    r.beatsPerBar = 7;
    r.beatUnit = 8;
    r.syncSource = 2;
    r.metronomeOn = 1;
    r.positionTime = 0x1234;
    r.locatorMemories[0] = 0x01020304;
    r.locatorMemories[9] = 0xA0B0C0D0;
    r.channelLevelA[2] = 77;
    r.channelLevelB[15] = 11;
    r.channelSettings.localMode[0] = 1;
    r.channelSettings.omniMode[1] = 1;
    r.channelSettings.polyMode[2] = 0;
    r.channelSettings.fineTuning[3] = -2;
    r.channelSettings.channelPrograms[15] = 127;
    Bytes b = IndexBytes(r);
    // The name is a length byte followed by room for eight characters, which is why tempo sits at
    // offset 9 although LAYOUT uses six of them.
    EXPECT_EQ(b[0], 6);
    EXPECT_EQ(std::string(b.begin() + 1, b.begin() + 7), "LAYOUT");
    EXPECT_EQ(b[9], 99);
    EXPECT_EQ(b[10], 2);
    EXPECT_EQ(b[11], 7);
    EXPECT_EQ(b[12], 8);
    EXPECT_EQ(b[13], 2);
    EXPECT_EQ(b[14], 1);
    // Numbers are stored low byte first: 0x1234 becomes 0x34, 0x12. The locators follow at 17 with
    // four bytes each, so locator 9 starts at 17 + 36 = 53 and ends at 56.
    EXPECT_EQ(b[15], 0x34);
    EXPECT_EQ(b[16], 0x12);
    EXPECT_EQ(b[17], 0x04);
    EXPECT_EQ(b[20], 0x01);
    EXPECT_EQ(b[53], 0xD0);
    EXPECT_EQ(b[56], 0xA0);
    // The ten locators end at 57. Level A takes 16 bytes from there and level B 16 bytes from 73,
    // so the channel settings begin at 89.
    EXPECT_EQ(b[57 + 2], 77);
    EXPECT_EQ(b[73 + 15], 11);
    EXPECT_EQ(b[89], 1);
    EXPECT_EQ(b[89 + 17], 1);
    EXPECT_EQ(b[89 + 34], 0);
    // Three tables of 16 bytes come before the fine tuning, which has two bytes per channel.
    // Channel 3 is therefore at 89 + 48 + 6, and -2 is stored as 0xFE, 0xFF. The 32 tuning bytes
    // put the programs at 169, and channel 15 at 184.
    EXPECT_EQ(b[89 + 48 + 6], 0xFE);
    EXPECT_EQ(b[89 + 48 + 7], 0xFF);
    EXPECT_EQ(b[184], 127);
    IndexRecord back;
    // Decoding and encoding again must give the same bytes, which also covers the elements not
    // probed above.
    DecodeIndexRecord(b.data(), back);
    EXPECT_EQ(IndexBytes(back), b);
}

TEST_F(IndexTest, SyncByteAboveThreeLoadsAsInternal) {
    IndexRecord r = RecordNamed("SYNC");
    r.syncSource = 7;
    WriteDosFile(INDEX_FILE, IndexBytes(r));
    // The setting starts at a value other than the expected one, so the test cannot pass on a
    // leftover.
    engineSettings.syncSource = SYNC_MIDI;
    BuildSongList();
    ASSERT_TRUE(Load("SYNC"));
    EXPECT_EQ(engineSettings.syncSource, SYNC_INTERNAL);
}

TEST_F(IndexTest, LoadFillsControllerTablesFromTheRecord) {
    IndexRecord r = RecordNamed("VOL");
    r.channelLevelA[2] = 91;
    r.channelLevelB[2] = 20;
    r.tempo = 133;
    // The largest position the 16-bit field holds. It must arrive as 65535 and not be
    // sign-extended on its way into the wider model field.
    r.positionTime = 0xFFFF;
    WriteDosFile(INDEX_FILE, IndexBytes(r));
    // Stale values are planted in slots the record does not supply. The load has to zero them, or
    // controllers of the previous song would leak into this one.
    songModel.controllerValues[1][0] = 5;
    songModel.controllerLevels[20][15] = 5;
    BuildSongList();
    songIndex.loadHooks = RecordingHooks();
    ASSERT_TRUE(Load("VOL"));
    Bytes raw = ReadDosFile(INDEX_FILE);
    // Level A feeds the volume slot and level B the pan slot, each in both the value and the level
    // table. The expected byte is read from the file itself, at offset 57 plus the channel.
    EXPECT_EQ(songModel.controllerValues[CONTROLLER_SLOT_VOLUME][2], raw[57 + 2]);
    EXPECT_EQ(songModel.controllerLevels[CONTROLLER_SLOT_VOLUME][2], 91);
    EXPECT_EQ(songModel.controllerValues[CONTROLLER_SLOT_PAN][2], 20);
    EXPECT_EQ(songModel.controllerLevels[CONTROLLER_SLOT_PAN][2], 20);
    EXPECT_EQ(songModel.controllerValues[1][0], 0);
    EXPECT_EQ(songModel.controllerLevels[20][15], 0);
    for (int slot = 1; slot <= TRACKED_CONTROLLERS; ++slot) {
        EXPECT_EQ(songModel.controllerMaster[slot], 127);
    }
    EXPECT_EQ(engineSettings.tempo, 133);
    EXPECT_EQ(songModel.positionTime, 0xFFFFu);
    // The controller resets on the channels are sent by the port driver's hook.
    EXPECT_EQ(hooksRun, (std::vector<std::string>{"dim", "masters", "settings", "transport",
                                                  "restore", "controllers"}));
}

// A name that is not in the list makes LoadSong return false before it touches the model: the
// track and previousSongName survive. The transport fields were already dimmed, so the restore and
// controllers hooks still run, while masters, settings and transport are skipped.
TEST_F(IndexTest, SongNotInTheListLoadsNothing) {
    WriteDosFile(INDEX_FILE, IndexBytes(RecordNamed("THERE")));
    BuildSongList();
    MakeTrack(3, Concat({OneNoteBar(60), END_BAR}));
    songModel.previousSongName = Name("OLD");
    songIndex.loadHooks = RecordingHooks();
    EXPECT_FALSE(Load("ELSE"));
    EXPECT_NE(songModel.trackHeaders[3], nullptr);
    EXPECT_EQ(ShortStringView(songModel.previousSongName), "OLD");
    EXPECT_EQ(hooksRun, (std::vector<std::string>{"dim", "restore", "controllers"}));
}

TEST_F(IndexTest, LoadReplacesTheWholeModel) {
    IndexRecord r = RecordNamed("NEW");
    r.beatsPerBar = 3;
    r.leadInBars = 4;
    r.locatorMemories[5] = 123456;
    r.channelSettings.channelPrograms[4] = 17;
    WriteDosFile(INDEX_FILE, IndexBytes(r));
    // The new song has one looped track in slot 8, far from the old song's slot 0. The number in
    // the event file's extension, .008, is the slot.
    TrackHeader h;
    h.loop = 1;
    h.barCount = 1;
    WriteDosFile("NEW.TRK", TrackRecord(8, h));
    WriteDosFile("NEW.008", Concat({{0x00, 0x90, 0x3C, 0x40, 0xF8, 0x78, 0xF9}, END_BAR}));
    BuildSongList();
    // The old song leaves something in each place the load must clear: a solo track, a signature,
    // a modified mark and pattern mode. Without these, the zero and null checks below would pass
    // even if nothing were cleared.
    MakeTrack(0, Concat({OneNoteBar(60), END_BAR}))->solo = 1;
    AppendSignature(1, 4, 4, 120);
    MarkTrackModified(0);
    songModel.signaturesChanged = 1;
    songModel.patternMode = 1;
    songModel.previousSongName = Name("OLD");
    ASSERT_TRUE(Load("NEW"));
    EXPECT_EQ(songModel.trackHeaders[0], nullptr);
    ASSERT_NE(songModel.trackHeaders[8], nullptr);
    EXPECT_EQ(songModel.signatureList, nullptr);
    EXPECT_EQ(songModel.modifiedTracks, nullptr);
    EXPECT_EQ(songModel.signaturesChanged, 0);
    EXPECT_EQ(songModel.patternMode, 0);
    EXPECT_EQ(songModel.soloCount, 0);
    // The counters are derived from the loaded headers: the loop count comes from track 8, and the
    // solo count drops to 0 because the old track 0 is gone.
    EXPECT_EQ(songModel.loopCount, 1);
    EXPECT_EQ(songModel.highestTrack, 8);
    // A successful load moves previousSongName on, so a later save on leaving writes to NEW and
    // not to OLD.
    EXPECT_EQ(ShortStringView(songModel.previousSongName), "NEW");
    EXPECT_EQ(engineSettings.beatsPerBar, 3);
    EXPECT_EQ(songModel.leadInBars, 4);
    EXPECT_EQ(songModel.locatorMemories[5], 123456u);
    EXPECT_EQ(songModel.channelSettings.channelPrograms[4], 17);
    // The play cursor must point into the new bar list. Its starting index in the first chunk is
    // 1, not 0.
    EXPECT_EQ(songModel.playCursors[8].chunk, songModel.barLists[8]->firstChunk);
    EXPECT_EQ(songModel.playCursors[8].index, 1);
    EXPECT_FALSE(FileExists("OLD.000"));  // nothing saved without the flag
}

TEST_F(IndexTest, ModifiedTracksAreSavedUnderTheOldSongsName) {
    WriteDosFile(INDEX_FILE,
                 Concat({IndexBytes(RecordNamed("OLD")), IndexBytes(RecordNamed("NEW"))}));
    BuildSongList();
    ASSERT_TRUE(Load("OLD"));
    MakeTrack(2, Concat({OneNoteBar(60), END_BAR}));
    MarkTrackModified(2);
    // By the time LoadSong saves, songName already says NEW. The track must still go to OLD.002,
    // so the save has to use previousSongName; using songName would overwrite the song about to be
    // loaded.
    ASSERT_TRUE(Load("NEW", true));
    EXPECT_EQ(ReadDosFile("OLD.002"), Concat({OneNoteBar(60), END_BAR}));
    EXPECT_FALSE(FileExists("NEW.002"));
    EXPECT_FALSE(FileExists("NEW.TRK"));
    EXPECT_EQ(songModel.trackHeaders[2], nullptr);
    // Loading OLD again shows that its track header was saved along with the events.
    ASSERT_TRUE(Load("OLD"));
    EXPECT_EQ(StreamBytes(2), Concat({OneNoteBar(60), END_BAR}));
}

TEST_F(IndexTest, ChangedSettingsAreSavedWithTheTracksUnderTheOldSongsName) {
    IndexRecord old = RecordNamed("OLD");
    old.tempo = 90;
    WriteDosFile(INDEX_FILE, Concat({IndexBytes(old), IndexBytes(RecordNamed("NEW"))}));
    BuildSongList();
    ASSERT_TRUE(Load("OLD"));
    EXPECT_FALSE(SettingsChanged());
    engineSettings.tempo = 100;
    songModel.locatorMemories[2] = 4500;
    // Editing the fields is not enough to have them saved; the mark tells the store that the user
    // changed them.
    MarkSettingsChanged();
    ASSERT_TRUE(SettingsChanged());
    ASSERT_TRUE(Load("NEW", true));
    // The mark belongs to the song that was left. If it stayed set, the next change of song would
    // write NEW's record for no reason.
    EXPECT_FALSE(SettingsChanged());
    EXPECT_EQ(engineSettings.tempo, RecordNamed("NEW").tempo);
    ASSERT_TRUE(Load("OLD"));
    EXPECT_EQ(engineSettings.tempo, 100);
    EXPECT_EQ(songModel.locatorMemories[2], 4500u);
    // Without J the change goes with the song.
    engineSettings.tempo = 60;
    // This change is marked too, but the load runs without saving. OLD then returns with 100 from
    // the file, not with the 60 set here.
    MarkSettingsChanged();
    ASSERT_TRUE(Load("NEW", false));
    ASSERT_TRUE(Load("OLD"));
    EXPECT_EQ(engineSettings.tempo, 100);
}

TEST_F(IndexTest, UnchangedSettingsAreNotWrittenAndSavingClearsTheChange) {
    WriteDosFile(INDEX_FILE, IndexBytes(RecordNamed("SONG")));
    BuildSongList();
    ASSERT_TRUE(Load("SONG"));
    const Bytes before = ReadDosFile(INDEX_FILE);
    engineSettings.tempo = 133;  // a tempo the transport followed, not marked
    // Having nothing marked counts as success, and the index stays byte for byte the same although
    // the tempo in memory differs from the record.
    EXPECT_EQ(SaveSongChangesAs(songModel.songName), DOS_OK);
    EXPECT_EQ(ReadDosFile(INDEX_FILE), before);
    MarkSettingsChanged();
    ASSERT_EQ(SaveSong(), DOS_OK);
    EXPECT_FALSE(SettingsChanged());
    MarkSettingsChanged();
    // Starting an empty song drops a pending mark as well, so the old song's change cannot be
    // saved under the new name.
    CreateEmptySong(Name("OTHER"));
    EXPECT_FALSE(SettingsChanged());
}

TEST_F(IndexTest, ChangedSettingsOfAnUnsafeNameAreRefused) {
    WriteDosFile(INDEX_FILE, IndexBytes(RecordNamed("A.B")));
    BuildSongList();
    ASSERT_TRUE(Load("A.B"));
    engineSettings.tempo = 99;
    MarkSettingsChanged();
    // The dot makes the name unusable as a DOS base name. The save is refused before the index is
    // written, and the mark stays set because the change has not been stored.
    EXPECT_EQ(SaveSongChangesAs(songModel.songName), DOS_ACCESS_DENIED);
    EXPECT_EQ(ReadDosFile(INDEX_FILE), IndexBytes(RecordNamed("A.B")));
    EXPECT_TRUE(SettingsChanged());
}

TEST_F(IndexTest, UnsafeSongNameIsListedButLoadsEmpty) {
    WriteDosFile(INDEX_FILE, IndexBytes(RecordNamed("A.B")));
    // This file holds a header for track 0 under the very name the song would use. Slot 0 staying
    // null shows that it was not loaded.
    WriteDosFile("A.B.TRK", TrackRecord(0, TrackHeader{}));
    BuildSongList();
    EXPECT_EQ(SongListNames(), std::vector<std::string>{"A.B"});
    ASSERT_TRUE(Load("A.B"));
    EXPECT_EQ(songModel.trackHeaders[0], nullptr);
    EXPECT_TRUE(RepairMentions("not a DOS file name"));
    MakeTrack(0, Concat({OneNoteBar(60), END_BAR}));
    // Even with a track to store, the save is refused and the index record keeps its old bytes.
    EXPECT_EQ(SaveSong(), DOS_ACCESS_DENIED);
    EXPECT_EQ(ReadDosFile(INDEX_FILE), IndexBytes(RecordNamed("A.B")));
}

TEST_F(IndexTest, ListedSongWithoutARecordKeepsTheSettings) {
    WriteDosFile(INDEX_FILE, IndexBytes(RecordNamed("HERE")));
    BuildSongList();
    // The index is emptied after the list was built, so the list still knows HERE while the file
    // has no record of it. The load succeeds, reports the gap and leaves the tempo at 77.
    WriteDosFile(INDEX_FILE, Bytes{});
    engineSettings.tempo = 77;
    ASSERT_TRUE(Load("HERE"));
    EXPECT_EQ(engineSettings.tempo, 77);
    EXPECT_TRUE(RepairMentions("no record for song \"HERE\""));
}

// A song built through the model, saved, and loaded again.
TEST_F(IndexTest, SongRoundTrip) {
    songModel.songName = Name("ROUND");
    TrackHeader* a = MakeTrack(0, Concat({OneNoteBar(60), OneNoteBar(62), END_BAR}));
    a->comment = MakeShortString<COMMENT_LENGTH>("PIANO");
    a->channel = 3;
    a->solo = 1;
    // The events are a control change, a pitch bend and a channel pressure, which are the three
    // kinds the content mask must show after the load.
    TrackHeader* b = MakeTrack(5, Concat({{0x00, 0xB1, 0x07, 0x50, 0x00, 0xE1, 0x00, 0x40, 0x00,
                                           0xD1, 0x30, 0xF8, 0xEF, 0xF9},
                                          END_BAR}));
    b->comment = MakeShortString<COMMENT_LENGTH>("MIX");
    b->loop = 1;
    b->transpose = 5;
    AppendSignature(1, 4, 4, 120);
    AppendSignature(2, 3, 4, 150);
    engineSettings.tempo = 150;
    engineSettings.beatsPerBar = 3;
    engineSettings.beatUnit = 4;
    engineSettings.syncSource = SYNC_MASTER;
    engineSettings.metronomeOn = 1;
    engineSettings.channelLevelA[0] = 1;
    engineSettings.channelLevelB[15] = 2;
    songModel.leadInBars = 8;
    songModel.positionTime = 4321;
    // Each locator gets its own value (7, 1007, 2007 and so on), so entries that are swapped or
    // shifted would be noticed. Likewise -300 below needs both bytes of its field and the sign.
    for (int i = 0; i < LOCATOR_MEMORIES; ++i) songModel.locatorMemories[i] = 1000u * i + 7;
    songModel.channelSettings.fineTuning[7] = -300;
    songModel.channelSettings.channelPrograms[3] = 19;
    songModel.channelSettings.localMode[9] = 1;
    MarkTrackModified(0);
    ASSERT_EQ(SaveSong(), DOS_OK);
    EXPECT_EQ(songModel.modifiedTracks, nullptr);
    // SaveSong puts the new song into the list itself; BuildSongList has not run yet.
    EXPECT_EQ(SongListNames(), std::vector<std::string>{"ROUND"});

    // The expected values are copied out as bytes before the reset, so the later comparisons do
    // not rely on headers or bars of the old model.
    const IndexRecord before = IndexRecordOfSong();
    Bytes headerA(TRACK_HEADER_BYTES), headerB(TRACK_HEADER_BYTES);
    EncodeTrackHeader(*a, headerA.data());
    EncodeTrackHeader(*b, headerB.data());
    const Bytes streamA = StreamBytes(0), streamB = StreamBytes(5);
    const std::vector<Bytes> barsA = BarBytes(0);

    ResetSongStore();
    // The listener is set again after the reset so that messages from the reload reach repairs().
    // The check for an empty list would mean little without it.
    songFiles.repairListener = &SongStoreTest::CollectRepair;
    BuildSongList();
    ASSERT_TRUE(Load("ROUND"));
    EXPECT_TRUE(repairs().empty());
    EXPECT_EQ(IndexBytes(IndexRecordOfSong()), IndexBytes(before));
    Bytes loadedA(TRACK_HEADER_BYTES), loadedB(TRACK_HEADER_BYTES);
    EncodeTrackHeader(*songModel.trackHeaders[0], loadedA.data());
    EncodeTrackHeader(*songModel.trackHeaders[5], loadedB.data());
    EXPECT_EQ(loadedA, headerA);
    EXPECT_EQ(loadedB, headerB);
    EXPECT_EQ(StreamBytes(0), streamA);
    EXPECT_EQ(StreamBytes(5), streamB);
    EXPECT_EQ(BarBytes(0), barsA);
    EXPECT_EQ(songModel.contentMask[5], EVENT_CONTROL | EVENT_PITCH_BEND | EVENT_CHANNEL_PRESSURE);
    ASSERT_NE(songModel.signatureList, nullptr);
    const SignatureNode* s = songModel.signatureList->next;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->bar, 2);
    EXPECT_EQ(s->numerator, 3);
    EXPECT_EQ(s->tempo, 150);
    EXPECT_EQ(s->next, nullptr);
    EXPECT_EQ(songModel.soloCount, 1);
    EXPECT_EQ(songModel.loopCount, 1);
    EXPECT_EQ(songModel.highestTrack, 5);
}

TEST_F(IndexTest, SaveSongRewritesItsRecordInPlaceOrAppends) {
    WriteDosFile(INDEX_FILE,
                 Concat({IndexBytes(RecordNamed("FIRST")), IndexBytes(RecordNamed("MID")),
                         IndexBytes(RecordNamed("LAST"))}));
    BuildSongList();
    ASSERT_TRUE(Load("MID"));
    engineSettings.tempo = 200;
    ASSERT_EQ(SaveSong(), DOS_OK);
    Bytes index = ReadDosFile(INDEX_FILE);
    ASSERT_EQ(index.size(), 3u * INDEX_RECORD_BYTES);
    // MID is record 1, and tempo is byte 9 within a record. The record before it must keep its
    // bytes, and the file must not grow.
    EXPECT_EQ(index[INDEX_RECORD_BYTES + 9], 200);
    EXPECT_EQ(Bytes(index.begin(), index.begin() + INDEX_RECORD_BYTES),
              IndexBytes(RecordNamed("FIRST")));
    EXPECT_EQ(songIndex.songCount, 3);

    // A song without a record goes to the end of the file, as record 3, where the first byte is
    // the length of BRAND, 5. The list still shows it first, because the list is sorted and the
    // file is not.
    CreateEmptySong(Name("BRAND"));
    MakeTrack(1, Concat({OneNoteBar(70), END_BAR}));
    ASSERT_EQ(SaveSong(), DOS_OK);
    index = ReadDosFile(INDEX_FILE);
    ASSERT_EQ(index.size(), 4u * INDEX_RECORD_BYTES);
    EXPECT_EQ(index[3 * INDEX_RECORD_BYTES], 5);
    EXPECT_EQ(SongListNames(), (std::vector<std::string>{"BRAND", "FIRST", "LAST", "MID"}));
    EXPECT_FALSE(FileExists(SAVE_TEMP_FILE));
    ASSERT_TRUE(Load("BRAND"));
    EXPECT_EQ(StreamBytes(1), Concat({OneNoteBar(70), END_BAR}));
    // The tempo was 200 before CreateEmptySong, so 120 shows that a new song starts with its own
    // settings and does not inherit those of the last one.
    EXPECT_EQ(engineSettings.tempo, 120);
}

TEST_F(IndexTest, PositionBeyondSixteenBitsIsStoredAsTheStart) {
    songModel.songName = Name("LONG");
    // 70000 does not fit in 16 bits. Cutting it off would give 70000 - 65536 = 4464, a position
    // the user never chose, so it is stored as 0. The limit itself, 65535, is kept.
    songModel.positionTime = 70000;
    EXPECT_EQ(IndexRecordOfSong().positionTime, 0);
    songModel.positionTime = 65535;
    EXPECT_EQ(IndexRecordOfSong().positionTime, 65535);
}

// --- An index larger than the list holds ---

namespace {

// Three records more than the list takes, so the number reported as left out is known to be 3.
constexpr uint32_t HUGE_INDEX_RECORDS = MAX_SONG_LIST_ENTRIES + 3;
constexpr uint32_t NAME_MODULUS = 70001;  // a prime: k * 7919 mod it visits each number once

// Record k (from 0) is named S and five digits of a scrambled k, so the
// file is far from sorted; its tempo tells the records apart.
std::string HugeIndexName(uint32_t k) {
    char text[16];
    std::snprintf(text, sizeof text, "S%05u", unsigned(uint64_t{k} * 7919 % NAME_MODULUS));
    return text;
}
// Stays between 8 and 207, so it fits in a byte. Values repeat every 200 records: the tempo
// separates the records a test compares, not all of them.
uint8_t HugeIndexTempo(uint32_t k) {
    return static_cast<uint8_t>(8 + k % 200);
}

// The index in one write; record duplicate repeats the name of record 10.
void WriteHugeIndex(uint32_t records, uint32_t duplicate) {
    Bytes bytes(std::size_t{records} * INDEX_RECORD_BYTES);
    for (uint32_t k = 0; k < records; ++k) {
        IndexRecord r = RecordNamed(HugeIndexName(k == duplicate ? 10 : k).c_str());
        r.tempo = HugeIndexTempo(k);
        EncodeIndexRecord(r, bytes.data() + std::size_t{k} * INDEX_RECORD_BYTES);
    }
    WriteDosFile(INDEX_FILE, bytes);
}

}  // namespace

TEST_F(IndexTest, AHugeIndexListsTheRecordsThatFitInOrderAndSaysSoOnce) {
    // Lies within the part that is listed, and its tempo differs from that of the record it
    // repeats: 8 + 65000 % 200 = 8 against 18 for record 10.
    constexpr uint32_t DUPLICATE = 65000;
    WriteHugeIndex(HUGE_INDEX_RECORDS, DUPLICATE);
    BuildSongList();
    ASSERT_EQ(songIndex.songCount, MAX_SONG_LIST_ENTRIES);
    EXPECT_EQ(songIndex.unlistedSongs, 3u);
    ASSERT_EQ(repairs().size(), 1u);
    EXPECT_TRUE(RepairMentions("3 songs past the 65535")) << repairs()[0];

    std::vector<std::string> expected;
    // The expected list is made from the first 65535 records in file order and sorted afterwards.
    // Records are left out by their place in the file, not by their place in the alphabet.
    for (uint32_t k = 0; k < MAX_SONG_LIST_ENTRIES; ++k) {
        expected.push_back(HugeIndexName(k == DUPLICATE ? 10 : k));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SongListNames(), expected);
    const SongListEntry* last = SongListEntryAt(MAX_SONG_LIST_ENTRIES);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(ShortStringView(last->name), expected.back());
    EXPECT_EQ(SongListEntryAt(MAX_SONG_LIST_ENTRIES + 1), nullptr);
    for (uint32_t k = MAX_SONG_LIST_ENTRIES; k < HUGE_INDEX_RECORDS; ++k) {
        EXPECT_FALSE(SongListContains(Name(HugeIndexName(k).c_str()))) << k;
    }

    // The last entry loads with its own record; a duplicate name with the first.
    songModel.songName = last->name;
    ASSERT_TRUE(LoadSong(false));
    // Finds the record number by name, because the sorted position says nothing about where a
    // record lies in the file.
    uint32_t lastRecord = 0;
    while (HugeIndexName(lastRecord) != expected.back()) ++lastRecord;
    EXPECT_EQ(engineSettings.tempo, HugeIndexTempo(lastRecord));
    // Records 10 and 65000 share this name. A tempo of 18 shows that the first one was read; the
    // second would give 8.
    ASSERT_TRUE(Load(HugeIndexName(10).c_str()));
    EXPECT_EQ(engineSettings.tempo, HugeIndexTempo(10));
}

TEST_F(IndexTest, AFullListTakesNoNewSongButSavesAListedOne) {
    WriteHugeIndex(HUGE_INDEX_RECORDS, HUGE_INDEX_RECORDS);
    BuildSongList();
    ASSERT_TRUE(SongListFull());
    const Bytes before = ReadDosFile(INDEX_FILE);

    EXPECT_FALSE(InsertIntoSongList(Name("EXTRA")));
    EXPECT_EQ(songIndex.songCount, MAX_SONG_LIST_ENTRIES);
    // A new name, and a name of a record past the list: nothing written.
    for (uint32_t k : {NAME_MODULUS, MAX_SONG_LIST_ENTRIES + 1}) {
        const std::string name = k == NAME_MODULUS ? "EXTRA" : HugeIndexName(k);
        CreateEmptySong(Name(name.c_str()));
        MakeTrack(0, Concat({OneNoteBar(60), END_BAR}));
        EXPECT_EQ(SaveSong(), DOS_ACCESS_DENIED) << name;
        EXPECT_FALSE(FileExists((name + ".trk").c_str())) << name;
        EXPECT_FALSE(FileExists((name + ".000").c_str())) << name;
    }
    EXPECT_EQ(ReadDosFile(INDEX_FILE), before);

    // A listed song needs no new entry, so a full list does not stop its save. Record 7 is
    // rewritten in place, with its tempo at byte 9 of the record.
    ASSERT_TRUE(Load(HugeIndexName(7).c_str()));
    engineSettings.tempo = 222;
    ASSERT_EQ(SaveSong(), DOS_OK);
    const Bytes after = ReadDosFile(INDEX_FILE);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[7 * INDEX_RECORD_BYTES + 9], 222);
    EXPECT_EQ(songIndex.songCount, MAX_SONG_LIST_ENTRIES);
}

// The list remembers where each record lies; a file changed beneath it is
// still read for the first record of the name.
TEST_F(IndexTest, ALoadFindsItsRecordAfterTheIndexChangedBeneathTheList) {
    IndexRecord a = RecordNamed("ALPHA"), b = RecordNamed("BETA");
    a.tempo = 90;
    b.tempo = 140;
    WriteDosFile(INDEX_FILE, Concat({IndexBytes(a), IndexBytes(b)}));
    BuildSongList();
    IndexRecord other = RecordNamed("OTHER"), early = b;
    early.tempo = 60;
    // ALPHA moves from record 0 to record 2, so the remembered place now holds OTHER and the name
    // must be searched for. BETA occurs twice, and the earlier one, with tempo 60, has to win.
    WriteDosFile(INDEX_FILE,
                 Concat({IndexBytes(other), IndexBytes(early), IndexBytes(a), IndexBytes(b)}));
    ASSERT_TRUE(Load("ALPHA"));
    EXPECT_EQ(engineSettings.tempo, 90);
    ASSERT_TRUE(Load("BETA"));
    EXPECT_EQ(engineSettings.tempo, 60);
}

// An index.kal that cannot be read lists nothing, says why, and is not
// replaced by a save.
TEST_F(IndexTest, AnIndexThatIsNoFileListsNothingAndIsNotReplaced) {
    // A directory in place of the file cannot be read as an index. The save must fail without
    // removing it, and the new song must not be listed, since its record was never stored.
    std::filesystem::create_directory(dir + "/index.kal");
    BuildSongList();
    EXPECT_EQ(songIndex.songCount, 0);
    EXPECT_TRUE(RepairMentions("index.kal: is not a readable file"))
        << testing::PrintToString(repairs());
    CreateEmptySong(Name("NEW"));
    EXPECT_NE(SaveSong(), DOS_OK);
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/index.kal"));
    EXPECT_FALSE(SongListContains(Name("NEW")));
}
