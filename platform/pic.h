// The CPU's interrupt flag, the 8259 interrupt controller and the vector table.
//
// Interrupts reach the program only at its platform calls: a call first
// delivers a pending interrupt when the interrupt flag is set, the line is
// raised and unmasked (port 0x21) and no interrupt is in service. The
// handler runs in the program's thread with the flag cleared and stays in
// service until it writes the end of interrupt (0x20 to port 0x20).
#pragma once

#include <cstdint>

struct CpuRegisters {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, di = 0;
};

using InterruptHandler = void (*)(CpuRegisters& registers);

constexpr uint16_t PIC_COMMAND_PORT = 0x20;
constexpr uint16_t PIC_MASK_PORT = 0x21;
constexpr uint8_t PIC_END_OF_INTERRUPT = 0x20;
constexpr int IRQ_VECTOR_BASE = 8;  // line n uses vector 8 + n
constexpr int VECTOR_BIOS_BREAK = 0x1B;
constexpr int VECTOR_CTRL_BREAK = 0x23;
constexpr int VECTOR_CRITICAL_ERROR = 0x24;

void DisableInterrupts();  // cli
void EnableInterrupts();   // sti
bool InterruptsEnabled();

// DOS get/set vector. A null handler returns at once.
InterruptHandler GetInterruptVector(int vector);
void SetInterruptVector(int vector, InterruptHandler handler);

// Devices drive their line's level (level-triggered). Lines 0-7.
void SetIrqLevel(int line, bool raised);
// Whether any line is raised, masked or not (safe from any thread).
bool AnyIrqRaised();

// Raises a software interrupt through the vector table at once (Ctrl+Break,
// DOS critical error). Returns the registers as the handler left them.
CpuRegisters CallInterruptVector(int vector, CpuRegisters registers);

// Delivers a pending interrupt if one may be delivered now. Every platform
// call does this first; the program never needs to.
void ServiceInterrupts();
