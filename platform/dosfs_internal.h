// Private to platform/: the DOS file services' shared parts, and a fault
// seam for their tests.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dosfs.h"

// The next host call that acts on a file or directory (open, read, write,
// close, mkdir, unlink, rename, the listing of a directory search) fails with
// errnoValue, once; the lookups of path resolution are not affected. 0 clears
// it. Lets tests produce EIO or EROFS deterministically.
void DosInjectHostError(int errnoValue);
// The clock that tells whether a directory has settled runs this many
// seconds ahead, so that tests can have a listing kept at once.
void DosSetListingClockAhead(int seconds);

// What the DOS file services' own files share: the drives and open files,
// the host calls, and the resolution of DOS paths to host paths.
namespace dosfs_detail {

constexpr int DRIVE_COUNT = 6;  // A: to F:
constexpr int DRIVE_C = 2;

struct DosDrive {
    bool mapped = false;
    std::string hostRoot;                 // as mapped
    std::string realRoot;                 // symlinks resolved
    std::vector<std::string> currentDir;  // host names below the root
};

struct DosOpenFile {
    int handle = -1;  // as handed to the program; -1: slot free
    int fd = -1;
    int drive = 0;
    uint16_t recordSize = 1;
};

// The names of one host directory by their DOS form, so that a name that is
// not there in its own case is not looked for by reading the directory each
// time (a library check asks for every song's missing files). It stands
// while the directory's identity and times are those it was read with.
struct DirectoryListing {
    std::string dir;  // host path as looked up; "" when none is held
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{}, changed{};
    // (DosKey, host name), sorted: the first of a key is its first name in byte order.
    std::vector<std::pair<std::string, std::string>> names;
};

struct DosState {
    std::array<DosDrive, DRIVE_COUNT> drives;
    int currentDrive = DRIVE_C;
    std::array<DosOpenFile, DOS_MAX_OPEN_FILES> files;
    // Handles carry a serial above the slot number, so a stale copy of a
    // closed DosFile never reaches the file that took its slot.
    int nextSerial = 1;
    int injectedErrno = 0;
    DirectoryListing listing;
    int listingClockAhead = 0;  // seconds
};

extern DosState dosState;

// What a host call was doing, for the critical-error registers and for the
// DOS number of an ordinary failure.
enum class HostOp : uint8_t { LOOKUP, READ, WRITE, MODIFY };

int RaiseCriticalError(HostOp op, int drive);
// The DOS error for a failed host call; missingError is what ENOENT means here.
int DosErrorFor(int err, HostOp op, int drive, int missingError);
// A failed lookup of path resolution: a hardware fault is a critical error,
// anything else means the path leads nowhere (fallback).
int LookupFailure(int err, int drive, int fallback);
// Host calls that act on files; each honours the test seam.
bool TakeInjectedError();
int HostOpen(const std::string& path, int flags);
int HostClose(int fd);
int64_t HostReadFully(int fd, void* buffer, size_t count);  // -1 on an error
bool HostWriteFully(int fd, const void* buffer, size_t count);
int HostMkdir(const std::string& path);
int HostUnlink(const std::string& path);
int HostRename(const std::string& from, const std::string& to);

// What a path names, once resolved inside its drive.
struct ResolvedPath {
    int drive = 0;
    bool isRoot = false;
    std::vector<std::string> hostNames;  // from the root, the final entry included
    std::string parentReal;              // real path of the directory holding the entry
    std::string entryName;               // host name: as on disk when it exists
    bool exists = false;
    bool isDirectory = false;
    bool isRegular = false;
    std::string targetReal;  // real path of the entry (or the root) when it exists
    std::string pattern;     // the last component, unresolved (searches)
};

enum class PathUse : uint8_t {
    FILE,       // the last component is a file name (may not exist yet)
    DIRECTORY,  // the last component is a directory name (may not exist yet)
    SEARCH      // the last component is a pattern, only its directory is resolved
};

bool RealPath(const std::string& path, std::string& real);
bool IsInside(const std::string& real, const std::string& root);
std::string JoinHost(const std::string& dir, const std::string& name);
char DosUpperChar(char c);
std::string DosUpper(std::string_view text);
std::string DosKey(const std::string& hostName);
bool IsInvalidNameChar(char c, bool allowWildcards);
bool NormalizeName(std::string& name);
bool IsShortName(const std::string& cp437Name);
std::string FcbForm(std::string_view name, bool isPattern);
bool FcbMatches(const std::string& pattern, const std::string& name);
int DriveIndex(char letter);
bool DriveMapped(int drive);
int ResolvePath(const char* path, PathUse use, ResolvedPath& out);
std::string EntryPath(const ResolvedPath& p);

}  // namespace dosfs_detail
