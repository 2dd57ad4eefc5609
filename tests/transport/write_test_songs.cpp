// Writes the songs the playback tests play into DIR/kal (next to the demo
// library), through the song store as the program writes them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/dosfs.h"
#include "song/engine_settings.h"
#include "song/model.h"
#include "song/song_files.h"
#include "song/song_index.h"

namespace {

constexpr uint32_t QUARTER = 120;

struct Event {
    uint32_t tick;  // from the start of the track
    std::vector<uint8_t> message;
};

// One track from events on ticks counted from the track's start, cut into
// bars of barTicks (the metre may change at changeBar to barTicksAfter).
struct TrackSpec {
    int slot = 0;
    uint8_t channel = 0;
    int8_t transpose = 0;
    uint8_t quantize = 0, loop = 0, mute = 0, solo = 0;
    uint16_t bars = 1;
    std::vector<Event> events;
    void Note(uint32_t tick, uint32_t length, uint8_t key, uint8_t velocity = 100) {
        events.push_back({tick, {static_cast<uint8_t>(0x90 | channel), key, velocity}});
        events.push_back({tick + length, {static_cast<uint8_t>(0x90 | channel), key, 0}});
    }
    void Controller(uint32_t tick, uint8_t controller, uint8_t value) {
        events.push_back({tick, {static_cast<uint8_t>(0xB0 | channel), controller, value}});
    }
};

void Append(uint8_t b) {
    if (!AppendStreamByte(b)) {
        std::fprintf(stderr, "write_test_songs: out of memory\n");
        std::exit(1);
    }
}

void Wait(uint32_t& at, uint32_t until) {
    while (until - at >= OVERFLOW_TICKS) {
        Append(STREAM_TIMING_OVERFLOW);
        at += OVERFLOW_TICKS;
    }
}

void BuildTrack(TrackSpec track) {
    TrackHeader* h = CreateTrack(track.slot);
    h->channel = track.channel;
    h->transpose = track.transpose;
    h->quantize = track.quantize;
    h->loop = track.loop;
    h->mute = track.mute;
    h->solo = track.solo;
    SetAppendTrack(track.slot);
    std::stable_sort(track.events.begin(), track.events.end(), [](const Event& a, const Event& b) {
        bool aOff = a.message.size() == 3 && a.message[2] == 0;
        bool bOff = b.message.size() == 3 && b.message[2] == 0;
        return a.tick < b.tick || (a.tick == b.tick && aOff && !bOff);
    });
    size_t next = 0;
    uint32_t barStart = 0;
    for (uint16_t bar = 1; bar <= track.bars; ++bar) {
        const uint32_t length = BarLengthTicks(bar);
        uint32_t at = 0;
        while (next < track.events.size() && track.events[next].tick < barStart + length) {
            const Event& e = track.events[next++];
            const uint32_t tick = e.tick - barStart;
            Wait(at, tick);
            Append(static_cast<uint8_t>(tick - at));
            for (uint8_t b : e.message) Append(b);
            at = tick;
        }
        Wait(at, length);
        Append(static_cast<uint8_t>(length - at));
        Append(STREAM_END_OF_BAR);
        StartNewBar();
        barStart += length;
    }
    AppendEndOfTrack();
    h->barCount = static_cast<uint16_t>(CountBarNodes(track.slot) - 1);
    RecomputeContentMask(track.slot);
    RewindCursor(track.slot);
    MarkTrackModified(track.slot);
}

void StartSong(const char* name, uint8_t tempo) {
    CreateEmptySong(MakeShortString<SONG_NAME_LENGTH>(name));
    engineSettings = EngineSettings{};
    engineSettings.tempo = tempo;
}

bool Save(const char* name) {
    RecountTracks();
    if (SaveSong() != DOS_OK) {
        std::fprintf(stderr, "write_test_songs: cannot save %s\n", name);
        return false;
    }
    return true;
}

// Channel 3 transposed +12 (note 120 stays 120), a muted track, and three
// tracks on interface track 0 (slots 0, 7 and 14) with events on tick 100.
bool MakeNotes() {
    StartSong("NOTES", 120);
    TrackSpec a;
    a.slot = 0;
    a.channel = 2;
    a.transpose = 12;
    a.bars = 2;
    for (int i = 0; i < 4; ++i) a.Note(i * QUARTER, 60, 60);
    a.Note(4 * QUARTER, 60, 120);
    BuildTrack(a);
    TrackSpec muted;
    muted.slot = 1;
    muted.channel = 4;
    muted.mute = 1;
    muted.bars = 2;
    muted.Note(0, 60, 50);
    BuildTrack(muted);
    TrackSpec b;
    b.slot = 7;
    b.channel = 5;
    b.bars = 1;
    b.Note(100, 50, 70);
    BuildTrack(b);
    TrackSpec c;
    c.slot = 14;
    c.channel = 6;
    c.bars = 1;
    c.Note(100, 50, 71);
    BuildTrack(c);
    return Save("NOTES");
}

// Solo: of two tracks only the soloed one sounds.
bool MakeSolo() {
    StartSong("SOLO", 120);
    TrackSpec a;
    a.slot = 0;
    a.channel = 0;
    a.Note(0, 60, 40);
    BuildTrack(a);
    TrackSpec b;
    b.slot = 1;
    b.channel = 1;
    b.solo = 1;
    b.Note(0, 60, 41);
    BuildTrack(b);
    return Save("SOLO");
}

// Play quantize 5 (grid 30): 28, 62, 89 play on 30, 60, 90.
bool MakeQuantize() {
    StartSong("QUANT", 120);
    TrackSpec a;
    a.slot = 0;
    a.channel = 0;
    a.quantize = 5;
    for (uint32_t t : {28u, 62u, 89u}) a.events.push_back({t, {0x90, 60, 100}});
    a.events.push_back({300, {0x90, 60, 0}});
    BuildTrack(a);
    return Save("QUANT");
}

// A looping two-bar track: a note at the start of each bar.
bool MakeLoop() {
    StartSong("LOOP", 120);
    TrackSpec a;
    a.slot = 0;
    a.channel = 0;
    a.loop = 1;
    a.bars = 2;
    a.Note(0, 60, 60);
    a.Note(4 * QUARTER, 60, 62);
    BuildTrack(a);
    return Save("LOOP");
}

// Two bars of lead-in with the metronome on.
bool MakeLeadIn() {
    StartSong("LEADIN", 120);
    engineSettings.metronomeOn = 1;
    songModel.leadInBars = 2;
    TrackSpec a;
    a.slot = 0;
    a.bars = 4;
    for (int i = 0; i < 16; ++i) a.Note(i * QUARTER, 60, 60);
    BuildTrack(a);
    return Save("LEADIN");
}

// 4/4 for four bars, then 6/8 from bar 5, a note on every beat.
bool MakeSignatureChange() {
    StartSong("SIGCHG", 120);
    engineSettings.metronomeOn = 1;
    AppendSignature(1, 4, 4, 120);
    AppendSignature(5, 6, 8, 120);
    TrackSpec a;
    a.slot = 0;
    a.bars = 6;
    uint32_t tick = 0;
    for (int i = 0; i < 16; ++i, tick += QUARTER) a.Note(tick, 30, 60);
    for (int i = 0; i < 12; ++i, tick += QUARTER / 2) a.Note(tick, 30, 62);
    BuildTrack(a);
    return Save("SIGCHG");
}

// Tempo 120 for two bars, then 150 from bar 3; a note on every beat of four bars.
bool MakeTempoChange() {
    StartSong("TEMPO", 120);
    AppendSignature(1, 4, 4, 120);
    AppendSignature(3, 4, 4, 150);
    TrackSpec a;
    a.slot = 0;
    a.bars = 4;
    for (int i = 0; i < 16; ++i) a.Note(i * QUARTER, 30, 60);
    BuildTrack(a);
    return Save("TEMPO");
}

// One note held through eight bars (16 s at 120).
bool MakeHeldNote() {
    StartSong("HOLD", 120);
    TrackSpec a;
    a.slot = 0;
    a.bars = 8;
    a.Note(0, 8 * 4 * QUARTER - 1, 60);
    BuildTrack(a);
    return Save("HOLD");
}

// Two bars of quarter notes under a synchronisation source.
bool MakeQuarters(const char* name, uint16_t syncSource) {
    StartSong(name, 120);
    engineSettings.syncSource = syncSource;
    TrackSpec a;
    a.slot = 0;
    a.bars = 2;
    for (int i = 0; i < 8; ++i) a.Note(i * QUARTER, 60, 60);
    BuildTrack(a);
    return Save(name);
}

// Slaved to external MIDI clock.
bool MakeExternal() {
    return MakeQuarters("EXTSYNC", SYNC_MIDI);
}

// Slaved to FSK (taken from the MIDI IN clock here): four bars with the bar's
// own key on every beat (61 to 64), and a one-bar track ending before bar 3.
bool MakeFsk() {
    StartSong("FSKSYNC", 120);
    engineSettings.syncSource = SYNC_FSK;
    TrackSpec a;
    a.slot = 0;
    a.bars = 4;
    for (int i = 0; i < 16; ++i) a.Note(i * QUARTER, 60, static_cast<uint8_t>(61 + i / 4));
    BuildTrack(a);
    TrackSpec b;
    b.slot = 1;
    b.channel = 1;
    b.bars = 1;
    b.Note(0, 60, 80);
    BuildTrack(b);
    return Save("FSKSYNC");
}

// Master: the program's clock drives the MIDI clock out.
bool MakeMaster() {
    return MakeQuarters("MASTER", SYNC_MASTER);
}

// Volume 100 in bar 2 and 60 in bar 12; pan 33 exactly on bar 9; a note-only
// track whose controller-free content the chase passes over; a note in every bar.
bool MakeChase() {
    StartSong("CHASE", 120);
    engineSettings.metronomeOn = 1;
    TrackSpec a;
    a.slot = 0;
    a.channel = 0;
    a.bars = 14;
    const uint32_t bar = 4 * QUARTER;
    a.Controller(1 * bar + 100, 7, 100);
    a.Controller(8 * bar, 10, 33);
    a.Controller(11 * bar + 100, 7, 60);
    for (int b = 0; b < 14; ++b) a.Note(b * bar, 60, 60);
    BuildTrack(a);
    TrackSpec notes;
    notes.slot = 1;
    notes.channel = 1;
    notes.bars = 14;
    for (int b = 0; b < 14; ++b) notes.Note(b * bar + 240, 300, 64);
    BuildTrack(notes);
    return Save("CHASE");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::puts("Usage: write_test_songs DIR (writes into DIR/kal)");
        return 2;
    }
    DosResetDrives();
    DosMapDrive('C', std::filesystem::absolute(std::filesystem::path(argv[1]) / "kal").string());
    ResetSongModel();
    BuildSongList();
    bool ok = MakeNotes() && MakeSolo() && MakeQuantize() && MakeLoop() && MakeLeadIn() &&
              MakeSignatureChange() && MakeTempoChange() && MakeHeldNote() && MakeExternal() &&
              MakeFsk() && MakeChase() && MakeMaster();
    ResetSongModel();
    FreeSongList();
    return ok ? 0 : 1;
}
