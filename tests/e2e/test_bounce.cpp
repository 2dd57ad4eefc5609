// A MIDI file bounced to audio from the command line (scripts/bounce.sh):
// imported, played by the program on the simulated clock, rendered by the
// wav: sink. The WAV is silent before the note and sounds from it.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e_support.h"
#include "tests/midi/wav_reader.h"

namespace {

// One 4/4 bar at 120 bpm: middle C on beat 3 (1 s in) for a quarter.
const std::vector<uint8_t> ONE_NOTE = {
    'M',  'T',  'h',  'd',  0,    0,    0,    6,
    0,    0,    0,    1,    0,    120,             // format 0, one track, 120 a quarter
    'M',  'T',  'r',  'k',  0,    0,    0,    20,  // 20 bytes of events
    0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,      // 500,000 µs a quarter
    0x81, 0x70, 0x90, 60,   100,                   // tick 240
    0x78, 0x80, 60,   64,                          // tick 360
    0x78, 0xFF, 0x2F, 0x00,                        // tick 480
};

// The times (µs) of the log's lines that start with these bytes, and of its last line.
std::vector<long long> TimesOf(const std::string& log, const std::string& prefix, long long& last) {
    std::vector<long long> times;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.find('#') != std::string::npos) continue;
        const size_t space = line.find(' ');
        const long long t = std::stoll(line.substr(0, space));
        last = t;
        if (line.compare(space + 1, prefix.size(), prefix) == 0) times.push_back(t);
    }
    return times;
}

// The wav: sink loads FluidSynth's sound font, which uses OpenMP threads.
class Bounce : public EndToEndTest {
  protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        const std::string tsan = std::string("suppressions=") + SOURCE_DIR + "/tests/tsan.supp";
        setenv("TSAN_OPTIONS", tsan.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TSAN_OPTIONS");
        EndToEndTest::TearDown();
    }
};

TEST_F(Bounce, AOneNoteFileBecomesAWavSilentBeforeTheNoteAndSoundingFromIt) {
    {
        std::ofstream out(dir / "one.mid", std::ios::binary);
        out.write(reinterpret_cast<const char*>(ONE_NOTE.data()), std::streamsize(ONE_NOTE.size()));
    }
    const fs::path wav = dir / "one.wav", log = dir / "midi.log";
    RunResult r =
        RunCommand(std::string("KALIMBORATRON=") + KALIMBORATRON + " KALTOOL=" + KALTOOL + " " +
                       SOURCE_DIR + "/scripts/bounce.sh " + (dir / "one.mid").string() + " " +
                       wav.string() + " --midi-out log:" + log.string(),
                   dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    long long lastUs = 0;
    const std::vector<long long> on = TimesOf(ReadFile(log), "90 3C 64", lastUs);
    ASSERT_EQ(on.size(), 1u);
    const std::vector<long long> off = TimesOf(ReadFile(log), "90 3C 00", lastUs);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_NEAR(off[0] - on[0], 500000, 10);

    const wavtest::Wav audio = wavtest::ReadWav(wav.string());
    ASSERT_TRUE(audio.valid);
    const size_t noteFrame = wavtest::FrameOf(on[0] * 1000);
    const size_t within5ms = wavtest::FrameOf(5'000'000);
    EXPECT_EQ(audio.Peak(0, noteFrame), 0);
    EXPECT_LE(audio.FirstSound(), noteFrame + within5ms);
    EXPECT_GE(audio.FirstSound() + within5ms, noteFrame);
    EXPECT_GT(audio.Peak(noteFrame, noteFrame + wavtest::FrameOf(100'000'000)), 1000);
    // The song's length (its last message) and the release, silent at its end.
    const size_t lastFrame = wavtest::FrameOf(lastUs * 1000);
    EXPECT_GT(audio.Frames(), lastFrame);
    EXPECT_LT(audio.Frames(), lastFrame + wavtest::FrameOf(5'000'000'000));
    EXPECT_LE(audio.Peak(audio.Frames() - wavtest::FrameOf(10'000'000), audio.Frames()), 3);
    EXPECT_GT(audio.Peak(wavtest::FrameOf(off[0] * 1000), audio.Frames()),
              0);  // the release sounds
}

}  // namespace
