// The record capture of a song take: each recorded message is stored in the
// record track at its tick, the stream cut into bars as it goes, so that the
// take plays back exactly as it was played. Time that stores nothing (a
// filtered message, an overflow, a byte that is no message) is carried to
// the next stored item. Every step either completes or is cut back to where
// it began, so the stream is always whole items in whole bars.
#include "mpu/record_capture.h"

#include "mpu/mpu_driver.h"
#include "mpu/play_stream.h"
#include "mpu/record_capture_internal.h"
#include "song/bar_operations.h"
#include "song/engine_settings.h"

RecordCaptureState recordCapture;

using namespace record_internal;

namespace {

constexpr uint16_t CHUNK_LIMIT = 0xFFFF;

uint8_t ChannelOf(const RecordedMessage& m) {
    return m.bytes[0] & MIDI_CHANNEL_MASK;
}

size_t KeyIndex(const RecordedMessage& m) {
    return size_t{ChannelOf(m)} * MIDI_KEYS + (m.bytes[1] & MIDI_DATA_MASK);
}

// A bar of no length (a damaged signature) would never be left: the song
// default stands in for it, then four beats.
uint16_t TakeBarLength(uint16_t bar) {
    uint16_t length = BarLengthTicks(bar);
    if (length == 0) length = BarLengthTicks(0);
    return length != 0 ? length : static_cast<uint16_t>(4 * TimebaseTicks());
}

// Appends while the take keeps its reserve: the last chunks of the track's
// chunk count are kept for closing the take.
bool Put(uint8_t b, bool closing) {
    if (!closing &&
        songModel.chunkCounts[songModel.appendTrack] >= CHUNK_LIMIT - RECORD_CLOSE_RESERVE_CHUNKS)
        return false;
    return AppendStreamByte(b);
}

bool NextBar(bool closing) {
    if (!closing &&
        songModel.chunkCounts[songModel.appendTrack] >= CHUNK_LIMIT - RECORD_CLOSE_RESERVE_CHUNKS)
        return false;
    return StartNewBar();
}

// Ticks as 0xF8 for every 240 and a final timing byte.
bool PutTiming(uint32_t ticks, bool closing) {
    for (; ticks >= OVERFLOW_TICKS; ticks -= OVERFLOW_TICKS)
        if (!Put(STREAM_TIMING_OVERFLOW, closing)) return false;
    return Put(static_cast<uint8_t>(ticks), closing);
}

// Ends the current bar at its length and opens the next; the ticks to the
// bar line come out of the carry.
bool CloseBar(bool closing) {
    RecordCaptureState& r = recordCapture;
    const StreamCursor mark = songModel.appendCursor;
    const uint32_t rest = r.recordBarPosition < r.recordBarLength
                              ? uint32_t{r.recordBarLength} - r.recordBarPosition
                              : 0;
    if (!PutTiming(rest, closing) || !Put(STREAM_END_OF_BAR, closing) || !NextBar(closing)) {
        TruncateAppendTrack(mark);
        return false;
    }
    r.recordCarry -= rest < r.recordCarry ? rest : r.recordCarry;
    ++r.recordBarNumber;
    r.recordBarLength = TakeBarLength(r.recordBarNumber);
    r.recordBarPosition = 0;
    return true;
}

// A track holds at most 999 bars: time that would pass the end of the last
// one ends the take there. The carry stops at that bar's end.
bool AtBarLimit() {
    RecordCaptureState& r = recordCapture;
    if (r.recordBarNumber < MAX_SONG_BARS) return false;
    r.recordCarry = r.recordBarPosition < r.recordBarLength
                        ? uint32_t{r.recordBarLength} - r.recordBarPosition
                        : 0;
    r.barLimitReached = 1;
    return true;
}

// The bar the carried time has passed is closed; false at the bar limit or
// when storage runs out.
bool PassBar() {
    return !AtBarLimit() && CloseBar(false);
}

// An item at the carried time, inside the current bar.
bool PutItemHere(const uint8_t* bytes, int length, bool closing) {
    RecordCaptureState& r = recordCapture;
    const StreamCursor mark = songModel.appendCursor;
    bool ok = PutTiming(r.recordCarry, closing);
    for (int i = 0; ok && i < length; ++i) ok = Put(bytes[i], closing);
    if (!ok) {
        TruncateAppendTrack(mark);
        return false;
    }
    r.recordBarPosition = static_cast<uint16_t>(r.recordBarPosition + r.recordCarry);
    r.recordCarry = 0;
    return true;
}

// The bars the carried time has passed are closed first; an item exactly on
// a bar line belongs to the new bar.
bool StoreItem(const uint8_t* bytes, int length) {
    RecordCaptureState& r = recordCapture;
    while (r.recordBarPosition + r.recordCarry >= r.recordBarLength)
        if (!PassBar()) return false;
    return PutItemHere(bytes, length, false);
}

// Time passed with nothing to store: bars it has left are closed and its
// whole 240s stored as 0xF8, so the take follows the clock.
bool FlushTime() {
    RecordCaptureState& r = recordCapture;
    while (r.recordBarPosition + r.recordCarry > r.recordBarLength)
        if (!PassBar()) return false;
    while (r.recordCarry >= OVERFLOW_TICKS) {
        if (!Put(STREAM_TIMING_OVERFLOW, false)) return false;
        r.recordBarPosition = static_cast<uint16_t>(r.recordBarPosition + OVERFLOW_TICKS);
        r.recordCarry -= OVERFLOW_TICKS;
    }
    return true;
}

void DropOpenSysex() {
    RecordCaptureState& r = recordCapture;
    TruncateAppendTrack(r.recordSysexStart);
    r.recordBarPosition = r.recordSysexBarPosition;
    r.recordCarry = r.recordSysexCarry;
    r.recordSysexOpen = 0;
}

// No memory for the next step: the bar being written gives up its bytes and
// becomes the end bar (its first chunk has room, so nothing is allocated).
void EndAtCurrentBar() {
    const int track = songModel.appendTrack;
    if (songModel.barLists[track] == nullptr) return;
    BarNode* bar = songModel.appendCursor.bar;
    if (bar == nullptr) {
        SetAppendTrack(track);
        bar = songModel.appendCursor.bar;
    }
    TruncateAppendTrack(StreamCursor{bar, bar->firstChunk, 0});
    (void)AppendStreamByte(0);
    (void)AppendStreamByte(STREAM_END_OF_TRACK);
}

bool PutHeldNoteOffs() {
    RecordCaptureState& r = recordCapture;
    for (size_t i = 0; i < r.heldNotes.size(); ++i) {
        if (!r.heldNotes[i]) continue;
        const uint8_t off[3] = {static_cast<uint8_t>(MIDI_NOTE_ON | (i / MIDI_KEYS)),
                                static_cast<uint8_t>(i % MIDI_KEYS), 0};
        if (!PutItemHere(off, 3, true)) return false;
        r.heldNotes[i] = false;
    }
    return true;
}

// The take becomes a well-formed track at the time received so far: bars
// passed are closed, held keys get their note-offs there, the last bar is
// padded to its length and the end bar follows.
void CloseTake() {
    RecordCaptureState& r = recordCapture;
    if (r.recordSysexOpen) {
        DropOpenSysex();
        ++r.droppedMessages;
    }
    r.takeClosed = 1;
    const int track = songModel.appendTrack;
    bool ok = true;
    while (ok && r.recordBarPosition + r.recordCarry > r.recordBarLength && !AtBarLimit())
        ok = CloseBar(true);
    ok =
        ok && PutHeldNoteOffs() && CloseBar(true) && Put(0, true) && Put(STREAM_END_OF_TRACK, true);
    if (!ok) EndAtCurrentBar();
    if (TrackHeader* header = songModel.trackHeaders[track]) {
        const int nodes = CountBarNodes(track);
        header->barCount = static_cast<uint16_t>(nodes > 0 ? nodes - 1 : 0);
    }
}

// Storage ran out, or the take reached the bar limit: it is closed there.
void StorageRanOut() {
    if (!recordCapture.barLimitReached) recordCapture.storageFull = 1;
    CloseTake();
}

void SongItem(uint8_t timing, ItemKind kind, const RecordedMessage& m) {
    RecordCaptureState& r = recordCapture;
    if (r.recordSysexOpen) {
        // The dispatcher never finished it.
        DropOpenSysex();
        ++r.droppedMessages;
    }
    if (r.takeClosed) {
        if (kind == ItemKind::END_MARK) r.mode = CaptureMode::NONE;
        return;
    }
    r.recordCarry += timing;
    if (kind == ItemKind::END_MARK) {
        CloseTake();
        r.mode = CaptureMode::NONE;
        return;
    }
    if (kind == ItemKind::MESSAGE &&
        !RecordFiltered(r.filter, r.input, engineSettings.midiThru != 0, m.bytes, KeyHeld(m))) {
        if (!StoreItem(m.bytes, m.length)) return StorageRanOut();
        NoteStoredMessage(m);
        MarkEventClass(m.bytes[0]);
        return;
    }
    if (!FlushTime()) StorageRanOut();
}

void CaptureItem(uint8_t timing) {
    RecordCaptureState& r = recordCapture;
    RecordedMessage m;
    const ItemKind kind = ReadRecordedItem(m);
    if (r.mode == CaptureMode::SONG_TAKE)
        SongItem(timing, kind, m);
    else if (r.mode == CaptureMode::LOOP_OVERDUB)
        MergeRecorded(timing, kind, m);
    // Set last, so that the main line finds the take complete.
    if (kind == ItemKind::END_MARK) r.recordEnded = 1;
}

}  // namespace

namespace record_internal {

ItemKind ReadRecordedItem(RecordedMessage& m) {
    RecordCaptureState& r = recordCapture;
    const uint8_t c = MpuReadData();
    if (c == STREAM_END_OF_TRACK) return ItemKind::END_MARK;
    if (c == STREAM_END_OF_BAR) return ItemKind::BAR_LINE;
    int have = 0;
    if (IsStatusByte(c) && c < MIDI_SYSEX_START) {
        r.runningStatus = c;
        m.bytes[have++] = c;
    } else if (!IsStatusByte(c) && r.runningStatus != NO_RUNNING_STATUS) {
        m.bytes[have++] = r.runningStatus;
        m.bytes[have++] = c;
    } else {
        ++r.droppedMessages;
        return ItemKind::TIME_ONLY;
    }
    m.length = MessageLength(m.bytes[0]);
    while (have < m.length) {
        const uint8_t b = MpuReadData();
        if (IsStatusByte(b)) {
            ++r.droppedMessages;
            return ItemKind::TIME_ONLY;
        }
        m.bytes[have++] = b;
    }
    if ((m.bytes[0] & MIDI_KIND_MASK) == MIDI_NOTE_OFF) {
        m.bytes[0] = static_cast<uint8_t>(MIDI_NOTE_ON | ChannelOf(m));
        m.bytes[2] = 0;
    }
    return ItemKind::MESSAGE;
}

bool IsNoteMessage(const RecordedMessage& m) {
    return (m.bytes[0] & MIDI_KIND_MASK) == MIDI_NOTE_ON;
}

bool KeyHeld(const RecordedMessage& m) {
    return IsNoteMessage(m) && recordCapture.heldNotes[KeyIndex(m)];
}

void NoteStoredMessage(const RecordedMessage& m) {
    RecordCaptureState& r = recordCapture;
    r.channelsSeen[ChannelOf(m)] = 1;
    r.takeHasData = 1;
    if (IsNoteMessage(m)) r.heldNotes[KeyIndex(m)] = m.bytes[2] != 0;
}

void ResetTakeState() {
    RecordCaptureState& r = recordCapture;
    const RecordFilter filter = r.filter;
    const InputChannelSettings input = r.input;
    const uint32_t dropped = r.droppedMessages;
    ByteNode* spare = r.spareNodes;
    const uint16_t spareCount = r.spareNodeCount;
    r = RecordCaptureState{};
    r.filter = filter;
    r.input = input;
    r.droppedMessages = dropped;
    r.spareNodes = spare;
    r.spareNodeCount = spareCount;
    ResetRecordFilterCounts(r.filter);
}

}  // namespace record_internal

bool StartRecordTake(int track, uint16_t startBar, uint16_t startTicks) {
    if (track < 0 || track >= MAX_TRACKS) return false;
    RecordCaptureState& r = recordCapture;
    FinishRecordTake();  // a take left open is closed first

    MaskMpuIrq();
    ResetTakeState();
    // Nothing may point into the stream that is replaced.
    songModel.playCursors[track] = StreamCursor{};
    FreeBarCache(track);
    FreeBarList(songModel.barLists[track]);
    songModel.chunkCounts[track] = 0;
    songModel.contentMask[track] = 0;
    SetAppendTrack(track);
    r.recordTrack = static_cast<uint8_t>(track);
    if (startBar == 0) startBar = 1;
    bool ok = true;
    for (uint16_t bar = 1; ok && bar < startBar; ++bar) ok = AppendEmptyBar(TakeBarLength(bar));
    r.recordBarNumber = startBar;
    r.recordBarLength = TakeBarLength(startBar);
    r.recordCarry = startTicks;
    ok = ok && FlushTime();
    if (ok) {
        r.mode = CaptureMode::SONG_TAKE;
    } else {
        FreeBarList(songModel.barLists[track]);
        songModel.chunkCounts[track] = 0;
        SetAppendTrack(track);
    }
    RestoreMpuIrq();
    return ok;
}

bool StartLoopOverdub() {
    RecordCaptureState& r = recordCapture;
    FinishRecordTake();  // a take left open is closed first
    if (playStream.patternLoopStart == nullptr) return false;
    ReserveLoopNodes();

    MaskMpuIrq();
    ResetTakeState();
    r.loopRecordPosition = playStream.patternLoopStart;
    r.mode = CaptureMode::LOOP_OVERDUB;
    RestoreMpuIrq();
    return true;
}

void FinishRecordTake() {
    RecordCaptureState& r = recordCapture;
    MaskMpuIrq();
    if (r.mode == CaptureMode::SONG_TAKE && !r.takeClosed) {
        if (songModel.appendTrack != r.recordTrack) SetAppendTrack(r.recordTrack);
        CloseTake();
    }
    if (r.mode == CaptureMode::LOOP_OVERDUB) EndLoopOverdub();
    r.mode = CaptureMode::NONE;
    RestoreMpuIrq();
    ReleaseLoopNodes();
}

bool StoreTakeMessage(uint32_t ticks, const uint8_t* message, int length) {
    RecordCaptureState& r = recordCapture;
    RecordedMessage m;
    if (length < 1 || length > static_cast<int>(sizeof m.bytes)) return false;
    for (int i = 0; i < length; ++i) m.bytes[i] = message[i];
    m.length = static_cast<uint8_t>(length);
    MaskMpuIrq();
    bool ok = r.mode == CaptureMode::SONG_TAKE && !r.takeClosed;
    if (ok) {
        r.recordCarry += ticks;
        ok = StoreItem(m.bytes, m.length);
        if (ok) {
            NoteStoredMessage(m);
            MarkEventClass(m.bytes[0]);
        } else {
            StorageRanOut();
        }
    }
    RestoreMpuIrq();
    return ok;
}

int ChannelsSeenCount() {
    int count = 0;
    for (uint8_t seen : recordCapture.channelsSeen) count += seen != 0;
    return count;
}

int LowestChannelSeen() {
    for (int channel = 0; channel < MIDI_CHANNELS; ++channel)
        if (recordCapture.channelsSeen[channel]) return channel;
    return -1;
}

void RecordData(uint8_t timing) {
    CaptureItem(timing);
}

void RecordPatternData(uint8_t timing) {
    CaptureItem(timing);
}

void RecordOverflow() {
    RecordCaptureState& r = recordCapture;
    if (r.mode == CaptureMode::LOOP_OVERDUB) return LoopOverflow();
    if (r.mode != CaptureMode::SONG_TAKE) return;
    if (r.recordSysexOpen) {
        DropOpenSysex();
        ++r.droppedMessages;
    }
    if (r.takeClosed) return;
    r.recordCarry += OVERFLOW_TICKS;
    if (!FlushTime()) StorageRanOut();
}

void RecordSysexStart() {
    RecordCaptureState& r = recordCapture;
    if (r.mode == CaptureMode::LOOP_OVERDUB) return LoopSysexStart();
    if (r.mode != CaptureMode::SONG_TAKE || r.takeClosed) return;
    if (r.recordSysexOpen) {
        DropOpenSysex();
        ++r.droppedMessages;
    }
    while (r.recordBarPosition + r.recordCarry >= r.recordBarLength)
        if (!PassBar()) return StorageRanOut();
    r.recordSysexStart = songModel.appendCursor;
    r.recordSysexBarPosition = r.recordBarPosition;
    r.recordSysexCarry = r.recordCarry;
    const uint8_t start = MIDI_SYSEX_START;
    if (!PutItemHere(&start, 1, false)) return StorageRanOut();
    r.recordSysexOpen = 1;
}

void RecordSysexByte(uint8_t b) {
    RecordCaptureState& r = recordCapture;
    if (r.mode == CaptureMode::LOOP_OVERDUB) return LoopSysexByte(b);
    if (r.mode != CaptureMode::SONG_TAKE || !r.recordSysexOpen) return;
    if (IsStatusByte(b) && b != MIDI_SYSEX_END) {
        DropOpenSysex();
        ++r.droppedMessages;
        return;
    }
    if (!Put(b, false)) {
        DropOpenSysex();
        return StorageRanOut();
    }
    if (b == MIDI_SYSEX_END) {
        r.recordSysexOpen = 0;
        r.takeHasData = 1;
        MarkEventClass(MIDI_SYSEX_START);
    }
}
