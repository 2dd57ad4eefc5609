// The program's replies to the card's requests: a track's timing byte and
// message, the conductor's timing byte and command (with the system message
// that a 0xDF announced), parsed byte by byte as they arrive.
#include <algorithm>

#include "platform/mpu401_internal.h"

namespace mpu401 {

namespace {

// OVERFLOW is decided by the timing byte alone; the other kinds follow from the byte after it or
// from a whole message. COMMAND and SYSTEM_NEXT arise only for the conductor, MESSAGE only for a
// track.
enum class ReplyKind : uint8_t { OVERFLOW, NOTHING, MESSAGE, END, COMMAND, SYSTEM_NEXT };

void ApplyTrackReply(const Request& r, ReplyKind kind) {
    TrackState& tr = card.tracks[r.owner];
    // The track may have gone inactive while its reply was arriving; the reply is then consumed
    // without effect.
    if (!tr.active) return;
    if (kind == ReplyKind::OVERFLOW) {
        tr.counter = OVERFLOW_TICKS;
        tr.buffered = Buffered::NOTHING;
        tr.needsRequest = false;
        return;
    }
    // OVERFLOW has already returned and the conductor's kinds never get here, so what is left over
    // is NOTHING.
    tr.buffered = kind == ReplyKind::MESSAGE ? Buffered::MESSAGE
                  : kind == ReplyKind::END   ? Buffered::END
                                             : Buffered::NOTHING;
    if (kind == ReplyKind::MESSAGE) {
        std::copy(r.message, r.message + r.need, tr.message);
        tr.length = static_cast<uint8_t>(r.need);
        // FeedReplyFirst reads this when a later reply leaves out its status: after 90 3C 40, a
        // message sent as 3E 40 becomes 90 3E 40. NOTHING and END leave it as it was.
        tr.runningStatus = r.message[0];
    }
    if (r.timing == 0) {
        Perform(r.owner, TickDueNs());  // leaves as its last byte arrives; asked again
    } else {
        tr.counter = r.timing;
        tr.needsRequest = false;
    }
}

void ApplyConductorReply(const Request& r, ReplyKind kind) {
    ConductorState& c = card.conductor;
    // Cleared before ConductorDue can run, so whatever that call sets here is not overwritten by
    // this method.
    c.needsRequest = false;
    if (kind == ReplyKind::OVERFLOW) {
        c.counter = OVERFLOW_TICKS;
        c.command = MPU_DATA_NO_OP;
        return;
    }
    c.command = kind == ReplyKind::COMMAND       ? r.message[0]
                : kind == ReplyKind::END         ? MPU_DATA_END
                : kind == ReplyKind::SYSTEM_NEXT ? MPU_CMD_SEND_SYSTEM
                                                 : MPU_DATA_NO_OP;
    // Means something only for COMMAND, whose data byte is in by now; the other kinds complete
    // without one.
    c.value = r.message[1];
    if (r.timing == 0)
        ConductorDue();
    else
        c.counter = r.timing;
}

// Ends the request. The copy is taken and the request marked as answered before anything is
// applied, so wire.request is free for a new request while r still holds this reply.
void CompleteReply(ReplyKind kind) {
    Request r = wire.request;
    wire.request.outstanding = false;
    // A stale reply is parsed to its end like any other, which keeps the byte stream in step; only
    // its result is thrown away.
    if (r.stale) {
        ++wire.counters.staleReply;
        TraceNote("dropped reply to %02X (stale)", r.owner == CONDUCTOR
                                                       ? MPU_MSG_CONDUCTOR_REQUEST
                                                       : MPU_MSG_TRACK_REQUEST + r.owner);
    } else if (r.owner == CONDUCTOR) {
        ApplyConductorReply(r, kind);
    } else {
        ApplyTrackReply(r, kind);
    }
    // Also after a stale reply, since the answered request no longer holds anything up.
    DriveTicks();
}

// Only counts and traces. The caller decides how parsing goes on: wait for another timing byte, or
// complete the reply as NOTHING.
void BadReply(uint8_t b, const char* why) {
    ++wire.counters.badReply;
    TraceNote("dropped D %02X (%s)", b, why);
}

// The system message is a prefix, not the reply itself: the request stays outstanding and its
// timing byte is expected next.
void SendReplySystem(const uint8_t* message, int length) {
    if (!wire.request.stale) SendMidi(TickDueNs(), message, length);
    wire.request.step = Request::Step::TIMING;
}

void FeedReplyFirst(Request& r, uint8_t b) {
    // Every case of this switch returns, so the code below it sees tracks only and may use r.owner
    // as an index into card.tracks.
    if (r.owner == CONDUCTOR) {
        switch (b) {
            case MPU_CMD_SET_TEMPO:
            case MPU_CMD_CLOCKS_PER_BEAT:
            case MPU_CMD_BEATS_PER_MEASURE:
            case MPU_CMD_CLOCK_TO_HOST_RATE:
                r.message[0] = b;
                r.have = 1;
                // Counts the command byte itself: one command and one data byte.
                r.need = 2;
                r.step = Request::Step::DATA;
                return;
            case MPU_DATA_NO_OP:
                return CompleteReply(ReplyKind::NOTHING);
            case MPU_DATA_END:
                return CompleteReply(ReplyKind::END);
            case MPU_CMD_SEND_SYSTEM:
                return CompleteReply(ReplyKind::SYSTEM_NEXT);
            default:
                BadReply(b, "starts no conductor event");
                return CompleteReply(ReplyKind::NOTHING);
        }
    }
    if (b >= MIDI_NOTE_OFF && b < MIDI_SYSEX) {
        r.message[0] = b;
        r.have = 1;
        r.need = ChannelMessageLength(b);
        r.step = Request::Step::DATA;
        return;
    }
    if (b < MIDI_NOTE_OFF) {
        // Zero means that the track has had no message to take a status from.
        uint8_t status = card.tracks[r.owner].runningStatus;
        if (status == 0) {
            BadReply(b, "no running status");
            return CompleteReply(ReplyKind::NOTHING);
        }
        r.message[0] = status;
        r.message[1] = b;
        r.have = 2;
        r.need = ChannelMessageLength(status);
        // A message with one data byte is already whole: with running status C0, the byte 05
        // completes C0 05 here.
        if (r.have == r.need) return CompleteReply(ReplyKind::MESSAGE);
        r.step = Request::Step::DATA;
        return;
    }
    if (b == MPU_DATA_NO_OP || b == MPU_DATA_BAR_LINE) return CompleteReply(ReplyKind::NOTHING);
    if (b == MPU_DATA_END) return CompleteReply(ReplyKind::END);
    // The timing byte before it still counts: the track waits that long with nothing buffered.
    BadReply(b, "starts no message");
    CompleteReply(ReplyKind::NOTHING);
}
}  // namespace

// Moves the request one step per byte: TIMING, FIRST, then DATA if the event has more bytes.
// CompleteReply may put a new request behind r, so each path returns right after calling it.
void FeedReply(uint8_t b) {
    Request& r = wire.request;
    switch (r.step) {
        case Request::Step::SYSTEM:
            // After a conductor 0xDF: the system message first.
            if (b == MIDI_SYSEX) {
                wire.replySysex.assign(1, b);
                r.step = Request::Step::SYSEX;
                return;
            }
            if (b == MIDI_SONG_POSITION || b == MIDI_SONG_SELECT || b == MIDI_QUARTER_FRAME) {
                r.message[0] = b;
                r.have = 1;
                r.need = b == MIDI_SONG_POSITION ? 3 : 2;
                r.step = Request::Step::SYSTEM_DATA;
                return;
            }
            if (b == MIDI_TUNE_REQUEST) return SendReplySystem(&b, 1);
            r.step = Request::Step::TIMING;  // none came: this is the timing byte
            // Goes one level deep at most, because the step is now TIMING.
            return FeedReply(b);
        case Request::Step::SYSEX:
            if (b == MIDI_END_OF_SYSEX) {
                wire.replySysex.push_back(b);
                return SendReplySystem(wire.replySysex.data(),
                                       static_cast<int>(wire.replySysex.size()));
            }
            // The unfinished message is not sent and this byte is lost with it; the next one is
            // taken as the timing byte.
            if (IsStatusByte(b)) {
                BadReply(b, "inside a system exclusive");
                r.step = Request::Step::TIMING;
                return;
            }
            // The end byte is added without this check, so the buffer can reach SYSEX_LIMIT + 1
            // bytes.
            if (wire.replySysex.size() < SYSEX_LIMIT)
                wire.replySysex.push_back(b);
            else
                BadReply(b, "system exclusive too long");
            return;
        case Request::Step::SYSTEM_DATA:
            if (IsStatusByte(b)) {
                BadReply(b, "inside a system message");
                r.step = Request::Step::TIMING;
                return;
            }
            r.message[r.have++] = b;
            if (r.have == r.need) SendReplySystem(r.message, r.need);
            return;
        case Request::Step::TIMING:
            if (b == MPU_DATA_OVERFLOW) return CompleteReply(ReplyKind::OVERFLOW);
            // The step stays TIMING, so the next byte is tried as the timing byte.
            if (b > MPU_MAX_TIMING) return BadReply(b, "not a timing byte");
            r.timing = b;
            r.step = Request::Step::FIRST;
            return;
        case Request::Step::FIRST:
            return FeedReplyFirst(r, b);
        case Request::Step::DATA:
            // A conductor command's data byte is any value (tempo 128 and up);
            // only a MIDI message's data bytes lack the top bit.
            if (r.owner != CONDUCTOR && IsStatusByte(b)) {
                BadReply(b, "cuts a message short");
                // The interrupting byte is used up too; it does not start a new message.
                return CompleteReply(ReplyKind::NOTHING);
            }
            r.message[r.have++] = b;
            if (r.have == r.need)
                CompleteReply(r.owner == CONDUCTOR ? ReplyKind::COMMAND : ReplyKind::MESSAGE);
            return;
    }
}
}  // namespace mpu401
