// A programmable stand-in for the MPU-401 on ports 0x330/0x331: it logs every
// byte written, acknowledges commands, and can answer late, stall, talk
// without end or hand over messages before an acknowledge.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct FakeMpu {
    bool absent = false;        // both ports read 0xFF; writes are counted only
    int64_t readyAtNs = 0;      // a reset before this time is acknowledged then
    bool silent = false;        // commands other than reset get no acknowledge
    bool cannotAccept = false;  // status bit 0x40 stays set
    bool endlessTalk = false;   // the data port always has another 0xF8
    bool raisesIrq = true;
    int irqLine = 2;
    // Handed over before the acknowledge of the next command (then cleared).
    std::deque<uint8_t> beforeNextAck;
    // Handed over before the acknowledge of every command.
    std::deque<uint8_t> beforeEveryAck;

    std::deque<uint8_t> fifo;
    int64_t pendingAckAtNs = -1;
    std::vector<std::string> log;  // "C FF" a command, "D 78" a data byte
    int commandWrites = 0;
    int dataWrites = 0;
};
extern FakeMpu fakeMpu;

// Replaces whatever owns 0x330-0x331 with the fake, in its power-on state.
void PlugFakeMpu();
// Puts bytes in the fake's FIFO and raises its line.
void FakeMpuHandOver(std::initializer_list<uint8_t> bytes);
std::vector<std::string> FakeMpuCommands();  // the log's command lines only
