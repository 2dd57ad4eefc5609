// The song model's state, its tracks, signatures and the questions other
// modules ask about bars.
#include "song/model.h"

#include <new>

#include "song/undo.h"

// Holds the single global song and does the work on its slots, lists and change marks. Lists are
// singly linked and owned through raw pointers, so the functions that free nodes also clear or
// move the head and, where needed, the cursors into them. Bar questions combine the header's
// barCount, the bar list and the signature list, and these have to agree. Change tracking compares
// generation numbers drawn from one rising counter, beside a list of marked slots. The song-wide
// counters follow the headers only when RecountTracks runs.
SongModel songModel;

// The index is shared with PLAY_QUANTIZE_DIVISOR, so both tables must keep the same order. Index 4
// is "8T" with divisor 6: a timebase of 96 gives (96 / 6) * 2 = 32 ticks, a third of a quarter
// note.
const char* const QUANTIZE_NAMES[QUANTIZE_STEPS] = {"",    "4",  "4T",  "8",  "8T", "16",
                                                    "16T", "32", "32T", "64", "64T"};

bool IsBlankName(const SongName& name) {
    for (char c : ShortStringView(name)) {
        if (c != ' ') return false;
    }
    return true;
}

// The characters are blanks by default, so setting the length is enough to give eight visible
// blanks, which IsBlankName accepts just as it does a name of length 0.
SongName BlankSongName() {
    SongName name;
    name.length = SONG_NAME_LENGTH;
    return name;
}

// The lists have to be freed before the final assignment, which overwrites every head pointer and
// would otherwise leak the nodes. It also sets the generations to 0, so nothing counts as changed
// afterwards.
void ResetSongModel() {
    ClearUndoHistory();
    for (int slot = 0; slot < MAX_TRACKS; ++slot) EmptyTrackSlot(slot);
    FreeSignatureList();
    ClearModifiedTracks();
    songModel = SongModel{};
}

// The head moves on before its bar is deleted and ends as null. Chunk counts and cursors are not
// touched here, so a caller that cuts bars from a live track has to correct them itself.
void FreeBarList(BarNode*& list) {
    while (list != nullptr) {
        BarNode* bar = list;
        list = bar->next;
        StreamChunk* chunk = bar->firstChunk;
        while (chunk != nullptr) {
            StreamChunk* next = chunk->next;
            delete chunk;
            chunk = next;
        }
        delete bar;
    }
}

void FreeByteList(ByteNode*& list) {
    while (list != nullptr) {
        ByteNode* next = list->next;
        delete list;
        list = next;
    }
}

void FreeBarCache(int track) {
    BarCacheNode*& list = songModel.barCaches[track];
    while (list != nullptr) {
        BarCacheNode* next = list->next;
        delete list;
        list = next;
    }
}

void FreeSignatureList() {
    while (songModel.signatureList != nullptr) {
        SignatureNode* next = songModel.signatureList->next;
        delete songModel.signatureList;
        songModel.signatureList = next;
    }
}

const SignatureNode* SignatureAtBar(uint16_t bar) {
    if (bar == 0 || songModel.patternMode) return nullptr;
    const SignatureNode* governing = nullptr;
    // The list ascends by bar, so the last entry not past the bar governs it. With entries at bars
    // 1 and 9, bar 8 gets the first and bar 9 the second.
    for (const SignatureNode* s = songModel.signatureList; s != nullptr && s->bar <= bar;
         s = s->next) {
        governing = s;
    }
    return governing;
}

// The node goes to the tail without sorting, so entries must be appended in ascending bar order or
// SignatureAtBar stops too early. When memory runs out the list is unchanged and the result is
// null.
SignatureNode* AppendSignature(uint16_t bar, uint8_t numerator, uint8_t denominator,
                               uint8_t tempo) {
    auto* node = new (std::nothrow) SignatureNode{};
    if (node == nullptr) return nullptr;
    node->bar = bar;
    node->numerator = numerator;
    node->denominator = denominator;
    node->tempo = tempo;
    SignatureNode** link = &songModel.signatureList;
    while (*link != nullptr) link = &(*link)->next;
    *link = node;
    return node;
}

uint16_t BarLengthTicks(uint16_t bar) {
    uint32_t numerator = engineSettings.beatsPerBar;
    uint32_t denominator = engineSettings.beatUnit;
    if (const SignatureNode* s = SignatureAtBar(bar)) {
        numerator = s->numerator;
        denominator = s->denominator;
    }
    if (denominator == 0) return 0xFFFF;
    // Multiplying before dividing keeps precision. With a timebase of 96, 6/8 gives 4 * 6 * 96 / 8
    // = 288 ticks, the same as 3/4. Results too large for 16 bits are held at 0xFFFF, which also
    // answers a denominator of 0.
    uint32_t ticks = 4 * numerator * uint32_t{TimebaseTicks()} / denominator;
    return ticks > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(ticks);
}

bool IsMixComment(std::string_view comment) {
    if (comment.size() < 3) return false;
    auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; };
    return upper(comment[0]) == 'M' && upper(comment[1]) == 'I' && upper(comment[2]) == 'X';
}

bool IsMixTrack(int track) {
    const TrackHeader* header = songModel.trackHeaders[track];
    return header != nullptr && IsMixComment(ShortStringView(header->comment));
}

uint8_t EventClassOf(uint8_t status) {
    // Compared whole, before the channel bits are masked off, so that the stream's own marks such
    // as 0xF9 are not taken for system-exclusive data.
    if (status == MIDI_SYSEX_START) return EVENT_SYSEX;
    switch (status & MIDI_KIND_MASK) {
        case MIDI_NOTE_ON:
            return EVENT_NOTES;
        case MIDI_PROGRAM_CHANGE:
            return EVENT_PROGRAM;
        case MIDI_CONTROL_CHANGE:
            return EVENT_CONTROL;
        case MIDI_CHANNEL_PRESSURE:
            return EVENT_CHANNEL_PRESSURE;
        case MIDI_PITCH_BEND:
            return EVENT_PITCH_BEND;
        default:
            return 0;
    }
}

void MarkEventClass(uint8_t status) {
    if (!IsStatusByte(status)) return;
    songModel.contentMask[songModel.appendTrack] |= EventClassOf(status);
}

void RecomputeContentMask(int track) {
    uint8_t mask = 0;
    StreamCursor cursor = CursorAtStart(songModel.barLists[track]);
    StreamItem item;
    // Once every class bit is set, the rest of the stream cannot add anything and the walk ends
    // early.
    while (mask != EVENT_ALL_CLASSES && NextStreamItem(cursor, item)) {
        if (item.timing == STREAM_TIMING_OVERFLOW) continue;
        if (item.first == STREAM_END_OF_TRACK) break;
        mask |= EventClassOf(item.first);
    }
    songModel.contentMask[track] = mask;
}

int CountBarNodes(int track) {
    int count = 0;
    for (BarNode* bar = songModel.barLists[track]; bar != nullptr; bar = bar->next) ++count;
    return count;
}

// 0 empty, 1 a message before the bar's end mark; read from the bar's start.
static uint8_t BarNodeHasEvents(BarNode* bar) {
    StreamCursor cursor{bar, bar->firstChunk, 1};
    StreamItem item;
    while (NextStreamItem(cursor, item)) {
        if (item.timing == STREAM_TIMING_OVERFLOW) {
            // Reading an overflow item can carry the cursor into the next bar, whose events must
            // not be credited to this one.
            if (cursor.bar != bar) return 0;
            continue;
        }
        // The first item that is not an overflow decides. An empty bar of 384 ticks reads 0xF8,
        // then 144 with 0xF9, and so gives 0.
        return item.first == STREAM_END_OF_BAR || item.first == STREAM_END_OF_TRACK ? 0 : 1;
    }
    return 0;
}

uint8_t BarHasEvents(int track, uint16_t bar) {
    const TrackHeader* header = songModel.trackHeaders[track];
    if (header == nullptr || bar == 0) return 2;
    uint16_t barCount = header->barCount;
    // A track without bars has nothing to fold into.
    if (barCount == 0) return 2;
    // A looping track repeats its bars without end. With 4 bars, bar 9 folds to 1, while bar 8
    // leaves remainder 0 and means bar 4.
    if (header->loop) {
        bar = bar % barCount;
        if (bar == 0) bar = barCount;
    }
    if (bar > barCount) return 2;
    BarNode* node = songModel.barLists[track];
    for (uint16_t i = 1; i < bar && node != nullptr; ++i) node = node->next;
    if (node == nullptr) return 2;
    return BarNodeHasEvents(node);
}

// A used slot returns its present header unchanged. The new header is allocated before the slot is
// touched, so a failure leaves it as it was. The recount is needed because the copied defaults may
// carry solo or loop.
TrackHeader* CreateTrack(int slot) {
    if (songModel.trackHeaders[slot] != nullptr) return songModel.trackHeaders[slot];
    auto* header = new (std::nothrow) TrackHeader(songModel.defaultHeader);
    if (header == nullptr) return nullptr;
    songModel.trackHeaders[slot] = header;
    songModel.contentMask[slot] = 0;
    FreeBarList(songModel.barLists[slot]);
    songModel.chunkCounts[slot] = 0;
    songModel.playCursors[slot] = StreamCursor{};
    RecountTracks();
    return header;
}

// Works on an unused slot too, since deleting null does nothing. Cursors into the freed stream are
// emptied with it, the append cursor only if it belongs to this slot. The song-wide counters stay
// as they are until RecountTracks is called.
void EmptyTrackSlot(int slot) {
    FreeBarList(songModel.barLists[slot]);
    FreeByteList(songModel.soundingNotes[slot]);
    FreeBarCache(slot);
    delete songModel.trackHeaders[slot];
    songModel.trackHeaders[slot] = nullptr;
    songModel.playCursors[slot] = StreamCursor{};
    songModel.chunkCounts[slot] = 0;
    songModel.contentMask[slot] = 0;
    songModel.playExcluded[slot] = 0;
    songModel.nextEventDelay[slot] = 0;
    songModel.timingCarry[slot] = 0;
    if (songModel.appendTrack == slot) songModel.appendCursor = StreamCursor{};
}

void RecountTracks() {
    // Counted first and stored once: playback reads soloCount at its requests.
    uint16_t solo = 0, loop = 0, highest = 0;
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        const TrackHeader* header = songModel.trackHeaders[slot];
        if (header == nullptr) continue;
        if (header->solo) ++solo;
        if (header->loop) ++loop;
        highest = static_cast<uint16_t>(slot);
    }
    songModel.soloCount = solo;
    songModel.loopCount = loop;
    // This is 0 both when only slot 0 is used and when there are no tracks at all.
    songModel.highestTrack = highest;
}

void TrimTrailingEmptyBars(int track) {
    TrackHeader* header = songModel.trackHeaders[track];
    if (header == nullptr || songModel.barLists[track] == nullptr) return;
    int nodes = CountBarNodes(track);
    header->barCount = static_cast<uint16_t>(nodes - 1);
    // Bars up to barCount fold onto themselves, so LOOP does not change the answers.
    uint16_t keep = header->barCount;
    while (keep > 0 && BarHasEvents(track, keep) == 0) --keep;
    if (keep == header->barCount) return;

    // Unlink bars keep+1 .. barCount and link the end bar behind bar keep.
    BarNode** link = &songModel.barLists[track];
    // After keep steps, link is the pointer that leads to bar keep + 1. With 5 bars and keep 3 it
    // leads to bar 4, and last then moves one step to bar 5. With keep 0 it stays the list head,
    // so the end bar becomes the first node.
    for (uint16_t i = 0; i < keep; ++i) link = &(*link)->next;
    BarNode* removed = *link;
    BarNode* last = removed;
    for (uint16_t i = keep + 1; i < header->barCount; ++i) last = last->next;
    *link = last->next;  // the end bar
    // Cuts the removed bars off as a list of their own; without this, freeing them would take the
    // end bar along.
    last->next = nullptr;
    for (BarNode* bar = removed; bar != nullptr; bar = bar->next) {
        for (StreamChunk* c = bar->firstChunk; c != nullptr; c = c->next) {
            --songModel.chunkCounts[track];
        }
        // A cursor must not be left on a freed bar.
        if (songModel.playCursors[track].bar == bar) RewindCursor(track);
    }
    FreeBarList(removed);
    header->barCount = keep;
    // The bars have changed, so cached entries for them are dropped, and the append cursor is
    // emptied because it may point into a freed chunk.
    FreeBarCache(track);
    if (songModel.appendTrack == track) songModel.appendCursor = StreamCursor{};
}

namespace {

void AddModifiedTrackNode(int slot) {
    // Keeps the list to one node per slot, however often a track is changed.
    if (IsTrackModified(slot)) return;
    auto* node = new (std::nothrow) ModifiedTrackNode{static_cast<uint16_t>(slot), nullptr};
    if (node == nullptr) return;
    node->next = songModel.modifiedTracks;
    songModel.modifiedTracks = node;
}

void RemoveModifiedTrackNodes(int slot) {
    // Walking by the address of the link lets the head be removed like any other node. The link
    // advances only when nothing was removed, since it already leads to the next node after a
    // removal.
    for (ModifiedTrackNode** link = &songModel.modifiedTracks; *link != nullptr;) {
        if ((*link)->slot == slot) {
            ModifiedTrackNode* gone = *link;
            *link = gone->next;
            delete gone;
        } else {
            link = &(*link)->next;
        }
    }
}

}  // namespace

void MarkTrackModified(int slot) {
    if (slot >= 0 && slot < MAX_TRACKS)
        songModel.trackGenerations[slot] = ++songModel.lastGeneration;
    AddModifiedTrackNode(slot);
}

void UnmarkTrackModified(int slot) {
    if (slot >= 0 && slot < MAX_TRACKS)
        songModel.savedGenerations[slot] = songModel.trackGenerations[slot];
    RemoveModifiedTrackNodes(slot);
}

// Example: a track saved at generation 7 is edited and becomes 8. Once its generation is put back
// to 7, it equals the saved one and the mark goes; at any other number the mark is set.
void MarkTrackBySaveGeneration(int slot) {
    if (slot < 0 || slot >= MAX_TRACKS) return;
    if (songModel.trackGenerations[slot] == songModel.savedGenerations[slot])
        RemoveModifiedTrackNodes(slot);
    else
        AddModifiedTrackNode(slot);
}

bool IsTrackModified(int slot) {
    for (ModifiedTrackNode* n = songModel.modifiedTracks; n != nullptr; n = n->next) {
        if (n->slot == slot) return true;
    }
    return false;
}

void MarkSettingsChanged() {
    songModel.settingsGeneration = ++songModel.lastGeneration;
}

void MarkEngineSettingsChanged() {
    if (!songModel.patternMode) MarkSettingsChanged();
}

bool SettingsChanged() {
    return songModel.settingsGeneration != songModel.savedSettingsGeneration;
}

void ClearSettingsChanged() {
    songModel.savedSettingsGeneration = songModel.settingsGeneration;
}

void ClearModifiedTracks() {
    for (int slot = 0; slot < MAX_TRACKS; ++slot)
        songModel.savedGenerations[slot] = songModel.trackGenerations[slot];
    while (songModel.modifiedTracks != nullptr) {
        ModifiedTrackNode* next = songModel.modifiedTracks->next;
        delete songModel.modifiedTracks;
        songModel.modifiedTracks = next;
    }
}
