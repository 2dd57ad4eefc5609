// Splicing whole bars and repairing the notes at a cut. A bar is rewritten
// by reading its items from its chunks and writing them into a new chain,
// which replaces the old one only when the whole bar was read.
#include "song/bar_splice.h"

#include <new>

namespace {

// In this stream a note-off is a 0x9n message with velocity 0, so the note tracking below looks at
// 0x9n messages alone and lets the second data byte decide between on and off.
constexpr uint8_t VELOCITY_OFF = 0;

// Bytes of one bar, read across its chunks.
struct BarReader {
    // A null chunk means the end of the bar. A reader made from a null bar therefore starts at its
    // end, and the functions that only read get "no more bytes" instead of following a null
    // pointer.
    const StreamChunk* chunk = nullptr;
    uint8_t index = 0;

    explicit BarReader(const BarNode* bar) : chunk(bar != nullptr ? bar->firstChunk : nullptr) {}
    bool Next(uint8_t& b) {
        // A loop, not a single step, so that chunks with a count of 0 in the middle or at the tail
        // of the chain are passed over.
        while (chunk != nullptr && index >= chunk->count) {
            chunk = chunk->next;
            index = 0;
        }
        if (chunk == nullptr) return false;
        b = chunk->data[index++];
        return true;
    }
    // Peeks by calling Next and then putting chunk and index back. Comparing the index with the
    // count would not do, because empty chunks may still follow the last byte.
    bool AtEnd() {
        uint8_t b = 0;
        const StreamChunk* c = chunk;
        const uint8_t i = index;
        const bool more = Next(b);
        chunk = c;
        index = i;
        return !more;
    }
};

// The 0xF8 mark is an item of its own since it is a lone byte: no status follows it, unlike a
// timing byte.
enum class ItemKind : uint8_t { OVERFLOW_MARK, MESSAGE, SYSEX, END_OF_BAR, END_OF_TRACK, DAMAGED };

// The kind starts as DAMAGED, so ReadItemHead can return at any point of a half-read item and the
// caller still sees it as unusable.
struct Item {
    ItemKind kind = ItemKind::DAMAGED;
    uint8_t timing = 0;
    uint8_t status = 0;
    uint8_t data[2] = {};
    uint8_t dataCount = 0;

    bool NoteOn() const { return kind == ItemKind::MESSAGE && (status & 0xF0) == MIDI_NOTE_ON; }
    uint8_t Channel() const { return status & 0x0F; }
};

// The next item's head; a system-exclusive message is left after its 0xF0
// for the caller to copy or skip. DAMAGED also when the bar ends inside it.
Item ReadItemHead(BarReader& reader, bool& ended) {
    // Two ways of stopping are kept apart: ended is set when no byte is left between two items,
    // while a bar that breaks off after a timing byte gives DAMAGED with ended false.
    Item item;
    ended = false;
    if (!reader.Next(item.timing)) {
        ended = true;
        return item;
    }
    if (item.timing == STREAM_TIMING_OVERFLOW) {
        item.kind = ItemKind::OVERFLOW_MARK;
        return item;
    }
    if (item.timing > STREAM_MAX_TIMING || !reader.Next(item.status)) return item;
    if (item.status == STREAM_END_OF_BAR) {
        item.kind = ItemKind::END_OF_BAR;
    } else if (item.status == STREAM_END_OF_TRACK) {
        item.kind = ItemKind::END_OF_TRACK;
    } else if (item.status == MIDI_SYSEX_START) {
        item.kind = ItemKind::SYSEX;
    } else if (item.status >= MIDI_NOTE_OFF && item.status < MIDI_SYSEX_START) {
        item.dataCount = static_cast<uint8_t>(MessageLength(item.status) - 1);
        for (uint8_t i = 0; i < item.dataCount; ++i) {
            // A data byte with its top bit set is really a status byte, so the message was cut
            // short. The kind is still DAMAGED here and must not become MESSAGE before every data
            // byte has passed.
            if (!reader.Next(item.data[i]) || item.data[i] >= 0x80) return item;
        }
        item.kind = ItemKind::MESSAGE;
    }
    return item;
}

// New chunks for one bar; fails quietly once memory runs out.
struct ChunkWriter {
    // The chain belongs to the writer until its first pointer is handed to a bar node. There is no
    // destructor, so each path that gives up has to call Discard or the chunks leak.
    StreamChunk* first = nullptr;
    StreamChunk* last = nullptr;
    uint32_t chunks = 0;
    uint32_t pendingTicks = 0;  // of items dropped, for the next item's timing
    bool failed = false;

    void Put(uint8_t b) {
        // After a failed allocation further bytes are ignored. Callers can write a whole bar
        // without testing each byte, but must look at failed before they use the chain.
        if (failed) return;
        // A chunk is made only when a byte needs it, so the chain never ends in an empty chunk and
        // chunks is the exact count for the bookkeeping.
        if (last == nullptr || last->count == CHUNK_CAPACITY) {
            auto* chunk = new (std::nothrow) StreamChunk{};
            if (chunk == nullptr) {
                failed = true;
                return;
            }
            (last != nullptr ? last->next : first) = chunk;
            last = chunk;
            ++chunks;
        }
        last->data[last->count++] = b;
    }
    // A timing byte carrying the ticks of dropped items as well.
    void PutTiming(uint8_t timing) {
        // With 100 ticks pending and a timing of 200 the total is 300, which does not fit a timing
        // byte: one 0xF8 is written for 240 ticks, then 60. The pending ticks are used up here, so
        // they are counted once.
        uint32_t total = pendingTicks + timing;
        pendingTicks = 0;
        for (; total > STREAM_MAX_TIMING; total -= OVERFLOW_TICKS) Put(STREAM_TIMING_OVERFLOW);
        Put(static_cast<uint8_t>(total));
    }
    // Writes the three message bytes without a timing byte. The caller must have written one just
    // before, otherwise the status would be read as timing.
    void PutNoteOff(uint8_t channel, uint8_t key) {
        Put(static_cast<uint8_t>(MIDI_NOTE_ON | channel));
        Put(key);
        Put(VELOCITY_OFF);
    }
    void Discard() {
        while (first != nullptr) {
            StreamChunk* next = first->next;
            delete first;
            first = next;
        }
        last = nullptr;
        chunks = 0;
    }
};

// Visits the notes by rising channel and key. Each step takes the lowest set bit and clears it
// with word & (word - 1); bit 5 of the second half is key 64 + 5 = 69. The loop works on a copy of
// the word, so the table stays as it is.
template <typename Visit>
void ForEachNote(const NoteTable& notes, Visit visit) {
    for (uint8_t channel = 0; channel < MIDI_CHANNELS; ++channel) {
        for (int half = 0; half < 2; ++half) {
            for (uint64_t word = notes.bits[channel][half]; word != 0; word &= word - 1) {
                visit(channel, static_cast<uint8_t>(half * 64 + __builtin_ctzll(word)));
            }
        }
    }
}

void FreeChunkChain(StreamChunk* chunk) {
    while (chunk != nullptr) {
        StreamChunk* next = chunk->next;
        delete chunk;
        chunk = next;
    }
}

// What a rewrite should do besides copying. A default Rewrite copies the bar unchanged, and the
// tables are borrowed, so they must outlive the call to RewriteBar.
struct Rewrite {
    const NoteTable* strikeAtStart = nullptr;
    const NoteTable* closeAtEnd = nullptr;
    // Set for a tidy: note-offs of notes it does not hold are dropped; kept
    // up to date through the bar.
    NoteTable* tidySounding = nullptr;
    // Closes whatever tidySounding holds once the end mark is reached, which is not known before
    // the bar has been read. It has effect only when closeAtEnd is null.
    bool closeTidySounding = false;
};

// The node itself is kept and only its chunk chain is exchanged, so neighbours, list heads and a
// run's last pointer stay valid. chunkDelta is touched on success alone, which lets a caller add
// up several rewrites in one variable.
bool RewriteBar(BarNode* bar, const Rewrite& how, int32_t& chunkDelta) {
    if (bar == nullptr) return false;
    BarReader reader(bar);
    ChunkWriter writer;
    if (how.strikeAtStart != nullptr) {
        ForEachNote(*how.strikeAtStart, [&](uint8_t channel, uint8_t key) {
            // Each struck note takes timing 0, so the bar's own first item keeps its timing and
            // the bar its length.
            writer.Put(0);
            writer.Put(static_cast<uint8_t>(MIDI_NOTE_ON | channel));
            writer.Put(key);
            writer.Put(RESTRIKE_VELOCITY);
        });
    }
    bool done = false;
    while (!done) {
        bool ended = false;
        Item item = ReadItemHead(reader, ended);
        if (ended) break;
        switch (item.kind) {
            case ItemKind::OVERFLOW_MARK:
                // Written at once, even if the message that follows is dropped: its 240 ticks stay
                // in the stream, and only the timing byte of the dropped item has to be carried
                // on.
                writer.Put(STREAM_TIMING_OVERFLOW);
                break;
            case ItemKind::SYSEX: {
                writer.PutTiming(item.timing);
                writer.Put(MIDI_SYSEX_START);
                uint8_t b = 0;
                do {
                    // Inside a system-exclusive message only data bytes may come before the
                    // closing byte. Another status byte, or the end of the bar, means damage, and
                    // the old chunks are kept.
                    if (!reader.Next(b) || (b >= 0x80 && b != MIDI_SYSEX_END)) {
                        writer.Discard();
                        return false;
                    }
                    writer.Put(b);
                } while (b != MIDI_SYSEX_END);
                break;
            }
            case ItemKind::MESSAGE: {
                NoteTable* sounding = how.tidySounding;
                if (sounding != nullptr && item.NoteOn()) {
                    const uint8_t key = item.data[0];
                    const bool on = item.data[1] != VELOCITY_OFF;
                    // A note-off without a note-on in the table is left out, but its time must not
                    // be lost. If it had timing 10 and the next item 20, that item is written with
                    // 30; when nothing else follows, the end mark takes the ticks.
                    if (!on && !sounding->On(item.Channel(), key)) {
                        writer.pendingTicks += item.timing;
                        break;
                    }
                    sounding->Set(item.Channel(), key, on);
                }
                writer.PutTiming(item.timing);
                writer.Put(item.status);
                for (uint8_t i = 0; i < item.dataCount; ++i) writer.Put(item.data[i]);
                break;
            }
            case ItemKind::END_OF_BAR: {
                const NoteTable* close = how.closeAtEnd;
                if (close == nullptr && how.closeTidySounding) close = how.tidySounding;
                // The end mark's timing goes out first and is used by the first note-off, so the
                // notes end on the bar's last tick. An end of 96, 0xF9 with two notes to close
                // becomes 96 off, 0 off, 0 0xF9. Without notes firstNote stays true and 0xF9
                // directly follows the 96.
                writer.PutTiming(item.timing);
                bool firstNote = true;
                if (close != nullptr) {
                    ForEachNote(*close, [&](uint8_t channel, uint8_t key) {
                        if (!firstNote) writer.Put(0);
                        writer.PutNoteOff(channel, key);
                        firstNote = false;
                    });
                    // The notes are off now, so the table is emptied to match the stream just
                    // written.
                    if (how.closeTidySounding && how.tidySounding != nullptr)
                        *how.tidySounding = NoteTable{};
                }
                if (!firstNote) writer.Put(0);
                writer.Put(STREAM_END_OF_BAR);
                done = true;
                break;
            }
            // The end bar is refused here, so nothing is ever written before a track's end mark.
            case ItemKind::END_OF_TRACK:
            case ItemKind::DAMAGED:
                writer.Discard();
                return false;
        }
    }
    // The bar must end exactly at its mark: bytes after it would be lost in the exchange. Failed
    // allocations are also caught here, before the old chain is freed.
    if (!done || !reader.AtEnd() || writer.failed) {
        writer.Discard();
        return false;
    }
    // Counted before the old chain is freed, since the count walks that chain.
    const uint32_t oldChunks = ChunksOfBar(bar);
    FreeChunkChain(bar->firstChunk);
    bar->firstChunk = writer.first;
    chunkDelta += static_cast<int32_t>(writer.chunks) - static_cast<int32_t>(oldChunks);
    return true;
}

// Applies one item's effect on the notes; false at the end of the bar.
template <typename OnNote>
bool ScanBar(const BarNode* bar, OnNote onNote) {
    // The result is true only when the bar's end mark was reached. The end bar, damage or missing
    // bytes give false, and callers take that as the place to stop; notes already passed to onNote
    // before that point still count.
    BarReader reader(bar);
    for (;;) {
        bool ended = false;
        Item item = ReadItemHead(reader, ended);
        if (ended) return false;
        switch (item.kind) {
            case ItemKind::OVERFLOW_MARK:
                break;
            case ItemKind::SYSEX: {
                uint8_t b = 0;
                do {
                    if (!reader.Next(b)) return false;
                } while (b != MIDI_SYSEX_END);
                break;
            }
            case ItemKind::MESSAGE:
                if (item.NoteOn()) onNote(item.Channel(), item.data[0], item.data[1] != 0);
                break;
            case ItemKind::END_OF_BAR:
                return true;
            case ItemKind::END_OF_TRACK:
            case ItemKind::DAMAGED:
                return false;
        }
    }
}

}  // namespace

bool NoteTable::Any() const {
    for (const auto& channel : bits)
        if (channel[0] != 0 || channel[1] != 0) return true;
    return false;
}

int NoteTable::Count() const {
    int count = 0;
    for (const auto& channel : bits)
        count += __builtin_popcountll(channel[0]) + __builtin_popcountll(channel[1]);
    return count;
}

NoteTable NotesInBoth(const NoteTable& a, const NoteTable& b) {
    NoteTable result;
    for (int c = 0; c < MIDI_CHANNELS; ++c)
        for (int h = 0; h < 2; ++h) result.bits[c][h] = a.bits[c][h] & b.bits[c][h];
    return result;
}

// Both halves of a channel are masked separately, so the result holds the notes of a that b lacks.
NoteTable NotesInFirstOnly(const NoteTable& a, const NoteTable& b) {
    NoteTable result;
    for (int c = 0; c < MIDI_CHANNELS; ++c)
        for (int h = 0; h < 2; ++h) result.bits[c][h] = a.bits[c][h] & ~b.bits[c][h];
    return result;
}

// Walks the list from its head, so the cost grows with the bar number. Slots count from 0 and bars
// from 1, which is why bar 0 is refused.
BarNode* TrackBarNode(int slot, uint16_t bar) {
    if (slot < 0 || slot >= MAX_TRACKS || bar == 0) return nullptr;
    BarNode* node = songModel.barLists[slot];
    for (uint16_t i = 1; i < bar && node != nullptr; ++i) node = node->next;
    return node;
}

// Needs a real node: unlike the functions built on BarReader, it does not accept null.
uint32_t ChunksOfBar(const BarNode* bar) {
    uint32_t chunks = 0;
    for (const StreamChunk* c = bar->firstChunk; c != nullptr; c = c->next) ++chunks;
    return chunks;
}

// A bar holding 0xF8, a message at 10 and its end mark at 20 gives 240 + 10 + 20 = 270. For a
// damaged bar the result is the ticks added up to the damage, and for null it is 0.
uint32_t BarTicks(const BarNode* bar) {
    BarReader reader(bar);
    uint32_t ticks = 0;
    for (;;) {
        bool ended = false;
        Item item = ReadItemHead(reader, ended);
        if (ended) return ticks;
        switch (item.kind) {
            case ItemKind::OVERFLOW_MARK:
                ticks += OVERFLOW_TICKS;
                break;
            case ItemKind::SYSEX: {
                ticks += item.timing;
                // The bytes of a system-exclusive message carry no timing, so they are skipped up
                // to the closing byte.
                uint8_t b = 0;
                do {
                    if (!reader.Next(b)) return ticks;
                } while (b != MIDI_SYSEX_END);
                break;
            }
            case ItemKind::MESSAGE:
                ticks += item.timing;
                break;
            case ItemKind::END_OF_BAR:
                return ticks + item.timing;
            case ItemKind::END_OF_TRACK:
            case ItemKind::DAMAGED:
                return ticks;
        }
    }
}

bool BarNodeFilled(const BarNode* bar) {
    BarReader reader(bar);
    for (;;) {
        bool ended = false;
        Item item = ReadItemHead(reader, ended);
        if (ended) return false;
        // An empty bar longer than a timing byte can hold starts with 0xF8 marks, so these are
        // skipped and the first real item decides. An end mark or damage there counts as not
        // filled.
        if (item.kind == ItemKind::OVERFLOW_MARK) continue;
        return item.kind == ItemKind::MESSAGE || item.kind == ItemKind::SYSEX;
    }
}

void FreeBarRun(BarRun& run) {
    FreeBarList(run.first);
    run = BarRun{};
}

// Moves the nodes without copying them: afterwards they belong to the first run, and the second is
// reset so that the same chain is not freed twice.
void AppendRun(BarRun& to, BarRun& from) {
    if (from.first == nullptr) return;
    if (to.first == nullptr) {
        to = from;
    } else {
        to.last->next = from.first;
        to.last = from.last;
        to.bars = static_cast<uint16_t>(to.bars + from.bars);
        to.chunks += from.chunks;
    }
    from = BarRun{};
}

// The first item is enough, because an end bar consists of timing 0 and the end-of-track mark and
// nothing else.
static bool IsEndBar(const BarNode* bar) {
    BarReader reader(bar);
    bool ended = false;
    return ReadItemHead(reader, ended).kind == ItemKind::END_OF_TRACK;
}

// The node's next pointer must be null, as it becomes the end of the run. On false the node was
// not taken and still belongs to the caller.
static bool AppendNodeToRun(BarRun& run, BarNode* node, uint32_t chunks) {
    if (run.bars == 0xFFFF) return false;
    (run.last != nullptr ? run.last->next : run.first) = node;
    run.last = node;
    ++run.bars;
    run.chunks += chunks;
    return true;
}

bool DuplicateBars(const BarNode* first, uint16_t count, BarRun& copy) {
    // The old content of copy is overwritten, not freed, so the caller must pass a run that owns
    // nothing. A count of 0 gives an empty run and true.
    copy = BarRun{};
    const BarNode* source = first;
    for (uint16_t i = 0; i < count; ++i, source = source->next) {
        // The end bar is never part of a run.
        if (source == nullptr || IsEndBar(source)) {
            FreeBarRun(copy);
            return false;
        }
        auto* node = new (std::nothrow) BarNode{};
        if (node == nullptr) {
            FreeBarRun(copy);
            return false;
        }
        // Points at the place where the next chunk belongs, first the node's firstChunk and then
        // each chunk's next, so the first chunk needs no special case.
        StreamChunk** link = &node->firstChunk;
        uint32_t chunks = 0;
        bool failed = false;
        for (const StreamChunk* c = source->firstChunk; c != nullptr; c = c->next) {
            auto* chunk = new (std::nothrow) StreamChunk{};
            if (chunk == nullptr) {
                failed = true;
                break;
            }
            chunk->count = c->count;
            for (int b = 0; b < CHUNK_CAPACITY; ++b) chunk->data[b] = c->data[b];
            *link = chunk;
            link = &chunk->next;
            ++chunks;
        }
        // The node is not yet part of the run at this point, so it is freed on its own before the
        // run. A source bar without chunks is refused as well, since every bar needs at least its
        // end mark.
        if (failed || node->firstChunk == nullptr || !AppendNodeToRun(copy, node, chunks)) {
            BarNode* single = node;
            FreeBarList(single);
            FreeBarRun(copy);
            return false;
        }
    }
    return true;
}

bool AppendEmptyBarToRun(BarRun& run, uint32_t lengthTicks) {
    ChunkWriter writer;
    // A length of 384 gives 0xF8, 144, 0xF9. An exact multiple such as 480 gives two 0xF8 and then
    // a timing of 0, because the end mark must have a timing byte.
    for (; lengthTicks >= OVERFLOW_TICKS; lengthTicks -= OVERFLOW_TICKS)
        writer.Put(STREAM_TIMING_OVERFLOW);
    writer.Put(static_cast<uint8_t>(lengthTicks));
    writer.Put(STREAM_END_OF_BAR);
    auto* node = writer.failed ? nullptr : new (std::nothrow) BarNode{};
    if (node == nullptr) {
        writer.Discard();
        return false;
    }
    node->firstChunk = writer.first;
    // From here the chunks hang on the node, so freeing the node's list is enough and the writer
    // must not discard them too.
    if (!AppendNodeToRun(run, node, writer.chunks)) {
        FreeBarList(node);
        return false;
    }
    return true;
}

bool MakeEmptyBars(uint16_t firstBar, uint16_t count, BarRun& run) {
    run = BarRun{};
    for (uint32_t i = 0; i < count; ++i) {
        // The bar number stops at 65535 instead of wrapping round to 0: with firstBar 65535 and a
        // count of 2, both bars take the length of bar 65535.
        const auto bar = static_cast<uint16_t>(firstBar + i < 0xFFFF ? firstBar + i : 0xFFFF);
        if (!AppendEmptyBarToRun(run, BarLengthTicks(bar))) {
            FreeBarRun(run);
            return false;
        }
    }
    return true;
}

void AddTrackChunks(int slot, int32_t delta) {
    // Added up in 32 bits with sign and then held within 0 to 65535, so a delta cannot wrap the
    // 16-bit count.
    int32_t count = songModel.chunkCounts[slot] + delta;
    if (count < 0) count = 0;
    if (count > 0xFFFF) count = 0xFFFF;
    songModel.chunkCounts[slot] = static_cast<uint16_t>(count);
}

BarRun CutBars(int slot, uint16_t first, uint16_t count) {
    BarRun run;
    TrackHeader* header = songModel.trackHeaders[slot];
    if (header == nullptr || first == 0 || first > header->barCount || count == 0) return run;
    // With 8 bars in the track, first 7 and count 4, only 8 - 7 + 1 = 2 bars are cut. This also
    // keeps the end bar out of the cut.
    if (count > header->barCount - first + 1)
        count = static_cast<uint16_t>(header->barCount - first + 1);
    // A pointer to the link that leads to the first bar, so cutting bar 1 changes the list head in
    // the same way as cutting a later bar changes its predecessor.
    BarNode** link = &songModel.barLists[slot];
    for (uint16_t i = 1; i < first && *link != nullptr; ++i) link = &(*link)->next;
    BarNode* last = *link;
    for (uint16_t i = 1; i < count && last != nullptr; ++i) last = last->next;
    // A stream shorter than its barCount: nothing is cut.
    if (*link == nullptr || last == nullptr || last->next == nullptr) return run;
    run.first = *link;
    run.last = last;
    *link = last->next;
    // Ends the run's chain; otherwise the walk below, and a later freeing of the run, would go on
    // into bars that still belong to the track.
    last->next = nullptr;
    run.bars = count;
    const StreamCursor& play = songModel.playCursors[slot];
    bool cursorCut = false;
    for (BarNode* bar = run.first; bar != nullptr; bar = bar->next) {
        run.chunks += ChunksOfBar(bar);
        cursorCut = cursorCut || play.bar == bar;
    }
    AddTrackChunks(slot, -static_cast<int32_t>(run.chunks));
    header->barCount = static_cast<uint16_t>(header->barCount - count);
    // Done only after the list and the counts show the shortened track, and only when the play
    // cursor stood on a cut bar; elsewhere its node is still linked.
    if (cursorCut) RewindCursor(slot);
    // The append cursor is dropped after any cut in its track, without testing which bar it stood
    // on.
    if (songModel.appendTrack == slot) songModel.appendCursor = StreamCursor{};
    return run;
}

bool LinkBars(int slot, uint16_t position, BarRun& run) {
    TrackHeader* header = songModel.trackHeaders[slot];
    const bool needsEnd = songModel.barLists[slot] == nullptr;
    // A track without a stream counts as having no bars, whatever its header says, so only
    // position 1 is accepted for it.
    const uint32_t barCount = needsEnd ? 0 : header != nullptr ? header->barCount : 0;
    if (header == nullptr || position == 0 || position > barCount + 1) return false;
    if (run.first == nullptr) return true;
    // The 1 stands for the end bar's single chunk, which is about to be made. The tests come
    // before any change, so on false the caller still owns the run.
    const uint32_t chunks = needsEnd ? 1 : songModel.chunkCounts[slot];
    if (chunks + run.chunks > 0xFFFF || barCount + run.bars > 0xFFFF - 1) return false;
    if (needsEnd) {
        // Both parts of the end bar are allocated before the track is touched. If either fails,
        // nothing has to be undone in the song model.
        auto* end = new (std::nothrow) BarNode{};
        auto* chunk = end != nullptr ? new (std::nothrow) StreamChunk{} : nullptr;
        if (chunk == nullptr) {
            delete end;
            return false;
        }
        chunk->data[0] = 0;
        chunk->data[1] = STREAM_END_OF_TRACK;
        chunk->count = 2;
        end->firstChunk = chunk;
        songModel.barLists[slot] = end;
        songModel.chunkCounts[slot] = 1;
        header->barCount = 0;
        songModel.contentMask[slot] = 0;
    }
    BarNode** link = &songModel.barLists[slot];
    for (uint16_t i = 1; i < position && *link != nullptr; ++i) link = &(*link)->next;
    if (*link == nullptr) return false;
    // The run's tail is joined to the following bar before the link is turned to the run. The
    // other way round, the address of the rest of the track would be lost.
    run.last->next = *link;
    *link = run.first;
    AddTrackChunks(slot, static_cast<int32_t>(run.chunks));
    header->barCount = static_cast<uint16_t>(header->barCount + run.bars);
    if (songModel.appendTrack == slot) songModel.appendCursor = StreamCursor{};
    // The nodes now belong to the track, so the caller's run is emptied; freeing it later cannot
    // reach them.
    run = BarRun{};
    return true;
}

BarNotes ScanBarNotes(const BarNode* first, uint16_t count, const NoteTable& soundingBefore) {
    BarNotes notes;
    notes.soundingAfter = soundingBefore;
    // Notes from before the bars that have had no event yet. The first event of a key removes it,
    // so only a note-off that comes first counts as offBeforeOn. If key 60 sounds before and the
    // bars hold off, on, it ends up in all three results; with on, off it is in none.
    NoteTable fromBefore = soundingBefore;
    const BarNode* bar = first;
    for (uint16_t i = 0; i < count && bar != nullptr; ++i, bar = bar->next) {
        const bool whole = ScanBar(bar, [&](uint8_t channel, uint8_t key, bool on) {
            if (!on && fromBefore.On(channel, key)) notes.offBeforeOn.Set(channel, key, true);
            fromBefore.Set(channel, key, false);
            notes.soundingAfter.Set(channel, key, on);
            notes.switchedOn.Set(channel, key, on);
        });
        if (!whole) break;
    }
    return notes;
}

NoteTable NotesSoundingAfterBar(int slot, uint16_t bar) {
    if (bar == 0) return NoteTable{};
    // Starts at bar 1 with an empty table, so the whole track up to the bar is read each time.
    return ScanBarNotes(songModel.barLists[slot], bar, NoteTable{}).soundingAfter;
}

NoteTable NotesEndedFrom(const BarNode* from) {
    // The first event of a key settles it and later ones are ignored: off then on puts the key in
    // ended, on then off does not. The walk stops at the end bar, where ScanBar returns false.
    NoteTable ended, decided;
    for (const BarNode* bar = from; bar != nullptr; bar = bar->next) {
        const bool whole = ScanBar(bar, [&](uint8_t channel, uint8_t key, bool on) {
            if (decided.On(channel, key)) return;
            decided.Set(channel, key, true);
            ended.Set(channel, key, !on);
        });
        if (!whole) break;
    }
    return ended;
}

bool CloseNotesAtBarEnd(BarNode* bar, const NoteTable& notes, int32_t& chunkDelta) {
    // With no notes there is nothing to write, so this succeeds without looking at the bar, even
    // if it is null or the end bar.
    if (!notes.Any()) return true;
    Rewrite how;
    how.closeAtEnd = &notes;
    return RewriteBar(bar, how, chunkDelta);
}

bool StrikeNotesAtBarStart(BarNode* bar, const NoteTable& notes, int32_t& chunkDelta) {
    // An empty table again means success with the bar unread and chunkDelta unchanged.
    if (!notes.Any()) return true;
    Rewrite how;
    how.strikeAtStart = &notes;
    return RewriteBar(bar, how, chunkDelta);
}

bool TidyBarRun(BarRun& run) {
    // One table serves the whole run, so a note struck in the first bar and ended in the third
    // keeps its note-off. It starts empty because nothing from outside the run counts as sounding.
    NoteTable sounding;
    int32_t delta = 0;
    bool whole = true;
    for (BarNode* bar = run.first; bar != nullptr; bar = bar->next) {
        Rewrite how;
        how.tidySounding = &sounding;
        // Only the last bar closes what still sounds; doing it in each bar would cut notes held
        // over a bar line.
        how.closeTidySounding = bar->next == nullptr;
        // RewriteBar stands before the && on purpose: the other way round, one bar that could not
        // be rewritten would keep all later bars from being tidied.
        whole = RewriteBar(bar, how, delta) && whole;
    }
    // The delta may be negative when dropped note-offs free a chunk, hence the signed sum. It is
    // added even when a bar failed, since the other rewrites did take place.
    run.chunks = static_cast<uint32_t>(static_cast<int32_t>(run.chunks) + delta);
    return whole;
}
