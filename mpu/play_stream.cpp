// The play stream: one answer per track-data request, computed while the
// interface waits. Between requests each playing track's cursor rests on
// the first byte of its next event and nextEventDelay holds the ticks to it.
//
// A stream that breaks the model's invariants (a bar whose bytes end before
// its 0xF9, a byte that cannot start the item it stands for, a loop of no
// time) ends its track at the damage: the cursor is emptied, which reads as
// the end mark, and the three tones sound once per run. Every event is
// checked whole before it is answered, so a reply is never left half-written.
#include "mpu/play_stream.h"

#include <new>

#include "mpu/dispatch.h"
#include "mpu/mpu_commands.h"
#include "mpu/mpu_driver.h"
#include "mpu/play_stream_internal.h"
#include "platform/speaker.h"

PlayStreamState playStream;

using namespace play_internal;

namespace {

// The tones of a damaged stream, as the model's cursor sounds them.
constexpr uint32_t DAMAGE_TONE_MS = 100;
constexpr uint32_t DAMAGE_TONES_HZ[3] = {1000, 100, 500};
constexpr uint8_t END_OF_DATA_TIMING = 0;

bool OnByte(const StreamCursor& c) {
    return c.chunk != nullptr && c.index >= 1 && c.index <= c.chunk->count;
}

uint8_t ByteUnder(const StreamCursor& c) {
    return c.chunk->data[c.index - 1];
}

// The first byte of a bar; false for a missing bar or one without bytes.
bool CursorAtBar(BarNode* bar, StreamCursor& c) {
    if (bar == nullptr) return false;
    for (StreamChunk* chunk = bar->firstChunk; chunk != nullptr; chunk = chunk->next) {
        if (chunk->count > 0) {
            c = StreamCursor{bar, chunk, 1};
            return true;
        }
    }
    return false;
}

// The bar holding only the end item (0, 0xFC).
bool IsEndBar(BarNode* bar) {
    StreamCursor c;
    return CursorAtBar(bar, c) && StepPlayCursorInBar(c) && ByteUnder(c) == STREAM_END_OF_TRACK;
}

// The item at c (the byte after its timing byte) can be answered whole: a
// channel message with its data bytes, system-exclusive messages that end
// inside the bar, 0xF8, 0xF9 with a bar after it, or 0xFC.
bool EventIsWhole(StreamCursor c) {
    const uint8_t b = ByteUnder(c);
    if (b == STREAM_END_OF_TRACK || b == STREAM_TIMING_OVERFLOW) return true;
    if (b == STREAM_END_OF_BAR) {
        StreamCursor next;
        return CursorAtBar(c.bar->next, next);
    }
    if (b == MIDI_SYSEX_START) {
        do {
            do {
                if (!StepPlayCursorInBar(c)) return false;
                if (IsStatusByte(ByteUnder(c)) && ByteUnder(c) != MIDI_SYSEX_END) return false;
            } while (ByteUnder(c) != MIDI_SYSEX_END);
        } while (StepPlayCursorInBar(c) && ByteUnder(c) == MIDI_SYSEX_START);
        return true;
    }
    if (b < MIDI_NOTE_OFF || b >= MIDI_SYSEX_START) return false;
    for (int extra = DataBytes(b); extra > 0; --extra) {
        if (!StepPlayCursorInBar(c) || IsStatusByte(ByteUnder(c))) return false;
    }
    return true;
}

// ReadDelay: adds the timing at c (0xF8 fillers, then the timing byte) to
// delay and leaves c on the event. False at damage.
bool ReadDelay(StreamCursor& c, int32_t& delay) {
    while (ByteUnder(c) == STREAM_TIMING_OVERFLOW) {
        delay += OVERFLOW_TICKS;
        if (delay > MAX_DELAY_TICKS || !StepPlayCursorInBar(c)) return false;
    }
    if (ByteUnder(c) > STREAM_MAX_TIMING) return false;
    delay += ByteUnder(c);
    return StepPlayCursorInBar(c) && EventIsWhole(c);
}

bool Audible(const TrackHeader& header) {
    return header.mute == 0 && (songModel.soloCount == 0 || header.solo != 0);
}

// --- Timing ---

void EndTrackAtDamage(int track) {
    songModel.playCursors[track] = StreamCursor{};
    songModel.nextEventDelay[track] = 0;
    songModel.timingCarry[track] = 0;
    playStream.endPending[track] = songModel.soundingNotes[track] != nullptr;
    CountDamage();
}

// Puts c on the track's first bar and adds its first delay. False at damage,
// a loop pass of no time included.
bool RestartLoop(int track, StreamCursor& c, int32_t& delay) {
    if (playStream.loopPassTicks[track] == 0) return false;
    const int32_t before = delay;
    if (!CursorAtBar(songModel.barLists[track], c) || !ReadDelay(c, delay)) return false;
    playStream.loopPassTicks[track] = delay - before;
    return true;
}

// The track's cursor rests after an answered event: read its next delay
// (crossing one bar line that is followed by music), restart a loop at the
// bar line ending its last bar, then carry and quantize.
void LoadNextDelay(int track) {
    StreamCursor c = songModel.playCursors[track];
    int32_t delay = songModel.nextEventDelay[track];
    const int32_t before = delay;
    bool whole = ReadDelay(c, delay);
    if (whole && ByteUnder(c) == STREAM_END_OF_BAR && !IsEndBar(c.bar->next))
        whole = CursorAtBar(c.bar->next, c) && ReadDelay(c, delay);
    if (!whole) {
        EndTrackAtDamage(track);
        return;
    }
    playStream.loopPassTicks[track] += delay - before;
    const uint8_t e = ByteUnder(c);
    const bool atEnd =
        e == STREAM_END_OF_TRACK || (e == STREAM_END_OF_BAR && IsEndBar(c.bar->next));
    const bool loops = songModel.trackHeaders[track]->loop != 0;
    if (atEnd && songModel.soundingNotes[track] != nullptr && (loops || e == STREAM_END_OF_TRACK)) {
        playStream.endPending[track] = 1;  // notes end here first
    } else if (atEnd && loops && !RestartLoop(track, c, delay)) {
        EndTrackAtDamage(track);
        return;
    }
    songModel.playCursors[track] = c;
    songModel.nextEventDelay[track] = static_cast<int16_t>(delay);
    ApplyCarry(track);
    PlayQuantize(track);
}

// --- Answering ---

bool TakesPart(int track) {
    return songModel.trackHeaders[track] != nullptr && songModel.playExcluded[track] == 0;
}

// Still has something to answer: an event, or notes to switch off at its end.
bool IsLive(int track) {
    if (!TakesPart(track)) return false;
    if (playStream.endPending[track]) return true;
    const StreamCursor& c = songModel.playCursors[track];
    return OnByte(c) && ByteUnder(c) != STREAM_END_OF_TRACK;
}

void SubtractFromLive(int k, int32_t ticks) {
    for (int t = k; t <= songModel.highestTrack && t < MAX_TRACKS; t += PLAY_INTERFACE_TRACKS) {
        if (IsLive(t))
            songModel.nextEventDelay[t] = static_cast<int16_t>(songModel.nextEventDelay[t] - ticks);
    }
}

void QueueSongSysex(const StreamCursor& at) {
    for (StreamCursor& slot : dispatchState.sysexSendSlots.slots) {
        if (slot.bar == nullptr) {
            slot = at;
            return;
        }
    }
    ++dispatchState.sysexSlotsFullCount;  // passed over: no slot left
}

// Moves c past the message (and any that follow it directly); false when
// the bar ends there.
bool SkipSysex(StreamCursor& c) {
    for (;;) {
        while (ByteUnder(c) != MIDI_SYSEX_END) StepPlayCursorInBar(c);
        if (!StepPlayCursorInBar(c)) return false;
        if (ByteUnder(c) != MIDI_SYSEX_START) return true;
    }
}

// Keeps the mix levels for a control change on channel c.
void TrackControllerLevel(uint8_t controller, uint8_t value, uint8_t channel) {
    for (int i = 1; i <= TRACKED_CONTROLLERS; ++i) {
        if (CONTROLLER_SLOT_MAP[i] != controller) continue;
        ApplyControllerMaster(i, value);
        const uint8_t master = songModel.controllerMaster[i];
        if (master != 0) {
            const int level = value * 127 / master;
            songModel.controllerLevels[i][channel] =
                static_cast<uint8_t>(level > 127 ? 127 : level);
        }
        return;
    }
}

void NoteProgram(uint8_t channel, uint8_t program) {
    playStream.currentProgram[channel] = program;
    playStream.lastProgramChannel = channel;
    if (playStream.programDisplay != nullptr) playStream.programDisplay(channel, program);
}

// One channel message (or 0xF8) at c, answered with timing d; c moves past
// it. False when the bar ends after it (no timing byte follows).
bool AnswerEvent(int track, StreamCursor& c, uint8_t d) {
    const TrackHeader& header = *songModel.trackHeaders[track];
    uint8_t message[3] = {ByteUnder(c), 0, 0};
    const int length = message[0] == STREAM_TIMING_OVERFLOW ? 1 : MessageLength(message[0]);
    for (int i = 1; i < length; ++i) {
        StepPlayCursorInBar(c);
        message[i] = ByteUnder(c);
    }
    const bool onNext = StepPlayCursorInBar(c);
    MpuWriteData(d);
    if (length == 1) {
        MpuWriteData(STREAM_TIMING_OVERFLOW);
        return onNext;
    }
    const uint8_t kind = message[0] & MIDI_KIND_MASK;
    const bool noteOff = kind == MIDI_NOTE_OFF || (kind == MIDI_NOTE_ON && message[2] == 0);
    if (!Audible(header) && !noteOff) {
        MpuWriteData(STREAM_TIMING_OVERFLOW);
        return onNext;
    }
    const uint8_t channel = TrackChannel(header);
    const bool mix = IsMixTrack(track);
    if (IsNoteKind(message[0])) {
        message[0] = static_cast<uint8_t>(kind + channel);
        message[1] = Transposed(message[1], header.transpose);
        TrackSoundingNote(track);
    } else {
        if (kind == MIDI_PROGRAM_CHANGE) NoteProgram(channel, message[1]);
        if (kind == MIDI_CONTROL_CHANGE)
            TrackControllerLevel(message[1], message[2],
                                 mix ? (message[0] & MIDI_CHANNEL_MASK) : channel);
        if (!mix) message[0] = static_cast<uint8_t>(kind + channel);
    }
    for (int i = 0; i < length; ++i) MpuWriteData(message[i]);
    return onNext;
}

// A track at its end with notes sounding: one note-off per request, then the
// loop restarts or the track ends.
void AnswerEndingNote(int track, uint8_t d, int k) {
    const TrackHeader& header = *songModel.trackHeaders[track];
    MpuWriteData(d);
    ByteNode* note = songModel.soundingNotes[track];
    if (note != nullptr) {
        MpuWriteData(static_cast<uint8_t>(MIDI_NOTE_ON + TrackChannel(header)));
        MpuWriteData(Transposed(note->value, header.transpose));
        MpuWriteData(0);
        UnlinkNote(track, note);
    } else {
        MpuWriteData(STREAM_TIMING_OVERFLOW);
    }
    SubtractFromLive(k, d);
    songModel.nextEventDelay[track] = 0;
    if (songModel.soundingNotes[track] != nullptr) return;
    playStream.endPending[track] = 0;
    StreamCursor c = songModel.playCursors[track];
    if (header.loop == 0 || !OnByte(c)) return;  // ended (or ended at damage)
    int32_t delay = 0;
    if (!RestartLoop(track, c, delay)) {
        EndTrackAtDamage(track);
        return;
    }
    songModel.playCursors[track] = c;
    songModel.nextEventDelay[track] = static_cast<int16_t>(delay);
    ApplyCarry(track);
    PlayQuantize(track);
}

}  // namespace

namespace play_internal {

// The data bytes that follow a channel status byte.
int DataBytes(uint8_t status) {
    return MessageLength(status) - 1;
}

uint8_t TrackChannel(const TrackHeader& header) {
    return header.channel & MIDI_CHANNEL_MASK;
}

uint8_t Transposed(uint8_t note, int8_t transpose) {
    const int shifted = note + transpose;
    return shifted >= 0 && shifted <= MIDI_HIGHEST_NOTE ? static_cast<uint8_t>(shifted) : note;
}

bool IsNoteKind(uint8_t status) {
    const uint8_t kind = status & MIDI_KIND_MASK;
    return kind == MIDI_NOTE_ON || kind == MIDI_NOTE_OFF;
}

// --- Spare nodes for soundingNotes ---

ByteNode* TakeSpareNode() {
    ByteNode* node = playStream.spareNodes;
    if (node == nullptr) return nullptr;
    playStream.spareNodes = node->next;
    --playStream.spareNodeCount;
    *node = ByteNode{};
    return node;
}

void GiveSpareNode(ByteNode* node) {
    node->previous = nullptr;
    node->next = playStream.spareNodes;
    playStream.spareNodes = node;
    ++playStream.spareNodeCount;
}

void UnlinkNote(int track, ByteNode* node) {
    if (node->previous != nullptr)
        node->previous->next = node->next;
    else
        songModel.soundingNotes[track] = node->next;
    if (node->next != nullptr) node->next->previous = node->previous;
    GiveSpareNode(node);
}

// The bookkeeping of one note event (stored, untransposed note number).
uint8_t NoteEvent(int track, bool noteOn, uint8_t note) {
    ByteNode* found = songModel.soundingNotes[track];
    while (found != nullptr && found->value != note) found = found->next;
    if (noteOn) {
        if (found != nullptr) return SOUNDING_ON_ALREADY;
        ByteNode* node = TakeSpareNode();
        if (node == nullptr) return SOUNDING_DONE;  // not tracked: the stop still ends it
        node->value = note;
        node->next = songModel.soundingNotes[track];
        if (node->next != nullptr) node->next->previous = node;
        songModel.soundingNotes[track] = node;
        return SOUNDING_DONE;
    }
    if (found == nullptr) return SOUNDING_OFF_NOT_ON;
    UnlinkNote(track, found);
    return SOUNDING_DONE;
}

void ApplyCarry(int track) {
    int32_t delay = songModel.nextEventDelay[track];
    int32_t carry = songModel.timingCarry[track];
    if (carry < 0 && delay > -carry) {
        delay += carry;
        carry = 0;
    } else if (carry < 0) {
        carry += delay;
        delay = 0;
    } else {
        delay += carry;
        carry = 0;
    }
    songModel.nextEventDelay[track] = static_cast<int16_t>(delay);
    songModel.timingCarry[track] = static_cast<int16_t>(carry);
}

void EndInterfaceTrack(int k) {
    MpuWriteData(END_OF_DATA_TIMING);
    MpuWriteData(STREAM_END_OF_TRACK);
    dispatchState.activeTrackMask =
        static_cast<uint8_t>(dispatchState.activeTrackMask & ~(1u << k));
    if (dispatchState.activeTrackMask == 0 && engineSettings.transportState == TRANSPORT_PLAYING) {
        MpuCommand(MPU_CMD_CONDUCTOR_OFF);
        ChangeTransportState(TransportEvent::SONG_END);
    }
}

void CountDamage() {
    ++playStream.damagedTrackCount;
    if (playStream.damageTonesSounded) return;
    playStream.damageTonesSounded = 1;
    for (uint32_t hz : DAMAGE_TONES_HZ) SpeakerTone(hz, DAMAGE_TONE_MS);
}

}  // namespace play_internal

bool StepPlayCursorInBar(StreamCursor& c) {
    if (c.chunk == nullptr) return false;
    if (c.index < c.chunk->count) {
        ++c.index;
        return true;
    }
    for (StreamChunk* next = c.chunk->next; next != nullptr; next = next->next) {
        if (next->count > 0) {
            c.chunk = next;
            c.index = 1;
            return true;
        }
    }
    return false;
}

uint8_t PlayCursorByte(const StreamCursor& cursor) {
    if (cursor.chunk == nullptr) return STREAM_END_OF_TRACK;
    if (OnByte(cursor)) return ByteUnder(cursor);
    return PeekCursor(cursor, 0);
}

void SendSongTrackData(uint8_t requestByte) {
    const int k = requestByte - TRACK_DATA_REQUEST;
    if (k >= PLAY_INTERFACE_TRACKS) {  // track 7 carries no song tracks
        MpuWriteData(END_OF_DATA_TIMING);
        MpuWriteData(STREAM_END_OF_TRACK);
        return;
    }
    int chosen = -1;
    for (int t = k; t <= songModel.highestTrack && t < MAX_TRACKS; t += PLAY_INTERFACE_TRACKS) {
        if (!IsLive(t)) continue;
        if (chosen < 0 || songModel.nextEventDelay[t] < songModel.nextEventDelay[chosen]) {
            chosen = t;
            if (songModel.nextEventDelay[t] <= 0) break;
        }
    }
    if (chosen < 0) {
        EndInterfaceTrack(k);
        return;
    }
    const int32_t delay =
        songModel.nextEventDelay[chosen] < 0 ? 0 : songModel.nextEventDelay[chosen];
    if (delay >= OVERFLOW_TICKS) {
        MpuWriteData(STREAM_TIMING_OVERFLOW);
        SubtractFromLive(k, OVERFLOW_TICKS);
        return;
    }
    const uint8_t d = static_cast<uint8_t>(delay);
    if (playStream.endPending[chosen]) {
        AnswerEndingNote(chosen, d, k);
        return;
    }
    StreamCursor c = songModel.playCursors[chosen];
    const uint8_t b = ByteUnder(c);
    bool onNext = true;
    if (b == STREAM_END_OF_BAR) {
        MpuWriteData(d);
        MpuWriteData(STREAM_TIMING_OVERFLOW);
        onNext = CursorAtBar(c.bar->next, c);
    } else if (b == MIDI_SYSEX_START) {
        if (Audible(*songModel.trackHeaders[chosen])) QueueSongSysex(c);
        MpuWriteData(d);
        MpuWriteData(STREAM_TIMING_OVERFLOW);
        onNext = SkipSysex(c);
    } else {
        onNext = AnswerEvent(chosen, c, d);
    }
    songModel.playCursors[chosen] = c;
    SubtractFromLive(k, d);
    songModel.nextEventDelay[chosen] = 0;
    if (onNext)
        LoadNextDelay(chosen);
    else
        EndTrackAtDamage(chosen);  // the bar ended without its mark
}

void PrimeTrack(int track) {
    ReservePlayNodes();
    playStream.damageTonesSounded = 0;
    playStream.endPending[track] = 0;
    playStream.loopPassTicks[track] = 0;
    StreamCursor c = songModel.playCursors[track];
    if (c.chunk == nullptr) return;  // no stream: nothing to play
    // The cursor may have been placed on a used-up or empty chunk: the first
    // byte at or after it, across bars as the model's advance goes.
    while (!OnByte(c)) {
        if (c.index == 0 && c.chunk->count > 0) {
            c.index = 1;
        } else if (!StepPlayCursorInBar(c)) {
            if (!CursorAtBar(c.bar != nullptr ? c.bar->next : nullptr, c)) {
                EndTrackAtDamage(track);
                return;
            }
        }
    }
    if (ByteUnder(c) == STREAM_END_OF_TRACK) {
        songModel.playCursors[track] = c;
        return;
    }
    int32_t delay = songModel.nextEventDelay[track];
    if (!ReadDelay(c, delay)) {
        EndTrackAtDamage(track);
        return;
    }
    playStream.loopPassTicks[track] = delay - songModel.nextEventDelay[track];
    songModel.playCursors[track] = c;
    songModel.nextEventDelay[track] = static_cast<int16_t>(delay);
    ApplyCarry(track);
    PlayQuantize(track);
}

void PlayQuantize(int track) {
    const TrackHeader* header = songModel.trackHeaders[track];
    if (header == nullptr || header->quantize == 0 || header->quantize > QUANTIZE_DIVISORS) return;
    const int32_t grid = TimebaseTicks() / PLAY_QUANTIZE_DIVISOR[header->quantize] * 2;
    int32_t delay = songModel.nextEventDelay[track];
    int32_t carry = songModel.timingCarry[track];
    const int32_t r = delay % grid;
    if (r <= grid / 2) {
        delay -= r;
        carry += r;
    } else {
        delay += grid - r;
        carry -= grid - r;
    }
    songModel.nextEventDelay[track] = static_cast<int16_t>(delay);
    songModel.timingCarry[track] = static_cast<int16_t>(carry);
}

uint8_t TrackSoundingNote(int track) {
    StreamCursor c = songModel.playCursors[track];
    if (!OnByte(c) || !IsNoteKind(ByteUnder(c))) return SOUNDING_DONE;
    const bool noteOn = (ByteUnder(c) & MIDI_KIND_MASK) == MIDI_NOTE_ON;
    if (!StepPlayCursorInBar(c)) return SOUNDING_DONE;
    const uint8_t note = ByteUnder(c);
    if (!StepPlayCursorInBar(c)) return SOUNDING_DONE;
    return NoteEvent(track, noteOn && ByteUnder(c) != 0, note);
}

void SilenceTrack(int track) {
    MaskMpuIrq();
    ByteNode* notes = songModel.soundingNotes[track];
    songModel.soundingNotes[track] = nullptr;
    RestoreMpuIrq();
    const TrackHeader* header = songModel.trackHeaders[track];
    for (ByteNode* n = notes; n != nullptr && header != nullptr; n = n->next) {
        MpuDataNode message[3];
        message[0].value = static_cast<uint8_t>(MIDI_NOTE_ON + TrackChannel(*header));
        message[1].value = Transposed(n->value, header->transpose);
        message[2].value = 0;
        message[0].next = &message[1];
        message[1].next = &message[2];
        MpuCommandWithBytes(MPU_CMD_SEND_TRACK7_NOW, message);
    }
    MaskMpuIrq();
    while (notes != nullptr) {
        ByteNode* next = notes->next;
        GiveSpareNode(notes);
        notes = next;
    }
    RestoreMpuIrq();
}

void ApplyControllerMaster(int i, uint8_t v) {
    if (i < 1 || i > TRACKED_CONTROLLERS) return;
    uint8_t& master = songModel.controllerMaster[i];
    const bool selected = i == playStream.selectedController;
    const uint8_t oldScale = selected ? playStream.selectedMaster : master;
    if (v <= oldScale) return;
    // The levels stay proportional to the real values on the new scale.
    for (uint8_t& level : songModel.controllerLevels[i])
        level = static_cast<uint8_t>(level * oldScale / v);
    master = v;
    if (selected) playStream.selectedMaster = v;
}

void SelectMixController(int i) {
    if (i < 1 || i > TRACKED_CONTROLLERS) return;
    MaskMpuIrq();
    songModel.controllerMaster[playStream.selectedController] = playStream.selectedMaster;
    playStream.selectedController = static_cast<uint8_t>(i);
    playStream.selectedMaster = songModel.controllerMaster[i];
    RestoreMpuIrq();
}

void SetMixMaster(uint8_t master) {
    MaskMpuIrq();
    playStream.selectedMaster = master;
    songModel.controllerMaster[playStream.selectedController] = master;
    RestoreMpuIrq();
}

void ReservePlayNodes() {
    if (playStream.spareNodeCount >= SPARE_NOTE_NODES) return;
    const int wanted = SPARE_NOTE_NODES - playStream.spareNodeCount;
    ByteNode* chain = nullptr;
    ByteNode* last = nullptr;
    int got = 0;
    for (; got < wanted; ++got) {
        ByteNode* node = new (std::nothrow) ByteNode{};
        if (node == nullptr) break;
        node->next = chain;
        chain = node;
        if (last == nullptr) last = node;
    }
    if (chain == nullptr) return;
    MaskMpuIrq();
    last->next = playStream.spareNodes;
    playStream.spareNodes = chain;
    playStream.spareNodeCount = static_cast<uint16_t>(playStream.spareNodeCount + got);
    RestoreMpuIrq();
}

void ResetPlayStream() {
    while (playStream.spareNodes != nullptr) {
        ByteNode* next = playStream.spareNodes->next;
        delete playStream.spareNodes;
        playStream.spareNodes = next;
    }
    playStream = PlayStreamState{};
}
