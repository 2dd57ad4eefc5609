// The CPU's interrupt flag, the 8259's mask and in-service registers, and the
// vector table. Only the program's thread touches them, except the lines'
// levels, which devices set from the scheduler thread.
#include "platform/pic.h"

#include <atomic>

#include "platform/core.h"
#include "platform/scheduler.h"

namespace {

constexpr int VECTOR_COUNT = 256;
constexpr int IRQ_LINES = 8;
// Lines 0 and 1 (timer, keyboard) open, the others masked, as a PC boots.
constexpr uint8_t POWER_ON_MASK = 0xFC;

struct PicState {
    std::atomic<uint8_t> levels{0};
    uint8_t mask = POWER_ON_MASK;
    uint8_t inService = 0;
    bool interruptFlag = true;
    InterruptHandler vectors[VECTOR_COUNT] = {};
};

PicState picState;

}  // namespace

void ResetPic() {
    picState.levels = 0;
    picState.mask = POWER_ON_MASK;
    picState.inService = 0;
    picState.interruptFlag = true;
    for (InterruptHandler& v : picState.vectors) v = nullptr;
}

void DisableInterrupts() {
    picState.interruptFlag = false;
}

void EnableInterrupts() {
    picState.interruptFlag = true;
}

bool InterruptsEnabled() {
    return picState.interruptFlag;
}

InterruptHandler GetInterruptVector(int vector) {
    if (vector < 0 || vector >= VECTOR_COUNT) return nullptr;
    return picState.vectors[vector];
}

void SetInterruptVector(int vector, InterruptHandler handler) {
    if (vector < 0 || vector >= VECTOR_COUNT) return;
    picState.vectors[vector] = handler;
}

void SetIrqLevel(int line, bool raised) {
    if (line < 0 || line >= IRQ_LINES) return;
    uint8_t bit = static_cast<uint8_t>(1u << line);
    if (raised) {
        picState.levels.fetch_or(bit);
        WakeMachine();
    } else {
        picState.levels.fetch_and(static_cast<uint8_t>(~bit));
    }
}

bool AnyIrqRaised() {
    return picState.levels.load() != 0;
}

CpuRegisters CallInterruptVector(int vector, CpuRegisters registers) {
    InterruptHandler handler = GetInterruptVector(vector);
    if (!handler) return registers;
    bool flag = picState.interruptFlag;
    picState.interruptFlag = false;
    handler(registers);
    picState.interruptFlag = flag;
    return registers;
}

void ServiceInterrupts() {
    if (!picState.interruptFlag || picState.inService != 0) return;
    uint8_t pending = picState.levels.load() & static_cast<uint8_t>(~picState.mask);
    if (pending == 0) return;
    int line = 0;
    while (!(pending & (1u << line))) ++line;
    uint8_t bit = static_cast<uint8_t>(1u << line);
    picState.inService |= bit;
    InterruptHandler handler = picState.vectors[IRQ_VECTOR_BASE + line];
    if (!handler) {
        // Nobody owns the line: the firmware's default handler masks it and
        // ends the interrupt, so it cannot fire forever.
        picState.mask |= bit;
        picState.inService &= static_cast<uint8_t>(~bit);
        return;
    }
    CpuRegisters registers;
    picState.interruptFlag = false;
    handler(registers);
    picState.interruptFlag = true;  // the return from interrupt restores the flag
}

// Port 0x20/0x21, reached through InPort/OutPort.
uint8_t PicReadPort(uint16_t port) {
    return port == PIC_MASK_PORT ? picState.mask : picState.inService;
}

void PicWritePort(uint16_t port, uint8_t value) {
    if (port == PIC_MASK_PORT) {
        picState.mask = value;
        return;
    }
    if (value == PIC_END_OF_INTERRUPT && picState.inService != 0) {
        // A non-specific end of interrupt ends the highest-priority line.
        uint8_t s = picState.inService;
        picState.inService = static_cast<uint8_t>(s & (s - 1));
    }
}
