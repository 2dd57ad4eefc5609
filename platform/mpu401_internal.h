// Private to the card (platform/mpu401*.cpp): its protocol bytes, its state
// and the functions its parts call on each other. Everything runs under
// MachineLock().
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/scheduler.h"

namespace mpu401 {

// The intelligent mode's command bytes (program -> card, port 0x331).
constexpr uint8_t MPU_CMD_START_STOP_LAST = 0x2F;  // 0x01-0x2F: MIDI, play, record fields
constexpr uint8_t MPU_CMD_NO_ALL_NOTES_OFF = 0x30;
constexpr uint8_t MPU_CMD_NO_REAL_TIME_OUT = 0x32;
constexpr uint8_t MPU_CMD_ALL_THRU_OFF = 0x33;
constexpr uint8_t MPU_CMD_TIMING_IN_STOP_MODE = 0x34;
constexpr uint8_t MPU_CMD_COMMON_TO_HOST = 0x38;
constexpr uint8_t MPU_CMD_REAL_TIME_TO_HOST = 0x39;
constexpr uint8_t MPU_CMD_MODE_LAST = 0x3F;  // 0x30-0x3F: mode switches
constexpr uint8_t MPU_CMD_CLOCK_INTERNAL = 0x80;
constexpr uint8_t MPU_CMD_CLOCK_FSK = 0x81;
constexpr uint8_t MPU_CMD_CLOCK_MIDI = 0x82;
constexpr uint8_t MPU_CMD_METRONOME_PLAIN = 0x83;
constexpr uint8_t MPU_CMD_METRONOME_OFF = 0x84;
constexpr uint8_t MPU_CMD_METRONOME_ACCENTED = 0x85;
constexpr uint8_t MPU_CMD_BENDER_OFF = 0x86;
constexpr uint8_t MPU_CMD_BENDER_ON = 0x87;
constexpr uint8_t MPU_CMD_THRU_OFF = 0x88;
constexpr uint8_t MPU_CMD_THRU_ON = 0x89;
constexpr uint8_t MPU_CMD_STOP_MODE_DATA_OFF = 0x8A;
constexpr uint8_t MPU_CMD_STOP_MODE_DATA_ON = 0x8B;
constexpr uint8_t MPU_CMD_MEASURE_END_OFF = 0x8C;
constexpr uint8_t MPU_CMD_MEASURE_END_ON = 0x8D;
constexpr uint8_t MPU_CMD_CONDUCTOR_OFF = 0x8E;
constexpr uint8_t MPU_CMD_CONDUCTOR_ON = 0x8F;
constexpr uint8_t MPU_CMD_AFFECTION_OFF = 0x90;
constexpr uint8_t MPU_CMD_AFFECTION_ON = 0x91;
constexpr uint8_t MPU_CMD_FSK_TO_INTERNAL = 0x92;
constexpr uint8_t MPU_CMD_FSK_TO_MIDI = 0x93;
constexpr uint8_t MPU_CMD_CLOCK_TO_HOST_OFF = 0x94;
constexpr uint8_t MPU_CMD_CLOCK_TO_HOST_ON = 0x95;
constexpr uint8_t MPU_CMD_EXCLUSIVE_TO_HOST_OFF = 0x96;
constexpr uint8_t MPU_CMD_EXCLUSIVE_TO_HOST_ON = 0x97;
constexpr uint8_t MPU_CMD_CHANNEL_TABLE_A_OFF = 0x98;  // each table: off, then on
constexpr uint8_t MPU_CMD_CHANNEL_TABLE_A_ON = 0x99;
constexpr uint8_t MPU_CMD_CHANNEL_TABLE_B_OFF = 0x9A;
constexpr uint8_t MPU_CMD_CHANNEL_TABLE_B_ON = 0x9B;
constexpr uint8_t MPU_CMD_CHANNEL_TABLE_C_OFF = 0x9C;
constexpr uint8_t MPU_CMD_CHANNEL_TABLE_C_ON = 0x9D;
constexpr uint8_t MPU_CMD_CHANNEL_TABLE_D_OFF = 0x9E;
constexpr uint8_t MPU_CMD_CHANNEL_TABLE_D_ON = 0x9F;
constexpr uint8_t MPU_CMD_REQUEST_PLAY_COUNTER = 0xA0;  // + track 0-7
constexpr uint8_t MPU_CMD_REQUEST_RECORD_COUNTER = 0xAB;
constexpr uint8_t MPU_CMD_REQUEST_VERSION = 0xAC;
constexpr uint8_t MPU_CMD_REQUEST_REVISION = 0xAD;
constexpr uint8_t MPU_CMD_REQUEST_TEMPO = 0xAF;
constexpr uint8_t MPU_CMD_CLEAR_PLAY_COUNTERS = 0xB8;
constexpr uint8_t MPU_CMD_CLEAR_PLAY_MAP = 0xB9;
constexpr uint8_t MPU_CMD_CLEAR_RECORD_COUNTER = 0xBA;
constexpr uint8_t MPU_CMD_TIMEBASE_FIRST = 0xC2;  // 0xC2-0xC8: 48, 72 ... 192
constexpr uint8_t MPU_CMD_TIMEBASE_LAST = 0xC8;
constexpr uint8_t MPU_CMD_SEND_ON_TRACK_FIRST = 0xD0;  // 0xD0-0xD7: one MIDI message at once
constexpr uint8_t MPU_CMD_SEND_ON_TRACK_7 = 0xD7;
constexpr uint8_t MPU_CMD_SEND_SYSTEM = 0xDF;
constexpr uint8_t MPU_CMD_SET_TEMPO = 0xE0;
constexpr uint8_t MPU_CMD_CLOCKS_PER_BEAT = 0xE4;
constexpr uint8_t MPU_CMD_BEATS_PER_MEASURE = 0xE6;
constexpr uint8_t MPU_CMD_CLOCK_TO_HOST_RATE = 0xE7;
constexpr uint8_t MPU_CMD_ACTIVE_TRACKS = 0xEC;
constexpr uint8_t MPU_CMD_WITH_BYTE_LAST = 0xEF;  // 0xE0-0xEF take one data byte
constexpr uint8_t MPU_CMD_RESET = 0xFF;

// Start/stop fields: bits 0-1 MIDI, 2-3 play, 4-5 record.
constexpr uint8_t MPU_FIELD_STOP = 1;
constexpr uint8_t MPU_FIELD_START = 2;
constexpr uint8_t MPU_FIELD_CONTINUE = 3;

// Messages the card hands to the program (port 0x330).
constexpr uint8_t MPU_MSG_TRACK_REQUEST = 0xF0;  // + track 0-7
constexpr uint8_t MPU_MSG_TIMING_OVERFLOW = 0xF8;
constexpr uint8_t MPU_MSG_LEAD_IN_MARK = 0xF8;
constexpr uint8_t MPU_MSG_CONDUCTOR_REQUEST = 0xF9;
constexpr uint8_t MPU_MSG_MEASURE_END = 0xF9;
constexpr uint8_t MPU_MSG_ALL_END = 0xFC;
constexpr uint8_t MPU_MSG_RECORD_END = 0xFC;
constexpr uint8_t MPU_MSG_CLOCK_TO_HOST = 0xFD;
constexpr uint8_t MPU_MSG_ACK = 0xFE;
constexpr uint8_t MPU_MSG_SYSTEM = 0xFF;
constexpr uint8_t MPU_READ_EMPTY = 0xFE;    // what an empty data port reads
constexpr uint8_t MPU_CARD_VERSION = 0x15;  // version 1.5, as the real card reports
constexpr uint8_t MPU_CARD_REVISION = 0x01;

// Bytes of a reply to a request.
constexpr uint8_t MPU_MAX_TIMING = 0xEF;     // timing bytes 0-239
constexpr uint8_t MPU_DATA_OVERFLOW = 0xF8;  // alone: 240 ticks; after timing: nothing
constexpr uint8_t MPU_DATA_NO_OP = 0xF8;
constexpr uint8_t MPU_DATA_BAR_LINE = 0xF9;
constexpr uint8_t MPU_DATA_END = 0xFC;
constexpr int OVERFLOW_TICKS = 240;

// Status port: 0x80 nothing to read, 0x40 cannot accept; other bits read 1.
constexpr uint8_t MPU_STATUS_NOTHING_TO_READ = 0x80;
constexpr uint8_t MPU_STATUS_OTHER_BITS = 0x3F;

// MIDI.
constexpr uint8_t MIDI_NOTE_OFF = 0x80;
constexpr uint8_t MIDI_NOTE_ON = 0x90;
constexpr uint8_t MIDI_POLY_PRESSURE = 0xA0;
constexpr uint8_t MIDI_CONTROL = 0xB0;
constexpr uint8_t MIDI_PROGRAM = 0xC0;
constexpr uint8_t MIDI_CHANNEL_PRESSURE = 0xD0;
constexpr uint8_t MIDI_PITCH_BEND = 0xE0;
constexpr uint8_t MIDI_SYSEX = 0xF0;
constexpr uint8_t MIDI_QUARTER_FRAME = 0xF1;
constexpr uint8_t MIDI_SONG_POSITION = 0xF2;
constexpr uint8_t MIDI_SONG_SELECT = 0xF3;
constexpr uint8_t MIDI_TUNE_REQUEST = 0xF6;
constexpr uint8_t MIDI_END_OF_SYSEX = 0xF7;
constexpr uint8_t MIDI_CLOCK = 0xF8;
constexpr uint8_t MIDI_START = 0xFA;
constexpr uint8_t MIDI_CONTINUE = 0xFB;
constexpr uint8_t MIDI_STOP = 0xFC;
constexpr uint8_t MIDI_CC_ALL_NOTES_OFF = 0x7B;
constexpr int MIDI_CLOCKS_PER_QUARTER = 24;

constexpr int TRACKS = 8;
constexpr int CONDUCTOR = TRACKS;  // request owner number of the conductor
constexpr int CHANNELS = 16;
constexpr int64_t NS_PER_MINUTE = 60'000'000'000;

constexpr uint8_t MIDI_KIND_MASK = 0xF0;
constexpr uint8_t MIDI_CHANNEL_MASK = 0x0F;
constexpr bool IsStatusByte(uint8_t b) {
    return b & 0x80;
}

// Length of a channel message from its status byte (status included).
constexpr int ChannelMessageLength(uint8_t status) {
    return (status & MIDI_KIND_MASK) == MIDI_PROGRAM ||
                   (status & MIDI_KIND_MASK) == MIDI_CHANNEL_PRESSURE
               ? 2
               : 3;
}

// --- The command decoder (a pure function of the byte) ---

enum class CommandKind : uint8_t {
    NONE,          // 0x00 and bytes the card ignores (still acknowledged)
    START_STOP,    // arg: the command, fields decoded by StartStopFields
    FLAG,          // arg: flag index, on: new value
    CLOCK_SOURCE,  // arg: ClockSource
    METRONOME,     // arg: 0 off, 1 on, 2 on with accents
    REQUEST,       // answers with one data byte after 0xFE
    CLEAR_PLAY_COUNTERS,
    CLEAR_PLAY_MAP,
    CLEAR_RECORD_COUNTER,
    TIMEBASE,  // arg: ticks per quarter / 24
    SEND_MESSAGE,
    SEND_SYSTEM,
    WITH_BYTE,  // 0xE0-0xEF, arg: the command
    RESET,
};

enum class Flag : uint8_t {
    ALL_NOTES_OFF,  // the extra controllers at play stop
    REAL_TIME_OUT,
    THRU,
    STOP_MODE_TIMING,  // 0x34
    COMMON_TO_HOST,
    REAL_TIME_TO_HOST,
    BENDER_TO_HOST,
    STOP_MODE_DATA,
    MEASURE_END,
    CONDUCTOR,
    AFFECTION,
    FSK_TO_MIDI,
    CLOCK_TO_HOST,
    EXCLUSIVE_TO_HOST,
    CHANNEL_TABLE_A,
    CHANNEL_TABLE_B,
    CHANNEL_TABLE_C,
    CHANNEL_TABLE_D,
    OTHER_MODE,  // 0x35-0x3F: accepted and remembered (in otherModes)
    COUNT
};

struct DecodedCommand {
    CommandKind kind = CommandKind::NONE;
    uint8_t arg = 0;
    bool on = false;
    bool operator==(const DecodedCommand&) const = default;
};

DecodedCommand DecodeCommand(uint8_t command);

struct StartStopFields {
    uint8_t midi = 0, play = 0, record = 0;
};
constexpr StartStopFields DecodeStartStop(uint8_t command) {
    return {static_cast<uint8_t>(command & 3), static_cast<uint8_t>((command >> 2) & 3),
            static_cast<uint8_t>((command >> 4) & 3)};
}

// --- The card's state ---

enum class ClockSource : uint8_t { INTERNAL, FSK, MIDI };
enum class Buffered : uint8_t { NOTHING, MESSAGE, END };

struct TrackState {
    bool active = false;       // in the running play's mask
    bool needsRequest = true;  // asks at the next request stage
    int32_t counter = 0;       // ticks until the buffered event is due
    Buffered buffered = Buffered::NOTHING;
    uint8_t message[3] = {};
    uint8_t length = 0;
    uint8_t runningStatus = 0;
};

struct ConductorState {
    bool on = false;
    bool ended = false;
    bool needsRequest = true;
    bool systemMessageNext = false;  // a 0xDF fell due: the next reply begins with it
    int32_t counter = 0;
    uint8_t command = MPU_DATA_NO_OP;  // buffered: 0xE0/E4/E6/E7, 0xF8, 0xFC, 0xDF
    uint8_t value = 0;
};

struct ClockState {
    bool running = false;
    ClockSource source = ClockSource::INTERNAL;
    int tempo = 100;
    int timebase = 120;
    int64_t anchorNs = 0;  // deadlines: anchor + index x period
    int64_t index = 0;     // of the last tick from the anchor
    int64_t lastTickNs = 0;
    int64_t tickNumber = -1;  // of the last tick since the clock started
    bool firstTick = true;    // the next tick is the clock's first
    int owedTicks = 0;        // external: due while a tick waited for a reply
    // External clock: each incoming clock brings timebase/24 ticks, spread
    // over the interval of the clock before it.
    bool waitingFirstClock = false;
    int groupLeft = 0;
    int groupIndex = 0;
    int64_t groupStartNs = 0;
    int64_t groupIntervalNs = 0;
};

// Beat, measure, clock-to-host and MIDI clock phase, kept whenever the clock runs.
struct PhaseState {
    bool restart = true;  // the next tick is phase tick 0
    // The real card's power-on values: a beat of 12 MIDI clocks, 8 beats a
    // measure, clock-to-host every 240/4 ticks.
    int clocksPerBeat = 12;
    int beatsPerMeasure = 8;
    int clockToHostRate = 240;  // in quarter ticks
    int pendingClocksPerBeat = -1, pendingBeatsPerMeasure = -1, pendingRate = -1;
    int beatTick = 0;
    int beatIndex = 0;
    int rateQuarters = 0;
    int midiClockTick = 0;
    int64_t lastClickTick = INT64_MIN / 2;  // clock ticks
    bool clockToHostMissed = false;
};

struct PlayState {
    bool running = false;
    bool startPending = false;  // begins at the next tick (or first external clock)
    uint8_t mask = 0;           // last 0xEC, active at the next 0xB8 or start
    bool anyTrackEnded = false;
    bool allEndSent = false;
};

struct RecordState {
    bool armed = false;  // a record start whose stop answer is owed
    bool live = false;
    bool ticking = false;  // its tick 0 has come
    int64_t tick = 0;
    int64_t lastTick = 0;  // of the last handed-over message, overflow or measure end
    uint8_t runningStatus = 0;
};

struct RunState {
    bool active = false;  // play or recording runs
    bool fresh = true;    // a 0xB8 since the last run: the next begins at tick 0
    int64_t tick = 0;
};

enum class TickStage : uint8_t { IDLE, TRACKS, CONDUCTOR, REST };

struct TickState {
    TickStage stage = TickStage::IDLE;
    int track = 0;
    int64_t dueNs = 0;
    bool tickZero = false;
    bool clockToHostDue = false;
    bool midiClockDue = false;
    bool clickDue = false;
    bool clickAccent = false;
    bool measureEnd = false;
};

enum class DataTaker : uint8_t { NONE, ONE_BYTE, MIDI_MESSAGE, SYSTEM_MESSAGE };

// The command that still expects data after its 0xFE.
struct CommandData {
    DataTaker taker = DataTaker::NONE;
    uint8_t command = 0;
    uint64_t ackSeq = 0;  // FIFO position of its 0xFE
    uint8_t message[3] = {};
    int have = 0, need = 0;
    uint8_t runningStatus = 0;  // of the immediate sends, apart from the tracks'
    bool inSysex = false;
};

struct MpuCard {
    ClockState clock;
    PhaseState phase;
    PlayState play;
    RecordState record;
    RunState run;
    TickState tick;
    TrackState tracks[TRACKS];
    ConductorState conductor;
    CommandData commandData;
    bool flags[static_cast<int>(Flag::COUNT)] = {};
    uint8_t otherModes[16] = {};  // 0x30-0x3F seen, for the rest remembered
    uint8_t byteValues[16] = {};  // last data byte of each 0xE0-0xEF command
    bool metronomeOn = false;
    bool metronomeAccents = false;
    bool leadInMarkArmed = false;
    // Notes the card switched on (tracks, 0xD7) and those MIDI thru echoed.
    std::array<uint64_t, CHANNELS* 2> notesOn = {};
    std::array<uint64_t, CHANNELS* 2> thruNotesOn = {};
    uint16_t channelsPlayed = 0;

    MpuCard();
};

// The request handed over and the reply to it; kept across a reset, whose
// late reply is accepted and dropped.
struct Request {
    bool outstanding = false;
    bool stale = false;
    int owner = 0;     // track 0-7 or CONDUCTOR
    uint64_t seq = 0;  // FIFO position of the request byte
    // reply parser
    enum class Step : uint8_t {
        SYSTEM,
        TIMING,
        FIRST,
        DATA,
        SYSEX,
        SYSTEM_DATA
    } step = Step::TIMING;
    uint8_t timing = 0;
    uint8_t message[3] = {};
    int have = 0, need = 0;
};

struct MidiInParser {
    uint8_t status = 0;  // of the message being received, 0: none
    uint8_t runningStatus = 0;
    uint8_t data[2] = {};
    int have = 0, need = 0;
    bool inSysex = false;
    int64_t lastClockNs = -1;
    int64_t lastClockIntervalNs = 0;
};

struct Counters {
    uint64_t droppedData = 0;  // no owner
    uint64_t badReply = 0;
    uint64_t staleReply = 0;
    uint64_t cutShort = 0;
    uint64_t badMidiIn = 0;
    uint64_t fifoOverflow = 0;
};

constexpr uint32_t FIFO_SIZE = 1u << 16;  // no real limit: the program reads within microseconds
constexpr size_t SYSEX_LIMIT = 1u << 20;

// What the card keeps across its own reset: its wiring, the FIFO storage,
// the open reply, the MIDI IN parser, the counters and the trace.
struct MpuWiring {
    bool attached = false;
    bool absent = false;  // --no-mpu
    int line = 2;
    bool lineRaised = false;
    int eventId = NO_EVENT;
    std::vector<uint8_t> fifo;  // FIFO_SIZE, a ring
    uint64_t pushed = 0, read = 0;
    Request request;
    MidiInParser midiIn;
    std::vector<uint8_t> inSysex, replySysex, commandSysex;
    Counters counters;
    std::FILE* trace = nullptr;
};

extern MpuCard card;
extern MpuWiring wire;

// mpu401.cpp: FIFO, output, trace.
bool PushMessage(const uint8_t* bytes, int length);
inline bool PushByte(uint8_t b) {
    return PushMessage(&b, 1);
}
uint64_t FifoFill();
void ClearFifo();
// MIDI OUT: dueNs is when the message was meant to leave (its tick's due
// time, or now for an immediate send); it leaves now.
void SendMidi(int64_t dueNs, const uint8_t* message, int length);
void SendThru(int64_t dueNs, const uint8_t* message, int length);
void SendClick(int64_t dueNs, bool accent);
void SwitchNotesOff(int64_t dueNs, bool withControllers, bool thruToo);
void TraceNote(const char* format, ...) __attribute__((format(printf, 1, 2)));
int64_t NowNs();
// The due time of the tick under way (a reply's message of timing 0 belongs
// to it), or now between ticks.
int64_t TickDueNs();

// mpu401_commands.cpp.
void WriteCommand(uint8_t command);
void FeedCommandData(uint8_t b);
void ResetCard();
void ExecuteStartStop(uint8_t command, bool sendRealTime);
void ClearPlayCounters();
void ApplyRateCommand(uint8_t command, uint8_t value);
void SetFlag(Flag flag, bool on);
inline bool IsOn(Flag flag) {
    return card.flags[static_cast<int>(flag)];
}

// mpu401_clock.cpp.
void UpdateClock();
void DriveTicks();
void MakeRequestsStale(bool tracks, bool conductor);
void RetimeClock();
int BeatTicks();
void CheckAllEnd();
void ExternalClockIn(int64_t nowNs);
// A track's buffered event falls due (it leaves, the track asks again).
void Perform(int track, int64_t dueNs);
// The conductor's buffered command falls due.
void ConductorDue();

// mpu401_replies.cpp.
void FeedReply(uint8_t b);

// mpu401_midi_in.cpp.
void MidiInByte(uint8_t b);
void GoLive();
bool SystemToHostAllowed();

}  // namespace mpu401
