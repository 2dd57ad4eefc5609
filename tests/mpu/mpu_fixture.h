// A headless machine on the simulated clock with the fake card plugged in
// (the real card kept out with --no-mpu), the driver in its power-on state
// and a dispatcher that records what it is handed.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "mpu/mpu_driver.h"
#include "platform/machine.h"
#include "song/engine_settings.h"
#include "tests/mpu/fake_mpu.h"

struct RecordingDispatcher {
    std::vector<uint8_t> received;
    // What the test's dispatcher does with a byte after recording it.
    std::function<void(uint8_t)> action;
};
extern RecordingDispatcher recordingDispatcher;
void RecordDispatch(uint8_t firstByte);

class FakeMpuMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        MachineOptions options;
        options.clockMode = ClockMode::SIMULATED;
        options.headless = true;
        options.noMpu = true;
        ASSERT_EQ(StartMachine(options), 0);
        PlugFakeMpu();
        ResetMpuDriver();
        engineSettings = EngineSettings{};
        recordingDispatcher = RecordingDispatcher{};
        mpuDriver.dispatch = RecordDispatch;
    }
    void TearDown() override {
        ResetMpuDriver();
        StopMachine();
    }
    // The interface found and configured, the log cleared.
    void StartWithInterface() {
        ASSERT_TRUE(MpuStartup(MPU_DEFAULT_IRQ));
        mpuDriver.dispatch = RecordDispatch;
        fakeMpu.log.clear();
    }
};
