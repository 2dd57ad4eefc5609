// kaltool list DIR | dump DIR SONG | check DIR | import | export
#include "tools/kaltool.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/dosfs.h"
#include "song/song_check.h"
#include "song/song_files.h"
#include "song/song_index.h"

// Each run handles one command: main matches the command word and argument count, and the chosen
// function returns the exit code. The commands map the directory as drive C: and install a repair
// listener before the library is read, since loading can already report repairs. From then on they
// work on the global song index and song model, not on objects passed around. main therefore
// empties both once the command has returned, whether it succeeded or not.
static const char* const USAGE =
    "usage: kaltool list DIR\n"
    "       kaltool dump DIR SONG\n"
    "       kaltool check DIR\n"
    "       kaltool import [--replace] FILE.mid DIR [SONG]\n"
    "       kaltool export DIR SONG FILE.mid\n"
    "\n"
    "Looks into a KALIMBORATRON song library: DIR holds index.kal and the\n"
    "song files (N.sig, N.trk, N.000 to N.015).\n"
    "\n"
    "  list   the songs of DIR/index.kal in song-list order, one a line\n"
    "  dump   the song's settings, its signature list and, per track, its\n"
    "         header and its stream bar by bar, one item a line in hex\n"
    "  check  reads every song and reports, per song and file, what was\n"
    "         wrong and how the loader repaired it\n"
    "  import a Standard MIDI File (format 0 or 1) becomes the song SONG of\n"
    "         DIR (the file's base name when SONG is not given); an existing\n"
    "         song is overwritten only with --replace\n"
    "  export the song as a format-1 Standard MIDI File, as it plays\n"
    "\n"
    "Bytes of a name outside printable ASCII are shown as \\xNN.\n"
    "Exit codes: 0 success, 1 check found problems or import or export\n"
    "failed (the reason on stderr), 2 usage error, no such directory or no\n"
    "such song (list, dump, check).\n";

void PrintSongName(std::FILE* out, std::string_view name) {
    for (char c : name) {
        auto b = static_cast<unsigned char>(c);
        // The backslash is escaped as well, as \x5C, so that an \xNN in the output can only stand
        // for a byte. The unsigned copy keeps bytes from 0x80 up positive; a negative char would
        // print with leading FFs.
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            std::fputc(b, out);
        } else {
            std::fprintf(out, "\\x%02X", b);
        }
    }
}

bool OpenLibrary(const char* dir) {
    struct stat info {};
    if (stat(dir, &info) != 0 || !S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "kaltool: %s is not a directory\n", dir);
        return false;
    }
    DosResetDrives();
    DosMapDrive('C', dir);
    DosSetDrive('C');
    return true;
}

// Set by the first song heading and not cleared again. Repairs reported before it stand at the
// left margin, later ones are indented under their song.
static bool songStarted = false;

static void PrintRepairIndented(const char* fileName, const char* problem) {
    std::printf("%s%s: %s\n", songStarted ? "  " : "", fileName, problem);
}

static void PrintSongHeading(const SongName& name) {
    songStarted = true;
    std::printf("song ");
    PrintSongName(stdout, ShortStringView(name));
    std::printf("\n");
}

void PrintRepairToStderr(const char* fileName, const char* problem) {
    std::fprintf(stderr, "kaltool: %s: %s (repaired)\n", fileName, problem);
}

static int List(const char* dir) {
    if (!OpenLibrary(dir)) return KALTOOL_USAGE;
    // Repairs go to stderr, so that stdout holds nothing but one name a line.
    songFiles.repairListener = PrintRepairToStderr;
    BuildSongList();
    for (const SongListEntry* e = songIndex.songList; e != nullptr; e = e->next) {
        PrintSongName(stdout, ShortStringView(e->name));
        std::printf("\n");
    }
    return KALTOOL_OK;
}

static int Dump(const char* dir, const char* song) {
    if (!OpenLibrary(dir)) return KALTOOL_USAGE;
    songFiles.repairListener = PrintRepairToStderr;
    BuildSongList();
    // The short string has room for SONG_NAME_LENGTH characters, so a longer argument is refused
    // here and not looked up in some other form.
    if (std::strlen(song) > SONG_NAME_LENGTH) {
        std::fprintf(stderr, "kaltool: a song name has at most 8 characters\n");
        return KALTOOL_USAGE;
    }
    // LoadSong gets no name: it loads the song named in songModel.songName, which must be set
    // first.
    songModel.songName = MakeShortString<SONG_NAME_LENGTH>(song);
    if (!LoadSong(false)) {
        std::fprintf(stderr, "kaltool: no song %s in %s/%s\n", song, dir, INDEX_FILE);
        return KALTOOL_USAGE;
    }
    DumpSong(stdout);
    return KALTOOL_OK;
}

static int Check(const char* dir) {
    if (!OpenLibrary(dir)) return KALTOOL_USAGE;
    songFiles.repairListener = PrintRepairIndented;
    uint32_t problems = CheckSongLibrary(PrintSongHeading);
    // songCount is read only here, after the check has gone through the library. A single problem
    // is enough for exit code 1.
    std::printf("%u song%s, %u problem%s\n", unsigned(songIndex.songCount),
                songIndex.songCount == 1 ? "" : "s", problems, problems == 1 ? "" : "s");
    return problems == 0 ? KALTOOL_OK : KALTOOL_PROBLEMS;
}

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(USAGE, stdout);
        return KALTOOL_OK;
    }
    const std::string command = argc >= 2 ? argv[1] : "";
    // Stays -1 when no command matches or the number of arguments is wrong, which leads to the
    // usage text on stderr and exit code 2. ImportCommand and ExportCommand count their arguments
    // themselves and return -1 for the same purpose.
    int result = -1;
    if (command == "list" && argc == 3) result = List(argv[2]);
    if (command == "dump" && argc == 4) result = Dump(argv[2], argv[3]);
    if (command == "check" && argc == 3) result = Check(argv[2]);
    if (command == "import") result = ImportCommand(argc - 2, argv + 2);
    if (command == "export") result = ExportCommand(argc - 2, argv + 2);
    ResetSongModel();
    FreeSongList();
    if (result >= 0) return result;
    std::fputs(USAGE, stderr);
    return KALTOOL_USAGE;
}
