// The driver against the machine's own card, read back through --mpu-trace.
// Skipped while the machine has no card that answers the probe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mpu/mpu_commands.h"
#include "mpu/mpu_driver.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/mpu401.h"
#include "platform/pic.h"
#include "platform/ports.h"
#include "song/engine_settings.h"

namespace {

// The dispatchers here capture nothing, so they record into this file-level vector, which Start
// empties for each test.
std::vector<uint8_t> cardMessages;
void RecordCardMessage(uint8_t firstByte) {
    cardMessages.push_back(firstByte);
}

// Runs each test once per clock mode. SetUp only clears away an old trace; the machine is started
// by the test itself through Start, because the tests differ in whether the card is present.
class RealCard : public ::testing::TestWithParam<ClockMode> {
  protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run at the same time from sharing a
        // trace.
        tracePath = std::filesystem::temp_directory_path() /
                    ("mpu_driver_trace_" + std::to_string(::getpid()) + ".txt");
        std::filesystem::remove(tracePath);
    }
    // The trace is removed last, since stopping the machine is what flushes it to disk.
    void TearDown() override {
        ResetMpuDriver();
        StopMachine();
        std::filesystem::remove(tracePath);
    }
    void Start(bool noMpu) {
        MachineOptions options;
        options.clockMode = GetParam();
        options.headless = true;
        options.noMpu = noMpu;
        options.midiOut = {"log:/dev/null"};
        options.mpuTrace = tracePath.string();
        ASSERT_EQ(StartMachine(options), 0);
        ResetMpuDriver();
        engineSettings = EngineSettings{};
        cardMessages.clear();
    }
    // The program's bytes in the trace, as "C FF" / "D 78".
    std::vector<std::string> ProgramBytes() {
        // The machine is gone after this, so a test calls it last and TearDown's StopMachine is
        // then a second call.
        StopMachine();  // flushes the trace
        std::vector<std::string> bytes;
        std::ifstream in(tracePath);
        std::string time, direction, kind, value;
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            fields >> time >> direction;
            // Only lines marked ">" carry bytes the program wrote; other directions are passed
            // over before their kind and value are read.
            if (direction != ">") continue;
            fields >> kind >> value;
            bytes.push_back(kind + " " + value);
        }
        return bytes;
    }
    std::filesystem::path tracePath;
};

TEST_P(RealCard, WithNoMpuNoByteIsWritten) {
    Start(true);
    EXPECT_FALSE(MpuStartup(MPU_DEFAULT_IRQ));
    SendStartupModeCommands();
    MpuCommandWithByte(MPU_CMD_SET_TEMPO, 100);
    MpuShutdown();
    // The refused tempo command of 100 leaves the setting at its default of 120.
    EXPECT_EQ(engineSettings.tempo, 120);
    EXPECT_TRUE(ProgramBytes().empty());
}

TEST_P(RealCard, ProbeAndInitialConfiguration) {
    Start(false);
    if (!MpuStartup(MPU_DEFAULT_IRQ)) GTEST_SKIP() << "the machine's card does not answer yet";
    SendStartupModeCommands();
    MpuShutdown();
    // The sequence begins and ends with the reset C FF. C E0 with D 78 sets the tempo to 120, the
    // default that Start put into engineSettings.
    std::vector<std::string> expected = {"C FF", "C E0", "D 78", "C 89", "C C5", "C 80", "C E4",
                                         "D 18", "C E6", "D 04", "C 87", "C 90", "C 8D", "C E7",
                                         "D F0", "C 30", "C 98", "C 9A", "C 9C", "C 9E", "C 87",
                                         "C 8C", "C 39", "C 38", "C 97", "C 8B", "C FF"};
    EXPECT_EQ(ProgramBytes(), expected);
}

// A track request that arrives during an exchange is answered there; the
// note it carries sounds, and the card's next request comes by interrupt.
TEST_P(RealCard, TrackRequestsDuringAndAfterAnExchange) {
    Start(false);
    if (!MpuStartup(MPU_DEFAULT_IRQ)) GTEST_SKIP() << "the machine's card does not answer yet";
    mpuDriver.dispatch = [](uint8_t b) {
        RecordCardMessage(b);
        // The byte is recorded before this check, so a size of 1 means the very first message.
        // That request gets timing 0 and a note-on (90 3C 40); a later one gets timing 0 and the
        // end mark FC, which makes the track finish.
        if (b == 0xF0) {
            // A note now, then the end of the track.
            if (cardMessages.size() == 1) {
                MpuWriteData(0x00);
                MpuWriteData(0x90);
                MpuWriteData(0x3C);
                MpuWriteData(0x40);
            } else {
                MpuWriteData(0x00);
                MpuWriteData(0xFC);
            }
        }
    };
    // Active-track mask 0x01 selects the first track only, which is why the requests expected
    // below are 0xF0.
    MpuCommandWithByte(MPU_CMD_ACTIVE_TRACKS, 0x01);
    MpuCommand(MPU_CMD_CLEAR_PLAY_COUNTERS);
    MpuCommand(MPU_CMD_PLAY_START);
    // Two seconds on the machine's clock bound the wait, so a card that never sends 0xFC fails the
    // checks below instead of hanging the test.
    int64_t limit = MachineNowNs() + 2'000'000'000;
    while (std::find(cardMessages.begin(), cardMessages.end(), 0xFC) == cardMessages.end() &&
           MachineNowNs() < limit)
        IdlePoll();
    EXPECT_TRUE(mpuDriver.mpuPresent);
    // Fatal on purpose: the indexed checks after it need at least F0, F0 and FC to be there.
    ASSERT_GE(cardMessages.size(), 3u);
    EXPECT_EQ(cardMessages[0], 0xF0);
    EXPECT_EQ(cardMessages[1], 0xF0);
    EXPECT_EQ(cardMessages.back(), 0xFC);
    MpuCommand(MPU_CMD_PLAY_STOP);
    EXPECT_FALSE(MpuCommandsPending());
    Mpu401Counters counters = GetMpu401Counters();
    EXPECT_EQ(counters.droppedData, 0u);
    EXPECT_EQ(counters.badReply, 0u);
    // A set bit in the PIC mask blocks a line, so zero here means the card's interrupt was left
    // open after the exchanges.
    EXPECT_EQ(InPort(PIC_MASK_PORT) & MpuIrqBit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Clocks, RealCard, ::testing::Values(ClockMode::SIMULATED, ClockMode::REAL),
                         [](const ::testing::TestParamInfo<ClockMode>& info) {
                             // Names the instances by clock, so a run can be filtered by
                             // ".../real" or ".../simulated" instead of an index.
                             return info.param == ClockMode::REAL ? std::string("real")
                                                                  : std::string("simulated");
                         });

}  // namespace
