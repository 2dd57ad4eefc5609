// DOS file services on host directories: the drives, files of records and
// blocks, directories and searches. Paths are resolved in dosfs_paths.cpp,
// host calls made in dosfs_host.cpp.

#include "platform/dosfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/cp437.h"
#include "platform/dosfs_internal.h"
#include "platform/pic.h"

using namespace dosfs_detail;

namespace {

// Returns the slot behind a DosFile, or null with error set. A handle is serial * 16 + slot, so
// handle 50 selects slot 50 % 16 = 2, and the full comparison then rejects a copy from an earlier
// serial. DosOpen starts serials at 1, so the smallest real handle is 16.
DosOpenFile* LiveFile(const DosFile& file, int& error) {
    if (file.handle == -1) {
        error = DOS_FILE_NOT_OPEN;
        return nullptr;
    }
    error = DOS_INVALID_HANDLE;
    // Must come before the modulo: a negative handle would give a negative array index.
    if (file.handle < 0) return nullptr;
    DosOpenFile& slot = dosState.files[file.handle % DOS_MAX_OPEN_FILES];
    if (slot.handle != file.handle) return nullptr;
    error = DOS_OK;
    return &slot;
}

// On false, errno still holds the failed call's error, which DosRead passes to DosErrorFor.
bool FileSizeAndPosition(int fd, uint64_t& size, uint64_t& position) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    off_t pos = lseek(fd, 0, SEEK_CUR);
    if (pos < 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    position = static_cast<uint64_t>(pos);
    return true;
}

// One entry a search may report.
struct SearchCandidate {
    std::string dosName;  // upper case, code page 437
    std::string hostName;
    bool dotEntry = false;
};

}  // namespace

void DosResetDrives() {
    // The descriptors exist only in these slots, so they are closed before the state is
    // overwritten. Plain close() is used here, not HostClose. The assignment below also clears the
    // held directory listing, a pending injected error and the serial counter.
    for (DosOpenFile& slot : dosState.files)
        if (slot.handle != -1) close(slot.fd);
    dosState = DosState{};
}

void DosMapDrive(char letter, const std::string& hostPath) {
    int drive = DriveIndex(letter);
    if (drive < 0) return;
    DosDrive& d = dosState.drives[drive];
    // Cleared before the checks, so each early return below leaves the drive unmapped and an old
    // current directory never survives a remap.
    d = DosDrive{};
    std::string real;
    struct stat st;
    if (hostPath.empty() || !RealPath(hostPath, real) || stat(real.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode))
        return;
    // Both forms of the root are kept: DosHostPath builds on hostRoot as it was given, while path
    // resolution and the containment checks need realRoot, since they compare paths with symlinks
    // resolved.
    d.mapped = true;
    d.hostRoot = hostPath;
    d.realRoot = real;
}

// A final name that does not exist yet still gives a path, because ResolvePath adds the wanted
// name to hostNames. Existing names appear in their on-disk spelling.
std::string DosHostPath(const char* dosPath) {
    ResolvedPath p;
    if (ResolvePath(dosPath, PathUse::FILE, p) != DOS_OK) return "";
    std::string host = dosState.drives[p.drive].hostRoot;
    for (const std::string& name : p.hostNames) host = JoinHost(host, name);
    return host;
}

int DosOpen(const char* path, DosOpenMode mode, uint16_t recordSize, DosFile& file) {
    int ignored = 0;
    // Only a handle that still matches its slot is closed; a stale copy must not close the file
    // that now holds the slot. An error from this close is dropped.
    if (LiveFile(file, ignored)) DosClose(file);
    // Set before the first check that can fail, so every error return leaves the DosFile marked as
    // not open.
    file.handle = -1;
    file.recordSize = recordSize;
    if (recordSize == 0) return DOS_ACCESS_DENIED;
    // The slot is looked for before the path is touched, so a full table cannot lead to a file
    // being created or truncated by O_CREAT | O_TRUNC.
    auto slot = std::find_if(dosState.files.begin(), dosState.files.end(),
                             [](const DosOpenFile& f) { return f.handle == -1; });
    if (slot == dosState.files.end()) return DOS_TOO_MANY_FILES;

    ResolvedPath p;
    if (int error = ResolvePath(path, PathUse::FILE, p)) return error;
    if (p.isRoot || (p.exists && !p.isRegular)) return DOS_ACCESS_DENIED;
    if (!p.exists && mode != DosOpenMode::WRITE) return DOS_FILE_NOT_FOUND;

    // O_NOFOLLOW on the resolved real path: a symlink put in its place since
    // resolution is refused. O_NONBLOCK until the type is known: a FIFO
    // must not hang the open.
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    switch (mode) {
        case DosOpenMode::READ:
            flags |= O_RDONLY;
            break;
        case DosOpenMode::WRITE:
            flags |= O_RDWR | O_CREAT | O_TRUNC;
            break;
        case DosOpenMode::READ_WRITE:
            flags |= O_RDWR;
            break;
    }
    // Only steers the error mapping: with EIO, MODIFY sets the write bit in the critical-error
    // registers and LOOKUP leaves it clear.
    HostOp op = mode == DosOpenMode::READ ? HostOp::LOOKUP : HostOp::MODIFY;
    // An existing entry is opened by its resolved target, since O_NOFOLLOW would refuse a symlink
    // inside the drive if its own path were used. A new file has no target yet and takes its path
    // in the parent directory.
    int fd = HostOpen(p.exists ? p.targetReal : EntryPath(p), flags);
    if (fd < 0) return DosErrorFor(errno, op, p.drive, DOS_FILE_NOT_FOUND);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return DOS_ACCESS_DENIED;
    }
    int index = static_cast<int>(slot - dosState.files.begin());
    // With serial 3 and slot 2 the handle is 3 * 16 + 2 = 50. The serial runs from 1 to 1048576
    // and then returns to 1, which keeps handles positive and well within int.
    slot->handle = dosState.nextSerial * DOS_MAX_OPEN_FILES + index;
    dosState.nextSerial = dosState.nextSerial % (1 << 20) + 1;
    slot->fd = fd;
    slot->drive = p.drive;
    slot->recordSize = recordSize;
    file.handle = slot->handle;
    return DOS_OK;
}

int DosClose(DosFile& file) {
    int error = DOS_OK;
    DosOpenFile* f = LiveFile(file, error);
    if (!f) return error;
    // Drive and errno are saved because the slot is reset before the error is mapped. The slot is
    // freed even when the close fails, since HostClose gives up the descriptor in either case.
    int drive = f->drive;
    int result = HostClose(f->fd);
    int err = errno;
    *f = DosOpenFile{};
    file.handle = -1;
    return result == 0 ? DOS_OK : DosErrorFor(err, HostOp::WRITE, drive, DOS_INVALID_HANDLE);
}

int DosRead(DosFile& file, void* buffer, uint32_t count, uint32_t& recordsRead) {
    recordsRead = 0;
    int error = DOS_OK;
    DosOpenFile* f = LiveFile(file, error);
    if (!f) return error;
    uint64_t size = 0, position = 0;
    if (!FileSizeAndPosition(f->fd, size, position))
        return DosErrorFor(errno, HostOp::READ, f->drive, DOS_READ_ERROR);
    // Only whole records are read into the buffer; a partial last record is
    // passed over, so that the file ends up at its end.
    uint64_t available = size > position ? size - position : 0;
    // For a 100-byte file with 30-byte records read from the start with count 5, this is min(5,
    // 100 / 30) = 3. So 90 bytes are read, recordsRead is 3, the position moves to 100 and
    // DOS_READ_ERROR is returned.
    uint64_t records = std::min<uint64_t>(count, available / f->recordSize);
    int64_t got = HostReadFully(f->fd, buffer, records * f->recordSize);
    if (got < 0) return DosErrorFor(errno, HostOp::READ, f->drive, DOS_READ_ERROR);
    // Divided again rather than taken from records, because the file may have become shorter since
    // its size was read.
    recordsRead = static_cast<uint32_t>(static_cast<uint64_t>(got) / f->recordSize);
    // A count of 0 succeeds here, even at the end of the file.
    if (recordsRead == count) return DOS_OK;
    // A position already at or past the end stays where it is; it is not pulled back to the size.
    if (size > position) lseek(f->fd, static_cast<off_t>(size), SEEK_SET);
    return DOS_READ_ERROR;
}

// Works in bytes from the current position and ignores the record size. Unlike DosRead, a short
// read is a success, and bytesRead is 0 at the end of the file.
int DosReadBytes(DosFile& file, void* buffer, uint32_t count, uint32_t& bytesRead) {
    bytesRead = 0;
    int error = DOS_OK;
    DosOpenFile* f = LiveFile(file, error);
    if (!f) return error;
    int64_t got = HostReadFully(f->fd, buffer, count);
    if (got < 0) return DosErrorFor(errno, HostOp::READ, f->drive, DOS_READ_ERROR);
    bytesRead = static_cast<uint32_t>(got);
    return DOS_OK;
}

int DosWrite(DosFile& file, const void* buffer, uint32_t count) {
    int error = DOS_OK;
    DosOpenFile* f = LiveFile(file, error);
    if (!f) return error;
    // The size is multiplied as size_t, because count times a record size of up to 65535 can
    // exceed 32 bits.
    if (!HostWriteFully(f->fd, buffer, static_cast<size_t>(count) * f->recordSize))
        return DosErrorFor(errno, HostOp::WRITE, f->drive, DOS_WRITE_ERROR);
    return DOS_OK;
}

int DosSeek(DosFile& file, uint32_t record) {
    int error = DOS_OK;
    DosOpenFile* f = LiveFile(file, error);
    if (!f) return error;
    // As DOS, a position past the end is allowed; a write there extends the file.
    off_t offset = static_cast<off_t>(static_cast<uint64_t>(record) * f->recordSize);
    if (lseek(f->fd, offset, SEEK_SET) < 0)
        return DosErrorFor(errno, HostOp::READ, f->drive, DOS_READ_ERROR);
    return DOS_OK;
}

// A file that is not open, or whose position cannot be read, counts as at its end, so a read loop
// stops. Bytes of a partial last record count as data: at position 90 of 100 this is false,
// although DosRead has no whole 30-byte record left to deliver.
bool DosEof(DosFile& file) {
    int error = DOS_OK;
    DosOpenFile* f = LiveFile(file, error);
    uint64_t size = 0, position = 0;
    if (!f || !FileSizeAndPosition(f->fd, size, position)) return true;
    return position >= size;
}

// Rounds down, so 100 bytes in 30-byte records count as 3.
int DosFileSizeRecords(DosFile& file, uint32_t& records) {
    records = 0;
    int error = DOS_OK;
    DosOpenFile* f = LiveFile(file, error);
    if (!f) return error;
    struct stat st;
    if (fstat(f->fd, &st) != 0) return DosErrorFor(errno, HostOp::READ, f->drive, DOS_READ_ERROR);
    records = static_cast<uint32_t>(
        std::min<uint64_t>(static_cast<uint64_t>(st.st_size) / f->recordSize, UINT32_MAX));
    return DOS_OK;
}

int DosErase(const char* path) {
    ResolvedPath p;
    if (int error = ResolvePath(path, PathUse::FILE, p)) return error;
    if (!p.exists) return DOS_FILE_NOT_FOUND;
    if (p.isRoot || p.isDirectory) return DOS_ACCESS_DENIED;
    // The entry itself goes: erasing a symlink leaves what it points to.
    if (HostUnlink(EntryPath(p)) != 0)
        return DosErrorFor(errno, HostOp::MODIFY, p.drive, DOS_FILE_NOT_FOUND);
    return DOS_OK;
}

int DosRename(const char* oldPath, const char* newPath) {
    ResolvedPath from, to;
    if (int error = ResolvePath(oldPath, PathUse::FILE, from)) return error;
    if (!from.exists) return DOS_FILE_NOT_FOUND;
    if (from.isRoot || from.isDirectory) return DOS_ACCESS_DENIED;
    // A target that merely does not exist is no error from ResolvePath. DOS_FILE_NOT_FOUND here
    // means an empty or malformed new name, and is changed so that it is not taken for a missing
    // source.
    if (int error = ResolvePath(newPath, PathUse::FILE, to))
        return error == DOS_FILE_NOT_FOUND ? DOS_ACCESS_DENIED : error;
    if (to.drive != from.drive) return DOS_NOT_SAME_DEVICE;
    if (to.isRoot || (to.exists && to.isDirectory)) return DOS_ACCESS_DENIED;
    // Names match without regard to case, so renaming song.kal to SONG.KAL normally resolves to
    // the same entry and succeeds without changing the spelling on disk.
    if (EntryPath(to) == EntryPath(from)) return DOS_OK;
    // The new content reaches the disk before it replaces the old file, so
    // that a crash leaves one or the other.
    int fd = open(from.targetReal.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // The sync is best effort: a file that cannot be opened for reading is still renamed.
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    // Entry paths are used, so a symlink is itself renamed and its target stays in place.
    if (HostRename(EntryPath(from), EntryPath(to)) != 0)
        return DosErrorFor(errno, HostOp::MODIFY, from.drive, DOS_FILE_NOT_FOUND);
    return DOS_OK;
}

int DosMkDir(const char* path) {
    ResolvedPath p;
    if (int error = ResolvePath(path, PathUse::DIRECTORY, p)) return error;
    // Covers the root too, which ResolvePath reports as existing.
    if (p.exists) return DOS_ACCESS_DENIED;
    if (HostMkdir(EntryPath(p)) != 0)
        return DosErrorFor(errno, HostOp::MODIFY, p.drive, DOS_PATH_NOT_FOUND);
    return DOS_OK;
}

int DosChDir(const char* path) {
    ResolvedPath p;
    if (int error = ResolvePath(path, PathUse::DIRECTORY, p)) return error;
    if (!p.exists || !p.isDirectory) return DOS_PATH_NOT_FOUND;
    // Stored as on-disk host names, empty for the root. ResolvePath walks them again for each
    // relative path, so a directory removed later shows up as an error there. The current drive
    // does not change.
    dosState.drives[p.drive].currentDir = p.hostNames;
    return DOS_OK;
}

int DosSetDrive(char letter) {
    int drive = DriveIndex(letter);
    if (!DriveMapped(drive)) return DOS_INVALID_DRIVE;
    dosState.currentDrive = drive;
    return DOS_OK;
}

char DosGetDrive() {
    return static_cast<char>('A' + dosState.currentDrive);
}

// The stored names are UTF-8, so each is converted before it is upper-cased: Songs and Old on
// drive C: give C:\SONGS\OLD.
std::string DosGetCurrentDir() {
    std::string text = std::string(1, DosGetDrive()) + ":\\";
    const std::vector<std::string>& names = dosState.drives[dosState.currentDrive].currentDir;
    for (size_t i = 0; i < names.size(); ++i) {
        // The root text already ends in a backslash, so the first name gets none.
        if (i > 0) text += '\\';
        text += DosUpper(Utf8ToCp437(names[i]));
    }
    return text;
}

// Any resolution error, such as an unmapped drive or a link leading out of the drive, reads as
// false.
bool DosFileExists(const char* path) {
    ResolvedPath p;
    return ResolvePath(path, PathUse::FILE, p) == DOS_OK && p.exists && p.isRegular;
}

bool DosDirectoryExists(const char* path) {
    ResolvedPath p;
    return ResolvePath(path, PathUse::DIRECTORY, p) == DOS_OK && p.exists && p.isDirectory;
}

int DosFindFirst(const char* pattern, uint8_t attributes, DosSearch& search) {
    // Reset first, so that after a failed start hostDirectory is empty and DosFindNext reports no
    // more files.
    search = DosSearch{};
    ResolvedPath p;
    if (int error = ResolvePath(pattern, PathUse::SEARCH, p))
        return error == DOS_FILE_NOT_FOUND ? DOS_NO_MORE_FILES : error;
    // A path ending in a separator, such as C:\SONGS\, names no pattern.
    if (p.pattern.empty()) return DOS_NO_MORE_FILES;
    search.hostDirectory = p.targetReal;
    // Expanded once for the whole search: *.KAL becomes eight '?' and KAL, while "*." becomes
    // eight '?' and three blanks, which matches only names without an extension.
    search.pattern = FcbForm(p.pattern, true);
    search.wanted = attributes;
    search.drive = p.drive;
    search.atRoot = p.isRoot;
    return DosFindNext(search);
}

// Each call lists the directory again and goes on from nextIndex in the
// sorted list of matching names; only the entry reported is examined.
int DosFindNext(DosSearch& search) {
    // FcbMatches reads eleven characters without checking the length, so any other pattern size
    // stops here.
    if (search.hostDirectory.empty() || search.pattern.size() != 11) return DOS_NO_MORE_FILES;
    if (!DriveMapped(search.drive)) return DOS_INVALID_DRIVE;
    const DosDrive& d = dosState.drives[search.drive];
    std::string dir;
    // Checked on every call, because the directory may have been removed or replaced by a link out
    // of the drive since the last one.
    if (!RealPath(search.hostDirectory, dir) || !IsInside(dir, d.realRoot))
        return DOS_PATH_NOT_FOUND;

    bool wantDirectories = (search.wanted & DOS_ATTR_DIRECTORY) != 0;
    std::vector<SearchCandidate> candidates;
    if (!search.atRoot && wantDirectories) {
        for (const char* dot : {".", ".."})
            if (FcbMatches(search.pattern, FcbForm(dot, false)))
                candidates.push_back({dot, "", true});
    }
    // The dot entries stay at the front; only what follows them is sorted and cleared of
    // duplicates.
    size_t dotCount = candidates.size();
    DIR* handle = TakeInjectedError() ? nullptr : opendir(dir.c_str());
    if (!handle) return DosErrorFor(errno, HostOp::LOOKUP, search.drive, DOS_PATH_NOT_FOUND);
    // readdir returns null both at the end and on an error, and only errno tells them apart.
    errno = 0;
    while (dirent* entry = readdir(handle)) {
        std::string hostName = entry->d_name;
        std::string cp437 = Utf8ToCp437(hostName);
        // This also drops the host's own "." and "..", whose part before the first dot is empty,
        // so they cannot appear twice.
        if (!IsShortName(cp437)) continue;
        std::string dosName = DosUpper(cp437);
        if (FcbMatches(search.pattern, FcbForm(dosName, false)))
            candidates.push_back({dosName, hostName, false});
    }
    int err = errno;
    closedir(handle);
    if (err != 0) return DosErrorFor(err, HostOp::LOOKUP, search.drive, DOS_PATH_NOT_FOUND);
    auto named = candidates.begin() + static_cast<std::ptrdiff_t>(dotCount);
    std::sort(named, candidates.end(), [](const SearchCandidate& a, const SearchCandidate& b) {
        return a.dosName != b.dosName ? a.dosName < b.dosName : a.hostName < b.hostName;
    });
    // Host names that differ only in case are one DOS name: the first stays,
    // the one a path of that name resolves to.
    candidates.erase(std::unique(named, candidates.end(),
                                 [](const SearchCandidate& a, const SearchCandidate& b) {
                                     return a.dosName == b.dosName;
                                 }),
                     candidates.end());

    // nextIndex is a position in the finished list, dot entries included. With ".", ".." and
    // A.KAL, reporting ".." at index 1 stores 2, and the next call starts at A.KAL.
    for (size_t i = static_cast<size_t>(std::max(search.nextIndex, 0)); i < candidates.size();
         ++i) {
        const SearchCandidate& c = candidates[i];
        uint8_t attributes = DOS_ATTR_DIRECTORY;
        uint32_t size = 0;
        if (!c.dotEntry) {
            std::string real;
            struct stat st;
            // Dangling links and links leading out of the drive are passed over, and the search
            // goes on with the next name.
            if (!RealPath(JoinHost(dir, c.hostName), real) || !IsInside(real, d.realRoot) ||
                stat(real.c_str(), &st) != 0)
                continue;
            // Regular files are reported whatever attributes were asked for; directories only on
            // request. Other kinds, such as FIFOs and devices, are skipped.
            if (S_ISDIR(st.st_mode)) {
                if (!wantDirectories) continue;
            } else if (S_ISREG(st.st_mode)) {
                attributes = 0;
                size = static_cast<uint32_t>(
                    std::min<uint64_t>(static_cast<uint64_t>(st.st_size), UINT32_MAX));
            } else {
                continue;
            }
        }
        search.name = c.dosName;
        search.attributes = attributes;
        search.size = size;
        search.nextIndex = static_cast<int>(i + 1);
        return DOS_OK;
    }
    // Further calls start at the end of the list, so a finished search keeps reporting no more
    // files while the directory stays the same.
    search.nextIndex = static_cast<int>(candidates.size());
    return DOS_NO_MORE_FILES;
}
