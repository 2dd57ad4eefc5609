// Writes the bundled start-up files and the demo library into a directory:
// config.kal with the default settings, COLOR.PAL with the default EGA
// palette, 4x6.fon with our own small glyphs, and kal/ with three demo
// songs written through the song store. `make_library DIR` (default data).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dosfs.h"
#include "song/engine_settings.h"
#include "song/model.h"
#include "song/song_index.h"
#include "tools/small_glyphs.h"

namespace {

// Writes three start-up files straight to the host directory, then composes three demo songs in
// the global song model and saves them through the song store. Each song is started empty, filled
// by track builders and saved before the next begins, since there is only one model. Builders
// collect a bar's events in any order; EndBar sorts them and writes them as stream bytes, and
// Finish must follow the last bar. Times are in ticks, 120 to the quarter note.
constexpr uint16_t TICKS_PER_QUARTER = 120;

// The default EGA palette: entries 0-15 as 6-bit colour codes.
constexpr uint8_t DEFAULT_EGA_PALETTE[16] = {0,  1,  2,  3,  4,  5,  20, 7,
                                             56, 57, 58, 59, 60, 61, 62, 63};

// config.kal: click speed 10, move speed 8, message duration 5, "kal",
// right button "-", chase off, and the two reserved bytes.
std::vector<uint8_t> DefaultConfig() {
    std::vector<uint8_t> c(28, 0);
    c[0] = 10;
    c[1] = 8;
    // A length byte and then the characters, with no terminating zero of their own. The bytes from
    // c[7] to c[23] stay zero from the constructor.
    c[2] = 5;
    c[3] = 3;
    std::memcpy(&c[4], "kal", 3);
    c[24] = 1;
    c[25] = 0;
    c[26] = 7;
    c[27] = 1;
    return c;
}

bool WriteHostFile(const std::filesystem::path& path, const uint8_t* bytes, size_t size) {
    // If the file cannot be opened, the stream is already in a failed state, the write does
    // nothing and the result is false.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

// One complete MIDI message, status byte first. While a note-off is pending its tick may lie
// beyond the bar; EndBar brings it into range.
struct Event {
    uint32_t tick;  // within the bar
    std::vector<uint8_t> message;
};

// Builds one track bar by bar in the stream format: timing bytes between
// events (0xF8 for each 240 ticks without one), 0xF9 at the bar's length.
class TrackBuilder {
  public:
    TrackBuilder(int slot, const char* comment, uint8_t channel, uint8_t program) : slot_(slot) {
        TrackHeader* header = CreateTrack(slot);
        header->comment = MakeShortString<COMMENT_LENGTH>(comment);
        header->channel = channel;
        header->program = program;
        // The program is kept twice, in the track header and in the song's settings for the
        // channel. Of two tracks on one channel, the one built later sets the latter.
        songModel.channelSettings.channelPrograms[channel] = program;
        channel_ = channel;
    }

    // The end of a note is written as a note-on with velocity 0. It is kept apart from the bar's
    // events because it may belong to a later bar: a note at tick 420 of length 100 ends at 520,
    // which in a 480-tick bar becomes tick 40 of the next.
    void Note(uint32_t tick, uint32_t length, uint8_t key, uint8_t velocity) {
        bar_.push_back({tick, {static_cast<uint8_t>(MIDI_NOTE_ON | channel_), key, velocity}});
        pendingOffs_.push_back(
            {tick + length, {static_cast<uint8_t>(MIDI_NOTE_ON | channel_), key, 0}});
    }
    void Controller(uint32_t tick, uint8_t controller, uint8_t value) {
        bar_.push_back(
            {tick, {static_cast<uint8_t>(MIDI_CONTROL_CHANGE | channel_), controller, value}});
    }
    void Program(uint32_t tick, uint8_t program) {
        bar_.push_back({tick, {static_cast<uint8_t>(MIDI_PROGRAM_CHANGE | channel_), program}});
    }

    // Closes the bar of lengthTicks; note-offs that fall beyond it move on.
    void EndBar(uint32_t lengthTicks) {
        Select();
        std::vector<Event> carried;
        for (Event& off : pendingOffs_) {
            // A note-off exactly on the bar line is carried too and becomes tick 0 of the next
            // bar. One that lies several bars ahead loses one bar length per call until it fits.
            if (off.tick < lengthTicks) {
                bar_.push_back(off);
            } else {
                off.tick -= lengthTicks;
                carried.push_back(off);
            }
        }
        pendingOffs_ = carried;
        // The sort has to be stable: events of the same tick keep the order they were added in, so
        // a program change added before the notes at tick 0 still precedes them.
        std::stable_sort(bar_.begin(), bar_.end(), [](const Event& a, const Event& b) {
            // At the same tick a note-off goes before the next note-on.
            bool aOff = a.message.size() == 3 && a.message[2] == 0 && (a.message[0] & 0xF0) == 0x90;
            bool bOff = b.message.size() == 3 && b.message[2] == 0 && (b.message[0] & 0xF0) == 0x90;
            return a.tick < b.tick || (a.tick == b.tick && aOff && !bOff);
        });
        uint32_t at = 0;
        for (const Event& e : bar_) {
            Wait(at, e.tick);
            // Wait has brought the gap below OVERFLOW_TICKS, so it fits into one byte. From tick 0
            // to an event at 300 this writes one overflow byte and then 60.
            Append(static_cast<uint8_t>(e.tick - at));
            for (uint8_t b : e.message) Append(b);
            at = e.tick;
        }
        // The end of the bar is timed like an event. An empty bar of 480 ticks becomes two
        // overflow bytes, a timing byte of 0 and the end-of-bar byte.
        Wait(at, lengthTicks);
        Append(static_cast<uint8_t>(lengthTicks - at));
        Append(STREAM_END_OF_BAR);
        StartNewBar();
        bar_.clear();
        // Saved only after StartNewBar, so that the next EndBar or Finish of this track goes on in
        // the new bar, even if other tracks were written in between.
        cursor_ = songModel.appendCursor;
    }

    // Note-offs still pending are not written here, so the notes of the last bar must end before
    // its bar line.
    void Finish() {
        Select();
        AppendEndOfTrack();
        TrackHeader* header = songModel.trackHeaders[slot_];
        // Each EndBar opens a further bar, so the last node holds only the end of the track and is
        // not counted: eight closed bars leave nine nodes and a barCount of 8.
        header->barCount = static_cast<uint16_t>(CountBarNodes(slot_) - 1);
        RecomputeContentMask(slot_);
        RewindCursor(slot_);
        MarkTrackModified(slot_);
    }

  private:
    // Several tracks are built side by side: each keeps its own write position.
    void Select() {
        songModel.appendTrack = static_cast<uint8_t>(slot_);
        songModel.appendCursor = cursor_;
    }
    void Wait(uint32_t& at, uint32_t until) {
        // "at" advances with each overflow byte, so the caller computes the remaining gap from it.
        // "until" must not be smaller than "at".
        while (until - at >= OVERFLOW_TICKS) {
            Append(STREAM_TIMING_OVERFLOW);
            at += OVERFLOW_TICKS;
        }
    }
    void Append(uint8_t b) {
        // Running out of memory ends the program, so the builder's methods need no error results.
        if (!AppendStreamByte(b)) {
            std::fprintf(stderr, "make_library: out of memory\n");
            std::exit(1);
        }
    }

    int slot_;
    StreamCursor cursor_;
    uint8_t channel_ = 0;
    std::vector<Event> bar_;
    std::vector<Event> pendingOffs_;
};

// Channels are stored from 0, so this is MIDI channel 10, the percussion channel of General MIDI,
// where the key selects the instrument.
constexpr uint8_t CHANNEL_DRUMS = 9;
constexpr uint8_t KICK = 36, SNARE = 38, CLOSED_HAT = 42, OPEN_HAT = 46, CRASH = 49;

void StartSong(const char* name, uint8_t tempo, uint8_t beatsPerBar, uint8_t beatUnit) {
    CreateEmptySong(MakeShortString<SONG_NAME_LENGTH>(name));
    engineSettings.tempo = tempo;
    engineSettings.beatsPerBar = beatsPerBar;
    engineSettings.beatUnit = beatUnit;
}

bool SaveOrSay(const char* name) {
    int error = SaveSong();
    if (error != DOS_OK)
        std::fprintf(stderr, "make_library: cannot save %s (error %d)\n", name, error);
    return error == DOS_OK;
}

// GROOVE: drums, bass and chords in 4/4, eight bars of A minor, F, C, G.
bool MakeGroove() {
    StartSong("GROOVE", 112, 4, 4);
    const uint32_t bar = 4 * TICKS_PER_QUARTER, eighth = TICKS_PER_QUARTER / 2;
    const uint8_t roots[4] = {45, 41, 48, 43};  // A2 F2 C3 G2
    const uint8_t chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {55, 60, 64}, {55, 59, 62}};

    TrackBuilder drums(0, "DRUMS", CHANNEL_DRUMS, 0);
    for (int b = 0; b < 8; ++b) {
        if (b == 0) drums.Note(0, 60, CRASH, 110);
        for (int i = 0; i < 8; ++i) {
            bool last = b == 7 && i == 7;
            drums.Note(i * eighth, 40, last ? OPEN_HAT : CLOSED_HAT, i % 2 ? 70 : 95);
        }
        drums.Note(0, 60, KICK, 120);
        // The second kick falls on tick 240 in even b and an eighth later, on tick 300, in odd b.
        drums.Note(2 * TICKS_PER_QUARTER + eighth * (b % 2), 60, KICK, 105);
        drums.Note(TICKS_PER_QUARTER, 60, SNARE, 110);
        drums.Note(3 * TICKS_PER_QUARTER, 60, SNARE, 115);
        drums.EndBar(bar);
    }
    drums.Finish();

    TrackBuilder bass(1, "BASS", 1, 33);
    for (int b = 0; b < 8; ++b) {
        uint8_t root = roots[b % 4];
        if (b == 0) bass.Program(0, 33);
        bass.Note(0, 100, root, 110);
        bass.Note(TICKS_PER_QUARTER + eighth, 50, root, 80);
        // Seven semitones above the root is the fifth, twelve the octave: for root 45 the bar
        // continues with 52 and 57.
        bass.Note(2 * TICKS_PER_QUARTER, 100, static_cast<uint8_t>(root + 7), 95);
        bass.Note(3 * TICKS_PER_QUARTER, 100, static_cast<uint8_t>(root + 12), 90);
        bass.EndBar(bar);
    }
    bass.Finish();

    TrackBuilder piano(2, "CHORDS", 2, 4);
    for (int b = 0; b < 8; ++b) {
        if (b == 0) piano.Program(0, 4);
        for (uint8_t key : chords[b % 4]) {
            piano.Note(0, 2 * TICKS_PER_QUARTER - 10, key, 72);
            // Starts at tick 300 and lasts 170, so it ends at 470. The 10 ticks left free keep the
            // chords apart and the note-offs inside the bar.
            piano.Note(2 * TICKS_PER_QUARTER + eighth, TICKS_PER_QUARTER + eighth - 10, key, 64);
        }
        piano.EndBar(bar);
    }
    piano.Finish();
    // Index 2 is the channel of the CHORDS track. It has to be set between StartSong and the save
    // to become part of this song.
    engineSettings.channelLevelA[2] = 100;
    return SaveOrSay("GROOVE");
}

// WALTZ: four bars of 4/4 at 100, then four of 3/4 at 140 from bar 5.
bool MakeWaltz() {
    StartSong("WALTZ", 100, 4, 4);
    // Bars count from 1 here but b counts from 0, so bar 5 is b == 4. The bar lengths in the loop
    // below must agree with these two entries, because the builders do not look at the signature
    // list.
    AppendSignature(1, 4, 4, 100);
    AppendSignature(5, 3, 4, 140);
    const uint8_t melody[8][4] = {{72, 74, 76, 79}, {77, 76, 74, 72}, {71, 72, 74, 76},
                                  {72, 0, 0, 0},    {79, 77, 76, 0},  {77, 76, 74, 0},
                                  {76, 74, 72, 0},  {72, 0, 0, 0}};
    const uint8_t bassRoots[8] = {48, 41, 43, 48, 48, 41, 43, 48};

    // All three tracks are open at once and closed bar by bar, which works because each builder
    // restores its own write position.
    TrackBuilder lead(0, "MELODIE", 0, 73);
    TrackBuilder bass(1, "BASS", 1, 32);
    TrackBuilder beat(2, "RHYTHMUS", CHANNEL_DRUMS, 0);
    for (int b = 0; b < 8; ++b) {
        int beats = b < 4 ? 4 : 3;
        uint32_t length = beats * TICKS_PER_QUARTER;
        if (b == 0) {
            lead.Program(0, 73);
            bass.Program(0, 32);
        }
        for (int i = 0; i < beats; ++i) {
            uint8_t key = melody[b][i];
            if (key == 0) continue;
            // A 0 starts no note, and a 0 on the following beat makes the note last until 20 ticks
            // before the bar line: 460 ticks for the 72 in the fourth bar, 340 in the last. In the
            // 3/4 bars the fourth column is not read.
            bool held = i + 1 < beats && melody[b][i + 1] == 0;
            lead.Note(i * TICKS_PER_QUARTER, held ? length - i * TICKS_PER_QUARTER - 20 : 100, key,
                      90);
        }
        bass.Note(0, TICKS_PER_QUARTER - 10, bassRoots[b], 100);
        for (int i = 1; i < beats; ++i)
            bass.Note(i * TICKS_PER_QUARTER, 90, static_cast<uint8_t>(bassRoots[b] + 7), 70);
        beat.Note(0, 40, b < 4 ? KICK : 35, 110);
        for (int i = 1; i < beats; ++i) beat.Note(i * TICKS_PER_QUARTER, 40, 44, 75);
        lead.EndBar(length);
        bass.EndBar(length);
        beat.EndBar(length);
    }
    lead.Finish();
    bass.Finish();
    beat.Finish();
    return SaveOrSay("WALTZ");
}

// SWEEP: a pad whose volume swells, panned from side to side, with a
// modulation wheel rising over a slow bass line.
bool MakeSweep() {
    StartSong("SWEEP", 90, 4, 4);
    const uint32_t bar = 4 * TICKS_PER_QUARTER;
    const uint8_t pads[4][3] = {{50, 57, 62}, {48, 55, 64}, {46, 53, 62}, {45, 52, 61}};
    TrackBuilder pad(0, "PAD MIT BEWEGUNG", 3, 89);
    for (int b = 0; b < 8; ++b) {
        if (b == 0) pad.Program(0, 89);
        for (uint8_t key : pads[b % 4]) pad.Note(0, bar - 5, key, 80);
        for (int step = 0; step < 8; ++step) {
            uint32_t tick = step * TICKS_PER_QUARTER / 2;
            // Rises by 16 from 60 to 124 at step 4 and falls back to 76 at step 7, so the next
            // bar's 60 continues the line.
            int swell = step < 4 ? 60 + step * 16 : 124 - (step - 4) * 16;
            pad.Controller(tick, 7, static_cast<uint8_t>(swell));
            // One movement takes 16 steps, that is two bars: 16 up to 100 in the first, 112 down
            // to 28 in the second. The 30 ticks added below put each pan change halfway between
            // two volume changes.
            int pan = (b * 8 + step) % 16;
            pad.Controller(tick + 30, 10,
                           static_cast<uint8_t>(pan < 8 ? 16 + pan * 12 : 112 - (pan - 8) * 12));
        }
        // Runs from 0 to 112 over the eight bars, within the 127 a controller value may reach.
        pad.Controller(bar - 60, 1, static_cast<uint8_t>(b * 16));
        pad.EndBar(bar);
    }
    pad.Finish();

    TrackBuilder bass(1, "BASS", 4, 38);
    const uint8_t roots[4] = {38, 36, 34, 33};
    for (int b = 0; b < 8; ++b) {
        if (b == 0) bass.Program(0, 38);
        bass.Note(0, 2 * TICKS_PER_QUARTER - 20, roots[b % 4], 100);
        bass.Note(2 * TICKS_PER_QUARTER + TICKS_PER_QUARTER / 2, TICKS_PER_QUARTER, roots[b % 4],
                  85);
        bass.EndBar(bar);
    }
    bass.Finish();
    return SaveOrSay("SWEEP");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "--help") == 0))) {
        std::puts(
            "Usage: make_library [DIR]\nWrites config.kal, COLOR.PAL, 4x6.fon and the demo "
            "songs in DIR/kal (default DIR: data).");
        // Asking for help is a success; too many arguments show the same text but return 2.
        return argc == 2 ? 0 : 2;
    }
    std::filesystem::path dir = argc == 2 ? argv[1] : "data";
    std::error_code ec;
    // Deletes the whole kal directory with whatever songs it holds, so that no index or song files
    // of an earlier run mix with the new ones. The other files in DIR are only overwritten by
    // name.
    std::filesystem::remove_all(dir / "kal", ec);
    std::filesystem::create_directories(dir / "kal", ec);
    if (ec) {
        std::fprintf(stderr, "make_library: cannot create %s: %s\n", (dir / "kal").c_str(),
                     ec.message().c_str());
        return 1;
    }
    std::vector<uint8_t> config = DefaultConfig();
    // The file has 17 bytes: a leading 16 and then the sixteen entries.
    uint8_t palette[17] = {16};
    std::memcpy(palette + 1, DEFAULT_EGA_PALETTE, 16);
    if (!WriteHostFile(dir / "config.kal", config.data(), config.size()) ||
        !WriteHostFile(dir / "COLOR.PAL", palette, sizeof palette) ||
        !WriteHostFile(dir / "4x6.fon", SmallGlyphTable(), SMALL_FONT_BYTES)) {
        std::fprintf(stderr, "make_library: cannot write the start-up files in %s\n", dir.c_str());
        return 1;
    }
    // The songs are written through the song store, as the program writes them.
    DosResetDrives();
    DosMapDrive('C', std::filesystem::absolute(dir / "kal").string());
    ResetSongModel();
    // The && stops at the first song that cannot be saved. Songs saved before it remain, and the
    // exit code is 1.
    bool ok = MakeGroove() && MakeWaltz() && MakeSweep();
    ResetSongModel();
    FreeSongList();
    return ok ? 0 : 1;
}
