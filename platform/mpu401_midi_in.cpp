// The card's MIDI IN: the byte stream parsed (running status, real-time
// bytes anywhere, system exclusive), MIDI thru, recording with its timing
// bytes, data in stop mode, system messages to the program, real-time
// affection and the external clock.
#include "platform/mpu401_internal.h"

namespace mpu401 {

namespace {

bool IsFilteredByBender(uint8_t status) {
    uint8_t kind = status & MIDI_KIND_MASK;
    return !IsOn(Flag::BENDER_TO_HOST) && (kind == MIDI_PITCH_BEND || kind == MIDI_POLY_PRESSURE ||
                                           kind == MIDI_CONTROL || kind == MIDI_CHANNEL_PRESSURE);
}

void DropIn(uint8_t b, const char* why) {
    ++wire.counters.badMidiIn;
    TraceNote("dropped in %02X (%s)", b, why);
}

void RecordMessage(const uint8_t* m, int length) {
    RecordState& record = card.record;
    uint8_t out[4];
    int n = 0;
    out[n++] = static_cast<uint8_t>(record.tick - record.lastTick);
    // The first message of a take always has its status.
    int from = m[0] == record.runningStatus ? 1 : 0;
    for (int i = from; i < length; ++i) out[n++] = m[i];
    if (PushMessage(out, n)) {
        record.lastTick = record.tick;
        record.runningStatus = m[0];
    }
}

void ChannelMessageIn(const uint8_t* m, int length) {
    if (IsOn(Flag::THRU)) SendThru(NowNs(), m, length);
    if (IsFilteredByBender(m[0])) return;
    if (card.record.live) {
        RecordMessage(m, length);
    } else if (IsOn(Flag::STOP_MODE_TIMING) && IsOn(Flag::STOP_MODE_DATA)) {
        uint8_t out[4] = {0, m[0], length > 1 ? m[1] : uint8_t{0}, length > 2 ? m[2] : uint8_t{0}};
        PushMessage(out, length + 1);
    }
}

void SystemToHost(const uint8_t* m, int length, Flag flag) {
    if (!IsOn(flag) || !SystemToHostAllowed()) return;
    uint8_t out[4] = {MPU_MSG_SYSTEM, m[0], length > 1 ? m[1] : uint8_t{0},
                      length > 2 ? m[2] : uint8_t{0}};
    PushMessage(out, length + 1);
}

void SysexComplete() {
    std::vector<uint8_t>& s = wire.inSysex;
    if (!IsOn(Flag::EXCLUSIVE_TO_HOST) || !SystemToHostAllowed()) return;
    s.insert(s.begin(), MPU_MSG_SYSTEM);  // capacity reserved at attach
    PushMessage(s.data(), static_cast<int>(s.size()));
}

void EndSysex(bool broken) {
    MidiInParser& in = wire.midiIn;
    in.inSysex = false;
    if (broken) {
        // The input broke it off: the card ends it itself.
        ++wire.counters.badMidiIn;
        TraceNote("system exclusive broken off after %zu bytes: ended with F7",
                  wire.inSysex.size());
    }
    wire.inSysex.push_back(MIDI_END_OF_SYSEX);
    SysexComplete();
    wire.inSysex.clear();
}

void SystemCommonIn(const uint8_t* m, int length) {
    if (m[0] == MIDI_SONG_POSITION) {
        SystemToHost(m, length, Flag::COMMON_TO_HOST);
        // With real-time affection a song position while play is stopped
        // clears the play counters as 0xB8 does.
        if (IsOn(Flag::AFFECTION) && !card.play.running && !card.play.startPending)
            ClearPlayCounters();
    } else if (m[0] == MIDI_SONG_SELECT) {
        SystemToHost(m, length, Flag::COMMON_TO_HOST);
    }
    // 0xF1 and 0xF6 never go to the program.
}

void RealTimeIn(uint8_t b) {
    int64_t now = NowNs();
    if (b == MIDI_CLOCK) return ExternalClockIn(now);
    if (b != MIDI_START && b != MIDI_CONTINUE && b != MIDI_STOP) return;
    SystemToHost(&b, 1, Flag::REAL_TIME_TO_HOST);
    if (!IsOn(Flag::AFFECTION)) return;
    // Start, continue and stop drive the card as its own commands would,
    // echoing nothing on MIDI OUT.
    constexpr uint8_t START = MPU_FIELD_START << 2 | MPU_FIELD_START;
    constexpr uint8_t CONTINUE = MPU_FIELD_START << 2 | MPU_FIELD_CONTINUE;
    constexpr uint8_t STOP = MPU_FIELD_STOP << 2;
    ExecuteStartStop(b == MIDI_START ? START : b == MIDI_CONTINUE ? CONTINUE : STOP, false);
}

}  // namespace

bool SystemToHostAllowed() {
    return card.play.running || card.play.startPending || card.record.live || !card.clock.running;
}

void GoLive() {
    RecordState& record = card.record;
    record.live = true;
    record.ticking = false;
    record.tick = record.lastTick = 0;
    record.runningStatus = 0;
}

void MidiInByte(uint8_t b) {
    MidiInParser& in = wire.midiIn;
    if (b >= MIDI_CLOCK) return RealTimeIn(b);  // anywhere, even inside a message
    if (IsStatusByte(b)) {
        if (in.inSysex) EndSysex(b != MIDI_END_OF_SYSEX);
        if (b == MIDI_END_OF_SYSEX) return;
        if (in.have > 0 && in.status != 0) DropIn(in.status, "message cut short");
        in.have = 0;
        if (b == MIDI_SYSEX) {
            in.inSysex = true;
            in.status = in.runningStatus = 0;
            wire.inSysex.assign(1, b);
            return;
        }
        if (b >= MIDI_SYSEX) {
            // System common: ends running status.
            in.runningStatus = 0;
            in.status = b;
            switch (b) {
                case MIDI_QUARTER_FRAME:
                case MIDI_SONG_SELECT:
                    in.need = 1;
                    break;
                case MIDI_SONG_POSITION:
                    in.need = 2;
                    break;
                case MIDI_TUNE_REQUEST:
                    in.status = 0;
                    SystemCommonIn(&b, 1);
                    return;
                default:
                    in.status = 0;
                    DropIn(b, "undefined");
                    return;
            }
            return;
        }
        in.status = in.runningStatus = b;
        in.need = ChannelMessageLength(b) - 1;
        return;
    }
    if (in.inSysex) {
        if (wire.inSysex.size() < SYSEX_LIMIT)
            wire.inSysex.push_back(b);
        else
            DropIn(b, "system exclusive too long");
        return;
    }
    if (in.status == 0) {
        if (in.runningStatus == 0) return DropIn(b, "no status");
        in.status = in.runningStatus;
        in.need = ChannelMessageLength(in.status) - 1;
    }
    in.data[in.have++] = b;
    if (in.have < in.need) return;
    uint8_t m[3] = {in.status, in.data[0], in.data[1]};
    in.have = 0;
    if (in.status >= MIDI_SYSEX) {
        in.status = 0;
        SystemCommonIn(m, in.need + 1);
        return;
    }
    ChannelMessageIn(m, in.need + 1);
}

}  // namespace mpu401
