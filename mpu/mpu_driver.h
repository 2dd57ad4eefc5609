// The port driver of the MPU-401: every byte between the program and the
// interface passes here. It probes and resets the interface, owns its
// interrupt line and vectors, and runs the command handshake, deferring
// commands that arrive while an acknowledge is awaited.
//
// Every wait on the interface is a tight poll of the status port, bounded at
// MPU_WAIT_LIMIT_NS of the machine's clock. A wait that runs out treats the
// interface as gone: mpuPresent becomes false (every later send, read and
// write returns at once) and mpuLostMessagePending asks the shell to show
// MPU_LOST_MESSAGE once in a timed message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mpu/mpu_dispatch.h"
#include "platform/pic.h"

// One node of a byte chain sent after a command; the caller owns the chain.
struct MpuDataNode {
    uint8_t value = 0;
    MpuDataNode* next = nullptr;
};

// A deferred command: byte 0 the command, then its data bytes, ended by 0xFF
// when there are fewer than MPU_QUEUE_MAX_DATA.
constexpr int MPU_QUEUE_BLOCK_SIZE = 21;
constexpr int MPU_QUEUE_MAX_DATA = MPU_QUEUE_BLOCK_SIZE - 1;
constexpr uint8_t MPU_QUEUE_END_OF_DATA = 0xFF;
struct MpuQueueEntry {
    uint8_t block[MPU_QUEUE_BLOCK_SIZE] = {};
    MpuQueueEntry* next = nullptr;
};

struct MpuCommandQueue {
    MpuQueueEntry* head = nullptr;
    MpuQueueEntry* tail = nullptr;
    uint8_t pendingCount = 0;  // full at 255: a further command is dropped
};

constexpr int MPU_MASK_SAVE_DEPTH = 64;
constexpr uint8_t MPU_DEFAULT_IRQ = 2;
constexpr int64_t MPU_WAIT_LIMIT_NS = 10'000'000'000;  // far above any gap a slow tempo makes
constexpr int MPU_RESET_READY_POLLS = 5000;
constexpr int MPU_RESET_ACK_POLLS = 10000;
constexpr const char* MPU_LOST_MESSAGE = " MIDI INTERFACE ANTWORTET NICHT MEHR ";

using MpuDispatchFn = void (*)(uint8_t firstByte);

struct MpuDriverState {
    uint8_t mpuIrq = MPU_DEFAULT_IRQ;  // vector mpuIrq + 8
    bool mpuPresent = false;
    // Set when a wait ran out and the interface was given up; the shell shows
    // MPU_LOST_MESSAGE once and clears it.
    bool mpuLostMessagePending = false;
    InterruptHandler savedMpuVector = nullptr;
    InterruptHandler savedCtrlBreakVector = nullptr;
    InterruptHandler savedBiosBreakVector = nullptr;
    InterruptHandler savedCriticalErrorVector = nullptr;
    // The interface's mask bit as it was before each nested masking.
    uint8_t maskSaveStack[MPU_MASK_SAVE_DEPTH] = {};
    uint16_t maskSaveDepth = 0;
    uint8_t commandDepth = 0;  // non-zero while an acknowledge is awaited
    MpuCommandQueue commandQueue;
    // Where every message the interface sends goes; tests put their own here.
    MpuDispatchFn dispatch = DispatchMpuMessage;
};
extern MpuDriverState mpuDriver;

// The interface's bit in the controller's mask register. A line outside 0-7
// has none (the original's shift leaves the byte empty).
inline uint8_t MpuIrqBit() {
    return mpuDriver.mpuIrq < 8 ? static_cast<uint8_t>(1u << mpuDriver.mpuIrq) : 0;
}

// The interrupt line from the program's own arguments: with exactly two, the
// first character of the second minus '0'; otherwise 2. Only "2" to "7" name
// a line the card can be set to and the program can serve: for any other
// character the result is false and line is left as it is.
bool MpuIrqFromArguments(const std::vector<std::string>& programArgs, uint8_t& line);
constexpr uint8_t MPU_LOWEST_IRQ = 2, MPU_HIGHEST_IRQ = 7;

// Port level.
void MpuWriteData(uint8_t value);
uint8_t MpuReadData();  // 0xFE when the interface is gone
void MaskMpuIrq();
void RestoreMpuIrq();
void UnmaskMpuIrq();
void InstallMpuVectors(uint8_t irq);
void RestoreMpuVectors();

// Command level.
void MpuSendCommand(uint8_t command, bool withData, const MpuDataNode* data);
void MpuCommand(uint8_t command);
void MpuCommandWithByte(uint8_t command, uint8_t value);
void MpuCommandWithBytes(uint8_t command, const MpuDataNode* data);
inline bool MpuCommandsPending() {
    return mpuDriver.commandQueue.pendingCount != 0;
}
// Sends the oldest deferred command; call until MpuCommandsPending() is false.
void SendNextQueuedMpuCommand();
// Sends every deferred command.
inline void SendDeferredCommands() {
    while (MpuCommandsPending()) SendNextQueuedMpuCommand();
}

// Start-up and shutdown.
bool MpuReset();
bool MpuProbe();
// Probes on the given line, applies the EngineSettings defaults and, when the
// interface answered, sends the initial configuration. Sets mpuPresent.
bool MpuStartup(uint8_t irqLine);
// The initial configuration from the current engineSettings.
void SendInitialConfiguration();
// MIDI thru: 0x89 on; off is 0x33 (no thru of any kind) then 0x88.
// SetMidiThru keeps the choice in engineSettings.midiThru and sends it.
void SendMidiThru(bool on);
void SetMidiThru(bool on);
// The second group of mode commands, sent by the start-up after the graphics
// start.
void SendStartupModeCommands();
void MpuShutdown();
// After a critical error's shutdown: the vectors again, and the interface
// reset and set up with the settings in force.
void MpuRestart();

// Interrupt entries. On this machine a handler runs in the program's own
// thread at its platform calls, so the entry needs no private stack.
void MpuInterruptEntry(CpuRegisters& registers);
void CriticalErrorEntry(CpuRegisters& registers);
void ReportFatalDosError(uint16_t ax, uint16_t di);

// Back to the power-on state, freeing the queue (for tests).
void ResetMpuDriver();
