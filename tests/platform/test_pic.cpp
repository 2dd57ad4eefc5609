/*
 * Checks how the simulated interrupt controller decides when a raised line reaches its handler.
 * Tests raise a line with SetIrqLevel and then make a platform call, Delay, during which a pending
 * interrupt is delivered. The handler records what it saw in the shared seen object, whose
 * switches also choose whether it lowers the line and sends the end of interrupt.
 */
#include <gtest/gtest.h>

#include "machine_fixture.h"
#include "platform/clock.h"
#include "platform/pic.h"
#include "platform/ports.h"

namespace {

struct Seen {
    int calls = 0;
    bool flagInside = true;
    bool sendEoi = true;
    bool lowerLine = true;
};
Seen seen;

void Handler(CpuRegisters&) {
    ++seen.calls;
    // flagInside starts as true, so a false afterwards shows that the handler ran with interrupts
    // off.
    seen.flagInside = InterruptsEnabled();
    // A platform call inside the handler must not deliver it again.
    InPort(0x331);
    if (seen.lowerLine) SetIrqLevel(3, false);
    if (seen.sendEoi) OutPort(PIC_COMMAND_PORT, PIC_END_OF_INTERRUPT);
}

class Pic : public SimulatedMachine {
  protected:
    void SetUp() override {
        SimulatedMachine::SetUp();
        // The record is global and must be reset, or counts and switches would carry over from the
        // test before.
        seen = Seen{};
        SetInterruptVector(IRQ_VECTOR_BASE + 3, Handler);
    }
    // Clears only bit 3 of the mask and leaves the other lines as they were.
    static void Unmask() {
        OutPort(PIC_MASK_PORT, static_cast<uint8_t>(InPort(PIC_MASK_PORT) & ~0x08));
    }
};

TEST_F(Pic, MaskedLineWaitsUntilUnmasked) {
    SetIrqLevel(3, true);
    Delay(1);
    EXPECT_EQ(seen.calls, 0);
    Unmask();
    Delay(1);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_FALSE(seen.flagInside);
    EXPECT_TRUE(InterruptsEnabled());
}

TEST_F(Pic, InterruptFlagHoldsDelivery) {
    Unmask();
    DisableInterrupts();
    SetIrqLevel(3, true);
    Delay(1);
    EXPECT_EQ(seen.calls, 0);
    EnableInterrupts();
    EXPECT_EQ(seen.calls, 0);  // sti is no platform call
    Delay(1);
    EXPECT_EQ(seen.calls, 1);
}

TEST_F(Pic, LevelTriggeredUntilTheDeviceLowersTheLine) {
    Unmask();
    seen.lowerLine = false;
    SetIrqLevel(3, true);
    Delay(1);
    Delay(1);
    EXPECT_EQ(seen.calls, 2);  // still raised after each end of interrupt
    SetIrqLevel(3, false);
    Delay(1);
    EXPECT_EQ(seen.calls, 2);
}

TEST_F(Pic, InServiceUntilEndOfInterrupt) {
    Unmask();
    seen.sendEoi = false;
    seen.lowerLine = false;
    SetIrqLevel(3, true);
    Delay(1);
    // The line is still raised, but without an end of interrupt it is not delivered a second time.
    Delay(1);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(InPort(PIC_COMMAND_PORT), 0x08);  // in-service register
    OutPort(PIC_COMMAND_PORT, PIC_END_OF_INTERRUPT);
    Delay(1);
    EXPECT_EQ(seen.calls, 2);
}

TEST_F(Pic, LinesAboveSevenReachNoHandler) {
    SetInterruptVector(IRQ_VECTOR_BASE + 9, Handler);
    OutPort(PIC_MASK_PORT, 0);
    SetIrqLevel(9, true);
    Delay(1);
    EXPECT_EQ(seen.calls, 0);
}

TEST_F(Pic, UnownedLineIsMaskedRatherThanStorming) {
    OutPort(PIC_MASK_PORT, static_cast<uint8_t>(InPort(PIC_MASK_PORT) & ~0x20));
    SetIrqLevel(5, true);
    Delay(1);
    // Bit 5 is set again although the test had cleared it, and nothing stays in service.
    EXPECT_EQ(InPort(PIC_MASK_PORT) & 0x20, 0x20);
    EXPECT_EQ(InPort(PIC_COMMAND_PORT), 0);
}

TEST_F(Pic, SoftwareInterruptsRunTheInstalledVector) {
    auto critical = [](CpuRegisters& r) { r.ax = static_cast<uint16_t>(r.ax + r.di); };
    SetInterruptVector(VECTOR_CRITICAL_ERROR, critical);
    CpuRegisters r;
    r.ax = 0x0102;
    r.di = 0x0C;
    // 0x0102 + 0x0C is 0x010E. The next call still starts from 0x0102, so the caller's registers
    // were not changed.
    EXPECT_EQ(CallInterruptVector(VECTOR_CRITICAL_ERROR, r).ax, 0x010E);
    EXPECT_EQ(CallInterruptVector(0x60, r).ax, 0x0102);  // no handler: returns at once
}

}  // namespace
