// A machine on the simulated clock, headless, for the tests of one service.
#pragma once

#include <gtest/gtest.h>

#include "platform/machine.h"

class SimulatedMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        MachineOptions options;
        options.clockMode = ClockMode::SIMULATED;
        options.headless = true;
        Configure(options);
        ASSERT_EQ(StartMachine(options), 0);
    }
    void TearDown() override { StopMachine(); }
    virtual void Configure(MachineOptions&) {}
};
