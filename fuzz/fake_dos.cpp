// The DOS file calls the song store makes, over a map of names to bytes.
// Names are matched without regard to case, as DOS does.
#include "fuzz/fake_dos.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/dosfs.h"
#include "platform/speaker.h"

namespace {

// Imitates DOS file access in memory. The map holds the bytes under upper-case names, while a slot
// in handles holds only a name, a position and the open mode; DosFile carries the slot's index and
// the record size. DosOpen claims a slot, the other handle calls find it through Live and look the
// bytes up by name, and DosClose frees it. Two handles on one name therefore see the same bytes.
struct OpenFile {
    std::string name;
    std::size_t position = 0;
    bool writing = false;
    bool open = false;
};

std::map<std::string, std::vector<uint8_t>> files;
OpenFile handles[DOS_MAX_OPEN_FILES];

// Only the letters a to z are raised, so "song.dat" becomes "SONG.DAT" and other bytes stay as
// they are. Each name must pass through here before it reaches the map.
std::string Key(const char* name) {
    std::string key(name);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    });
    return key;
}

// Checks the index before using it and returns null for a slot that is not open, so a closed
// DosFile, whose handle is -1, is caught by its callers.
OpenFile* Live(DosFile& file) {
    if (file.handle < 0 || file.handle >= DOS_MAX_OPEN_FILES || !handles[file.handle].open) {
        return nullptr;
    }
    return &handles[file.handle];
}

}  // namespace

void FakeDosClear() {
    files.clear();
    for (OpenFile& h : handles) h = OpenFile{};
}

std::vector<std::string> FakeDosNames() {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) names.push_back(name);
    return names;
}

void FakeDosPut(const std::string& name, const uint8_t* data, std::size_t size) {
    files[Key(name.c_str())] = std::vector<uint8_t>(data, data + size);
}

int DosOpen(const char* path, DosOpenMode mode, uint16_t recordSize, DosFile& file) {
    file = DosFile{};
    std::string key = Key(path);
    if (mode == DosOpenMode::WRITE) {
        // The index operator creates a missing name, so this both makes a new file and empties an
        // existing one.
        files[key].clear();
    } else if (files.find(key) == files.end()) {
        return DOS_FILE_NOT_FOUND;
    }
    for (int h = 0; h < DOS_MAX_OPEN_FILES; ++h) {
        if (handles[h].open) continue;
        handles[h] = OpenFile{key, 0, mode != DosOpenMode::READ, true};
        file.handle = h;
        // A record size of 0 counts as 1, because reads and sizes divide by it.
        file.recordSize = recordSize == 0 ? 1 : recordSize;
        return DOS_OK;
    }
    return DOS_TOO_MANY_FILES;
}

int DosClose(DosFile& file) {
    OpenFile* f = Live(file);
    if (f == nullptr) return DOS_INVALID_HANDLE;
    *f = OpenFile{};
    file.handle = -1;
    return DOS_OK;
}

// Reads whole records only. With 10 bytes left, records of 4 and a count of 3, it copies 2
// records, reports 2, moves to the end and returns DOS_READ_ERROR. Callers must therefore look at
// recordsRead even after an error.
int DosRead(DosFile& file, void* buffer, uint32_t count, uint32_t& recordsRead) {
    recordsRead = 0;
    OpenFile* f = Live(file);
    if (f == nullptr) return DOS_INVALID_HANDLE;
    const std::vector<uint8_t>& bytes = files[f->name];
    // A seek may have gone past the end; the comparison keeps the unsigned difference from
    // wrapping round.
    std::size_t available = bytes.size() > f->position ? bytes.size() - f->position : 0;
    std::size_t records = std::min<std::size_t>(count, available / file.recordSize);
    if (records > 0) std::memcpy(buffer, bytes.data() + f->position, records * file.recordSize);
    f->position += records * file.recordSize;
    recordsRead = static_cast<uint32_t>(records);
    if (records == count) return DOS_OK;
    f->position = bytes.size();
    return DOS_READ_ERROR;
}

// Counts bytes whatever the record size, and unlike DosRead treats a short or empty read as
// success; bytesRead tells the end.
int DosReadBytes(DosFile& file, void* buffer, uint32_t count, uint32_t& bytesRead) {
    bytesRead = 0;
    OpenFile* f = Live(file);
    if (f == nullptr) return DOS_INVALID_HANDLE;
    const std::vector<uint8_t>& bytes = files[f->name];
    std::size_t available = bytes.size() > f->position ? bytes.size() - f->position : 0;
    std::size_t n = std::min<std::size_t>(count, available);
    if (n > 0) std::memcpy(buffer, bytes.data() + f->position, n);
    f->position += n;
    bytesRead = static_cast<uint32_t>(n);
    return DOS_OK;
}

int DosWrite(DosFile& file, const void* buffer, uint32_t count) {
    OpenFile* f = Live(file);
    // A handle that is not open gives the same error as one opened for reading.
    if (f == nullptr || !f->writing) return DOS_ACCESS_DENIED;
    std::vector<uint8_t>& bytes = files[f->name];
    const auto* from = static_cast<const uint8_t*>(buffer);
    if (count == 0) return DOS_OK;
    bytes.insert(bytes.end(), from, from + std::size_t{count} * file.recordSize);
    return DOS_OK;
}

// As DOS, a position past the end is allowed.
int DosSeek(DosFile& file, uint32_t record) {
    OpenFile* f = Live(file);
    if (f == nullptr) return DOS_INVALID_HANDLE;
    f->position = std::size_t{record} * file.recordSize;
    return DOS_OK;
}

bool DosEof(DosFile& file) {
    OpenFile* f = Live(file);
    // A dead handle counts as being at the end, so a loop that reads until the end stops.
    return f == nullptr || f->position >= files[f->name].size();
}

int DosFileSizeRecords(DosFile& file, uint32_t& records) {
    records = 0;
    OpenFile* f = Live(file);
    if (f == nullptr) return DOS_INVALID_HANDLE;
    // An incomplete last record is not counted: 10 bytes in records of 4 make 2.
    records = static_cast<uint32_t>(files[f->name].size() / file.recordSize);
    return DOS_OK;
}

int DosErase(const char* path) {
    return files.erase(Key(path)) == 1 ? DOS_OK : DOS_FILE_NOT_FOUND;
}

int DosRename(const char* oldPath, const char* newPath) {
    auto it = files.find(Key(oldPath));
    if (it == files.end()) return DOS_FILE_NOT_FOUND;
    // The bytes are moved out first, because erasing ends the iterator's life. An existing file of
    // the new name is replaced.
    std::vector<uint8_t> bytes = std::move(it->second);
    files.erase(it);
    files[Key(newPath)] = std::move(bytes);
    return DOS_OK;
}

void SpeakerTone(uint32_t, uint32_t) {}
