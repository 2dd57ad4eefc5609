// FluidSynth driven from the audio callback, each message at its frame.
#include "platform/midi_synth_render.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double SYNTH_GAIN = 0.5;

// The click plays on a channel no MIDI message can address: the synth has
// 32 channels, MIDI reaches the first 16. GM drum kit, wood blocks.
constexpr int SYNTH_CHANNELS = 32;
constexpr int CLICK_CHANNEL = 16;
constexpr int DRUM_BANK = 128;
constexpr int CLICK_NOTE_ACCENT = 76;  // hi wood block
constexpr int CLICK_NOTE = 77;         // low wood block
constexpr int CLICK_VELOCITY_ACCENT = 127;
constexpr int CLICK_VELOCITY = 96;

constexpr uint8_t MIDI_NOTE_OFF = 0x80;
constexpr uint8_t MIDI_NOTE_ON = 0x90;
constexpr uint8_t MIDI_KEY_PRESSURE = 0xA0;
constexpr uint8_t MIDI_CONTROL_CHANGE = 0xB0;
constexpr uint8_t MIDI_PROGRAM_CHANGE = 0xC0;
constexpr uint8_t MIDI_CHANNEL_PRESSURE = 0xD0;
constexpr uint8_t MIDI_PITCH_BEND = 0xE0;
constexpr uint8_t MIDI_SYSEX = 0xF0;
constexpr uint8_t MIDI_SYSEX_END = 0xF7;
constexpr uint8_t MIDI_SYSTEM_RESET = 0xFF;

// A buffer no louder than this (of 32767), with no voice sounding, has died
// away: -84 dBFS, below hearing; stopping there makes no click.
constexpr int SILENT_PEAK = 2;

}  // namespace

SynthRenderer::~SynthRenderer() {
    if (synth_) delete_fluid_synth(synth_);
    if (settings_) delete_fluid_settings(settings_);
}

bool SynthRenderer::Load(const std::string& soundFont, int sampleRate) {
    settings_ = new_fluid_settings();
    if (!settings_) return false;
    sampleRate_ = static_cast<uint32_t>(sampleRate);
    asleepSinceNs_.store(MonotonicNs(), std::memory_order_release);  // nothing has sounded yet
    fluid_settings_setnum(settings_, "synth.sample-rate", sampleRate);
    fluid_settings_setint(settings_, "synth.midi-channels", SYNTH_CHANNELS);
    fluid_settings_setnum(settings_, "synth.gain", SYNTH_GAIN);
    synth_ = new_fluid_synth(settings_);
    if (!synth_) return false;
    soundFontId_ = fluid_synth_sfload(synth_, soundFont.c_str(), 1);
    if (soundFontId_ == FLUID_FAILED) return false;
    SetUpClickChannel();
    return true;
}

void SynthRenderer::Push(int64_t dueNs, const uint8_t* message, int length) {
    if (length > 0) Put(0, dueNs, message, length);
}

void SynthRenderer::PushClick(int64_t dueNs, bool accent) {
    const uint8_t flag = accent ? 1 : 0;
    Put(RECORD_CLICK, dueNs, &flag, 1);
}

void SynthRenderer::Put(uint16_t kind, int64_t dueNs, const uint8_t* bytes, int length) {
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
        if (place.kind == PeriodPlace::Kind::LATER) break;
        const int at = std::max(done, static_cast<int>(place.offset));
        RenderFrames(frames, done, at);
        done = at;
        const int length = size & MAX_RECORD_BYTES;
        Peek(tail + HEADER_BYTES, scratch_, static_cast<size_t>(length));
        tail += HEADER_BYTES + static_cast<size_t>(length);
        asleep_.store(false, std::memory_order_release);
        if (size & RECORD_CLICK)
            PlayClick(scratch_[0] != 0);
        else
            Apply(scratch_, length);
    }
    tail_.store(tail, std::memory_order_release);
    RenderFrames(frames, done, frameCount);
    renderedFrames_ += period;
    if (Asleep() || fluid_synth_get_active_voice_count(synth_) > 0) return;
    int peak = 0;
    for (int i = 0; i < 2 * frameCount; ++i) peak = std::max(peak, std::abs(int{frames[i]}));
    if (peak > SILENT_PEAK) return;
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
    fluid_synth_write_s16(synth_, to - from, at, 0, 2, at, 1, 2);
}

void SynthRenderer::Apply(const uint8_t* m, int length) {
    uint8_t status = m[0];
    int channel = status & 0x0F;
    int d1 = length > 1 ? m[1] : 0;
    int d2 = length > 2 ? m[2] : 0;
    switch (status & 0xF0) {
        case MIDI_NOTE_OFF:
            if (length >= 3) fluid_synth_noteoff(synth_, channel, d1);
            break;
        case MIDI_NOTE_ON:
            if (length >= 3) {
                if (d2 == 0)
                    fluid_synth_noteoff(synth_, channel, d1);
                else
                    fluid_synth_noteon(synth_, channel, d1, d2);
            }
            break;
        case MIDI_KEY_PRESSURE:
            if (length >= 3) fluid_synth_key_pressure(synth_, channel, d1, d2);
            break;
        case MIDI_CONTROL_CHANGE:
            if (length >= 3) fluid_synth_cc(synth_, channel, d1, d2);
            break;
        case MIDI_PROGRAM_CHANGE:
            if (length >= 2) fluid_synth_program_change(synth_, channel, d1);
            break;
        case MIDI_CHANNEL_PRESSURE:
            if (length >= 2) fluid_synth_channel_pressure(synth_, channel, d1);
            break;
        case MIDI_PITCH_BEND:
            if (length >= 3) fluid_synth_pitch_bend(synth_, channel, d1 | (d2 << 7));
            break;
        default:
            if (status == MIDI_SYSEX && length >= 2) {
                int end = m[length - 1] == MIDI_SYSEX_END ? length - 1 : length;
                fluid_synth_sysex(synth_, reinterpret_cast<const char*>(m + 1), end - 1, nullptr,
                                  nullptr, nullptr, 0);
            } else if (status == MIDI_SYSTEM_RESET) {
                fluid_synth_system_reset(synth_);
                SetUpClickChannel();
            }
            break;  // clock, start, stop and the rest mean nothing to a synth
    }
}

void SynthRenderer::SetUpClickChannel() {
    fluid_synth_set_channel_type(synth_, CLICK_CHANNEL, CHANNEL_TYPE_DRUM);
    fluid_synth_program_select(synth_, CLICK_CHANNEL, soundFontId_, DRUM_BANK, 0);
    clickNote_ = -1;
}

void SynthRenderer::PlayClick(bool accent) {
    if (clickNote_ >= 0) fluid_synth_noteoff(synth_, CLICK_CHANNEL, clickNote_);
    clickNote_ = accent ? CLICK_NOTE_ACCENT : CLICK_NOTE;
    fluid_synth_noteon(synth_, CLICK_CHANNEL, clickNote_,
                       accent ? CLICK_VELOCITY_ACCENT : CLICK_VELOCITY);
}
