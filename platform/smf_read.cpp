// The Standard MIDI File reader: chunks, delta times, running status and
// the lengths of sysex and meta events, all bounds-checked.
#include "platform/smf_read.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Turns the bytes of a MIDI file into one flat list of events plus one buffer holding their data.
// ReadSmfEvents empties the result and calls ReadChunks, which checks the header, walks the chunks
// and gives each declared track to its own TrackParser. The parser pulls bytes through a Reader
// and appends to the shared SmfFile, where an event finds its data by offset and length. A failure
// travels back as false with a message, and ReadSmfEvents then wipes the partly filled result.
// ReadWholeFile stands apart and only supplies the bytes.
constexpr size_t HEADER_SIZE = 14;
constexpr size_t CHUNK_HEADER_SIZE = 8;

// Only the low byte is printed, so a 16-bit value is shown by two calls, the first with the value
// shifted right by 8.
std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Reads one chunk's bytes; every read says whether the bytes were there.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    // At the end of the data neither pos nor out changes.
    bool Byte(uint8_t& out) {
        if (pos >= size) return false;
        out = data[pos++];
        return true;
    }
    // A variable-length quantity of at most four bytes; false on a longer
    // one (tooLong) or on the end of the data.
    bool Vlq(uint32_t& out, bool& tooLong) {
        // Seven bits come from each byte, highest group first, and a clear top bit marks the last
        // one: 81 48 gives (1 << 7) | 0x48 = 200. Four bytes fill at most 28 bits, so the shift
        // cannot overflow.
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

// Program change (Cn) and channel pressure (Dn) carry one data byte, the other channel messages
// two. The caller passes only 80 to EF.
int DataBytesOf(uint8_t status) {
    uint8_t kind = status & 0xF0;
    return (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
}

class TrackParser {
  public:
    // The data is borrowed, not copied. fileOffset is where the track's data begins in the whole
    // file, so that positions in events and messages count from the start of the file.
    TrackParser(const uint8_t* data, size_t size, size_t fileOffset, uint16_t track, SmfFile& file)
        : in_{data, size}, fileOffset_(fileOffset), track_(track), file_(file) {}

    bool Parse(std::string& error) {
        uint64_t tick = 0;
        // 0 means that no channel message has been seen yet in this track; a real status is at
        // least 0x80.
        uint8_t running = 0;
        while (in_.pos < in_.size) {
            eventStart_ = in_.pos;
            uint32_t delta = 0;
            bool tooLong = false;
            if (!in_.Vlq(delta, tooLong))
                return Fail(error, tooLong ? "a delta time longer than four bytes"
                                           : "the track ends inside a delta time");
            tick += delta;
            // Recorded before the event is read, so the delta time of an end-of-track event counts
            // although that event is not stored.
            endTick_ = tick;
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
                if (type == SMF_META_END_OF_TRACK) return true;
                Add(tick, SmfEventKind::META, type, body, length);
            } else if (first == SMF_SYSEX || first == SMF_ESCAPE) {
                const uint8_t* body = nullptr;
                uint32_t length = 0;
                if (!Body(body, length, error)) return false;
                if (first == SMF_SYSEX) {
                    // A sysex event is stored in two steps, F0 first and then the body, because F0
                    // stands before the length in the file. F0 03 43 12 F7 becomes F0 43 12 F7
                    // with length 4.
                    Add(tick, SmfEventKind::SYSEX, 0, &first, 1);
                    Append(body, length);
                } else {
                    Add(tick, SmfEventKind::ESCAPE, 0, body, length);
                }
            } else if (first >= 0xF0) {
                return Fail(error, "an unexpected status byte " + Hex2(first));
            } else {
                uint8_t status = first;
                int have = 0;
                uint8_t message[3] = {status, 0, 0};
                // A first byte below 0x80 is already data and the status is the previous one.
                // After 90 3C 40, the bytes 3E 40 are stored as 90 3E 40.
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
                    // have counts data bytes, and slot 0 holds the status. With at most two data
                    // bytes the index stays within the three slots.
                    message[1 + have] = b;
                }
                Add(tick, SmfEventKind::CHANNEL, 0, message, static_cast<uint32_t>(1 + need));
            }
        }
        return true;  // a missing end-of-track event is forgiven
    }

    uint64_t EndTick() const { return endTick_; }

  private:
    void Add(uint64_t tick, SmfEventKind kind, uint8_t metaType, const uint8_t* bytes,
             uint32_t length) {
        SmfEvent event;
        event.tick = tick;
        // The offset must be taken before Append grows the buffer. The event goes in with length
        // 0, and Append then adds the length.
        event.offset = static_cast<uint32_t>(file_.bytes.size());
        event.fileOffset = static_cast<uint32_t>(fileOffset_ + eventStart_);
        event.track = track_;
        event.kind = kind;
        event.metaType = metaType;
        file_.events.push_back(event);
        Append(bytes, length);
    }
    // Extends the event added last, so it has to follow its Add directly. bytes must not point
    // into file_.bytes, since the insert may move that buffer.
    void Append(const uint8_t* bytes, uint32_t length) {
        file_.bytes.insert(file_.bytes.end(), bytes, bytes + length);
        file_.events.back().length += length;
    }
    // The length and bytes of a meta, sysex or escaped event.
    bool Body(const uint8_t*& body, uint32_t& length, std::string& error) {
        bool tooLong = false;
        if (!in_.Vlq(length, tooLong))
            return Fail(error, tooLong ? "an event length longer than four bytes"
                                       : "the track ends inside an event length");
        // Comparing with what remains, instead of adding length to pos, cannot wrap around. Reader
        // keeps pos at or below size, so the subtraction is sound as well.
        if (length > in_.size - in_.pos)
            return Fail(error, "an event of " + std::to_string(length) + " bytes where " +
                                   std::to_string(in_.size - in_.pos) + " remain");
        // body points into the input; the copy is made by Add or Append. A length of 0 is valid.
        body = in_.data + in_.pos;
        in_.pos += length;
        return true;
    }
    bool Fail(std::string& error, const std::string& what) {
        // Tracks count from 0 in the events but from 1 in messages. The offset is that of the
        // event's delta time, not of the byte that failed.
        error = "track " + std::to_string(track_ + 1) + ", offset " +
                std::to_string(fileOffset_ + eventStart_) + ": " + what;
        return false;
    }

    Reader in_;
    size_t fileOffset_;
    uint16_t track_;
    size_t eventStart_ = 0;
    uint64_t endTick_ = 0;
    SmfFile& file_;
};

// The high byte is the frame rate as a negative number and the low byte the ticks per frame:
// 0xE728 has 0xE7 = -25, so 25 frames a second with 40 ticks each.
bool ValidSmpteDivision(uint16_t division) {
    int fps = -static_cast<int8_t>(division >> 8);
    return (fps == 24 || fps == 25 || fps == 29 || fps == 30) && (division & 0xFF) != 0;
}

bool ReadChunks(const uint8_t* data, size_t size, SmfFile& file, std::string& error) {
    // The signature is tested before the full header size, so a short file of another kind is
    // reported as not MIDI rather than as truncated.
    if (size < 4 || std::memcmp(data, "MThd", 4) != 0) {
        error = "not a Standard MIDI File (it does not begin with MThd)";
        return false;
    }
    if (size < HEADER_SIZE) {
        error = "truncated header (" + std::to_string(size) + " bytes)";
        return false;
    }
    if (size > SMF_MAX_FILE_BYTES) {
        error = "a file of " + std::to_string(size) + " bytes is too large for a MIDI file";
        return false;
    }
    uint32_t headerLength = Be32(data + 4);
    // The three fields need 6 bytes. A longer header is accepted and its extra bytes are skipped
    // when pos is set below.
    if (headerLength < 6 || headerLength > size - CHUNK_HEADER_SIZE) {
        error = "bad header length " + std::to_string(headerLength);
        return false;
    }
    file.format = Be16(data + 8);
    uint16_t trackCount = Be16(data + 10);
    file.division = Be16(data + 12);
    if (file.format > 1) {
        error = "format " + std::to_string(file.format) + " is not supported (only 0 and 1)";
        return false;
    }
    if (trackCount == 0) {
        error = "the header declares no tracks";
        return false;
    }
    if (file.division == 0 ||
        (IsSmpteDivision(file.division) && !ValidSmpteDivision(file.division))) {
        error = "bad time division " + Hex2(file.division >> 8) + Hex2(file.division);
        return false;
    }

    size_t pos = CHUNK_HEADER_SIZE + headerLength;
    uint16_t tracks = 0;
    // The walk stops at the declared number of tracks, so whatever follows the last of them is not
    // looked at.
    while (tracks < trackCount && pos < size) {
        if (size - pos < CHUNK_HEADER_SIZE) {
            error = "truncated chunk header at offset " + std::to_string(pos);
            return false;
        }
        uint32_t length = Be32(data + pos + 4);
        // The check above ensures that 8 bytes remain, so this subtraction cannot go below zero.
        if (length > size - pos - CHUNK_HEADER_SIZE) {
            error = "chunk at offset " + std::to_string(pos) + " claims " + std::to_string(length) +
                    " bytes, but only " + std::to_string(size - pos - CHUNK_HEADER_SIZE) +
                    " follow";
            return false;
        }
        if (std::memcmp(data + pos, "MTrk", 4) == 0) {
            TrackParser parser(data + pos + CHUNK_HEADER_SIZE, length, pos + CHUNK_HEADER_SIZE,
                               tracks, file);
            if (!parser.Parse(error)) return false;
            file.trackEndTicks.push_back(parser.EndTick());
            ++tracks;
        }  // chunks of other kinds are skipped, as the format asks
        pos += CHUNK_HEADER_SIZE + size_t{length};
    }
    if (tracks < trackCount) {
        error = "the header declares " + std::to_string(trackCount) + " tracks, the file holds " +
                std::to_string(tracks);
        return false;
    }
    file.trackCount = tracks;
    return true;
}

}  // namespace

bool ReadSmfEvents(const uint8_t* data, size_t size, SmfFile& file, std::string& error) {
    file = SmfFile{};
    if (ReadChunks(data, size, file, error)) return true;
    file = SmfFile{};
    return false;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    bytes.clear();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = std::string("cannot read it: ") + std::strerror(errno);
        return false;
    }
    uint8_t block[65536];
    size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
        bytes.insert(bytes.end(), block, block + got);
        // Stops soon after the limit instead of loading a huge file. The result still counts as
        // read, and ReadSmfEvents refuses it by its size.
        if (bytes.size() > SMF_MAX_FILE_BYTES) break;
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart, and it must
    // be asked before the file is closed.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = "read error";
        return false;
    }
    return true;
}
