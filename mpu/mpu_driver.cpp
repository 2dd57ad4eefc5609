// Port level and command level of the MPU-401 driver: data and status port
// waits, the nestable masking of the interface's line, the command handshake
// and the queue of deferred commands.
#include "mpu/mpu_driver.h"

#include <new>

#include "mpu/mpu_commands.h"
#include "platform/clock.h"
#include "platform/mpu401.h"
#include "platform/pic.h"
#include "platform/ports.h"

MpuDriverState mpuDriver;

namespace {

void GiveUpInterface() {
    if (!mpuDriver.mpuPresent) return;
    mpuDriver.mpuPresent = false;
    mpuDriver.mpuLostMessagePending = true;
}

// Polls until none of busyBits is set in the status byte. False when the wait
// ran out; the interface is then given up.
bool WaitForStatusClear(uint8_t busyBits) {
    int64_t deadline = MachineNowNs() + MPU_WAIT_LIMIT_NS;
    while (InPort(MPU_STATUS_PORT) & busyBits) {
        if (MachineNowNs() >= deadline) {
            GiveUpInterface();
            return false;
        }
    }
    return true;
}

// Reads until the acknowledge, handing every other byte to the dispatcher as
// the first byte of a message. The whole wait is bounded too, so that an
// interface that never stops talking cannot hold the program.
void AwaitAcknowledge() {
    int64_t deadline = MachineNowNs() + MPU_WAIT_LIMIT_NS;
    for (;;) {
        uint8_t value = MpuReadData();
        if (value == MPU_ACKNOWLEDGE || !mpuDriver.mpuPresent) return;
        mpuDriver.dispatch(value);
        if (MachineNowNs() >= deadline) {
            GiveUpInterface();
            return;
        }
    }
}

// Writes the command and waits for its acknowledge, with the line masked.
// Returns with the line still masked (false: the interface never became
// ready, nothing was written or masked).
bool StartExchange(uint8_t command) {
    if (!WaitForStatusClear(MPU_STATUS_CANNOT_ACCEPT)) return false;
    MaskMpuIrq();
    OutPort(MPU_COMMAND_PORT, command);
    ++mpuDriver.commandDepth;
    AwaitAcknowledge();
    --mpuDriver.commandDepth;
    return true;
}

void AppendToQueue(uint8_t command, bool withData, const MpuDataNode* data) {
    MpuCommandQueue& queue = mpuDriver.commandQueue;
    if (queue.pendingCount == UINT8_MAX) return;
    MpuQueueEntry* entry = new (std::nothrow) MpuQueueEntry;
    if (!entry) return;
    entry->block[0] = command;
    int length = 0;
    if (withData)
        for (const MpuDataNode* n = data; n && length < MPU_QUEUE_MAX_DATA; n = n->next)
            entry->block[1 + length++] = n->value;
    if (length < MPU_QUEUE_MAX_DATA) entry->block[1 + length] = MPU_QUEUE_END_OF_DATA;
    if (queue.tail)
        queue.tail->next = entry;
    else
        queue.head = entry;
    queue.tail = entry;
    ++queue.pendingCount;
}

void FreeQueue() {
    MpuCommandQueue& queue = mpuDriver.commandQueue;
    while (queue.head) {
        MpuQueueEntry* next = queue.head->next;
        delete queue.head;
        queue.head = next;
    }
    queue = MpuCommandQueue{};
}

}  // namespace

void MpuWriteData(uint8_t value) {
    if (!mpuDriver.mpuPresent) return;
    if (!WaitForStatusClear(MPU_STATUS_CANNOT_ACCEPT)) return;
    OutPort(MPU_DATA_PORT, value);
}

uint8_t MpuReadData() {
    // A gone interface reads as an empty one: every reading loop ends.
    if (!mpuDriver.mpuPresent) return MPU_ACKNOWLEDGE;
    if (!WaitForStatusClear(MPU_STATUS_NOTHING_TO_READ)) return MPU_ACKNOWLEDGE;
    return InPort(MPU_DATA_PORT);
}

void MaskMpuIrq() {
    DisableInterrupts();
    uint8_t mask = InPort(PIC_MASK_PORT);
    uint8_t bit = MpuIrqBit();
    // Deeper than the stack, the saved bit can only be "masked": the outer
    // maskings already set it.
    if (mpuDriver.maskSaveDepth < MPU_MASK_SAVE_DEPTH)
        mpuDriver.maskSaveStack[mpuDriver.maskSaveDepth] = mask & bit;
    if (mpuDriver.maskSaveDepth < UINT16_MAX) ++mpuDriver.maskSaveDepth;
    OutPort(PIC_MASK_PORT, mask | bit);
    EnableInterrupts();
}

void RestoreMpuIrq() {
    DisableInterrupts();
    if (mpuDriver.maskSaveDepth > 0) {
        --mpuDriver.maskSaveDepth;
        uint8_t bit = MpuIrqBit();
        uint8_t saved = mpuDriver.maskSaveDepth < MPU_MASK_SAVE_DEPTH
                            ? mpuDriver.maskSaveStack[mpuDriver.maskSaveDepth]
                            : bit;
        uint8_t mask = InPort(PIC_MASK_PORT);
        OutPort(PIC_MASK_PORT, static_cast<uint8_t>((mask & ~bit) | saved));
    }
    EnableInterrupts();
}

void UnmaskMpuIrq() {
    bool enabled = InterruptsEnabled();
    DisableInterrupts();
    uint8_t mask = InPort(PIC_MASK_PORT);
    OutPort(PIC_MASK_PORT, static_cast<uint8_t>(mask & ~MpuIrqBit()));
    if (enabled) EnableInterrupts();
}

void MpuSendCommand(uint8_t command, bool withData, const MpuDataNode* data) {
    if (!mpuDriver.mpuPresent) return;
    if (mpuDriver.commandDepth != 0) {
        // Called by the dispatcher from inside another exchange's wait.
        AppendToQueue(command, withData, data);
        return;
    }
    if (!StartExchange(command)) return;
    if (withData)
        for (const MpuDataNode* n = data; n; n = n->next) MpuWriteData(n->value);
    RestoreMpuIrq();
}

void MpuCommand(uint8_t command) {
    MpuSendCommand(command, false, nullptr);
}

void MpuCommandWithByte(uint8_t command, uint8_t value) {
    MpuDataNode node{value, nullptr};
    MpuSendCommand(command, true, &node);
}

void MpuCommandWithBytes(uint8_t command, const MpuDataNode* data) {
    MpuSendCommand(command, true, data);
}

void SendNextQueuedMpuCommand() {
    MpuCommandQueue& queue = mpuDriver.commandQueue;
    if (!mpuDriver.mpuPresent) {
        // Nothing can be sent any more; the callers loop until it is empty.
        FreeQueue();
        return;
    }
    if (mpuDriver.commandDepth != 0 || !queue.head) return;
    // Commands queued during this exchange go behind the tail; the head stays.
    MpuQueueEntry* entry = queue.head;
    if (!StartExchange(entry->block[0])) {
        FreeQueue();
        return;
    }
    --queue.pendingCount;
    for (int i = 1; i <= MPU_QUEUE_MAX_DATA && entry->block[i] != MPU_QUEUE_END_OF_DATA; ++i)
        MpuWriteData(entry->block[i]);
    queue.head = entry->next;
    if (!queue.head) queue.tail = nullptr;
    delete entry;
    RestoreMpuIrq();
}

void ResetMpuDriver() {
    FreeQueue();
    mpuDriver = MpuDriverState{};
}
