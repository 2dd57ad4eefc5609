// The synth sink: it opens and takes messages whether or not there is
// sound, and with the disk audio driver it is heard.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "midi_test_util.h"
#include "platform/clock.h"
#include "platform/midi_frames.h"
#include "platform/midi_port.h"
#include "platform/midi_sinks.h"
#include "platform/midi_synth_render.h"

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

// The threads SDL runs for open audio devices (named once they run); the
// list is read again when a thread ended while it was read.
int AudioThreads() {
    for (;;) {
        int n = 0;
        std::error_code ended;
        for (std::filesystem::directory_iterator task("/proc/self/task", ended), end;
             !ended && task != end; task.increment(ended)) {
            std::ifstream comm(task->path() / "comm");
            std::string name;
            if (!(comm >> name)) ended = std::make_error_code(std::errc::no_such_process);
            if (name.rfind("SDLAudio", 0) == 0) ++n;
        }
        if (!ended) return n;
    }
}

template <typename Ready>
bool WaitFor(Ready ready, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return ready();
}

// A while after nothing sounds the synth closes its audio device, so that
// no thread of it wakes for every buffer; the next message opens it again
// and is heard (SDL's disk driver starts its file anew at each opening).
TEST_F(SynthSink, ClosesItsAudioDeviceWhileNothingSoundsAndOpensItForTheNextMessage) {
    if (!HaveSoundFont()) GTEST_SKIP() << "no " << GM_SOUND_FONT;
    std::string raw = miditest::TempPath("audio.raw");
    SetDriver("disk");
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    std::string error;
    std::unique_ptr<MidiOutSink> sink = OpenSynthSink(GM_SOUND_FONT, true, error);
    ASSERT_NE(sink, nullptr) << error;
    EXPECT_TRUE(WaitFor([] { return AudioThreads() == 1; }, std::chrono::seconds(10)));
    // Generous: the device closes 2 s after the synth fell silent.
    EXPECT_TRUE(WaitFor([] { return AudioThreads() == 0; }, std::chrono::seconds(30)));
    const uint8_t snare[] = {0x99, 0x26, 0x7F};
    sink->Send({MachineNowNs(), MachineNowNs()}, snare, 3);
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitFor([] { return AudioThreads() == 1; }, std::chrono::seconds(10)));
    EXPECT_TRUE(WaitFor([] { return AudioThreads() == 0; }, std::chrono::seconds(30)));
    // Open while it sounded and 2 s after.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2));
    int loud = 0;
    std::vector<uint8_t> bytes = miditest::ReadBytes(raw);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        int16_t sample = static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (sample > 500 || sample < -500) ++loud;
    }
    EXPECT_GT(loud, 100);
}

// The renderer on its own, fed by an audio device that asks for a buffer
// of 512 frames at 44.1 kHz exactly on time, from one origin.
constexpr int RATE = 44100;
constexpr int BUFFER = 512;
constexpr int64_t ORIGIN_NS = 1'000'000'000;
constexpr int64_t LATENCY = SinkLatencyFrames(BUFFER, RATE);

// When frame f of the output is asked for.
int64_t FrameNs(int64_t f) {
    return ORIGIN_NS + f * 1'000'000'000 / RATE;
}

struct Rendered {
    std::unique_ptr<SynthRenderer> renderer = std::make_unique<SynthRenderer>();
    std::vector<int16_t> out;  // stereo frames
    int64_t asleepAt = 0;      // the first frame rendered asleep after sounding

    bool Load() { return renderer->Load(GM_SOUND_FONT, RATE); }
    int64_t Frames() const { return static_cast<int64_t>(out.size()) / 2; }
    // Renders buffers until the output holds at least frames frames.
    void RenderTo(int64_t frames) {
        while (Frames() < frames) {
            int16_t buffer[2 * BUFFER];
            const int64_t first = Frames();
            const bool wasAsleep = renderer->Asleep();
            renderer->Render(buffer, BUFFER, FrameNs(first));
            out.insert(out.end(), buffer, buffer + 2 * BUFFER);
            if (!wasAsleep && renderer->Asleep()) asleepAt = Frames();
        }
    }
    // The first frame from from on that is not silence, or -1.
    int64_t FirstSound(int64_t from = 0) const {
        for (size_t i = static_cast<size_t>(2 * from); i < out.size(); ++i)
            if (out[i] != 0) return static_cast<int64_t>(i / 2);
        return -1;
    }
};

class Renderer : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HaveSoundFont()) GTEST_SKIP() << "no " << GM_SOUND_FONT;
    }
};

// Woken by a note, the synth starts it on the frame of its due time, one
// buffer and the lateness allowance later, wherever in a buffer that is:
// the sound begins the same few frames after it every time (the
// instrument's own first samples are silent).
TEST_F(Renderer, ANoteThatWakesTheSynthStartsOnTheFrameOfItsDueTime) {
    const uint8_t snare[] = {0x99, 0x26, 0x7F};
    std::vector<int64_t> delays;
    for (int64_t dueFrame : {4 * BUFFER, 5 * BUFFER + 100, 6 * BUFFER + 7, 7 * BUFFER + 511}) {
        Rendered r;
        ASSERT_TRUE(r.Load());
        EXPECT_TRUE(r.renderer->Asleep());
        r.RenderTo(2 * BUFFER);
        r.renderer->Push(FrameNs(dueFrame), snare, 3);
        r.RenderTo(dueFrame + LATENCY + 2 * BUFFER);
        delays.push_back(r.FirstSound() - (dueFrame + LATENCY));
    }
    for (int64_t delay : delays) {
        EXPECT_EQ(delay, delays[0]);
        EXPECT_GE(delay, 0);
        EXPECT_LE(delay, 8);
    }
}

// While it sounds, FluidSynth renders in blocks of 64 frames: a second note
// starts at the block boundary at or after its frame.
TEST_F(Renderer, ANoteWhileItSoundsStartsWithinABlockOfItsFrame) {
    const uint8_t first[] = {0x90, 0x3C, 0x60};
    const uint8_t second[] = {0x91, 0x48, 0x7F};
    const int64_t firstDue = 2 * BUFFER + 30, secondDue = 9 * BUFFER + 301;
    Rendered both, alone;
    ASSERT_TRUE(both.Load());
    ASSERT_TRUE(alone.Load());
    both.renderer->Push(FrameNs(firstDue), first, 3);
    both.renderer->Push(FrameNs(secondDue), second, 3);
    alone.renderer->Push(FrameNs(firstDue), first, 3);
    both.RenderTo(14 * BUFFER);
    alone.RenderTo(14 * BUFFER);
    int64_t differs = -1;
    for (size_t i = 0; i < both.out.size() && differs < 0; ++i)
        if (both.out[i] != alone.out[i]) differs = static_cast<int64_t>(i / 2);
    EXPECT_GE(differs, secondDue + LATENCY);
    EXPECT_LT(differs, secondDue + LATENCY + 64 + 2);
}

// When no voice sounds and the sound has died away the synth stops
// rendering; its output had already gone below hearing, so stopping makes
// no click. The next message starts it again, on its frame.
TEST_F(Renderer, StopsRenderingWhenNothingSoundsAndStartsAgainAtTheNextMessage) {
    const uint8_t on[] = {0x90, 0x3C, 0x7F}, off[] = {0x80, 0x3C, 0x00};
    Rendered r;
    ASSERT_TRUE(r.Load());
    r.renderer->Push(FrameNs(BUFFER), on, 3);
    r.renderer->Push(FrameNs(20 * BUFFER), off, 3);
    r.RenderTo(10 * BUFFER);
    EXPECT_FALSE(r.renderer->Asleep());
    r.RenderTo(20 * BUFFER + 10 * RATE);
    ASSERT_GT(r.asleepAt, 20 * BUFFER) << "it never stopped";
    int peak = 0;
    for (int64_t i = 2 * (r.asleepAt - BUFFER); i < 2 * r.asleepAt; ++i)
        peak = std::max(peak, std::abs(int{r.out[static_cast<size_t>(i)]}));
    EXPECT_LE(peak, 2);  // the last buffer it rendered: -84 dBFS at most
    for (size_t i = static_cast<size_t>(2 * r.asleepAt); i < r.out.size(); ++i)
        ASSERT_EQ(r.out[i], 0) << "frame " << i / 2;
    const int64_t again = r.Frames() + 3 * BUFFER + 200;
    r.renderer->Push(FrameNs(again), on, 3);
    r.RenderTo(again + LATENCY + 2 * BUFFER);
    EXPECT_FALSE(r.renderer->Asleep());
    EXPECT_GE(r.FirstSound(r.asleepAt), again + LATENCY);
    EXPECT_LE(r.FirstSound(r.asleepAt), again + LATENCY + 2);
}

}  // namespace
