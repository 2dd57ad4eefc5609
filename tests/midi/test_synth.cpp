// The synth sink: it opens and takes messages whether or not there is
// sound, and with the disk audio driver it is heard.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "midi_test_util.h"
#include "platform/midi_port.h"
#include "platform/midi_sinks.h"

namespace {

constexpr const char* GM_SOUND_FONT = "/usr/share/sounds/sf2/TimGM6mb.sf2";

bool HaveSoundFont() {
    return std::filesystem::exists(GM_SOUND_FONT);
}

// A short phrase: program, controller, bend, pressure, sysex, notes, clicks.
void Play(MidiOutSink& sink) {
    const std::vector<std::vector<uint8_t>> messages = {
        {0xC0, 0x00},
        {0xB0, 0x07, 0x7F},
        {0xE0, 0x00, 0x40},
        {0xD0, 0x40},
        {0xA0, 0x3C, 0x20},
        {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
        {0x90, 0x3C, 0x7F},
        {0x99, 0x24, 0x7F},
        {0xF8},
        {0xFA},
        {0x90, 0x40, 0x00},
        {0xB0, 0x40},  // cut short: ignored
        {0xFF},
        {0x90, 0x43, 0x7F},
    };
    for (const std::vector<uint8_t>& m : messages)
        sink.Send({}, m.data(), static_cast<int>(m.size()));
    sink.Click({}, true);
    sink.Click({}, false);
}

class SynthSink : public ::testing::Test {
  protected:
    void SetDriver(const char* driver) {
        const char* old = std::getenv("SDL_AUDIODRIVER");
        hadDriver_ = old != nullptr;
        if (old) oldDriver_ = old;
        setenv("SDL_AUDIODRIVER", driver, 1);
    }
    void TearDown() override {
        if (hadDriver_)
            setenv("SDL_AUDIODRIVER", oldDriver_.c_str(), 1);
        else
            unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }
    bool hadDriver_ = false;
    std::string oldDriver_;
};

TEST_F(SynthSink, OpensAndPlaysOnTheDummyDriver) {
    SetDriver("dummy");
    std::string error;
    std::unique_ptr<MidiOutSink> sink = OpenSynthSink("", true, error);
    ASSERT_NE(sink, nullptr) << error;
    Play(*sink);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sink->Flush();
}

TEST_F(SynthSink, WithoutAnAudioDeviceItGoesOnSilent) {
    SetDriver("no-such-driver");
    ::testing::internal::CaptureStderr();
    std::string error;
    std::unique_ptr<MidiOutSink> first = OpenSynthSink("", true, error);
    std::unique_ptr<MidiOutSink> second = OpenSynthSink("", true, error);
    std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(first, nullptr) << error;
    ASSERT_NE(second, nullptr) << error;
    Play(*first);
    // Once per process, whichever test got there first.
    size_t at = said.find("the synth is silent");
    if (at != std::string::npos) {
        EXPECT_NE(said.find("kalimboratron: no audio device ("), std::string::npos) << said;
        EXPECT_EQ(said.find("the synth is silent", at + 1), std::string::npos) << said;
    }
}

TEST_F(SynthSink, IsSilentOnTheSimulatedClock) {
    std::string error;
    std::unique_ptr<MidiOutSink> sink = OpenSynthSink("", false, error);
    ASSERT_NE(sink, nullptr) << error;
    Play(*sink);
}

TEST_F(SynthSink, ANamedSoundFontMustLoad) {
    std::string error;
    EXPECT_EQ(OpenSynthSink("/nonexistent-dir/none.sf2", true, error), nullptr);
    EXPECT_NE(error.find("/nonexistent-dir/none.sf2"), std::string::npos) << error;

    std::string notAFont = miditest::TempPath("font.sf2");
    miditest::WriteBytes(notAFont, {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'});
    SetDriver("dummy");
    EXPECT_EQ(OpenSynthSink(notAFont, true, error), nullptr);
    EXPECT_NE(error.find("not a sound font"), std::string::npos) << error;

    EXPECT_FALSE(OpenMidiOutSinks({"synth:/nonexistent-dir/none.sf2"}, error));
    EXPECT_NE(error.find("--midi-out synth:/nonexistent-dir/none.sf2"), std::string::npos) << error;
}

// SDL's disk driver writes what would have been played to a file, in real
// time: a note and a click must leave samples that are not silence.
TEST_F(SynthSink, IsHeardThroughTheDiskDriver) {
    if (!HaveSoundFont()) GTEST_SKIP() << "no " << GM_SOUND_FONT;
    std::string raw = miditest::TempPath("audio.raw");
    SetDriver("disk");
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    std::string error;
    std::unique_ptr<MidiOutSink> sink = OpenSynthSink(GM_SOUND_FONT, true, error);
    ASSERT_NE(sink, nullptr) << error;
    const uint8_t note[] = {0x90, 0x45, 0x7F};
    sink->Send({}, note, 3);
    sink->Click({}, true);
    // Generous: the driver keeps real time; wait for about a second of audio.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline &&
           (!std::filesystem::exists(raw) || std::filesystem::file_size(raw) < 44100 * 4))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sink.reset();
    std::vector<uint8_t> bytes = miditest::ReadBytes(raw);
    ASSERT_GE(bytes.size(), 44100u * 4) << "the disk driver wrote too little";
    int loud = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        int16_t sample = static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (sample > 500 || sample < -500) ++loud;
    }
    EXPECT_GT(loud, 1000);
}

}  // namespace
