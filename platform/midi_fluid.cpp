// A FluidSynth voice of the synth and wav sinks: settings, the sound font,
// MIDI messages into synth calls, and the card's click.
#include "platform/midi_fluid.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* DEFAULT_SOUND_FONTS[] = {
    "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "/usr/share/sounds/sf2/default-GM.sf2",
};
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

}  // namespace

// Returns the first candidate that opens. Each one that fails is added to lookedFor, so after an
// empty result it holds them all, joined by " and ", ready for an error message.
std::string DefaultSoundFont(std::string& lookedFor) {
    lookedFor.clear();
    for (const char* candidate : DEFAULT_SOUND_FONTS) {
        if (IsReadableFile(candidate)) return candidate;
        lookedFor += lookedFor.empty() ? "" : " and ";
        lookedFor += candidate;
    }
    return "";
}

bool IsReadableFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// A RIFF file starts with a four-byte tag, a four-byte size and a four-byte form type, so the type
// is at offset 8 and the size is not checked. A file shorter than 12 bytes is refused.
bool LooksLikeASoundFont(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char head[12] = {};
    size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return got == sizeof head && std::memcmp(head, "RIFF", 4) == 0 &&
           (std::memcmp(head + 8, "sfbk", 4) == 0 || std::memcmp(head + 8, "DLS ", 4) == 0);
}

// The synth goes first because it still refers to its settings.
FluidVoice::~FluidVoice() {
    if (synth_) delete_fluid_synth(synth_);
    if (settings_) delete_fluid_settings(settings_);
}

bool FluidVoice::Load(const std::string& soundFont, int sampleRate) {
    settings_ = new_fluid_settings();
    if (!settings_) return false;
    // The synth takes these values when it is created, so they must be set before new_fluid_synth.
    fluid_settings_setnum(settings_, "synth.sample-rate", sampleRate);
    fluid_settings_setint(settings_, "synth.midi-channels", SYNTH_CHANNELS);
    fluid_settings_setnum(settings_, "synth.gain", SYNTH_GAIN);
    synth_ = new_fluid_synth(settings_);
    if (synth_) soundFontId_ = fluid_synth_sfload(synth_, soundFont.c_str(), 1);
    if (soundFontId_ == FLUID_FAILED) {
        if (synth_) delete_fluid_synth(synth_);
        // With synth_ null, Apply and Click do nothing and Render gives silence. The settings stay
        // for the destructor to free.
        synth_ = nullptr;
        return false;
    }
    SetUpClickChannel();
    return true;
}

// Takes one whole message with its status byte in m[0]; running status is not handled. A message
// too short for its kind is ignored.
void FluidVoice::Apply(const uint8_t* m, int length) {
    if (!synth_ || length <= 0) return;
    uint8_t status = m[0];
    int channel = status & 0x0F;
    int d1 = length > 1 ? m[1] : 0;
    int d2 = length > 2 ? m[2] : 0;
    // The high nibble picks the channel messages. All system messages, 0xF0 to 0xFF, share one
    // nibble and land in default, where the full status byte is compared.
    switch (status & 0xF0) {
        case MIDI_NOTE_OFF:
            if (length >= 3) fluid_synth_noteoff(synth_, channel, d1);
            break;
        case MIDI_NOTE_ON:
            if (length >= 3) {
                // By MIDI convention a note-on with velocity 0 is a note-off.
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
            // The bend is 14 bits, low seven first: data bytes 0 and 64 give 0 | (64 << 7) = 8192,
            // the centre.
            if (length >= 3) fluid_synth_pitch_bend(synth_, channel, d1 | (d2 << 7));
            break;
        default:
            if (status == MIDI_SYSEX && length >= 2) {
                // The synth wants the body without the F0 and F7 around it. For F0 7E 7F 09 01 F7,
                // length is 6 and end is 5, so four bytes go from m + 1. Without a closing F7
                // everything after F0 goes.
                int end = m[length - 1] == MIDI_SYSEX_END ? length - 1 : length;
                fluid_synth_sysex(synth_, reinterpret_cast<const char*>(m + 1), end - 1, nullptr,
                                  nullptr, nullptr, 0);
            } else if (status == MIDI_SYSTEM_RESET) {
                fluid_synth_system_reset(synth_);
                // The reset also covers the click channel, so its drum kit has to be selected
                // again.
                SetUpClickChannel();
            }
            break;  // clock, start, stop and the rest mean nothing to a synth
    }
}

// Needs the soundFontId_ that Load obtained, so it runs after the font is loaded. A clickNote_ of
// -1 means there is no earlier click to end.
void FluidVoice::SetUpClickChannel() {
    fluid_synth_set_channel_type(synth_, CLICK_CHANNEL, CHANNEL_TYPE_DRUM);
    fluid_synth_program_select(synth_, CLICK_CHANNEL, soundFontId_, DRUM_BANK, 0);
    clickNote_ = -1;
}

void FluidVoice::Click(bool accent) {
    if (!synth_) return;
    // No timer ends a click; each one releases the one before it, which may have been the other
    // wood block.
    if (clickNote_ >= 0) fluid_synth_noteoff(synth_, CLICK_CHANNEL, clickNote_);
    clickNote_ = accent ? CLICK_NOTE_ACCENT : CLICK_NOTE;
    fluid_synth_noteon(synth_, CLICK_CHANNEL, clickNote_,
                       accent ? CLICK_VELOCITY_ACCENT : CLICK_VELOCITY);
}

void FluidVoice::Render(int16_t* frames, int frameCount) {
    if (!synth_) {
        std::memset(frames, 0, sizeof(int16_t) * FLUID_OUTPUT_CHANNELS * frameCount);
        return;
    }
    // Left and right share one buffer: left starts at index 0, right at 1, and both step by 2, so
    // left fills 0, 2, 4 and right 1, 3, 5.
    fluid_synth_write_s16(synth_, frameCount, frames, 0, 2, frames, 1, 2);
}

void FluidVoice::Render(float* frames, int frameCount) {
    if (!synth_) {
        std::memset(frames, 0, sizeof(float) * FLUID_OUTPUT_CHANNELS * frameCount);
        return;
    }
    fluid_synth_write_float(synth_, frameCount, frames, 0, 2, frames, 1, 2);
}

// Counts voices, not notes: one note may use several, and a released note counts until it has
// faded.
int FluidVoice::SoundingVoices() const {
    return synth_ ? fluid_synth_get_active_voice_count(synth_) : 0;
}
