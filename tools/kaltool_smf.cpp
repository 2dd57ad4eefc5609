// kaltool import and export: Standard MIDI Files in and out of a library.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/smf_read.h"
#include "song/smf_export.h"
#include "song/smf_import.h"
#include "song/song_files.h"
#include "song/song_index.h"
#include "tools/kaltool.h"

namespace {

// Import reads a MIDI file, turns it into the song in memory and saves that into the library;
// export loads a song and writes its MIDI form to a host file. Both open the library and build the
// song list first, and both report from the song model, so the reports must run while the song is
// still loaded. A wrong number of arguments returns -1, for which main prints the usage text.
// Other failures give a reason on stderr and KALTOOL_FAILED.
constexpr size_t COMMENT_COLUMN = COMMENT_LENGTH + 2;  // the comment and its quotes

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The casts matter: toupper is undefined for negative values, which bytes from 0x80 up
        // would be where char is signed. The size test above keeps b[i] in range.
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// DOS file names ignore case, so a song of the same name in other letters
// shares the files. Its spelling, when there is one; or files of the name
// without an index record.
bool FindExistingSong(SongName& name) {
    for (const SongListEntry* e = songIndex.songList; e != nullptr; e = e->next) {
        if (SameNameIgnoringCase(ShortStringView(e->name), ShortStringView(name))) {
            // The caller's name takes on the listed spelling: "groove" becomes "GROOVE" when the
            // index has it so, and the import then saves under that name.
            name = e->name;
            return true;
        }
    }
    // One of the two files is enough to count as a song. The name keeps the spelling it came with,
    // as there is no record to take one from.
    for (const char* extension : {".trk", ".sig"}) {
        if (FileExists(SongFileName(name, extension).c_str())) return true;
    }
    return false;
}

// The comment in quotes, padded by characters, not bytes, so that the
// columns line up.
std::string PaddedComment(const ShortString<COMMENT_LENGTH>& comment) {
    std::string quoted(1, '"');
    quoted += Cp437ToUtf8(ShortStringView(comment));
    quoted += '"';
    size_t characters = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx). A u with umlaut is
    // C3 BC, two bytes but one character, so padding by size() would come out one column short.
    for (char c : quoted) characters += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
    if (characters < COMMENT_COLUMN) quoted.append(COMMENT_COLUMN - characters, ' ');
    return quoted;
}

void PrintImportReport(const SmfImportReport& r) {
    for (const ImportedTrack& t : r.tracks) {
        // Each slot in the report must have a track header in the song model; it is dereferenced
        // without a test.
        const TrackHeader& h = *songModel.trackHeaders[t.slot];
        std::printf("track %2d  %s", t.slot + 1, PaddedComment(h.comment).c_str());
        if (t.sysexOnly) {
            std::printf("  system exclusive       ");
        } else {
            std::printf("  channel %2u  notes %6u", h.channel + 1u, t.notes);
        }
        std::printf("  bars %u\n", h.barCount);
    }
    int entries = 0;
    for (const SignatureNode* s = songModel.signatureList; s != nullptr; s = s->next) ++entries;
    std::printf("song ");
    PrintSongName(stdout, ShortStringView(songModel.songName));
    std::printf(": %zu track%s, %u notes, %u bars, tempo %u, %u/%u", r.tracks.size(),
                r.tracks.size() == 1 ? "" : "s", r.notes, r.bars, engineSettings.tempo,
                engineSettings.beatsPerBar, engineSettings.beatUnit);
    if (entries > 0) std::printf(", %d signature entries", entries);
    std::printf("\n");
    std::printf("ticks rounded to 120 per quarter note: largest shift %.2f tick\n",
                r.largestRoundingTicks);
    if (r.movedChanges > 0) {
        std::printf(
            "%u tempo or time-signature change%s inside a bar moved to the next bar line "
            "(bar",
            r.movedChanges, r.movedChanges == 1 ? "" : "s");
        for (size_t i = 0; i < r.movedToBars.size(); ++i)
            std::printf("%s %u", i == 0 ? "" : ",", unsigned(r.movedToBars[i]));
        // The list of bars can be shorter than the count of changes, which the dots then show:
        // three changes with bars 4 and 9 listed end in "(bar 4, 9 ...)".
        std::printf("%s)\n", r.movedChanges > r.movedToBars.size() ? " ..." : "");
    }
    if (r.droppedMetaEvents > 0)
        std::printf("%u meta event%s dropped (text, markers, key signatures and the like)\n",
                    r.droppedMetaEvents, r.droppedMetaEvents == 1 ? "" : "s");
    if (r.droppedOtherEvents > 0)
        std::printf("%u escaped or unfinished system-exclusive event%s dropped\n",
                    r.droppedOtherEvents, r.droppedOtherEvents == 1 ? "" : "s");
    for (const std::string& remark : r.remarks) std::printf("%s\n", remark.c_str());
}

// Through a temporary file beside it, renamed over it when every byte is
// written: a failed export leaves an old file whole.
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string& error) {
    // mkstemp replaces the XXXXXX in place, so "temporary" then holds the real name. The file has
    // to lie in the target's directory because rename cannot cross file systems.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        error = std::string("cannot write it: ") + std::strerror(errno);
        return false;
    }
    size_t written = 0;
    // write may take only part of the bytes, so the loop goes on from where it stopped. An
    // interrupted call is repeated; any other error, or a result of 0, ends the loop with
    // "written" short of the size.
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    bool ok = written == bytes.size();
    // mkstemp makes the file private; give it the mode a new file gets.
    const mode_t mask = umask(0);
    umask(mask);
    // "&& ok" stands last here and in the next line, so that fchmod and close run even after a
    // failed write; with ok in front, the descriptor would stay open. close counts too, since it
    // can report a late write error.
    ok = fchmod(fd, 0666 & ~mask) == 0 && ok;
    ok = close(fd) == 0 && ok;
    // The old file is replaced only at this point, after write, mode and close have all succeeded.
    // On failure the temporary file is removed and the old one is untouched.
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        error = std::string("cannot write it: ") + std::strerror(errno);
        unlink(temporary.c_str());
    }
    return ok;
}

void PrintExportReport(const SmfExportReport& r, const char* path) {
    for (const ExportedTrack& t : r.tracks) {
        // As in the import report, comment and channel come from the loaded song's header; the
        // export report adds only what the export itself found out.
        const TrackHeader& h = *songModel.trackHeaders[t.slot];
        std::printf("track %2d  %s  channel %2u  notes %6u", t.slot + 1,
                    PaddedComment(h.comment).c_str(), h.channel + 1u, t.notes);
        if (t.passes > 1) std::printf("  loop x %u", t.passes);
        if (t.muted) std::printf("  muted");
        std::printf("\n");
    }
    std::printf("%s: %zu track%s and the tempo track, %u bars\n", path, r.tracks.size(),
                r.tracks.size() == 1 ? "" : "s", r.bars);
}

}  // namespace

int ImportCommand(int argc, char** argv) {
    bool replace = false;
    std::vector<const char*> positional;
    // The option may stand anywhere among the arguments; what remains must be two or three names
    // in their fixed order.
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--replace") == 0)
            replace = true;
        else
            positional.push_back(argv[i]);
    }
    if (positional.size() < 2 || positional.size() > 3) return -1;
    const char* path = positional[0];
    const char* dir = positional[1];

    SongName name = SongNameOfPath(path);
    if (positional.size() == 3) {
        name = MakeShortString<SONG_NAME_LENGTH>(positional[2]);
        // The length is taken from the argument itself, because the short string can no longer
        // show that it was too long.
        if (std::strlen(positional[2]) > SONG_NAME_LENGTH || !IsSafeSongName(name)) {
            std::fprintf(stderr,
                         "kaltool: '%s' is not a song name: 1 to 8 letters, digits or "
                         "! # $ %% & ' ( ) - @ ^ _ ` { } ~, and not a DOS device\n",
                         positional[2]);
            return KALTOOL_FAILED;
        }
    }
    std::vector<uint8_t> bytes;
    std::string error;
    // The MIDI file is read before the library is opened, so an unreadable one ends the command
    // without touching the library.
    if (!ReadWholeFile(path, bytes, error)) {
        std::fprintf(stderr, "kaltool: %s: %s\n", path, error.c_str());
        return KALTOOL_FAILED;
    }
    if (!OpenLibrary(dir)) return KALTOOL_FAILED;
    songFiles.repairListener = PrintRepairToStderr;
    BuildSongList();
    // FindExistingSong must stay the left operand: it also puts the listed spelling into "name",
    // which is needed with --replace too. The other way round, && would skip the call whenever
    // --replace is given.
    if (FindExistingSong(name) && !replace) {
        std::fprintf(stderr, "kaltool: %s already holds a song ", dir);
        PrintSongName(stderr, ShortStringView(name));
        std::fprintf(stderr, "; nothing was written (--replace overwrites it)\n");
        return KALTOOL_FAILED;
    }
    SmfImportReport report;
    // The import only fills the song model; files are written by SaveSong below. That is why this
    // message can say that nothing was written.
    if (!ImportSmf(bytes.data(), bytes.size(), name, report, error)) {
        std::fprintf(stderr, "kaltool: %s: %s; nothing was written\n", path, error.c_str());
        return KALTOOL_FAILED;
    }
    if (int dosError = SaveSong(); dosError != DOS_OK) {
        std::fprintf(stderr, "kaltool: cannot write the song into %s (DOS error %d)\n", dir,
                     dosError);
        return KALTOOL_FAILED;
    }
    PrintImportReport(report);
    return KALTOOL_OK;
}

int ExportCommand(int argc, char** argv) {
    if (argc != 3) return -1;
    const char* dir = argv[0];
    const char* song = argv[1];
    const char* path = argv[2];
    if (!OpenLibrary(dir)) return KALTOOL_FAILED;
    songFiles.repairListener = PrintRepairToStderr;
    BuildSongList();
    songModel.songName = MakeShortString<SONG_NAME_LENGTH>(song);
    // The length is tested first, so LoadSong does not run with a name that did not fit. Both
    // cases give the same message.
    if (std::strlen(song) > SONG_NAME_LENGTH || !LoadSong(false)) {
        std::fprintf(stderr, "kaltool: no song %s in %s/%s\n", song, dir, INDEX_FILE);
        return KALTOOL_FAILED;
    }
    SmfExportReport report;
    // ExportSmf is given no song: it works on the one LoadSong has just put into the song model.
    const std::vector<uint8_t> bytes = ExportSmf(report);
    std::string error;
    if (!WriteWholeFile(path, bytes, error)) {
        std::fprintf(stderr, "kaltool: %s: %s\n", path, error.c_str());
        return KALTOOL_FAILED;
    }
    PrintExportReport(report, path);
    return KALTOOL_OK;
}
