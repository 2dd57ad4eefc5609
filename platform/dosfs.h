// DOS file services: drives A:-F:, paths with '\', names matched without
// regard to case, files of fixed-size records, 2048-byte blocks, directory
// search. Every operation returns an error number (0 = success) in the
// numbering the program reports as its exit code.
//
// Each drive is a host directory; a path can never leave its drive's root,
// whatever ".." or separators it holds. Drive C: is the start directory
// unless mapped otherwise.
#pragma once

#include <cstdint>
#include <string>

enum DosError : int {
    DOS_OK = 0,
    DOS_FILE_NOT_FOUND = 2,
    DOS_PATH_NOT_FOUND = 3,
    DOS_TOO_MANY_FILES = 4,
    DOS_ACCESS_DENIED = 5,
    DOS_INVALID_HANDLE = 6,
    DOS_INVALID_DRIVE = 15,
    DOS_NOT_SAME_DEVICE = 17,  // a rename from one drive to another
    DOS_NO_MORE_FILES = 18,
    DOS_READ_ERROR = 100,   // a read past the end of the file
    DOS_WRITE_ERROR = 101,  // the disk is full
    DOS_FILE_NOT_OPEN = 103,
    DOS_WRITE_PROTECTED = 150,  // a read-only file system
    DOS_CRITICAL_ERROR = 152,   // the host reported a hardware fault
};

enum class DosOpenMode : uint8_t {
    READ,       // existing file, reading
    WRITE,      // created or truncated, writing
    READ_WRITE  // existing file, both
};

struct DosFile {
    int handle = -1;          // -1: not open
    uint16_t recordSize = 1;  // as given to DosOpen; later changes have no effect
};

constexpr uint32_t DOS_BLOCK_SIZE = 2048;
constexpr int DOS_MAX_OPEN_FILES = 16;

// Opening a DosFile that is still open closes it first. A record size of 0
// is refused (DOS_ACCESS_DENIED).
int DosOpen(const char* path, DosOpenMode mode, uint16_t recordSize, DosFile& file);
int DosClose(DosFile& file);
// Reads count whole records; fewer at the end of the file sets recordsRead
// and returns DOS_READ_ERROR (a partial record is not delivered).
int DosRead(DosFile& file, void* buffer, uint32_t count, uint32_t& recordsRead);
// Reads up to count bytes (a 2048-byte block read; short at the end).
int DosReadBytes(DosFile& file, void* buffer, uint32_t count, uint32_t& bytesRead);
int DosWrite(DosFile& file, const void* buffer, uint32_t count);  // count records
int DosSeek(DosFile& file, uint32_t record);
bool DosEof(DosFile& file);
int DosFileSizeRecords(DosFile& file, uint32_t& records);

int DosErase(const char* path);
int DosRename(const char* oldPath, const char* newPath);  // replaces newPath
int DosMkDir(const char* path);
int DosChDir(const char* path);  // may name a drive: changes that drive's directory
int DosSetDrive(char letter);    // 'A'-'F'
char DosGetDrive();
// The current directory of the current drive, as "C:\SONGS" (root "C:\").
std::string DosGetCurrentDir();
bool DosFileExists(const char* path);
bool DosDirectoryExists(const char* path);

constexpr uint8_t DOS_ATTR_DIRECTORY = 0x10;

struct DosSearch {
    std::string name;  // upper case, 8.3
    uint8_t attributes = 0;
    uint32_t size = 0;
    // private to the search
    std::string hostDirectory;
    std::string pattern;
    uint8_t wanted = 0;
    int nextIndex = 0;
    int drive = -1;
    bool atRoot = true;
};
// Pattern with DOS wildcards ("*.", "*.KAL"); with DOS_ATTR_DIRECTORY in
// attributes, directories are found too (and "." and ".." below the root).
// Entries come in name order; host names that are no 8.3 name are skipped.
int DosFindFirst(const char* pattern, uint8_t attributes, DosSearch& search);
int DosFindNext(DosSearch& search);

// Machine side.
// Maps a drive to a host directory, its current directory at its root. A
// path that is not an existing directory (or "") leaves the drive unmapped.
void DosMapDrive(char letter, const std::string& hostPath);
void DosResetDrives();  // no drives, C: current, every file closed
// The host path a DOS path stands for ("" when the drive is not mapped or the
// path does not resolve inside its drive).
std::string DosHostPath(const char* dosPath);
