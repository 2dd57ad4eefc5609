// A simulated machine with the card, and a stand-in for the program that
// drives it through its ports as the program's driver and dispatcher do.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine.h"

constexpr int64_t MS = 1'000'000;
constexpr int64_t US = 1'000;
constexpr int CONDUCTOR_OWNER = 8;

struct HeardMessage {
    int64_t timeNs;   // when it was due
    int64_t heardNs;  // when it left (the sink heard it)
    std::vector<uint8_t> bytes;
};
struct HeardClick {
    int64_t timeNs;
    bool accent;
};
struct ReadByte {
    int64_t timeNs;
    uint8_t value;
};

// What the card's MIDI OUT carried, heard by a sink the fixture adds.
struct MidiOutLog {
    std::vector<HeardMessage> messages;
    std::vector<HeardClick> clicks;
    // Messages whose first byte's high nibble is kind (0x90 ...), or all.
    std::vector<HeardMessage> Channel(uint8_t kind) const;
};
extern MidiOutLog heard;

// Writes commands with the acknowledge handshake, reads every byte at
// interrupt time and answers requests at once from queued replies.
struct FakeProgram {
    int line = 2;
    std::deque<std::vector<uint8_t>> replies[9];  // per owner: tracks 0-7, conductor 8
    std::vector<uint8_t> defaultReply[9];         // when the queue is empty (0xF8)
    std::vector<ReadByte> received;               // every byte read, acknowledges too
    struct RequestSeen {
        int64_t timeNs;
        int owner;
    };
    std::vector<RequestSeen> requests;
    bool answer = true;  // false: requests wait in stalled (a stalled program)
    std::deque<int> stalled;
    std::function<void(uint8_t)> onByte;  // after a byte was handled
    int64_t lastCommandNs = 0;

    FakeProgram();
    void Command(uint8_t command, std::vector<uint8_t> data = {});
    void Data(uint8_t b);
    void Dispatch(uint8_t b);
    void Reply(int owner);
    // Received bytes other than acknowledges.
    std::vector<ReadByte> Messages() const;
    std::vector<int64_t> TimesOf(uint8_t value) const;
};
extern FakeProgram program;

class CardTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    virtual void Configure(MachineOptions&) {}
    // Machine time of tick k of a clock started at startNs (tempo x timebase
    // ticks a minute), the first tick one period after the start.
    static int64_t TickNs(int64_t startNs, int64_t k, int ticksPerMinute = 120 * 120) {
        return startNs + (k + 1) * 60'000'000'000 / ticksPerMinute;
    }
    static void RunUntil(int64_t ns);
    // Bytes arrive at MIDI IN at exactly atNs.
    static void MidiInAt(int64_t atNs, std::vector<uint8_t> bytes);
};
