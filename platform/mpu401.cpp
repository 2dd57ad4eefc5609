// The MPU-401 card at 0x330/0x331: its wiring into the machine, the FIFO
// towards the program and its interrupt line, who a data byte belongs to,
// MIDI OUT with the note map, and the --mpu-trace file.
#include "platform/mpu401.h"

#include <sys/stat.h>

#include <cstdarg>
#include <mutex>

#include "platform/clock.h"
#include "platform/midi_port.h"
#include "platform/mpu401_internal.h"
#include "platform/pic.h"
#include "platform/ports.h"
#include "platform/scheduler.h"

namespace mpu401 {

// Connects the emulated card to the machine's ports, interrupt line and MIDI ports, with card
// holding the emulated state and wire the connections around it. Bytes for the program enter a
// FIFO through PushMessage, raise the line and leave through ReadPort; bytes from the program go
// to WriteCommand or to whichever request or command is waiting for data. Outgoing MIDI is
// followed in note maps, so that SwitchNotesOff can end what still sounds. AttachMpu401 must run
// before the rest is used, since it allocates the FIFO, and DetachMpu401 undoes it in an order
// that avoids deadlock with the MIDI IN threads.
MpuCard card;
MpuWiring wire;

MpuCard::MpuCard() {
    // Power-on: thru, real-time out and the all-notes-off controllers on.
    flags[static_cast<int>(Flag::THRU)] = true;
    flags[static_cast<int>(Flag::REAL_TIME_OUT)] = true;
    flags[static_cast<int>(Flag::ALL_NOTES_OFF)] = true;
}

int64_t NowNs() {
    return MachineNowNs();
}

// During a tick this is the time the tick was due, not the present, so output belonging to it can
// keep its place even when the program answers late.
int64_t TickDueNs() {
    return card.tick.stage == TickStage::IDLE ? NowNs() : card.tick.dueNs;
}

namespace {

// Used as the stdio buffer size for the trace file.
constexpr size_t TRACE_BUFFER_BYTES = 1 << 20;
constexpr size_t SYSEX_RESERVE = 1 << 16;
// A line as the program's command line names it: exactly two arguments give
// it from the first character of the second.
constexpr int DEFAULT_IRQ_LINE = 2;
constexpr int PROGRAM_ARGS_NAMING_LINE = 2;

// Level-triggered: raised while the FIFO holds bytes. Every new message
// raises it again, so that a waiting program wakes for each.
void UpdateLine(bool pushed) {
    // Both counters only run forward, so equal values mean an empty FIFO.
    bool raised = wire.pushed != wire.read;
    // Nothing to do when the level is unchanged, except after a push onto a FIFO that already held
    // bytes: then the raised level is set again. A read that leaves bytes behind changes nothing.
    if (raised == wire.lineRaised && !(raised && pushed)) return;
    wire.lineRaised = raised;
    SetIrqLevel(wire.line, raised);
}

void TraceByte(char direction, const char* kind, uint8_t b, const char* suffix) {
    if (!wire.trace) return;
    // Times are in microseconds; '<' marks a byte going to the program and '>' one coming from it.
    std::fprintf(wire.trace, "%lld %c %s%02X%s\n", static_cast<long long>(NowNs() / 1000),
                 direction, kind, b, suffix);
}

uint8_t ReadPort(uint16_t port) {
    // Reading the status consumes nothing; its flag is set while the FIFO is empty, not while it
    // holds data.
    if (port == MPU_STATUS_PORT)
        return MPU_STATUS_OTHER_BITS | (wire.pushed == wire.read ? MPU_STATUS_NOTHING_TO_READ : 0);
    // An empty read returns a fixed byte and leaves the read counter alone, so it can never run
    // past pushed.
    if (wire.pushed == wire.read) {
        TraceByte('<', "", MPU_READ_EMPTY, " empty");
        return MPU_READ_EMPTY;
    }
    // The counters are never wrapped themselves; only the index into the buffer is.
    uint8_t b = wire.fifo[wire.read % FIFO_SIZE];
    ++wire.read;
    TraceByte('<', "", b, "");
    // Lowers the line if that was the last byte.
    UpdateLine(false);
    return b;
}

void WriteData(uint8_t b) {
    TraceByte('>', "D ", b, "");
    // 1. the reply to the request the program has read
    if (wire.request.outstanding && wire.read > wire.request.seq) {
        // A request's seq is the value of pushed just before its byte went in, so read > seq means
        // the program has fetched it: with seq 10, the read that takes it moves the counter to 11.
        // Until then a data byte cannot be the reply.
        FeedReply(b);
        return;
    }
    // 2. the command whose 0xFE the program has read and which expects data
    if (card.commandData.taker != DataTaker::NONE && wire.read > card.commandData.ackSeq) {
        // The same test against the acknowledge byte. The request is checked first, so it wins
        // when both are waiting for data.
        FeedCommandData(b);
        return;
    }
    ++wire.counters.droppedData;
    TraceNote("dropped D %02X (no owner)", b);
}

void WritePort(uint16_t port, uint8_t value) {
    if (port == MPU_COMMAND_PORT) {
        TraceByte('>', "C ", value, "");
        WriteCommand(value);
    } else {
        WriteData(value);
    }
}

void SetBit(std::array<uint64_t, CHANNELS * 2>& map, int channel, int note, bool on) {
    // Each channel has two 64-bit words, one per half of the note range: note 100 on channel 2 is
    // bit 36 of word 5.
    uint64_t bit = uint64_t{1} << (note & 63);
    uint64_t& word = map[channel * 2 + (note >> 6)];
    word = on ? (word | bit) : (word & ~bit);
}

// Follows note-ons and note-offs into a note map.
void TrackNotes(std::array<uint64_t, CHANNELS * 2>& map, const uint8_t* m, int length) {
    // Shorter messages, such as a single real-time byte, carry no note.
    if (length < 3) return;
    uint8_t kind = m[0] & MIDI_KIND_MASK;
    int channel = m[0] & MIDI_CHANNEL_MASK;
    // A note-on with velocity 0 counts as a note-off, as MIDI defines it, and falls through to the
    // branch below.
    if (kind == MIDI_NOTE_ON && m[2] != 0) {
        SetBit(map, channel, m[1], true);
    } else if (kind == MIDI_NOTE_OFF || kind == MIDI_NOTE_ON) {
        SetBit(map, channel, m[1], false);
    }
}

void Emit(int64_t dueNs, const uint8_t* message, int length) {
    // Passes on both the due time and the present time.
    MidiOutSend({dueNs, NowNs()}, message, length);
}

void NotesOffIn(std::array<uint64_t, CHANNELS * 2>& map, int64_t dueNs) {
    for (int channel = 0; channel < CHANNELS; ++channel) {
        for (int half = 0; half < 2; ++half) {
            uint64_t& word = map[channel * 2 + half];
            // The loop test also keeps zero away from __builtin_ctzll, whose result is undefined
            // there.
            while (word != 0) {
                int bit = __builtin_ctzll(word);
                // Clears the lowest set bit, the one just found: a word of binary 1010 yields bits
                // 1 and 3, then ends. The map is therefore empty afterwards, and a second call
                // sends nothing.
                word &= word - 1;
                // Sent as a note-on with velocity 0. It goes straight to Emit because the bit is
                // already cleared.
                uint8_t off[3] = {static_cast<uint8_t>(MIDI_NOTE_ON | channel),
                                  static_cast<uint8_t>(half * 64 + bit), 0};
                Emit(dueNs, off, 3);
            }
        }
    }
}

void CloseTrace() {
    if (!wire.trace) return;
    const Counters& c = wire.counters;
    // The totals must be written before the file closes.
    TraceNote(
        "counts dropped %llu bad-reply %llu stale-reply %llu cut-short %llu bad-midi-in %llu "
        "fifo-full %llu",
        static_cast<unsigned long long>(c.droppedData), static_cast<unsigned long long>(c.badReply),
        static_cast<unsigned long long>(c.staleReply), static_cast<unsigned long long>(c.cutShort),
        static_cast<unsigned long long>(c.badMidiIn),
        static_cast<unsigned long long>(c.fifoOverflow));
    std::fclose(wire.trace);
    // TraceByte and TraceNote test this pointer, so later calls do nothing.
    wire.trace = nullptr;
}

int Fail(const std::string& error) {
    std::fprintf(stderr, "kalimboratron: %s\n", error.c_str());
    return 2;
}

}  // namespace

bool PushMessage(const uint8_t* bytes, int length) {
    // A message goes in whole or not at all, so the program never reads a truncated one.
    if (FifoFill() + static_cast<uint64_t>(length) > FIFO_SIZE) {
        ++wire.counters.fifoOverflow;
        TraceNote("dropped %d byte message %02X (FIFO full)", length, bytes[0]);
        return false;
    }
    for (int i = 0; i < length; ++i) wire.fifo[(wire.pushed++) % FIFO_SIZE] = bytes[i];
    // Called once after the last byte, so the line is signalled per message and not per byte.
    UpdateLine(true);
    return true;
}

uint64_t FifoFill() {
    return wire.pushed - wire.read;
}

void ClearFifo() {
    // Skips ahead instead of setting both counters to 0, so sequence numbers noted for earlier
    // bytes remain comparable.
    wire.read = wire.pushed;
    UpdateLine(false);
}

void SendMidi(int64_t dueNs, const uint8_t* message, int length) {
    // Played notes and thru notes have separate maps, which lets SwitchNotesOff silence the first
    // and leave the second sounding.
    TrackNotes(card.notesOn, message, length);
    if ((message[0] & MIDI_KIND_MASK) == MIDI_NOTE_ON)
        card.channelsPlayed |= static_cast<uint16_t>(1u << (message[0] & MIDI_CHANNEL_MASK));
    Emit(dueNs, message, length);
}

void SendThru(int64_t dueNs, const uint8_t* message, int length) {
    TrackNotes(card.thruNotesOn, message, length);
    Emit(dueNs, message, length);
}

void SendClick(int64_t dueNs, bool accent) {
    MidiOutClick({dueNs, NowNs()}, accent);
}

void SwitchNotesOff(int64_t dueNs, bool withControllers, bool thruToo) {
    NotesOffIn(card.notesOn, dueNs);
    if (thruToo) NotesOffIn(card.thruNotesOn, dueNs);
    if (withControllers) {
        for (int channel = 0; channel < CHANNELS; ++channel) {
            // Only channels that were sent a note-on through SendMidi since the last such sweep
            // get the controller.
            if (!(card.channelsPlayed & (1u << channel))) continue;
            uint8_t allOff[3] = {static_cast<uint8_t>(MIDI_CONTROL | channel),
                                 MIDI_CC_ALL_NOTES_OFF, 0};
            Emit(dueNs, allOff, 3);
        }
        // Reset only here: a call without controllers keeps the record for a later one.
        card.channelsPlayed = 0;
    }
}

void TraceNote(const char* format, ...) {
    if (!wire.trace) return;
    std::fprintf(wire.trace, "%lld # ", static_cast<long long>(NowNs() / 1000));
    va_list args;
    va_start(args, format);
    std::vfprintf(wire.trace, format, args);
    va_end(args);
    std::fputc('\n', wire.trace);
}

}  // namespace mpu401

using namespace mpu401;

int AttachMpu401(const MachineOptions& options) {
    std::string error;
    {
        // Everything starts from a fresh state under the lock, which is released again before
        // files and MIDI ports are opened.
        std::lock_guard<std::recursive_mutex> lock(MachineLock());
        card = MpuCard{};
        wire = MpuWiring{};
        wire.fifo.assign(FIFO_SIZE, 0);
        wire.inSysex.reserve(SYSEX_RESERVE);
        wire.replySysex.reserve(SYSEX_RESERVE);
        wire.commandSysex.reserve(SYSEX_RESERVE);
        wire.absent = options.noMpu;
        wire.line = options.programArgs.size() == PROGRAM_ARGS_NAMING_LINE
                        ? options.programArgs[1].c_str()[0] - '0'
                        : DEFAULT_IRQ_LINE;
    }
    if (!OpenMidiOutSinks(options.midiOut, error)) return Fail(error);
    if (!options.mpuTrace.empty()) {
        std::FILE* trace = std::fopen(options.mpuTrace.c_str(), "w");
        if (!trace) {
            // The sinks are already open at this point and attached is still false, so
            // DetachMpu401 would return early; they are closed directly.
            CloseMidiOutSinks();
            return Fail("--mpu-trace " + options.mpuTrace + ": cannot write the file");
        }
        // A file is written in large blocks; a pipe or a terminal line by
        // line, for whoever reads it while the program runs.
        struct stat status {};
        const bool plainFile = fstat(fileno(trace), &status) == 0 && S_ISREG(status.st_mode);
        // Must come before the first write to the stream. If fstat fails, the trace is
        // line-buffered.
        std::setvbuf(trace, nullptr, plainFile ? _IOFBF : _IOLBF, TRACE_BUFFER_BYTES);
        wire.trace = trace;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(MachineLock());
        // An absent card owns no port: both read 0xFF and writes go nowhere.
        if (!wire.absent) RegisterPortHandlers(MPU_DATA_PORT, MPU_STATUS_PORT, ReadPort, WritePort);
        // Set before the MIDI IN sources open, because Mpu401MidiIn ignores bytes until then and
        // DetachMpu401 does nothing without it.
        wire.attached = true;
    }
    if (!OpenMidiInSources(options.midiIn, Mpu401MidiIn, error)) {
        DetachMpu401();
        return Fail(error);
    }
    return 0;
}

void DetachMpu401() {
    {
        std::lock_guard<std::recursive_mutex> lock(MachineLock());
        // Makes a second call, or one without a successful attach, harmless to repeat.
        if (!wire.attached) return;
        wire.attached = false;  // MIDI IN arriving from now on is not heard
    }
    // The sources' threads deliver under MachineLock: close them without it.
    CloseMidiInSources();
    {
        std::lock_guard<std::recursive_mutex> lock(MachineLock());
        // A pending clock event must not fire on a detached card.
        if (wire.eventId != NO_EVENT) CancelEvent(wire.eventId);
        wire.eventId = NO_EVENT;
        // Ends played and thru notes alike; this has to happen while the sinks are still open.
        SwitchNotesOff(NowNs(), false, true);
        CloseTrace();
        // Otherwise bytes left unread would keep the interrupt line raised.
        if (wire.lineRaised) SetIrqLevel(wire.line, false);
        wire.lineRaised = false;
    }
    CloseMidiOutSinks();
}

void Mpu401MidiIn(const uint8_t* bytes, int count) {
    std::lock_guard<std::recursive_mutex> lock(MachineLock());
    // Bytes are ignored before attach, after detach and when the card is configured as absent.
    if (!wire.attached || wire.absent) return;
    for (int i = 0; i < count; ++i) MidiInByte(bytes[i]);
}

Mpu401Counters GetMpu401Counters() {
    // The lock makes the copy a consistent set of counts.
    std::lock_guard<std::recursive_mutex> lock(MachineLock());
    const Counters& c = wire.counters;
    return Mpu401Counters{c.droppedData, c.badReply,  c.staleReply,
                          c.cutShort,    c.badMidiIn, c.fifoOverflow};
}
