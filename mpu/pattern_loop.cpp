// The pattern loop of pattern mode: one track played from a flat byte list
// in the stream's format, repeated until the run stops. As in song play,
// every item is checked whole before it is answered; a list that breaks off,
// holds a byte that cannot start its item or loops in no time ends the loop.
#include "mpu/dispatch.h"
#include "mpu/mpu_driver.h"
#include "mpu/play_stream.h"
#include "mpu/play_stream_internal.h"

using namespace play_internal;

namespace {

// The ticks the last PrimePatternLoop read (the timing before the loop's
// 0xFC is not played, so it does not count towards the pass).
int32_t patternLastReadTicks = 0;

// The pattern item at n can be answered whole (as EventIsWhole).
bool PatternEventIsWhole(const ByteNode* n) {
    if (n == nullptr) return false;
    const uint8_t b = n->value;
    if (b == STREAM_END_OF_TRACK) return true;
    if (b == MIDI_SYSEX_START) {
        do {
            n = n->next;
            if (n == nullptr || (IsStatusByte(n->value) && n->value != MIDI_SYSEX_END))
                return false;
        } while (n->value != MIDI_SYSEX_END);
        return n->next != nullptr;
    }
    if (b != STREAM_TIMING_OVERFLOW && b != STREAM_END_OF_BAR) {
        if (b < MIDI_NOTE_OFF || b >= MIDI_SYSEX_START) return false;
        for (int extra = DataBytes(b); extra > 0; --extra) {
            n = n->next;
            if (n == nullptr || IsStatusByte(n->value)) return false;
        }
    }
    return n->next != nullptr;
}

void EndPatternAtDamage() {
    playStream.patternLoopPosition = nullptr;
    songModel.nextEventDelay[playStream.patternTrack] = 0;
    CountDamage();
}

void QueuePatternSysex(const ByteNode* at) {
    for (const ByteNode*& slot : dispatchState.patternSysexLists.slots) {
        if (slot == nullptr) {
            slot = at;
            return;
        }
    }
    ++dispatchState.sysexSlotsFullCount;
}

}  // namespace

void SendPatternTrackData() {
    const int track = playStream.patternTrack;
    const TrackHeader* header = songModel.trackHeaders[track];
    ByteNode*& position = playStream.patternLoopPosition;
    if (header == nullptr || position == nullptr) {
        EndInterfaceTrack(track % PLAY_INTERFACE_TRACKS);
        return;
    }
    int16_t& delay = songModel.nextEventDelay[track];
    if (delay >= OVERFLOW_TICKS) {
        MpuWriteData(STREAM_TIMING_OVERFLOW);
        delay = static_cast<int16_t>(delay - OVERFLOW_TICKS);
        return;
    }
    MpuWriteData(static_cast<uint8_t>(delay < 0 ? 0 : delay));
    const uint8_t b = position->value;
    if (b == STREAM_END_OF_BAR || b == STREAM_TIMING_OVERFLOW) {
        MpuWriteData(STREAM_TIMING_OVERFLOW);
        position = position->next;
    } else if (b == MIDI_SYSEX_START) {
        MpuWriteData(STREAM_TIMING_OVERFLOW);
        QueuePatternSysex(position);
        while (position->value != MIDI_SYSEX_END) position = position->next;
        position = position->next;
    } else {
        const uint8_t kind = b & MIDI_KIND_MASK;
        const int length = MessageLength(b);
        uint8_t message[3] = {static_cast<uint8_t>(kind + TrackChannel(*header)), 0, 0};
        for (int i = 1; i < length; ++i) {
            position = position->next;
            message[i] = position->value;
        }
        position = position->next;
        if (IsNoteKind(b)) {
            // The pattern's sounding notes follow the loop as it is played.
            NoteEvent(track, kind == MIDI_NOTE_ON && message[2] != 0, message[1]);
            message[1] = Transposed(message[1], header->transpose);
        }
        for (int i = 0; i < length; ++i) MpuWriteData(message[i]);
    }
    delay = 0;
    PrimePatternLoop();
    if (position != nullptr && position->value == STREAM_END_OF_TRACK) {
        if (playStream.patternPassTicks - patternLastReadTicks <= 0) {
            EndPatternAtDamage();
            return;
        }
        playStream.patternPassTicks = 0;
        position = playStream.patternLoopStart;
        delay = 0;
        songModel.timingCarry[track] = 0;
        PrimePatternLoop();
    }
}

void PrimePatternLoop() {
    const int track = playStream.patternTrack;
    ByteNode*& position = playStream.patternLoopPosition;
    int32_t delay = songModel.nextEventDelay[track];
    const int32_t before = delay;
    while (position != nullptr && position->value == STREAM_TIMING_OVERFLOW) {
        delay += OVERFLOW_TICKS;
        position = position->next;
        if (delay > MAX_DELAY_TICKS) position = nullptr;
    }
    if (position == nullptr || position->value > STREAM_MAX_TIMING) {
        EndPatternAtDamage();
        return;
    }
    delay += position->value;
    position = position->next;
    if (!PatternEventIsWhole(position)) {
        EndPatternAtDamage();
        return;
    }
    patternLastReadTicks = delay - before;
    playStream.patternPassTicks += patternLastReadTicks;
    songModel.nextEventDelay[track] = static_cast<int16_t>(delay);
    ApplyCarry(track);
    PlayQuantize(track);
}
