// The wav: sink: a WAV file of what the card played, each message on the
// sample of its due time, with the release after the last.
#include <gtest/gtest.h>

#include "midi_test_util.h"
#include "platform/midi_port.h"
#include "platform/midi_sinks.h"
#include "wav_reader.h"

namespace {

using wavtest::FrameOf;
using wavtest::RATE;
using wavtest::ReadWav;
using wavtest::Wav;

constexpr int64_t MS = 1'000'000;

void Send(MidiOutSink& sink, int64_t dueNs, std::vector<uint8_t> message) {
    // A message leaves a little after its due time on the real clock; the
    // file follows the due time.
    sink.Send({dueNs, dueNs + 3 * MS}, message.data(), static_cast<int>(message.size()));
}

}  // namespace

TEST(WavSink, EachMessageSoundsFromTheSampleOfItsDueTimeAndTheReleaseFollows) {
    const std::string path = miditest::TempPath("one-note.wav");
    std::string error;
    {
        std::unique_ptr<MidiOutSink> sink = OpenWavSink(path, error);
        ASSERT_TRUE(sink) << error;
        Send(*sink, 0, {0xC0, 0});
        Send(*sink, 1000 * MS + 12345, {0x90, 60, 100});
        Send(*sink, 1500 * MS, {0x90, 60, 0});
        Send(*sink, 1500 * MS, {0xB0, 7, 100});  // the last message: nothing to hear
    }
    const Wav wav = ReadWav(path);
    ASSERT_TRUE(wav.valid);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.rate, RATE);
    EXPECT_EQ(wav.bits, 16);
    // Silent before the note; sounding from it: the synth starts a note on
    // its next block of 64 samples, and the sound's attack rises from 0.
    const size_t on = FrameOf(1000 * MS + 12345);
    EXPECT_EQ(wav.Peak(0, on), 0);
    EXPECT_GE(wav.FirstSound(), on);
    EXPECT_LE(wav.FirstSound(), on + FrameOf(3 * MS));
    EXPECT_GT(wav.Peak(on, on + FrameOf(100 * MS)), 1000);
    // The song's length and the release: it dies away within seconds.
    const size_t last = FrameOf(1500 * MS);
    EXPECT_GT(wav.Frames(), last + FrameOf(20 * MS));
    EXPECT_LT(wav.Frames(), last + FrameOf(5000 * MS));
    EXPECT_LE(wav.Peak(wav.Frames() - FrameOf(10 * MS), wav.Frames()), 3);
}

// A note in silence starts on its own sample: the same note seven samples
// later sounds seven samples later.
TEST(WavSink, ANoteInSilenceStartsOnTheSampleOfItsDueTime) {
    size_t first[2] = {};
    for (int shift = 0; shift < 2; ++shift) {
        const std::string path = miditest::TempPath("shift" + std::to_string(shift) + ".wav");
        std::string error;
        {
            std::unique_ptr<MidiOutSink> sink = OpenWavSink(path, error);
            ASSERT_TRUE(sink) << error;
            const int64_t due = 300 * MS + shift * 7 * 1'000'000'000LL / RATE;
            Send(*sink, 0, {0xC0, 0});  // the synth wakes and falls asleep again
            Send(*sink, due, {0x90, 67, 100});
            Send(*sink, due + 200 * MS, {0x90, 67, 0});
        }
        const Wav wav = ReadWav(path);
        ASSERT_TRUE(wav.valid);
        first[shift] = wav.FirstSound();
    }
    EXPECT_EQ(first[1] - first[0], 7u);
}

TEST(WavSink, MessagesOutOfOrderArePlayedAtTheirDueTimes) {
    const std::string path = miditest::TempPath("order.wav");
    std::string error;
    {
        std::unique_ptr<MidiOutSink> sink = OpenWavSink(path, error);
        ASSERT_TRUE(sink) << error;
        Send(*sink, 500 * MS, {0x90, 64, 0});
        Send(*sink, 200 * MS, {0x90, 64, 90});
        sink->Flush();
        Send(*sink, 900 * MS, {0x90, 67, 90});  // after a flush, on it goes
        Send(*sink, 1000 * MS, {0x90, 67, 0});
    }
    const Wav wav = ReadWav(path);
    ASSERT_TRUE(wav.valid);
    EXPECT_EQ(wav.Peak(0, FrameOf(200 * MS)), 0);
    EXPECT_LE(wav.FirstSound(), FrameOf(203 * MS));
    EXPECT_GT(wav.Frames(), FrameOf(1000 * MS));
}

TEST(WavSink, AFileThatCannotBeWrittenFailsTheOpen) {
    std::string error;
    EXPECT_FALSE(OpenMidiOutSinks({"wav:/nonexistent-dir/x.wav"}, error));
    EXPECT_NE(error.find("wav:/nonexistent-dir/x.wav"), std::string::npos) << error;
}
