// The index record layout, the song list and its file.
#include "song/song_index.h"

#include <algorithm>
#include <cstring>

#include "platform/dosfs.h"
#include "song/song_files.h"

// Translates between the 185-byte records of index.kal and IndexRecord, and keeps the sorted song
// list in memory. Encoding and decoding copy values unchecked; a separate repair step brings them
// into range in memory and leaves the file alone. The list exists twice over the same entries: as
// a linked chain from songList and as the vector songOrder, which serves binary search and access
// by position, so a change to one must be made to the other. BuildSongList fills both from the
// file. A later record lookup starts from the place the list remembers, but checks the name found
// there before using it.
SongIndexState songIndex;

constexpr uint8_t MIN_TEMPO = 8;
constexpr uint8_t MAX_TEMPO = 240;
constexpr uint8_t MAX_LEAD_IN_BARS = 8;

// Lowest byte first whatever the machine's own byte order: 0x12345678 is stored as 78 56 34 12.
static void Put32(uint8_t* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}
static uint32_t Get32(const uint8_t* b) {
    // Each byte is widened to unsigned before the shift; a plain b[3] of 0x80 or more shifted by
    // 24 would run into the sign bit of an int.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Fills 96 bytes: three 16-byte mode tables at 0, 16 and 32, sixteen 2-byte tunings at 48, and the
// programs at 80. The offsets are fixed for 16 channels, and DecodeChannelSettings must use the
// same ones.
static void EncodeChannelSettings(const ChannelSettings& s, uint8_t* b) {
    std::memcpy(b, s.localMode, MIDI_CHANNELS);
    std::memcpy(b + 16, s.omniMode, MIDI_CHANNELS);
    std::memcpy(b + 32, s.polyMode, MIDI_CHANNELS);
    for (int c = 0; c < MIDI_CHANNELS; ++c) {
        b[48 + 2 * c] = static_cast<uint8_t>(s.fineTuning[c]);
        // The tuning is signed, so its bit pattern is taken as unsigned before the shift: -2 is
        // 0xFFFE and is stored as FE FF. The decoder's cast to int16_t turns it back into -2.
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

// The settings block at 89 takes 96 bytes and so ends the record exactly at 185. A field that
// moves here must move in DecodeIndexRecord too, and existing index files would no longer match.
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

// Nothing is checked here, so the name length can be anything up to 255. Callers cut it to 8
// before they compare or list the name.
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

// Changes only the record passed in; a corrected value reaches index.kal when the song's record is
// next written. The result counts the name repair as well as the fields below.
int RepairIndexRecord(IndexRecord& r, uint32_t n) {
    int repairs = RepairIndexName(r.name, n);
    // Call this before assigning the new value, since the message quotes the old one.
    auto report = [&](const char* field, unsigned from, unsigned to) {
        ReportRepair(INDEX_FILE, "record %u: %s %u, set to %u", n, field, from, to);
        ++repairs;
    };
    if (r.syncSource > SYNC_MASTER) {
        report("sync source", r.syncSource, SYNC_INTERNAL);
        r.syncSource = SYNC_INTERNAL;
    }
    if (r.tempo < MIN_TEMPO || r.tempo > MAX_TEMPO) {
        // Goes to the nearer limit: a tempo of 5 becomes 8, and 250 becomes 240.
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
            // A program loses its top bit instead of being limited like volume and pan: program
            // 200 becomes 72, while a volume of 200 becomes 127.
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
    // Must come after the fields are filled: the callback replaces some of them with the song's
    // own values, and later assignments would put the pattern's back.
    if (songModel.patternMode && songIndex.songOwnSettings != nullptr) songIndex.songOwnSettings(r);
    return r;
}

// --- The song list ---

int CompareSongNames(const SongName& a, const SongName& b) {
    std::string_view x = ShortStringView(a), y = ShortStringView(b);
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
        // Compared as unsigned, so characters from 0x80 up sort after ASCII even where char is
        // signed. Digits have no numeric meaning: "SONG10" comes before "SONG2".
        auto cx = static_cast<uint8_t>(x[i]), cy = static_cast<uint8_t>(y[i]);
        if (cx != cy) return cx < cy ? -1 : 1;
    }
    if (x.size() == y.size()) return 0;
    return x.size() < y.size() ? -1 : 1;
}

namespace {

// Strictly less, as the sort requires: equal names are not before each other, which lets the
// stable sort keep duplicates in record order.
bool NameBefore(const SongListEntry* a, const SongListEntry* b) {
    return CompareSongNames(a->name, b->name) < 0;
}

// The first entry not less than name, as the list's walk would stop at it.
std::vector<SongListEntry*>::iterator FirstNotLess(const SongName& name) {
    std::vector<SongListEntry*>& order = songIndex.songOrder;
    // Correct only while songOrder is sorted, so it must not be used while BuildSongList is still
    // appending entries. Among duplicates it lands on the first.
    return std::lower_bound(
        order.begin(), order.end(), name,
        [](const SongListEntry* e, const SongName& n) { return CompareSongNames(e->name, n) < 0; });
}

const SongListEntry* FirstEntryNamed(const SongName& name) {
    auto at = FirstNotLess(name);
    // The search may stop at the end or at a greater name, so the end is ruled out before the
    // entry is read.
    if (at == songIndex.songOrder.end() || CompareSongNames((*at)->name, name) != 0) {
        return nullptr;
    }
    return *at;
}

SongListEntry* NewEntry(const SongName& name, uint32_t recordNumber) {
    auto* entry = new SongListEntry{name, nullptr, nullptr, recordNumber};
    // The stored length is made to agree with the text that comparisons see.
    entry->name.length = static_cast<uint8_t>(ShortStringView(name).size());
    return entry;
}

// Index records read per call while the list is built.
constexpr uint32_t INDEX_READ_RECORDS = 64;

}  // namespace

// The list owns the new entry until FreeSongList. If the name is already listed, the new entry
// goes in front of its duplicates.
bool InsertIntoSongList(const SongName& name, uint32_t recordNumber) {
    std::vector<SongListEntry*>& order = songIndex.songOrder;
    if (order.size() >= MAX_SONG_LIST_ENTRIES) return false;
    SongListEntry* entry = NewEntry(name, recordNumber);
    auto at = FirstNotLess(entry->name);
    entry->next = at == order.end() ? nullptr : *at;
    entry->previous = at == order.begin() ? nullptr : *(at - 1);
    if (entry->next != nullptr) entry->next->previous = entry;
    if (entry->previous != nullptr) {
        entry->previous->next = entry;
    } else {
        songIndex.songList = entry;
    }
    // Inserted only after the neighbours have been read through the iterator, because growing the
    // vector can invalidate it.
    order.insert(at, entry);
    songIndex.songCount = static_cast<uint16_t>(order.size());
    return true;
}

// Deletes by following the next links, so every entry must be linked by then. songOrder holds the
// same pointers and is only cleared. Pointers obtained from SongListEntryAt are dead afterwards.
void FreeSongList() {
    while (songIndex.songList != nullptr) {
        SongListEntry* next = songIndex.songList->next;
        delete songIndex.songList;
        songIndex.songList = next;
    }
    songIndex.songOrder.clear();
    songIndex.songCount = 0;
    songIndex.unlistedSongs = 0;
}

// The records are read in blocks and sorted once (a stable sort keeps
// duplicates in the order of their records), then linked.
void BuildSongList() {
    FreeSongList();
    DosFile file;
    const int error = DosOpen(INDEX_FILE, DosOpenMode::READ, INDEX_RECORD_BYTES, file);
    if (error != DOS_OK) {
        // A missing index simply means no songs yet and is not reported; the list stays empty.
        if (error != DOS_FILE_NOT_FOUND && error != DOS_PATH_NOT_FOUND) {
            ReportRepair(INDEX_FILE, "is not a readable file (DOS error %d): no songs listed",
                         error);
        }
        return;
    }
    std::vector<SongListEntry*>& order = songIndex.songOrder;
    uint32_t records = 0;
    DosFileSizeRecords(file, records);
    order.reserve(records < MAX_SONG_LIST_ENTRIES ? records : MAX_SONG_LIST_ENTRIES);
    uint8_t block[INDEX_READ_RECORDS * INDEX_RECORD_BYTES];
    uint32_t number = 0;
    bool whole = true;
    while (number < records && whole) {
        // The last block may be smaller: 150 records are read as 64, 64 and 22.
        const uint32_t wanted = std::min(INDEX_READ_RECORDS, records - number);
        uint32_t read = 0;
        // A short read ends the loop, but the records that did arrive are still listed below.
        whole = DosRead(file, block, wanted, read) == DOS_OK && read == wanted;
        for (uint32_t i = 0; i < read; ++i) {
            // Counted for unlisted records too, so the number remains the record's place in the
            // file.
            ++number;
            if (order.size() >= MAX_SONG_LIST_ENTRIES) {
                ++songIndex.unlistedSongs;
                continue;
            }
            IndexRecord record;
            DecodeIndexRecord(block + i * INDEX_RECORD_BYTES, record);
            // Only the name is needed for the list; the other fields are repaired when
            // ReadIndexRecord fetches the record.
            RepairIndexName(record.name, number);
            order.push_back(NewEntry(record.name, number));
        }
    }
    // Catches both a failed read and bytes left over after the counted records. With 10 records
    // read, the message names record 11.
    if (!whole || !DosEof(file))
        ReportRepair(INDEX_FILE, "record %u is not whole: ignored", number + 1);
    DosClose(file);
    if (songIndex.unlistedSongs > 0) {
        ReportRepair(INDEX_FILE, "%u song%s past the %u that the song list holds: not listed",
                     songIndex.unlistedSongs, songIndex.unlistedSongs == 1 ? "" : "s",
                     MAX_SONG_LIST_ENTRIES);
    }
    std::stable_sort(order.begin(), order.end(), NameBefore);
    // Links are set only now because sorting moves the pointers; songList then starts at the
    // smallest name.
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i]->previous = i > 0 ? order[i - 1] : nullptr;
        order[i]->next = i + 1 < order.size() ? order[i + 1] : nullptr;
    }
    songIndex.songList = order.empty() ? nullptr : order.front();
    songIndex.songCount = static_cast<uint16_t>(order.size());
}

bool SongListContains(const SongName& name) {
    return FirstEntryNamed(name) != nullptr;
}

bool SongListFull() {
    return songIndex.songOrder.size() >= MAX_SONG_LIST_ENTRIES;
}

const SongListEntry* SongListEntryAt(int position) {
    if (position < 1 || static_cast<std::size_t>(position) > songIndex.songOrder.size()) {
        return nullptr;
    }
    return songIndex.songOrder[static_cast<std::size_t>(position) - 1];
}

// Overwrites record even when the name differs, which is why FindIndexRecord passes a scratch
// candidate and copies it only on a match.
static bool RecordNamed(const uint8_t* bytes, const SongName& name, IndexRecord& record) {
    DecodeIndexRecord(bytes, record);
    if (record.name.length > SONG_NAME_LENGTH) record.name.length = SONG_NAME_LENGTH;
    return CompareSongNames(record.name, name) == 0;
}

// Finds the first record of name; its 1-based number, or 0. The list knows
// where that record lies; the file is read from its start only when the
// record there no longer has the name.
static uint32_t FindIndexRecord(const SongName& name, IndexRecord& record) {
    DosFile file;
    if (DosOpen(INDEX_FILE, DosOpenMode::READ, INDEX_RECORD_BYTES, file) != DOS_OK) return 0;
    uint8_t bytes[INDEX_RECORD_BYTES];
    uint32_t read = 0;
    uint32_t found = 0;
    IndexRecord candidate;
    const SongListEntry* entry = FirstEntryNamed(name);
    // Record number 0 means the place is unknown; without the test, subtracting 1 would wrap to a
    // huge position.
    if (entry != nullptr && entry->recordNumber > 0 &&
        DosSeek(file, entry->recordNumber - 1) == DOS_OK &&
        DosRead(file, bytes, 1, read) == DOS_OK && read == 1 &&
        RecordNamed(bytes, name, candidate)) {
        record = candidate;
        found = entry->recordNumber;
    }
    // The attempt above may have moved the file position, and the scan must begin at record 1 for
    // n to be right.
    if (found == 0) DosSeek(file, 0);
    for (uint32_t n = 1; !found && !DosEof(file); ++n) {
        if (DosRead(file, bytes, 1, read) != DOS_OK || read != 1) break;
        if (RecordNamed(bytes, name, candidate)) {
            record = candidate;
            found = n;
        }
    }
    DosClose(file);
    return found;
}

// When no record is found, record keeps its old contents, so the caller must look at the result
// before using it.
bool ReadIndexRecord(const SongName& name, IndexRecord& record) {
    uint32_t n = FindIndexRecord(name, record);
    if (n == 0) return false;
    RepairIndexRecord(record, n);
    return true;
}
