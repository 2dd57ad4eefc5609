// The files of a song N in the current directory: N.sig (signature list,
// 37-byte records), N.trk (track headers, 36-byte records) and N.000 to
// N.015 (the streams of slots 0 to 15).
//
// A song name becomes a file name only when it is one DOS can hold
// (IsSafeSongName); other songs are listed but no file is ever opened,
// created or erased for them. Every file is written to a temporary file of
// the same directory first and renamed over the old one, so a failed save
// leaves the old file whole.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dosfs.h"
#include "song/model.h"

constexpr int SIGNATURE_RECORD_BYTES = 37;
constexpr int TRACK_RECORD_BYTES = 36;
constexpr int TRACK_HEADER_BYTES = 34;  // bytes 2 to 35 of a track record
constexpr uint32_t EVENT_FILE_BLOCK_BYTES = 2048;
// The temporary file every save writes first.
constexpr const char* SAVE_TEMP_FILE = "KALSAVE.$$$";

// The loaders report every problem they repair here (kaltool check prints
// them); nothing is shown to the user.
using SongRepairListener = void (*)(const char* fileName, const char* problem);

// A save of several files (BeginSaveBatch ... EndSaveBatch): each file is
// written under a temporary name of its own, and only when all of them are
// written are they put in place.
constexpr int SAVE_BATCH_FILES = 20;  // 16 event files, N.trk, N.sig, index.kal
constexpr int NOT_REPLACED_TEXT = 48;
struct SaveBatchFile {
    std::string target;
    bool erase = false;  // the target goes (an empty signature list)
};
struct SaveBatch {
    bool open = false;
    int count = 0;
    SaveBatchFile files[SAVE_BATCH_FILES];
    // After a batch that could not put every file in place: their names.
    char notReplaced[NOT_REPLACED_TEXT] = {};
};

struct SongFileState {
    SongRepairListener repairListener = nullptr;
    uint32_t repairCount = 0;  // repairs reported since the count was last cleared
    SaveBatch saveBatch;
};
extern SongFileState songFiles;

void ReportRepair(const std::string& fileName, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// 1 to 8 characters that a DOS file name may hold (letters, digits and
// ! # $ % & ' ( ) - @ ^ _ ` { } ~), and not the name of a DOS device.
bool IsSafeSongName(const SongName& name);
bool IsSongNameCharacter(char c);
// "N.sig", "N.003": the file names of a song; "" for an unsafe name.
std::string SongFileName(const SongName& name, const char* extension);
std::string EventFileName(const SongName& name, int slot);

// The byte layout of the records (little-endian).
void EncodeTrackHeader(const TrackHeader& header, uint8_t* bytes);  // 34 bytes
void DecodeTrackHeader(const uint8_t* bytes, TrackHeader& header);
// Brings header fields into their ranges; reports each change. 0 when none.
int RepairTrackHeader(TrackHeader& header, const std::string& fileName, int slot);

bool FileExists(const char* fileName);
void LoadSignatureFile(const SongName& name);
void LoadTrackFiles(const SongName& name);
// The stream of one slot from the event file of the song in memory.
void LoadEventFile(int slot);
void LoadEventFileOf(const SongName& name, int slot);

// Writes the slot's event file, its record of the track header file and the
// signature file under songName; the slot leaves modifiedTracks. A free slot
// that is listed there (a deleted track) is saved by rewriting the track
// header file without its record. Returns a DOS error number,
// DOS_ACCESS_DENIED for an unsafe song name.
int SaveTrack(int slot);
int SaveTrackAs(int slot, const SongName& name);

// The pieces of a save, each written through the temporary file.
int WriteEventFile(const SongName& name, int slot);
// Rewrites N.trk: the records of the slots in slotMask (bit per slot) from
// their headers; the other records as they are, unless their slot is free
// (the track was deleted) or the record is not valid. An old N.trk that is
// there but cannot be read is left as it is, and its error returned.
int WriteTrackHeaderFile(const SongName& name, uint16_t slotMask);
// An empty list removes N.sig.
int WriteSignatureFile(const SongName& name);

void EraseSongFiles(const SongName& name);

// Writing a file through SAVE_TEMP_FILE.
struct SafeWrite {
    DosFile file;
    int error = 0;  // the first error; later writes are skipped
    uint32_t fill = 0;
    uint8_t buffer[EVENT_FILE_BLOCK_BYTES] = {};
};
int BeginSafeWrite(SafeWrite& write);
void SafeWriteBytes(SafeWrite& write, const void* bytes, uint32_t count);
// Renames the temporary file over fileName when every write succeeded; in a
// save batch it only keeps it, for EndSaveBatch.
int FinishSafeWrite(SafeWrite& write, const char* fileName);

// Opens a save batch: the files that FinishSafeWrite and WriteSignatureFile
// write or erase from now on wait for EndSaveBatch.
void BeginSaveBatch();
// firstError is the save's first error. When it is DOS_OK every waiting file
// is put in place (renamed over its old file, or the old file erased); when
// one cannot be, the others still are, its name goes into notReplaced and
// the first such error is returned. Otherwise nothing is replaced, every
// temporary file goes, and firstError is returned.
int EndSaveBatch(int firstError);
