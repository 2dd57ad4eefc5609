// Port level: masking, vectors, the interrupt entry, the interrupt line from
// the arguments.
#include <gtest/gtest.h>

#include "mpu/mpu_driver.h"
#include "platform/clock.h"
#include "platform/pic.h"
#include "platform/ports.h"
#include "tests/mpu/mpu_fixture.h"

// Drives the interrupt side of the MPU driver through the emulated ports and checks what is left
// in the interrupt controller's mask, the vectors and the driver's save depth. Bytes handed over
// by the fake interface arrive with the next platform call, so a test hands over bytes, reads a
// port and then looks at what was recorded. The recorder is global because the dispatch routine is
// a plain function. It notes each byte before running the test's action, which therefore runs
// inside the interrupt and can sample the mask or send a command from there.
RecordingDispatcher recordingDispatcher;

void RecordDispatch(uint8_t firstByte) {
    recordingDispatcher.received.push_back(firstByte);
    if (recordingDispatcher.action) recordingDispatcher.action(firstByte);
}

namespace {

struct IrqArgsCase {
    std::vector<std::string> args;
    uint8_t line;  // 0: refused
};

class IrqFromArguments : public ::testing::TestWithParam<IrqArgsCase> {};

TEST_P(IrqFromArguments, FollowsTheTwoArgumentRuleWithLinesTwoToSeven) {
    // 99 is no possible line, so a refused argument that still wrote to the output would show. A
    // refusal must leave the caller's value alone.
    uint8_t line = 99;
    const bool taken = MpuIrqFromArguments(GetParam().args, line);
    EXPECT_EQ(taken, GetParam().line != 0);
    EXPECT_EQ(line, taken ? GetParam().line : 99);
}

INSTANTIATE_TEST_SUITE_P(Table, IrqFromArguments,
                         ::testing::Values(IrqArgsCase{{"x", "5"}, 5}, IrqArgsCase{{"5"}, 2},
                                           IrqArgsCase{{"x", "5", "7"}, 2}, IrqArgsCase{{}, 2},
                                           IrqArgsCase{{"x", "2"}, 2}, IrqArgsCase{{"x", "73"}, 7},
                                           IrqArgsCase{{"x", "0"}, 0}, IrqArgsCase{{"x", "1"}, 0},
                                           IrqArgsCase{{"x", "8"}, 0}, IrqArgsCase{{"x", "9"}, 0},
                                           IrqArgsCase{{"x", "A"}, 0}, IrqArgsCase{{"x", "Z"}, 0},
                                           IrqArgsCase{{"x", ""}, 0}, IrqArgsCase{{"x", " 5"}, 0}));

struct MaskCase {
    uint8_t irq;
    uint8_t maskBefore;
};

// The parameter comes in through WithParamInterface because FakeMpuMachine is already a test
// class. TestWithParam would add a second ::testing::Test base.
class NestedMasking : public FakeMpuMachine, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(NestedMasking, EachRestoreUndoesItsOwnMask) {
    mpuDriver.mpuIrq = GetParam().irq;
    uint8_t bit = static_cast<uint8_t>(1u << GetParam().irq);
    OutPort(PIC_MASK_PORT, GetParam().maskBefore);

    MaskMpuIrq();
    EXPECT_EQ(InPort(PIC_MASK_PORT), GetParam().maskBefore | bit);
    MaskMpuIrq();
    EXPECT_EQ(InPort(PIC_MASK_PORT), GetParam().maskBefore | bit);
    EXPECT_EQ(mpuDriver.maskSaveDepth, 2);
    RestoreMpuIrq();
    EXPECT_EQ(InPort(PIC_MASK_PORT), GetParam().maskBefore | bit);
    RestoreMpuIrq();
    EXPECT_EQ(InPort(PIC_MASK_PORT), GetParam().maskBefore);
    EXPECT_EQ(mpuDriver.maskSaveDepth, 0);
    EXPECT_TRUE(InterruptsEnabled());
}

INSTANTIATE_TEST_SUITE_P(Table, NestedMasking,
                         ::testing::Values(MaskCase{2, 0xFC}, MaskCase{2, 0xFC | 0x04},
                                           MaskCase{2, 0x00}, MaskCase{2, 0xFF}, MaskCase{5, 0xFC},
                                           MaskCase{5, 0x20}, MaskCase{7, 0x7F}));

TEST_F(FakeMpuMachine, MaskingNestsBeyondTheSaveStack) {
    OutPort(PIC_MASK_PORT, 0xF8);
    // Ten masks more than the stack holds must still be counted. The line has to stay masked (0xF8
    // with bit 0x04 is 0xFC) until the last restore, or an inner restore would open it too early.
    for (int i = 0; i < MPU_MASK_SAVE_DEPTH + 10; ++i) MaskMpuIrq();
    for (int i = 0; i < MPU_MASK_SAVE_DEPTH + 10; ++i) {
        EXPECT_EQ(InPort(PIC_MASK_PORT), 0xFC);
        RestoreMpuIrq();
    }
    EXPECT_EQ(InPort(PIC_MASK_PORT), 0xF8);
    RestoreMpuIrq();  // unpaired: changes nothing
    EXPECT_EQ(InPort(PIC_MASK_PORT), 0xF8);
}

TEST_F(FakeMpuMachine, UnmaskClearsOnlyTheInterfaceBit) {
    mpuDriver.mpuIrq = 5;
    OutPort(PIC_MASK_PORT, 0xFF);
    UnmaskMpuIrq();
    EXPECT_EQ(InPort(PIC_MASK_PORT), 0xDF);
}

// Four separate functions, so that a vector given back to the wrong place is noticed.
void SentinelA(CpuRegisters&) {}
void SentinelB(CpuRegisters&) {}
void SentinelC(CpuRegisters&) {}
void SentinelD(CpuRegisters&) {}

TEST_F(FakeMpuMachine, VectorsAreTakenOverAndGivenBack) {
    SetInterruptVector(13, SentinelA);
    SetInterruptVector(VECTOR_CTRL_BREAK, SentinelB);
    SetInterruptVector(VECTOR_BIOS_BREAK, SentinelC);
    SetInterruptVector(VECTOR_CRITICAL_ERROR, SentinelD);
    InstallMpuVectors(5);
    EXPECT_EQ(mpuDriver.mpuIrq, 5);
    EXPECT_EQ(GetInterruptVector(13), MpuInterruptEntry);
    EXPECT_EQ(GetInterruptVector(VECTOR_CRITICAL_ERROR), CriticalErrorEntry);
    EXPECT_NE(GetInterruptVector(VECTOR_CTRL_BREAK), SentinelB);
    EXPECT_NE(GetInterruptVector(VECTOR_CTRL_BREAK), nullptr);
    EXPECT_NE(GetInterruptVector(VECTOR_BIOS_BREAK), SentinelC);
    // Ctrl-Break does nothing at all.
    CpuRegisters in{0x1111, 0x2222, 0x3333, 0x4444, 0x5555};
    CpuRegisters out = CallInterruptVector(VECTOR_CTRL_BREAK, in);
    EXPECT_EQ(out.ax, in.ax);
    EXPECT_TRUE(fakeMpu.log.empty());

    RestoreMpuVectors();
    EXPECT_EQ(GetInterruptVector(13), SentinelA);
    EXPECT_EQ(GetInterruptVector(VECTOR_CTRL_BREAK), SentinelB);
    EXPECT_EQ(GetInterruptVector(VECTOR_BIOS_BREAK), SentinelC);
    EXPECT_EQ(GetInterruptVector(VECTOR_CRITICAL_ERROR), SentinelD);
}

TEST_F(FakeMpuMachine, InterruptEntryReadsEveryWaitingByteThenEndsTheInterrupt) {
    StartWithInterface();
    uint8_t bit = MpuIrqBit();
    std::vector<uint8_t> maskSeen;
    recordingDispatcher.action = [&](uint8_t) { maskSeen.push_back(InPort(PIC_MASK_PORT)); };
    uint8_t maskBefore = InPort(PIC_MASK_PORT);
    // With the line masked beforehand no interrupt would be taken, and the mask samples below
    // would prove nothing.
    ASSERT_EQ(maskBefore & bit, 0);

    // Four bytes wait at once, so the entry has to go on reading until the interface has no more,
    // and keep their order.
    FakeMpuHandOver({0xF0, 0xF1, 0xFD, 0xF9});
    (void)InPort(PIC_MASK_PORT);  // any platform call delivers the interrupt

    EXPECT_EQ(recordingDispatcher.received, (std::vector<uint8_t>{0xF0, 0xF1, 0xFD, 0xF9}));
    for (uint8_t mask : maskSeen) EXPECT_EQ(mask & bit, bit);  // masked while it ran
    EXPECT_EQ(InPort(PIC_MASK_PORT), maskBefore);
    EXPECT_EQ(InPort(PIC_COMMAND_PORT), 0);  // nothing in service: the EOI was sent
    EXPECT_TRUE(InterruptsEnabled());
    EXPECT_TRUE(fakeMpu.fifo.empty());
    EXPECT_EQ(mpuDriver.maskSaveDepth, 0);
}

TEST_F(FakeMpuMachine, CommandFromTheInterruptIsSentAtOnce) {
    StartWithInterface();
    // The action runs while the interrupt is being served. The command must go out there and then
    // instead of staying queued, and its acknowledge must be read by the sender.
    recordingDispatcher.action = [](uint8_t b) {
        if (b == 0xFC) MpuCommand(0x05);
    };
    FakeMpuHandOver({0xFC});
    (void)InPort(PIC_MASK_PORT);
    EXPECT_EQ(FakeMpuCommands(), (std::vector<std::string>{"C 05"}));
    EXPECT_FALSE(MpuCommandsPending());
    // The acknowledge was taken by the exchange, not handed on.
    EXPECT_EQ(recordingDispatcher.received, (std::vector<uint8_t>{0xFC}));
    EXPECT_EQ(InPort(PIC_MASK_PORT) & MpuIrqBit(), 0);
    EXPECT_EQ(InPort(PIC_COMMAND_PORT), 0);
}

TEST_F(FakeMpuMachine, NoInterruptIsTakenWhileTheLineIsMasked) {
    StartWithInterface();
    MaskMpuIrq();
    FakeMpuHandOver({0xF0});
    (void)InPort(PIC_MASK_PORT);
    EXPECT_TRUE(recordingDispatcher.received.empty());
    // The byte handed over under the mask is held, not lost: once the line is open, the next
    // platform call delivers it.
    RestoreMpuIrq();
    (void)InPort(PIC_MASK_PORT);
    EXPECT_EQ(recordingDispatcher.received, (std::vector<uint8_t>{0xF0}));
}

}  // namespace
