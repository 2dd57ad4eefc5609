// Command level: the handshake, bytes that arrive before an acknowledge, the
// queue of deferred commands, and the bounded waits.
#include <gtest/gtest.h>

#include "mpu/mpu_commands.h"
#include "mpu/mpu_driver.h"
#include "platform/clock.h"
#include "platform/pic.h"
#include "platform/ports.h"
#include "tests/mpu/mpu_fixture.h"

namespace {

using Log = std::vector<std::string>;

// The nodes are declared last byte first because each one points to its successor; the chain is
// then written from status to velocity.
TEST_F(FakeMpuMachine, CommandWithDataWritesTheChainAfterTheAcknowledge) {
    StartWithInterface();
    MpuDataNode velocity{0x40, nullptr};
    MpuDataNode note{0x3C, &velocity};
    MpuDataNode status{0x90, &note};
    MpuCommandWithBytes(MPU_CMD_SEND_TRACK7_NOW, &status);
    MpuCommandWithByte(MPU_CMD_SET_TEMPO, 100);
    MpuCommand(MPU_CMD_CLEAR_PLAY_COUNTERS);
    EXPECT_EQ(fakeMpu.log, (Log{"C D7", "D 90", "D 3C", "D 40", "C E0", "D 64", "C B8"}));
    // Depth counters back at zero and an open line show that each command undid its own masking.
    EXPECT_EQ(mpuDriver.commandDepth, 0);
    EXPECT_EQ(mpuDriver.maskSaveDepth, 0);
    EXPECT_EQ(InPort(PIC_MASK_PORT) & MpuIrqBit(), 0);
    EXPECT_TRUE(recordingDispatcher.received.empty());
}

TEST_F(FakeMpuMachine, LineIsMaskedDuringTheExchange) {
    StartWithInterface();
    std::vector<uint8_t> masks;
    recordingDispatcher.action = [&](uint8_t) { masks.push_back(InPort(PIC_MASK_PORT)); };
    // A byte placed ahead of the acknowledge is read while the command still waits, so the
    // dispatcher runs inside the exchange and can sample the mask there.
    fakeMpu.beforeNextAck = {0xFD};
    MpuCommand(MPU_CMD_CLOCK_TO_HOST_ON);
    ASSERT_EQ(masks.size(), 1u);
    EXPECT_EQ(masks[0] & MpuIrqBit(), MpuIrqBit());
    EXPECT_EQ(InPort(PIC_MASK_PORT) & MpuIrqBit(), 0);
}

TEST_F(FakeMpuMachine, RequestStreamDuringAnAcknowledgeWaitIsAnsweredFirst) {
    StartWithInterface();
    // Each track request is answered at once: timing 0x10, then "nothing".
    recordingDispatcher.action = [](uint8_t b) {
        // 0xF0 to 0xF7 are the requests of the eight tracks.
        if (b >= 0xF0 && b <= 0xF7) {
            MpuWriteData(0x10);
            MpuWriteData(0xF8);
        }
    };
    fakeMpu.beforeNextAck = {0xF0, 0xF1, 0xF2};
    MpuCommand(MPU_CMD_CLOCK_TO_HOST_ON);
    EXPECT_EQ(recordingDispatcher.received, (std::vector<uint8_t>{0xF0, 0xF1, 0xF2}));
    // The command byte goes out first, then two answer bytes for each of the three requests. The
    // empty FIFO shows that the acknowledge behind them was consumed too.
    EXPECT_EQ(fakeMpu.log, (Log{"C 95", "D 10", "D F8", "D 10", "D F8", "D 10", "D F8"}));
    EXPECT_TRUE(fakeMpu.fifo.empty());
}

TEST_F(FakeMpuMachine, DispatcherReadsTheRestOfItsMessageItself) {
    StartWithInterface();
    std::vector<uint8_t> rest;
    recordingDispatcher.action = [&](uint8_t b) {
        // Only the first byte of a message is handed over. The dispatcher has to fetch 0xFA
        // itself, or the waiting command would take it for a message of its own.
        if (b == 0xFF) rest.push_back(MpuReadData());
    };
    fakeMpu.beforeNextAck = {0xFF, 0xFA, 0xFD};
    MpuCommand(MPU_CMD_CLOCK_TO_HOST_ON);
    EXPECT_EQ(recordingDispatcher.received, (std::vector<uint8_t>{0xFF, 0xFD}));
    EXPECT_EQ(rest, (std::vector<uint8_t>{0xFA}));
}

TEST_F(FakeMpuMachine, CommandsFromTheDispatcherAreQueuedAndSentOnceInOrder) {
    StartWithInterface();
    recordingDispatcher.action = [](uint8_t b) {
        if (b == 0xFC) {
            // The dispatcher runs during the exchange of C 8F, so these commands cannot go out yet
            // and are queued with their data.
            MpuCommand(MPU_CMD_PLAY_STOP);
            MpuCommandWithByte(MPU_CMD_SET_TEMPO, 90);
            MpuCommand(MPU_CMD_CLOCK_TO_HOST_OFF);
        }
    };
    fakeMpu.beforeNextAck = {0xFC};
    MpuCommand(MPU_CMD_CONDUCTOR_ON);
    // Nothing else went out during the exchange.
    EXPECT_EQ(fakeMpu.log, (Log{"C 8F"}));
    EXPECT_EQ(mpuDriver.commandQueue.pendingCount, 3);

    // A command queued while a queued one is being sent goes to the end.
    fakeMpu.beforeNextAck = {0xF9};
    recordingDispatcher.action = [](uint8_t b) {
        if (b == 0xF9) MpuCommand(MPU_CMD_METRONOME_OFF);
    };
    int calls = 0;
    // The cap of ten ends the loop even if the queue never empties.
    while (MpuCommandsPending() && calls < 10) {
        SendNextQueuedMpuCommand();
        ++calls;
    }
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(fakeMpu.log, (Log{"C 8F", "C 05", "C E0", "D 5A", "C 94", "C 84"}));
    EXPECT_EQ(mpuDriver.commandQueue.head, nullptr);
    EXPECT_EQ(mpuDriver.commandQueue.tail, nullptr);
    EXPECT_EQ(mpuDriver.maskSaveDepth, 0);
    // Must leave the log at its six lines.
    SendNextQueuedMpuCommand();  // an empty queue sends nothing
    EXPECT_EQ(fakeMpu.log.size(), 6u);
}

TEST_F(FakeMpuMachine, QueuedEntryKeepsAtMostTwentyDataBytes) {
    StartWithInterface();
    // The values 0 to 24 equal their positions, so the log shows which bytes survive: D 00 to D 13
    // stay, and the last five are cut off.
    std::vector<MpuDataNode> chain(25);
    for (size_t i = 0; i < chain.size(); ++i) {
        chain[i].value = static_cast<uint8_t>(i);
        chain[i].next = i + 1 < chain.size() ? &chain[i + 1] : nullptr;
    }
    recordingDispatcher.action = [&](uint8_t) {
        MpuCommandWithBytes(MPU_CMD_SEND_SYSTEM_NOW, chain.data());
        // A null chain is a command without data, expected as a bare C DF after the first entry.
        MpuCommandWithBytes(MPU_CMD_SEND_SYSTEM_NOW, nullptr);
    };
    fakeMpu.beforeNextAck = {0xF9};
    MpuCommand(MPU_CMD_CONDUCTOR_ON);
    // Without this, a byte dispatched while the queue drains would add two more entries.
    recordingDispatcher.action = nullptr;
    fakeMpu.log.clear();
    while (MpuCommandsPending()) SendNextQueuedMpuCommand();
    Log expected{"C DF"};
    for (int i = 0; i < MPU_QUEUE_MAX_DATA; ++i) {
        char line[8];
        std::snprintf(line, sizeof line, "D %02X", i);
        expected.push_back(line);
    }
    expected.push_back("C DF");
    EXPECT_EQ(fakeMpu.log, expected);
}

TEST_F(FakeMpuMachine, QueueIsNotSentFromInsideAnExchange) {
    StartWithInterface();
    recordingDispatcher.action = [](uint8_t b) {
        if (b == 0xFC) MpuCommand(MPU_CMD_PLAY_STOP);
        if (b == 0xFD) SendNextQueuedMpuCommand();
    };
    fakeMpu.beforeNextAck = {0xFC, 0xFD};
    MpuCommand(MPU_CMD_CONDUCTOR_ON);
    // 0xFC queues a command and 0xFD asks for it to be sent in the same exchange. The request does
    // nothing, and the entry stays queued until the call after the exchange.
    EXPECT_EQ(fakeMpu.log, (Log{"C 8F"}));
    EXPECT_TRUE(MpuCommandsPending());
    SendNextQueuedMpuCommand();
    EXPECT_EQ(fakeMpu.log, (Log{"C 8F", "C 05"}));
}

// How an interface can stop answering.
enum class Stall { NO_ACKNOWLEDGE, CANNOT_ACCEPT, ENDLESS_TALK };

// FakeMpuMachine already derives from testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class InterfaceStopsAnswering : public FakeMpuMachine, public ::testing::WithParamInterface<Stall> {
  protected:
    // Called after StartWithInterface, because startup itself needs a card that accepts and
    // acknowledges commands.
    void Stop() {
        switch (GetParam()) {
            case Stall::NO_ACKNOWLEDGE:
                fakeMpu.silent = true;
                break;
            case Stall::CANNOT_ACCEPT:
                fakeMpu.cannotAccept = true;
                break;
            case Stall::ENDLESS_TALK:
                // Bytes in the FIFO are read before the endless 0xF8, so an acknowledge would
                // still get through if the fake were not silent as well.
                fakeMpu.silent = true;
                fakeMpu.endlessTalk = true;
                break;
        }
    }
};

TEST_P(InterfaceStopsAnswering, CommandGivesUpAfterTheBound) {
    StartWithInterface();
    // One command deferred before the interface went quiet.
    recordingDispatcher.action = [](uint8_t b) {
        if (b == 0xFC) MpuCommand(MPU_CMD_PLAY_STOP);
    };
    fakeMpu.beforeNextAck = {0xFC};
    MpuCommand(MPU_CMD_CONDUCTOR_ON);
    ASSERT_TRUE(MpuCommandsPending());
    recordingDispatcher.action = nullptr;

    Stop();
    int64_t before = MachineNowNs();
    MpuCommand(MPU_CMD_CLOCK_TO_HOST_ON);
    int64_t waited = MachineNowNs() - before;
    EXPECT_FALSE(mpuDriver.mpuPresent);
    EXPECT_TRUE(mpuDriver.mpuLostMessagePending);
    // The wait must last the whole limit but end within a second after it, on the machine's clock.
    EXPECT_GE(waited, MPU_WAIT_LIMIT_NS);
    EXPECT_LT(waited, MPU_WAIT_LIMIT_NS + 1'000'000'000);
    // Giving up has to unwind the nesting counts and reopen the line just as a normal end does.
    EXPECT_EQ(mpuDriver.commandDepth, 0);
    EXPECT_EQ(mpuDriver.maskSaveDepth, 0);
    EXPECT_EQ(InPort(PIC_MASK_PORT) & MpuIrqBit(), 0);

    // From now on nothing touches the interface, and the queue drains.
    size_t logged = fakeMpu.log.size();
    before = MachineNowNs();
    MpuCommandWithByte(MPU_CMD_SET_TEMPO, 80);
    MpuWriteData(0x12);
    // A read from a lost interface returns the acknowledge value at once, so a caller waiting for
    // one does not stall.
    EXPECT_EQ(MpuReadData(), MPU_ACKNOWLEDGE);
    int calls = 0;
    while (MpuCommandsPending() && calls++ < 5) SendNextQueuedMpuCommand();
    EXPECT_FALSE(MpuCommandsPending());
    EXPECT_EQ(fakeMpu.log.size(), logged);
    // All the calls together stay under a millisecond; a single further timeout would exceed that
    // by far.
    EXPECT_LT(MachineNowNs() - before, 1'000'000);
}

TEST_P(InterfaceStopsAnswering, QueuedSendGivesUpAfterTheBound) {
    StartWithInterface();
    recordingDispatcher.action = [](uint8_t b) {
        if (b == 0xFC) {
            // With two entries, the first send runs into the bound and the second must still leave
            // the queue once the interface counts as lost.
            MpuCommand(MPU_CMD_PLAY_STOP);
            MpuCommand(MPU_CMD_METRONOME_OFF);
        }
    };
    fakeMpu.beforeNextAck = {0xFC};
    MpuCommand(MPU_CMD_CONDUCTOR_ON);
    recordingDispatcher.action = nullptr;
    Stop();
    int64_t before = MachineNowNs();
    int calls = 0;
    while (MpuCommandsPending() && calls++ < 5) SendNextQueuedMpuCommand();
    EXPECT_FALSE(MpuCommandsPending());
    EXPECT_FALSE(mpuDriver.mpuPresent);
    EXPECT_GE(MachineNowNs() - before, MPU_WAIT_LIMIT_NS);
    EXPECT_EQ(mpuDriver.maskSaveDepth, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, InterfaceStopsAnswering,
                         ::testing::Values(Stall::NO_ACKNOWLEDGE, Stall::CANNOT_ACCEPT,
                                           Stall::ENDLESS_TALK));

TEST_F(FakeMpuMachine, DataWriteGivesUpAfterTheBound) {
    StartWithInterface();
    fakeMpu.cannotAccept = true;
    int64_t before = MachineNowNs();
    MpuWriteData(0x90);
    EXPECT_GE(MachineNowNs() - before, MPU_WAIT_LIMIT_NS);
    EXPECT_FALSE(mpuDriver.mpuPresent);
    EXPECT_TRUE(mpuDriver.mpuLostMessagePending);
    // The fake logs every byte written, even while it cannot accept, so an empty log proves the
    // driver held the byte back.
    EXPECT_TRUE(fakeMpu.log.empty());
}

TEST_F(FakeMpuMachine, DataReadGivesUpAfterTheBound) {
    StartWithInterface();
    int64_t before = MachineNowNs();
    // The FIFO is empty, so the read times out. Its result looks like a real acknowledge; only
    // mpuPresent tells the two apart.
    EXPECT_EQ(MpuReadData(), MPU_ACKNOWLEDGE);
    EXPECT_GE(MachineNowNs() - before, MPU_WAIT_LIMIT_NS);
    EXPECT_FALSE(mpuDriver.mpuPresent);
}

TEST_F(FakeMpuMachine, ASlowAcknowledgeWithinTheBoundIsWaitedFor) {
    StartWithInterface();
    // Keeps the command from being acknowledged at once, so the one acknowledge is the one
    // scheduled through pendingAckAtNs, which the fake delivers at the first port read from that
    // time on.
    fakeMpu.silent = true;
    // The acknowledge comes 9 s late, from the dispatcher's point of view
    // after a long lead-in gap.
    int64_t due = MachineNowNs() + 9'000'000'000;
    fakeMpu.pendingAckAtNs = due;
    MpuCommand(MPU_CMD_CLOCK_TO_HOST_ON);
    EXPECT_TRUE(mpuDriver.mpuPresent);
    EXPECT_FALSE(mpuDriver.mpuLostMessagePending);
    EXPECT_GE(MachineNowNs(), due);
}

}  // namespace
