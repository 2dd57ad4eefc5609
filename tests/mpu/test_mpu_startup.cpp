// Start-up and shutdown: the probe, the initial configuration, the second
// group, the missing interface, the critical-error entry.
#include <gtest/gtest.h>

#include "mpu/mpu_commands.h"
#include "mpu/mpu_driver.h"
#include "platform/clock.h"
#include "platform/pic.h"
#include "platform/ports.h"
#include "platform/video.h"
#include "song/engine_settings.h"
#include "tests/mpu/mpu_fixture.h"

namespace {

using Log = std::vector<std::string>;

// What the interface receives at the default settings, in order of writing: "C" is a byte to the
// command port, "D" one to the data port, both in hex. The tempo pair must stay first, because the
// critical-error test skips two entries to put the song's tempo in its place.
const Log INITIAL_CONFIGURATION = {
    "C E0", "D 78",  // tempo 120
    "C 89",          // MIDI thru on
    "C C5",          // timebase 120
    "C 80",          // internal clock
    "C E4", "D 18",  // 24 MIDI clocks per beat
    "C E6", "D 04",  // 4 beats per measure
    "C 87",          // bender to host on
    "C 90",          // real-time affection off
    "C 8D",          // send measure end on
    "C E7", "D F0",  // clock-to-host rate 240
    "C 30",
};

// Counts reset commands, which tells a start that succeeded at the first try from one that needed
// the second.
size_t CountResets(const Log& log) {
    size_t n = 0;
    for (const std::string& line : log) n += line == "C FF";
    return n;
}

TEST_F(FakeMpuMachine, StartupResetsAndSendsTheInitialConfiguration) {
    // A tempo other than the default shows that MpuStartup puts the defaults in force before it
    // configures: the log must hold D 78 (120), not D 63 (99).
    engineSettings.tempo = 99;
    EXPECT_TRUE(MpuStartup(MPU_DEFAULT_IRQ));
    EXPECT_TRUE(mpuDriver.mpuPresent);
    Log expected{"C FF"};
    expected.insert(expected.end(), INITIAL_CONFIGURATION.begin(), INITIAL_CONFIGURATION.end());
    // The whole log is compared, so one reset and nothing beyond the configuration may be sent.
    // The second group of mode commands is a separate call.
    EXPECT_EQ(fakeMpu.log, expected);
    EXPECT_EQ(engineSettings.tempo, 120);
    EXPECT_EQ(GetInterruptVector(IRQ_VECTOR_BASE + 2), MpuInterruptEntry);
    EXPECT_EQ(InPort(PIC_MASK_PORT) & 0x04, 0);  // unmasked
    EXPECT_EQ(mpuDriver.maskSaveDepth, 0);
}

TEST_F(FakeMpuMachine, SecondGroupOfModeCommands) {
    StartWithInterface();
    SendStartupModeCommands();
    EXPECT_EQ(fakeMpu.log, (Log{"C 98", "C 9A", "C 9C", "C 9E", "C 87", "C 8C", "C 39", "C 38",
                                "C 97", "C 8B"}));
}

// The change is a plain function pointer, so the lambdas in the table can capture nothing. The
// name becomes part of the test's name and must be unique, made of letters, digits and
// underscores.
struct ConfigurationCase {
    const char* name;
    void (*change)(EngineSettings&);
    Log expected;
};

class InitialConfiguration : public FakeMpuMachine,
                             public ::testing::WithParamInterface<ConfigurationCase> {};

TEST_P(InitialConfiguration, FollowsTheSettings) {
    StartWithInterface();
    // The change comes after the start and before the sending, so the log shows the settings as
    // they stand at the call.
    GetParam().change(engineSettings);
    SendInitialConfiguration();
    EXPECT_EQ(fakeMpu.log, GetParam().expected);
}

// Each case differs from the defaults in few places. Thru off sends C 33 and C 88 for C 89, and no
// real-time output adds C 32 after C 89. Timebase index 2 sends C C4 for C C5, and the
// clock-to-host rate follows it: twice 96 is 192 (D C0), as twice 120 is 240 (D F0).
INSTANTIATE_TEST_SUITE_P(
    Table, InitialConfiguration,
    ::testing::Values(
        ConfigurationCase{"defaults", [](EngineSettings&) {}, INITIAL_CONFIGURATION},
        ConfigurationCase{"thru_off",
                          [](EngineSettings& s) { s.midiThru = 0; },
                          {"C E0", "D 78", "C 33", "C 88", "C C5", "C 80", "C E4", "D 18", "C E6",
                           "D 04", "C 87", "C 90", "C 8D", "C E7", "D F0", "C 30"}},
        ConfigurationCase{"no_real_time_out",
                          [](EngineSettings& s) { s.realTimeOut = 0; },
                          {"C E0", "D 78", "C 89", "C 32", "C C5", "C 80", "C E4", "D 18", "C E6",
                           "D 04", "C 87", "C 90", "C 8D", "C E7", "D F0", "C 30"}},
        ConfigurationCase{"midi_clock_6_8_bender_off_tempo_90",
                          [](EngineSettings& s) {
                              // MIDI sync sends C 82 where the internal clock sends C 80.
                              s.syncSource = SYNC_MIDI;
                              s.beatsPerBar = 6;
                              // The MIDI clocks per beat depend on the beat unit: a quarter has 24
                              // (D 18), so an eighth has 12 (D 0C).
                              s.beatUnit = 8;
                              s.benderToHost = 0;
                              s.tempo = 90;
                          },
                          {"C E0", "D 5A", "C 89", "C C5", "C 82", "C E4", "D 0C", "C E6", "D 06",
                           "C 86", "C 90", "C 8D", "C E7", "D F0", "C 30"}},
        ConfigurationCase{"timebase_96",
                          [](EngineSettings& s) { s.timebaseIndex = 2; },
                          {"C E0", "D 78", "C 89", "C C4", "C 80", "C E4", "D 18", "C E6", "D 04",
                           "C 87", "C 90", "C 8D", "C E7", "D C0", "C 30"}}),
    [](const ::testing::TestParamInfo<ConfigurationCase>& info) { return info.param.name; });

// The time from which the fake interface answers, whether the start should find it, and how many
// resets that takes, failed ones included.
struct ProbeCase {
    const char* name;
    int64_t readyAtNs;
    bool found;
    size_t resets;
};

class Probe : public FakeMpuMachine, public ::testing::WithParamInterface<ProbeCase> {};

// The first reset has given up by 100 ms, so an interface ready at 150 ms can only be found by the
// second. One ready at 1 s comes too late for both.
TEST_P(Probe, SecondResetFindsALateInterface) {
    fakeMpu.readyAtNs = GetParam().readyAtNs;
    EXPECT_EQ(MpuStartup(MPU_DEFAULT_IRQ), GetParam().found);
    EXPECT_EQ(mpuDriver.mpuPresent, GetParam().found);
    EXPECT_EQ(CountResets(fakeMpu.log), GetParam().resets);
    // Once found, the interface gets configuration commands on top of the resets. If it is not
    // found, the resets must be the only command bytes written.
    EXPECT_EQ(fakeMpu.commandWrites > static_cast<int>(GetParam().resets), GetParam().found);
    EXPECT_EQ(engineSettings.tempo, 120);
    EXPECT_EQ(mpuDriver.maskSaveDepth, 0);
}

// 10000 empty polls of 10 us each: the first reset gives up after 100 ms.
INSTANTIATE_TEST_SUITE_P(Table, Probe,
                         ::testing::Values(ProbeCase{"at_once", 0, true, 1},
                                           ProbeCase{"after_150ms", 150'000'000, true, 2},
                                           ProbeCase{"after_1s", 1'000'000'000, false, 2}),
                         [](const ::testing::TestParamInfo<ProbeCase>& info) {
                             return info.param.name;
                         });

// Goes through the sending routines after a failed start. Unlike the late interface in Probe,
// which is sent its resets, an absent one must not even get those.
TEST_F(FakeMpuMachine, WithoutAnInterfaceNoByteIsEverWritten) {
    fakeMpu.absent = true;
    // Values off the defaults, so that the checks at the end show the failed start set them back.
    engineSettings.tempo = 77;
    engineSettings.syncSource = SYNC_MIDI;
    engineSettings.beatsPerBar = 3;
    int64_t before = MachineNowNs();
    EXPECT_FALSE(MpuStartup(MPU_DEFAULT_IRQ));
    SendStartupModeCommands();
    MpuCommand(MPU_CMD_PLAY_START);
    MpuCommandWithByte(MPU_CMD_SET_TEMPO, 100);
    MpuDataNode note{0x90, nullptr};
    MpuCommandWithBytes(MPU_CMD_SEND_TRACK7_NOW, &note);
    MpuWriteData(0x12);
    // Without an interface a read gives the acknowledge value, so a caller expecting one can go
    // on.
    EXPECT_EQ(MpuReadData(), MPU_ACKNOWLEDGE);
    SendNextQueuedMpuCommand();
    MpuShutdown();
    EXPECT_EQ(fakeMpu.commandWrites, 0);
    EXPECT_EQ(fakeMpu.dataWrites, 0);
    // The limit is in machine time and covers the failed probe together with the calls after it,
    // which therefore cannot each wait at length for an interface that is not there.
    EXPECT_LT(MachineNowNs() - before, 1'000'000'000);
    // The defaults stand.
    EXPECT_EQ(engineSettings.tempo, 120);
    EXPECT_EQ(engineSettings.beatsPerBar, 4);
    EXPECT_EQ(engineSettings.beatUnit, 4);
    EXPECT_EQ(engineSettings.syncSource, SYNC_INTERNAL);
    EXPECT_EQ(engineSettings.transportState, TRANSPORT_STOPPED);
    EXPECT_EQ(engineSettings.timebaseIndex, 3);
    EXPECT_FALSE(mpuDriver.mpuLostMessagePending);
}

TEST_F(FakeMpuMachine, ShutdownResetsAndGivesTheVectorsBack) {
    StartWithInterface();
    // Shutdown is held to the mask in force while running, so it must neither leave the line
    // masked after its reset nor open others.
    uint8_t maskWhileRunning = InPort(PIC_MASK_PORT);
    MpuShutdown();
    EXPECT_EQ(fakeMpu.log, (Log{"C FF"}));
    EXPECT_EQ(GetInterruptVector(IRQ_VECTOR_BASE + 2), nullptr);
    EXPECT_EQ(GetInterruptVector(VECTOR_CRITICAL_ERROR), nullptr);
    EXPECT_EQ(InPort(PIC_MASK_PORT), maskWhileRunning);
    EXPECT_EQ(mpuDriver.maskSaveDepth, 0);
}

// Returns a copy, not a view, because the page is cleared and drawn again before the comparison.
// The size taken assumes rows that follow each other without a gap.
std::vector<uint8_t> ActivePixels() {
    FrameView page = ActivePage();
    return std::vector<uint8_t>(page.pixels, page.pixels + page.width * page.height);
}

TEST_F(FakeMpuMachine, CriticalErrorResetsTheInterfaceSetsItUpAgainAndIgnoresTheError) {
    StartWithInterface();
    engineSettings.tempo = 99;  // the song's, in force when the error comes
    int driver = GRAPH_DETECT, mode = 0;
    DetectGraph(driver, mode);
    ASSERT_EQ(InitGraph(driver, mode), GRAPH_OK);
    // Draws the expected message to record its pixels, then clears the page so that the handler
    // has to draw it itself. The registers are shown in decimal: 0x1A02 is 26 * 256 + 2 = 6658.
    OutTextXY(152, 156, " FATAL DOS ERROR . AX = 6658 DI = 12");
    std::vector<uint8_t> expectedScreen = ActivePixels();
    ClearDevice();
    CpuRegisters registers;
    registers.ax = 0x1A02;
    registers.di = 12;
    CpuRegisters answer = CallInterruptVector(VECTOR_CRITICAL_ERROR, registers);
    // DOS takes the answer in AL, where 0 means ignore. The upper half, 0x1A, comes back
    // unchanged.
    EXPECT_EQ(answer.ax, 0x1A00);
    EXPECT_EQ(answer.di, 12);
    // Compared inside EXPECT_TRUE, so a failure does not print two screens of pixels.
    EXPECT_TRUE(ActivePixels() == expectedScreen);
    // The shutdown's reset, then a start with the settings in force.
    Log expected{"C FF", "C FF", "C E0", "D 63"};
    // The tempo pair of the defaults is skipped, since D 63 (99) has been listed in its place.
    // This restart keeps the settings in force, whereas MpuStartup would go back to 120.
    expected.insert(expected.end(), INITIAL_CONFIGURATION.begin() + 2, INITIAL_CONFIGURATION.end());
    for (const char* command :
         {"C 98", "C 9A", "C 9C", "C 9E", "C 87", "C 8C", "C 39", "C 38", "C 97", "C 8B"})
        expected.push_back(command);
    EXPECT_EQ(fakeMpu.log, expected);
    EXPECT_TRUE(mpuDriver.mpuPresent);
    EXPECT_EQ(GetInterruptVector(VECTOR_CRITICAL_ERROR), CriticalErrorEntry);
    EXPECT_EQ(GetInterruptVector(IRQ_VECTOR_BASE + 2), MpuInterruptEntry);
    EXPECT_EQ(InPort(PIC_MASK_PORT) & 0x04, 0);  // its line open again
    EXPECT_EQ(mpuDriver.maskSaveDepth, 0);
    // A second error is handled the same way.
    fakeMpu.log.clear();
    // The call goes through the vector, so it reaches the driver only because the first error
    // installed the entry again. Two resets are due once more, one from the shutdown and one from
    // the new start.
    CallInterruptVector(VECTOR_CRITICAL_ERROR, registers);
    EXPECT_EQ(CountResets(fakeMpu.log), 2u);
    EXPECT_EQ(GetInterruptVector(IRQ_VECTOR_BASE + 2), MpuInterruptEntry);
}

// Leaves the interface out through the machine's own options instead of the fake, so it starts and
// stops the machine itself. The driver's state is global and is reset before and after, to keep
// other tests in the same process from affecting this one or being affected by it.
TEST(MachineWithoutInterface, NoMpuStartupCompletes) {
    MachineOptions options;
    options.clockMode = ClockMode::SIMULATED;
    options.headless = true;
    options.noMpu = true;
    ASSERT_EQ(StartMachine(options), 0);
    ResetMpuDriver();
    EXPECT_FALSE(MpuStartup(MPU_DEFAULT_IRQ));
    SendStartupModeCommands();
    MpuShutdown();
    EXPECT_EQ(engineSettings.tempo, 120);
    ResetMpuDriver();
    StopMachine();
}

}  // namespace
