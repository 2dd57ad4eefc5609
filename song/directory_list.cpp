/*
 * Checks and builds DOS paths for a directory browser, lists what a directory holds and creates
 * new directories. The path functions work on text alone and never touch the disk; listing and
 * creating go through the DOS layer after the path has passed the browse check. A listing joins
 * two sources, the subdirectories found by a DOS search and the song names stored in INDEX.KAL,
 * and sorts them together.
 */
#include "song/directory_list.h"

#include <algorithm>
#include <cctype>

#include "platform/dosfs.h"
#include "song/song_files.h"
#include "song/song_index.h"

namespace {

bool IsDriveLetter(char c) {
    return c >= 'A' && c <= 'F';
}

// One 8.3 component: a name of 1-8 characters and an extension of up to 3.
bool IsComponent(const std::string& part) {
    const std::size_t dot = part.find('.');
    const std::string base = part.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : part.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3) return false;
    // A dot must be followed by an extension, so "SONGS." is refused.
    if (dot != std::string::npos && extension.empty()) return false;
    for (char c : base + extension) {
        if (!IsSongNameCharacter(c)) return false;
    }
    return true;
}

}  // namespace

bool IsDriveRoot(const std::string& path) {
    return path.size() == 3 && IsDriveLetter(path[0]) && path[1] == ':' && path[2] == '\\';
}

bool IsBrowsePath(const std::string& path) {
    if (path.size() < 3 || path.size() > BROWSE_PATH_MAX) return false;
    if (!IsDriveLetter(path[0]) || path[1] != ':' || path[2] != '\\') return false;
    if (path.size() == 3) return true;
    std::size_t start = 3;
    for (;;) {
        const std::size_t end = path.find('\\', start);
        // At the last component end is npos, and the huge length is cut to the rest of the string.
        // A trailing backslash leaves an empty part, which IsComponent refuses, so "C:\KAL\" is no
        // browse path.
        const std::string part = path.substr(start, end - start);
        if (!IsComponent(part)) return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

std::string ParentPath(const std::string& path) {
    if (path.size() <= 3) return path;
    const std::size_t slash = path.rfind('\\');
    if (slash == std::string::npos || slash < 2) return path;
    // A slash at index 2 belongs to the root and must be kept: "C:\KAL" gives "C:\", while
    // "C:\KAL\SONGS" gives "C:\KAL".
    return slash == 2 ? path.substr(0, 3) : path.substr(0, slash);
}

std::string ChildPath(const std::string& path, const std::string& name) {
    if (!IsBrowsePath(path)) return "";
    // A root already ends in a backslash; a second one would make an empty component and fail the
    // check below.
    const std::string child = IsDriveRoot(path) ? path + name : path + "\\" + name;
    return IsBrowsePath(child) ? child : "";
}

std::vector<BrowseEntry> ListDirectory(const std::string& path) {
    std::vector<BrowseEntry> entries;
    if (!IsBrowsePath(path)) return entries;
    const std::string prefix = IsDriveRoot(path) ? path : path + "\\";
    DosSearch search;
    // Every name, so that a directory with an extension is found; the
    // attribute, not the name, tells a directory.
    int error = DosFindFirst((prefix + "*.*").c_str(), DOS_ATTR_DIRECTORY, search);
    while (error == DOS_OK) {
        if ((search.attributes & DOS_ATTR_DIRECTORY) != 0 && search.name != "." &&
            search.name != ".." && search.name.size() <= BROWSE_NAME_MAX)
            entries.push_back({search.name, BrowseKind::DIRECTORY});
        error = DosFindNext(search);
    }
    DosFile index;
    // Without a readable index the listing simply holds the directories alone.
    if (DosOpen((prefix + "INDEX.KAL").c_str(), DosOpenMode::READ, INDEX_RECORD_BYTES, index) ==
        DOS_OK) {
        uint8_t bytes[INDEX_RECORD_BYTES];
        uint32_t read = 0;
        // One record is read at a time; the end of the file or an error ends the songs, and those
        // already read stay listed.
        while (DosRead(index, bytes, 1, read) == DOS_OK && read == 1) {
            IndexRecord record;
            DecodeIndexRecord(bytes, record);
            std::string name(ShortStringView(record.name));
            // A record with an empty name gives no entry.
            if (!name.empty()) entries.push_back({name, BrowseKind::SONG});
        }
        DosClose(index);
    }
    // Directories were added first and the sort is stable, so a directory comes before a song of
    // the same name.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const BrowseEntry& a, const BrowseEntry& b) { return a.name < b.name; });
    return entries;
}

MakeDirectoryResult MakeDirectoryIn(const std::string& path, const std::string& name,
                                    int& dosError) {
    // Stays DOS_OK for BAD_NAME and EXISTS; only FAILED comes with a DOS error code.
    dosError = DOS_OK;
    const SongName asName = MakeShortString<SONG_NAME_LENGTH>(name);
    if (name.empty() || name.size() > DIRECTORY_NAME_MAX || !IsSafeSongName(asName))
        return MakeDirectoryResult::BAD_NAME;
    const std::string child = ChildPath(path, name);
    if (child.empty()) return MakeDirectoryResult::BAD_NAME;
    // A file of that name blocks the directory as well, so both kinds are looked for.
    if (DosDirectoryExists(child.c_str()) || DosFileExists(child.c_str()))
        return MakeDirectoryResult::EXISTS;
    dosError = DosMkDir(child.c_str());
    return dosError == DOS_OK ? MakeDirectoryResult::MADE : MakeDirectoryResult::FAILED;
}
