// MIDI IN from Standard MIDI Files, played on the machine's scheduler.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "midi_test_util.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/midi_port.h"
#include "platform/scheduler.h"

namespace {

using miditest::SmfBytes;

// Plays small Standard MIDI Files into a recording callback and checks which bytes arrive and at
// which nanosecond of machine time. The fixture starts a headless machine on the simulated clock
// and writes the song; a test then opens its sources, lets machine time pass with Delay and
// compares the shared arrivals list with the expected one. Sources given as smf-now: run from the
// moment they open, while smf: sources hold back until MidiInRecordStarted. Sources are closed
// before the machine stops.
constexpr int64_t MS = 1'000'000;

// The defaulted comparison covers time and bytes, so comparing two lists checks order, content and
// exact timing at once.
struct Arrival {
    int64_t timeNs;
    std::vector<uint8_t> bytes;
    bool operator==(const Arrival&) const = default;
};
// Global because the callback is a plain function with no context argument; SetUp must empty it or
// one test would see the arrivals of another.
std::vector<Arrival> arrivals;

// As the card's deliver does: it takes the machine's lock itself.
void Deliver(const uint8_t* bytes, int count) {
    std::lock_guard<std::recursive_mutex> lock(MachineLock());
    arrivals.push_back({MachineNowNs(), std::vector<uint8_t>(bytes, bytes + count)});
}

// 100 ticks per quarter at 120 BPM (5 ms a tick), twice as fast from tick
// 200; a second track merged in.
std::vector<uint8_t> TwoTrackSong() {
    return SmfBytes()
        .Header(1, 2, 100)
        .Track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x81, 0x48, 0xFF, 0x51, 0x03, 0x03, 0xD0,
                0x90, 0x00, 0xFF, 0x2F, 0x00})
        .Track({0x00, 0x90, 0x3C, 0x64,                    // 0 ms
                0x64, 0x80, 0x3C, 0x00,                    // 500 ms
                0x81, 0x48, 0xF0, 0x03, 0x7E, 0x01, 0xF7,  // tick 300: 1250 ms
                0x00, 0xC0, 0x09,                          // 1250 ms
                0x00, 0xFF, 0x2F, 0x00})
        .bytes();
}

// The first two times use 5 ms a tick: tick 100 is 500 ms. Tick 300 is 200 * 5 ms + 100 * 2.5 ms =
// 1250 ms. The sysex arrives without the length byte 03 that the file stores after F0.
const std::vector<Arrival> SONG_ARRIVALS = {
    {0, {0x90, 0x3C, 0x64}},
    {500 * MS, {0x80, 0x3C, 0x00}},
    {1250 * MS, {0xF0, 0x7E, 0x01, 0xF7}},
    {1250 * MS, {0xC0, 0x09}},
};

std::vector<Arrival> ShiftedBy(int64_t ns) {
    std::vector<Arrival> out = SONG_ARRIVALS;
    for (Arrival& a : out) a.timeNs += ns;
    return out;
}

class MidiIn : public ::testing::Test {
  protected:
    void SetUp() override {
        arrivals.clear();
        MachineOptions options;
        options.clockMode = ClockMode::SIMULATED;
        options.headless = true;
        ASSERT_EQ(StartMachine(options), 0);
        path_ = miditest::TempPath("in.mid");
        miditest::WriteBytes(path_, TwoTrackSong());
    }
    void TearDown() override {
        CloseMidiInSources();
        StopMachine();
    }
    std::string path_;
};

TEST_F(MidiIn, SmfNowPlaysFromStartUpAtExactMachineTimes) {
    std::string error;
    ASSERT_TRUE(OpenMidiInSources({"smf-now:" + path_}, Deliver, error)) << error;
    Delay(2000);
    EXPECT_EQ(arrivals, SONG_ARRIVALS);
    EXPECT_EQ(NextEventDueNs(), INT64_MAX);  // nothing left behind
}

// The 300 ms spent waiting must shift the whole song, so its last messages are due at 1550 ms,
// well inside the 2300 ms the test runs.
TEST_F(MidiIn, SmfWaitsForTheRecordStart) {
    std::string error;
    ASSERT_TRUE(OpenMidiInSources({"smf:" + path_}, Deliver, error)) << error;
    Delay(300);
    EXPECT_TRUE(arrivals.empty());
    {
        std::lock_guard<std::recursive_mutex> lock(MachineLock());
        MidiInRecordStarted();
    }
    Delay(2000);
    EXPECT_EQ(arrivals, ShiftedBy(300 * MS));
}

TEST_F(MidiIn, ASecondRecordStartPlaysTheFileAgainFromItsBeginning) {
    std::string error;
    ASSERT_TRUE(OpenMidiInSources({"smf:" + path_}, Deliver, error)) << error;
    MidiInRecordStarted();
    Delay(600);  // two messages in
    MidiInRecordStarted();
    Delay(2000);
    // The first pass delivers its messages at 0 and 500 ms. The restart at 600 ms must drop the
    // rest of that pass, so nothing arrives at 1250 ms; the new pass runs from 600 to 1850 ms.
    std::vector<Arrival> expected(SONG_ARRIVALS.begin(), SONG_ARRIVALS.begin() + 2);
    for (const Arrival& a : ShiftedBy(600 * MS)) expected.push_back(a);
    EXPECT_EQ(arrivals, expected);
}

TEST_F(MidiIn, TwoFilesPlayTogether) {
    std::string other = miditest::TempPath("other.mid");
    // With no tempo event the default of 120 BPM holds, so tick 100 is 500 ms, the same instant as
    // the song's note off. F7 01 FA is an escape that sends the single byte FA.
    miditest::WriteBytes(other, SmfBytes()
                                    .Header(0, 1, 100)
                                    .Track({0x64, 0xF7, 0x01, 0xFA, 0x00, 0xFF, 0x2F, 0x00})
                                    .bytes());
    std::string error;
    ASSERT_TRUE(OpenMidiInSources({"smf-now:" + path_, "smf-now:" + other}, Deliver, error))
        << error;
    Delay(2000);
    ASSERT_EQ(arrivals.size(), 5u);
    // Searched for instead of compared by position, because the order of two files' messages at
    // the same instant is left open.
    EXPECT_NE(std::find(arrivals.begin(), arrivals.end(), Arrival{500 * MS, {0xFA}}),
              arrivals.end());
    EXPECT_NE(std::find(arrivals.begin(), arrivals.end(), Arrival{500 * MS, {0x80, 0x3C, 0x00}}),
              arrivals.end());
}

TEST_F(MidiIn, ClosingStopsAFileThatIsPlaying) {
    std::string error;
    ASSERT_TRUE(OpenMidiInSources({"smf-now:" + path_}, Deliver, error)) << error;
    Delay(100);
    CloseMidiInSources();
    Delay(2000);
    // Only the message at 0 ms came before the close at 100 ms; the one due at 500 ms must not
    // follow.
    EXPECT_EQ(arrivals.size(), 1u);
}

struct BadSource {
    const char* what;
    std::vector<uint8_t> bytes;  // empty: no file at all
    const char* error;
};

TEST_F(MidiIn, AMissingOrMalformedFileIsRefusedNamingTheFile) {
    const BadSource cases[] = {
        {"missing", {}, "No such file"},
        {"not MIDI", {'h', 'e', 'l', 'l', 'o'}, "not a Standard MIDI File"},
        {"cut short", SmfBytes().Header(0, 1, 96).Track({0x00, 0x90, 0x3C}).bytes(),
         "ends inside a message"},
    };
    for (const BadSource& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = miditest::TempPath(std::string(c.what) + ".mid");
        if (!c.bytes.empty()) miditest::WriteBytes(path, c.bytes);
        std::string error;
        // The good file comes first and would deliver at 0 ms, so the empty list at the end shows
        // that a later failure also holds back sources named before it.
        EXPECT_FALSE(OpenMidiInSources({"smf-now:" + path_, "smf:" + path}, Deliver, error));
        EXPECT_NE(error.find("smf:" + path), std::string::npos) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    Delay(2000);
    EXPECT_TRUE(arrivals.empty());  // all or nothing: the good file did not open either
}

}  // namespace
