// The index record layout, the song list and its file.
#include "song/song_index.h"

#include <cstring>

#include "platform/dosfs.h"
#include "song/song_files.h"

SongIndexState songIndex;

constexpr uint8_t MIN_TEMPO = 8;
constexpr uint8_t MAX_TEMPO = 240;
constexpr uint8_t MAX_LEAD_IN_BARS = 8;

static void Put32(uint8_t* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}
static uint32_t Get32(const uint8_t* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

static void EncodeChannelSettings(const ChannelSettings& s, uint8_t* b) {
    std::memcpy(b, s.localMode, MIDI_CHANNELS);
    std::memcpy(b + 16, s.omniMode, MIDI_CHANNELS);
    std::memcpy(b + 32, s.polyMode, MIDI_CHANNELS);
    for (int c = 0; c < MIDI_CHANNELS; ++c) {
        b[48 + 2 * c] = static_cast<uint8_t>(s.fineTuning[c]);
        b[49 + 2 * c] = static_cast<uint8_t>(uint16_t(s.fineTuning[c]) >> 8);
    }
    std::memcpy(b + 80, s.channelPrograms, MIDI_CHANNELS);
}

static void DecodeChannelSettings(const uint8_t* b, ChannelSettings& s) {
    std::memcpy(s.localMode, b, MIDI_CHANNELS);
    std::memcpy(s.omniMode, b + 16, MIDI_CHANNELS);
    std::memcpy(s.polyMode, b + 32, MIDI_CHANNELS);
    for (int c = 0; c < MIDI_CHANNELS; ++c) {
        s.fineTuning[c] = static_cast<int16_t>(b[48 + 2 * c] | (b[49 + 2 * c] << 8));
    }
    std::memcpy(s.channelPrograms, b + 80, MIDI_CHANNELS);
}

void EncodeIndexRecord(const IndexRecord& r, uint8_t* b) {
    std::memset(b, 0, INDEX_RECORD_BYTES);
    b[0] = r.name.length;
    std::memcpy(b + 1, r.name.text.data(), SONG_NAME_LENGTH);
    b[9] = r.tempo;
    b[10] = r.leadInBars;
    b[11] = r.beatsPerBar;
    b[12] = r.beatUnit;
    b[13] = r.syncSource;
    b[14] = r.metronomeOn;
    b[15] = static_cast<uint8_t>(r.positionTime);
    b[16] = static_cast<uint8_t>(r.positionTime >> 8);
    for (int i = 0; i < LOCATOR_MEMORIES; ++i) Put32(b + 17 + 4 * i, r.locatorMemories[i]);
    std::memcpy(b + 57, r.channelLevelA, MIDI_CHANNELS);
    std::memcpy(b + 73, r.channelLevelB, MIDI_CHANNELS);
    EncodeChannelSettings(r.channelSettings, b + 89);
}

void DecodeIndexRecord(const uint8_t* b, IndexRecord& r) {
    r.name.length = b[0];
    std::memcpy(r.name.text.data(), b + 1, SONG_NAME_LENGTH);
    r.tempo = b[9];
    r.leadInBars = b[10];
    r.beatsPerBar = b[11];
    r.beatUnit = b[12];
    r.syncSource = b[13];
    r.metronomeOn = b[14];
    r.positionTime = static_cast<uint16_t>(b[15] | (b[16] << 8));
    for (int i = 0; i < LOCATOR_MEMORIES; ++i) r.locatorMemories[i] = Get32(b + 17 + 4 * i);
    std::memcpy(r.channelLevelA, b + 57, MIDI_CHANNELS);
    std::memcpy(r.channelLevelB, b + 73, MIDI_CHANNELS);
    DecodeChannelSettings(b + 89, r.channelSettings);
}

// A name length above 8 would read past the name's characters.
static int RepairIndexName(SongName& name, uint32_t recordNumber) {
    if (name.length <= SONG_NAME_LENGTH) return 0;
    ReportRepair(INDEX_FILE, "record %u: name length %u, cut to 8", recordNumber, name.length);
    name.length = SONG_NAME_LENGTH;
    return 1;
}

int RepairIndexRecord(IndexRecord& r, uint32_t n) {
    int repairs = RepairIndexName(r.name, n);
    auto report = [&](const char* field, unsigned from, unsigned to) {
        ReportRepair(INDEX_FILE, "record %u: %s %u, set to %u", n, field, from, to);
        ++repairs;
    };
    if (r.syncSource > SYNC_MASTER) {
        report("sync source", r.syncSource, SYNC_INTERNAL);
        r.syncSource = SYNC_INTERNAL;
    }
    if (r.tempo < MIN_TEMPO || r.tempo > MAX_TEMPO) {
        uint8_t fixed = r.tempo < MIN_TEMPO ? MIN_TEMPO : MAX_TEMPO;
        report("tempo", r.tempo, fixed);
        r.tempo = fixed;
    }
    if (r.leadInBars > MAX_LEAD_IN_BARS) {
        report("lead-in bars", r.leadInBars, MAX_LEAD_IN_BARS);
        r.leadInBars = MAX_LEAD_IN_BARS;
    }
    // Bar and beat arithmetic divides by the beat unit; a zero numerator gives bars of no time.
    if (r.beatsPerBar == 0) {
        report("beats per bar", 0, 4);
        r.beatsPerBar = 4;
    }
    if (r.beatUnit == 0) {
        report("beat unit", 0, 4);
        r.beatUnit = 4;
    }
    if (r.metronomeOn > 1) {
        report("metronome switch", r.metronomeOn, 1);
        r.metronomeOn = 1;
    }
    // These go out as MIDI data bytes, which are below 0x80.
    for (int c = 0; c < MIDI_CHANNELS; ++c) {
        if (r.channelLevelA[c] > 127) {
            report("channel volume", r.channelLevelA[c], 127);
            r.channelLevelA[c] = 127;
        }
        if (r.channelLevelB[c] > 127) {
            report("channel pan", r.channelLevelB[c], 127);
            r.channelLevelB[c] = 127;
        }
        if (r.channelSettings.channelPrograms[c] > 127) {
            report("channel program", r.channelSettings.channelPrograms[c],
                   r.channelSettings.channelPrograms[c] & 0x7Fu);
            r.channelSettings.channelPrograms[c] &= 0x7F;
        }
    }
    return repairs;
}

IndexRecord IndexRecordOfSong() {
    IndexRecord r;
    r.name = songModel.songName;
    r.tempo = engineSettings.tempo;
    r.leadInBars = songModel.leadInBars;
    r.beatsPerBar = engineSettings.beatsPerBar;
    r.beatUnit = engineSettings.beatUnit;
    r.syncSource = static_cast<uint8_t>(engineSettings.syncSource);
    r.metronomeOn = engineSettings.metronomeOn;
    // The record holds 16 bits: a later position is stored as the song's start.
    r.positionTime = songModel.positionTime <= 0xFFFF
                         ? static_cast<uint16_t>(songModel.positionTime)
                         : uint16_t{0};
    std::memcpy(r.locatorMemories, songModel.locatorMemories, sizeof r.locatorMemories);
    std::memcpy(r.channelLevelA, engineSettings.channelLevelA, MIDI_CHANNELS);
    std::memcpy(r.channelLevelB, engineSettings.channelLevelB, MIDI_CHANNELS);
    r.channelSettings = songModel.channelSettings;
    return r;
}

// --- The song list ---

int CompareSongNames(const SongName& a, const SongName& b) {
    std::string_view x = ShortStringView(a), y = ShortStringView(b);
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
        auto cx = static_cast<uint8_t>(x[i]), cy = static_cast<uint8_t>(y[i]);
        if (cx != cy) return cx < cy ? -1 : 1;
    }
    if (x.size() == y.size()) return 0;
    return x.size() < y.size() ? -1 : 1;
}

void InsertIntoSongList(const SongName& name) {
    auto* entry = new SongListEntry{name, nullptr, nullptr};
    entry->name.length = static_cast<uint8_t>(ShortStringView(name).size());
    SongListEntry*& first = songIndex.songList;
    ++songIndex.songCount;
    if (first == nullptr) {
        first = entry;
        return;
    }
    if (CompareSongNames(name, first->name) < 0) {
        entry->next = first;
        first->previous = entry;
        first = entry;
        return;
    }
    SongListEntry* last = first;
    while (last->next != nullptr) last = last->next;
    if (CompareSongNames(name, last->name) > 0) {
        last->next = entry;
        entry->previous = last;
        return;
    }
    SongListEntry* at = first;
    while (CompareSongNames(at->name, name) < 0) at = at->next;
    entry->next = at;
    entry->previous = at->previous;
    if (at->previous != nullptr) at->previous->next = entry;
    at->previous = entry;
    if (at == first) first = entry;
}

void FreeSongList() {
    while (songIndex.songList != nullptr) {
        SongListEntry* next = songIndex.songList->next;
        delete songIndex.songList;
        songIndex.songList = next;
    }
    songIndex.songCount = 0;
}

void BuildSongList() {
    FreeSongList();
    DosFile file;
    if (DosOpen(INDEX_FILE, DosOpenMode::READ, INDEX_RECORD_BYTES, file) != DOS_OK) return;
    uint8_t bytes[INDEX_RECORD_BYTES];
    for (uint32_t n = 1; !DosEof(file); ++n) {
        uint32_t read = 0;
        if (DosRead(file, bytes, 1, read) != DOS_OK || read != 1) {
            ReportRepair(INDEX_FILE, "record %u is not whole: ignored", n);
            break;
        }
        IndexRecord record;
        DecodeIndexRecord(bytes, record);
        RepairIndexName(record.name, n);
        InsertIntoSongList(record.name);
    }
    DosClose(file);
}

bool SongListContains(const SongName& name) {
    const SongListEntry* entry = songIndex.songList;
    while (entry != nullptr && CompareSongNames(entry->name, name) < 0) entry = entry->next;
    return entry != nullptr && CompareSongNames(entry->name, name) == 0;
}

const SongListEntry* SongListEntryAt(int position) {
    const SongListEntry* entry = songIndex.songList;
    for (int i = 1; i < position && entry != nullptr; ++i) entry = entry->next;
    return position >= 1 ? entry : nullptr;
}

// Finds the first record of name; its 1-based number, or 0.
static uint32_t FindIndexRecord(const SongName& name, IndexRecord& record) {
    DosFile file;
    if (DosOpen(INDEX_FILE, DosOpenMode::READ, INDEX_RECORD_BYTES, file) != DOS_OK) return 0;
    uint8_t bytes[INDEX_RECORD_BYTES];
    uint32_t read = 0;
    uint32_t found = 0;
    for (uint32_t n = 1; !found && !DosEof(file); ++n) {
        if (DosRead(file, bytes, 1, read) != DOS_OK || read != 1) break;
        IndexRecord candidate;
        DecodeIndexRecord(bytes, candidate);
        if (candidate.name.length > SONG_NAME_LENGTH) candidate.name.length = SONG_NAME_LENGTH;
        if (CompareSongNames(candidate.name, name) == 0) {
            record = candidate;
            found = n;
        }
    }
    DosClose(file);
    return found;
}

bool ReadIndexRecord(const SongName& name, IndexRecord& record) {
    uint32_t n = FindIndexRecord(name, record);
    if (n == 0) return false;
    RepairIndexRecord(record, n);
    return true;
}
