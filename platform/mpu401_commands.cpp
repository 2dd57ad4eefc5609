// The card's commands: the decoder, their acknowledge and effects, the data
// bytes that follow them (0xE0-0xEF, 0xD7, 0xDF), start/stop and reset.
#include <algorithm>

#include "platform/midi_port.h"
#include "platform/mpu401_internal.h"
#include "platform/scheduler.h"

namespace mpu401 {

namespace {

constexpr int TEMPO_MIN = 8;
constexpr int TEMPO_MAX = 250;
constexpr uint8_t TIMEBASE_UNITS_BASE = 0xC0;  // 0xC0 + n: timebase n x 24

// One row of the table DecodeCommand searches; whichever of the two bytes matches decides the new
// value of the flag.
struct FlagPair {
    uint8_t off, on;
    Flag flag;
};

// Commands that switch something off (even byte) and on (odd byte).
constexpr FlagPair FLAG_PAIRS[] = {
    {MPU_CMD_BENDER_OFF, MPU_CMD_BENDER_ON, Flag::BENDER_TO_HOST},
    {MPU_CMD_THRU_OFF, MPU_CMD_THRU_ON, Flag::THRU},
    {MPU_CMD_STOP_MODE_DATA_OFF, MPU_CMD_STOP_MODE_DATA_ON, Flag::STOP_MODE_DATA},
    {MPU_CMD_MEASURE_END_OFF, MPU_CMD_MEASURE_END_ON, Flag::MEASURE_END},
    {MPU_CMD_CONDUCTOR_OFF, MPU_CMD_CONDUCTOR_ON, Flag::CONDUCTOR},
    {MPU_CMD_AFFECTION_OFF, MPU_CMD_AFFECTION_ON, Flag::AFFECTION},
    {MPU_CMD_FSK_TO_INTERNAL, MPU_CMD_FSK_TO_MIDI, Flag::FSK_TO_MIDI},
    {MPU_CMD_CLOCK_TO_HOST_OFF, MPU_CMD_CLOCK_TO_HOST_ON, Flag::CLOCK_TO_HOST},
    {MPU_CMD_EXCLUSIVE_TO_HOST_OFF, MPU_CMD_EXCLUSIVE_TO_HOST_ON, Flag::EXCLUSIVE_TO_HOST},
    {MPU_CMD_CHANNEL_TABLE_A_OFF, MPU_CMD_CHANNEL_TABLE_A_ON, Flag::CHANNEL_TABLE_A},
    {MPU_CMD_CHANNEL_TABLE_B_OFF, MPU_CMD_CHANNEL_TABLE_B_ON, Flag::CHANNEL_TABLE_B},
    {MPU_CMD_CHANNEL_TABLE_C_OFF, MPU_CMD_CHANNEL_TABLE_C_ON, Flag::CHANNEL_TABLE_C},
    {MPU_CMD_CHANNEL_TABLE_D_OFF, MPU_CMD_CHANNEL_TABLE_D_ON, Flag::CHANNEL_TABLE_D},
};

// The flag travels as its enum number in arg, and WriteCommand casts it back, so arg stays a valid
// index into card.flags.
DecodedCommand FlagCommand(Flag flag, bool on) {
    return {CommandKind::FLAG, static_cast<uint8_t>(flag), on};
}

// Leaves runningStatus alone, so an immediate send can go on using the status byte of an earlier
// 0xD0-0xD7 command.
void StartCommandData(DataTaker taker, uint8_t command, uint64_t ackSeq) {
    CommandData& d = card.commandData;
    d.taker = taker;
    d.command = command;
    d.ackSeq = ackSeq;
    // A need of 0 means the length is still unknown; the first byte of the message sets it.
    d.have = d.need = 0;
    d.inSysex = false;
}

// Neither the message bytes nor the running status are cleared. A later message overwrites the
// bytes from index 0, and the status stays usable until the card is reset.
void EndCommandData() {
    card.commandData.taker = DataTaker::NONE;
    card.commandData.have = 0;
    card.commandData.inSysex = false;
}

// A new command ends a 0xD7/0xDF message (or a missing data byte).
void EndUnfinishedCommandData(uint8_t command) {
    CommandData& d = card.commandData;
    if (d.taker == DataTaker::NONE) return;
    // A system exclusive collects in wire.commandSysex and does not count in have, so the size of
    // that buffer gives the number of lost bytes.
    int bytes = d.inSysex ? static_cast<int>(wire.commandSysex.size()) : d.have;
    ++wire.counters.cutShort;
    TraceNote("dropped %d byte(s) for C %02X (cut short by C %02X)", bytes, d.command, command);
    EndCommandData();
}

void DropCommandByte(uint8_t b, const char* why) {
    ++wire.counters.droppedData;
    TraceNote("dropped D %02X (%s)", b, why);
}

// Collects one channel message and sends it when complete. For example 90 3C 40 sets need to 3 and
// leaves on the third byte; a following 0xD0 command may then send just 3C 00, which goes out as
// 90 3C 00. The command stays open until a whole message has been sent.
void FeedMidiMessage(uint8_t b) {
    CommandData& d = card.commandData;
    // A byte from 0xF0 up is dropped without touching what has been collected, so a message half
    // received can still be completed.
    if (b >= MIDI_SYSEX) return DropCommandByte(b, "not a channel message");
    if (IsStatusByte(b)) {
        // A new status byte replaces an unfinished message; the command itself goes on with the
        // new one.
        if (d.have > 0) {
            ++wire.counters.cutShort;
            TraceNote("dropped %d byte(s) for C %02X (cut short by D %02X)", d.have, d.command, b);
        }
        d.message[0] = d.runningStatus = b;
        d.have = 1;
        d.need = ChannelMessageLength(b);
        return;
    }
    // A data byte in first place borrows the last status. Zero can stand for no status because a
    // real status byte has its top bit set.
    if (d.have == 0) {
        if (d.runningStatus == 0) return DropCommandByte(b, "no status");
        d.message[0] = d.runningStatus;
        d.have = 1;
        d.need = ChannelMessageLength(d.runningStatus);
    }
    // The index stays inside the three bytes of message, because need is 2 or 3 and the message
    // ends as soon as have reaches it.
    d.message[d.have++] = b;
    if (d.have < d.need) return;
    SendMidi(NowNs(), d.message, d.need);
    EndCommandData();
}

// The bytes may lie in card.commandData or in wire.commandSysex, so they are sent before the
// command's state is ended.
void SendCommandSystem(const uint8_t* message, int length) {
    SendMidi(NowNs(), message, length);
    EndCommandData();
}

// Collects one system message for 0xDF: a system exclusive of any length up to the limit, or a
// message whose first byte fixes its length. F2 00 08, for example, sets need to 3 and is sent on
// its last byte, while F6 is complete by itself.
void FeedSystemMessage(uint8_t b) {
    CommandData& d = card.commandData;
    if (d.inSysex) {
        if (b == MIDI_END_OF_SYSEX) {
            // The end byte is added without the size test, so a buffer that has reached
            // SYSEX_LIMIT can still be closed and sent.
            wire.commandSysex.push_back(b);
            return SendCommandSystem(wire.commandSysex.data(),
                                     static_cast<int>(wire.commandSysex.size()));
        }
        // The stray status byte is dropped and the system exclusive stays open; it does not end
        // the message as a status byte does in FeedMidiMessage.
        if (IsStatusByte(b)) return DropCommandByte(b, "inside a system exclusive");
        if (wire.commandSysex.size() >= SYSEX_LIMIT) return DropCommandByte(b, "too long");
        wire.commandSysex.push_back(b);
        return;
    }
    if (d.have == 0) {
        switch (b) {
            case MIDI_SYSEX:
                d.inSysex = true;
                // Assigning replaces what an earlier system exclusive left behind, since nothing
                // empties the buffer when a message ends.
                wire.commandSysex.assign(1, b);
                return;
            case MIDI_QUARTER_FRAME:
            case MIDI_SONG_SELECT:
                d.need = 2;
                break;
            case MIDI_SONG_POSITION:
                d.need = 3;
                break;
            case MIDI_TUNE_REQUEST:
                return SendCommandSystem(&b, 1);
            default:
                // The command still waits after a wrong first byte, so the next byte is tried as a
                // first byte again.
                return DropCommandByte(b, "not a system message");
        }
        d.message[d.have++] = b;
        return;
    }
    if (IsStatusByte(b)) return DropCommandByte(b, "inside a system message");
    d.message[d.have++] = b;
    if (d.have == d.need) SendCommandSystem(d.message, d.need);
}

void ExecuteWithByte(uint8_t command, uint8_t value) {
    // The command must be within 0xE0-0xEF, because its distance from 0xE0 is the index: 0xE4 is
    // kept at 4. The raw value is kept even where the effect below limits it.
    card.byteValues[command - MPU_CMD_SET_TEMPO] = value;
    switch (command) {
        case MPU_CMD_SET_TEMPO:
        case MPU_CMD_CLOCKS_PER_BEAT:
        case MPU_CMD_BEATS_PER_MEASURE:
        case MPU_CMD_CLOCK_TO_HOST_RATE:
            ApplyRateCommand(command, value);
            break;
        case MPU_CMD_ACTIVE_TRACKS:
            // Only the mask changes here; ClearPlayCounters is what copies its bits into the
            // tracks' active fields.
            card.play.mask = value;
            break;
        default:
            break;  // remembered in byteValues
    }
}

// Gives the single byte that follows the acknowledge. 0xA3, for example, answers with the counter
// of track 3, held to 0-255 so that a counter outside the byte does not wrap.
uint8_t RequestAnswer(uint8_t command) {
    if (command >= MPU_CMD_REQUEST_PLAY_COUNTER && command < MPU_CMD_REQUEST_PLAY_COUNTER + TRACKS)
        return static_cast<uint8_t>(
            std::clamp(card.tracks[command - MPU_CMD_REQUEST_PLAY_COUNTER].counter, 0, 255));
    switch (command) {
        case MPU_CMD_REQUEST_RECORD_COUNTER:
            return static_cast<uint8_t>(card.record.tick - card.record.lastTick);
        case MPU_CMD_REQUEST_VERSION:
            return MPU_CARD_VERSION;
        case MPU_CMD_REQUEST_REVISION:
            return MPU_CARD_REVISION;
        default:
            // Of the commands decoded as requests, only the tempo request gets here. It answers
            // with the tempo in use, after clamping, not the byte the program sent.
            return static_cast<uint8_t>(card.clock.tempo);
    }
}

void PlayStart() {
    PlayState& play = card.play;
    // A start while play runs or waits for its first tick is ignored.
    if (play.running || play.startPending) return;
    // Only the wish to start is noted; running is not set here. ExecuteStartStop treats a pending
    // start as play being on.
    play.startPending = true;
}

// Clears a pending start as well as a running play, so a stop also cancels a start that has not
// begun. The conductor's request is left alone; AfterRunChange drops it if recording does not keep
// the run going.
void PlayStop() {
    card.play.running = false;
    card.play.startPending = false;
    MakeRequestsStale(true, false);
    SwitchNotesOff(NowNs(), IsOn(Flag::ALL_NOTES_OFF), false);
}

void RecordStart(bool liveAtOnce) {
    // The fresh state sets the tick counts to zero and clears armed, so armed has to be set after
    // it.
    card.record = RecordState{};
    card.record.armed = true;
    if (liveAtOnce) GoLive();
    MidiInRecordStarted();
}

// Answers an armed record start with the ticks since the last message and the end mark: with tick
// 130 and lastTick 100 the program gets 1E FC. A stop with nothing armed pushes nothing.
void RecordStop() {
    RecordState& record = card.record;
    if (!record.armed) return;
    // An armed recording that never reached its first tick has no time to report, so its timing
    // byte is 0.
    uint8_t timing = record.ticking ? static_cast<uint8_t>(record.tick - record.lastTick) : 0;
    uint8_t end[2] = {timing, MPU_MSG_RECORD_END};
    PushMessage(end, 2);
    record = RecordState{};
}

// After a start or stop: a run that ended forgets the conductor's request;
// the clock follows what is on; a tick waiting for a dropped request goes on.
void AfterRunChange() {
    if (card.run.active && !card.play.running && !card.record.live) {
        card.run.active = false;
        MakeRequestsStale(false, true);
    }
    UpdateClock();
    DriveTicks();
}

void SetClockSource(ClockSource source) {
    // Choosing the source already in use must not disturb a running clock.
    if (card.clock.source == source) return;
    bool wasRunning = card.clock.running;
    if (wasRunning) {
        // The clock is stopped under the old source and its event cancelled before the source
        // changes; UpdateClock then sees a stopped clock with the new source.
        card.clock.running = false;
        if (wire.eventId != NO_EVENT) CancelEvent(wire.eventId);
        wire.eventId = NO_EVENT;
    }
    card.clock.source = source;
    UpdateClock();
}

}  // namespace

// Exact bytes are matched first and ranges after them. The order matters for 0x32, 0x34 or 0x38,
// which also lie in the range of other modes below and would lose their own flags if that test
// came first.
DecodedCommand DecodeCommand(uint8_t c) {
    if (c == 0) return {};
    if (c <= MPU_CMD_START_STOP_LAST) return {CommandKind::START_STOP, c, false};
    switch (c) {
        case MPU_CMD_NO_ALL_NOTES_OFF:
            return FlagCommand(Flag::ALL_NOTES_OFF, false);
        case MPU_CMD_NO_REAL_TIME_OUT:
            return FlagCommand(Flag::REAL_TIME_OUT, false);
        case MPU_CMD_ALL_THRU_OFF:
            return FlagCommand(Flag::THRU, false);
        case MPU_CMD_TIMING_IN_STOP_MODE:
            return FlagCommand(Flag::STOP_MODE_TIMING, true);
        case MPU_CMD_COMMON_TO_HOST:
            return FlagCommand(Flag::COMMON_TO_HOST, true);
        case MPU_CMD_REAL_TIME_TO_HOST:
            return FlagCommand(Flag::REAL_TIME_TO_HOST, true);
        case MPU_CMD_CLOCK_INTERNAL:
        case MPU_CMD_CLOCK_FSK:
        case MPU_CMD_CLOCK_MIDI:
            // The distance from 0x80 is used directly as a ClockSource, so 0x82 gives 2, MIDI. The
            // enum has to keep the order of the command bytes.
            return {CommandKind::CLOCK_SOURCE, static_cast<uint8_t>(c - MPU_CMD_CLOCK_INTERNAL)};
        // The metronome bytes do not follow the off and on pairing of the flag table: off is 0x84,
        // between plain and accented.
        case MPU_CMD_METRONOME_OFF:
            return {CommandKind::METRONOME, 0};
        case MPU_CMD_METRONOME_PLAIN:
            return {CommandKind::METRONOME, 1};
        case MPU_CMD_METRONOME_ACCENTED:
            return {CommandKind::METRONOME, 2};
        case MPU_CMD_REQUEST_RECORD_COUNTER:
        case MPU_CMD_REQUEST_VERSION:
        case MPU_CMD_REQUEST_REVISION:
        case MPU_CMD_REQUEST_TEMPO:
            return {CommandKind::REQUEST, c};
        case MPU_CMD_CLEAR_PLAY_COUNTERS:
            return {CommandKind::CLEAR_PLAY_COUNTERS};
        case MPU_CMD_CLEAR_PLAY_MAP:
            return {CommandKind::CLEAR_PLAY_MAP};
        case MPU_CMD_CLEAR_RECORD_COUNTER:
            return {CommandKind::CLEAR_RECORD_COUNTER};
        case MPU_CMD_SEND_SYSTEM:
            return {CommandKind::SEND_SYSTEM};
        case MPU_CMD_RESET:
            return {CommandKind::RESET};
        default:
            break;
    }
    if (c > MPU_CMD_NO_ALL_NOTES_OFF && c <= MPU_CMD_MODE_LAST)
        return {CommandKind::FLAG, static_cast<uint8_t>(Flag::OTHER_MODE), true};
    for (const FlagPair& p : FLAG_PAIRS)
        if (c == p.off || c == p.on) return FlagCommand(p.flag, c == p.on);
    if (c >= MPU_CMD_REQUEST_PLAY_COUNTER && c < MPU_CMD_REQUEST_PLAY_COUNTER + TRACKS)
        return {CommandKind::REQUEST, c};
    if (c >= MPU_CMD_TIMEBASE_FIRST && c <= MPU_CMD_TIMEBASE_LAST)
        return {CommandKind::TIMEBASE, static_cast<uint8_t>(c - TIMEBASE_UNITS_BASE)};
    if (c >= MPU_CMD_SEND_ON_TRACK_FIRST && c <= MPU_CMD_SEND_ON_TRACK_7)
        return {CommandKind::SEND_MESSAGE, static_cast<uint8_t>(c - MPU_CMD_SEND_ON_TRACK_FIRST)};
    if (c >= MPU_CMD_SET_TEMPO && c <= MPU_CMD_WITH_BYTE_LAST) return {CommandKind::WITH_BYTE, c};
    // Unknown bytes decode to NONE; WriteCommand still acknowledges them.
    return {};
}

// Runs one command byte from the program. Commands that need data only register a taker here, and
// FeedCommandData does the work when the data arrives.
void WriteCommand(uint8_t command) {
    EndUnfinishedCommandData(command);
    if (command == MPU_CMD_RESET) {
        // ResetCard clears the FIFO, so the acknowledge is pushed after it; pushed before, it
        // would be lost.
        ResetCard();
        PushByte(MPU_MSG_ACK);
        return;
    }
    // The acknowledge comes first; what the command causes follows it.
    uint64_t ackSeq = wire.pushed;
    PushByte(MPU_MSG_ACK);
    DecodedCommand d = DecodeCommand(command);
    switch (d.kind) {
        case CommandKind::NONE:
        case CommandKind::RESET:
            break;
        case CommandKind::START_STOP:
            ExecuteStartStop(command, true);
            break;
        case CommandKind::FLAG:
            if (static_cast<Flag>(d.arg) == Flag::OTHER_MODE) {
                // Indexed from 0x30, so 0x35 sets entry 5.
                card.otherModes[command - MPU_CMD_NO_ALL_NOTES_OFF] = 1;
                break;
            }
            SetFlag(static_cast<Flag>(d.arg), d.on);
            break;
        case CommandKind::CLOCK_SOURCE:
            SetClockSource(static_cast<ClockSource>(d.arg));
            break;
        case CommandKind::METRONOME:
            card.metronomeOn = d.arg != 0;
            card.metronomeAccents = d.arg == 2;
            break;
        case CommandKind::REQUEST:
            PushByte(RequestAnswer(command));
            break;
        case CommandKind::CLEAR_PLAY_COUNTERS:
            ClearPlayCounters();
            break;
        case CommandKind::CLEAR_PLAY_MAP:
            SwitchNotesOff(NowNs(), false, false);
            break;
        case CommandKind::CLEAR_RECORD_COUNTER:
            // Moves the reference point up to the current tick, so the counter reads 0 without
            // changing the tick count itself.
            card.record.lastTick = card.record.tick;
            break;
        case CommandKind::TIMEBASE:
            // 0xC5 decodes to 5 and gives 5 x 24 = 120 ticks per quarter, the value the card
            // starts with.
            card.clock.timebase = d.arg * MIDI_CLOCKS_PER_QUARTER;
            RetimeClock();
            break;
        case CommandKind::SEND_MESSAGE:
            StartCommandData(DataTaker::MIDI_MESSAGE, command, ackSeq);
            break;
        case CommandKind::SEND_SYSTEM:
            StartCommandData(DataTaker::SYSTEM_MESSAGE, command, ackSeq);
            break;
        case CommandKind::WITH_BYTE:
            StartCommandData(DataTaker::ONE_BYTE, command, ackSeq);
            break;
    }
}

// Expects a command to be waiting for data; with no taker the byte is ignored without being
// counted as dropped.
void FeedCommandData(uint8_t b) {
    switch (card.commandData.taker) {
        case DataTaker::ONE_BYTE: {
            uint8_t command = card.commandData.command;
            EndCommandData();
            ExecuteWithByte(command, b);
            break;
        }
        case DataTaker::MIDI_MESSAGE:
            FeedMidiMessage(b);
            break;
        case DataTaker::SYSTEM_MESSAGE:
            FeedSystemMessage(b);
            break;
        case DataTaker::NONE:
            break;
    }
}

void ResetCard() {
    // This has to come before the card is replaced, because the tables of sounding notes are part
    // of the card and would be empty afterwards. Notes echoed by MIDI thru are included.
    SwitchNotesOff(NowNs(), false, true);
    // A reply already begun is accepted and dropped; an unread request vanishes
    // with the FIFO.
    Request& r = wire.request;
    // With the request at position 10, a read count of 11 means the program has taken that byte
    // and may be replying, so the request stays outstanding but stale.
    if (r.outstanding) {
        if (wire.read > r.seq)
            r.stale = true;
        else
            r.outstanding = false;
    }
    // The event number lives in wire and survives the new card, so it is cancelled and cleared by
    // hand.
    if (wire.eventId != NO_EVENT) CancelEvent(wire.eventId);
    wire.eventId = NO_EVENT;
    card = MpuCard{};
    ClearFifo();
}

// Carries out the three fields of a start/stop byte. 0x0A, for example, has MIDI 2 and play 2,
// start for both, while 0x15 stops MIDI, play and recording. Play and record act only on stop and
// start; a value of 3 there does nothing.
void ExecuteStartStop(uint8_t command, bool sendRealTime) {
    StartStopFields f = DecodeStartStop(command);
    if (sendRealTime && f.midi != 0 && IsOn(Flag::REAL_TIME_OUT)) {
        uint8_t realTime = f.midi == MPU_FIELD_STOP    ? MIDI_STOP
                           : f.midi == MPU_FIELD_START ? MIDI_START
                                                       : MIDI_CONTINUE;
        SendMidi(NowNs(), &realTime, 1);
    }
    bool midiStart = f.midi == MPU_FIELD_START || f.midi == MPU_FIELD_CONTINUE;
    if (f.record == MPU_FIELD_STOP) RecordStop();
    if (f.play == MPU_FIELD_STOP) PlayStop();
    if (f.play == MPU_FIELD_START) PlayStart();
    // Read after the play field has taken effect, so 0x28, play and record start together, finds
    // play on and records live at once.
    bool playOn = card.play.running || card.play.startPending;
    if (f.record == MPU_FIELD_START) {
        // 0x20 alone with play off leaves the recording armed but not live; a later 0x0A then
        // takes the branch below and makes it live.
        RecordStart(midiStart || playOn);
    } else if ((midiStart || f.play == MPU_FIELD_START) && card.record.armed && !card.record.live) {
        GoLive();  // a record start waiting for the next start
    }
    AfterRunChange();
}

// Puts tracks, conductor and phase back to their beginning. Old requests go stale first, so that a
// late reply does not count for the fresh buffers.
void ClearPlayCounters() {
    MakeRequestsStale(true, true);
    for (int t = 0; t < TRACKS; ++t) {
        card.tracks[t] = TrackState{};
        // Bit t of the mask stands for track t: a mask of 0x05 makes tracks 0 and 2 active.
        card.tracks[t].active = (card.play.mask >> t) & 1;
    }
    // The default conductor state is off, so the switch is saved across the reset to stay in step
    // with Flag::CONDUCTOR.
    bool conductorOn = card.conductor.on;
    card.conductor = ConductorState{};
    card.conductor.on = conductorOn;
    PhaseState& phase = card.phase;
    phase.restart = true;
    // Only the positions go back to zero; beat length, measure length and rate keep their
    // settings, as do changes still pending.
    phase.beatTick = phase.beatIndex = phase.rateQuarters = phase.midiClockTick = 0;
    phase.clockToHostMissed = false;
    card.run.fresh = true;
    card.play.anyTrackEnded = false;
    card.play.allEndSent = false;
    DriveTicks();
}

void ApplyRateCommand(uint8_t command, uint8_t value) {
    PhaseState& phase = card.phase;
    bool running = card.clock.running;
    // A value of 0 counts as 1, so no beat, measure or rate length becomes zero.
    int v = std::max<int>(value, 1);
    switch (command) {
        case MPU_CMD_SET_TEMPO:
            // A tempo byte of 0 becomes 8 and 255 becomes 250.
            card.clock.tempo = std::clamp<int>(value, TEMPO_MIN, TEMPO_MAX);
            RetimeClock();
            break;
        // While the clock runs, beat and rate changes wait for the next beat,
        // the measure length for the next measure.
        case MPU_CMD_CLOCKS_PER_BEAT:
            (running ? phase.pendingClocksPerBeat : phase.clocksPerBeat) = v;
            break;
        case MPU_CMD_BEATS_PER_MEASURE:
            (running ? phase.pendingBeatsPerMeasure : phase.beatsPerMeasure) = v;
            break;
        case MPU_CMD_CLOCK_TO_HOST_RATE:
            (running ? phase.pendingRate : phase.clockToHostRate) = v;
            break;
        default:
            break;
    }
}

// Stores the flag, then does the side effects that some flags have. The old value is kept in was,
// so that switching on clock-to-host twice does not repeat the bytes pushed on the change.
void SetFlag(Flag flag, bool on) {
    bool& value = card.flags[static_cast<int>(flag)];
    bool was = value;
    value = on;
    switch (flag) {
        case Flag::CLOCK_TO_HOST:
            if (!on || was) {
                UpdateClock();
                break;
            }
            // Switched on during a run: the 0xFD that fell due meanwhile.
            if (card.run.active && card.phase.clockToHostMissed) {
                card.phase.clockToHostMissed = false;
                PushByte(MPU_MSG_CLOCK_TO_HOST);
            }
            // The mark is pushed once per arming and only while the clock stands still, so this
            // test comes before UpdateClock, which may change that.
            if (!card.clock.running && card.leadInMarkArmed) {
                card.leadInMarkArmed = false;
                PushByte(MPU_MSG_LEAD_IN_MARK);
            }
            UpdateClock();
            break;
        case Flag::CONDUCTOR: {
            ConductorState& c = card.conductor;
            c.on = on;
            // Switching on a conductor that has ended starts it afresh, with a new request due;
            // one that has not ended keeps its buffered command and counter.
            if (on && c.ended) {
                c = ConductorState{};
                c.on = true;
            }
            if (!on) CheckAllEnd();
            break;
        }
        case Flag::STOP_MODE_TIMING:
            card.leadInMarkArmed = on;
            break;
        case Flag::STOP_MODE_DATA:
            if (!on) {  // 0x8A also ends 0x34
                // Written straight into the table; the mark is disarmed here too, as SetFlag would
                // do for that flag.
                card.flags[static_cast<int>(Flag::STOP_MODE_TIMING)] = false;
                card.leadInMarkArmed = false;
            }
            break;
        default:
            break;
    }
}

}  // namespace mpu401
