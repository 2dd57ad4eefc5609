// kaltool dump: the song in memory as text.
#include "tools/kaltool.h"

// Prints the loaded song from the global model in a fixed order: settings, signature list, then
// each occupied track slot with its header and stream. Nothing is loaded or changed here, so the
// caller must have loaded the song before. Values go out as stored, except for the channel and
// track numbers, which are shown counted from 1. The stream is walked with cursors that cross from
// bar node to bar node, and the bar headings come from watching the node change.
static void PrintRow(std::FILE* out, const char* label, const uint8_t* values, int count) {
    std::fprintf(out, "%s", label);
    for (int i = 0; i < count; ++i) std::fprintf(out, " %u", values[i]);
    std::fprintf(out, "\n");
}

static void DumpSettings(std::FILE* out) {
    const ChannelSettings& cs = songModel.channelSettings;
    std::fprintf(out, "song ");
    PrintSongName(out, ShortStringView(songModel.songName));
    std::fprintf(out, "\n");
    std::fprintf(out, "tempo %u\n", engineSettings.tempo);
    std::fprintf(out, "signature %u/%u\n", engineSettings.beatsPerBar, engineSettings.beatUnit);
    std::fprintf(out, "lead-in bars %u\n", songModel.leadInBars);
    std::fprintf(out, "sync source %u\n", unsigned(engineSettings.syncSource));
    std::fprintf(out, "metronome %u\n", engineSettings.metronomeOn);
    std::fprintf(out, "position %u\n", songModel.positionTime);
    std::fprintf(out, "locators");
    for (uint32_t locator : songModel.locatorMemories) std::fprintf(out, " %u", locator);
    std::fprintf(out, "\n");
    PrintRow(out, "volume", engineSettings.channelLevelA, MIDI_CHANNELS);
    PrintRow(out, "pan", engineSettings.channelLevelB, MIDI_CHANNELS);
    PrintRow(out, "local mode", cs.localMode, MIDI_CHANNELS);
    PrintRow(out, "omni mode", cs.omniMode, MIDI_CHANNELS);
    PrintRow(out, "poly mode", cs.polyMode, MIDI_CHANNELS);
    std::fprintf(out, "fine tuning");
    // The tunings are signed 16-bit values and so cannot go through PrintRow, which takes bytes.
    for (int16_t tuning : cs.fineTuning) std::fprintf(out, " %d", tuning);
    std::fprintf(out, "\n");
    PrintRow(out, "programs", cs.channelPrograms, MIDI_CHANNELS);
}

static void DumpSignatures(std::FILE* out) {
    int count = 0;
    // The count is printed ahead of the entries, so the list is walked twice. An empty list gives
    // "signatures 0".
    for (const SignatureNode* s = songModel.signatureList; s != nullptr; s = s->next) ++count;
    std::fprintf(out, "signatures %d\n", count);
    for (const SignatureNode* s = songModel.signatureList; s != nullptr; s = s->next) {
        std::fprintf(out, "  bar %u %u/%u tempo %u\n", s->bar, s->numerator, s->denominator,
                     s->tempo);
    }
}

static void DumpStream(std::FILE* out, int slot) {
    StreamCursor cursor = CursorAtStart(songModel.barLists[slot]);
    if (cursor.chunk == nullptr) {
        std::fprintf(out, "  no stream\n");
        return;
    }
    BarNode* bar = nullptr;
    int barNumber = 0;
    StreamItem item;
    // Two cursors work together: NextStreamItem moves "cursor" past the item, while "at" still
    // marks the item's first byte and the bar it lies in.
    StreamCursor at = cursor;
    while (NextStreamItem(cursor, item)) {
        if (at.bar != bar) {
            bar = at.bar;
            ++barNumber;
            // The last node of the list is headed "end" and gets no number. A list of three nodes
            // thus prints "bar 1", "bar 2" and "end".
            if (bar->next == nullptr) {
                std::fprintf(out, "  end\n");
            } else {
                std::fprintf(out, "  bar %d\n", barNumber);
            }
        }
        // Walk the item byte by byte: peeking at an offset walks from the
        // cursor each time, which is quadratic on a long system exclusive.
        std::fprintf(out, "   ");
        StreamCursor byte = at;
        for (uint32_t i = 0; i < item.length; ++i) {
            // Steps only between bytes, so the cursor stops on the item's last byte and is not
            // moved beyond it.
            if (i > 0) AdvanceCursor(byte);
            std::fprintf(out, " %02X", PeekCursor(byte, 0));
        }
        std::fprintf(out, "\n");
        at = cursor;
    }
}

void DumpSong(std::FILE* out) {
    DumpSettings(out);
    DumpSignatures(out);
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        const TrackHeader* h = songModel.trackHeaders[slot];
        // Empty slots are skipped but keep their number: with slots 0 and 2 in use, the dump shows
        // track 1 and track 3.
        if (h == nullptr) continue;
        std::fprintf(out, "track %d\n", slot + 1);
        std::fprintf(out, "  comment \"");
        PrintSongName(out, ShortStringView(h->comment));
        std::fprintf(out, "\"\n");
        std::fprintf(out,
                     "  channel %u program %u quantize %u loop %u mute %u solo %u transpose %d "
                     "bars %u\n",
                     h->channel + 1u, h->program, h->quantize, h->loop, h->mute, h->solo,
                     h->transpose, h->barCount);
        DumpStream(out, slot);
    }
}
