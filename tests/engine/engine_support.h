// Fixtures of the engine tests: tracks built from byte lists, the fake card
// for exact answers, and the machine's own card heard through a MIDI sink
// for songs played on the simulated clock. The transport is someone else's,
// so a small start and run loop stands in for it here.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mpu/dispatch.h"
#include "mpu/mpu_driver.h"
#include "mpu/play_stream.h"
#include "platform/machine.h"
#include "song/engine_settings.h"
#include "song/model.h"

using Bytes = std::vector<uint8_t>;

constexpr int64_t MS = 1'000'000;
// One tick at tempo 120, 120 ticks per quarter note.
constexpr double TICK_NS = 60e9 / (120.0 * 120.0);

// Appends bytes to appendTrack, opening a new bar after every 0xF9 mark.
void AppendBytes(const Bytes& bytes);
// A track in slot from whole bars of bytes; barCount from the nodes.
TrackHeader* MakeTrack(int slot, const Bytes& bytes);
Bytes Concat(std::initializer_list<Bytes> parts);
inline const Bytes END_BAR = {0x00, 0xFC};

// A 4/4 bar (480 ticks) holding notes at the given ticks, each a sixteenth long.
Bytes NotesBar(std::initializer_list<int> ticks, uint8_t key = 60, uint8_t status = 0x90);

// Everything the engine keeps, back to start-up.
void ResetEngineState();

// Bytes the fake card was given on its data port since the log was cleared.
Bytes FakeDataBytes();
std::vector<std::string> FakeCommandLog();

// The fake card with the driver found and configured.
class FakeCardEngine : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // What the program writes for one message handed to the dispatcher.
    Bytes Answer(uint8_t firstByte);
    // Prepares every track as a start from the beginning does.
    void PrepareTracks();
};

struct HeardMessage {
    int64_t timeNs;
    Bytes bytes;
};

struct SeenByte {
    int64_t timeNs;
    uint8_t value;
};
extern std::vector<HeardMessage> heardMessages;  // the card's MIDI OUT
extern std::vector<SeenByte> seenBytes;          // first bytes handed to the dispatcher
extern int tonesSounded;
// The transport panel's fields the dispatcher is given (the panel's own
// stay out of these tests).
extern uint8_t panelMode;
extern uint16_t patternBars;
// Non-zero while the dispatcher runs, and while the test's own sink records
// what the card sends from inside it.
extern int dispatchDepth;
extern int sinkDepth;

// The machine's own card, its MIDI OUT heard, the interface's messages seen.
class CardEngine : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // A test's own machine options (MIDI IN sources, for example).
    virtual void Configure(MachineOptions&) {}
    // A start from the beginning as the transport sends it; with record, the
    // record start (playing the other tracks along when there are any).
    void StartSong(bool record = false);
    // The run loop's share: deferred commands, the signature change at the
    // bar line, the end of the run (all tracks ended, or maxMs).
    void RunUntilStopped(int64_t maxMs);
    void StopSong();

  public:
    // Channel messages heard (no real-time bytes), with their tick from the
    // run's tick 0 (the first clock-to-host message).
    struct TimedMessage {
        long tick;
        Bytes bytes;
    };

  protected:
    std::vector<TimedMessage> Played() const;
    std::vector<TimedMessage> NoteOns() const;  // velocity above 0

    int64_t TickZeroNs() const;
};
