// DOS paths to host paths.
//
// A DOS path is made canonical first, as text: drive, that drive's current
// directory, "." and ".." (which stops at the root). It is then resolved from
// the drive root one component at a time against the host directory, without
// regard to case. Every directory on the way and the final entry must have a
// real path (symlinks resolved) under the real path of the drive root, so no
// path leaves its drive. Names are code page 437 on the DOS side and UTF-8 on
// the host, as a Linux vfat mount shows them.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <vector>

#include "platform/cp437.h"
#include "platform/dosfs_internal.h"

namespace dosfs_detail {

namespace {

// Characters no DOS file name holds, besides the control characters.
constexpr std::string_view INVALID_NAME_CHARS = "\"*+,/:;<=>?[\\]|";

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool ListingStands(const DirectoryListing& l, const std::string& dir, const struct stat& st) {
    return !l.dir.empty() && l.dir == dir && l.device == st.st_dev && l.inode == st.st_ino &&
           SameTime(l.modified, st.st_mtim) && SameTime(l.changed, st.st_ctim);
}

// A listing is kept only when the directory last changed a while before it
// was read: a change within the same tick of the file system's clock would
// leave its times as they were.
constexpr time_t SETTLED_SECONDS = 2;

bool Settled(const struct stat& st) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec += dosState.listingClockAhead;
    return st.st_mtim.tv_sec + SETTLED_SECONDS < now.tv_sec &&
           st.st_ctim.tv_sec + SETTLED_SECONDS < now.tv_sec;
}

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
    std::string key = DosKey(wanted);
    DirectoryListing& listing = dosState.listing;
    struct stat dirStat;
    const bool statted = stat(dir.c_str(), &dirStat) == 0;
    if (statted && ListingStands(listing, dir, dirStat)) {
        auto at = std::lower_bound(
            listing.names.begin(), listing.names.end(), key,
            [](const auto& entry, const std::string& k) { return entry.first < k; });
        if (at == listing.names.end() || at->first != key) return DOS_OK;
        // A name the listing holds is looked at once more before it is trusted.
        if (lstat(JoinHost(dir, at->second).c_str(), &st) == 0) {
            found = at->second;
            present = true;
            return DOS_OK;
        }
    }
    const bool keep = statted && Settled(dirStat);
    listing = DirectoryListing{};
    DIR* handle = opendir(dir.c_str());
    if (!handle) return DosErrorFor(errno, HostOp::LOOKUP, drive, DOS_PATH_NOT_FOUND);
    errno = 0;
    while (dirent* entry = readdir(handle)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string entryKey = DosKey(name);
        if ((!present || name < found) && entryKey == key) {
            found = name;
            present = true;
        }
        if (keep) listing.names.emplace_back(std::move(entryKey), std::move(name));
    }
    int err = errno;
    closedir(handle);
    if (err != 0) {
        listing = DirectoryListing{};
        return DosErrorFor(err, HostOp::LOOKUP, drive, DOS_PATH_NOT_FOUND);
    }
    if (keep) {
        std::sort(listing.names.begin(), listing.names.end());
        listing.dir = dir;
        listing.device = dirStat.st_dev;
        listing.inode = dirStat.st_ino;
        listing.modified = dirStat.st_mtim;
        listing.changed = dirStat.st_ctim;
    }
    return DOS_OK;
}

}  // namespace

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

}  // namespace dosfs_detail
