// The card on the real clock: its ticks on the scheduler's thread, the
// program's replies from its own. Only order and "not before its time" are
// checked, never how fast the wall clock is.
#include <gtest/gtest.h>

#include <mutex>

#include "card_fixture.h"
#include "platform/clock.h"
#include "platform/scheduler.h"

namespace {

class RealClockCard : public CardTest {
    void Configure(MachineOptions& o) override { o.clockMode = ClockMode::REAL; }
};

size_t NotesHeard() {
    std::lock_guard<std::recursive_mutex> lock(MachineLock());
    return heard.Channel(0x90).size();
}

TEST_F(RealClockCard, TicksAtTempo250ComeInOrderAndNotBeforeTheirTime) {
    constexpr int NOTES = 12, GAP = 4;
    constexpr int TICKS_PER_MINUTE = 250 * 192;
    program.Command(0xFF);
    program.Command(0xE0, {250});
    program.Command(0xC8);  // timebase 192
    program.Command(0xEC, {0x01});
    program.Command(0xB8);
    program.replies[0].push_back({0x00, 0x90, 60, 0x40});
    for (uint8_t n = 1; n < NOTES; ++n)
        program.replies[0].push_back({GAP, 0x90, uint8_t(60 + n), 0x40});
    int64_t t0 = MachineNowNs();  // the clock starts after this
    program.Command(0x0A);
    while (NotesHeard() < NOTES && MachineNowNs() < t0 + 10'000 * MS) IdlePoll();
    program.Command(0x05);
    StopMachine();  // the scheduler's thread has ended: the log is ours

    std::vector<HeardMessage> notes;
    for (const HeardMessage& m : heard.Channel(0x90))
        if (m.bytes[2] != 0) notes.push_back(m);
    ASSERT_EQ(notes.size(), static_cast<size_t>(NOTES));
    for (int k = 0; k < NOTES; ++k) {
        EXPECT_EQ(notes[k].bytes[1], 60 + k);
        EXPECT_GE(notes[k].heardNs, notes[k].timeNs) << k;  // never before its stamp
        // Deadlines only ever move later.
        EXPECT_GE(notes[k].timeNs, TickNs(t0, GAP * k, TICKS_PER_MINUTE)) << k;
        if (k > 1) {  // the first note left when its reply came, the rest at their ticks
            EXPECT_GE(notes[k].timeNs - notes[k - 1].timeNs,
                      GAP * 60'000'000'000 / TICKS_PER_MINUTE - 1)
                << k;
        }
    }
}

}  // namespace
