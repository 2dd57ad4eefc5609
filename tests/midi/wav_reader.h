// Reading back a 16-bit PCM WAV file as the wav: sink writes it, for the
// tests: the header checked field by field, the samples interleaved.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace wavtest {

constexpr int RATE = 44100;

struct Wav {
    bool valid = false;
    int channels = 0, rate = 0, bits = 0;
    std::vector<int16_t> samples;  // interleaved
    size_t Frames() const { return channels ? samples.size() / channels : 0; }
    int Peak(size_t from, size_t to) const {
        int peak = 0;
        for (size_t i = from * channels; i < to * channels && i < samples.size(); ++i)
            peak = std::max(peak, std::abs(int(samples[i])));
        return peak;
    }
    // The first frame at or after from that is not silent.
    size_t FirstSound(size_t from = 0) const {
        for (size_t i = from * channels; i < samples.size(); ++i)
            if (samples[i] != 0) return i / channels;
        return Frames();
    }
};

inline uint32_t Le(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t{b[at + i]} << (8 * i);
    return v;
}

inline Wav ReadWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in),
                                 std::istreambuf_iterator<char>()};
    Wav wav;
    if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
        std::memcmp(b.data() + 8, "WAVEfmt ", 8) != 0 || std::memcmp(b.data() + 36, "data", 4) != 0)
        return wav;
    if (Le(b, 4, 4) != b.size() - 8 || Le(b, 40, 4) != b.size() - 44 || Le(b, 20, 2) != 1)
        return wav;
    wav.channels = static_cast<int>(Le(b, 22, 2));
    wav.rate = static_cast<int>(Le(b, 24, 4));
    wav.bits = static_cast<int>(Le(b, 34, 2));
    if (wav.channels == 0 || Le(b, 28, 4) != uint32_t(wav.rate * wav.channels * 2) ||
        Le(b, 32, 2) != uint32_t(wav.channels * 2))
        return wav;
    for (size_t i = 44; i + 1 < b.size(); i += 2)
        wav.samples.push_back(static_cast<int16_t>(Le(b, i, 2)));
    wav.valid = true;
    return wav;
}

// The frame nearest to a time in nanoseconds.
inline size_t FrameOf(int64_t timeNs) {
    return static_cast<size_t>((timeNs * RATE + 500'000'000) / 1'000'000'000);
}

}  // namespace wavtest
