// Song file names, the safe-write path, the track header layout and the
// signature file.
#include "song/song_files.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Builds the file names of a song and writes its files so that a target is replaced only once the
// new data is complete. Bytes go through a block buffer into one temporary file, which
// FinishSafeWrite renames to its target or, in an open batch with room, to a numbered name that
// EndSaveBatch renames later. BeginSafeWrite, SafeWriteBytes and FinishSafeWrite are called in
// that order, between BeginSaveBatch and EndSaveBatch when several files belong together. Values
// out of range in track headers and signature records are corrected and reported; the repair count
// and the batch are shared in songFiles.
SongFileState songFiles;

// Counts the repair even when no listener is set, so the total does not depend on one. The text is
// cut to 255 characters and lives only during the listener's call.
void ReportRepair(const std::string& fileName, const char* format, ...) {
    ++songFiles.repairCount;
    if (songFiles.repairListener == nullptr) return;
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    songFiles.repairListener(fileName.c_str(), text);
}

bool IsSongNameCharacter(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the zero that ends the string, so '\0' has to be ruled out. Dot, colon and
    // backslash are not in the set: a name cannot bring its own extension, drive or directory.
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != '\0';
}

// DOS opens these as devices whatever the extension.
static bool IsDeviceName(std::string_view name) {
    static const char* const DEVICES[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                          "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
    for (const char* device : DEVICES) {
        // Only a whole name matches: "con" is a device, "CONGA" is not. Equal lengths also keep
        // device[i] inside the string.
        if (name.size() != std::strlen(device)) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            char c = name[i];
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
            same = c == device[i];
        }
        if (same) return true;
    }
    return false;
}

bool IsSafeSongName(const SongName& name) {
    std::string_view text = ShortStringView(name);
    if (text.empty()) return false;
    for (char c : text) {
        if (!IsSongNameCharacter(c)) return false;
    }
    return !IsDeviceName(text);
}

// An unsafe name gives an empty string, which callers must test for before opening or writing;
// FileExists takes it as a missing file.
std::string SongFileName(const SongName& name, const char* extension) {
    if (!IsSafeSongName(name)) return "";
    return std::string(ShortStringView(name)) + extension;
}

std::string EventFileName(const SongName& name, int slot) {
    char extension[8];
    // The slot counts from 0 and is padded to three digits: slot 7 gives ".007".
    std::snprintf(extension, sizeof extension, ".%03d", slot);
    return SongFileName(name, extension);
}

bool FileExists(const char* fileName) {
    if (fileName == nullptr || fileName[0] == '\0') return false;
    DosFile file;
    if (DosOpen(fileName, DosOpenMode::READ, 1, file) != DOS_OK) return false;
    DosClose(file);
    return true;
}

// --- Writing through the temporary file ---

int BeginSafeWrite(SafeWrite& write) {
    write.fill = 0;
    // All writes share this one temporary file, so a write must be finished before the next
    // begins. The error is kept in write, where it turns later SafeWriteBytes calls into no-ops.
    write.error = DosOpen(SAVE_TEMP_FILE, DosOpenMode::WRITE, 1, write.file);
    return write.error;
}

static void FlushSafeWrite(SafeWrite& write) {
    if (write.error == DOS_OK && write.fill > 0) {
        write.error = DosWrite(write.file, write.buffer, write.fill);
    }
    // The buffer is emptied even after an error; the first error stays and stops further writing.
    write.fill = 0;
}

void SafeWriteBytes(SafeWrite& write, const void* bytes, uint32_t count) {
    const auto* from = static_cast<const uint8_t*>(bytes);
    // With 3 bytes of room and 5 to write, the first pass copies 3 and flushes, the second copies
    // 2. Flushing as soon as the buffer is full keeps room above 0, so each pass moves on.
    while (count > 0 && write.error == DOS_OK) {
        uint32_t room = EVENT_FILE_BLOCK_BYTES - write.fill;
        uint32_t part = count < room ? count : room;
        std::memcpy(write.buffer + write.fill, from, part);
        write.fill += part;
        from += part;
        count -= part;
        if (write.fill == EVENT_FILE_BLOCK_BYTES) FlushSafeWrite(write);
    }
}

// "KALSAV03.$$$": the temporary name of a batch's file.
static std::string BatchTempName(int index) {
    char name[24];
    // Two digits keep the base name at the eight characters DOS allows.
    std::snprintf(name, sizeof name, "KALSAV%02d.$$$", index % 100);
    return name;
}

int FinishSafeWrite(SafeWrite& write, const char* fileName) {
    FlushSafeWrite(write);
    // The file is closed even after a failed write, and before it is renamed. A close error counts
    // as a failed save, but does not hide an earlier one.
    if (write.file.handle >= 0) {
        int closeError = DosClose(write.file);
        if (write.error == DOS_OK) write.error = closeError;
    }
    SaveBatch& batch = songFiles.saveBatch;
    if (write.error == DOS_OK && batch.open && batch.count < SAVE_BATCH_FILES) {
        write.error = DosRename(SAVE_TEMP_FILE, BatchTempName(batch.count).c_str());
        // The entry is added only after the rename has worked, so entry i that is not an erase has
        // its data in BatchTempName(i). EndSaveBatch relies on this.
        if (write.error == DOS_OK) batch.files[batch.count++] = SaveBatchFile{fileName, false};
    } else if (write.error == DOS_OK) {
        write.error = DosRename(SAVE_TEMP_FILE, fileName);
    }
    if (write.error != DOS_OK) DosErase(SAVE_TEMP_FILE);
    return write.error;
}

// Clears the whole batch, including the notReplaced text of the last one. Each call needs its
// EndSaveBatch, since entries still listed would be forgotten.
void BeginSaveBatch() {
    songFiles.saveBatch = SaveBatch{};
    songFiles.saveBatch.open = true;
}

// Erases a file of a batch, or keeps it for EndSaveBatch.
static int EraseInBatch(const std::string& fileName) {
    SaveBatch& batch = songFiles.saveBatch;
    if (!batch.open || batch.count >= SAVE_BATCH_FILES) return DosErase(fileName.c_str());
    // Takes up an index without a temporary file, so the numbers on disk can have gaps. DOS_OK
    // means only that the erase is listed; its result comes from EndSaveBatch.
    batch.files[batch.count++] = SaveBatchFile{fileName, true};
    return DOS_OK;
}

// With firstError set, drops the temporary files, leaves the listed targets alone and returns that
// error. Otherwise it handles the entries in order and goes on after a failure: if the second of
// three fails, the first and third are still replaced, notReplaced names the second, and its error
// is returned.
int EndSaveBatch(int firstError) {
    SaveBatch& batch = songFiles.saveBatch;
    batch.open = false;
    int error = firstError;
    std::string notReplaced;
    for (int i = 0; i < batch.count; ++i) {
        const SaveBatchFile& file = batch.files[i];
        const std::string temp = BatchTempName(i);
        if (firstError != DOS_OK) {
            if (!file.erase) DosErase(temp.c_str());
            continue;
        }
        const int done = file.erase ? DosErase(file.target.c_str())
                                    : DosRename(temp.c_str(), file.target.c_str());
        if (done == DOS_OK) continue;
        if (!file.erase) DosErase(temp.c_str());
        if (error == DOS_OK) error = done;
        if (!notReplaced.empty()) notReplaced += ' ';
        for (char c : file.target)
            notReplaced += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    if (notReplaced.size() >= NOT_REPLACED_TEXT) {
        // Leaves room for the three dots and the closing zero: a limit of 64 would give 60 + 3 +
        // 1.
        notReplaced.resize(NOT_REPLACED_TEXT - 4);
        notReplaced += "...";
    }
    std::snprintf(batch.notReplaced, sizeof batch.notReplaced, "%s", notReplaced.c_str());
    batch.count = 0;
    return error;
}

// --- Track header records ---

void EncodeTrackHeader(const TrackHeader& h, uint8_t* b) {
    // Stored byte by byte, low byte first, so the record does not depend on the struct's layout:
    // barCount 300 becomes 2C 01. The buffer must hold 34 bytes, as the reserved field ends at
    // b[33].
    b[0] = h.comment.length;
    std::memcpy(b + 1, h.comment.text.data(), COMMENT_LENGTH);
    b[21] = h.channel;
    b[22] = h.program;
    b[23] = h.quantize;
    b[24] = h.loop;
    b[25] = h.mute;
    b[26] = h.solo;
    b[27] = static_cast<uint8_t>(h.barCount);
    b[28] = static_cast<uint8_t>(h.barCount >> 8);
    b[29] = static_cast<uint8_t>(h.transpose);
    for (int i = 0; i < 4; ++i) b[30 + i] = static_cast<uint8_t>(h.reserved >> (8 * i));
}

// Takes the values as they are. Until RepairTrackHeader has run, the comment length may exceed the
// text and the channel may be above 15.
void DecodeTrackHeader(const uint8_t* b, TrackHeader& h) {
    h.comment.length = b[0];
    std::memcpy(h.comment.text.data(), b + 1, COMMENT_LENGTH);
    h.channel = b[21];
    h.program = b[22];
    h.quantize = b[23];
    h.loop = b[24];
    h.mute = b[25];
    h.solo = b[26];
    h.barCount = static_cast<uint16_t>(b[27] | (b[28] << 8));
    h.transpose = static_cast<int8_t>(b[29]);
    h.reserved = 0;
    for (int i = 0; i < 4; ++i) h.reserved |= uint32_t(b[30 + i]) << (8 * i);
}

static void RepairFlag(uint8_t& flag, const char* name, const std::string& file, int slot,
                       int& repairs) {
    if (flag <= 1) return;
    ReportRepair(file, "track %d: %s flag %u, set to 1", slot + 1, name, flag);
    flag = 1;
    ++repairs;
}

// Returns the number of fields changed, 0 when the header was in order. Each report is made before
// its field is changed, so that it can show the old value; tracks and channels are shown counting
// from 1.
int RepairTrackHeader(TrackHeader& h, const std::string& file, int slot) {
    int repairs = 0;
    if (h.comment.length > COMMENT_LENGTH) {
        ReportRepair(file, "track %d: comment length %u, cut to %d", slot + 1, h.comment.length,
                     COMMENT_LENGTH);
        h.comment.length = COMMENT_LENGTH;
        ++repairs;
    }
    if (h.channel >= MIDI_CHANNELS) {
        ReportRepair(file, "track %d: channel %u, set to %u", slot + 1, h.channel + 1u,
                     (h.channel & 0x0Fu) + 1u);
        // Keeps the low four bits: a stored 18 is reported as channel 19 and becomes 2, shown as
        // channel 3.
        h.channel &= 0x0F;
        ++repairs;
    }
    if (h.program > 127) {
        ReportRepair(file, "track %d: program %u, set to %u", slot + 1, h.program,
                     h.program & 0x7Fu);
        h.program &= 0x7F;
        ++repairs;
    }
    if (h.quantize >= QUANTIZE_STEPS) {
        ReportRepair(file, "track %d: quantize index %u, set to 0 (none)", slot + 1, h.quantize);
        h.quantize = 0;
        ++repairs;
    }
    RepairFlag(h.loop, "LOOP", file, slot, repairs);
    RepairFlag(h.mute, "MUTE", file, slot, repairs);
    RepairFlag(h.solo, "SOLO", file, slot, repairs);
    if (h.reserved != 0) {
        ReportRepair(file, "track %d: reserved bytes not zero, cleared", slot + 1);
        h.reserved = 0;
        ++repairs;
    }
    return repairs;
}

// --- Signature file ---

constexpr uint8_t MIN_TEMPO = 8;
constexpr uint8_t MAX_TEMPO = 240;

// Appends the records to the signature list in the model. Without a file that can be opened, the
// list stays as it was.
void LoadSignatureFile(const SongName& name) {
    std::string fileName = SongFileName(name, ".sig");
    if (fileName.empty()) return;
    DosFile file;
    if (DosOpen(fileName.c_str(), DosOpenMode::READ, SIGNATURE_RECORD_BYTES, file) != DOS_OK) {
        return;
    }
    uint8_t record[SIGNATURE_RECORD_BYTES];
    uint16_t lastBar = 0;
    for (uint32_t index = 1; !DosEof(file); ++index) {
        uint32_t read = 0;
        if (DosRead(file, record, 1, read) != DOS_OK || read != 1) {
            ReportRepair(fileName, "record %u is not whole: ignored", index);
            break;
        }
        uint16_t bar = static_cast<uint16_t>(record[0] | (record[1] << 8));
        uint8_t numerator = record[2];
        uint8_t denominator = record[3];
        uint8_t tempo = record[4];
        // lastBar 0 means that no record has been accepted yet. The list must start at bar 1 and
        // rise: bars 3, 5, 5, 9 are loaded as 1, 5, 9.
        if (lastBar == 0 && bar != 1) {
            ReportRepair(fileName, "record 1 starts at bar %u, set to bar 1", bar);
            bar = 1;
        } else if (lastBar != 0 && bar <= lastBar) {
            ReportRepair(fileName, "record %u: bar %u does not follow bar %u: skipped", index, bar,
                         lastBar);
            continue;
        }
        // A zero would divide bar and beat arithmetic by zero or make bars of no time.
        if (numerator == 0) {
            ReportRepair(fileName, "record %u: numerator 0, set to 4", index);
            numerator = 4;
        }
        if (denominator == 0) {
            ReportRepair(fileName, "record %u: denominator 0, set to 4", index);
            denominator = 4;
        }
        if (tempo < MIN_TEMPO || tempo > MAX_TEMPO) {
            uint8_t fixed = tempo < MIN_TEMPO ? MIN_TEMPO : MAX_TEMPO;
            ReportRepair(fileName, "record %u: tempo %u, set to %u", index, tempo, fixed);
            tempo = fixed;
        }
        // When no node can be added, loading ends with the records before it kept, and the file is
        // still closed below.
        if (AppendSignature(bar, numerator, denominator, tempo) == nullptr) break;
        lastBar = bar;
    }
    DosClose(file);
}

int WriteSignatureFile(const SongName& name) {
    std::string fileName = SongFileName(name, ".sig");
    if (fileName.empty()) return DOS_ACCESS_DENIED;
    if (songModel.signatureList == nullptr) {
        // An empty list is stored as no file at all, so an old one is erased; in an open batch
        // with room this waits for EndSaveBatch.
        return FileExists(fileName.c_str()) ? EraseInBatch(fileName) : DOS_OK;
    }
    SafeWrite write;
    if (BeginSafeWrite(write) != DOS_OK) return write.error;
    for (const SignatureNode* s = songModel.signatureList; s != nullptr; s = s->next) {
        // Zeroed first, so any record bytes past the five set here are written as 0.
        uint8_t record[SIGNATURE_RECORD_BYTES] = {};
        record[0] = static_cast<uint8_t>(s->bar);
        record[1] = static_cast<uint8_t>(s->bar >> 8);
        record[2] = s->numerator;
        record[3] = s->denominator;
        record[4] = s->tempo;
        SafeWriteBytes(write, record, sizeof record);
    }
    return FinishSafeWrite(write, fileName.c_str());
}

// Erases at once, even while a batch is open, and ignores errors. The event files are left in
// place.
void EraseSongFiles(const SongName& name) {
    for (const char* extension : {".SIG", ".TRK"}) {
        std::string fileName = SongFileName(name, extension);
        if (!fileName.empty() && FileExists(fileName.c_str())) DosErase(fileName.c_str());
    }
}
