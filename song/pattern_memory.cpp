/*
 * Holds the current pattern as a linked byte list of timed items in patternMemory and moves it
 * between library streams, an editable track slot and a recovery file. PutPatternInMemory checks a
 * stream and makes it the list, BuildPatternTrackFromBytes turns the list into the pattern track,
 * and CopyPatternTrackToBytes brings edits back. After an edit the track is newer than the list,
 * and code that reads patternBytes sees the edit once it is copied; TakePatternFromMemory copies
 * first by itself. A new list is built completely before it replaces the old one, so a failed
 * allocation leaves the old list in place.
 */
#include "song/pattern_memory.h"

#include <new>

#include "platform/dosfs.h"
#include "song/bar_operations.h"
#include "song/song_files.h"
#include "song/stream_builder.h"

PatternMemoryState patternMemory;

namespace {

// A byte list built from the front; on failure the part built is freed.
struct ByteListBuilder {
    ByteNode* first = nullptr;
    ByteNode* last = nullptr;
    bool failed = false;

    // After a failure further calls do nothing, so callers can add freely and test failed once
    // before they take first. The builder does not free a finished list; whoever takes first owns
    // it.
    void Add(uint8_t value) {
        if (failed) return;
        auto* node = new (std::nothrow) ByteNode{value, nullptr, last};
        if (node == nullptr) {
            failed = true;
            FreeByteList(first);
            last = nullptr;
            return;
        }
        if (last != nullptr)
            last->next = node;
        else
            first = node;
        last = node;
    }
};

// Takes ownership of list and frees the former one, so pointers to its nodes must not be kept
// across this call.
void ReplacePatternBytes(ByteNode* list) {
    FreeByteList(patternMemory.patternBytes);
    patternMemory.patternBytes = list;
}

// Bytes of the stream that make whole items, up to its end item if it has
// one; bars counts the 0xF9 items among them.
std::size_t WholeItems(const std::vector<uint8_t>& s, uint16_t& bars, bool& damaged) {
    bars = 0;
    damaged = false;
    std::size_t whole = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const uint8_t timing = s[i];
        if (timing == STREAM_TIMING_OVERFLOW) {
            // An overflow is a single byte and whole in itself, even as the last byte of the
            // stream.
            whole = ++i;
            continue;
        }
        if (timing > STREAM_MAX_TIMING || i + 1 >= s.size()) break;
        const uint8_t first = s[i + 1];
        std::size_t end = i + 2;
        if (first == STREAM_END_OF_TRACK) {
            // Bytes behind the end item are ignored and do not count as damage, since damaged is
            // still false here.
            return whole;  // the end item closes the stream here
        } else if (first == STREAM_END_OF_BAR) {
            if (bars < 0xFFFF) ++bars;
        } else if (first == STREAM_TIMING_OVERFLOW) {
            // A no-operation item of the loop: time only.
        } else if (first == MIDI_SYSEX_START) {
            while (end < s.size() && !IsStatusByte(s[end])) ++end;
            // The scan stopped at the first status byte; if that is not the sysex end, or the
            // stream ran out, the item is incomplete.
            if (end >= s.size() || s[end] != MIDI_SYSEX_END) break;
            ++end;
        } else {
            const uint8_t length = MessageLength(first);
            if (length < 2 || first >= MIDI_SYSEX_START) break;
            for (uint8_t k = 1; k < length; ++k) {
                if (i + 1 + k >= s.size() || IsStatusByte(s[i + 1 + k])) {
                    // The inner break leaves just the loop over the data bytes; 0, which no real
                    // item end can be, tells the code below to stop the scan as well.
                    end = 0;
                    break;
                }
            }
            if (end == 0) break;
            end = i + 1 + length;
        }
        // Moves on once the item is complete: 0, 0x90, 60, 100, 5, 0x90, 62 gives 4 whole bytes
        // and damaged, because the second note lacks its velocity.
        whole = i = end;
    }
    damaged = whole != s.size();
    return whole;
}

// Ticks of a bar of the song default signature (the pattern's own).
uint16_t PatternBarTicks() {
    return BarLengthTicks(0);
}

// A bar of OVERFLOW_TICKS + 5 becomes an overflow, 5 and the bar end; one of exactly
// OVERFLOW_TICKS becomes an overflow, 0 and the bar end. The last timing thus stays below
// OVERFLOW_TICKS.
void AddEmptyBar(ByteListBuilder& b, uint32_t ticks) {
    while (ticks >= OVERFLOW_TICKS) {
        b.Add(STREAM_TIMING_OVERFLOW);
        ticks -= OVERFLOW_TICKS;
    }
    b.Add(static_cast<uint8_t>(ticks));
    b.Add(STREAM_END_OF_BAR);
}

uint32_t TicksOfSignature(uint16_t numerator, uint16_t denominator) {
    if (denominator == 0) return PatternBarTicks();
    // Multiplying before dividing keeps the result exact for signatures such as 6/8, which like
    // 3/4 gives 3 * TimebaseTicks().
    return 4u * numerator * TimebaseTicks() / denominator;
}

// False for every result but MORE, be it an end or a refusal; FeedLoopItems stops feeding at
// either.
bool Feed(StreamBuilder& builder, uint8_t b) {
    return FeedStreamByte(builder, b) == FeedResult::MORE;
}

// The loop's items into a track's stream. The loop may hold no-operation
// items (a timing byte and 0xF8, left where a recorded message split an
// overflow): their time goes to the next item, as overflows and its timing.
void FeedLoopItems(StreamBuilder& builder) {
    uint32_t carry = 0;
    const ByteNode* n = patternMemory.patternBytes;
    while (n != nullptr) {
        const uint8_t timing = n->value;
        if (timing == STREAM_TIMING_OVERFLOW) {
            carry += OVERFLOW_TICKS;
            n = n->next;
            continue;
        }
        if (timing <= STREAM_MAX_TIMING && n->next != nullptr &&
            n->next->value == STREAM_TIMING_OVERFLOW) {
            // A no-operation item timed 10 before a note timed 5 gives the note a timing of 15, so
            // the later events keep their place in the bar.
            carry += timing;
            n = n->next->next;
            continue;
        }
        // Anything else the builder judges, byte by byte, from its timing on.
        uint32_t total = carry + (timing <= STREAM_MAX_TIMING ? timing : 0);
        carry = 0;
        for (; total >= OVERFLOW_TICKS; total -= OVERFLOW_TICKS)
            if (!Feed(builder, STREAM_TIMING_OVERFLOW)) return;
        // The loop above has left total below OVERFLOW_TICKS. A byte that is no valid timing goes
        // in unchanged for the builder to judge.
        if (!Feed(builder, timing <= STREAM_MAX_TIMING ? static_cast<uint8_t>(total) : timing))
            return;
        n = n->next;
        // The item's bytes up to the next timing byte.
        if (n == nullptr) return;
        const uint8_t first = n->value;
        if (!Feed(builder, first)) return;
        n = n->next;
        if (first == MIDI_SYSEX_START) {
            while (n != nullptr && n->value != MIDI_SYSEX_END) {
                if (!Feed(builder, n->value)) return;
                n = n->next;
            }
            if (n == nullptr || !Feed(builder, n->value)) return;
            n = n->next;
        } else if (IsStatusByte(first) && first < MIDI_SYSEX_START) {
            // MessageLength includes the status byte, which is already fed, so k starts at 1 and a
            // 3-byte note feeds two more bytes.
            for (uint8_t k = 1; k < MessageLength(first) && n != nullptr; ++k) {
                if (!Feed(builder, n->value)) return;
                n = n->next;
            }
        }
    }
}

}  // namespace

PatternDescriptor NewPatternDescriptor() {
    // The defaults come from a fresh state, so a new pattern has the same ones as memory after
    // ResetPatternMemory.
    return PatternMemoryState{}.currentPattern;
}

bool IsUnnamedPattern(const PatternName& name) {
    return ShortStringView(name) == UNNAMED_PATTERN;
}

// The placeholder name is refused because PatternSelected takes it to mean that no pattern is
// selected.
bool IsAcceptablePatternName(const PatternName& name) {
    if (IsUnnamedPattern(name)) return false;
    for (char c : ShortStringView(name))
        if (c != ' ') return true;
    return false;
}

// Repairs the descriptor, cuts the stream after its last whole item and ends it with a bar end and
// an end item. On false the pattern in memory is unchanged. The pattern track is not rebuilt here:
// while one is open, BuildPatternTrackFromBytes must follow, or TakePatternFromMemory would copy
// the old track over the new bytes.
bool PutPatternInMemory(const PatternDescriptor& descriptor, const std::vector<uint8_t>& stream) {
    PatternDescriptor d = descriptor;
    RepairDescriptor(d, "pattern", 0);
    uint16_t bars = 0;
    bool damaged = false;
    const std::size_t whole = WholeItems(stream, bars, damaged);
    if (damaged)
        ReportRepair("pattern", "stream damaged after byte %u of %u: cut there",
                     static_cast<unsigned>(whole), static_cast<unsigned>(stream.size()));
    ByteListBuilder b;
    for (std::size_t i = 0; i < whole; ++i) b.Add(stream[i]);
    // The last bar is closed where the whole items end.
    if (whole > 0 && stream[whole - 1] != STREAM_END_OF_BAR) {
        // Without this bar end the events after the last one would belong to no counted bar: one
        // closed bar followed by a lone note becomes 2 bars.
        b.Add(0);
        b.Add(STREAM_END_OF_BAR);
        ++bars;
    }
    if (bars == 0) {
        // A slot without bytes: empty bars of its own signature.
        uint16_t count = d.barCount;
        // RepairDescriptor does not check barCount, so it is bounded here before it decides how
        // many bars are built. The list is still empty at this point, also when the stream was
        // damaged from its first item.
        if (count < 1) count = 1;
        if (count > PATTERN_MAX_BARS) count = PATTERN_MAX_BARS;
        const uint32_t ticks = TicksOfSignature(d.numerator, d.denominator);
        for (uint16_t i = 0; i < count; ++i) AddEmptyBar(b, ticks);
        bars = count;
    }
    b.Add(0);
    b.Add(STREAM_END_OF_TRACK);
    if (b.failed) return false;
    ReplacePatternBytes(b.first);
    // Must come before currentPattern is overwritten. A named pattern is not saved, so loading
    // several in a row keeps the descriptor of the unnamed one.
    if (IsUnnamedPattern(patternMemory.currentPattern.name))
        patternMemory.savedPattern = patternMemory.currentPattern;
    // The bars counted in the stream replace the descriptor's own number.
    d.barCount = bars;
    patternMemory.currentPattern = d;
    patternMemory.unstored = false;
    return true;
}

void TakePatternFromMemory(PatternDescriptor& descriptor, std::vector<uint8_t>& stream) {
    // An open track may hold newer edits than the list, so it is copied first; the stream and the
    // bar count below both come from the list.
    if (patternMemory.patternTrack != NO_PATTERN_TRACK) CopyPatternTrackToBytes();
    stream.clear();
    for (const ByteNode* n = patternMemory.patternBytes; n != nullptr; n = n->next)
        stream.push_back(n->value);
    // Without its closing 0, 0xFC.
    if (stream.size() >= 2 && stream[stream.size() - 1] == STREAM_END_OF_TRACK)
        stream.resize(stream.size() - 2);
    descriptor = patternMemory.currentPattern;
    descriptor.barCount = PatternBytesBarCount();
    descriptor.length = static_cast<uint32_t>(stream.size());
}

// Call it after the pattern has been written successfully, since it also deletes the recovery
// file.
void PatternStored() {
    patternMemory.unstored = false;
    ErasePatternRecovery();
}

// With count 0 the list holds the end item alone. The current descriptor, barCount included, is
// left as it was.
bool MakeEmptyPatternBytes(uint16_t count) {
    ByteListBuilder b;
    const uint16_t ticks = PatternBarTicks();
    for (uint16_t i = 0; i < count; ++i) AddEmptyBar(b, ticks);
    b.Add(0);
    b.Add(STREAM_END_OF_TRACK);
    if (b.failed) return false;
    ReplacePatternBytes(b.first);
    return true;
}

bool CopyPatternTrackToBytes() {
    const int track = patternMemory.patternTrack;
    if (track == NO_PATTERN_TRACK || songModel.trackHeaders[track] == nullptr) return false;
    ByteListBuilder b;
    for (BarNode* bar = songModel.barLists[track]; bar != nullptr; bar = bar->next)
        for (StreamChunk* c = bar->firstChunk; c != nullptr; c = c->next)
            for (uint8_t i = 0; i < c->count; ++i) b.Add(c->data[i]);
    if (b.failed) return false;
    // A track without a single byte becomes one empty bar, so the list never ends up empty here.
    if (b.first == nullptr) return MakeEmptyPatternBytes(1);
    ReplacePatternBytes(b.first);
    return true;
}

namespace {

// The slot's stream from patternBytes; its bar count.
uint16_t BuildTrackFromPatternBytes(int track) {
    StreamBuilder builder;
    BeginStreamBuild(builder, track);
    FeedLoopItems(builder);
    FinishStreamBuild(builder);
    FreeBarCache(track);
    const int nodes = CountBarNodes(track);
    // The last bar node holds the end item and is not a bar: 5 nodes make 4 bars. The test keeps
    // an empty list from wrapping below 0.
    const uint16_t bars = static_cast<uint16_t>(nodes > 1 ? nodes - 1 : 0);
    songModel.trackHeaders[track]->barCount = bars;
    RewindCursor(track);
    return bars;
}

}  // namespace

bool BuildPatternTrackFromBytes() {
    const int track = patternMemory.patternTrack;
    if (track == NO_PATTERN_TRACK || songModel.trackHeaders[track] == nullptr) return false;
    patternMemory.currentPattern.barCount = BuildTrackFromPatternBytes(track);
    return true;
}

bool PatternSelected() {
    return patternMemory.patternBytes != nullptr &&
           !IsUnnamedPattern(patternMemory.currentPattern.name);
}

// Reads patternBytes, so edits in the open pattern track count once CopyPatternTrackToBytes has
// run. Fails when no track slot is free for the working copy.
bool FillBarsFromPattern(int track, uint16_t firstBar, uint16_t count) {
    if (!PatternSelected() || track < 1 || track > MAX_TRACKS || count == 0) return false;
    // The pattern goes into a free slot for the copy, and out again.
    int spare = -1;
    for (int slot = MAX_TRACKS - 1; slot >= 0 && spare < 0; --slot)
        if (songModel.trackHeaders[slot] == nullptr) spare = slot;
    if (spare < 0 || CreateTrack(spare) == nullptr) return false;
    const uint16_t bars = BuildTrackFromPatternBytes(spare);
    // A pattern without bars must not enter the loop: n would be 0 and done would never grow.
    bool ok = bars > 0;
    for (uint16_t done = 0; ok && done < count;) {
        // The pattern's bars one after another, again from its first.
        const uint16_t n = static_cast<uint16_t>(count - done < bars ? count - done : bars);
        // Slots count from 0 but CopyBars takes track numbers from 1, hence spare + 1. A 3-bar
        // pattern over 8 bars is copied as 3, 3 and 2 bars, at firstBar, firstBar + 3 and firstBar
        // + 6.
        ok = CopyBars(spare + 1, 1, track, static_cast<uint16_t>(firstBar + done), n);
        done = static_cast<uint16_t>(done + n);
    }
    // Reached after a failed copy as well, so the working slot is given back either way; bars
    // copied before the failure are not undone here.
    EmptyTrackSlot(spare);
    RecountTracks();
    return ok;
}

// Walks item by item and stops at the end item. Unlike WholeItems it does not check the bytes,
// since the list is taken to be well formed.
uint16_t PatternBytesBarCount() {
    uint16_t bars = 0;
    const ByteNode* n = patternMemory.patternBytes;
    while (n != nullptr) {
        const uint8_t timing = n->value;
        n = n->next;
        if (timing == STREAM_TIMING_OVERFLOW || n == nullptr) continue;
        const uint8_t first = n->value;
        if (first == STREAM_END_OF_TRACK) break;
        if (first == STREAM_END_OF_BAR) {
            ++bars;
            n = n->next;
        } else if (first == MIDI_SYSEX_START) {
            while (n != nullptr && n->value != MIDI_SYSEX_END) n = n->next;
            if (n != nullptr) n = n->next;
        } else {
            // The count starts at the status byte, where n still stands, so the full message
            // length is skipped.
            for (uint8_t k = MessageLength(first); k > 0 && n != nullptr; --k) n = n->next;
        }
    }
    return bars;
}

// Shortening is refused when a bar to be dropped has events: going from 4 bars to 2 needs bars 3
// and 4 empty.
bool SetPatternBarCount(uint16_t count) {
    const int track = patternMemory.patternTrack;
    if (track == NO_PATTERN_TRACK || songModel.trackHeaders[track] == nullptr || count < 1)
        return false;
    const uint16_t bars = songModel.trackHeaders[track]->barCount;
    for (uint16_t bar = count + 1; bar <= bars; ++bar)
        if (BarHasEvents(track, bar) == 1) return false;
    // The first bars as they are, then empty ones of the pattern's signature.
    PatternDescriptor unused;
    std::vector<uint8_t> stream;
    // Called for its stream; it also brings patternBytes up to date with the track.
    TakePatternFromMemory(unused, stream);  // without the end item
    ByteListBuilder b;
    uint16_t kept = 0;
    for (std::size_t i = 0; i < stream.size() && kept < count; ++i) {
        b.Add(stream[i]);
        // Comparing raw bytes is enough, because data bytes lie below 0x80 and cannot be mistaken
        // for a bar end.
        if (stream[i] == STREAM_END_OF_BAR) ++kept;
    }
    for (; kept < count; ++kept) AddEmptyBar(b, PatternBarTicks());
    b.Add(0);
    b.Add(STREAM_END_OF_TRACK);
    if (b.failed) return false;
    ReplacePatternBytes(b.first);
    // The track is rebuilt from the new list, which also sets the bar count in its header and in
    // currentPattern.
    return BuildPatternTrackFromBytes();
}

bool PatternTrackEmpty() {
    const int track = patternMemory.patternTrack;
    if (track == NO_PATTERN_TRACK || songModel.trackHeaders[track] == nullptr) return true;
    const uint16_t bars = songModel.trackHeaders[track]->barCount;
    for (uint16_t bar = 1; bar <= bars; ++bar)
        if (BarHasEvents(track, bar) == 1) return false;
    return true;
}

void FreePatternBytes() {
    FreeByteList(patternMemory.patternBytes);
}

// Takes the open track directly, or the list when there is none, and changes neither; the unstored
// flag stays as it is.
int WritePatternRecovery() {
    std::vector<uint8_t> bytes;
    const int track = patternMemory.patternTrack;
    if (track != NO_PATTERN_TRACK && songModel.trackHeaders[track] != nullptr) {
        for (BarNode* bar = songModel.barLists[track]; bar != nullptr; bar = bar->next)
            for (StreamChunk* c = bar->firstChunk; c != nullptr; c = c->next)
                bytes.insert(bytes.end(), c->data, c->data + c->count);
    } else {
        for (const ByteNode* n = patternMemory.patternBytes; n != nullptr; n = n->next)
            bytes.push_back(n->value);
    }
    // Up to the timing byte of the end item.
    if (!bytes.empty() && bytes.back() == STREAM_END_OF_TRACK) bytes.pop_back();
    SafeWrite write;
    int error = BeginSafeWrite(write);
    if (error != DOS_OK) return error;
    if (!bytes.empty()) SafeWriteBytes(write, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return FinishSafeWrite(write, PATTERN_RECOVERY_FILE);
}

bool PatternRecoveryExists() {
    return FileExists(PATTERN_RECOVERY_FILE);
}

// A missing file is returned as an error here, unlike a missing index, so PatternRecoveryExists
// can be asked first.
int ReadPatternRecovery(std::vector<uint8_t>& stream) {
    stream.clear();
    DosFile file;
    int error = DosOpen(PATTERN_RECOVERY_FILE, DosOpenMode::READ, 1, file);
    if (error != DOS_OK) return error;
    uint32_t size = 0;
    error = DosFileSizeRecords(file, size);
    if (error == DOS_OK) {
        stream.resize(size);
        uint32_t read = 0;
        if (size > 0) error = DosRead(file, stream.data(), size, read);
        // Cuts the buffer to the bytes really read, so a short read leaves no zero bytes at its
        // end.
        stream.resize(read);
    }
    DosClose(file);
    return error;
}

void ErasePatternRecovery() {
    if (PatternRecoveryExists()) DosErase(PATTERN_RECOVERY_FILE);
}

void ResetPatternMemory() {
    // The list must be freed first, since the assignment below drops the pointer to it.
    FreePatternBytes();
    patternMemory = PatternMemoryState{};
}
