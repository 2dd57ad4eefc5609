// The settings the port driver sends to the interface; a song carries them
// in its index record. The first 45 bytes are saved and restored as a block
// around pattern mode, so the layout is fixed.
#pragma once

#include <cstdint>

#include "song/midi.h"
#include "song/transport_state.h"

enum SyncSource : uint16_t {
    SYNC_INTERNAL = 0,
    SYNC_FSK = 1,
    SYNC_MIDI = 2,
    SYNC_MASTER = 3,
};

#pragma pack(push, 1)
struct EngineSettings {
    uint8_t tempo = 120;  // quarter notes per minute
    uint8_t channelLevelA[MIDI_CHANNELS] = {127, 127, 127, 127, 127, 127, 127, 127,
                                            127, 127, 127, 127, 127, 127, 127, 127};
    uint8_t channelLevelB[MIDI_CHANNELS] = {64, 64, 64, 64, 64, 64, 64, 64,
                                            64, 64, 64, 64, 64, 64, 64, 64};
    uint8_t transportState = TRANSPORT_STOPPED;
    uint8_t beatsPerBar = 4;
    uint8_t beatUnit = 4;
    uint8_t metronomeOn = 0;
    uint8_t spare = 0;
    uint16_t syncSource = SYNC_INTERNAL;
    uint16_t benderToHost = 1;
    uint8_t midiThru = 1;
    uint8_t realTimeOut = 1;
    uint8_t timebaseIndex = 3;
};
#pragma pack(pop)
static_assert(sizeof(EngineSettings) == 45);

// Ticks per quarter note for each timebase index; command 0xC2 + index.
constexpr uint8_t TIMEBASE_TABLE[7] = {48, 72, 96, 120, 144, 168, 192};
constexpr uint8_t DEFAULT_TIMEBASE_INDEX = 3;

// Owned by the port driver; read and written by every subsystem.
extern EngineSettings engineSettings;

// The transport state after event (song/transport_state.h).
inline void ChangeTransportState(TransportEvent event) {
    engineSettings.transportState = NextTransportState(engineSettings.transportState, event);
}

// Ticks per quarter note of the settings' timebase; an index outside the
// table would read past it, and counts as the program's own, 120.
inline uint16_t TimebaseTicks() {
    const uint8_t index = engineSettings.timebaseIndex;
    return TIMEBASE_TABLE[index < sizeof TIMEBASE_TABLE ? index : DEFAULT_TIMEBASE_INDEX];
}
