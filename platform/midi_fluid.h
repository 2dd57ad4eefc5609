// A FluidSynth voice, the one the synth sink (midi_synth_render.cpp) and the
// wav sink render with: one sound font, 44.1 kHz stereo, 32 channels of
// which MIDI reaches the first 16, the card's click on the 17th. Not
// thread-safe: one thread drives a voice.
#pragma once

#include <fluidsynth.h>

#include <cstdint>
#include <string>

constexpr int FLUID_SAMPLE_RATE = 44100;
constexpr int FLUID_OUTPUT_CHANNELS = 2;

// The system's General MIDI sound font: the first readable one of a fixed
// list, or "" with the list named in lookedFor.
std::string DefaultSoundFont(std::string& lookedFor);
bool IsReadableFile(const std::string& path);
// A RIFF file of sound-font banks (SF2, SF3) or downloadable sounds.
bool LooksLikeASoundFont(const std::string& path);

class FluidVoice {
  public:
    FluidVoice() = default;
    FluidVoice(const FluidVoice&) = delete;
    FluidVoice& operator=(const FluidVoice&) = delete;
    ~FluidVoice();

    // Creates the synth and loads the sound font; false if it will not load.
    bool Load(const std::string& soundFont, int sampleRate = FLUID_SAMPLE_RATE);
    bool Loaded() const { return synth_ != nullptr; }
    // One complete MIDI message; system messages other than sysex and reset
    // mean nothing to a synth.
    void Apply(const uint8_t* message, int length);
    void Click(bool accent);
    // frameCount frames of interleaved 16-bit stereo (dithered, for a sound
    // device) or of interleaved float stereo, -1 to 1 (silence stays 0).
    void Render(int16_t* frames, int frameCount);
    void Render(float* frames, int frameCount);
    int SoundingVoices() const;

  private:
    void SetUpClickChannel();

    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    int soundFontId_ = FLUID_FAILED;
    int clickNote_ = -1;
};
