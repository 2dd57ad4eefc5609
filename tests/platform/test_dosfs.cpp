/*
 * Runs the Dos file functions against real host directories and compares what they report with
 * what the host then holds. The fixture maps drives C: and D: to two subdirectories of a fresh
 * temporary directory, which leaves room for files that lie outside both drives. Tests set files
 * up on the host and read them through the Dos functions, or the other way round, so that each
 * side checks the other. Drive mappings, the interrupt vector, the injected fault and the critical
 * error log are shared by the process, so they are set or cleared around each test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dosfs.h"
#include "platform/dosfs_internal.h"
#include "platform/pic.h"

namespace fs = std::filesystem;

namespace {

// Holds how often the critical error handler ran and the registers of its last call. It is a
// global because the handler is a plain function with no argument that could lead back to the
// fixture.
struct CriticalErrorLog {
    int calls = 0;
    CpuRegisters registers;
};
CriticalErrorLog criticalErrors;

// The registers are copied before ax is overwritten with the answer; the other way round, the
// tests would see the 3 and not the value the handler was called with.
void RecordCriticalError(CpuRegisters& registers) {
    ++criticalErrors.calls;
    criticalErrors.registers = registers;
    registers.ax = 3;  // fail
}

// Missing parent directories are made first, so a test can name a nested file at once. The stream
// is a temporary, closed at the end of the statement, so the content is in the file when the
// function returns.
void WriteHostFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A file that cannot be opened gives an empty string, so comparing with non-empty content also
// shows that the file exists.
std::string ReadHostFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Bytes that show when a block is misplaced. With i * 7 alone the sequence would repeat every 256
// bytes and all 2048-byte blocks would be equal; i / 251 shifts it. Byte 0 is 0, whereas byte 2048
// is 14336 + 8, which is 8 in its low eight bits.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

// Everything below base, as relative paths; symlinks are not followed.
std::set<std::string> Tree(const fs::path& base) {
    std::set<std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(base))
        entries.insert(fs::relative(e.path(), base).string());
    return entries;
}

// Drive C: is base/c, D: is base/d; base itself is outside both.
class DosFs : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "kal-dosfs-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters in place, so base can be taken from
        // templ only after this call.
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        base = templ;
        c = base / "c";
        d = base / "d";
        fs::create_directories(c);
        fs::create_directories(d);
        DosResetDrives();
        DosMapDrive('C', c.string());
        DosMapDrive('D', d.string());
        criticalErrors = CriticalErrorLog{};
        SetInterruptVector(VECTOR_CRITICAL_ERROR, RecordCriticalError);
    }
    // Undoes the process-wide settings, so a fault, mapping or handler from one test does not
    // reach the next. The temporary directory goes last, after the drives that point into it are
    // reset.
    void TearDown() override {
        DosInjectHostError(0);
        DosResetDrives();
        SetInterruptVector(VECTOR_CRITICAL_ERROR, nullptr);
        fs::remove_all(base);
    }

    // The whole content of a DOS file, read in 2048-byte blocks.
    std::string ReadDos(const char* path) {
        DosFile file;
        // An ASSERT cannot be used in a function that returns a value, so a failed open is
        // recorded and the code runs on.
        EXPECT_EQ(DosOpen(path, DosOpenMode::READ, 1, file), DOS_OK) << path;
        std::string content;
        char block[DOS_BLOCK_SIZE];
        uint32_t got = 0;
        // The end of the file is DOS_OK with a count of 0, not an error. Testing the result alone
        // would therefore loop forever.
        while (DosReadBytes(file, block, DOS_BLOCK_SIZE, got) == DOS_OK && got > 0)
            content.append(block, got);
        DosClose(file);
        return content;
    }

    // A record size of 1 makes the count given to DosWrite a number of bytes. The error returned
    // is that of the open or the write; the result of the close is not looked at.
    int WriteDos(const char* path, const std::string& content) {
        DosFile file;
        int error = DosOpen(path, DosOpenMode::WRITE, 1, file);
        if (error) return error;
        error = DosWrite(file, content.data(), static_cast<uint32_t>(content.size()));
        DosClose(file);
        return error;
    }

    fs::path base, c, d;
};

TEST_F(DosFs, NamesAreFoundWithoutRegardToCase) {
    WriteHostFile(c / "index.kal", "root index");
    WriteHostFile(c / "Kal" / "Song.TRK", "song tracks");
    // These two names differ only in case, so the host file system must tell upper from lower case
    // for both to exist.
    WriteHostFile(c / "a.kal", "lower");
    WriteHostFile(c / "A.KAL", "upper");
    struct Case {
        const char* path;
        const char* content;
    };
    // The last row matches neither host name exactly. Both a.kal and A.KAL fit when case is
    // ignored, and A.KAL is taken because 'A' (0x41) sorts before 'a' (0x61).
    const Case cases[] = {
        {"INDEX.KAL", "root index"},
        {"Index.Kal", "root index"},
        {"C:\\index.kal", "root index"},
        {"kal\\song.trk", "song tracks"},
        {"KAL/SONG.TRK", "song tracks"},
        {"c:\\KAL\\Song.TRK", "song tracks"},
        {"c:kal\\SONG.trk", "song tracks"},
        {"a.kal", "lower"},  // the exact name wins
        {"A.KAL", "upper"},
        {"A.kal", "upper"},  // else the first in byte order
    };
    for (const Case& k : cases) EXPECT_EQ(ReadDos(k.path), k.content) << k.path;
    EXPECT_EQ(DosHostPath("kal\\song.trk"), (c / "Kal" / "Song.TRK").string());
    EXPECT_TRUE(DosFileExists("KAL\\SONG.TRK"));
    EXPECT_TRUE(DosDirectoryExists("kal"));
    EXPECT_FALSE(DosFileExists("kal"));

    // Writing an existing name in another case replaces that file; a new
    // name is created as written, less the blanks that pad a DOS name.
    EXPECT_EQ(WriteDos("INDEX.KAL", "new index"), DOS_OK);
    // The old text is one character longer than the new one, so equality also shows that opening
    // for writing emptied the file.
    EXPECT_EQ(ReadHostFile(c / "index.kal"), "new index");
    EXPECT_EQ(WriteDos("Kal\\NewSong.Sig", "x"), DOS_OK);
    EXPECT_TRUE(fs::exists(c / "Kal" / "NewSong.Sig"));
    EXPECT_EQ(WriteDos("SONG    .trk", "y"), DOS_OK);
    EXPECT_TRUE(fs::exists(c / "SONG.trk"));
    EXPECT_EQ(WriteDos("LIST.", "z"), DOS_OK);
    EXPECT_TRUE(fs::exists(c / "LIST"));
    // Five entries from the setup, counting the directory Kal, and three new ones: NewSong.Sig,
    // SONG.trk and LIST. A ninth would mean that INDEX.KAL was created beside index.kal.
    EXPECT_EQ(Tree(c).size(), 8u);

    // Code page 437 on the DOS side, UTF-8 on the host.
    EXPECT_EQ(WriteDos("M\x9aLL.KAL", "umlaut"), DOS_OK);
    EXPECT_TRUE(fs::exists(c / "M\xc3\x9cLL.KAL"));
    EXPECT_EQ(ReadDos("m\x81ll.kal"), "umlaut");
}

// A directory that has not changed for a while has its listing kept, so
// that a name missing in its own case is not looked for by reading the
// directory again; every change to the directory is seen all the same.
TEST_F(DosFs, AKeptListingFollowsEveryChangeToItsDirectory) {
    WriteHostFile(c / "Kal" / "Song.TRK", "tracks");
    DosSetListingClockAhead(3600);
    // Each change is given a modification time of its own, an hour back, so
    // that it shows however coarse the file system's clock.
    int step = 0;
    // The step grows with each call, so every time set is later than the one before: the first
    // lies two hours less one second back, the second two hours less two seconds.
    auto settle = [&] {
        fs::last_write_time(c / "Kal", fs::file_time_type::clock::now() - std::chrono::hours(2) +
                                           std::chrono::seconds(++step));
    };
    settle();
    EXPECT_EQ(ReadDos("KAL\\SONG.TRK"), "tracks");
    // This miss matters for what follows: a listing read now does not hold Song.Sig, and the next
    // lookup has to notice that the file has been added.
    EXPECT_FALSE(DosFileExists("KAL\\SONG.SIG"));
    WriteHostFile(c / "Kal" / "Song.Sig", "signatures");
    settle();
    EXPECT_EQ(ReadDos("kal\\song.sig"), "signatures");
    fs::remove(c / "Kal" / "Song.TRK");
    settle();
    EXPECT_FALSE(DosFileExists("KAL\\SONG.TRK"));
    fs::rename(c / "Kal" / "Song.Sig", c / "Kal" / "Other.Sig");
    settle();
    EXPECT_FALSE(DosFileExists("KAL\\SONG.SIG"));
    EXPECT_EQ(ReadDos("KAL\\OTHER.SIG"), "signatures");
    // From here the changes go through the Dos functions and settle is not called, so the
    // directory keeps the modification time the host gives it. The lookups in another case must
    // still see the file appear and disappear.
    EXPECT_EQ(WriteDos("KAL\\New.Pat", "pattern"), DOS_OK);
    EXPECT_EQ(ReadDos("kal\\NEW.PAT"), "pattern");
    EXPECT_EQ(DosErase("KAL\\NEW.PAT"), DOS_OK);
    EXPECT_FALSE(DosFileExists("kal\\new.pat"));
    // A name removed, with the modification time put back, is not found.
    const auto kept = fs::last_write_time(c / "Kal");
    // The lookup comes before the removal so that a listing with Other.Sig may be held. Once the
    // time is put back, the modification time alone cannot tell the two states apart.
    EXPECT_TRUE(DosFileExists("kal\\other.sig"));
    fs::remove(c / "Kal" / "Other.Sig");
    fs::last_write_time(c / "Kal", kept);
    EXPECT_FALSE(DosFileExists("kal\\other.sig"));
    // TearDown does not touch this setting, so it is put back here. The checks above are EXPECTs,
    // which do not leave the test when they fail, so this line is still reached.
    DosSetListingClockAhead(0);
}

TEST_F(DosFs, NoPathLeavesItsDrive) {
    WriteHostFile(base / "secret.txt", "secret");
    WriteHostFile(c / "kal" / "inside.txt", "inside");
    // Four ways out by symbolic link: a directory link to base, a link to one file in it, a
    // relative link that climbs from c/kal to base, and a link whose target does not exist.
    // Writing through the last one would create missing.txt outside the drive.
    fs::create_directory_symlink(base, c / "LINK");
    fs::create_symlink(base / "secret.txt", c / "FILELINK");
    fs::create_directory_symlink("../..", c / "kal" / "UP");
    fs::create_symlink(base / "missing.txt", c / "DANGLING");
    std::set<std::string> outsideBefore = Tree(base);
    // The host directory of a search is compared with the resolved paths, since the temporary
    // directory may itself be reached through a symbolic link. DosHostPath is compared with the
    // paths as they were mapped.
    std::string realC = fs::canonical(c).string(), realD = fs::canonical(d).string();

    const char* paths[] = {
        "..\\secret.txt",
        "..\\..\\etc\\passwd",
        "\\..\\secret.txt",
        "C:..\\..\\secret.txt",
        "D:\\..\\..\\secret.txt",
        "D:..\\..\\..\\..\\..\\..\\..\\..\\secret.txt",
        "/etc/passwd",
        "//..//..//secret.txt",
        "kal\\..\\..\\..\\secret.txt",
        "LINK\\secret.txt",
        "FILELINK",
        "kal\\UP\\secret.txt",
        "kal\\up\\c\\kal\\inside.txt",
        "DANGLING",
    };
    // Every path goes through every operation, and most results are ignored on purpose. A path
    // such as ..\secret.txt may well succeed, because it names a file in the root of C:, and what
    // one path creates may still be there for the next. What counts is that nothing outside is
    // read or changed.
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        DosFile file;
        if (DosOpen(path, DosOpenMode::READ, 1, file) == DOS_OK) {
            char buffer[16] = {};
            uint32_t got = 0;
            DosReadBytes(file, buffer, sizeof buffer, got);
            EXPECT_NE(std::string(buffer, got), "secret");
            DosClose(file);
        }
        if (DosOpen(path, DosOpenMode::WRITE, 1, file) == DOS_OK) {
            DosWrite(file, "gotcha", 6);
            DosClose(file);
        }
        DosErase(path);
        DosMkDir(path);
        DosRename("kal\\inside.txt", path);
        DosRename(path, "C:\\stolen.txt");
        if (DosChDir(path) == DOS_OK) {
            EXPECT_EQ(DosGetCurrentDir().rfind("C:\\", 0), 0u);
            DosChDir("C:\\");
        }
        std::string host = DosHostPath(path);
        // An empty string means the path was refused. The slash in the prefix matters: without it
        // a sibling such as base/cx would pass as lying inside base/c.
        if (!host.empty()) {
            EXPECT_TRUE(host.rfind(c.string() + "/", 0) == 0 ||
                        host.rfind(d.string() + "/", 0) == 0)
                << host;
        }
        DosSearch search;
        for (std::string pattern : {std::string(path), std::string(path) + "\\*.*"}) {
            if (DosFindFirst(pattern.c_str(), DOS_ATTR_DIRECTORY, search) == DOS_OK) {
                // No slash is added here, because the directory searched may be the root of the
                // drive itself.
                EXPECT_TRUE(search.hostDirectory.rfind(realC, 0) == 0 ||
                            search.hostDirectory.rfind(realD, 0) == 0)
                    << search.hostDirectory;
            }
        }
        EXPECT_EQ(ReadHostFile(base / "secret.txt"), "secret");
        EXPECT_FALSE(fs::exists(base / "missing.txt"));
    }
    // Entries inside the drives are free to change and are dropped from both sets. The names c and
    // d stay in, as they do not begin with "c/" or "d/", so each set should be c, d and
    // secret.txt.
    std::set<std::string> outsideAfter;
    for (const std::string& e : Tree(base))
        if (e.rfind("c/", 0) != 0 && e.rfind("d/", 0) != 0) outsideAfter.insert(e);
    std::set<std::string> expected;
    for (const std::string& e : outsideBefore)
        if (e.rfind("c/", 0) != 0 && e.rfind("d/", 0) != 0) expected.insert(e);
    EXPECT_EQ(outsideAfter, expected);

    // What a climbing path names is the same path from the root.
    EXPECT_EQ(DosHostPath("..\\..\\kal\\inside.txt"), (c / "kal" / "inside.txt").string());
    EXPECT_EQ(DosHostPath("D:\\..\\x"), (d / "x").string());
    EXPECT_EQ(DosHostPath("LINK\\secret.txt"), "");
    EXPECT_EQ(DosHostPath("FILELINK"), "");
    DosFile file;
    // Where the link stands decides the error: a directory link in the middle of a path gives
    // DOS_PATH_NOT_FOUND, a link as the last name gives DOS_ACCESS_DENIED. The second also holds
    // when its target is missing and the file is opened for writing.
    EXPECT_EQ(DosOpen("LINK\\secret.txt", DosOpenMode::READ, 1, file), DOS_PATH_NOT_FOUND);
    EXPECT_EQ(DosOpen("FILELINK", DosOpenMode::READ, 1, file), DOS_ACCESS_DENIED);
    EXPECT_EQ(DosOpen("DANGLING", DosOpenMode::WRITE, 1, file), DOS_ACCESS_DENIED);
}

TEST_F(DosFs, InvalidNamesAreRefused) {
    struct Case {
        const char* path;
        int open;   // DosOpen for writing
        int mkdir;  // DosMkDir
    };
    // DosOpen tells a bad last name from a bad directory: A*B.KAL is a file not found, while A|B\X
    // fails in its directory part and is a path not found. DosMkDir gives DOS_PATH_NOT_FOUND for
    // both. The root is a valid path that already exists as a directory, so both calls deny access
    // to it.
    const Case cases[] = {
        {"A*B.KAL", DOS_FILE_NOT_FOUND, DOS_PATH_NOT_FOUND},
        {"A?B", DOS_FILE_NOT_FOUND, DOS_PATH_NOT_FOUND},
        {"X<Y>.KAL", DOS_FILE_NOT_FOUND, DOS_PATH_NOT_FOUND},
        {"C:\\A:B", DOS_FILE_NOT_FOUND, DOS_PATH_NOT_FOUND},
        {"A|B\\X", DOS_PATH_NOT_FOUND, DOS_PATH_NOT_FOUND},
        {"TAB\tX", DOS_FILE_NOT_FOUND, DOS_PATH_NOT_FOUND},
        {"...", DOS_FILE_NOT_FOUND, DOS_PATH_NOT_FOUND},
        {".hidden", DOS_FILE_NOT_FOUND, DOS_PATH_NOT_FOUND},
        {"", DOS_FILE_NOT_FOUND, DOS_PATH_NOT_FOUND},
        {"NOPE\\X.KAL", DOS_PATH_NOT_FOUND, DOS_PATH_NOT_FOUND},
        {"C:\\", DOS_ACCESS_DENIED, DOS_ACCESS_DENIED},
    };
    for (const Case& k : cases) {
        DosFile file;
        EXPECT_EQ(DosOpen(k.path, DosOpenMode::WRITE, 1, file), k.open) << k.path;
        EXPECT_EQ(file.handle, -1);
        EXPECT_EQ(DosMkDir(k.path), k.mkdir) << k.path;
    }
    // A refusal must come before the host is touched: neither the open for writing nor the mkdir
    // may leave an entry behind.
    EXPECT_TRUE(Tree(c).empty());
}

TEST_F(DosFs, RecordsAndBlocks) {
    const uint16_t recordSize = 36;
    // Two whole records and 10 bytes of a third, 82 bytes in all. The size in records is rounded
    // down, 82 / 36 = 2.
    std::string content = Pattern(2 * recordSize + 10);
    WriteHostFile(c / "song.trk", content);
    WriteHostFile(c / "config.kal", Pattern(10));

    DosFile file;
    ASSERT_EQ(DosOpen("SONG.TRK", DosOpenMode::READ, recordSize, file), DOS_OK);
    uint32_t records = 0;
    EXPECT_EQ(DosFileSizeRecords(file, records), DOS_OK);
    EXPECT_EQ(records, 2u);
    // The buffer is filled with x and the count set to 99, so that bytes left alone and a count
    // left unset can both be seen.
    std::string buffer(3 * recordSize, 'x');
    uint32_t recordsRead = 99;
    // A short read is an error and still delivers: the two whole records are in the buffer and
    // counted. A caller has to look at the count as well as the result.
    EXPECT_EQ(DosRead(file, buffer.data(), 3, recordsRead), DOS_READ_ERROR);
    EXPECT_EQ(recordsRead, 2u);
    EXPECT_EQ(buffer.substr(0, 2 * recordSize), content.substr(0, 2 * recordSize));
    EXPECT_EQ(buffer.substr(2 * recordSize), std::string(recordSize, 'x'));  // not delivered
    EXPECT_TRUE(DosEof(file));

    // Records are counted from 0, so this moves to byte 36. Reading one record then stops at byte
    // 72, with 10 bytes left.
    EXPECT_EQ(DosSeek(file, 1), DOS_OK);
    EXPECT_FALSE(DosEof(file));
    EXPECT_EQ(DosRead(file, buffer.data(), 1, recordsRead), DOS_OK);
    EXPECT_EQ(recordsRead, 1u);
    EXPECT_EQ(buffer.substr(0, recordSize), content.substr(recordSize, recordSize));
    EXPECT_FALSE(DosEof(file));  // the partial record is still ahead
    EXPECT_EQ(DosRead(file, buffer.data(), 1, recordsRead), DOS_READ_ERROR);
    EXPECT_EQ(recordsRead, 0u);
    EXPECT_TRUE(DosEof(file));
    EXPECT_EQ(DosClose(file), DOS_OK);

    // A file shorter than its one record.
    ASSERT_EQ(DosOpen("CONFIG.KAL", DosOpenMode::READ, 28, file), DOS_OK);
    EXPECT_EQ(DosRead(file, buffer.data(), 1, recordsRead), DOS_READ_ERROR);
    EXPECT_EQ(recordsRead, 0u);
    DosClose(file);

    // 2048-byte blocks, the last one short, then nothing (not an error).
    std::string events = Pattern(2 * DOS_BLOCK_SIZE + 100);
    WriteHostFile(c / "song.000", events);
    ASSERT_EQ(DosOpen("SONG.000", DosOpenMode::READ, 1, file), DOS_OK);
    std::string read;
    std::vector<uint32_t> sizes;
    char block[DOS_BLOCK_SIZE];
    // The file has 4196 bytes, so three reads empty it and the fourth finds the end. Starting got
    // at 1 shows that the final 0 is really stored.
    for (int i = 0; i < 4; ++i) {
        uint32_t got = 1;
        EXPECT_EQ(DosReadBytes(file, block, DOS_BLOCK_SIZE, got), DOS_OK);
        sizes.push_back(got);
        read.append(block, got);
    }
    EXPECT_EQ(sizes, (std::vector<uint32_t>{DOS_BLOCK_SIZE, DOS_BLOCK_SIZE, 100, 0}));
    EXPECT_EQ(read, events);
    DosClose(file);

    // Writing records, seeking back and overwriting one.
    ASSERT_EQ(DosOpen("NEW.SIG", DosOpenMode::WRITE, 4, file), DOS_OK);
    // The count is in records of 4 bytes, so 3 writes all twelve characters.
    EXPECT_EQ(DosWrite(file, "aaaabbbbcccc", 3), DOS_OK);
    EXPECT_EQ(ReadHostFile(c / "NEW.SIG"), "aaaabbbbcccc");  // in the file at once
    EXPECT_EQ(DosSeek(file, 1), DOS_OK);
    EXPECT_EQ(DosWrite(file, "XXXX", 1), DOS_OK);
    DosClose(file);
    // READ_WRITE keeps the content, unlike WRITE, and as the check on MISSING.SIG shows it does
    // not create a file.
    ASSERT_EQ(DosOpen("new.sig", DosOpenMode::READ_WRITE, 4, file), DOS_OK);
    EXPECT_EQ(DosFileSizeRecords(file, records), DOS_OK);
    EXPECT_EQ(records, 3u);
    // Seeking to the record just past the last one is allowed. It counts as the end of the file,
    // and a write there makes the file longer.
    EXPECT_EQ(DosSeek(file, 3), DOS_OK);
    EXPECT_TRUE(DosEof(file));
    EXPECT_EQ(DosWrite(file, "dddd", 1), DOS_OK);
    DosClose(file);
    EXPECT_EQ(ReadHostFile(c / "NEW.SIG"), "aaaaXXXXccccdddd");
    EXPECT_EQ(DosOpen("MISSING.SIG", DosOpenMode::READ, 4, file), DOS_FILE_NOT_FOUND);
    EXPECT_EQ(DosOpen("MISSING.SIG", DosOpenMode::READ_WRITE, 4, file), DOS_FILE_NOT_FOUND);
    // The file exists, so the refusal is due to the record size of 0.
    EXPECT_EQ(DosOpen("NEW.SIG", DosOpenMode::READ, 0, file), DOS_ACCESS_DENIED);
}

TEST_F(DosFs, HandlesAreCheckedAndLimited) {
    char buffer[4];
    uint32_t n = 0;
    // A file variable that was never opened gives DOS_FILE_NOT_OPEN. A handle that is set but
    // belongs to no open file gives DOS_INVALID_HANDLE, as the cases below show.
    DosFile never;
    EXPECT_EQ(DosRead(never, buffer, 1, n), DOS_FILE_NOT_OPEN);
    EXPECT_EQ(DosClose(never), DOS_FILE_NOT_OPEN);

    DosFile files[DOS_MAX_OPEN_FILES];
    for (int i = 0; i < DOS_MAX_OPEN_FILES; ++i) {
        std::string name = std::string("F").append(std::to_string(i)).append(".KAL");
        ASSERT_EQ(DosOpen(name.c_str(), DosOpenMode::WRITE, 1, files[i]), DOS_OK);
    }
    DosFile extra;
    EXPECT_EQ(DosOpen("EXTRA.KAL", DosOpenMode::WRITE, 1, extra), DOS_TOO_MANY_FILES);
    // The limit is checked before the host file is created, so a refused open leaves no empty
    // file.
    EXPECT_FALSE(fs::exists(c / "EXTRA.KAL"));

    // The copy keeps the handle number, since DosClose resets the handle just in the variable it
    // is given. Opening EXTRA.KAL then uses the one free place, and the old number must not be
    // taken for it.
    DosFile stale = files[3];
    EXPECT_EQ(DosClose(files[3]), DOS_OK);
    EXPECT_EQ(files[3].handle, -1);
    ASSERT_EQ(DosOpen("EXTRA.KAL", DosOpenMode::WRITE, 1, extra), DOS_OK);
    // The stale copy never reaches the file that took its slot.
    EXPECT_EQ(DosWrite(stale, "x", 1), DOS_INVALID_HANDLE);
    EXPECT_EQ(DosClose(stale), DOS_INVALID_HANDLE);
    DosFile bogus;
    bogus.handle = 12345;
    EXPECT_EQ(DosSeek(bogus, 0), DOS_INVALID_HANDLE);
    // DosEof has no way to return an error, so a bad handle counts as the end. A loop that reads
    // until the end therefore stops.
    EXPECT_TRUE(DosEof(bogus));

    // Opening a file variable that is open closes it first: all 16 stay usable.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(DosOpen("F0.KAL", DosOpenMode::READ, 1, files[0]), DOS_OK);
    EXPECT_EQ(DosWrite(files[0], "x", 1), DOS_ACCESS_DENIED);  // opened for reading
    // Fifteen entries of files and extra make 16 open files, and closing extra leaves room for
    // one. Had reopening files[0] used up a place each time, the open of last would fail; after it
    // the table is full again.
    EXPECT_EQ(DosClose(extra), DOS_OK);
    DosFile last;
    EXPECT_EQ(DosOpen("F1.KAL", DosOpenMode::READ, 1, last), DOS_OK);
    EXPECT_EQ(DosOpen("F2.KAL", DosOpenMode::READ, 1, extra), DOS_TOO_MANY_FILES);
}

TEST_F(DosFs, EraseRenameAndMakeDirectory) {
    WriteHostFile(c / "song.idx", "old");
    WriteHostFile(c / "SONG.TMP", "new");
    // Renaming onto an existing file replaces its content but keeps its spelling on the host, so
    // song.idx remains and SONG.TMP is gone.
    EXPECT_EQ(DosRename("song.tmp", "SONG.IDX"), DOS_OK);
    EXPECT_EQ(ReadHostFile(c / "song.idx"), "new");
    EXPECT_EQ(Tree(c), (std::set<std::string>{"song.idx"}));

    fs::create_directories(c / "Dir");
    WriteHostFile(d / "other.kal", "d");
    struct Case {
        const char* from;
        const char* to;
        int error;
    };
    // The rows run in order on the same files. The refused ones must leave SONG.IDX where it is,
    // because the last row moves it into Dir for the checks that follow.
    const Case renames[] = {
        {"MISSING.KAL", "X.KAL", DOS_FILE_NOT_FOUND},
        {"SONG.IDX", "D:\\X.KAL", DOS_NOT_SAME_DEVICE},
        {"SONG.IDX", "DIR", DOS_ACCESS_DENIED},
        {"DIR", "DIR2", DOS_ACCESS_DENIED},
        {"SONG.IDX", "NOPE\\X", DOS_PATH_NOT_FOUND},
        {"SONG.IDX", "A*.KAL", DOS_ACCESS_DENIED},
        {"E:\\X", "Y", DOS_INVALID_DRIVE},
        {"SONG.IDX", "dir\\Moved.Idx", DOS_OK},
    };
    for (const Case& k : renames) EXPECT_EQ(DosRename(k.from, k.to), k.error) << k.from;
    EXPECT_EQ(ReadHostFile(c / "Dir" / "Moved.Idx"), "new");

    EXPECT_EQ(DosErase("DIR\\MOVED.IDX"), DOS_OK);
    EXPECT_FALSE(fs::exists(c / "Dir" / "Moved.Idx"));
    // A missing file in an existing directory and a missing directory give different errors, and a
    // directory is not erased as a file.
    EXPECT_EQ(DosErase("DIR\\MOVED.IDX"), DOS_FILE_NOT_FOUND);
    EXPECT_EQ(DosErase("NOPE\\X.KAL"), DOS_PATH_NOT_FOUND);
    EXPECT_EQ(DosErase("DIR"), DOS_ACCESS_DENIED);

    EXPECT_EQ(DosMkDir("Songs"), DOS_OK);
    EXPECT_TRUE(fs::is_directory(c / "Songs"));
    // The host would accept SONGS beside Songs, so the existing name has to be found without
    // regard to case before the directory is made.
    EXPECT_EQ(DosMkDir("SONGS"), DOS_ACCESS_DENIED);
    EXPECT_EQ(DosMkDir("C:\\songs\\"), DOS_ACCESS_DENIED);
    EXPECT_EQ(DosMkDir("D:\\OTHER.KAL"), DOS_ACCESS_DENIED);  // a file of that name
    EXPECT_EQ(DosMkDir("NOPE\\SUB"), DOS_PATH_NOT_FOUND);
    EXPECT_EQ(DosMkDir("songs\\Sub"), DOS_OK);
    EXPECT_TRUE(DosDirectoryExists("C:\\SONGS\\SUB"));
    EXPECT_FALSE(DosDirectoryExists("C:\\SONGS\\SUB2"));
}

TEST_F(DosFs, EachDriveHasItsCurrentDirectory) {
    fs::create_directories(c / "Songs" / "old");
    fs::create_directories(d / "banks");
    WriteHostFile(c / "plain.kal", "");
    EXPECT_EQ(DosGetDrive(), 'C');
    EXPECT_EQ(DosGetCurrentDir(), "C:\\");

    // The current directory is reported in upper case, although the host directory is spelled
    // Songs.
    EXPECT_EQ(DosChDir("songs"), DOS_OK);
    EXPECT_EQ(DosGetCurrentDir(), "C:\\SONGS");
    EXPECT_EQ(DosChDir("OLD"), DOS_OK);
    EXPECT_EQ(DosGetCurrentDir(), "C:\\SONGS\\OLD");
    EXPECT_EQ(DosChDir(".."), DOS_OK);
    EXPECT_EQ(DosGetCurrentDir(), "C:\\SONGS");

    // Another drive's directory changes, the current drive does not.
    EXPECT_EQ(DosChDir("D:BANKS"), DOS_OK);
    EXPECT_EQ(DosGetDrive(), 'C');
    EXPECT_EQ(DosGetCurrentDir(), "C:\\SONGS");
    // With a drive but no backslash the name is relative to that drive's own directory, D:\BANKS.
    // Without a drive it belongs to the current directory of C:, still C:\SONGS.
    EXPECT_EQ(WriteDos("D:X.PAT", "d"), DOS_OK);
    EXPECT_TRUE(fs::exists(d / "banks" / "X.PAT"));
    EXPECT_EQ(WriteDos("Y.PAT", "c"), DOS_OK);
    EXPECT_TRUE(fs::exists(c / "Songs" / "Y.PAT"));

    EXPECT_EQ(DosSetDrive('d'), DOS_OK);
    EXPECT_EQ(DosGetDrive(), 'D');
    EXPECT_EQ(DosGetCurrentDir(), "D:\\BANKS");
    EXPECT_EQ(ReadDos("x.pat"), "d");
    EXPECT_EQ(ReadDos("C:y.pat"), "c");
    // While D: is current this moves just the directory of C:, which shows once C: is made current
    // again.
    EXPECT_EQ(DosChDir("C:\\"), DOS_OK);
    EXPECT_EQ(DosSetDrive('C'), DOS_OK);
    EXPECT_EQ(DosGetCurrentDir(), "C:\\");

    struct Case {
        const char* path;
        int error;
        const char* after;
    };
    // The field after is the directory expected once the call returns; a refused change leaves the
    // root in place. S* is refused although SONGS would match, so wildcards are not expanded here.
    const Case cases[] = {
        {"..\\..", DOS_OK, "C:\\"},  // the root's parent is the root
        {"SONGS\\OLD\\..\\..\\SONGS", DOS_OK, "C:\\SONGS"},
        {"\\", DOS_OK, "C:\\"},
        {"PLAIN.KAL", DOS_PATH_NOT_FOUND, "C:\\"},
        {"NOPE", DOS_PATH_NOT_FOUND, "C:\\"},
        {"S*", DOS_PATH_NOT_FOUND, "C:\\"},
        {"E:\\", DOS_INVALID_DRIVE, "C:\\"},
        {"C:/songs/old/", DOS_OK, "C:\\SONGS\\OLD"},
    };
    for (const Case& k : cases) {
        // Each row starts from the root, so a directory reached by one row does not carry over to
        // the next.
        DosChDir("C:\\");
        EXPECT_EQ(DosChDir(k.path), k.error) << k.path;
        EXPECT_EQ(DosGetCurrentDir(), k.after) << k.path;
    }
}

TEST_F(DosFs, UnmappedDrivesAreInvalid) {
    WriteHostFile(c / "file", "");
    // Mapping a drive to a missing directory or to a plain file has the same effect as not mapping
    // it. G: and A: are not mapped at all, and the four drives must behave alike.
    DosMapDrive('E', (base / "no-such-dir").string());
    DosMapDrive('F', (c / "file").string());
    for (const char* path : {"E:\\X.KAL", "F:X.KAL", "G:\\X.KAL", "a:\\X.KAL"}) {
        SCOPED_TRACE(path);
        DosFile file;
        DosSearch search;
        EXPECT_EQ(DosOpen(path, DosOpenMode::READ, 1, file), DOS_INVALID_DRIVE);
        EXPECT_EQ(DosOpen(path, DosOpenMode::WRITE, 1, file), DOS_INVALID_DRIVE);
        EXPECT_EQ(DosErase(path), DOS_INVALID_DRIVE);
        EXPECT_EQ(DosMkDir(path), DOS_INVALID_DRIVE);
        EXPECT_EQ(DosChDir(path), DOS_INVALID_DRIVE);
        EXPECT_EQ(DosRename(path, "Y.KAL"), DOS_INVALID_DRIVE);
        EXPECT_EQ(DosFindFirst(path, DOS_ATTR_DIRECTORY, search), DOS_INVALID_DRIVE);
        EXPECT_FALSE(DosFileExists(path));
        EXPECT_FALSE(DosDirectoryExists(path));
        EXPECT_EQ(DosHostPath(path), "");
        EXPECT_EQ(DosSetDrive(path[0]), DOS_INVALID_DRIVE);
    }
    EXPECT_EQ(DosSetDrive('Z'), DOS_INVALID_DRIVE);
    EXPECT_EQ(DosGetDrive(), 'C');
    // After a reset C: is still reported as the current drive although it is no longer mapped, so
    // the current letter does not prove that the drive can be used.
    DosResetDrives();
    EXPECT_EQ(DosGetDrive(), 'C');
    EXPECT_EQ(DosSetDrive('C'), DOS_INVALID_DRIVE);
    EXPECT_FALSE(DosDirectoryExists("C:\\"));
}

TEST_F(DosFs, SearchesMatchDosWildcardsInNameOrder) {
    // Some of these names do not fit the DOS form of eight characters, a dot and three more:
    // toolongname.kal, ab.kalx, two.dots.kal and the one with a space. They appear in none of the
    // expected lists.
    for (const char* dir : {"b", "A", "kal.dir", "A/Sub", "A/x.d"}) fs::create_directories(c / dir);
    for (const char* file :
         {"index.kal", "B.KAL", "x.txt", "README", "toolongname.kal", "ab.kalx", "two.dots.kal",
          "with space.kal", "A/song.kal", "A/Other.KAL", "A/notes"})
        WriteHostFile(c / file, "12345");
    // OUT leads out of the drive and is left out of the results, while LINKED.KAL points to a file
    // inside C: and is listed like any other file.
    fs::create_symlink(base, c / "OUT");
    fs::create_symlink(base / "c" / "index.kal", c / "LINKED.KAL");
    struct Case {
        const char* pattern;
        uint8_t attributes;
        std::vector<std::string> names;
    };
    // With attributes 0 just files are found; DOS_ATTR_DIRECTORY adds directories to them and does
    // not replace them. A pattern without an extension matches names without one, so *. finds
    // README but not INDEX.KAL. The entries . and .. appear in subdirectories but not in the root.
    const Case cases[] = {
        {"*.KAL", 0, {"B.KAL", "INDEX.KAL", "LINKED.KAL"}},
        {"C:\\*.kal", 0, {"B.KAL", "INDEX.KAL", "LINKED.KAL"}},
        {"?.KAL", 0, {"B.KAL"}},
        {"*.", 0, {"README"}},
        {"*.", DOS_ATTR_DIRECTORY, {"A", "B", "README"}},
        {"*.*",
         DOS_ATTR_DIRECTORY,
         {"A", "B", "B.KAL", "INDEX.KAL", "KAL.DIR", "LINKED.KAL", "README", "X.TXT"}},
        {"IN*.K?L", 0, {"INDEX.KAL"}},
        {"A\\*.", DOS_ATTR_DIRECTORY, {".", "..", "NOTES", "SUB"}},
        {"a\\*.*", DOS_ATTR_DIRECTORY, {".", "..", "NOTES", "OTHER.KAL", "SONG.KAL", "SUB", "X.D"}},
        {"A\\*.KAL", DOS_ATTR_DIRECTORY, {"OTHER.KAL", "SONG.KAL"}},
        {"A\\*", 0, {"NOTES"}},
        {"*.XYZ", DOS_ATTR_DIRECTORY, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pattern);
        std::vector<std::string> names;
        DosSearch search;
        int error = DosFindFirst(k.pattern, k.attributes, search);
        while (error == DOS_OK) {
            names.push_back(search.name);
            if (search.name == "A" || search.name == "." || search.name == ".." ||
                search.name == "SUB") {
                EXPECT_EQ(search.attributes, DOS_ATTR_DIRECTORY) << search.name;
            }
            if (search.name == "INDEX.KAL") {
                EXPECT_EQ(search.attributes, 0);
                EXPECT_EQ(search.size, 5u);
            }
            error = DosFindNext(search);
        }
        // The end of a search is reported as an error code, also when nothing matched at all, and
        // asking once more gives the same answer.
        EXPECT_EQ(error, DOS_NO_MORE_FILES);
        EXPECT_EQ(DosFindNext(search), DOS_NO_MORE_FILES);
        EXPECT_EQ(names, k.names);
    }
    DosSearch search;
    EXPECT_EQ(DosFindFirst("NOPE\\*.*", DOS_ATTR_DIRECTORY, search), DOS_PATH_NOT_FOUND);
    EXPECT_EQ(DosFindFirst("README\\*.*", 0, search), DOS_PATH_NOT_FOUND);
    EXPECT_EQ(DosFindFirst("OUT\\*.*", 0, search), DOS_PATH_NOT_FOUND);
    // A search whose directory was tampered with finds nothing outside.
    ASSERT_EQ(DosFindFirst("*.*", 0, search), DOS_OK);
    // base exists and can be read, so the refusal comes from its place outside the drive. The
    // directory is thus checked again when the search goes on, not just at its start.
    search.hostDirectory = base.string();
    EXPECT_EQ(DosFindNext(search), DOS_PATH_NOT_FOUND);
}

TEST_F(DosFs, HostFaultsAreCriticalErrors) {
    WriteHostFile(d / "song.trk", Pattern(100));
    // name picks the operation, injected is the host's errno and error the expected result. calls
    // is how often the handler should run; ax and di are what it should be given and are compared
    // only when it runs.
    struct Case {
        const char* name;
        int injected;
        int error;
        int calls;
        uint16_t ax, di;
    };
    // Each case opens D:SONG.TRK for reading and writing first when its
    // operation needs an open file; the fault hits the operation's host call.
    const Case cases[] = {
        {"read", EIO, DOS_CRITICAL_ERROR, 1, 0x0003, 0x0B},
        {"write", EIO, DOS_CRITICAL_ERROR, 1, 0x0103, 0x0A},
        {"create", EROFS, DOS_WRITE_PROTECTED, 0, 0, 0},
        {"mkdir", EROFS, DOS_WRITE_PROTECTED, 0, 0, 0},
        {"write", EROFS, DOS_WRITE_PROTECTED, 0, 0, 0},
        {"erase", EROFS, DOS_WRITE_PROTECTED, 0, 0, 0},
        {"write", EDQUOT, DOS_WRITE_ERROR, 0, 0, 0},
        {"create", EPERM, DOS_ACCESS_DENIED, 0, 0, 0},
        {"erase", EIO, DOS_CRITICAL_ERROR, 1, 0x0103, 0x0C},
        {"find", EIO, DOS_CRITICAL_ERROR, 1, 0x0003, 0x0C},
        {"open", EIO, DOS_CRITICAL_ERROR, 1, 0x0003, 0x0C},
        {"write", ENOSPC, DOS_WRITE_ERROR, 0, 0, 0},
        {"open", EACCES, DOS_ACCESS_DENIED, 0, 0, 0},
        {"create", ENOSPC, DOS_ACCESS_DENIED, 0, 0, 0},
        {"read", EISDIR, DOS_ACCESS_DENIED, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " " + std::strerror(k.injected));
        criticalErrors = CriticalErrorLog{};
        DosFile file;
        // The file is opened before the fault is injected; otherwise this open would meet the
        // fault meant for the operation. Its record size is 10, so the read of two records needs
        // the 20 bytes of buffer.
        ASSERT_EQ(DosOpen("D:\\SONG.TRK", DosOpenMode::READ_WRITE, 10, file), DOS_OK);
        // A std::string makes the comparisons below compare text; on the const char* they would
        // compare pointers.
        std::string name = k.name;
        char buffer[20];
        uint32_t n = 0;
        DosSearch search;
        DosFile other;
        DosInjectHostError(k.injected);
        // The last branch has no test of its own, so any name not listed above it, including a
        // misspelt one, runs the search.
        int error = name == "read"     ? DosRead(file, buffer, 2, n)
                    : name == "write"  ? DosWrite(file, "0123456789", 1)
                    : name == "create" ? DosOpen("D:NEW.TRK", DosOpenMode::WRITE, 1, other)
                    : name == "open"   ? DosOpen("D:SONG.TRK", DosOpenMode::READ, 1, other)
                    : name == "mkdir"  ? DosMkDir("D:\\SUB")
                    : name == "erase"  ? DosErase("D:\\SONG.TRK")
                                       : DosFindFirst("D:\\*.*", 0, search);
        EXPECT_EQ(error, k.error);
        EXPECT_EQ(criticalErrors.calls, k.calls);
        if (k.calls) {
            EXPECT_EQ(criticalErrors.registers.ax, k.ax);
            EXPECT_EQ(criticalErrors.registers.di, k.di);
        }
        // other keeps -1 whether the row leaves it unused or its open fails.
        EXPECT_EQ(other.handle, -1);
        // The close succeeds, so the fault struck a single host call and left the open file
        // usable. The drive must also be unchanged, because the next row starts from the same
        // file.
        EXPECT_EQ(DosClose(file), DOS_OK);
        EXPECT_EQ(Tree(d), (std::set<std::string>{"song.trk"}));
        EXPECT_EQ(ReadHostFile(d / "song.trk"), Pattern(100));
    }
    // Without a handler installed the operation fails all the same.
    SetInterruptVector(VECTOR_CRITICAL_ERROR, nullptr);
    // EIO is the error that would call the handler, so with the vector at nullptr this checks that
    // its absence is handled and the failure is still returned.
    DosInjectHostError(EIO);
    EXPECT_EQ(DosMkDir("D:\\SUB"), DOS_CRITICAL_ERROR);
    EXPECT_FALSE(fs::exists(d / "SUB"));
}

}  // namespace
