// Standard MIDI Files: a bounds-checked reader (formats 0 and 1, tempo map,
// SMPTE division), the writer, and the smf: MIDI OUT sink.
#include "platform/midi_smf.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/midi_sinks.h"

namespace {

constexpr uint8_t SMF_META = 0xFF;
constexpr uint8_t SMF_SYSEX = 0xF0;
constexpr uint8_t SMF_ESCAPE = 0xF7;
constexpr uint8_t META_TEXT = 0x01;
constexpr uint8_t META_END_OF_TRACK = 0x2F;
constexpr uint8_t META_TEMPO = 0x51;
constexpr uint32_t SMF_DEFAULT_TEMPO_US = 500000;
constexpr uint32_t VLQ_MAX = 0x0FFFFFFF;  // four bytes of seven bits
constexpr size_t HEADER_SIZE = 14;

std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// Reads one chunk's bytes; every read says whether the bytes were there.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    bool Byte(uint8_t& out) {
        if (pos >= size) return false;
        out = data[pos++];
        return true;
    }
    // A variable-length quantity of at most four bytes; false on a longer
    // one (more) or on the end of the data.
    bool Vlq(uint32_t& out, bool& tooLong) {
        out = 0;
        tooLong = false;
        for (int i = 0; i < 4; ++i) {
            uint8_t b = 0;
            if (!Byte(b)) return false;
            out = (out << 7) | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
        tooLong = true;
        return false;
    }
};

uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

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

int DataBytesOf(uint8_t status) {
    uint8_t kind = status & 0xF0;
    return (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
}

class TrackParser {
  public:
    TrackParser(const uint8_t* data, size_t size, size_t fileOffset, uint32_t track,
                std::vector<RawEvent>& events, std::vector<TempoChange>& tempos,
                std::vector<uint8_t>& bytes)
        : in_{data, size},
          fileOffset_(fileOffset),
          track_(track),
          events_(events),
          tempos_(tempos),
          bytes_(bytes) {}

    bool Parse(std::string& error) {
        uint64_t tick = 0;
        uint8_t running = 0;
        while (in_.pos < in_.size) {
            eventStart_ = in_.pos;
            uint32_t delta = 0;
            bool tooLong = false;
            if (!in_.Vlq(delta, tooLong))
                return Fail(error, tooLong ? "a delta time longer than four bytes"
                                           : "the track ends inside a delta time");
            tick += delta;
            uint8_t first = 0;
            if (!in_.Byte(first)) return Fail(error, "the track ends after a delta time");
            // Meta and sysex events leave running status alone: the format
            // says they end it, but a file that relies on it is still clear.
            if (first == SMF_META) {
                uint8_t type = 0;
                if (!in_.Byte(type)) return Fail(error, "the track ends inside a meta event");
                const uint8_t* body = nullptr;
                uint32_t length = 0;
                if (!Body(body, length, error)) return false;
                if (type == META_END_OF_TRACK) return true;
                if (type == META_TEMPO) {
                    if (length != 3) return Fail(error, "a tempo event that is not 3 bytes long");
                    uint32_t us = (uint32_t{body[0]} << 16) | (uint32_t{body[1]} << 8) | body[2];
                    if (us == 0) return Fail(error, "a tempo of 0 microseconds per quarter");
                    tempos_.push_back({tick, us});
                }
            } else if (first == SMF_SYSEX || first == SMF_ESCAPE) {
                const uint8_t* body = nullptr;
                uint32_t length = 0;
                if (!Body(body, length, error)) return false;
                uint32_t offset = static_cast<uint32_t>(bytes_.size());
                if (first == SMF_SYSEX) bytes_.push_back(SMF_SYSEX);
                bytes_.insert(bytes_.end(), body, body + length);
                uint32_t total = static_cast<uint32_t>(bytes_.size()) - offset;
                if (total > 0) events_.push_back({tick, track_, offset, total});
            } else if (first >= 0xF0) {
                return Fail(error, "an unexpected status byte " + Hex2(first));
            } else {
                uint8_t status = first;
                int have = 0;
                uint8_t message[3] = {status, 0, 0};
                if (first < 0x80) {
                    if (running == 0) return Fail(error, "running status without a status byte");
                    status = running;
                    message[0] = status;
                    message[1] = first;
                    have = 1;
                }
                running = status;
                int need = DataBytesOf(status);
                for (; have < need; ++have) {
                    uint8_t b = 0;
                    if (!in_.Byte(b)) return Fail(error, "the track ends inside a message");
                    if (b & 0x80)
                        return Fail(error, "status byte " + Hex2(b) + " where a data byte belongs");
                    message[1 + have] = b;
                }
                uint32_t offset = static_cast<uint32_t>(bytes_.size());
                bytes_.insert(bytes_.end(), message, message + 1 + need);
                events_.push_back({tick, track_, offset, static_cast<uint32_t>(1 + need)});
            }
        }
        return true;  // a missing end-of-track event is forgiven
    }

  private:
    // The length and bytes of a meta, sysex or escaped event.
    bool Body(const uint8_t*& body, uint32_t& length, std::string& error) {
        bool tooLong = false;
        if (!in_.Vlq(length, tooLong))
            return Fail(error, tooLong ? "an event length longer than four bytes"
                                       : "the track ends inside an event length");
        if (length > in_.size - in_.pos)
            return Fail(error, "an event of " + std::to_string(length) + " bytes where " +
                                   std::to_string(in_.size - in_.pos) + " remain");
        body = in_.data + in_.pos;
        in_.pos += length;
        return true;
    }
    bool Fail(std::string& error, const std::string& what) {
        error = "track " + std::to_string(track_ + 1) + ", offset " +
                std::to_string(fileOffset_ + eventStart_) + ": " + what;
        return false;
    }

    Reader in_;
    size_t fileOffset_;
    uint32_t track_;
    size_t eventStart_ = 0;
    std::vector<RawEvent>& events_;
    std::vector<TempoChange>& tempos_;
    std::vector<uint8_t>& bytes_;
};

// Ticks to nanoseconds: either a tempo map over ticks per quarter, or a
// fixed SMPTE rate (frames per second × ticks per frame).
class TickClock {
  public:
    TickClock(uint16_t division, std::vector<TempoChange> tempos) : tempos_(std::move(tempos)) {
        if (division & 0x8000) {
            smpte_ = true;
            int fps = -static_cast<int8_t>(division >> 8);
            int ticksPerFrame = division & 0xFF;
            // 29 stands for 29.97 drop-frame: 30000/1001 frames a second.
            nsNum_ = fps == 29 ? 1'000'000'000LL * 1001 : 1'000'000'000LL;
            nsDen_ = fps == 29 ? int64_t{30000} * ticksPerFrame : int64_t{fps} * ticksPerFrame;
        } else {
            ticksPerQuarter_ = division;
        }
        std::stable_sort(
            tempos_.begin(), tempos_.end(),
            [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    }
    // Ticks come in ascending order.
    __int128 NsAt(uint64_t tick) {
        if (smpte_) return static_cast<__int128>(tick) * nsNum_ / nsDen_;
        while (next_ < tempos_.size() && tempos_[next_].tick <= tick) {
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
    size_t next_ = 0;
    __int128 segmentNs_ = 0;
    uint64_t segmentTick_ = 0;
    uint32_t usPerQuarter_ = SMF_DEFAULT_TEMPO_US;
};

bool ValidSmpteDivision(uint16_t division) {
    int fps = -static_cast<int8_t>(division >> 8);
    return (fps == 24 || fps == 25 || fps == 29 || fps == 30) && (division & 0xFF) != 0;
}

}  // namespace

bool ParseSmf(const uint8_t* data, size_t size, SmfSong& song, std::string& error) {
    song = SmfSong{};
    if (size < 4 || std::memcmp(data, "MThd", 4) != 0) {
        error = "not a Standard MIDI File (it does not begin with MThd)";
        return false;
    }
    if (size < HEADER_SIZE) {
        error = "truncated header (" + std::to_string(size) + " bytes)";
        return false;
    }
    uint32_t headerLength = Be32(data + 4);
    if (headerLength < 6 || headerLength > size - 8) {
        error = "bad header length " + std::to_string(headerLength);
        return false;
    }
    uint16_t format = Be16(data + 8);
    uint16_t trackCount = Be16(data + 10);
    uint16_t division = Be16(data + 12);
    if (format > 1) {
        error = "format " + std::to_string(format) + " is not supported (only 0 and 1)";
        return false;
    }
    if (trackCount == 0) {
        error = "the header declares no tracks";
        return false;
    }
    if (division == 0 || ((division & 0x8000) && !ValidSmpteDivision(division))) {
        error = "bad time division " + Hex2(division >> 8) + Hex2(division);
        return false;
    }

    std::vector<RawEvent> events;
    std::vector<TempoChange> tempos;
    std::vector<uint8_t> bytes;
    size_t pos = 8 + headerLength;
    uint32_t tracks = 0;
    while (tracks < trackCount && pos < size) {
        if (size - pos < 8) {
            error = "truncated chunk header at offset " + std::to_string(pos);
            return false;
        }
        uint32_t length = Be32(data + pos + 4);
        if (length > size - pos - 8) {
            error = "chunk at offset " + std::to_string(pos) + " claims " + std::to_string(length) +
                    " bytes, but only " + std::to_string(size - pos - 8) + " follow";
            return false;
        }
        if (std::memcmp(data + pos, "MTrk", 4) == 0) {
            TrackParser parser(data + pos + 8, length, pos + 8, tracks, events, tempos, bytes);
            if (!parser.Parse(error)) return false;
            ++tracks;
        }  // chunks of other kinds are skipped, as the format asks
        pos += 8 + size_t{length};
    }
    if (tracks < trackCount) {
        error = "the header declares " + std::to_string(trackCount) + " tracks, the file holds " +
                std::to_string(tracks);
        return false;
    }

    std::stable_sort(events.begin(), events.end(), [](const RawEvent& a, const RawEvent& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.track < b.track;
    });
    TickClock clock(division, std::move(tempos));
    song.messages.reserve(events.size());
    for (const RawEvent& e : events) {
        __int128 ns = clock.NsAt(e.tick);
        if (ns > SMF_MAX_DURATION_NS) {
            error = "an event more than 24 hours into the file (a runaway delta time?)";
            song = SmfSong{};
            return false;
        }
        song.messages.push_back({static_cast<int64_t>(ns), e.offset, e.length});
    }
    song.bytes = std::move(bytes);
    return true;
}

bool ReadSmfFile(const std::string& path, SmfSong& song, std::string& error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = std::string("cannot read it: ") + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> data;
    uint8_t block[65536];
    size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
        data.insert(data.end(), block, block + got);
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = "read error";
        return false;
    }
    return ParseSmf(data.data(), data.size(), song, error);
}

SmfWriter::SmfWriter(size_t reserveBytes) {
    track_.reserve(reserveBytes);
}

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
    int64_t tick = std::max<int64_t>(lastTick_, std::max<int64_t>(timeNs, 0) / SMF_OUT_TICK_NS);
    int64_t delta = tick - lastTick_;
    lastTick_ = tick;
    // A gap longer than one delta can hold is bridged by empty text events.
    while (delta > VLQ_MAX) {
        PutVlq(VLQ_MAX);
        track_.insert(track_.end(), {SMF_META, META_TEXT, 0});
        delta -= VLQ_MAX;
    }
    PutVlq(static_cast<uint32_t>(delta));
    uint8_t status = message[0];
    if (status == SMF_SYSEX) {
        track_.push_back(SMF_SYSEX);
        PutVlq(static_cast<uint32_t>(length - 1));
        track_.insert(track_.end(), message + 1, message + length);
    } else if (status >= 0xF0 || status < 0x80) {
        track_.push_back(SMF_ESCAPE);
        PutVlq(static_cast<uint32_t>(length));
        track_.insert(track_.end(), message, message + length);
    } else {
        track_.insert(track_.end(), message, message + length);
    }
}

std::vector<uint8_t> SmfWriter::Finish() const {
    const uint8_t tempo[] = {0x00,
                             SMF_META,
                             META_TEMPO,
                             3,
                             static_cast<uint8_t>(SMF_OUT_TEMPO_US_PER_QUARTER >> 16),
                             static_cast<uint8_t>(SMF_OUT_TEMPO_US_PER_QUARTER >> 8),
                             static_cast<uint8_t>(SMF_OUT_TEMPO_US_PER_QUARTER)};
    const uint8_t end[] = {0x00, SMF_META, META_END_OF_TRACK, 0};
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
