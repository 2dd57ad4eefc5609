// The PC speaker: a square wave through SDL2 audio on the real clock,
// silent on the simulated clock; every tone is reported to the listeners.
#include "platform/speaker.h"

#include <SDL.h>

#include <cstdio>
#include <vector>

#include "platform/clock.h"

namespace {

// Plays tones by queueing generated samples on an SDL audio device. SpeakerTone tells the
// listeners first, then queues the wave if the clock is the real one, and last lets the duration
// pass in Delay. The device is opened on first need, and its handle, the failure flag and the
// listeners share one record.
constexpr int MAX_TONE_LISTENERS = 4;
constexpr int SPEAKER_SAMPLE_RATE = 22050;
constexpr int16_t SPEAKER_AMPLITUDE = 6000;

struct SpeakerState {
    ToneListener listeners[MAX_TONE_LISTENERS] = {};
    int listenerCount = 0;
    SDL_AudioDeviceID device = 0;
    // Set when opening fails and not cleared here, so the message is printed once and later tones
    // just pass their time.
    bool audioFailed = false;
};

SpeakerState speakerState;

void OpenAudio() {
    if (speakerState.device != 0 || speakerState.audioFailed) return;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        speakerState.audioFailed = true;
        std::fprintf(stderr, "kalimboratron: no audio for the speaker: %s\n", SDL_GetError());
        return;
    }
    SDL_AudioSpec want{};
    want.freq = SPEAKER_SAMPLE_RATE;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;
    speakerState.device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (speakerState.device == 0) {
        speakerState.audioFailed = true;
        std::fprintf(stderr, "kalimboratron: no audio for the speaker: %s\n", SDL_GetError());
        return;
    }
    // SDL opens a device paused; without this call the queued samples would stay unheard.
    SDL_PauseAudioDevice(speakerState.device, 0);
}

void QueueSquareWave(uint32_t frequencyHz, uint32_t durationMs) {
    OpenAudio();
    if (speakerState.device == 0 || frequencyHz == 0) return;
    size_t samples = size_t{SPEAKER_SAMPLE_RATE} * durationMs / 1000;
    std::vector<int16_t> wave(samples);
    // Samples per half wave: 440 Hz gives 22050 / 880 = 25. Above 11025 Hz the quotient is 0, and
    // the minimum of 1 keeps the loop from dividing by zero.
    uint32_t halfPeriod = std::max<uint32_t>(1, SPEAKER_SAMPLE_RATE / (2 * frequencyHz));
    for (size_t i = 0; i < samples; ++i)
        wave[i] = ((i / halfPeriod) % 2) ? SPEAKER_AMPLITUDE : -SPEAKER_AMPLITUDE;
    SDL_QueueAudio(speakerState.device, wave.data(),
                   static_cast<uint32_t>(wave.size() * sizeof(int16_t)));
}

}  // namespace

// A frequency of 0 works as a rest: it is reported and takes its time, but no samples are queued.
void SpeakerTone(uint32_t frequencyHz, uint32_t durationMs) {
    for (int i = 0; i < speakerState.listenerCount; ++i)
        speakerState.listeners[i](MachineNowNs(), frequencyHz, durationMs);
    if (CurrentClockMode() == ClockMode::REAL) QueueSquareWave(frequencyHz, durationMs);
    Delay(durationMs);
}

void AddToneListener(ToneListener listener) {
    // When the table is full, a further listener is ignored.
    if (speakerState.listenerCount < MAX_TONE_LISTENERS)
        speakerState.listeners[speakerState.listenerCount++] = listener;
}

void ClearToneListeners() {
    speakerState.listenerCount = 0;
}
