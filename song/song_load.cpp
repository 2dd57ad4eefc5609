// Loading a whole song into the model and saving it back.
#include <cstring>
#include <vector>

#include "platform/dosfs.h"
#include "song/bar_buffer.h"
#include "song/song_files.h"
#include "song/song_index.h"
#include "song/undo.h"

static void RunHook(void (*hook)()) {
    if (hook != nullptr) hook();
}

static void ApplyIndexRecord(const IndexRecord& r) {
    engineSettings.tempo = r.tempo;
    songModel.leadInBars = r.leadInBars;
    engineSettings.beatsPerBar = r.beatsPerBar;
    engineSettings.beatUnit = r.beatUnit;
    engineSettings.syncSource = r.syncSource;
    engineSettings.metronomeOn = r.metronomeOn;
    songModel.positionTime = r.positionTime;
    std::memcpy(songModel.locatorMemories, r.locatorMemories, sizeof r.locatorMemories);
    std::memcpy(engineSettings.channelLevelA, r.channelLevelA, MIDI_CHANNELS);
    std::memcpy(engineSettings.channelLevelB, r.channelLevelB, MIDI_CHANNELS);
}

// Step 10: the controller tables start from the song's volume and pan (which
// the load then sends) and from what the load's controller resets leave on
// every channel: balance centred, expression full after reset all
// controllers. So the mix panel's faders show where the channels stand.
static void ResetControllerTables() {
    constexpr uint8_t CENTRE = 64, FULL = 127;
    std::memset(songModel.controllerValues, 0, sizeof songModel.controllerValues);
    std::memset(songModel.controllerLevels, 0, sizeof songModel.controllerLevels);
    for (int c = 0; c < MIDI_CHANNELS; ++c) {
        for (auto* table : {songModel.controllerValues, songModel.controllerLevels}) {
            table[CONTROLLER_SLOT_VOLUME][c] = engineSettings.channelLevelA[c];
            table[CONTROLLER_SLOT_PAN][c] = engineSettings.channelLevelB[c];
            table[CONTROLLER_SLOT_BALANCE][c] = CENTRE;
            table[CONTROLLER_SLOT_EXPRESSION][c] = FULL;
        }
    }
    for (int slot = 1; slot <= TRACKED_CONTROLLERS; ++slot) songModel.controllerMaster[slot] = 127;
}

int SaveModifiedTracksAs(const SongName& name) {
    uint16_t slots = 0;
    for (ModifiedTrackNode* n = songModel.modifiedTracks; n != nullptr; n = n->next) {
        if (n->slot < MAX_TRACKS) slots |= static_cast<uint16_t>(1u << n->slot);
    }
    int firstError = DOS_OK;
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        // A listed free slot is a deleted track: saving it drops its record.
        if (!(slots & (1u << slot))) continue;
        const int error = SaveTrackAs(slot, name);
        if (firstError == DOS_OK) firstError = error;
    }
    return firstError;
}

bool LoadSong(bool saveModifiedTracks) {
    ClearUndoHistory();
    SongLoadHooks& hooks = songIndex.loadHooks;
    RunHook(hooks.dimTransportFields);
    const bool found = SongListContains(songModel.songName);
    if (found) {
        if (!IsBlankName(songModel.previousSongName)) {
            if (saveModifiedTracks) SaveSongChangesAs(songModel.previousSongName);
            for (int slot = 0; slot < MAX_TRACKS; ++slot) EmptyTrackSlot(slot);
        }
        songModel.previousSongName = songModel.songName;
        songModel.soloCount = songModel.loopCount = songModel.highestTrack = 0;
        for (int slot = 0; slot < MAX_TRACKS; ++slot) FreeBarCache(slot);
        FreeSignatureList();
        ClearBarBuffer();  // its entries named the old song's bars

        const SongName& name = songModel.songName;
        if (!IsSafeSongName(name)) {
            ReportRepair(INDEX_FILE, "song \"%.*s\" is not a DOS file name: loaded without tracks",
                         int(ShortStringView(name).size()), ShortStringView(name).data());
        }
        // The record is read before the tracks so that a track repaired on
        // load gets bars of the song's own default signature.
        IndexRecord record;
        const bool haveRecord = ReadIndexRecord(name, record);
        if (haveRecord) {
            engineSettings.beatsPerBar = record.beatsPerBar;
            engineSettings.beatUnit = record.beatUnit;
        } else {
            ReportRepair(INDEX_FILE, "no record for song \"%.*s\": settings kept",
                         int(ShortStringView(name).size()), ShortStringView(name).data());
        }

        LoadSignatureFile(name);
        for (int slot = 0; slot < MAX_TRACKS; ++slot) EmptyTrackSlot(slot);
        LoadTrackFiles(name);
        RecountTracks();

        if (haveRecord) ApplyIndexRecord(record);
        ResetControllerTables();
        RunHook(hooks.resetMixMasters);
        RunHook(hooks.sendSongSettings);
        if (haveRecord) songModel.channelSettings = record.channelSettings;

        for (int slot = 0; slot < MAX_TRACKS; ++slot) {
            RewindCursor(slot);
            songModel.nextEventDelay[slot] = 0;
            songModel.timingCarry[slot] = 0;
            FreeByteList(songModel.soundingNotes[slot]);
        }
        ClearModifiedTracks();
        ClearSettingsChanged();
        songModel.signaturesChanged = 0;
        songModel.patternMode = 0;
        RunHook(hooks.prepareTransport);
    }
    RunHook(hooks.restoreTransportFields);
    RunHook(hooks.resetChannelControllers);
    return found;
}

// Rewrites index.kal with the song's record in place of the first record of
// its name, or appended; recordNumber is the record's place (from 1),
// appended tells whether it is new. An index.kal that exists but cannot be
// read whole is not replaced: its records would be lost.
static int WriteIndexRecord(const IndexRecord& record, uint32_t& recordNumber, bool& appended) {
    std::vector<uint8_t> records;
    DosFile file;
    appended = true;
    recordNumber = 0;
    const int error = DosOpen(INDEX_FILE, DosOpenMode::READ, INDEX_RECORD_BYTES, file);
    if (error == DOS_OK) {
        uint32_t count = 0, read = 0;
        DosFileSizeRecords(file, count);
        records.resize(std::size_t{count} * INDEX_RECORD_BYTES);
        const bool whole =
            count == 0 || (DosRead(file, records.data(), count, read) == DOS_OK && read == count);
        DosClose(file);
        if (!whole) return DOS_READ_ERROR;
        for (uint32_t n = 1; n <= read && appended; ++n) {
            uint8_t* bytes = records.data() + std::size_t{n - 1} * INDEX_RECORD_BYTES;
            IndexRecord old;
            DecodeIndexRecord(bytes, old);
            if (old.name.length > SONG_NAME_LENGTH) old.name.length = SONG_NAME_LENGTH;
            if (CompareSongNames(old.name, record.name) == 0) {
                EncodeIndexRecord(record, bytes);
                appended = false;
                recordNumber = n;
            }
        }
    } else if (error != DOS_FILE_NOT_FOUND) {
        return error;
    }
    if (appended) {
        records.resize(records.size() + INDEX_RECORD_BYTES);
        EncodeIndexRecord(record, records.data() + records.size() - INDEX_RECORD_BYTES);
        recordNumber = static_cast<uint32_t>(records.size() / INDEX_RECORD_BYTES);
    }
    SafeWrite write;
    if (BeginSafeWrite(write) != DOS_OK) return write.error;
    SafeWriteBytes(write, records.data(), static_cast<uint32_t>(records.size()));
    return FinishSafeWrite(write, INDEX_FILE);
}

int SaveSong() {
    songFiles.saveBatch.notReplaced[0] = '\0';  // a refusal below replaces nothing
    const SongName name = songModel.songName;
    if (!IsSafeSongName(name)) return DOS_ACCESS_DENIED;
    // A new name could not enter a full list; its files would be written
    // for a song that cannot be loaded.
    if (SongListFull() && !SongListContains(name)) return DOS_ACCESS_DENIED;
    // Every file is written first and then all are put in place, so that a
    // save that fails leaves the song on disk as it was.
    BeginSaveBatch();
    int error = DOS_OK;
    uint16_t used = 0;
    for (int slot = 0; slot < MAX_TRACKS && error == DOS_OK; ++slot) {
        if (songModel.trackHeaders[slot] == nullptr) continue;
        used |= static_cast<uint16_t>(1u << slot);
        error = WriteEventFile(name, slot);
    }
    if (error == DOS_OK) error = WriteTrackHeaderFile(name, used);
    if (error == DOS_OK) error = WriteSignatureFile(name);
    bool appended = false;
    uint32_t recordNumber = 0;
    if (error == DOS_OK) error = WriteIndexRecord(IndexRecordOfSong(), recordNumber, appended);
    error = EndSaveBatch(error);
    if (error != DOS_OK) return error;
    if (appended) InsertIntoSongList(name, recordNumber);
    ClearModifiedTracks();
    ClearSettingsChanged();
    // The files of this name now hold the song in memory.
    songModel.previousSongName = name;
    return DOS_OK;
}

int SaveSongChangesAs(const SongName& name) {
    songFiles.saveBatch.notReplaced[0] = '\0';  // no batch here: nothing to name
    const int tracksError = SaveModifiedTracksAs(name);
    if (!SettingsChanged()) return tracksError;
    if (!IsSafeSongName(name) || (SongListFull() && !SongListContains(name)))
        return DOS_ACCESS_DENIED;
    IndexRecord record = IndexRecordOfSong();
    record.name = name;
    bool appended = false;
    uint32_t recordNumber = 0;
    const int error = WriteIndexRecord(record, recordNumber, appended);
    if (error != DOS_OK) return error;
    if (appended) InsertIntoSongList(name, recordNumber);
    ClearSettingsChanged();
    return tracksError;
}

void CreateEmptySong(const SongName& name) {
    ClearUndoHistory();
    for (int slot = 0; slot < MAX_TRACKS; ++slot) EmptyTrackSlot(slot);
    FreeSignatureList();
    ClearBarBuffer();
    ClearModifiedTracks();
    RecountTracks();
    const EngineSettings defaults;
    engineSettings.tempo = defaults.tempo;
    engineSettings.beatsPerBar = defaults.beatsPerBar;
    engineSettings.beatUnit = defaults.beatUnit;
    engineSettings.metronomeOn = defaults.metronomeOn;
    engineSettings.syncSource = defaults.syncSource;
    std::memcpy(engineSettings.channelLevelA, defaults.channelLevelA, MIDI_CHANNELS);
    std::memcpy(engineSettings.channelLevelB, defaults.channelLevelB, MIDI_CHANNELS);
    ResetControllerTables();
    songModel.channelSettings = ChannelSettings{};
    songModel.positionTime = 0;
    songModel.leadInBars = 0;
    std::memset(songModel.locatorMemories, 0, sizeof songModel.locatorMemories);
    ClearSettingsChanged();
    songModel.signaturesChanged = 0;
    songModel.patternMode = 0;
    songModel.songName = name;
    // Its modified tracks are saved under its own name before the next load.
    songModel.previousSongName = name;
}
