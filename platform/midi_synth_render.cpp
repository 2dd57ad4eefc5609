// FluidSynth driven from the audio callback, each message at its frame.
#include "platform/midi_synth_render.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// A buffer no louder than this (of 32767), with no voice sounding, has died
// away: -84 dBFS, below hearing; stopping there makes no click.
constexpr int SILENT_PEAK = 2;

}  // namespace

bool SynthRenderer::Load(const std::string& soundFont, int sampleRate) {
    sampleRate_ = static_cast<uint32_t>(sampleRate);
    // The sink's keeper counts its idle time from this stamp, so it needs a real time even before
    // the first message.
    asleepSinceNs_.store(MonotonicNs(), std::memory_order_release);  // nothing has sounded yet
    return voice_.Load(soundFont, sampleRate);
}

void SynthRenderer::Push(int64_t dueNs, const uint8_t* message, int length) {
    if (length > 0) Put(0, dueNs, message, length);
}

void SynthRenderer::PushClick(int64_t dueNs, bool accent) {
    const uint8_t flag = accent ? 1 : 0;
    Put(RECORD_CLICK, dueNs, &flag, 1);
}

// Runs on the pushing thread, the sole writer of head_. Both counters only grow and are masked on
// access, so head - tail is the number of bytes in use. A three-byte message takes 10 + 3 = 13
// bytes.
void SynthRenderer::Put(uint16_t kind, int64_t dueNs, const uint8_t* bytes, int length) {
    // A longer length would spill into the click bit of the size field.
    if (length > MAX_RECORD_BYTES) return;
    const size_t head = head_.load(std::memory_order_relaxed);
    const size_t tail = tail_.load(std::memory_order_acquire);
    const size_t need = HEADER_BYTES + static_cast<size_t>(length);
    if (RING_BYTES - (head - tail) < need) return;  // the audio thread stalled: drop
    uint8_t header[HEADER_BYTES];
    const uint16_t size = static_cast<uint16_t>(kind | length);
    std::memcpy(header, &size, sizeof size);
    std::memcpy(header + sizeof size, &dueNs, sizeof dueNs);
    for (size_t i = 0; i < HEADER_BYTES; ++i) ring_[(head + i) & RING_MASK] = header[i];
    for (int i = 0; i < length; ++i) ring_[(head + HEADER_BYTES + i) & RING_MASK] = bytes[i];
    // Published last: the release pairs with the acquire in Render(), which therefore sees whole
    // records only.
    head_.store(head + need, std::memory_order_release);
}

void SynthRenderer::Peek(size_t at, uint8_t* to, size_t n) const {
    for (size_t i = 0; i < n; ++i) to[i] = ring_[(at + i) & RING_MASK];
}

void SynthRenderer::Render(int16_t* frames, int frameCount, int64_t seenNs) {
    const uint32_t period = static_cast<uint32_t>(frameCount);
    frameClock_.Observe(renderedFrames_, seenNs, sampleRate_);
    const uint32_t latency = SinkLatencyFrames(period, sampleRate_);
    size_t tail = tail_.load(std::memory_order_relaxed);
    // Read once, so a message pushed during this call waits for the next buffer.
    const size_t head = head_.load(std::memory_order_acquire);
    int done = 0;
    while (tail != head) {
        uint8_t header[HEADER_BYTES];
        Peek(tail, header, HEADER_BYTES);
        uint16_t size = 0;
        int64_t dueNs = 0;
        std::memcpy(&size, header, sizeof size);
        std::memcpy(&dueNs, header + sizeof size, sizeof dueNs);
        const PeriodPlace place =
            PlaceInPeriod(frameClock_.FrameAt(dueNs), latency, renderedFrames_, period);
        // Records leave in push order; one that is not due yet also holds back those behind it.
        if (place.kind == PeriodPlace::Kind::LATER) break;
        // Never steps back: after a message at frame 200, one placed at 150 also goes in at 200.
        const int at = std::max(done, static_cast<int>(place.offset));
        RenderFrames(frames, done, at);
        done = at;
        const int length = size & MAX_RECORD_BYTES;
        Peek(tail + HEADER_BYTES, scratch_, static_cast<size_t>(length));
        tail += HEADER_BYTES + static_cast<size_t>(length);
        // Cleared only after the gap before the message was filled, so that gap stays silent if
        // the synth was asleep.
        asleep_.store(false, std::memory_order_release);
        if (size & RECORD_CLICK)
            voice_.Click(scratch_[0] != 0);
        else
            voice_.Apply(scratch_, length);
    }
    // Hands the space back to Put() only once the records have been copied out.
    tail_.store(tail, std::memory_order_release);
    RenderFrames(frames, done, frameCount);
    renderedFrames_ += period;
    if (Asleep() || voice_.SoundingVoices() > 0) return;
    int peak = 0;
    // No voice sounds here, but an effect tail may; both channels of the whole buffer are checked.
    for (int i = 0; i < 2 * frameCount; ++i) peak = std::max(peak, std::abs(int{frames[i]}));
    if (peak > SILENT_PEAK) return;
    // Stored before the flag, so a thread that sees Asleep() also reads the matching time.
    asleepSinceNs_.store(seenNs, std::memory_order_release);
    asleep_.store(true, std::memory_order_release);
}

void SynthRenderer::RenderFrames(int16_t* frames, int from, int to) {
    if (to <= from) return;
    int16_t* at = frames + 2 * from;
    if (Asleep()) {
        std::memset(at, 0, sizeof(int16_t) * 2 * static_cast<size_t>(to - from));
        return;
    }
    voice_.Render(at, to - from);
}
