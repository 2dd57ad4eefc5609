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

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/midi_frames.h"
#include "platform/midi_sinks.h"
#include "platform/midi_synth_render.h"

namespace {

constexpr int SYNTH_SAMPLE_RATE = FLUID_SAMPLE_RATE;
constexpr int SYNTH_BUFFER_FRAMES = 512;  // 11.6 ms at 44.1 kHz

// Said once per process, however many machines a test starts.
std::atomic<bool> silenceReported{false};

void SaySilentOnce(const std::string& why) {
    if (!silenceReported.exchange(true))
        std::fprintf(stderr, "kalimboratron: %s; the synth is silent\n", why.c_str());
}

// A while after the synth has fallen asleep the audio device is closed, so
// that its thread stops waking for every buffer; the next message opens it
// again (on SDL's dummy driver in well under a millisecond; that first
// message leaves as soon as the device plays).
constexpr int64_t CLOSE_AFTER_ASLEEP_NS = 2'000'000'000;

class SynthSink : public MidiOutSink {
  public:
    SynthSink() = default;
    ~SynthSink() override {
        if (keeper_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(keeperLock_);
                stop_ = true;
            }
            keeperTimer_.notify_all();
            Wake();
            keeper_.join();
        }
        CloseDevice();
        if (audioStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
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
        audioStarted_ = true;
        if (!OpenDevice(why)) return false;
        audible_ = true;
        keeper_ = std::thread([this] { Keep(); });
        return true;
    }

    void Send(MidiStamp when, const uint8_t* message, int length) override {
        if (!audible_) return;
        renderer_->Push(MonotonicDueNs(when.dueNs), message, length);
        if (!deviceOpen_.load(std::memory_order_acquire)) Wake();
    }
    void Click(MidiStamp when, bool accent) override {
        if (!audible_) return;
        renderer_->PushClick(MonotonicDueNs(when.dueNs), accent);
        if (!deviceOpen_.load(std::memory_order_acquire)) Wake();
    }

  private:
    static void AudioCallback(void* user, Uint8* stream, int length) {
        const int64_t seenNs = MonotonicNs();
        auto* self = static_cast<SynthSink*>(user);
        const bool wasAsleep = self->renderer_->Asleep();
        self->renderer_->Render(reinterpret_cast<int16_t*>(stream),
                                length / static_cast<int>(2 * sizeof(int16_t)), seenNs);
        if (!wasAsleep && self->renderer_->Asleep()) self->Wake();
    }

    bool OpenDevice(std::string& why) {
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
            return false;
        }
        deviceOpen_.store(true, std::memory_order_release);
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    void CloseDevice() {
        if (device_ == 0) return;
        deviceOpen_.store(false, std::memory_order_release);
        SDL_CloseAudioDevice(device_);  // its thread has ended on return
        device_ = 0;
    }

    // The card's thread and the audio thread wake the keeper without
    // waiting for anything.
    void Wake() {
        wakes_.fetch_add(1, std::memory_order_release);
        wakes_.notify_one();
    }

    // The keeper's thread: closes the device a while after the synth fell
    // asleep, opens it again when a message waits.
    void Keep() {
        for (;;) {
            const uint32_t seen = wakes_.load(std::memory_order_acquire);
            {
                std::lock_guard<std::mutex> lock(keeperLock_);
                if (stop_) return;
            }
            if (device_ != 0) {
                if (!renderer_->Asleep() || renderer_->Pending()) {
                    wakes_.wait(seen, std::memory_order_acquire);
                    continue;
                }
                const int64_t left =
                    renderer_->AsleepSinceNs() + CLOSE_AFTER_ASLEEP_NS - MonotonicNs();
                if (left > 0) {
                    std::unique_lock<std::mutex> lock(keeperLock_);
                    keeperTimer_.wait_for(lock, std::chrono::nanoseconds(left),
                                          [this] { return stop_; });
                    continue;
                }
                CloseDevice();
                continue;
            }
            if (renderer_->Pending()) {
                renderer_->RestartFrameClock();
                std::string why;
                if (!OpenDevice(why)) {
                    SaySilentOnce("the audio device cannot be opened again (" + why + ")");
                    audible_ = false;
                    return;
                }
                continue;
            }
            wakes_.wait(seen, std::memory_order_acquire);
        }
    }

    std::unique_ptr<SynthRenderer> renderer_;
    SDL_AudioDeviceID device_ = 0;  // the keeper's once it runs
    bool audioStarted_ = false;
    std::atomic<bool> audible_{false};
    std::atomic<bool> deviceOpen_{false};
    std::atomic<uint32_t> wakes_{0};
    std::thread keeper_;
    std::mutex keeperLock_;
    std::condition_variable keeperTimer_;
    bool stop_ = false;  // under keeperLock_
};

}  // namespace

std::unique_ptr<MidiOutSink> OpenSynthSink(const std::string& soundFont, bool audible,
                                           std::string& error) {
    auto sink = std::make_unique<SynthSink>();
    std::string path = soundFont;
    if (path.empty()) {
        std::string lookedFor;
        path = DefaultSoundFont(lookedFor);
        if (path.empty()) {
            SaySilentOnce("no GM sound font (looked for " + lookedFor + ")");
            return sink;
        }
    } else if (!IsReadableFile(path)) {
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
