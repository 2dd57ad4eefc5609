// The directories and songs of a DOS directory as the directory browser
// lists them, the paths it walks and the directories it makes. Paths are
// absolute with the drive first: "C:\" for a root, "C:\KAL\SONGS" below it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int BROWSE_PATH_MAX = 255;
constexpr int BROWSE_NAME_MAX = 12;  // an 8.3 name with its dot
constexpr int DIRECTORY_NAME_MAX = 8;

enum class BrowseKind : uint8_t { DIRECTORY, SONG };

struct BrowseEntry {
    std::string name;  // code page 437; a directory's 8.3 name, a song's index name
    BrowseKind kind = BrowseKind::DIRECTORY;
};

// A path the browser may show: a drive A:-F:, ":\", then components of one
// to eight name characters with an optional extension of up to three, apart
// by single '\', at most BROWSE_PATH_MAX characters.
bool IsBrowsePath(const std::string& path);
bool IsDriveRoot(const std::string& path);
// The path one component up; a root stays as it is.
std::string ParentPath(const std::string& path);
// path and a child's name; "" when the result is no browse path.
std::string ChildPath(const std::string& path, const std::string& name);

// The subdirectories of path (told by their attribute, whatever their
// extension) and the names of the songs of its song index, sorted by name.
// Empty when path is no browse path.
std::vector<BrowseEntry> ListDirectory(const std::string& path);

enum class MakeDirectoryResult : uint8_t { MADE, EXISTS, BAD_NAME, FAILED };
// Creates name (1-8 characters of a song name, no device name) inside path.
MakeDirectoryResult MakeDirectoryIn(const std::string& path, const std::string& name,
                                    int& dosError);
