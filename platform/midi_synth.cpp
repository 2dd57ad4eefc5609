// The synth MIDI sink: FluidSynth rendered into an SDL2 audio callback
// (midi_synth_render.h), each message at the sample of its due time.
//
// Send() and Click() only copy the message into a lock-free ring; the audio
// callback drains the ring into the synth as it renders each buffer, so the
// scheduler thread never waits for the synth while it renders, and
// FluidSynth is driven from one thread only. When nothing sounds the
// callback writes silence without calling FluidSynth, until the next
// message.
#include <SDL.h>
#include <fluidsynth.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/midi_frames.h"
#include "platform/midi_sinks.h"
#include "platform/midi_synth_render.h"

namespace {

constexpr const char* DEFAULT_SOUND_FONTS[] = {
    "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "/usr/share/sounds/sf2/default-GM.sf2",
};
constexpr int SYNTH_SAMPLE_RATE = 44100;
constexpr int SYNTH_BUFFER_FRAMES = 512;  // 11.6 ms at 44.1 kHz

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
    }

    // Creates the synth and loads the sound font; false if it will not load.
    bool LoadSynth(const std::string& soundFont) {
        renderer_ = std::make_unique<SynthRenderer>();
        return renderer_->Load(soundFont, SYNTH_SAMPLE_RATE);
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

    void Send(MidiStamp when, const uint8_t* message, int length) override {
        if (device_) renderer_->Push(MonotonicDueNs(when.dueNs), message, length);
    }
    void Click(MidiStamp when, bool accent) override {
        if (device_) renderer_->PushClick(MonotonicDueNs(when.dueNs), accent);
    }

  private:
    static void AudioCallback(void* user, Uint8* stream, int length) {
        const int64_t seenNs = MonotonicNs();
        static_cast<SynthSink*>(user)->renderer_->Render(
            reinterpret_cast<int16_t*>(stream), length / static_cast<int>(2 * sizeof(int16_t)),
            seenNs);
    }

    std::unique_ptr<SynthRenderer> renderer_;
    SDL_AudioDeviceID device_ = 0;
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
