// The synth MIDI sink: FluidSynth rendered into an SDL2 audio callback.
//
// Send() and Click() only copy the message into a lock-free ring; the audio
// callback drains the ring into the synth before it renders each buffer, so
// the scheduler thread never waits for the synth's lock while it renders,
// and FluidSynth is driven from one thread only.
#include <SDL.h>
#include <fluidsynth.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/midi_sinks.h"

namespace {

constexpr const char* DEFAULT_SOUND_FONTS[] = {
    "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "/usr/share/sounds/sf2/default-GM.sf2",
};
constexpr int SYNTH_SAMPLE_RATE = 44100;
constexpr int SYNTH_BUFFER_FRAMES = 512;  // 11.6 ms at 44.1 kHz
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

// Ring records: two bytes of header (length, and the top bit for a click),
// then the message. 64 KB holds seconds of dense playing.
constexpr size_t RING_BYTES = 1u << 16;
constexpr size_t RING_MASK = RING_BYTES - 1;
constexpr uint16_t RECORD_CLICK = 0x8000;
constexpr int MAX_RECORD_BYTES = 0x7FFF;

// Said once per process, however many machines a test starts.
std::atomic<bool> silenceReported{false};

void SaySilentOnce(const std::string& why) {
    if (!silenceReported.exchange(true))
        std::fprintf(stderr, "kalimboratron: %s; the synth is silent\n", why.c_str());
}

bool Readable(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// A RIFF file of sound-font banks (SF2, SF3) or downloadable sounds: checked
// here so that anything else gets our own one-line answer.
bool LooksLikeASoundFont(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char head[12] = {};
    size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return got == sizeof head && std::memcmp(head, "RIFF", 4) == 0 &&
           (std::memcmp(head + 8, "sfbk", 4) == 0 || std::memcmp(head + 8, "DLS ", 4) == 0);
}

class SynthSink : public MidiOutSink {
  public:
    SynthSink() = default;
    ~SynthSink() override {
        if (device_) {
            SDL_CloseAudioDevice(device_);
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
        if (synth_) delete_fluid_synth(synth_);
        if (settings_) delete_fluid_settings(settings_);
    }

    // Creates the synth and loads the sound font; false if it will not load.
    bool LoadSynth(const std::string& soundFont) {
        settings_ = new_fluid_settings();
        if (!settings_) return false;
        fluid_settings_setnum(settings_, "synth.sample-rate", SYNTH_SAMPLE_RATE);
        fluid_settings_setint(settings_, "synth.midi-channels", SYNTH_CHANNELS);
        fluid_settings_setnum(settings_, "synth.gain", SYNTH_GAIN);
        synth_ = new_fluid_synth(settings_);
        if (!synth_) return false;
        soundFontId_ = fluid_synth_sfload(synth_, soundFont.c_str(), 1);
        if (soundFontId_ == FLUID_FAILED) return false;
        SetUpClickChannel();
        return true;
    }

    // Opens the audio device; false (with the reason) when there is none.
    bool OpenAudio(std::string& why) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            why = SDL_GetError();
            return false;
        }
        SDL_AudioSpec want{};
        want.freq = SYNTH_SAMPLE_RATE;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = SYNTH_BUFFER_FRAMES;
        want.callback = AudioCallback;
        want.userdata = this;
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
        if (device_ == 0) {
            why = SDL_GetError();
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    void Send(MidiStamp, const uint8_t* message, int length) override {
        if (device_ && length > 0) Push(0, message, length);
    }
    void Click(MidiStamp, bool accent) override {
        uint8_t flag = accent ? 1 : 0;
        if (device_) Push(RECORD_CLICK, &flag, 1);
    }

  private:
    // One sender at a time (the card holds MachineLock), one reader (the
    // audio callback).
    void Push(uint16_t kind, const uint8_t* bytes, int length) {
        if (length > MAX_RECORD_BYTES) return;
        size_t head = head_.load(std::memory_order_relaxed);
        size_t tail = tail_.load(std::memory_order_acquire);
        size_t need = 2 + static_cast<size_t>(length);
        if (RING_BYTES - (head - tail) < need) return;  // the audio thread stalled: drop
        uint16_t header = static_cast<uint16_t>(kind | length);
        ring_[head & RING_MASK] = static_cast<uint8_t>(header);
        ring_[(head + 1) & RING_MASK] = static_cast<uint8_t>(header >> 8);
        for (int i = 0; i < length; ++i) ring_[(head + 2 + i) & RING_MASK] = bytes[i];
        head_.store(head + need, std::memory_order_release);
    }

    static void AudioCallback(void* user, Uint8* stream, int length) {
        static_cast<SynthSink*>(user)->Render(reinterpret_cast<int16_t*>(stream),
                                              length / static_cast<int>(2 * sizeof(int16_t)));
    }

    void Render(int16_t* frames, int frameCount) {
        size_t tail = tail_.load(std::memory_order_relaxed);
        size_t head = head_.load(std::memory_order_acquire);
        while (tail != head) {
            uint16_t header = static_cast<uint16_t>(ring_[tail & RING_MASK] |
                                                    (ring_[(tail + 1) & RING_MASK] << 8));
            int length = header & MAX_RECORD_BYTES;
            for (int i = 0; i < length; ++i) scratch_[i] = ring_[(tail + 2 + i) & RING_MASK];
            tail += 2 + static_cast<size_t>(length);
            if (header & RECORD_CLICK)
                PlayClick(scratch_[0] != 0);
            else
                Apply(scratch_, length);
        }
        tail_.store(tail, std::memory_order_release);
        fluid_synth_write_s16(synth_, frameCount, frames, 0, 2, frames, 1, 2);
    }

    void Apply(const uint8_t* m, int length) {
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
                    fluid_synth_sysex(synth_, reinterpret_cast<const char*>(m + 1), end - 1,
                                      nullptr, nullptr, nullptr, 0);
                } else if (status == MIDI_SYSTEM_RESET) {
                    fluid_synth_system_reset(synth_);
                    SetUpClickChannel();
                }
                break;  // clock, start, stop and the rest mean nothing to a synth
        }
    }

    void SetUpClickChannel() {
        fluid_synth_set_channel_type(synth_, CLICK_CHANNEL, CHANNEL_TYPE_DRUM);
        fluid_synth_program_select(synth_, CLICK_CHANNEL, soundFontId_, DRUM_BANK, 0);
        clickNote_ = -1;
    }

    void PlayClick(bool accent) {
        if (clickNote_ >= 0) fluid_synth_noteoff(synth_, CLICK_CHANNEL, clickNote_);
        clickNote_ = accent ? CLICK_NOTE_ACCENT : CLICK_NOTE;
        fluid_synth_noteon(synth_, CLICK_CHANNEL, clickNote_,
                           accent ? CLICK_VELOCITY_ACCENT : CLICK_VELOCITY);
    }

    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    int soundFontId_ = FLUID_FAILED;
    SDL_AudioDeviceID device_ = 0;
    int clickNote_ = -1;
    std::atomic<size_t> head_{0};
    std::atomic<size_t> tail_{0};
    uint8_t ring_[RING_BYTES] = {};
    uint8_t scratch_[MAX_RECORD_BYTES] = {};
};

}  // namespace

std::unique_ptr<MidiOutSink> OpenSynthSink(const std::string& soundFont, bool audible,
                                           std::string& error) {
    auto sink = std::make_unique<SynthSink>();
    std::string path = soundFont;
    if (path.empty()) {
        for (const char* candidate : DEFAULT_SOUND_FONTS) {
            if (Readable(candidate)) {
                path = candidate;
                break;
            }
        }
        if (path.empty()) {
            SaySilentOnce(std::string("no GM sound font (looked for ") + DEFAULT_SOUND_FONTS[0] +
                          " and " + DEFAULT_SOUND_FONTS[1] + ")");
            return sink;
        }
    } else if (!Readable(path)) {
        error = "cannot read the sound font '" + path + "'";
        return nullptr;
    }
    if (!soundFont.empty() && !LooksLikeASoundFont(path)) {
        error = "'" + path + "' is not a sound font";
        return nullptr;
    }
    if (!audible) return sink;  // nothing is heard: no need to load the font
    if (!sink->LoadSynth(path)) {
        if (!soundFont.empty()) {
            error = "'" + path + "' is not a sound font the synth can load";
            return nullptr;
        }
        SaySilentOnce("cannot load the sound font '" + path + "'");
        return std::make_unique<SynthSink>();
    }
    std::string why;
    if (!sink->OpenAudio(why)) {
        SaySilentOnce("no audio device (" + why + ")");
        return std::make_unique<SynthSink>();
    }
    return sink;
}
