// The transport state's one rule, as a full table of states by events.
#include <gtest/gtest.h>

#include "song/transport_state.h"

namespace {

constexpr uint8_t P = TRANSPORT_PLAYING, A = TRANSPORT_RECORDING_ALT, R = TRANSPORT_RECORDING,
                  S = TRANSPORT_STOPPED, L = TRANSPORT_LEAD_IN;
constexpr uint8_t ODD = 9;  // a byte no state has: what the settings may hold after a bad load

constexpr uint8_t STATES[] = {P, A, R, S, L, ODD};
constexpr TransportEvent EVENTS[] = {TransportEvent::PLAY,
                                     TransportEvent::RECORD,
                                     TransportEvent::STOP,
                                     TransportEvent::SONG_END,
                                     TransportEvent::LEAD_IN,
                                     TransportEvent::LEAD_IN_END_PLAY,
                                     TransportEvent::LEAD_IN_END_RECORD};

// Rows by state as in STATES, columns by event as in EVENTS.
constexpr uint8_t NEXT[6][7] = {
    //      PLAY RECORD STOP SONG_END LEAD_IN END_PLAY END_RECORD
    /* P */ {P, R, S, S, L, P, P},
    /* A */ {P, R, S, A, L, A, A},
    /* R */ {P, R, S, R, L, R, R},
    /* S */ {P, R, S, S, L, S, S},
    /* L */ {P, R, S, L, L, P, R},
    /* ? */ {P, R, S, ODD, L, ODD, ODD},
};

TEST(TransportState, EveryStateByEveryEvent) {
    for (int s = 0; s < 6; ++s)
        for (int e = 0; e < 7; ++e)
            EXPECT_EQ(NextTransportState(STATES[s], EVENTS[e]), NEXT[s][e])
                << "state " << int(STATES[s]) << ", event " << e;
}

}  // namespace
