// The wav: MIDI OUT sink: what the card plays, rendered by the synth's voice
// (the same sound font) into a 44.1 kHz stereo 16-bit PCM WAV file whose
// sample 0 is machine time 0 and whose every message starts on the sample of
// its due time (in silence exactly on it; while the synth sounds, with
// FluidSynth's next block of 64 samples).
//
// Send() and Click() only note the message and its due time, so the card's
// thread never waits for the synth; the audio is rendered when the sink is
// flushed (at power-off), from the notes sorted by due time. On the
// simulated clock a song is therefore rendered as fast as the synth renders,
// whatever its length. Closing renders the release: until no voice sounds
// and the reverb has died away (a block no louder than SILENCE_PEAK), at most
// RELEASE_LIMIT_S.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/midi_fluid.h"
#include "platform/midi_sinks.h"

namespace {

constexpr int BYTES_PER_FRAME = FLUID_OUTPUT_CHANNELS * 2;
constexpr float SAMPLE_SCALE = 32767.0f;
constexpr int RENDER_BLOCK_FRAMES = 4096;
constexpr int RELEASE_BLOCK_FRAMES = 441;  // 10 ms
// FluidSynth renders in blocks of 64 frames and starts what it is given with
// its next block.
constexpr uint64_t FLUID_BLOCK_FRAMES = 64;
constexpr int RELEASE_LIMIT_S = 10;
// Below this the release counts as silent (about -80 dB).
constexpr int SILENCE_PEAK = 3;
constexpr uint32_t WAV_HEADER_BYTES = 44;
// A RIFF size is 32-bit: some 6.7 hours of audio.
constexpr uint64_t MAX_DATA_BYTES = 0xFFFFFFFFull - WAV_HEADER_BYTES;
// Room for hours of dense playing before the buffers ever grow.
constexpr size_t RESERVED_NOTES = 1u << 18;
constexpr size_t RESERVED_BYTES = 1u << 20;
constexpr int64_t NS_PER_S = 1'000'000'000;

struct Note {
    int64_t dueNs;
    uint32_t offset;  // into the message bytes
    uint32_t length;  // 0 for a click
    bool accent;
};

void PutLe(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

class WavSink : public MidiOutSink {
  public:
    WavSink(std::string path, FILE* file) : path_(std::move(path)), file_(file) {
        notes_.reserve(RESERVED_NOTES);
        bytes_.reserve(RESERVED_BYTES);
    }
    ~WavSink() override {
        if (voice_.Loaded()) {
            Flush();
            RenderRelease();
            WriteHeader();
        }
        if (std::fclose(file_) != 0) Fail();
    }
    bool Load(const std::string& soundFont) { return voice_.Load(soundFont); }
    bool WriteFirstHeader() {
        WriteHeader();
        return !failed_;
    }

    void Send(MidiStamp when, const uint8_t* message, int length) override {
        if (length <= 0) return;
        notes_.push_back({when.dueNs, static_cast<uint32_t>(bytes_.size()),
                          static_cast<uint32_t>(length), false});
        bytes_.insert(bytes_.end(), message, message + length);
    }
    void Click(MidiStamp when, bool accent) override {
        notes_.push_back({when.dueNs, 0, 0, accent});
    }
    // Renders everything noted so far and brings the header up to date.
    void Flush() override {
        std::stable_sort(notes_.begin(), notes_.end(),
                         [](const Note& a, const Note& b) { return a.dueNs < b.dueNs; });
        for (const Note& n : notes_) {
            const uint64_t frame = FrameAt(n.dueNs);
            if (frame > frames_) RenderFrames(frame - frames_);
            Wake();
            if (n.length == 0)
                voice_.Click(n.accent);
            else
                voice_.Apply(bytes_.data() + n.offset, static_cast<int>(n.length));
        }
        notes_.clear();
        bytes_.clear();
        WriteHeader();
        std::fflush(file_);
    }

  private:
    // The frame whose time is nearest to timeNs.
    static uint64_t FrameAt(int64_t timeNs) {
        if (timeNs <= 0) return 0;
        return static_cast<uint64_t>(
            (static_cast<__int128>(timeNs) * FLUID_SAMPLE_RATE + NS_PER_S / 2) / NS_PER_S);
    }

    // Renders count frames into the file. While the voice is asleep (no voice
    // sounds, the last block was silent and FluidSynth stopped at the end of
    // one of its blocks) the frames are silence without calling it, so that
    // the next message starts a fresh block of FluidSynth's on its own frame.
    void RenderFrames(uint64_t count) {
        uint8_t out[RENDER_BLOCK_FRAMES * BYTES_PER_FRAME];
        while (count > 0 && !failed_) {
            uint64_t n = std::min<uint64_t>(count, RENDER_BLOCK_FRAMES);
            const uint64_t intoBlock = voiceFrames_ % FLUID_BLOCK_FRAMES;
            if (quiet_ && intoBlock != 0) n = std::min(n, FLUID_BLOCK_FRAMES - intoBlock);
            if ((frames_ + n) * BYTES_PER_FRAME > MAX_DATA_BYTES) {
                Fail("the WAV file would pass 4 GB");
                return;
            }
            int peak = 0;
            if (asleep_) {
                std::memset(out, 0, n * BYTES_PER_FRAME);
            } else {
                voice_.Render(block_, static_cast<int>(n));
                voiceFrames_ += n;
                // To 16 bits without dither, so that silence is silent; WAV
                // samples are little-endian.
                for (uint64_t i = 0; i < n * FLUID_OUTPUT_CHANNELS; ++i) {
                    const long v = std::lrint(std::clamp(block_[i], -1.0f, 1.0f) * SAMPLE_SCALE);
                    peak = std::max(peak, static_cast<int>(v < 0 ? -v : v));
                    PutLe(out + 2 * i, static_cast<uint16_t>(static_cast<int16_t>(v)), 2);
                }
                quiet_ = voice_.SoundingVoices() == 0 && peak <= SILENCE_PEAK;
                asleep_ = quiet_ && voiceFrames_ % FLUID_BLOCK_FRAMES == 0;
            }
            if (std::fwrite(out, BYTES_PER_FRAME, n, file_) != n) Fail();
            frames_ += n;
            count -= n;
        }
    }

    void Wake() { asleep_ = quiet_ = false; }

    // After the last message: until the voice falls asleep, at most
    // RELEASE_LIMIT_S.
    void RenderRelease() {
        for (int block = 0; block < RELEASE_LIMIT_S * 100 && !failed_ && !asleep_; ++block)
            RenderFrames(RELEASE_BLOCK_FRAMES);
    }

    void WriteHeader() {
        if (failed_) return;
        const auto dataBytes = static_cast<uint32_t>(frames_ * BYTES_PER_FRAME);
        uint8_t h[WAV_HEADER_BYTES] = {'R', 'I', 'F', 'F', 0,   0,   0,   0, 'W', 'A', 'V',
                                       'E', 'f', 'm', 't', ' ', 0,   0,   0, 0,   0,   0,
                                       0,   0,   0,   0,   0,   0,   0,   0, 0,   0,   0,
                                       0,   0,   0,   'd', 'a', 't', 'a', 0, 0,   0,   0};
        PutLe(h + 4, WAV_HEADER_BYTES - 8 + dataBytes, 4);
        PutLe(h + 16, 16, 4);  // the size of the format chunk
        PutLe(h + 20, 1, 2);   // PCM
        PutLe(h + 22, FLUID_OUTPUT_CHANNELS, 2);
        PutLe(h + 24, FLUID_SAMPLE_RATE, 4);
        PutLe(h + 28, FLUID_SAMPLE_RATE * BYTES_PER_FRAME, 4);
        PutLe(h + 32, BYTES_PER_FRAME, 2);
        PutLe(h + 34, 16, 2);  // bits per sample
        PutLe(h + 40, dataBytes, 4);
        if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(h, 1, sizeof h, file_) != sizeof h ||
            std::fseek(file_, 0, SEEK_END) != 0)
            Fail();
    }

    void Fail(const char* why = nullptr) {
        if (failed_) return;
        failed_ = true;
        std::fprintf(stderr, "kalimboratron: cannot write the WAV file '%s': %s\n", path_.c_str(),
                     why ? why : std::strerror(errno));
    }

    std::string path_;
    FILE* file_;
    FluidVoice voice_;
    std::vector<Note> notes_;
    std::vector<uint8_t> bytes_;
    uint64_t frames_ = 0;       // in the file
    uint64_t voiceFrames_ = 0;  // rendered by FluidSynth
    bool quiet_ = false;
    bool asleep_ = true;  // nothing has sounded yet
    bool failed_ = false;
    float block_[RENDER_BLOCK_FRAMES * FLUID_OUTPUT_CHANNELS] = {};
};

}  // namespace

std::unique_ptr<MidiOutSink> OpenWavSink(const std::string& path, std::string& error) {
    std::string lookedFor;
    const std::string soundFont = DefaultSoundFont(lookedFor);
    if (soundFont.empty()) {
        error = "no GM sound font to render with (looked for " + lookedFor + ")";
        return nullptr;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return nullptr;
    }
    auto sink = std::make_unique<WavSink>(path, file);
    if (!sink->Load(soundFont)) {
        error = "cannot load the sound font '" + soundFont + "'";
        return nullptr;  // the sink closes the file: a WAV of no samples
    }
    if (!sink->WriteFirstHeader()) {
        error = "cannot write '" + path + "'";
        return nullptr;
    }
    return sink;
}
