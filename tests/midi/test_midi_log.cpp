// The log: sink's lines, and the fan-out of MIDI OUT to several sinks.
#include <gtest/gtest.h>

#include <sstream>

#include "midi_test_util.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/midi_port.h"
#include "platform/speaker.h"

namespace {

// Sends messages, clicks and speaker tones through the MIDI OUT fan-out and reads back the text
// that the log: sink writes. Each line holds the time a message left, in whole microseconds,
// followed by its bytes in hex or a # remark. The sink list is shared by the whole process and the
// log is buffered, so tests flush or close the sinks before reading the file. TestSink joins the
// same fan-out to show both times of a stamp and the flush that closing brings.
constexpr int64_t MS = 1'000'000;

struct LogCase {
    int64_t timeNs;
    std::vector<uint8_t> bytes;  // empty: a click
    bool accent;
    const char* line;
};

// The 130 bytes between F0 and F7 count upwards from 00 to 81, so a dropped, repeated or cut byte
// shows up in the line.
std::vector<uint8_t> LongSysex() {
    std::vector<uint8_t> s = {0xF0};
    for (int i = 0; i < 130; ++i) s.push_back(static_cast<uint8_t>(i));
    s.push_back(0xF7);
    return s;
}

// Builds the expected line apart from the case table: 7000 ms is 7000000 µs, and all 132 bytes
// must stand on one line, neither wrapped nor shortened.
std::string LongSysexLine() {
    std::string line = "7000000 F0";
    char hex[8];
    for (int i = 0; i < 130; ++i) {
        std::snprintf(hex, sizeof hex, " %02X", i);
        line += hex;
    }
    return line + " F7";
}

class MidiLog : public ::testing::Test {
  protected:
    void SetUp() override {
        MachineOptions options;
        options.clockMode = ClockMode::SIMULATED;
        options.headless = true;
        ASSERT_EQ(StartMachine(options), 0);
        path_ = miditest::TempPath("midi.log");
    }
    // Several tests have already closed the sinks by now, so closing an empty set must do no harm.
    void TearDown() override {
        CloseMidiOutSinks();
        StopMachine();
    }
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        std::istringstream in(miditest::ReadText(path_));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string path_;
};

TEST_F(MidiLog, WritesOneLinePerMessageAndClick) {
    // Each time is passed as the second half of the stamp, with the due time left at 0, so a log
    // that used the due time would print 0 everywhere. 2000999 ns becomes 2000 µs, and the hour at
    // the end gives 3600000000 µs, more than a signed 32-bit integer holds.
    const std::vector<LogCase> cases = {
        {0, {0x90, 0x3C, 0x64}, false, "0 90 3C 64"},
        {1999, {0xC0, 0x05}, false, "1 C0 05"},  // whole microseconds, rounded down
        {2 * MS + 999, {0x80, 0x3C, 0x00}, false, "2000 80 3C 00"},
        {2 * MS + 999, {}, true, "2000 # click accent"},
        {3 * MS, {}, false, "3000 # click"},
        {4 * MS, {0xF8}, false, "4000 F8"},
        {5 * MS, {0xEF, 0x7F, 0x7F}, false, "5000 EF 7F 7F"},
        {7000 * MS, LongSysex(), false, ""},  // checked below
        {3'600'000 * MS, {0xFC}, false, "3600000000 FC"},
    };
    std::string error;
    ASSERT_TRUE(OpenMidiOutSinks({"log:" + path_}, error)) << error;
    for (const LogCase& c : cases) {
        if (c.bytes.empty())
            MidiOutClick({0, c.timeNs}, c.accent);
        else
            MidiOutSend({0, c.timeNs}, c.bytes.data(), static_cast<int>(c.bytes.size()));
    }
    CloseMidiOutSinks();
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), cases.size());
    // Index 7 is the long sysex, whose table entry has an empty line; the loop below skips it, so
    // the two must move together if cases are added before it.
    EXPECT_EQ(lines[7], LongSysexLine());
    for (size_t i = 0; i < cases.size(); ++i)
        if (i != 7) {
            EXPECT_EQ(lines[i], cases[i].line);
        }
}

TEST_F(MidiLog, WritesTheSpeakersTones) {
    std::string error;
    ASSERT_TRUE(OpenMidiOutSinks({"log:" + path_}, error)) << error;
    Delay(5);
    SpeakerTone(440, 100);
    const uint8_t note[] = {0x90, 0x40, 0x40};
    MidiOutSend({MachineNowNs(), MachineNowNs()}, note, 3);
    SpeakerTone(1000, 0);
    CloseMidiOutSinks();
    // The tone is logged when it starts, at 5 ms. SpeakerTone returns only after its 100 ms of
    // machine time, so the note that follows is at 105 ms; a tone of 0 ms takes no time but still
    // gets a line.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"5000 # tone 440 100ms", "105000 90 40 40",
                                                 "105000 # tone 1000 0ms"}));
}

// Flushing must bring out all 100 lines while the sink stays open.
TEST_F(MidiLog, StaysInItsBufferUntilFlush) {
    std::string error;
    ASSERT_TRUE(OpenMidiOutSinks({"log:" + path_}, error)) << error;
    const uint8_t note[] = {0x90, 0x40, 0x40};
    for (int i = 0; i < 100; ++i) MidiOutSend({i * MS, i * MS}, note, 3);
    EXPECT_EQ(miditest::ReadText(path_), "");
    FlushMidiOutSinks();
    EXPECT_EQ(Lines().size(), 100u);
}

// Every sink hears every message; a sink of the test's own sits beside them.
struct Heard {
    std::vector<std::string> events;
};
// The sink is handed over as a unique_ptr, so it writes into a Heard that the test owns and can
// still read once the sinks are closed. That Heard must outlive the sink.
class TestSink : public MidiOutSink {
  public:
    explicit TestSink(Heard* heard) : heard_(heard) {}
    void Send(MidiStamp when, const uint8_t* message, int length) override {
        heard_->events.push_back(std::to_string(when.dueNs) + "/" + std::to_string(when.leftNs) +
                                 " send " + std::to_string(length));
        (void)message;
    }
    void Click(MidiStamp when, bool accent) override {
        heard_->events.push_back(std::to_string(when.dueNs) + "/" + std::to_string(when.leftNs) +
                                 (accent ? " accent" : " click"));
    }
    void Flush() override { heard_->events.push_back("flush"); }

  private:
    Heard* heard_;
};

TEST_F(MidiLog, SeveralSinksHearTheSameMessages) {
    Heard heard;
    std::string second = miditest::TempPath("second.log");
    std::string error;
    ASSERT_TRUE(OpenMidiOutSinks({"log:" + path_, "log:" + second}, error)) << error;
    AddMidiOutSink(std::make_unique<TestSink>(&heard));
    const uint8_t note[] = {0x91, 0x40, 0x40};
    MidiOutSend({9 * MS, 10 * MS}, note, 3);
    MidiOutClick({11 * MS, 11 * MS}, false);
    // Closing flushes each sink, which is the last event heard. It must happen inside the test:
    // heard is a local and is gone before TearDown runs, while the sink still points to it.
    CloseMidiOutSinks();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"10000 91 40 40", "11000 # click"}));
    // Due at 9 ms but gone at 10 ms, the note is logged at 10000 µs; only TestSink shows both
    // times.
    EXPECT_EQ(miditest::ReadText(second), "10000 91 40 40\n11000 # click\n");
    EXPECT_EQ(heard.events, (std::vector<std::string>{"9000000/10000000 send 3",
                                                      "11000000/11000000 click", "flush"}));

    // Closed means empty: the next set starts clean.
    MidiOutSend({12 * MS, 12 * MS}, note, 3);
    EXPECT_EQ(heard.events.size(), 3u);
}

TEST_F(MidiLog, APortThatCannotOpenFailsAllOfThemWithTheSpecNamed) {
    std::string error;
    // The first spec is valid, yet the whole call must fail, and the message must quote the option
    // along with the spec at fault. The second call reuses error, so finding bogus there shows
    // that it was written anew.
    EXPECT_FALSE(OpenMidiOutSinks({"log:" + path_, "log:/nonexistent-dir/x.log"}, error));
    EXPECT_NE(error.find("--midi-out log:/nonexistent-dir/x.log"), std::string::npos) << error;
    EXPECT_FALSE(OpenMidiOutSinks({"bogus"}, error));
    EXPECT_NE(error.find("bogus"), std::string::npos) << error;
}

}  // namespace
