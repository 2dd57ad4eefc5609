// The track header file and the event files: loading a song's tracks and
// saving one track.
#include <cstring>
#include <vector>

#include "song/song_files.h"
#include "song/stream_builder.h"

// Loads a song's tracks from its track header file and event files, and saves one track back. On
// load, each accepted header record creates a track, whose event bytes then pass through a
// StreamBuilder; damage is repaired and reported rather than ending the load. On save, the event
// file, the header file and the signature list are written in that order inside one save batch,
// and the track loses its modified mark only when the batch succeeds. The header file is shared by
// the tracks, so saving one track merges its record into those already on disk. The song model is
// the state both directions share.
static void ReportStreamRepairs(const StreamBuilder& b, const std::string& file,
                                uint32_t fileBytes) {
    const uint16_t r = b.repairs;
    // Counted from the damage to the end of the file: 100 bytes with damage at 40 give 60. The
    // comparison keeps the unsigned subtraction from wrapping when the size is unknown (0) or
    // smaller than the offset.
    const uint32_t dropped = fileBytes > b.damageOffset ? fileBytes - b.damageOffset : 0;
    if (r & REPAIR_BAD_TIMING) {
        ReportRepair(file, "byte %u: 0x%02X is no timing byte; the last %u bytes were dropped",
                     b.damageOffset, b.damageByte, dropped);
    }
    if (r & REPAIR_BAD_STATUS) {
        ReportRepair(file, "byte %u: 0x%02X cannot start a message; the last %u bytes were dropped",
                     b.damageOffset, b.damageByte, dropped);
    }
    if (r & REPAIR_BAD_DATA) {
        ReportRepair(file,
                     "byte %u: status byte 0x%02X inside a message; the message and the last %u "
                     "bytes were dropped",
                     b.damageOffset, b.damageByte, dropped);
    }
    if (r & REPAIR_TOO_LONG) {
        ReportRepair(
            file,
            "byte %u: the track is longer than a track can hold; the last %u bytes were dropped",
            b.damageOffset, dropped);
    }
    if (r & REPAIR_CUT_ITEM) ReportRepair(file, "the file ends inside a message: it was dropped");
    if (r & REPAIR_CUT_SYSEX) {
        ReportRepair(file, "a system-exclusive message has no 0xF7 before the end: it was dropped");
    }
    if (r & REPAIR_NO_END) ReportRepair(file, "no end item 0x00 0xFC: the track was ended");
    if (r & REPAIR_CLOSED_BAR) {
        ReportRepair(file, "bar %u was not finished: it was filled to its length and closed",
                     b.barNumber - 1u);
    }
    if (r & REPAIR_END_TIMING) ReportRepair(file, "the end item had a timing byte: set to 0");
    if (r & REPAIR_EMPTY) ReportRepair(file, "no bars: one empty bar was made");
    if (r & REPAIR_NO_MEMORY) ReportRepair(file, "out of memory: the track was left empty");
    if (b.trailingBytes > 0) {
        ReportRepair(file, "%u bytes after the end item were ignored", b.trailingBytes);
    }
}

// Every path ends in FinishStreamBuild, so a slot whose file cannot be opened still gets a
// finished stream. An empty file name is passed over without a report, as there is no file to name
// in it.
void LoadEventFileOf(const SongName& name, int slot) {
    StreamBuilder builder;
    BeginStreamBuild(builder, slot);
    const std::string fileName = EventFileName(name, slot);
    DosFile file;
    uint32_t fileBytes = 0;
    if (fileName.empty() || DosOpen(fileName.c_str(), DosOpenMode::READ, 1, file) != DOS_OK) {
        if (!fileName.empty()) {
            ReportRepair(fileName, "missing: the track has one empty bar");
        }
        FinishStreamBuild(builder);
        return;
    }
    DosFileSizeRecords(file, fileBytes);
    uint8_t block[EVENT_FILE_BLOCK_BYTES];
    bool reading = true;
    while (reading) {
        uint32_t got = 0;
        int error = DosReadBytes(file, block, EVENT_FILE_BLOCK_BYTES, got);
        // The bytes that were read are fed before the error is looked at, so a last, partly filled
        // block still counts. STOPPED ends both loops, and the rest of the file is not read.
        for (uint32_t i = 0; i < got && reading; ++i) {
            reading = FeedStreamByte(builder, block[i]) != FeedResult::STOPPED;
        }
        // DOS_READ_ERROR is not reported: here it is taken as the ordinary short read at the end
        // of the file. It still ends the loop below.
        if (error != DOS_OK && error != DOS_READ_ERROR) {
            ReportRepair(fileName, "read error %d after byte %u", error, builder.bytesFed);
        }
        if (got < EVENT_FILE_BLOCK_BYTES || error != DOS_OK) break;
    }
    DosClose(file);
    bool hadBytes = builder.bytesFed > 0;
    FinishStreamBuild(builder);
    // A file without a single byte is not also reported as lacking its end item; the other repair
    // bits stay.
    if (!hadBytes) builder.repairs = (builder.repairs & ~REPAIR_NO_END);
    ReportStreamRepairs(builder, fileName, fileBytes);
}

void LoadEventFile(int slot) {
    LoadEventFileOf(songModel.songName, slot);
}

void LoadTrackFiles(const SongName& name) {
    const std::string fileName = SongFileName(name, ".trk");
    if (fileName.empty()) return;
    DosFile file;
    if (DosOpen(fileName.c_str(), DosOpenMode::READ, TRACK_RECORD_BYTES, file) != DOS_OK) return;
    uint8_t record[TRACK_RECORD_BYTES];
    for (uint32_t index = 1; !DosEof(file); ++index) {
        uint32_t read = 0;
        if (DosRead(file, record, 1, read) != DOS_OK || read != 1) {
            ReportRepair(fileName, "record %u is not whole: ignored", index);
            break;
        }
        // The slot is a 16-bit number, low byte first: bytes 3 and 1 give 259, which the range
        // check rejects before it can index the model.
        const int slot = record[0] | (record[1] << 8);
        if (slot >= MAX_TRACKS) {
            ReportRepair(fileName, "record %u: slot %d is not 0 to 15: skipped", index, slot);
            continue;
        }
        // The first record of a slot wins. The check must precede CreateTrack, which would
        // otherwise be called for a slot already holding a track.
        if (songModel.trackHeaders[slot] != nullptr) {
            ReportRepair(fileName, "record %u: a second record for track %d: skipped", index,
                         slot + 1);
            continue;
        }
        TrackHeader* header = CreateTrack(slot);
        if (header == nullptr) {
            ReportRepair(fileName, "record %u: out of memory: skipped", index);
            continue;
        }
        DecodeTrackHeader(record + 2, *header);
        RepairTrackHeader(*header, fileName, slot);
        LoadEventFileOf(name, slot);
        // barCount counts the bars of the stream as loaded.
        int nodes = CountBarNodes(slot);
        // One node of the list is not counted as a bar: 5 nodes give barCount 4. An empty list
        // gives 0 instead of wrapping to 65535.
        uint16_t bars = static_cast<uint16_t>(nodes > 0 ? nodes - 1 : 0);
        if (header->barCount != bars) {
            ReportRepair(fileName, "track %d: bar count %u, the stream has %u: set to %u", slot + 1,
                         header->barCount, bars, bars);
            header->barCount = bars;
        }
        RewindCursor(slot);
        RecountTracks();
    }
    DosClose(file);
}

int WriteEventFile(const SongName& name, int slot) {
    const std::string fileName = EventFileName(name, slot);
    if (fileName.empty()) return DOS_ACCESS_DENIED;
    SafeWrite write;
    if (BeginSafeWrite(write) != DOS_OK) return write.error;
    // A slot without a bar list still yields a file with an end item, so that loading it does not
    // report a missing one.
    if (songModel.barLists[slot] == nullptr) {
        const uint8_t endItem[2] = {0, STREAM_END_OF_TRACK};
        SafeWriteBytes(write, endItem, 2);
    }
    for (BarNode* bar = songModel.barLists[slot]; bar != nullptr; bar = bar->next) {
        for (StreamChunk* c = bar->firstChunk; c != nullptr; c = c->next) {
            SafeWriteBytes(write, c->data, c->count);
        }
    }
    return FinishSafeWrite(write, fileName.c_str());
}

// Keeps the order of the old file and appends new records by ascending slot. With records for
// slots 0, 2 and 5 on disk, slot 2 deleted and slotMask 0x08, the result is 0, 5, 3. Every slot in
// slotMask must have a header, since it is dereferenced.
int WriteTrackHeaderFile(const SongName& name, uint16_t slotMask) {
    const std::string fileName = SongFileName(name, ".trk");
    if (fileName.empty()) return DOS_ACCESS_DENIED;
    std::vector<uint8_t> records;
    uint16_t written = 0;
    auto appendRecord = [&](int slot, const uint8_t* headerBytes) {
        records.push_back(static_cast<uint8_t>(slot));
        records.push_back(0);
        records.insert(records.end(), headerBytes, headerBytes + TRACK_HEADER_BYTES);
        written |= static_cast<uint16_t>(1u << slot);
    };
    uint8_t bytes[TRACK_HEADER_BYTES];
    // An old file that is there but cannot be read is not replaced: the
    // records of the other tracks would be lost with it.
    DosFile file;
    const int openError = DosOpen(fileName.c_str(), DosOpenMode::READ, TRACK_RECORD_BYTES, file);
    if (openError != DOS_OK && openError != DOS_FILE_NOT_FOUND) return openError;
    if (openError == DOS_OK) {
        uint8_t record[TRACK_RECORD_BYTES];
        uint32_t read = 0;
        while (!DosEof(file)) {
            // A part record at the end is no record.
            const int error = DosRead(file, record, 1, read);
            if (error == DOS_READ_ERROR || (error == DOS_OK && read != 1)) break;
            // Other errors give up before anything is written, so the old file stays as it was.
            if (error != DOS_OK) {
                DosClose(file);
                return error;
            }
            const int slot = record[0] | (record[1] << 8);
            // The range test must come first, because a slot of 32 or more would make the shift
            // undefined. A repeated record is dropped, so the first one wins as it does on
            // loading.
            if (slot >= MAX_TRACKS || (written & (1u << slot))) continue;
            if (slotMask & (1u << slot)) {
                EncodeTrackHeader(*songModel.trackHeaders[slot], bytes);
                appendRecord(slot, bytes);
            } else if (songModel.trackHeaders[slot] != nullptr) {
                // The record of a track not being saved is copied from the file, not from memory,
                // so its unsaved header changes stay unsaved. A slot with no header gets no
                // record, which is how a deletion reaches the file.
                appendRecord(slot, record + 2);
            }
        }
        DosClose(file);
    }
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        if ((slotMask & (1u << slot)) && !(written & (1u << slot))) {
            EncodeTrackHeader(*songModel.trackHeaders[slot], bytes);
            appendRecord(slot, bytes);
        }
    }
    SafeWrite write;
    if (BeginSafeWrite(write) != DOS_OK) return write.error;
    SafeWriteBytes(write, records.data(), static_cast<uint32_t>(records.size()));
    return FinishSafeWrite(write, fileName.c_str());
}

// A deleted track is saved by writing the song's track header file without
// its record (and the signature list, which the deletion may have trimmed).
static int SaveDeletedTrackAs(int slot, const SongName& name) {
    const std::string trackFile = SongFileName(name, ".trk");
    BeginSaveBatch();
    // Mask 0 encodes no header anew and only drops the records of empty slots. Without a header
    // file there is no record to remove. The event file is left alone; LoadTrackFiles reads event
    // files only for slots that have a record.
    int error = FileExists(trackFile.c_str()) ? WriteTrackHeaderFile(name, 0) : DOS_OK;
    if (error == DOS_OK) error = WriteSignatureFile(name);
    error = EndSaveBatch(error);
    if (error == DOS_OK) UnmarkTrackModified(slot);
    return error;
}

int SaveTrackAs(int slot, const SongName& name) {
    if (slot < 0 || slot >= MAX_TRACKS) return DOS_INVALID_HANDLE;
    // An empty slot that is still marked modified is a deletion waiting to be saved; an empty,
    // unmarked slot has nothing to save.
    if (songModel.trackHeaders[slot] == nullptr && !IsTrackModified(slot)) {
        return DOS_INVALID_HANDLE;
    }
    if (!IsSafeSongName(name)) return DOS_ACCESS_DENIED;
    if (songModel.trackHeaders[slot] == nullptr) return SaveDeletedTrackAs(slot, name);
    // The three files are put in place together, or none of them.
    BeginSaveBatch();
    int error = WriteEventFile(name, slot);
    if (error == DOS_OK) error = WriteTrackHeaderFile(name, static_cast<uint16_t>(1u << slot));
    if (error == DOS_OK) error = WriteSignatureFile(name);
    // Reached after a failure too, so the batch begun above is ended on every path; the first
    // error is handed to it and skips the later writes.
    error = EndSaveBatch(error);
    if (error == DOS_OK) UnmarkTrackModified(slot);
    return error;
}

int SaveTrack(int slot) {
    return SaveTrackAs(slot, songModel.songName);
}
