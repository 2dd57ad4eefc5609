// The byte-by-byte stream builder of the loaders.
#include "song/stream_builder.h"

using Phase = StreamBuilder::Phase;

// Appending goes to appendTrack, not to the builder's slot, so the append track must not change
// until FinishStreamBuild is done.
void BeginStreamBuild(StreamBuilder& builder, int slot) {
    builder = StreamBuilder{};
    builder.slot = slot;
    songModel.appendTrack = static_cast<uint8_t>(slot);
    FreeBarList(songModel.barLists[slot]);
    songModel.chunkCounts[slot] = 0;
    songModel.contentMask[slot] = 0;
    songModel.appendCursor = StreamCursor{};
    // The old chunks are freed, so a play cursor left on them would dangle.
    songModel.playCursors[slot] = StreamCursor{};
}

static StreamBuilder::Mark MarkHere(const StreamBuilder& builder) {
    const StreamCursor& c = songModel.appendCursor;
    // An empty mark stands for no stream yet; TruncateTo then frees the whole list.
    if (songModel.barLists[builder.slot] == nullptr) return {};
    return {c.bar, c.chunk, c.index, songModel.chunkCounts[builder.slot]};
}

// Drops what was appended since the mark (never more than the current bar).
static void TruncateTo(StreamBuilder& builder, const StreamBuilder::Mark& mark) {
    const int slot = builder.slot;
    if (mark.bar == nullptr) {
        FreeBarList(songModel.barLists[slot]);
        songModel.chunkCounts[slot] = 0;
        songModel.appendCursor = StreamCursor{};
        return;
    }
    // Only chunks of the marked bar are released, so a mark must not be used once a later bar has
    // been started.
    StreamChunk* extra = mark.chunk->next;
    while (extra != nullptr) {
        StreamChunk* next = extra->next;
        delete extra;
        extra = next;
    }
    mark.chunk->next = nullptr;
    mark.chunk->count = mark.count;
    // The count was saved with the mark, so the chunks need not be counted again.
    songModel.chunkCounts[slot] = mark.chunkCount;
    songModel.appendCursor = StreamCursor{mark.bar, mark.chunk, mark.count};
}

// Drops the unfinished item and records the damage. The complete items before it stay for
// FinishStreamBuild to close.
static FeedResult Stop(StreamBuilder& builder, uint16_t repair, uint8_t b) {
    TruncateTo(builder, builder.itemStart);
    builder.repairs |= repair;
    // The byte was already counted on entry, so one less is its 0-based offset.
    builder.damageOffset = builder.bytesFed - 1;
    builder.damageByte = b;
    builder.phase = Phase::STOPPED;
    return FeedResult::STOPPED;
}

static FeedResult Append(StreamBuilder& builder, uint8_t b) {
    // Loading stops at 65503 chunks. CompleteBar and AppendEndOfTrack do not pass through this
    // test, so they can use the 32 chunks held back for closing.
    if (songModel.chunkCounts[builder.slot] >= MAX_LOADED_CHUNKS) {
        return Stop(builder, REPAIR_TOO_LONG, b);
    }
    if (!AppendStreamByte(b)) return Stop(builder, REPAIR_NO_MEMORY, b);
    return FeedResult::MORE;
}

static void ItemDone(StreamBuilder& builder) {
    // An item's time counts only once the item is complete, so a dropped item leaves barTicks
    // correct.
    builder.barTicks += builder.itemTiming;
    builder.barHasBytes = true;
    builder.phase = Phase::TIMING;
}

// Appends the items that fill the bar in progress to its length and 0xF9.
static bool CompleteBar(StreamBuilder& builder) {
    uint32_t length = BarLengthTicks(builder.barNumber);
    // With 300 ticks in a bar of 480 the rest is 180. A bar already at or over its length gets 0,
    // which still writes a timing byte and the end of bar.
    uint32_t rest = builder.barTicks < length ? length - builder.barTicks : 0;
    if (!AppendEmptyBar(rest)) return false;
    builder.barTicks = 0;
    builder.barHasBytes = false;
    ++builder.barNumber;
    return true;
}

static FeedResult EndItem(StreamBuilder& builder, uint8_t b) {
    // The end item belongs in a bar of its own and carries no time.
    if (builder.barHasBytes || builder.itemTiming != 0) {
        TruncateTo(builder, builder.itemStart);
        if (builder.itemTiming != 0) builder.repairs |= REPAIR_END_TIMING;
        if (builder.barHasBytes) {
            builder.repairs |= REPAIR_CLOSED_BAR;
            if (!CompleteBar(builder)) return Stop(builder, REPAIR_NO_MEMORY, b);
        }
        // The old mark may lie in the bar just closed, so a new one is taken for a failure in the
        // next two appends.
        builder.itemStart = MarkHere(builder);
        if (Append(builder, 0) != FeedResult::MORE) return FeedResult::STOPPED;
    }
    if (Append(builder, STREAM_END_OF_TRACK) != FeedResult::MORE) return FeedResult::STOPPED;
    builder.phase = Phase::ENDED;
    return FeedResult::ENDED;
}

// Each byte is handled by the phase the previous ones left. Append sets the STOPPED phase itself
// on failure, so callers only pass the result on.
FeedResult FeedStreamByte(StreamBuilder& builder, uint8_t b) {
    ++builder.bytesFed;
    switch (builder.phase) {
        case Phase::ENDED:
            ++builder.trailingBytes;
            return FeedResult::ENDED;
        case Phase::STOPPED:
            return FeedResult::STOPPED;
        case Phase::TIMING:
            // Marked before the timing byte goes in, so that dropping the item removes its timing
            // too.
            builder.itemStart = MarkHere(builder);
            builder.itemTiming = b;
            if (b == STREAM_TIMING_OVERFLOW) {
                if (Append(builder, b) != FeedResult::MORE) return FeedResult::STOPPED;
                // The overflow is complete and its ticks are added here at once; clearing the
                // timing keeps them from being counted again.
                builder.itemTiming = static_cast<uint8_t>(0);
                builder.barTicks += OVERFLOW_TICKS;
                builder.barHasBytes = true;
                return FeedResult::MORE;
            }
            // Tested after the overflow byte, which is itself above the largest timing.
            if (b > STREAM_MAX_TIMING) return Stop(builder, REPAIR_BAD_TIMING, b);
            // The phase is set before Append, because a failed append sets STOPPED and a later
            // assignment would overwrite it.
            builder.phase = Phase::FIRST;
            return Append(builder, b);
        case Phase::FIRST:
            if (b == STREAM_END_OF_TRACK) return EndItem(builder, b);
            if (b == STREAM_END_OF_BAR) {
                if (Append(builder, b) != FeedResult::MORE) return FeedResult::STOPPED;
                // The end of bar is already stored at this point; if no bar can be opened, Stop
                // removes it together with its timing.
                if (!StartNewBar()) return Stop(builder, REPAIR_NO_MEMORY, b);
                builder.barTicks = 0;
                builder.barHasBytes = false;
                ++builder.barNumber;
                builder.phase = Phase::TIMING;
                return FeedResult::MORE;
            }
            if (b == MIDI_SYSEX_START) {
                builder.phase = Phase::SYSEX;
                MarkEventClass(b);
                return Append(builder, b);
            }
            // Rejects data bytes, so a message must carry its own status byte, and the system
            // messages not handled above.
            if (b < MIDI_NOTE_OFF || b >= MIDI_SYSEX_START) {
                return Stop(builder, REPAIR_BAD_STATUS, b);
            }
            builder.noteOff = (b & MIDI_KIND_MASK) == MIDI_NOTE_OFF;
            // The channel is kept: 0x83 becomes 0x93.
            if (builder.noteOff) b = static_cast<uint8_t>(MIDI_NOTE_ON | (b & MIDI_CHANNEL_MASK));
            // Classed by the byte stored, so the mask agrees with the stream.
            MarkEventClass(b);
            // A three-byte message leaves 2 data bytes to come, a two-byte one leaves 1.
            builder.dataLeft = static_cast<uint8_t>(MessageLength(b) - 1);
            builder.phase = Phase::DATA;
            return Append(builder, b);
        case Phase::DATA:
            if (IsStatusByte(b)) return Stop(builder, REPAIR_BAD_DATA, b);
            // The velocity of a note off.
            if (builder.noteOff && builder.dataLeft == 1) b = 0;
            if (Append(builder, b) != FeedResult::MORE) return FeedResult::STOPPED;
            if (--builder.dataLeft == 0) ItemDone(builder);
            return FeedResult::MORE;
        case Phase::SYSEX:
            // The end byte is itself a status byte, so it must be recognised before the test that
            // rejects those.
            if (b == MIDI_SYSEX_END) {
                if (Append(builder, b) != FeedResult::MORE) return FeedResult::STOPPED;
                ItemDone(builder);
                return FeedResult::MORE;
            }
            if (IsStatusByte(b)) return Stop(builder, REPAIR_BAD_DATA, b);
            return Append(builder, b);
    }
    return FeedResult::STOPPED;
}

void FinishStreamBuild(StreamBuilder& builder) {
    if (builder.phase == Phase::ENDED && !(builder.repairs & REPAIR_NO_MEMORY)) {
        // Classes are marked when a message starts, so a dropped item may have left its class in
        // the mask. An unrepaired stream needs no second pass.
        if (builder.repairs != REPAIR_NONE) RecomputeContentMask(builder.slot);
        return;
    }
    // In the TIMING phase nothing is half read, and after STOPPED the item has already been
    // dropped, so neither needs truncating.
    if (builder.phase == Phase::FIRST || builder.phase == Phase::DATA) {
        TruncateTo(builder, builder.itemStart);
        builder.repairs |= REPAIR_CUT_ITEM;
    } else if (builder.phase == Phase::SYSEX) {
        TruncateTo(builder, builder.itemStart);
        builder.repairs |= REPAIR_CUT_SYSEX;
    }
    if (!(builder.repairs & REPAIR_NO_MEMORY)) {
        bool ok = true;
        if (builder.phase != Phase::ENDED) builder.repairs |= REPAIR_NO_END;
        // A bar with items is completed, and a stream with nothing in bar 1 gets one empty bar. An
        // empty later bar, as after a final end of bar, takes the end item directly.
        if (builder.barHasBytes) {
            builder.repairs |= REPAIR_CLOSED_BAR;
            ok = CompleteBar(builder);
        } else if (builder.barNumber == 1) {
            builder.repairs |= REPAIR_EMPTY;
            // The bar in progress is empty; drop its node before building anew.
            TruncateTo(builder, StreamBuilder::Mark{});
            ok = AppendEmptyBar(BarLengthTicks(1));
        }
        ok = ok && AppendEndOfTrack();
        if (ok) {
            builder.phase = Phase::ENDED;
            // Rebuilt from the finished stream, since the bytes may have stopped after a message
            // was classed but before it was complete.
            RecomputeContentMask(builder.slot);
            return;
        }
        builder.repairs |= REPAIR_NO_MEMORY;
    }
    // Without memory to close it, the track keeps no stream rather than half of one.
    TruncateTo(builder, StreamBuilder::Mark{});
    songModel.contentMask[builder.slot] = 0;
    builder.phase = Phase::ENDED;
}
