// Standard MIDI Files: the messages of a file on the clock (tempo map,
// SMPTE division), the writer, and the smf: MIDI OUT sink.
#include "platform/midi_smf.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/midi_sinks.h"
#include "platform/smf_read.h"

namespace {

constexpr uint8_t META_TEXT = SMF_META_TEXT;
constexpr uint8_t META_END_OF_TRACK = SMF_META_END_OF_TRACK;
constexpr uint8_t META_TEMPO = SMF_META_TEMPO;
constexpr uint32_t VLQ_MAX = 0x0FFFFFFF;  // four bytes of seven bits

// One playable event waiting to be sorted. Only its place in the file's bytes is kept, so sorting
// moves these small records and never the message data.
struct RawEvent {
    uint64_t tick;
    uint32_t track;
    uint32_t offset;
    uint32_t length;
};
struct TempoChange {
    uint64_t tick;
    uint32_t usPerQuarter;
};

// Ticks to nanoseconds: either a tempo map over ticks per quarter, or a
// fixed SMPTE rate (frames per second × ticks per frame).
class TickClock {
  public:
    TickClock(uint16_t division, std::vector<TempoChange> tempos) : tempos_(std::move(tempos)) {
        if (IsSmpteDivision(division)) {
            smpte_ = true;
            // The high byte is the frame rate as a negative number. Division 0xE728 gives 25
            // frames (0xE7 is -25) of 40 ticks, so a tick lasts 1'000'000'000 / 1000 = 1'000'000
            // ns.
            int fps = -static_cast<int8_t>(division >> 8);
            int ticksPerFrame = division & 0xFF;
            // 29 stands for 29.97 drop-frame: 30000/1001 frames a second.
            nsNum_ = fps == 29 ? 1'000'000'000LL * 1001 : 1'000'000'000LL;
            nsDen_ = fps == 29 ? int64_t{30000} * ticksPerFrame : int64_t{fps} * ticksPerFrame;
        } else {
            ticksPerQuarter_ = division;
        }
        // Tempo changes of all tracks share one map. Stability matters for two on the same tick:
        // the one read last stays in force, since the first then covers a segment of zero length.
        std::stable_sort(
            tempos_.begin(), tempos_.end(),
            [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    }
    // Ticks come in ascending order.
    __int128 NsAt(uint64_t tick) {
        // The product is taken before the division to stay exact, and needs 128 bits: at 29 frames
        // it would pass 64 bits after some nine million ticks.
        if (smpte_) return static_cast<__int128>(tick) * nsNum_ / nsDen_;
        // next_ only moves forward, which is why ticks must ascend: an earlier tick would wrap the
        // unsigned subtraction in SegmentEnd.
        while (next_ < tempos_.size() && tempos_[next_].tick <= tick) {
            // This must come first: SegmentEnd still needs the old segment's start and tempo,
            // which the next lines overwrite. With 480 ticks per quarter, 500000 us from tick 0
            // and 250000 us from tick 960, the second segment starts at 1 s and tick 1440 falls at
            // 1.25 s.
            segmentNs_ = SegmentEnd(tempos_[next_].tick);
            segmentTick_ = tempos_[next_].tick;
            usPerQuarter_ = tempos_[next_].usPerQuarter;
            ++next_;
        }
        return SegmentEnd(tick);
    }

  private:
    __int128 SegmentEnd(uint64_t tick) const {
        return segmentNs_ +
               static_cast<__int128>(tick - segmentTick_) * usPerQuarter_ * 1000 / ticksPerQuarter_;
    }
    std::vector<TempoChange> tempos_;
    bool smpte_ = false;
    int64_t nsNum_ = 1, nsDen_ = 1;
    uint32_t ticksPerQuarter_ = 1;
    // Where NsAt stands: the next tempo change to apply, then the start and tempo of the current
    // segment. Until a first change is reached, the default tempo holds.
    size_t next_ = 0;
    __int128 segmentNs_ = 0;
    uint64_t segmentTick_ = 0;
    uint32_t usPerQuarter_ = SMF_DEFAULT_TEMPO_US;
};

// Returns false so that a caller can fail in one statement. Tracks are counted from 1 in the
// message.
bool FailAt(const SmfEvent& e, const char* what, std::string& error) {
    error = "track " + std::to_string(e.track + 1) + ", offset " + std::to_string(e.fileOffset) +
            ": " + what;
    return false;
}

}  // namespace

// Tempo events go into the map and playable ones into a list; only when both are complete can
// ticks become times. On failure the song is left empty.
bool ParseSmf(const uint8_t* data, size_t size, SmfSong& song, std::string& error) {
    song = SmfSong{};
    SmfFile file;
    if (!ReadSmfEvents(data, size, file, error)) return false;

    std::vector<RawEvent> events;
    std::vector<TempoChange> tempos;
    for (const SmfEvent& e : file.events) {
        if (e.kind == SmfEventKind::META) {
            if (e.metaType != SMF_META_TEMPO) continue;
            if (e.length != 3) return FailAt(e, "a tempo event that is not 3 bytes long", error);
            const uint8_t* body = file.bytes.data() + e.offset;
            // Three bytes, high byte first: 07 A1 20 is 500000.
            uint32_t us = (uint32_t{body[0]} << 16) | (uint32_t{body[1]} << 8) | body[2];
            if (us == 0) return FailAt(e, "a tempo of 0 microseconds per quarter", error);
            tempos.push_back({e.tick, us});
        } else if (e.length > 0) {
            events.push_back({e.tick, e.track, e.offset, e.length});
        }
    }

    // Merges the tracks into one sequence, as NsAt requires. On equal ticks the lower track goes
    // first, and events of one track keep the order they were read in.
    std::stable_sort(events.begin(), events.end(), [](const RawEvent& a, const RawEvent& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.track < b.track;
    });
    TickClock clock(file.division, std::move(tempos));
    song.messages.reserve(events.size());
    for (const RawEvent& e : events) {
        __int128 ns = clock.NsAt(e.tick);
        // Checked while still 128 bits wide, so the narrowing below cannot overflow.
        if (ns > SMF_MAX_DURATION_NS) {
            error = "an event more than 24 hours into the file (a runaway delta time?)";
            song = SmfSong{};
            return false;
        }
        song.messages.push_back({static_cast<int64_t>(ns), e.offset, e.length});
    }
    // The buffer moves over whole, so the offsets stored in the messages index song.bytes
    // unchanged.
    song.bytes = std::move(file.bytes);
    return true;
}

bool ReadSmfFile(const std::string& path, SmfSong& song, std::string& error) {
    std::vector<uint8_t> data;
    if (!ReadWholeFile(path, data, error)) return false;
    return ParseSmf(data.data(), data.size(), song, error);
}

SmfWriter::SmfWriter(size_t reserveBytes) {
    track_.reserve(reserveBytes);
}

// Splits off seven bits at a time, lowest first, then writes them in reverse with the high bit set
// on all but the last byte: 480 becomes 83 60. Zero still takes one byte. Values above VLQ_MAX
// would lose their top bits.
void SmfWriter::PutVlq(uint32_t value) {
    uint8_t groups[4];
    int count = 0;
    do {
        groups[count++] = value & 0x7F;
        value >>= 7;
    } while (value && count < 4);
    while (count > 1) track_.push_back(groups[--count] | 0x80);
    track_.push_back(groups[0]);
}

void SmfWriter::Add(int64_t timeNs, const uint8_t* message, int length) {
    if (length <= 0) return;
    // Ticks come from absolute time, so rounding does not add up over a long recording. A time
    // before the last event is moved up to it, which keeps the delta from going negative.
    int64_t tick = std::max<int64_t>(lastTick_, std::max<int64_t>(timeNs, 0) / SMF_OUT_TICK_NS);
    int64_t delta = tick - lastTick_;
    lastTick_ = tick;
    // A gap longer than one delta can hold is bridged by empty text events.
    while (delta > VLQ_MAX) {
        // A gap of 300'000'000 ticks becomes a filler after 268'435'455 and a final delta of
        // 31'564'545.
        PutVlq(VLQ_MAX);
        track_.insert(track_.end(), {SMF_META, META_TEXT, 0});
        delta -= VLQ_MAX;
    }
    PutVlq(static_cast<uint32_t>(delta));
    uint8_t status = message[0];
    // The length follows the F0 and does not count it: F0 7E 7F 09 01 F7 is stored as F0 05 7E 7F
    // 09 01 F7.
    if (status == SMF_SYSEX) {
        track_.push_back(SMF_SYSEX);
        PutVlq(static_cast<uint32_t>(length - 1));
        track_.insert(track_.end(), message + 1, message + length);
    } else if (status >= 0xF0 || status < 0x80) {
        // Other system messages and bare data bytes have no event form of their own in a file; a
        // raw FF would read as a meta event. The escape carries them whole, with their length.
        track_.push_back(SMF_ESCAPE);
        PutVlq(static_cast<uint32_t>(length));
        track_.insert(track_.end(), message, message + length);
    } else {
        track_.insert(track_.end(), message, message + length);
    }
}

// Leaves track_ without an end event, so more messages can be added and Finish called again.
std::vector<uint8_t> SmfWriter::Finish() const {
    const uint8_t tempo[] = {0x00,
                             SMF_META,
                             META_TEMPO,
                             3,
                             static_cast<uint8_t>(SMF_OUT_TEMPO_US_PER_QUARTER >> 16),
                             static_cast<uint8_t>(SMF_OUT_TEMPO_US_PER_QUARTER >> 8),
                             static_cast<uint8_t>(SMF_OUT_TEMPO_US_PER_QUARTER)};
    const uint8_t end[] = {0x00, SMF_META, META_END_OF_TRACK, 0};
    // Counts everything after the track's own eight-byte header, the tempo and end events
    // included.
    uint32_t trackLength = static_cast<uint32_t>(sizeof tempo + track_.size() + sizeof end);
    std::vector<uint8_t> file = {'M',
                                 'T',
                                 'h',
                                 'd',
                                 0,
                                 0,
                                 0,
                                 6,
                                 0,
                                 0,
                                 0,
                                 1,
                                 SMF_OUT_TICKS_PER_QUARTER >> 8,
                                 SMF_OUT_TICKS_PER_QUARTER & 0xFF,
                                 'M',
                                 'T',
                                 'r',
                                 'k'};
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(static_cast<uint8_t>(trackLength >> shift));
    file.reserve(file.size() + trackLength);
    file.insert(file.end(), tempo, tempo + sizeof tempo);
    file.insert(file.end(), track_.begin(), track_.end());
    file.insert(file.end(), end, end + sizeof end);
    return file;
}

namespace {

// Room for hours of dense playing before the buffer ever grows; the pages
// are only touched as they fill.
constexpr size_t SMF_SINK_RESERVE_BYTES = 16u << 20;

// Messages gather in memory and the disk is touched only by Flush, so Send does no file work on
// the card's thread.
class SmfSink : public MidiOutSink {
  public:
    explicit SmfSink(std::string path) : path_(std::move(path)), writer_(SMF_SINK_RESERVE_BYTES) {}
    ~SmfSink() override { Flush(); }
    // At its due time: the file holds the music as it was meant, without
    // the card thread's lateness.
    void Send(MidiStamp when, const uint8_t* message, int length) override {
        writer_.Add(when.dueNs, message, length);
    }
    // The whole file, written again each time: it is always complete.
    void Flush() override {
        std::vector<uint8_t> file = writer_.Finish();
        FILE* out = std::fopen(path_.c_str(), "wb");
        bool ok = out && std::fwrite(file.data(), 1, file.size(), out) == file.size();
        // fclose writes out what stdio still holds, so a full disk may show up only here.
        if (out && std::fclose(out) != 0) ok = false;
        if (!ok && !reported_) {
            reported_ = true;
            std::fprintf(stderr, "kalimboratron: cannot write the MIDI file '%s': %s\n",
                         path_.c_str(), std::strerror(errno));
        }
    }

  private:
    std::string path_;
    SmfWriter writer_;
    bool reported_ = false;
};

}  // namespace

std::unique_ptr<MidiOutSink> OpenSmfSink(const std::string& path, std::string& error) {
    // Opening the file now lets a bad path fail the open with its reason, instead of surfacing at
    // the first flush. Any existing file is emptied.
    FILE* probe = std::fopen(path.c_str(), "wb");
    if (!probe) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return nullptr;
    }
    std::fclose(probe);
    auto sink = std::make_unique<SmfSink>(path);
    sink->Flush();  // a valid, empty file from the start
    return sink;
}
