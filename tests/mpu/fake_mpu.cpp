/*
 * Plays the card's side of the two MPU ports from one global state. PlugFakeMpu resets that state
 * and registers the read and write handlers, so from then on port accesses by the driver land
 * here. A command write puts its acknowledge in the FIFO, a data read takes the front byte out,
 * and the interrupt line follows whether the FIFO holds bytes. Tests change fakeMpu's fields after
 * plugging, because plugging overwrites them.
 */
#include "tests/mpu/fake_mpu.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/mpu401.h"
#include "platform/pic.h"
#include "platform/ports.h"

FakeMpu fakeMpu;

namespace {

constexpr uint8_t ACK = 0xFE;

void UpdateLine() {
    if (fakeMpu.raisesIrq) SetIrqLevel(fakeMpu.irqLine, !fakeMpu.fifo.empty());
}

std::string LogLine(char kind, uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%c %02X", kind, value);
    return text;
}

void DeliverDueAck() {
    // No timer delivers a late acknowledge: it enters the FIFO at the first port read at or after
    // its time, and -1 means none is due.
    if (fakeMpu.pendingAckAtNs >= 0 && MachineNowNs() >= fakeMpu.pendingAckAtNs) {
        fakeMpu.pendingAckAtNs = -1;
        fakeMpu.fifo.push_back(ACK);
        UpdateLine();
    }
}

uint8_t FakeRead(uint16_t port) {
    if (fakeMpu.absent) return 0xFF;
    DeliverDueAck();
    if (port == MPU_STATUS_PORT) {
        uint8_t status = 0x3F;
        if (fakeMpu.cannotAccept) status |= 0x40;
        // Bit 0x80 means nothing to read, so an empty FIFO gives 0xBF and a filled one 0x3F.
        if (fakeMpu.fifo.empty() && !fakeMpu.endlessTalk) status |= 0x80;
        return status;
    }
    if (fakeMpu.fifo.empty()) return fakeMpu.endlessTalk ? 0xF8 : ACK;
    uint8_t value = fakeMpu.fifo.front();
    fakeMpu.fifo.pop_front();
    UpdateLine();
    return value;
}

void FakeWrite(uint16_t port, uint8_t value) {
    bool command = port == MPU_COMMAND_PORT;
    (command ? fakeMpu.commandWrites : fakeMpu.dataWrites)++;
    fakeMpu.log.push_back(LogLine(command ? 'C' : 'D', value));
    if (fakeMpu.absent || !command) return;
    // Reset comes before the silent check, so even a silent fake acknowledges it.
    if (value == 0xFF) {
        fakeMpu.fifo.clear();
        int64_t now = MachineNowNs();
        if (now < fakeMpu.readyAtNs)
            fakeMpu.pendingAckAtNs = fakeMpu.readyAtNs;
        else
            fakeMpu.fifo.push_back(ACK);
        UpdateLine();
        return;
    }
    if (fakeMpu.silent) return;
    for (uint8_t b : fakeMpu.beforeEveryAck) fakeMpu.fifo.push_back(b);
    for (uint8_t b : fakeMpu.beforeNextAck) fakeMpu.fifo.push_back(b);
    fakeMpu.beforeNextAck.clear();
    fakeMpu.fifo.push_back(ACK);
    UpdateLine();
}

}  // namespace

void PlugFakeMpu() {
    fakeMpu = FakeMpu{};
    ClearPortHandlers();
    RegisterPortHandlers(MPU_DATA_PORT, MPU_STATUS_PORT, FakeRead, FakeWrite);
}

void FakeMpuHandOver(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) fakeMpu.fifo.push_back(b);
    UpdateLine();
}

std::vector<std::string> FakeMpuCommands() {
    std::vector<std::string> commands;
    for (const std::string& line : fakeMpu.log)
        if (line[0] == 'C') commands.push_back(line);
    return commands;
}
