// Start-up and shutdown of the MPU-401: the reset handshake, the probe, the
// initial configuration, the interrupt vectors and the interrupt entries.
#include <cstdio>

#include "mpu/mpu_commands.h"
#include "mpu/mpu_driver.h"
#include "platform/clock.h"
#include "platform/mpu401.h"
#include "platform/pic.h"
#include "platform/ports.h"
#include "platform/video.h"
#include "song/engine_settings.h"
#include "song/time_math.h"

namespace {

constexpr int FATAL_ERROR_X = 152;
constexpr int FATAL_ERROR_Y = 156;

// DOS vector numbers are bytes.
int MpuVector() {
    return static_cast<uint8_t>(mpuDriver.mpuIrq + IRQ_VECTOR_BASE);
}

// Ctrl-Break and the BIOS break key do nothing while the program runs.
void IgnoreBreakEntry(CpuRegisters&) {}

}  // namespace

bool MpuIrqFromArguments(const std::vector<std::string>& programArgs, uint8_t& line) {
    if (programArgs.size() != 2) {
        line = MPU_DEFAULT_IRQ;
        return true;
    }
    // An empty argument's first character is its terminating zero.
    const char c = programArgs[1].c_str()[0];
    if (c < '0' + MPU_LOWEST_IRQ || c > '0' + MPU_HIGHEST_IRQ) return false;
    line = static_cast<uint8_t>(c - '0');
    return true;
}

void InstallMpuVectors(uint8_t irq) {
    mpuDriver.mpuIrq = irq;
    mpuDriver.maskSaveDepth = 0;
    mpuDriver.savedMpuVector = GetInterruptVector(MpuVector());
    mpuDriver.savedCtrlBreakVector = GetInterruptVector(VECTOR_CTRL_BREAK);
    mpuDriver.savedBiosBreakVector = GetInterruptVector(VECTOR_BIOS_BREAK);
    mpuDriver.savedCriticalErrorVector = GetInterruptVector(VECTOR_CRITICAL_ERROR);
    SetInterruptVector(MpuVector(), MpuInterruptEntry);
    SetInterruptVector(VECTOR_CTRL_BREAK, IgnoreBreakEntry);
    SetInterruptVector(VECTOR_BIOS_BREAK, IgnoreBreakEntry);
    SetInterruptVector(VECTOR_CRITICAL_ERROR, CriticalErrorEntry);
}

void RestoreMpuVectors() {
    SetInterruptVector(MpuVector(), mpuDriver.savedMpuVector);
    SetInterruptVector(VECTOR_CTRL_BREAK, mpuDriver.savedCtrlBreakVector);
    SetInterruptVector(VECTOR_BIOS_BREAK, mpuDriver.savedBiosBreakVector);
    SetInterruptVector(VECTOR_CRITICAL_ERROR, mpuDriver.savedCriticalErrorVector);
}

// Uses its own poll budgets, not the driver's waits: it runs before the
// interface is known to be there.
bool MpuReset() {
    MaskMpuIrq();
    (void)InPort(MPU_DATA_PORT);
    bool ready = false;
    for (int poll = 0; poll < MPU_RESET_READY_POLLS && !ready; ++poll)
        ready = !(InPort(MPU_STATUS_PORT) & MPU_STATUS_CANNOT_ACCEPT);
    bool answered = false;
    if (ready) {
        OutPort(MPU_COMMAND_PORT, MPU_CMD_RESET);
        // The budget counts empty polls only; the time bound also ends a wait
        // on an interface that sends without end and never acknowledges.
        int64_t deadline = MachineNowNs() + MPU_WAIT_LIMIT_NS;
        int budget = MPU_RESET_ACK_POLLS;
        while (budget > 0 && !answered && MachineNowNs() < deadline) {
            if (InPort(MPU_STATUS_PORT) & MPU_STATUS_NOTHING_TO_READ)
                --budget;
            else
                answered = InPort(MPU_DATA_PORT) == MPU_ACKNOWLEDGE;
        }
    }
    RestoreMpuIrq();
    return answered;
}

bool MpuProbe() {
    InstallMpuVectors(mpuDriver.mpuIrq);
    UnmaskMpuIrq();
    return MpuReset() || MpuReset();
}

bool MpuStartup(uint8_t irqLine) {
    mpuDriver.mpuIrq = irqLine;
    mpuDriver.mpuPresent = MpuProbe();
    engineSettings = EngineSettings{};
    if (mpuDriver.mpuPresent) SendInitialConfiguration();
    return mpuDriver.mpuPresent;
}

void SendMidiThru(bool on) {
    if (on) {
        MpuCommand(MPU_CMD_MIDI_THRU_ON);
    } else {
        MpuCommand(MPU_CMD_ALL_THRU_OFF);
        MpuCommand(MPU_CMD_MIDI_THRU_OFF);
    }
}

void SetMidiThru(bool on) {
    engineSettings.midiThru = on ? 1 : 0;
    SendMidiThru(on);
}

void SendInitialConfiguration() {
    const EngineSettings& s = engineSettings;
    MpuCommandWithByte(MPU_CMD_SET_TEMPO, s.tempo);
    SendMidiThru(s.midiThru != 0);
    if (s.realTimeOut == 0) MpuCommand(MPU_CMD_REAL_TIME_OUT_OFF);
    MpuCommand(static_cast<uint8_t>(MPU_CMD_TIMEBASE_48 + s.timebaseIndex));
    MpuCommand(static_cast<uint8_t>(MPU_CMD_CLOCK_INTERNAL + s.syncSource));
    MpuCommandWithByte(MPU_CMD_CLOCKS_PER_BEAT, MidiClocksPerBeat(s.beatUnit));
    MpuCommandWithByte(MPU_CMD_BEATS_PER_MEASURE, s.beatsPerBar);
    MpuCommand(s.benderToHost == 0 ? MPU_CMD_BENDER_TO_HOST_OFF : MPU_CMD_BENDER_TO_HOST_ON);
    MpuCommand(MPU_CMD_REAL_TIME_AFFECTION_OFF);
    MpuCommand(MPU_CMD_SEND_MEASURE_END_ON);
    // Rate in quarters of a tick: two ticks of the timebase. The running
    // engine's rate is set before every start.
    MpuCommandWithByte(MPU_CMD_CLOCK_TO_HOST_RATE,
                       static_cast<uint8_t>(2 * TIMEBASE_TABLE[s.timebaseIndex]));
    MpuCommand(MPU_CMD_NO_ALL_NOTES_OFF);
}

void SendStartupModeCommands() {
    static constexpr uint8_t COMMANDS[] = {
        MPU_CMD_CHANNEL_TABLE_A_OFF,  MPU_CMD_CHANNEL_TABLE_B_OFF, MPU_CMD_CHANNEL_TABLE_C_OFF,
        MPU_CMD_CHANNEL_TABLE_D_OFF,  MPU_CMD_BENDER_TO_HOST_ON,   MPU_CMD_SEND_MEASURE_END_OFF,
        MPU_CMD_REAL_TIME_TO_HOST,    MPU_CMD_COMMON_TO_HOST,      MPU_CMD_SYSEX_TO_HOST_ON,
        MPU_CMD_DATA_IN_STOP_MODE_ON,
    };
    for (uint8_t command : COMMANDS) MpuCommand(command);
}

void MpuShutdown() {
    MpuReset();
    MaskMpuIrq();
    RestoreMpuVectors();
    RestoreMpuIrq();
}

void MpuInterruptEntry(CpuRegisters&) {
    // Runs with interrupts disabled. The line stays masked while the burst is
    // read, without a record on the mask save stack.
    uint8_t bit = MpuIrqBit();
    OutPort(PIC_MASK_PORT, InPort(PIC_MASK_PORT) | bit);
    int64_t deadline = MachineNowNs() + MPU_WAIT_LIMIT_NS;
    do {
        mpuDriver.dispatch(InPort(MPU_DATA_PORT));
    } while (!(InPort(MPU_STATUS_PORT) & MPU_STATUS_NOTHING_TO_READ) && MachineNowNs() < deadline);
    DisableInterrupts();
    OutPort(PIC_MASK_PORT, static_cast<uint8_t>(InPort(PIC_MASK_PORT) & ~bit));
    OutPort(PIC_COMMAND_PORT, PIC_END_OF_INTERRUPT);
}

void CriticalErrorEntry(CpuRegisters& registers) {
    ReportFatalDosError(registers.ax, registers.di);
    registers.ax &= 0xFF00;  // AL = 0: DOS ignores the error
}

void ReportFatalDosError(uint16_t ax, uint16_t di) {
    char text[64];
    std::snprintf(text, sizeof text, " FATAL DOS ERROR . AX = %u DI = %u", unsigned{ax},
                  unsigned{di});
    OutTextXY(FATAL_ERROR_X, FATAL_ERROR_Y, text);
    MpuShutdown();
    MpuRestart();
}

// The program goes on after a critical error: the vectors are taken over
// again, and an interface that was there is reset and set up as it was, with
// the settings in force.
void MpuRestart() {
    InstallMpuVectors(mpuDriver.mpuIrq);
    UnmaskMpuIrq();
    if (!mpuDriver.mpuPresent) return;
    mpuDriver.mpuPresent = MpuReset() || MpuReset();
    if (!mpuDriver.mpuPresent) return;
    SendInitialConfiguration();
    SendStartupModeCommands();
}
