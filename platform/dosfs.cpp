// DOS file services on host directories.
//
// A DOS path is made canonical first, as text: drive, that drive's current
// directory, "." and ".." (which stops at the root). It is then resolved from
// the drive root one component at a time against the host directory, without
// regard to case. Every directory on the way and the final entry must have a
// real path (symlinks resolved) under the real path of the drive root, so no
// path leaves its drive. Names are code page 437 on the DOS side and UTF-8 on
// the host, as a Linux vfat mount shows them.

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

namespace {

constexpr int DRIVE_COUNT = 6;  // A: to F:
constexpr int DRIVE_C = 2;

// INT 24h: AH bit 0 marks a write, DI holds the error code.
constexpr uint16_t CRITICAL_WRITE_OPERATION = 0x0100;
constexpr uint16_t CRITICAL_WRITE_PROTECTED = 0x00;
constexpr uint16_t CRITICAL_WRITE_FAULT = 0x0A;
constexpr uint16_t CRITICAL_READ_FAULT = 0x0B;
constexpr uint16_t CRITICAL_GENERAL_FAILURE = 0x0C;

// Characters no DOS file name holds, besides the control characters.
constexpr std::string_view INVALID_NAME_CHARS = "\"*+,/:;<=>?[\\]|";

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

struct DosState {
    std::array<DosDrive, DRIVE_COUNT> drives;
    int currentDrive = DRIVE_C;
    std::array<DosOpenFile, DOS_MAX_OPEN_FILES> files;
    // Handles carry a serial above the slot number, so a stale copy of a
    // closed DosFile never reaches the file that took its slot.
    int nextSerial = 1;
    int injectedErrno = 0;
};

// Constant-initialised: usable from any other file's static constructors.
constinit DosState dosState;

// What a host call was doing, for the critical-error registers and for the
// DOS number of an ordinary failure.
enum class HostOp : uint8_t { LOOKUP, READ, WRITE, MODIFY };

int RaiseCriticalError(int err, HostOp op, int drive) {
    CpuRegisters regs;
    bool write = op == HostOp::WRITE || op == HostOp::MODIFY || err == EROFS;
    regs.ax = static_cast<uint16_t>((write ? CRITICAL_WRITE_OPERATION : 0) | drive);
    if (err == EROFS)
        regs.di = CRITICAL_WRITE_PROTECTED;
    else if (op == HostOp::READ)
        regs.di = CRITICAL_READ_FAULT;
    else if (op == HostOp::WRITE)
        regs.di = CRITICAL_WRITE_FAULT;
    else
        regs.di = CRITICAL_GENERAL_FAILURE;
    // The handler's answer (ignore, retry, abort, fail) is not consulted:
    // the operation fails.
    CallInterruptVector(VECTOR_CRITICAL_ERROR, regs);
    return DOS_CRITICAL_ERROR;
}

// The DOS error for a failed host call; missingError is what ENOENT means here.
int DosErrorFor(int err, HostOp op, int drive, int missingError) {
    switch (err) {
        case EIO:
        case EROFS:
            return RaiseCriticalError(err, op, drive);
        case ENOENT:
            return missingError;
        case ENOTDIR:
        case ENAMETOOLONG:
            return DOS_PATH_NOT_FOUND;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return op == HostOp::WRITE ? DOS_WRITE_ERROR : DOS_ACCESS_DENIED;
        case EMFILE:
        case ENFILE:
            return DOS_TOO_MANY_FILES;
        case EXDEV:
            return DOS_NOT_SAME_DEVICE;
        case EACCES:
        case EPERM:
        case EEXIST:
        case EISDIR:
        case ELOOP:
        case ENOTEMPTY:
        case EBUSY:
        case EBADF:
            return DOS_ACCESS_DENIED;
        default:
            if (op == HostOp::READ) return DOS_READ_ERROR;
            if (op == HostOp::WRITE) return DOS_WRITE_ERROR;
            return DOS_ACCESS_DENIED;
    }
}

// A lookup of path resolution that failed on the host: a hardware fault is a
// critical error, anything else means the path leads nowhere (fallback).
int LookupFailure(int err, int drive, int fallback) {
    return err == EIO ? RaiseCriticalError(EIO, HostOp::LOOKUP, drive) : fallback;
}

// Host calls that act on files go through here, for the test seam.
bool TakeInjectedError() {
    if (dosState.injectedErrno == 0) return false;
    errno = dosState.injectedErrno;
    dosState.injectedErrno = 0;
    return true;
}

int HostOpen(const std::string& path, int flags) {
    if (TakeInjectedError()) return -1;
    int fd;
    do fd = open(path.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int HostClose(int fd) {
    if (TakeInjectedError()) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return close(fd);  // Linux closes the descriptor even on EINTR
}

// Reads until count bytes or the end of the file; -1 on an error.
int64_t HostReadFully(int fd, void* buffer, size_t count) {
    if (count > 0 && TakeInjectedError()) return -1;
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = read(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

// Writes all count bytes; a write that stops short is a full disk.
bool HostWriteFully(int fd, const void* buffer, size_t count) {
    if (count > 0 && TakeInjectedError()) return false;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

int HostMkdir(const std::string& path) {
    return TakeInjectedError() ? -1 : mkdir(path.c_str(), 0777);
}
int HostUnlink(const std::string& path) {
    return TakeInjectedError() ? -1 : unlink(path.c_str());
}
int HostRename(const std::string& from, const std::string& to) {
    return TakeInjectedError() ? -1 : rename(from.c_str(), to.c_str());
}

bool RealPath(const std::string& path, std::string& real) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return false;
    real = resolved;
    std::free(resolved);
    return true;
}

bool IsInside(const std::string& real, const std::string& root) {
    if (root == "/") return true;
    return real.compare(0, root.size(), root) == 0 &&
           (real.size() == root.size() || real[root.size()] == '/');
}

std::string JoinHost(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// DOS upper case of one code-page-437 character: ASCII letters and the
// accented letters that have an upper-case form in the code page.
char DosUpperChar(char c) {
    auto u = static_cast<uint8_t>(c);
    if (u >= 'a' && u <= 'z') return static_cast<char>(u - 'a' + 'A');
    switch (u) {
        case 0x81:
            return static_cast<char>(0x9A);  // ü
        case 0x82:
            return static_cast<char>(0x90);  // é
        case 0x84:
            return static_cast<char>(0x8E);  // ä
        case 0x86:
            return static_cast<char>(0x8F);  // å
        case 0x87:
            return static_cast<char>(0x80);  // ç
        case 0x91:
            return static_cast<char>(0x92);  // æ
        case 0x94:
            return static_cast<char>(0x99);  // ö
        case 0xA4:
            return static_cast<char>(0xA5);  // ñ
        default:
            return c;
    }
}

std::string DosUpper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = DosUpperChar(c);
    return upper;
}

// A host name as DOS compares it.
std::string DosKey(const std::string& hostName) {
    return DosUpper(Utf8ToCp437(hostName));
}

bool IsInvalidNameChar(char c, bool allowWildcards) {
    auto u = static_cast<uint8_t>(c);
    if (u < 0x20) return true;
    if (allowWildcards && (c == '*' || c == '?')) return false;
    return INVALID_NAME_CHARS.find(c) != std::string_view::npos;
}

// Checks one DOS name and brings it to the form DOS stores: blanks that pad
// the name or its extension and a final full stop go ("SONG    .SIG" is
// SONG.SIG, "FOO." is FOO). Names longer than 8.3 are kept as they are.
bool NormalizeName(std::string& name) {
    for (char c : name)
        if (IsInvalidNameChar(c, false)) return false;
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
    size_t dot = name.find('.');
    if (dot != std::string::npos && name.find('.', dot + 1) == std::string::npos) {
        size_t baseEnd = dot;
        while (baseEnd > 0 && name[baseEnd - 1] == ' ') --baseEnd;
        name.erase(baseEnd, dot - baseEnd);
    }
    return !name.empty() && name[0] != '.';
}

// A host name that a directory search reports: a plain 8.3 name.
bool IsShortName(const std::string& cp437Name) {
    size_t dot = cp437Name.find('.');
    std::string_view base(cp437Name.data(), std::min(dot, cp437Name.size()));
    std::string_view ext =
        dot == std::string::npos ? std::string_view{} : std::string_view(cp437Name).substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string::npos && ext.empty()) return false;
    for (char c : cp437Name.substr(0, dot)) {
        if (c == ' ' || IsInvalidNameChar(c, false)) return false;
    }
    for (char c : ext) {
        if (c == ' ' || c == '.' || IsInvalidNameChar(c, false)) return false;
    }
    return true;
}

// The eleven-character directory form (name and extension padded with
// blanks) in which DOS matches wildcards: '*' fills its field with '?', and
// '?' matches any character, the padding too.
std::string FcbForm(std::string_view name, bool isPattern) {
    std::string form(11, ' ');
    if (name == "." || name == "..") {
        form.replace(0, name.size(), name);
        return form;
    }
    size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext =
        dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    auto fill = [&](std::string_view part, size_t offset, size_t width) {
        for (size_t i = 0; i < part.size() && i < width; ++i) {
            if (isPattern && part[i] == '*') {
                std::fill(form.begin() + static_cast<std::ptrdiff_t>(offset + i),
                          form.begin() + static_cast<std::ptrdiff_t>(offset + width), '?');
                return;
            }
            form[offset + i] = part[i];
        }
    };
    fill(base, 0, 8);
    fill(ext, 8, 3);
    return form;
}

bool FcbMatches(const std::string& pattern, const std::string& name) {
    for (size_t i = 0; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    return true;
}

int DriveIndex(char letter) {
    auto u = static_cast<unsigned char>(DosUpperChar(letter));
    if (u < 'A' || u >= 'A' + DRIVE_COUNT) return -1;
    return u - 'A';
}

bool DriveMapped(int drive) {
    return drive >= 0 && drive < DRIVE_COUNT && dosState.drives[drive].mapped;
}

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

// Finds wanted in the host directory dir: the exact name wins, else the first
// entry in byte order that equals it without regard to case.
int FindEntry(const std::string& dir, const std::string& wanted, int drive, std::string& found,
              bool& present) {
    present = false;
    struct stat st;
    if (lstat(JoinHost(dir, wanted).c_str(), &st) == 0) {
        found = wanted;
        present = true;
        return DOS_OK;
    }
    DIR* handle = opendir(dir.c_str());
    if (!handle) return DosErrorFor(errno, HostOp::LOOKUP, drive, DOS_PATH_NOT_FOUND);
    std::string key = DosKey(wanted);
    errno = 0;
    while (dirent* entry = readdir(handle)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if ((!present || name < found) && DosKey(name) == key) {
            found = name;
            present = true;
        }
    }
    int err = errno;
    closedir(handle);
    if (err != 0) return DosErrorFor(err, HostOp::LOOKUP, drive, DOS_PATH_NOT_FOUND);
    return DOS_OK;
}

int ResolvePath(const char* path, PathUse use, ResolvedPath& out) {
    out = ResolvedPath{};
    if (!path || !*path) return use == PathUse::FILE ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND;
    std::string_view rest(path);
    int drive = dosState.currentDrive;
    if (rest.size() >= 2 && rest[1] == ':') {
        drive = DriveIndex(rest[0]);
        rest.remove_prefix(2);
    }
    if (!DriveMapped(drive)) return DOS_INVALID_DRIVE;
    const DosDrive& d = dosState.drives[drive];
    out.drive = drive;

    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || rest[i] == '\\' || rest[i] == '/') {
            parts.push_back(rest.substr(start, i - start));
            start = i + 1;
        }
    }
    if (use == PathUse::SEARCH) {
        out.pattern = DosUpper(parts.back());
        parts.pop_back();
        for (char c : out.pattern)
            if (IsInvalidNameChar(c, true)) return DOS_FILE_NOT_FOUND;
    }
    bool absolute = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
    std::vector<std::string> names;
    if (!absolute) names = d.currentDir;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string name(parts[i]);
        bool last = i + 1 == parts.size() && use != PathUse::SEARCH;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (!names.empty()) names.pop_back();
            continue;
        }
        if (!NormalizeName(name)) {
            if (!last || use == PathUse::DIRECTORY) return DOS_PATH_NOT_FOUND;
            return DOS_FILE_NOT_FOUND;
        }
        names.push_back(Cp437ToUtf8(name));
    }

    // Resolves the directories; the last name too unless this is a search.
    std::string dir = d.realRoot;
    size_t directories = names.size();
    if (use != PathUse::SEARCH && !names.empty()) --directories;
    for (size_t i = 0; i < directories; ++i) {
        std::string found;
        bool present = false;
        if (int error = FindEntry(dir, names[i], drive, found, present)) return error;
        if (!present) return DOS_PATH_NOT_FOUND;
        std::string real;
        struct stat st;
        if (!RealPath(JoinHost(dir, found), real))
            return LookupFailure(errno, drive, DOS_PATH_NOT_FOUND);
        if (!IsInside(real, d.realRoot)) return DOS_PATH_NOT_FOUND;
        if (stat(real.c_str(), &st) != 0) return LookupFailure(errno, drive, DOS_PATH_NOT_FOUND);
        if (!S_ISDIR(st.st_mode)) return DOS_PATH_NOT_FOUND;
        out.hostNames.push_back(found);
        dir = real;
    }
    if (use == PathUse::SEARCH || names.empty()) {
        out.isRoot = names.empty();
        out.exists = true;
        out.isDirectory = true;
        out.targetReal = dir;
        return DOS_OK;
    }

    out.parentReal = dir;
    bool present = false;
    if (int error = FindEntry(dir, names.back(), drive, out.entryName, present)) return error;
    if (!present) {
        out.entryName = names.back();
        out.hostNames.push_back(out.entryName);
        return DOS_OK;
    }
    out.hostNames.push_back(out.entryName);
    out.exists = true;
    // A dangling symlink or one that points out of the drive is refused, so
    // that nothing is ever created or opened through it.
    struct stat st;
    if (!RealPath(JoinHost(dir, out.entryName), out.targetReal))
        return LookupFailure(errno, drive, DOS_ACCESS_DENIED);
    if (!IsInside(out.targetReal, d.realRoot)) return DOS_ACCESS_DENIED;
    if (stat(out.targetReal.c_str(), &st) != 0)
        return LookupFailure(errno, drive, DOS_ACCESS_DENIED);
    out.isDirectory = S_ISDIR(st.st_mode);
    out.isRegular = S_ISREG(st.st_mode);
    return DOS_OK;
}

std::string EntryPath(const ResolvedPath& p) {
    return JoinHost(p.parentReal, p.entryName);
}

DosOpenFile* LiveFile(const DosFile& file, int& error) {
    if (file.handle == -1) {
        error = DOS_FILE_NOT_OPEN;
        return nullptr;
    }
    error = DOS_INVALID_HANDLE;
    if (file.handle < 0) return nullptr;
    DosOpenFile& slot = dosState.files[file.handle % DOS_MAX_OPEN_FILES];
    if (slot.handle != file.handle) return nullptr;
    error = DOS_OK;
    return &slot;
}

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

void DosInjectHostError(int errnoValue) {
    dosState.injectedErrno = errnoValue;
}

void DosResetDrives() {
    for (DosOpenFile& slot : dosState.files)
        if (slot.handle != -1) close(slot.fd);
    dosState = DosState{};
}

void DosMapDrive(char letter, const std::string& hostPath) {
    int drive = DriveIndex(letter);
    if (drive < 0) return;
    DosDrive& d = dosState.drives[drive];
    d = DosDrive{};
    std::string real;
    struct stat st;
    if (hostPath.empty() || !RealPath(hostPath, real) || stat(real.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode))
        return;
    d.mapped = true;
    d.hostRoot = hostPath;
    d.realRoot = real;
}

std::string DosHostPath(const char* dosPath) {
    ResolvedPath p;
    if (ResolvePath(dosPath, PathUse::FILE, p) != DOS_OK) return "";
    std::string host = dosState.drives[p.drive].hostRoot;
    for (const std::string& name : p.hostNames) host = JoinHost(host, name);
    return host;
}

int DosOpen(const char* path, DosOpenMode mode, uint16_t recordSize, DosFile& file) {
    int ignored = 0;
    if (LiveFile(file, ignored)) DosClose(file);
    file.handle = -1;
    file.recordSize = recordSize;
    if (recordSize == 0) return DOS_ACCESS_DENIED;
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
    HostOp op = mode == DosOpenMode::READ ? HostOp::LOOKUP : HostOp::MODIFY;
    int fd = HostOpen(p.exists ? p.targetReal : EntryPath(p), flags);
    if (fd < 0) return DosErrorFor(errno, op, p.drive, DOS_FILE_NOT_FOUND);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return DOS_ACCESS_DENIED;
    }
    int index = static_cast<int>(slot - dosState.files.begin());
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
    uint64_t records = std::min<uint64_t>(count, available / f->recordSize);
    int64_t got = HostReadFully(f->fd, buffer, records * f->recordSize);
    if (got < 0) return DosErrorFor(errno, HostOp::READ, f->drive, DOS_READ_ERROR);
    recordsRead = static_cast<uint32_t>(static_cast<uint64_t>(got) / f->recordSize);
    if (recordsRead == count) return DOS_OK;
    if (size > position) lseek(f->fd, static_cast<off_t>(size), SEEK_SET);
    return DOS_READ_ERROR;
}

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

bool DosEof(DosFile& file) {
    int error = DOS_OK;
    DosOpenFile* f = LiveFile(file, error);
    uint64_t size = 0, position = 0;
    if (!f || !FileSizeAndPosition(f->fd, size, position)) return true;
    return position >= size;
}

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
    if (int error = ResolvePath(newPath, PathUse::FILE, to))
        return error == DOS_FILE_NOT_FOUND ? DOS_ACCESS_DENIED : error;
    if (to.drive != from.drive) return DOS_NOT_SAME_DEVICE;
    if (to.isRoot || (to.exists && to.isDirectory)) return DOS_ACCESS_DENIED;
    if (EntryPath(to) == EntryPath(from)) return DOS_OK;
    // The new content reaches the disk before it replaces the old file, so
    // that a crash leaves one or the other.
    int fd = open(from.targetReal.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    if (HostRename(EntryPath(from), EntryPath(to)) != 0)
        return DosErrorFor(errno, HostOp::MODIFY, from.drive, DOS_FILE_NOT_FOUND);
    return DOS_OK;
}

int DosMkDir(const char* path) {
    ResolvedPath p;
    if (int error = ResolvePath(path, PathUse::DIRECTORY, p)) return error;
    if (p.exists) return DOS_ACCESS_DENIED;
    if (HostMkdir(EntryPath(p)) != 0)
        return DosErrorFor(errno, HostOp::MODIFY, p.drive, DOS_PATH_NOT_FOUND);
    return DOS_OK;
}

int DosChDir(const char* path) {
    ResolvedPath p;
    if (int error = ResolvePath(path, PathUse::DIRECTORY, p)) return error;
    if (!p.exists || !p.isDirectory) return DOS_PATH_NOT_FOUND;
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

std::string DosGetCurrentDir() {
    std::string text = std::string(1, DosGetDrive()) + ":\\";
    const std::vector<std::string>& names = dosState.drives[dosState.currentDrive].currentDir;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += '\\';
        text += DosUpper(Utf8ToCp437(names[i]));
    }
    return text;
}

bool DosFileExists(const char* path) {
    ResolvedPath p;
    return ResolvePath(path, PathUse::FILE, p) == DOS_OK && p.exists && p.isRegular;
}

bool DosDirectoryExists(const char* path) {
    ResolvedPath p;
    return ResolvePath(path, PathUse::DIRECTORY, p) == DOS_OK && p.exists && p.isDirectory;
}

int DosFindFirst(const char* pattern, uint8_t attributes, DosSearch& search) {
    search = DosSearch{};
    ResolvedPath p;
    if (int error = ResolvePath(pattern, PathUse::SEARCH, p))
        return error == DOS_FILE_NOT_FOUND ? DOS_NO_MORE_FILES : error;
    if (p.pattern.empty()) return DOS_NO_MORE_FILES;
    search.hostDirectory = p.targetReal;
    search.pattern = FcbForm(p.pattern, true);
    search.wanted = attributes;
    search.drive = p.drive;
    search.atRoot = p.isRoot;
    return DosFindNext(search);
}

// Each call lists the directory again and goes on from nextIndex in the
// sorted list of matching names; only the entry reported is examined.
int DosFindNext(DosSearch& search) {
    if (search.hostDirectory.empty() || search.pattern.size() != 11) return DOS_NO_MORE_FILES;
    if (!DriveMapped(search.drive)) return DOS_INVALID_DRIVE;
    const DosDrive& d = dosState.drives[search.drive];
    std::string dir;
    if (!RealPath(search.hostDirectory, dir) || !IsInside(dir, d.realRoot))
        return DOS_PATH_NOT_FOUND;

    bool wantDirectories = (search.wanted & DOS_ATTR_DIRECTORY) != 0;
    std::vector<SearchCandidate> candidates;
    if (!search.atRoot && wantDirectories) {
        for (const char* dot : {".", ".."})
            if (FcbMatches(search.pattern, FcbForm(dot, false)))
                candidates.push_back({dot, "", true});
    }
    size_t dotCount = candidates.size();
    DIR* handle = TakeInjectedError() ? nullptr : opendir(dir.c_str());
    if (!handle) return DosErrorFor(errno, HostOp::LOOKUP, search.drive, DOS_PATH_NOT_FOUND);
    errno = 0;
    while (dirent* entry = readdir(handle)) {
        std::string hostName = entry->d_name;
        std::string cp437 = Utf8ToCp437(hostName);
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

    for (size_t i = static_cast<size_t>(std::max(search.nextIndex, 0)); i < candidates.size();
         ++i) {
        const SearchCandidate& c = candidates[i];
        uint8_t attributes = DOS_ATTR_DIRECTORY;
        uint32_t size = 0;
        if (!c.dotEntry) {
            std::string real;
            struct stat st;
            if (!RealPath(JoinHost(dir, c.hostName), real) || !IsInside(real, d.realRoot) ||
                stat(real.c_str(), &st) != 0)
                continue;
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
    search.nextIndex = static_cast<int>(candidates.size());
    return DOS_NO_MORE_FILES;
}
