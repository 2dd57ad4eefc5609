// A dense take for the recording tests and the recording benchmark.
//
//   dense_take write FILE.mid SECONDS [TEMPO]
//     A format-0 file at TEMPO (120 unless given: the song's tempo, so that
//     the file and the card keep time), 960 ticks a quarter (eight of its
//     ticks to one tick of the card at timebase 120): 240 ticks of the card
//     of silence, then 1000 messages a second for SECONDS on all sixteen
//     channels (seconds at tempo 120; at another tempo they last 120/TEMPO
//     as long): note-ons, note-offs as 8n and as 9n with velocity 0 (so
//     that running status carries them), controllers, pitch bends and
//     program changes; then the note-offs of the keys still held. No message falls on a tick of the
//     card, so each has exactly one tick it can be recorded on.
//
//   dense_take compare FILE.mid DUMP.txt TRACK [START]
//     Reads the file (running status, meta events skipped) and the track of
//     a `kaltool dump` and checks the take message by message: the same
//     messages in the same order (a note-off stored as 9n kk 00), each on
//     the card's tick of its time in the file, one constant offset for all,
//     within a tick of START (the ticks of the empty bars before a take
//     started later in the song; 0 unless given). Prints what it found; exit code 1 on the first
//     mismatch, 2 on a file it cannot read.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/smf_bytes.h"

namespace {

constexpr uint32_t DIVISION = 960;
constexpr uint32_t FILE_TICKS_PER_CARD_TICK = 8;  // 1920 a second against 240
constexpr uint32_t FILE_TICKS_PER_SECOND = 1920;
constexpr uint32_t MESSAGES_PER_SECOND = 1000;
constexpr int CHANNELS = 16;
constexpr int OVERFLOW_TICKS = 240;

using Bytes = std::vector<uint8_t>;

struct Message {
    uint64_t tick = 0;  // of the file, or of the take
    Bytes bytes;
};

// The messages of the take: visits go round the channels, two messages a
// visit; a note sounds until its channel's next note visit.
std::vector<Message> DenseMessages(uint32_t seconds) {
    std::vector<Message> out;
    const uint32_t count = seconds * MESSAGES_PER_SECOND;
    int held[CHANNELS];
    for (int& key : held) key = -1;
    uint64_t tick = 0;
    for (uint32_t i = 0; i < count; i += 2) {
        const uint32_t visit = i / 2;
        const auto c = static_cast<uint8_t>(visit % CHANNELS);
        const uint32_t n = visit / CHANNELS;
        Bytes first, second;
        if (n % 8 == 3) {
            first = {static_cast<uint8_t>(0xB0 | c), static_cast<uint8_t>(n % 2 ? 7 : 10),
                     static_cast<uint8_t>(n % 128)};
            second = {static_cast<uint8_t>(0xE0 | c), static_cast<uint8_t>((n * 3) % 128),
                      static_cast<uint8_t>((n + c) % 128)};
        } else {
            const auto key = static_cast<uint8_t>(36 + (n * 5 + c * 3) % 60);
            first = {static_cast<uint8_t>(0x90 | c), key,
                     static_cast<uint8_t>(1 + (n * 7 + c) % 127)};
            if (held[c] < 0)
                second = {static_cast<uint8_t>(0xC0 | c), static_cast<uint8_t>(n % 128)};
            else if (n % 3 == 0)
                second = {static_cast<uint8_t>(0x80 | c), static_cast<uint8_t>(held[c]), 40};
            else
                second = {static_cast<uint8_t>(0x90 | c), static_cast<uint8_t>(held[c]), 0};
            held[c] = key;
        }
        for (int k = 0; k < 2; ++k) {
            // Message i + k at (i + k) ms after the first second, moved off
            // the card's tick it would fall on.
            tick = FILE_TICKS_PER_SECOND +
                   (uint64_t{i} + k) * FILE_TICKS_PER_SECOND / MESSAGES_PER_SECOND;
            if (tick % FILE_TICKS_PER_CARD_TICK == 0) ++tick;
            out.push_back({tick, k == 0 ? first : second});
        }
    }
    tick += FILE_TICKS_PER_CARD_TICK * 3;
    for (int c = 0; c < CHANNELS; ++c)
        if (held[c] >= 0)
            out.push_back(
                {tick, {static_cast<uint8_t>(0x80 | c), static_cast<uint8_t>(held[c]), 0}});
    return out;
}

int Write(const char* path, uint32_t seconds, uint32_t tempo) {
    if (tempo < 8 || tempo > 250) {
        std::fprintf(stderr, "dense_take: tempo %u is not 8 to 250\n", tempo);
        return 2;
    }
    const uint32_t usPerQuarter = 60'000'000 / tempo;
    Bytes body = {0x00,
                  0xFF,
                  0x51,
                  0x03,
                  static_cast<uint8_t>(usPerQuarter >> 16),
                  static_cast<uint8_t>(usPerQuarter >> 8),
                  static_cast<uint8_t>(usPerQuarter)};
    uint64_t last = 0;
    uint8_t status = 0;
    for (const Message& m : DenseMessages(seconds)) {
        PutVlq(body, static_cast<uint32_t>(m.tick - last));
        last = m.tick;
        // Running status within the file as well.
        size_t from = m.bytes[0] == status ? 1 : 0;
        status = m.bytes[0];
        body.insert(body.end(), m.bytes.begin() + static_cast<std::ptrdiff_t>(from), m.bytes.end());
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, DIVISION >> 8, DIVISION & 0xFF};
    PutChunk(file, body);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    if (!out) {
        std::fprintf(stderr, "dense_take: cannot write %s\n", path);
        return 2;
    }
    return 0;
}

int MessageLength(uint8_t status) {
    const uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
}

// A format-0 file's channel messages, running status expanded.
bool ReadFile(const char* path, std::vector<Message>& out) {
    std::ifstream in(path, std::ios::binary);
    const Bytes f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (f.size() < 22 || f[9] != 0 || f[12] != DIVISION >> 8 || f[13] != (DIVISION & 0xFF))
        return false;
    size_t at = 22;  // past the header and the track's tag and length
    uint64_t tick = 0;
    uint8_t status = 0;
    auto vlq = [&](uint64_t& value) {
        value = 0;
        for (int i = 0; i < 4 && at < f.size(); ++i) {
            const uint8_t b = f[at++];
            value = value << 7 | (b & 0x7F);
            if ((b & 0x80) == 0) return true;
        }
        return false;
    };
    while (at < f.size()) {
        uint64_t delta = 0;
        if (!vlq(delta)) return false;
        tick += delta;
        if (at >= f.size()) return false;
        if (f[at] == 0xFF) {
            if (at + 1 >= f.size()) return false;
            const uint8_t type = f[at + 1];
            at += 2;
            uint64_t length = 0;
            if (!vlq(length)) return false;
            at += length;
            if (type == 0x2F) return true;
            continue;
        }
        if (f[at] & 0x80) status = f[at++];
        if (status < 0x80 || status >= 0xF0) return false;
        Message m{tick, {status}};
        for (int i = 1; i < MessageLength(status); ++i) {
            if (at >= f.size()) return false;
            m.bytes.push_back(f[at++]);
        }
        out.push_back(m);
    }
    return false;
}

Bytes HexBytes(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        out.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
    return out;
}

// The messages of one track of a dump with their ticks from the take's start.
bool ReadDump(const char* path, int track, std::vector<Message>& out) {
    std::ifstream in(path);
    if (!in) return false;
    const std::string wanted = "track " + std::to_string(track);
    bool inTrack = false, found = false;
    uint64_t tick = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("track ", 0) == 0) {
            inTrack = line == wanted;
            found = found || inTrack;
            continue;
        }
        if (!inTrack) continue;
        if (line == "  end") inTrack = false;
        if (line.rfind("    ", 0) != 0) continue;
        const Bytes item = HexBytes(line);
        if (item.empty()) continue;
        if (item[0] == 0xF8) {
            tick += OVERFLOW_TICKS;
            continue;
        }
        tick += item[0];
        if (item.size() > 1 && item[1] >= 0x80 && item[1] < 0xF0)
            out.push_back({tick, Bytes(item.begin() + 1, item.end())});
    }
    return found;
}

std::string Hex(const Bytes& bytes) {
    std::string s;
    char b[4];
    for (uint8_t x : bytes) {
        std::snprintf(b, sizeof b, "%s%02X", s.empty() ? "" : " ", x);
        s += b;
    }
    return s;
}

int Compare(const char* smfPath, const char* dumpPath, int track, int64_t start) {
    std::vector<Message> played, taken;
    if (!ReadFile(smfPath, played)) {
        std::fprintf(stderr, "dense_take: cannot read %s\n", smfPath);
        return 2;
    }
    if (!ReadDump(dumpPath, track, taken)) {
        std::fprintf(stderr, "dense_take: no track %d in %s\n", track, dumpPath);
        return 2;
    }
    for (Message& m : played) {
        if ((m.bytes[0] & 0xF0) == 0x80)
            m.bytes = {static_cast<uint8_t>(0x90 | (m.bytes[0] & 0x0F)), m.bytes[1], 0};
        m.tick /= FILE_TICKS_PER_CARD_TICK;
    }
    if (played.empty() || taken.empty()) {
        std::printf("played %zu messages, took %zu\n", played.size(), taken.size());
        return played.size() == taken.size() ? 0 : 1;
    }
    const int64_t offset =
        static_cast<int64_t>(taken[0].tick) - static_cast<int64_t>(played[0].tick);
    for (size_t i = 0; i < played.size() && i < taken.size(); ++i) {
        const int64_t off =
            static_cast<int64_t>(taken[i].tick) - static_cast<int64_t>(played[i].tick);
        if (taken[i].bytes != played[i].bytes || off != offset) {
            std::printf(
                "message %zu: played %s at tick %llu, took %s at tick %llu (offset %lld, not "
                "%lld)\n",
                i, Hex(played[i].bytes).c_str(), static_cast<unsigned long long>(played[i].tick),
                Hex(taken[i].bytes).c_str(), static_cast<unsigned long long>(taken[i].tick),
                static_cast<long long>(off), static_cast<long long>(offset));
            return 1;
        }
    }
    if (played.size() != taken.size()) {
        std::printf("played %zu messages, took %zu\n", played.size(), taken.size());
        return 1;
    }
    if (offset < start - 1 || offset > start + 1) {
        std::printf("the take starts %lld ticks off the file, not %lld\n",
                    static_cast<long long>(offset), static_cast<long long>(start));
        return 1;
    }
    std::printf("%zu messages, each on its tick (start offset %lld)\n", taken.size(),
                static_cast<long long>(offset));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "write" && (argc == 4 || argc == 5))
        return Write(argv[2], static_cast<uint32_t>(std::stoul(argv[3])),
                     argc == 5 ? static_cast<uint32_t>(std::stoul(argv[4])) : 120);
    if (command == "compare" && (argc == 5 || argc == 6))
        return Compare(argv[2], argv[3], std::stoi(argv[4]), argc == 6 ? std::stoll(argv[5]) : 0);
    std::fprintf(stderr,
                 "usage: dense_take write FILE.mid SECONDS [TEMPO]\n"
                 "       dense_take compare FILE.mid DUMP.txt TRACK [START]\n");
    return 2;
}
