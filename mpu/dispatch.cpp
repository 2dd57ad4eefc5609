// The message dispatcher: one call per message from the interface, at
// interrupt time or inside a command exchange (the line masked either way).
// Commands it wants sent go through MpuCommand, which queues them while an
// exchange is in progress; answers to requests are written directly.
#include "mpu/dispatch.h"

#include "mpu/mpu_commands.h"
#include "mpu/mpu_driver.h"
#include "mpu/play_stream.h"
#include "mpu/record_capture.h"
#include "song/engine_settings.h"
#include "song/time_math.h"

DispatchState dispatchState;

namespace {

// First bytes of the interface's messages (track-data requests are 0xF0 to
// 0xF7, everything below 0xF0 is the timing byte of recorded data).
constexpr uint8_t MSG_TRACK_REQUEST_LAST = 0xF7;
constexpr uint8_t MSG_RECORD_OVERFLOW = 0xF8;
constexpr uint8_t MSG_CONDUCTOR_REQUEST = 0xF9;
constexpr uint8_t MSG_ALL_END = 0xFC;
constexpr uint8_t MSG_CLOCK_TO_HOST = 0xFD;
constexpr uint8_t MSG_SYSTEM_MESSAGE = 0xFF;

// Conductor replies after the timing byte.
constexpr uint8_t CONDUCTOR_NOTHING = 0xF8;
constexpr uint8_t CONDUCTOR_END = 0xFC;
constexpr uint8_t CONDUCTOR_SYSTEM_MESSAGE = MPU_CMD_SEND_SYSTEM_NOW;

constexpr uint8_t PANEL_MODE_PLAY = 1;

bool ExternalSync() {
    return engineSettings.syncSource == SYNC_FSK || engineSettings.syncSource == SYNC_MIDI;
}

bool Recording() {
    return engineSettings.transportState == TRANSPORT_RECORDING ||
           engineSettings.transportState == TRANSPORT_RECORDING_ALT;
}

void CountClockToHost() {
    DispatchState& d = dispatchState;
    if (d.beatFraction == 0) {
        ++d.beatCounter;
        if (d.beatCounter > engineSettings.beatsPerBar) {
            d.beatCounter = 1;
            ++d.barCounter;
            const uint16_t loopBars = d.patternBarCount != nullptr ? *d.patternBarCount : 0;
            if (songModel.patternMode && loopBars != 0)
                d.barCounter = static_cast<uint16_t>((d.barCounter - 1) % loopBars + 1);
        }
    }
    d.beatFraction = static_cast<uint16_t>((d.beatFraction + 1) % CLOCK_TO_HOST_PER_BEAT);
}

void Answer(uint8_t timing, uint8_t event) {
    MpuWriteData(timing);
    MpuWriteData(event);
}

void Answer(uint8_t timing, uint8_t command, uint8_t value) {
    MpuWriteData(timing);
    MpuWriteData(command);
    MpuWriteData(value);
}

// Writes the message of a song slot, 0xF0 to 0xF7. The play stream checked
// that it ends inside its bar; should it not, it is closed with an 0xF7 so
// that the interface's system message always ends.
void SendSongSysex(StreamCursor& slot) {
    StreamCursor c = slot;
    uint8_t b = PlayCursorByte(c);
    MpuWriteData(b);
    while (b != MIDI_SYSEX_END) {
        if (!StepPlayCursorInBar(c)) {
            MpuWriteData(MIDI_SYSEX_END);
            break;
        }
        b = PlayCursorByte(c);
        MpuWriteData(b);
    }
    slot = StreamCursor{};
}

void SendPatternSysex(const ByteNode*& slot) {
    const ByteNode* node = slot;
    for (; node != nullptr; node = node->next) {
        MpuWriteData(node->value);
        if (node->value == MIDI_SYSEX_END) break;
    }
    if (node == nullptr) MpuWriteData(MIDI_SYSEX_END);
    slot = nullptr;
}

// The highest occupied slot of the run from slot 0, or -1 when slot 0 is empty.
template <typename Slots, typename Occupied>
int HighestQueuedSlot(const Slots& slots, Occupied occupied) {
    int highest = -1;
    for (int i = 0; i < SYSEX_SLOT_COUNT && occupied(slots[i]); ++i) highest = i;
    return highest;
}

bool SongSlotOccupied(const StreamCursor& c) {
    return c.bar != nullptr;
}
bool PatternSlotOccupied(const ByteNode* n) {
    return n != nullptr;
}

// Step 2 of the conductor: the interface is told the new metre on the last
// beat of the bar before the change, so that it takes effect at the bar line.
bool AnswerSignatureChange() {
    DispatchState& d = dispatchState;
    const SignatureNode* node = d.nextSignatureChange;
    if (node == nullptr || node->bar - 1 != d.barCounter ||
        d.beatCounter != engineSettings.beatsPerBar || d.beatFraction < 3)
        return false;
    // A beat unit of 0 (a damaged signature file) would divide by zero: it
    // is taken as unchanged.
    const bool unitChanges = node->denominator != 0 && node->denominator != engineSettings.beatUnit;
    switch (d.signatureChangeStep) {
        case 0:
            if (unitChanges) {
                Answer(0, MPU_CMD_CLOCK_TO_HOST_RATE,
                       ClockToHostRate(node->denominator, TimebaseTicks()));
                d.signatureChangeStep = 1;
                return true;
            }
            d.signatureChangeStep = 2;
            [[fallthrough]];
        case 2:
            d.signatureChangeStep = 3;
            if (node->numerator != engineSettings.beatsPerBar) {
                Answer(0, MPU_CMD_BEATS_PER_MEASURE, node->numerator);
                return true;
            }
            break;
        case 1:
            Answer(0, MPU_CMD_CLOCKS_PER_BEAT, MidiClocksPerBeat(node->denominator));
            d.signatureChangeStep = 2;
            return true;
        default:
            break;
    }
    Answer(CONDUCTOR_IDLE_TICKS, CONDUCTOR_NOTHING);
    return true;
}

void AnswerConductor() {
    DispatchState& d = dispatchState;
    if (d.sysexPending) {
        if (SongSlotOccupied(d.sysexSendSlots.slots[0])) {
            StreamCursor& slot = d.sysexSendSlots.slots[d.pendingSlot];
            if (SongSlotOccupied(slot)) SendSongSysex(slot);
        } else if (songModel.patternMode && PatternSlotOccupied(d.patternSysexLists.slots[0])) {
            const ByteNode*& slot = d.patternSysexLists.slots[d.pendingPatternSlot];
            if (PatternSlotOccupied(slot)) SendPatternSysex(slot);
        }
        d.sysexPending = 0;
    }
    if (AnswerSignatureChange()) return;
    const int songSlot = HighestQueuedSlot(d.sysexSendSlots.slots, SongSlotOccupied);
    if (songSlot >= 0) {
        d.pendingSlot = static_cast<uint16_t>(songSlot);
        Answer(0, CONDUCTOR_SYSTEM_MESSAGE);
        d.sysexPending = 1;
        return;
    }
    if (songModel.patternMode) {
        const int patternSlot = HighestQueuedSlot(d.patternSysexLists.slots, PatternSlotOccupied);
        if (patternSlot >= 0) {
            d.pendingPatternSlot = static_cast<uint16_t>(patternSlot);
            Answer(0, CONDUCTOR_SYSTEM_MESSAGE);
            d.sysexPending = 1;
            return;
        }
    }
    // While recording the conductor never ends: a take with no track playing
    // along still needs its tempo and signature changes.
    if (d.activeTrackMask == 0 && !Recording()) {
        Answer(0, CONDUCTOR_END);
        return;
    }
    if (d.tempoChangePending) {
        Answer(0, MPU_CMD_SET_TEMPO, engineSettings.tempo);
        d.tempoChangePending = 0;
        return;
    }
    Answer(CONDUCTOR_IDLE_TICKS, CONDUCTOR_NOTHING);
}

void AllTracksEnded() {
    if (engineSettings.transportState != TRANSPORT_PLAYING) return;
    MpuCommand(MPU_CMD_PLAY_STOP);
    MpuCommand(MPU_CMD_METRONOME_OFF);
    ChangeTransportState(TransportEvent::SONG_END);
    MpuCommand(MPU_CMD_CLOCK_TO_HOST_OFF);
}

void ReceiveSystemExclusive() {
    // The content bit, the take's data flag and the bytes are the record
    // capture's: only a take in progress is marked.
    const bool recording = Recording();
    if (recording) RecordSysexStart();
    // Up to the 0xF7 that the interface always supplies; a byte of 0x80 or
    // above (0xFE: the interface is gone) ends the message as well, and
    // tells the capture that it broke off.
    for (;;) {
        const uint8_t b = MpuReadData();
        if (recording) RecordSysexByte(b);
        if (IsStatusByte(b)) break;
    }
}

void ReceiveSystemMessage() {
    const uint8_t kind = MpuReadData();
    switch (kind) {
        case MIDI_STOP:
            if (ExternalSync()) ChangeTransportState(TransportEvent::STOP);
            break;
        case MIDI_CONTINUE:
            if (ExternalSync()) {
                dispatchState.continueReceived = 1;
                if (dispatchState.transportPanelMode != nullptr)
                    *dispatchState.transportPanelMode = PANEL_MODE_PLAY;
            }
            break;
        case MIDI_START:
            break;
        case MIDI_SYSEX_START:
            ReceiveSystemExclusive();
            break;
        case MIDI_SONG_SELECT:
            (void)MpuReadData();
            break;
        case MIDI_SONG_POSITION: {
            const uint8_t least = MpuReadData() & MIDI_DATA_MASK;
            const uint8_t most = MpuReadData() & MIDI_DATA_MASK;
            dispatchState.songPosition = static_cast<uint16_t>(most * 128 + least);
            dispatchState.songPositionReceived = 1;
            break;
        }
        default:
            break;
    }
}

}  // namespace

void EmptySysexSlots() {
    dispatchState.sysexSendSlots = SysexSendSlots{};
    dispatchState.patternSysexLists = PatternSysexLists{};
    dispatchState.sysexPending = 0;
}

void DispatchMpuMessage(uint8_t firstByte) {
    if (firstByte >= TRACK_DATA_REQUEST && firstByte <= MSG_TRACK_REQUEST_LAST) {
        if (engineSettings.transportState == TRANSPORT_STOPPED) {
            MpuWriteData(STREAM_TIMING_OVERFLOW);
            return;
        }
        dispatchState.trackDataRequested = 1;
        if (songModel.patternMode)
            SendPatternTrackData();
        else
            SendSongTrackData(firstByte);
        return;
    }
    switch (firstByte) {
        case MSG_CLOCK_TO_HOST:
            CountClockToHost();
            break;
        case MSG_CONDUCTOR_REQUEST:
            AnswerConductor();
            break;
        case MSG_RECORD_OVERFLOW:
            RecordOverflow();
            break;
        case MSG_ALL_END:
            AllTracksEnded();
            break;
        case MSG_SYSTEM_MESSAGE:
            ReceiveSystemMessage();
            break;
        case MPU_ACKNOWLEDGE:
            break;
        default:
            if (songModel.patternMode)
                RecordPatternData(firstByte);
            else
                RecordData(firstByte);
            break;
    }
}
