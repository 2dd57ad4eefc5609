// Deleting and splitting tracks, closing their open notes.
#include "song/track_edit.h"

#include <new>
#include <string>

#include "song/song_check.h"
#include "song/song_files.h"

// The shared state of track editing. Its silenceTrack hook may be null, and the code here tests it
// before each call.
TrackEditState trackEdit;

// Several results share one text. A null return means there is no text to show, as for DONE,
// UNCHANGED, NO_TRACK and RESERVED, so callers must test for it.
const char* TrackEditRefusalText(TrackEditResult result) {
    switch (result) {
        case TrackEditResult::MIX_TRACK:
        case TrackEditResult::MIX_COMMENT:
            return MIX_TRACK_TEXT;
        case TrackEditResult::ONE_CHANNEL:
            return ONE_CHANNEL_TEXT;
        case TrackEditResult::NO_EVENT:
            return NO_EVENT_TEXT;
        case TrackEditResult::NO_FREE_SLOTS:
        case TrackEditResult::TARGET_IN_USE:
            return NO_FREE_SLOTS_TEXT;
        case TrackEditResult::DIFFERENT_SIGNATURES:
            return DIFFERENT_SIGNATURES_TEXT;
        case TrackEditResult::DAMAGED_STREAM:
            return DAMAGED_STREAM_TEXT;
        case TrackEditResult::NO_MEMORY:
            return NO_MEMORY_TEXT;
        default:
            return nullptr;
    }
}

static void SilenceForEdit(int slot) {
    if (trackEdit.hooks.silenceTrack != nullptr) trackEdit.hooks.silenceTrack(slot);
}

// --- Deleting ---

static uint16_t LongestBarCount(int except) {
    // Stays 0 when no other track is left, which makes DeleteTrack trim the signatures against bar
    // 0.
    uint16_t longest = 0;
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        const TrackHeader* header = songModel.trackHeaders[slot];
        if (slot != except && header != nullptr && header->barCount > longest) {
            longest = header->barCount;
        }
    }
    return longest;
}

// Removes the entries that begin after lastBar; false when there were none.
static bool TrimSignaturesAfter(uint16_t lastBar) {
    // Walks with a pointer to the link, not to the node, so cutting at the head needs no special
    // case. It relies on the list being ordered by bar: with lastBar 8 and entries at bars 1, 5, 9
    // and 12, the link behind 5 is cut, and 9 and 12 are deleted.
    SignatureNode** link = &songModel.signatureList;
    while (*link != nullptr && (*link)->bar <= lastBar) link = &(*link)->next;
    if (*link == nullptr) return false;
    SignatureNode* gone = *link;
    *link = nullptr;
    while (gone != nullptr) {
        // Read before the delete, as the node is gone afterwards.
        SignatureNode* next = gone->next;
        delete gone;
        gone = next;
    }
    return true;
}

// Takes the track's entries out of the bar buffer, keeping the others in order.
static uint8_t UnbufferBarsOf(int slot) {
    // Entries are moved down in place, which works because kept never runs ahead of i. The places
    // left over are cleared, and the number of removed entries is returned.
    uint8_t kept = 0;
    const uint8_t count = songModel.barBufferCount;
    for (uint8_t i = 0; i < count && i < MAX_BUFFERED_BARS; ++i) {
        // The buffer numbers tracks from 1 and slots count from 0. For slot 1, entries of tracks
        // 2, 5, 2 leave the one of track 5, and 2 is returned.
        if (songModel.barBuffer[i].track != slot + 1)
            songModel.barBuffer[kept++] = songModel.barBuffer[i];
    }
    for (uint8_t i = kept; i < count && i < MAX_BUFFERED_BARS; ++i)
        songModel.barBuffer[i] = BarRef{};
    songModel.barBufferCount = kept;
    return static_cast<uint8_t>(count - kept);
}

static bool AnyTrackUsed() {
    for (const TrackHeader* header : songModel.trackHeaders) {
        if (header != nullptr) return true;
    }
    return false;
}

// What depends on the track's length and stream is settled first, then the slot is emptied, and
// the count and the modified mark follow. For a bad or free slot the deletion comes back with its
// default values and nothing is changed.
TrackDeletion DeleteTrack(int slot) {
    TrackDeletion deletion;
    if (slot < 0 || slot >= MAX_TRACKS || songModel.trackHeaders[slot] == nullptr) return deletion;
    const uint16_t barCount = songModel.trackHeaders[slot]->barCount;
    // Taken without this track. With 40 bars here and 32 in the longest other track, signature
    // entries that begin after bar 32 go; if another track is as long, none are touched.
    const uint16_t otherLongest = LongestBarCount(slot);
    if (barCount > otherLongest && songModel.signatureList != nullptr &&
        TrimSignaturesAfter(otherLongest)) {
        songModel.signaturesChanged = 1;
        deletion.signaturesTrimmed = true;
    }
    deletion.unbufferedBars = UnbufferBarsOf(slot);
    // Must come before the slot is emptied, while the track that may be sounding still exists.
    SilenceForEdit(slot);
    EmptyTrackSlot(slot);
    RecountTracks();
    // A deletion is a change of the song: the slot stays listed until a save
    // writes the track header file without it.
    MarkTrackModified(slot);
    // With the last track gone, the signatures and the song's files go too, and songEmptied tells
    // the caller so.
    if (!AnyTrackUsed()) {
        FreeSignatureList();
        EraseSongFiles(songModel.songName);
        deletion.songEmptied = true;
    }
    deletion.result = TrackEditResult::DONE;
    return deletion;
}

// --- Writing the parts of a split ---

// One track a split writes, with its own write position and the ticks that
// have passed since its last item.
struct SplitPart {
    int slot = 0;
    StreamCursor cursor;
    uint32_t ticks = 0;
};

// The append track of whoever appended before the split. Its cursor is not
// kept, as its stream may have been relinked: the next append finds the end.
struct SavedAppend {
    // Read when the object is made, so it must be declared before the first append of a split. The
    // destructor then puts the track back on every way out, early returns included.
    uint8_t track = songModel.appendTrack;
    ~SavedAppend() {
        songModel.appendTrack = track;
        songModel.appendCursor = StreamCursor{};
    }
};

// The append functions take no track; they work on appendTrack and appendCursor. A split writes to
// several tracks in turn, so the part has to be selected before each append.
static void Select(const SplitPart& part) {
    songModel.appendTrack = static_cast<uint8_t>(part.slot);
    songModel.appendCursor = part.cursor;
}

static bool Emit(SplitPart& part, uint8_t b) {
    Select(part);
    const bool ok = AppendStreamByte(b);
    // The append moves the shared cursor. Without copying it back, the part's next byte would
    // start from an outdated position.
    part.cursor = songModel.appendCursor;
    return ok;
}

// The ticks since the part's last item as timing: 0xF8 per 240, the rest.
static bool EmitTiming(SplitPart& part) {
    // For 500 ticks this writes 0xF8 twice and leaves 20 for the byte below. For exactly 240 it
    // writes 0xF8 once and then 0, as an item needs its timing byte even when no time is left.
    for (; part.ticks >= OVERFLOW_TICKS; part.ticks -= OVERFLOW_TICKS) {
        if (!Emit(part, STREAM_TIMING_OVERFLOW)) return false;
    }
    const bool ok = Emit(part, static_cast<uint8_t>(part.ticks));
    part.ticks = 0;
    return ok;
}

static bool EmitStatus(SplitPart& part, uint8_t status) {
    if (!EmitTiming(part) || !Emit(part, status)) return false;
    // Gets only the status byte; the append track chosen by Emit is still selected at this point.
    MarkEventClass(status);
    return true;
}

static bool EmitEndOfBar(SplitPart& part) {
    if (!EmitTiming(part) || !Emit(part, STREAM_END_OF_BAR)) return false;
    // StartNewBar works on the shared append position too and moves it to the new bar, so it is
    // framed by the same select and copy back as Emit.
    Select(part);
    const bool ok = StartNewBar();
    part.cursor = songModel.appendCursor;
    return ok;
}

static bool EmitEndOfTrack(SplitPart& part) {
    // Time since the part's last item is dropped: the end item is written with timing 0.
    part.ticks = 0;
    return EmitTiming(part) && Emit(part, STREAM_END_OF_TRACK);
}

// Reads a stream byte by byte across chunks and bars.
struct ByteReader {
    BarNode* bar = nullptr;
    StreamChunk* chunk = nullptr;
    uint8_t at = 0;  // index of the next byte in chunk

    explicit ByteReader(BarNode* list) : bar(list), chunk(list ? list->firstChunk : nullptr) {}
    // After a successful call, chunk and at - 1 are the place of the byte just returned;
    // CloseOpenNotes depends on that. The loop steps over chunks with no bytes and on into the
    // next bar, and false means the bytes are used up.
    bool Next(uint8_t& b) {
        while (chunk != nullptr && at >= chunk->count) {
            chunk = chunk->next;
            at = 0;
            if (chunk == nullptr && bar != nullptr && bar->next != nullptr) {
                bar = bar->next;
                chunk = bar->firstChunk;
            }
        }
        if (chunk == nullptr) return false;
        b = chunk->data[at++];
        return true;
    }
};

static bool IsChannelStatus(uint8_t b) {
    return b >= MIDI_NOTE_OFF && b < MIDI_SYSEX_START;
}

// slot is the source's, so slot 4 gives "SPLIT DER SPUR 5". The bar count starts at 0 and is
// filled in by FinishPartHeader once the stream is written.
static TrackHeader CopyWithSplitComment(const TrackHeader& source, const char* text, int slot) {
    TrackHeader header = source;
    header.comment = MakeShortString<COMMENT_LENGTH>(std::string(text) + std::to_string(slot + 1));
    header.barCount = 0;
    return header;
}

// Gives -1 when no slot is free, so the result must be tested before it is used as an index.
static int LowestFreeSlot(int from = 0) {
    for (int slot = from; slot < MAX_TRACKS; ++slot) {
        if (songModel.trackHeaders[slot] == nullptr) return slot;
    }
    return -1;
}

static int FreeSlotCount() {
    int count = 0;
    for (const TrackHeader* header : songModel.trackHeaders) count += header == nullptr;
    return count;
}

static void FinishPartHeader(int slot) {
    // Each end of bar opens a new node, so the last node holds no full bar: 9 nodes make 8 bars.
    // The stream must therefore be complete before this runs.
    songModel.trackHeaders[slot]->barCount = static_cast<uint16_t>(CountBarNodes(slot) - 1);
    FreeBarCache(slot);
    RewindCursor(slot);
}

// --- Channel split ---

uint16_t TrackChannels(int slot) {
    // One bit per channel: events on channels 0 and 9 give 0x0201. SysEx has no channel and sets
    // no bit.
    uint16_t channels = 0;
    if (slot < 0 || slot >= MAX_TRACKS) return 0;
    StreamCursor cursor = CursorAtStart(songModel.barLists[slot]);
    StreamItem item;
    while (NextStreamItem(cursor, item)) {
        if (item.timing == STREAM_TIMING_OVERFLOW) continue;
        if (item.first == STREAM_END_OF_TRACK) break;
        if (IsChannelStatus(item.first))
            channels |= static_cast<uint16_t>(1u << (item.first & 0x0F));
    }
    return channels;
}

static constexpr const char* CHANNEL_SPLIT_COMMENT = "TEIL DER SPUR ";
static constexpr const char* CLASS_SPLIT_COMMENT = "SPLIT DER SPUR ";

// Copies the source's items into the parts: partOf gives the part of an item
// by its first byte (a status byte or 0xF0). False when an append failed.
static bool WalkChannelSplit(BarNode* source, SplitPart* parts, int partCount,
                             const int8_t* partOfChannel, int sysexPart) {
    ByteReader reader(source);
    uint8_t b = 0;
    while (reader.Next(b)) {
        const uint32_t ticks = b == STREAM_TIMING_OVERFLOW ? OVERFLOW_TICKS : b;
        // Time passes for every part, though an item goes to one. If part 0 gets an item after 10
        // ticks and part 1 one 20 ticks later, part 1 writes 30, so both stay in step.
        for (int p = 0; p < partCount; ++p) parts[p].ticks += ticks;
        if (b == STREAM_TIMING_OVERFLOW) continue;
        uint8_t first = 0;
        if (!reader.Next(first) || first == STREAM_END_OF_TRACK) return true;
        if (first == STREAM_END_OF_BAR) {
            // Every part gets every bar end, which keeps the bars of the new tracks aligned with
            // the source.
            for (int p = 0; p < partCount; ++p) {
                if (!EmitEndOfBar(parts[p])) return false;
            }
            continue;
        }
        // SysEx has no channel to go by and goes to the part the caller names; SplitByChannel
        // names part 0, the lowest channel found.
        SplitPart& part =
            parts[first == MIDI_SYSEX_START ? sysexPart : partOfChannel[first & 0x0F]];
        if (!EmitStatus(part, first)) return false;
        if (first == MIDI_SYSEX_START) {
            do {
                if (!reader.Next(b) || !Emit(part, b)) return false;
            } while (b != MIDI_SYSEX_END);
            continue;
        }
        // MessageLength counts the status byte, which is already written, so a note on has two
        // more bytes to copy.
        for (int extra = MessageLength(first) - 1; extra > 0; --extra) {
            if (!reader.Next(b) || !Emit(part, b)) return false;
        }
    }
    return true;
}

static void FreeCreatedSlots(uint16_t slots) {
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        if (slots & (1u << slot)) EmptyTrackSlot(slot);
    }
    RecountTracks();
}

// Makes one new track per channel found and leaves the source as it is. The new slots are noted in
// split.newSlots as they are made, so a failure at any later point can remove them all again.
TrackSplit SplitByChannel(int slot) {
    TrackSplit split;
    if (slot < 0 || slot >= MAX_TRACKS || songModel.trackHeaders[slot] == nullptr) return split;
    // The walk relies on complete items and on message lengths, so a damaged stream is refused
    // before anything is created.
    if (StreamInvariantProblem(slot) != nullptr) {
        split.result = TrackEditResult::DAMAGED_STREAM;
        return split;
    }
    const uint16_t channels = TrackChannels(slot);
    SplitPart parts[MIDI_CHANNELS];
    // Maps a channel to its part: channels 0 and 9 become parts 0 and 1. Entries of channels that
    // do not occur stay 0 and are not looked up, as the walk meets no event on them.
    int8_t partOfChannel[MIDI_CHANNELS] = {};
    int partCount = 0;
    for (int c = 0; c < MIDI_CHANNELS; ++c) {
        if (channels & (1u << c)) partOfChannel[c] = static_cast<int8_t>(partCount++);
    }
    if (partCount < 2) {
        split.result = TrackEditResult::ONE_CHANNEL;
        return split;
    }
    // Counted first: a split that cannot be finished is not begun.
    if (FreeSlotCount() < partCount) {
        split.result = TrackEditResult::NO_FREE_SLOTS;
        return split;
    }
    SavedAppend savedAppend;
    const TrackHeader source = *songModel.trackHeaders[slot];
    // Goes through the channels in the same order as the numbering above, so that p agrees with
    // partOfChannel.
    for (int c = 0, p = 0; c < MIDI_CHANNELS; ++c) {
        if (!(channels & (1u << c))) continue;
        const int newSlot = LowestFreeSlot();
        TrackHeader* header = newSlot >= 0 ? CreateTrack(newSlot) : nullptr;
        if (header == nullptr) {
            FreeCreatedSlots(split.newSlots);
            split = TrackSplit{TrackEditResult::NO_MEMORY, 0};
            return split;
        }
        split.newSlots |= static_cast<uint16_t>(1u << newSlot);
        header->channel = static_cast<uint8_t>(c);
        header->loop = source.loop;
        header->mute = source.mute;
        header->solo = source.solo;
        header->quantize = source.quantize;
        header->transpose = source.transpose;
        header->comment = MakeShortString<COMMENT_LENGTH>(std::string(CHANNEL_SPLIT_COMMENT) +
                                                          std::to_string(slot + 1));
        parts[p++].slot = newSlot;
    }
    bool ok = WalkChannelSplit(songModel.barLists[slot], parts, partCount, partOfChannel, 0);
    for (int p = 0; ok && p < partCount; ++p) {
        ok = EmitEndOfTrack(parts[p]);
        if (!ok) break;
        // Comes before the notes are closed, so that CloseOpenNotes puts its note offs into the
        // bars that remain.
        TrimTrailingEmptyBars(parts[p].slot);
        // 0 is a success with no open notes; only -1 means that memory ran out.
        ok = CloseOpenNotes(parts[p].slot) >= 0;
    }
    if (!ok) {
        FreeCreatedSlots(split.newSlots);
        split = TrackSplit{TrackEditResult::NO_MEMORY, 0};
        return split;
    }
    for (int p = 0; p < partCount; ++p) {
        FinishPartHeader(parts[p].slot);
        MarkTrackModified(parts[p].slot);
    }
    RecountTracks();
    split.result = TrackEditResult::DONE;
    return split;
}

// --- Class split ---

struct ClassRule {
    uint8_t statusClass = 0;
    uint8_t lower = 0;
    uint8_t upper = 0;

    // Note ons are taken by key, with both limits included. For a control change lower is the
    // controller number and upper is not used; the other classes are taken whole.
    bool Takes(uint8_t first, uint8_t data1) const {
        if (first == MIDI_SYSEX_START) return statusClass == MIDI_SYSEX_START;
        if ((first & 0xF0) != statusClass) return false;
        if (statusClass == MIDI_NOTE_ON) return data1 >= lower && data1 <= upper;
        if (statusClass == MIDI_CONTROL_CHANGE) return data1 == lower;
        return true;
    }
};

// Writes one message to every part of targets (bit 0 the receiving track,
// bit 1 the rest).
static bool EmitMessage(SplitPart* parts, unsigned targets, const uint8_t* bytes, int count) {
    // Targets 1 reaches the receiving part, 2 the rest and 3 both. Each part writes its own timing
    // first, as the time since its last item can differ.
    for (int p = 0; p < 2; ++p) {
        if (!(targets & (1u << p))) continue;
        if (!EmitStatus(parts[p], bytes[0])) return false;
        for (int i = 1; i < count; ++i) {
            if (!Emit(parts[p], bytes[i])) return false;
        }
    }
    return true;
}

// parts[0] receives, parts[1] keeps the rest. False when an append failed.
static bool WalkClassSplit(BarNode* source, SplitPart* parts, const ClassRule& rule, bool copy,
                           uint32_t& taken) {
    ByteReader reader(source);
    uint8_t b = 0;
    while (reader.Next(b)) {
        const uint32_t ticks = b == STREAM_TIMING_OVERFLOW ? OVERFLOW_TICKS : b;
        parts[0].ticks += ticks;
        parts[1].ticks += ticks;
        if (b == STREAM_TIMING_OVERFLOW) continue;
        uint8_t first = 0;
        if (!reader.Next(first) || first == STREAM_END_OF_TRACK) return true;
        if (first == STREAM_END_OF_BAR) {
            if (!EmitEndOfBar(parts[0]) || !EmitEndOfBar(parts[1])) return false;
            continue;
        }
        if (first == MIDI_SYSEX_START) {
            const bool take = rule.Takes(first, 0);
            // Counts taken items, copied ones included; SplitByClass undoes the split when this
            // stays 0.
            taken += take;
            const unsigned targets = take ? (copy ? 3u : 1u) : 2u;
            for (int p = 0; p < 2; ++p) {
                if ((targets & (1u << p)) && !EmitStatus(parts[p], first)) return false;
            }
            // A SysEx can be of any length, so its bytes are passed on one at a time, the end byte
            // included, instead of being gathered in message.
            do {
                if (!reader.Next(b)) return false;
                for (int p = 0; p < 2; ++p) {
                    if ((targets & (1u << p)) && !Emit(parts[p], b)) return false;
                }
            } while (b != MIDI_SYSEX_END);
            continue;
        }
        // The message is read whole before it is placed, because the rule needs the first data
        // byte and the status must not be written to a part before that.
        uint8_t message[3] = {first, 0, 0};
        const int count = MessageLength(first);
        for (int i = 1; i < count; ++i) {
            if (!reader.Next(message[i])) return false;
        }
        const bool take = rule.Takes(first, message[1]);
        taken += take;
        if (!EmitMessage(parts, take ? (copy ? 3u : 1u) : 2u, message, count)) return false;
    }
    return true;
}

// Moves the matching events to a free slot, or copies them when copy is set, and rebuilds the
// source from what is left. Until both streams are complete the old stream is kept, so a failure
// or an empty result puts it back.
TrackSplit SplitByClass(int slot, uint8_t statusClass, uint8_t lower, uint8_t upper, int target,
                        bool copy) {
    TrackSplit split;
    if (slot < 0 || slot >= MAX_TRACKS || songModel.trackHeaders[slot] == nullptr) return split;
    // The mask answers whether the class occurs at all without a split being tried, but it must be
    // known first.
    if (songModel.contentMask[slot] == CONTENT_MASK_UNKNOWN) RecomputeContentMask(slot);
    const uint8_t bit = EventClassOf(statusClass);
    if (bit == 0 || !(songModel.contentMask[slot] & bit)) {
        split.result = TrackEditResult::NO_EVENT;
        return split;
    }
    if (StreamInvariantProblem(slot) != nullptr) {
        split.result = TrackEditResult::DAMAGED_STREAM;
        return split;
    }
    int receiving = target;
    // Without a named target the lowest free slot is taken; a named one must exist and be free, as
    // nothing is overwritten.
    if (target == NO_TARGET_SLOT) {
        receiving = LowestFreeSlot();
        if (receiving < 0) {
            split.result = TrackEditResult::NO_FREE_SLOTS;
            return split;
        }
    } else if (target < 0 || target >= MAX_TRACKS || songModel.trackHeaders[target] != nullptr) {
        split.result = TrackEditResult::TARGET_IN_USE;
        return split;
    }
    SavedAppend savedAppend;
    TrackHeader* header = CreateTrack(receiving);
    if (header == nullptr) {
        split.result = TrackEditResult::NO_MEMORY;
        return split;
    }
    *header = CopyWithSplitComment(*songModel.trackHeaders[slot], CLASS_SPLIT_COMMENT, slot);

    // The rest is built in the source's own slot while the source's stream is
    // read aside; it goes back in place when the split cannot be finished.
    BarNode* original = songModel.barLists[slot];
    const uint16_t originalChunks = songModel.chunkCounts[slot];
    const uint8_t originalMask = songModel.contentMask[slot];
    // The append functions now build a new list in this slot. From here the old stream hangs on
    // original alone, so each way out has to free it or put it back.
    songModel.barLists[slot] = nullptr;
    songModel.chunkCounts[slot] = 0;

    SplitPart parts[2];
    parts[0].slot = receiving;
    parts[1].slot = slot;
    uint32_t taken = 0;
    const ClassRule rule{statusClass, lower, upper};
    bool ok = WalkClassSplit(original, parts, rule, copy, taken) && EmitEndOfTrack(parts[0]) &&
              EmitEndOfTrack(parts[1]);
    if (ok) {
        FinishPartHeader(receiving);
        FinishPartHeader(slot);
        // Comes after the headers are finished; a negative result from either track undoes the
        // whole split below.
        ok = CloseOpenNotes(receiving) >= 0 && CloseOpenNotes(slot) >= 0;
    }
    // Nothing taken: no track of nothing.
    if (!ok || taken == 0) {
        // Frees the partly or fully rebuilt rest before the pointer is replaced. The cursor is
        // rewound afterwards, as it must not stay in a freed bar.
        FreeBarList(songModel.barLists[slot]);
        songModel.barLists[slot] = original;
        songModel.chunkCounts[slot] = originalChunks;
        songModel.contentMask[slot] = originalMask;
        RewindCursor(slot);
        FreeCreatedSlots(static_cast<uint16_t>(1u << receiving));
        split.result = ok ? TrackEditResult::NO_EVENT : TrackEditResult::NO_MEMORY;
        return split;
    }
    // Only now, with both streams complete, is the old one given up; after this there is no way
    // back.
    FreeBarList(original);
    FinishPartHeader(receiving);
    FinishPartHeader(slot);
    MarkTrackModified(receiving);
    MarkTrackModified(slot);
    RecountTracks();
    split.newSlots = static_cast<uint16_t>(1u << receiving);
    split.result = TrackEditResult::DONE;
    return split;
}

TrackSplit SplitNotes(int slot, uint8_t lower, uint8_t upper) {
    if (slot < 0 || slot >= MAX_TRACKS || songModel.trackHeaders[slot] == nullptr) return {};
    // Mix tracks are refused here, not in SplitByClass, so calling that directly does not have
    // this test.
    if (IsMixTrack(slot)) return {TrackEditResult::MIX_TRACK, 0};
    return SplitByClass(slot, MIDI_NOTE_ON, lower, upper);
}

// --- Closing open notes ---

namespace {

constexpr int MIDI_KEYS = 128;
// The worst case is every key open on every channel: 16 * 128 = 2048 notes, or 8192 bytes of note
// offs. The buffers below are sized by it.
constexpr int MAX_CLOSED_NOTES = MIDI_CHANNELS * MIDI_KEYS;
constexpr int NOTE_OFF_BYTES = 4;  // status, key, velocity 0, timing 0

// One bit per key and channel: key 61 is bit 5 of byte 7. Set masks its arguments into range,
// while Has does not and needs a channel below 16 and a key below 128.
struct SoundingSet {
    uint8_t bits[MIDI_CHANNELS][MIDI_KEYS / 8] = {};
    void Set(uint8_t channel, uint8_t key, bool on) {
        const uint8_t mask = static_cast<uint8_t>(1u << (key & 7));
        uint8_t& byte = bits[channel & 0x0F][(key & 0x7F) >> 3];
        byte = on ? (byte | mask) : (byte & ~mask);
    }
    bool Has(int channel, int key) const { return bits[channel][key >> 3] & (1u << (key & 7)); }
};

// Where bytes go into a bar: the chunk and the index of the byte they go before.
struct InsertPoint {
    // Not needed for the insertion itself; CloseOpenNotes compares it with the cursors to see
    // which of them the insertion disturbs.
    BarNode* bar = nullptr;
    StreamChunk* chunk = nullptr;
    uint8_t index = 0;
};

}  // namespace

// Inserts bytes before point's byte; a chunk that overflows is split into
// new chunks behind it. All or nothing.
static bool InsertIntoChunk(int slot, const InsertPoint& point, const uint8_t* bytes,
                            uint32_t count) {
    // Holds a full chunk and the largest possible insertion, so the new content is laid out here
    // before the chunk is overwritten.
    uint8_t merged[CHUNK_CAPACITY + MAX_CLOSED_NOTES * NOTE_OFF_BYTES];
    StreamChunk* chunk = point.chunk;
    const uint32_t total = chunk->count + count;
    uint32_t at = 0;
    for (uint32_t i = 0; i < point.index; ++i) merged[at++] = chunk->data[i];
    for (uint32_t i = 0; i < count; ++i) merged[at++] = bytes[i];
    for (uint32_t i = point.index; i < chunk->count; ++i) merged[at++] = chunk->data[i];

    // Rounds up to whole chunks and takes off the existing one: a total equal to the capacity
    // needs no extra chunk, one byte more needs one.
    const uint32_t extra = (total + CHUNK_CAPACITY - 1) / CHUNK_CAPACITY - 1;
    if (songModel.chunkCounts[slot] + extra > 0xFFFF) return false;
    StreamChunk* added = nullptr;  // the extra chunks, linked in order
    StreamChunk** tail = &added;
    // All chunks are allocated before the stream is touched; if one fails, those already made are
    // deleted and the stream is as before.
    for (uint32_t i = 0; i < extra; ++i) {
        *tail = new (std::nothrow) StreamChunk{};
        if (*tail == nullptr) {
            while (added != nullptr) {
                StreamChunk* next = added->next;
                delete added;
                added = next;
            }
            return false;
        }
        tail = &(*tail)->next;
    }
    *tail = chunk->next;
    // With no extra chunks tail still points at added, which has just received the old next, so
    // the chain stays as it was.
    chunk->next = added;
    songModel.chunkCounts[slot] = static_cast<uint16_t>(songModel.chunkCounts[slot] + extra);
    uint32_t from = 0;
    // Fills the old chunk first and then the added ones; all but the last are filled to capacity.
    for (StreamChunk* c = chunk; from < total; c = c->next) {
        const uint32_t take = total - from < CHUNK_CAPACITY ? total - from : CHUNK_CAPACITY;
        for (uint32_t i = 0; i < take; ++i) c->data[i] = merged[from + i];
        c->count = static_cast<uint8_t>(take);
        from += take;
    }
    return true;
}

// Walks the stream noting which keys sound, then writes a note off for each key still open at the
// last bar end. Returns the number of notes closed, 0 if there was nothing to do, or -1 if the
// bytes could not be inserted, in which case the stream is unchanged.
int CloseOpenNotes(int slot) {
    if (slot < 0 || slot >= MAX_TRACKS || songModel.barLists[slot] == nullptr) return 0;
    SoundingSet sounding;
    SoundingSet atLastBarEnd;
    InsertPoint lastBarEnd;  // on the 0xF9 of the last bar seen
    ByteReader reader(songModel.barLists[slot]);
    uint8_t b = 0;
    // The walk ends at the end item, at the end of the bytes, and at the first
    // item that cannot be read (a damaged stream is not walked further).
    while (reader.Next(b)) {
        if (b == STREAM_TIMING_OVERFLOW) continue;
        if (b > STREAM_MAX_TIMING) break;
        uint8_t first = 0;
        if (!reader.Next(first) || first == STREAM_END_OF_TRACK) break;
        if (first == STREAM_END_OF_BAR) {
            // at is already past the 0xF9, so at - 1 is its own index. Its timing byte lies before
            // that point and stays there.
            lastBarEnd = InsertPoint{reader.bar, reader.chunk, static_cast<uint8_t>(reader.at - 1)};
            // A copy is needed because the walk may go on past this bar end. Notes begun after it
            // must not be closed at a point that lies before their start.
            atLastBarEnd = sounding;
            continue;
        }
        if (first == MIDI_SYSEX_START) {
            while (reader.Next(b) && b != MIDI_SYSEX_END && b < 0x80) {
            }
            if (b != MIDI_SYSEX_END) break;
            continue;
        }
        const int length = MessageLength(first);
        if (length < 2) break;
        uint8_t data[2] = {};
        bool complete = true;
        for (int i = 0; i < length - 1 && complete; ++i)
            complete = reader.Next(data[i]) && data[i] < 0x80;
        if (!complete) break;
        const uint8_t kind = first & 0xF0;
        // A note on with velocity 0 ends the note, the same form that is written below.
        if (kind == MIDI_NOTE_ON) sounding.Set(first & 0x0F, data[0], data[1] != 0);
        if (kind == MIDI_NOTE_OFF) sounding.Set(first & 0x0F, data[0], false);
    }
    // Without a bar end there is no place to insert, so nothing is closed.
    if (lastBarEnd.chunk == nullptr) return 0;

    uint8_t noteOffs[MAX_CLOSED_NOTES * NOTE_OFF_BYTES];
    uint32_t count = 0;
    for (int channel = 0; channel < MIDI_CHANNELS; ++channel) {
        for (int key = 0; key < MIDI_KEYS; ++key) {
            if (!atLastBarEnd.Has(channel, key)) continue;
            noteOffs[count++] = static_cast<uint8_t>(MIDI_NOTE_ON | channel);
            noteOffs[count++] = static_cast<uint8_t>(key);
            noteOffs[count++] = 0;
            // This timing belongs to the item that follows. The first note off uses the bar end's
            // own timing byte, and the last 0 becomes the bar end's: 96, 0xF9 turns into 96, 0x90,
            // 60, 0, 0, 0xF9 for key 60, so the bar keeps its length.
            noteOffs[count++] = 0;
        }
    }
    if (count == 0) return 0;
    if (!InsertIntoChunk(slot, lastBarEnd, noteOffs, count)) return -1;
    // The insertion shifts bytes and may move them to another chunk, so a play or append cursor in
    // this bar could point into the middle of an item. Cursors in other bars stay valid.
    if (songModel.playCursors[slot].bar == lastBarEnd.bar) RewindCursor(slot);
    if (songModel.appendTrack == slot && songModel.appendCursor.bar == lastBarEnd.bar) {
        songModel.appendCursor = StreamCursor{};
    }
    songModel.contentMask[slot] |= EVENT_NOTES;
    FreeBarCache(slot);
    MarkTrackModified(slot);
    return static_cast<int>(count / NOTE_OFF_BYTES);
}
