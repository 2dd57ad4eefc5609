// The transport's state and the one rule that changes it: every write of
// engineSettings.transportState is NextTransportState of the state and what
// happened. The interrupt side stops a song itself, so the rule sits beside
// the settings record, below the engine and the transport.
#pragma once

#include <cstdint>

enum TransportState : uint8_t {
    TRANSPORT_PLAYING = 1,
    TRANSPORT_RECORDING_ALT = 2,  // treated as recording; nothing sets it
    TRANSPORT_RECORDING = 3,
    TRANSPORT_STOPPED = 4,
    TRANSPORT_LEAD_IN = 7,
};

enum class TransportEvent : uint8_t {
    PLAY,                // a song or pattern run starts
    RECORD,              // a take starts
    STOP,                // the space bar, STOP, a MIDI stop, the end of a run
    SONG_END,            // the interface has played every track to its end
    LEAD_IN,             // the count-in before a start begins
    LEAD_IN_END_PLAY,    // the count-in ran out before play
    LEAD_IN_END_RECORD,  // the count-in ran out before a take
};

// The state after event. The state is the settings' byte, which may hold
// any value; an event that does not apply to it leaves it as it is.
constexpr uint8_t NextTransportState(uint8_t state, TransportEvent event) {
    switch (event) {
        case TransportEvent::PLAY:
            return TRANSPORT_PLAYING;
        case TransportEvent::RECORD:
            return TRANSPORT_RECORDING;
        case TransportEvent::STOP:
            return TRANSPORT_STOPPED;
        case TransportEvent::SONG_END:
            // A take goes on past the end of the tracks it plays along.
            return state == TRANSPORT_PLAYING ? uint8_t{TRANSPORT_STOPPED} : state;
        case TransportEvent::LEAD_IN:
            return TRANSPORT_LEAD_IN;
        case TransportEvent::LEAD_IN_END_PLAY:
            return state == TRANSPORT_LEAD_IN ? uint8_t{TRANSPORT_PLAYING} : state;
        case TransportEvent::LEAD_IN_END_RECORD:
            return state == TRANSPORT_LEAD_IN ? uint8_t{TRANSPORT_RECORDING} : state;
    }
    return state;
}
