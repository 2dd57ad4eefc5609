// The library check and the stream rules it verifies after each load.
#include "song/song_check.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/dosfs.h"
#include "song/model.h"
#include "song/song_files.h"
#include "song/song_index.h"

// Reads one item from a bar's bytes; returns its length or 0 when broken.
static uint32_t CheckItem(const uint8_t* bytes, uint32_t size, const char*& problem) {
    const uint8_t timing = bytes[0];
    // An overflow byte is an item by itself, with no message after it, and the one item of length
    // 1.
    if (timing == STREAM_TIMING_OVERFLOW) return 1;
    // The comma operator stores the text and returns 0. No whole item has length 0, so the caller
    // can take 0 as broken and its loop moves on with each good item.
    if (timing > STREAM_MAX_TIMING) return problem = "a timing byte above 0xEF", 0;
    if (size < 2) return problem = "a timing byte without its message", 0;
    const uint8_t first = bytes[1];
    if (first == STREAM_END_OF_BAR || first == STREAM_END_OF_TRACK) return 2;
    if (first == MIDI_SYSEX_START) {
        for (uint32_t i = 2; i < size; ++i) {
            // The end byte has its high bit set too, so it must be tested before IsStatusByte or
            // every system exclusive would count as broken. The length includes the timing byte:
            // 00 F0 7E F7 ends at i = 3 and returns 4.
            if (bytes[i] == MIDI_SYSEX_END) return i + 1;
            if (IsStatusByte(bytes[i])) return problem = "a status byte inside system exclusive", 0;
        }
        return problem = "system exclusive without 0xF7", 0;
    }
    if ((first & MIDI_KIND_MASK) == MIDI_NOTE_OFF) return problem = "a note-off status byte", 0;
    // The length includes the status byte but not the timing byte. A note-on 90 3C 40 has length
    // 3, so the item takes 4 bytes and its data bytes are bytes[2] and bytes[3].
    const uint8_t length = MessageLength(first);
    if (length < 2) return problem = "a byte that cannot start a message", 0;
    if (size < 1u + length) return problem = "a message cut by its bar's end", 0;
    for (uint32_t i = 2; i <= length; ++i) {
        if (IsStatusByte(bytes[i])) return problem = "a status byte among data bytes", 0;
    }
    return 1u + length;
}

// Joins the chunks of each bar in one buffer before reading items, so a message may run from one
// chunk into the next. The slot is used as an index without a check and must be below MAX_TRACKS.
const char* StreamInvariantProblem(int track) {
    const TrackHeader* header = songModel.trackHeaders[track];
    BarNode* list = songModel.barLists[track];
    if (list == nullptr) return nullptr;  // a used slot may have no stream yet
    uint32_t chunks = 0;
    uint32_t nodes = 0;
    std::vector<uint8_t> bar;
    for (BarNode* node = list; node != nullptr; node = node->next) {
        ++nodes;
        bar.clear();
        if (node->firstChunk == nullptr) return "a bar without a chunk";
        for (StreamChunk* c = node->firstChunk; c != nullptr; c = c->next) {
            ++chunks;
            // Tested before the copy, which trusts count as the number of bytes in data. It also
            // means that a bar holds at least one byte, so the item loop below runs at least once.
            if (c->count == 0 || c->count > CHUNK_CAPACITY)
                return "a chunk of no or too many bytes";
            bar.insert(bar.end(), c->data, c->data + c->count);
        }
        const auto size = static_cast<uint32_t>(bar.size());
        const bool last = node->next == nullptr;
        if (last) {
            if (size != 2 || bar[0] != 0 || bar[1] != STREAM_END_OF_TRACK) {
                return "the last bar is not the end item 0, 0xFC alone";
            }
            // The end node has been counted by now, hence the - 1 below: three bars and the end
            // node make nodes 4 and barCount 3.
            break;
        }
        const char* problem = nullptr;
        for (uint32_t at = 0; at < size;) {
            uint32_t length = CheckItem(bar.data() + at, size - at, problem);
            if (length == 0) return problem;
            // A lone overflow byte has no message, and the 0 matches neither marker. A bar that
            // stops after one is therefore reported as not ending with 0xF9.
            const uint8_t first = length >= 2 ? bar[at + 1] : 0;
            at += length;
            if (first == STREAM_END_OF_TRACK) return "an end item before the last bar";
            if (first == STREAM_END_OF_BAR && at != size) return "0xF9 inside a bar";
            if (first != STREAM_END_OF_BAR && at == size)
                return "a bar that does not end with 0xF9";
        }
    }
    if (header != nullptr && header->barCount != nodes - 1) return "barCount is not the bars - 1";
    if (songModel.chunkCounts[track] != chunks) return "chunkCounts does not count the chunks";
    return nullptr;
}

// What the loader passes over without a word, as a song without tracks or
// with the default signature: a song file that is there but cannot be read,
// and a track header file missing or empty beside the signature file and
// event files of the song. (Deleting the last track removes N.sig and N.trk
// and leaves the event files: that song has no fault.)
static void CheckSongFiles(const SongName& name) {
    struct Opened {
        int error = DOS_OK;
        bool empty = false;
    };
    auto open = [](const std::string& fileName) {
        Opened opened;
        DosFile file;
        opened.error = DosOpen(fileName.c_str(), DosOpenMode::READ, 1, file);
        if (opened.error == DOS_OK) {
            // End of file straight after opening means that the file holds nothing.
            opened.empty = DosEof(file);
            DosClose(file);
        }
        return opened;
    };
    const std::string trackFile = SongFileName(name, ".trk");
    const std::string signatureFile = SongFileName(name, ".sig");
    if (trackFile.empty()) return;  // an unsafe name, reported by the load
    const Opened tracks = open(trackFile), signatures = open(signatureFile);
    for (const auto& [fileName, opened] :
         {std::pair{trackFile, tracks}, {signatureFile, signatures}}) {
        // A file that is not there is no fault by itself; the test further down decides whether
        // its absence matters.
        if (opened.error != DOS_OK && opened.error != DOS_FILE_NOT_FOUND) {
            ReportRepair(fileName, "cannot be read (DOS error %d): not loaded", opened.error);
        }
    }
    const bool noTracks =
        tracks.error == DOS_FILE_NOT_FOUND || (tracks.error == DOS_OK && tracks.empty);
    // A track file that failed with another error was reported above and leaves noTracks false, so
    // it is not reported twice.
    if (!noTracks || signatures.error != DOS_OK) return;
    int eventFiles = 0;
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        eventFiles += FileExists(EventFileName(name, slot).c_str()) ? 1 : 0;
    }
    if (eventFiles == 0) return;
    ReportRepair(trackFile, "%s while %s and %d event file%s exist: the song loads without tracks",
                 tracks.error == DOS_OK ? "empty" : "missing", signatureFile.c_str(), eventFiles,
                 eventFiles == 1 ? "" : "s");
}

uint32_t CheckSongLibrary(void (*beginSong)(const SongName& name)) {
    // The loaders and the checks here all report through ReportRepair, so the counter, cleared
    // first, ends as the total for the library.
    songFiles.repairCount = 0;
    BuildSongList();
    for (const SongListEntry* e = songIndex.songList; e != nullptr; e = e->next) {
        // Relies on records of one name standing side by side in songList. Of three such records
        // the second and third are reported and not loaded again.
        if (e->previous != nullptr && CompareSongNames(e->previous->name, e->name) == 0) {
            ReportRepair(INDEX_FILE, "song \"%.*s\" has more than one record: the first is used",
                         int(ShortStringView(e->name).size()), ShortStringView(e->name).data());
            continue;
        }
        if (beginSong != nullptr) beginSong(e->name);
        // LoadSong is passed no name, so the model must hold it before the call.
        songModel.songName = e->name;
        LoadSong(false);
        CheckSongFiles(e->name);
        for (int slot = 0; slot < MAX_TRACKS; ++slot) {
            if (songModel.trackHeaders[slot] == nullptr) continue;
            // Looks at the stream as the loader left it in memory, after any repairs, and not at
            // the bytes in the file.
            if (const char* problem = StreamInvariantProblem(slot)) {
                ReportRepair(EventFileName(e->name, slot), "after loading: %s", problem);
            }
        }
    }
    return songFiles.repairCount;
}
