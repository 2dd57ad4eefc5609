// The song index "index.kal" (185-byte records, one per song, in the order
// the songs were added), the sorted song list the LOAD menu shows, and the
// loading and saving of a whole song.
#pragma once

#include <cstdint>
#include <vector>

#include "song/model.h"

constexpr int INDEX_RECORD_BYTES = 185;
constexpr const char* INDEX_FILE = "index.kal";
// songCount and the name list's counters are 16-bit: records past this many
// are not listed.
constexpr uint32_t MAX_SONG_LIST_ENTRIES = 65535;

struct IndexRecord {
    SongName name;
    uint8_t tempo = 120;
    uint8_t leadInBars = 0;
    uint8_t beatsPerBar = 4;
    uint8_t beatUnit = 4;
    uint8_t syncSource = SYNC_INTERNAL;
    uint8_t metronomeOn = 0;
    uint16_t positionTime = 0;                        // hundredths of a second
    uint32_t locatorMemories[LOCATOR_MEMORIES] = {};  // hundredths of a second
    uint8_t channelLevelA[MIDI_CHANNELS] = {};        // controller 7 by channel
    uint8_t channelLevelB[MIDI_CHANNELS] = {};        // controller 10 by channel
    ChannelSettings channelSettings;
};

void EncodeIndexRecord(const IndexRecord& record, uint8_t* bytes);
void DecodeIndexRecord(const uint8_t* bytes, IndexRecord& record);
// Brings fields into their ranges, reporting each change under fileName;
// the number of changes.
int RepairIndexRecord(IndexRecord& record, uint32_t recordNumber);
// The record of the song in memory, from the model and the engine settings.
IndexRecord IndexRecordOfSong();

struct SongListEntry {
    SongName name;
    SongListEntry* previous = nullptr;
    SongListEntry* next = nullptr;
    uint32_t recordNumber = 0;  // its record in index.kal, from 1; 0 when unknown
};

// Things a song load does outside the song store, filled in by the modules
// that own them; a hook left empty is skipped (tools and tests load songs
// without an interface or a screen).
struct SongLoadHooks {
    void (*dimTransportFields)() = nullptr;       // step 1: the panel fields drawn dimmed
    void (*resetMixMasters)() = nullptr;          // step 10: the mix panel's two masters to 127
    void (*sendSongSettings)() = nullptr;         // step 11: tempo, beat setting, signature
    void (*prepareTransport)() = nullptr;         // step 12: PrimeTrack, ResetTransport, sync
    void (*restoreTransportFields)() = nullptr;   // step 13: the fields in normal colours
    void (*resetChannelControllers)() = nullptr;  // step 13: the controller resets, channels 1-16
};

struct SongIndexState {
    SongListEntry* songList = nullptr;  // ascending by name, duplicates kept
    uint16_t songCount = 0;
    // The entries of songList in its order: a position or a name is found
    // without a walk.
    std::vector<SongListEntry*> songOrder;
    uint32_t unlistedSongs = 0;  // records of the last build past MAX_SONG_LIST_ENTRIES
    SongLoadHooks loadHooks;
    // Pattern mode keeps the song's engine settings and programs aside while
    // the pattern's are in force: this puts the song's into its record (null:
    // the record is taken as the model holds it).
    void (*songOwnSettings)(IndexRecord& record) = nullptr;
};
extern SongIndexState songIndex;

// Names compared byte by byte; a prefix sorts first.
int CompareSongNames(const SongName& a, const SongName& b);
// False (nothing inserted) when the list is full.
bool InsertIntoSongList(const SongName& name, uint32_t recordNumber = 0);
void FreeSongList();
// Reads "index.kal" of the current directory into songList: the first
// MAX_SONG_LIST_ENTRIES records, sorted; the rest are counted in
// unlistedSongs and reported once.
void BuildSongList();
bool SongListContains(const SongName& name);
bool SongListFull();
// The entry at a 1-based position, or none.
const SongListEntry* SongListEntryAt(int position);

// The first record of index.kal with this name.
bool ReadIndexRecord(const SongName& name, IndexRecord& record);

// Replaces the model by the song songModel.songName; the modified tracks of
// the song in memory are saved first when saveModifiedTracks is set. False
// when the name is not in songList (the model is then left as it was).
bool LoadSong(bool saveModifiedTracks);
// Writes every used track and the song's index record (rewritten in place,
// or appended with the name entering songList). A DOS error number;
// DOS_ACCESS_DENIED, with nothing written, for a new name while the list is
// full.
int SaveSong();
// Saves every track on the modified list under name (the song in memory's
// own name: previousSongName while a new name is being loaded).
// The first error of a track that could not be saved (it stays marked).
int SaveModifiedTracksAs(const SongName& name);
// What J to the question before leaving a song saves under name: the
// modified tracks and, when they changed, the settings (its index record).
// The first error of a track or of the record; DOS_ACCESS_DENIED, with no
// record written, for a name that is no DOS file name or a new one in a
// full list.
int SaveSongChangesAs(const SongName& name);
// An empty song under a name, with the song default settings.
void CreateEmptySong(const SongName& name);
