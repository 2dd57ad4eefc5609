// The value events of a track as the event editor draws them: one value
// (0-127) per tick, for program changes, one controller, channel pressure,
// pitch bend (its most significant byte) and one system-exclusive parameter.
// Written and removed through the event primitives; nothing is drawn here.
#pragma once

#include <cstdint>

#include "song/event_edit.h"

// The editor's classes, as it numbers them.
enum EditorClass : uint8_t {
    CLASS_CLOSED = 0,
    CLASS_NOTES = 1,
    CLASS_PROGRAM = 2,
    CLASS_SYSEX = 3,
    CLASS_CONTROL = 4,
    CLASS_PRESSURE = 5,
    CLASS_PITCH_BEND = 6,
};
constexpr int EDITOR_CLASSES = 6;
// The class's bit of contentMask.
constexpr uint8_t ClassBit(uint8_t editorClass) {
    return editorClass >= 1 && editorClass <= EDITOR_CLASSES
               ? static_cast<uint8_t>(1u << (editorClass - 1))
               : 0;
}
// A pitch bend is written with this least significant byte.
constexpr uint8_t BEND_WRITTEN_LSB = 64;

// A parameter message: its bytes from 0xF0 to 0xF7, where the value goes,
// and where the checksum's sum starts (0: no checksum; the checksum is the
// byte before the 0xF7).
constexpr int SYSEX_TEMPLATE_BYTES = 16;
struct SysexTemplate {
    const char* name;
    uint8_t length;
    uint8_t bytes[SYSEX_TEMPLATE_BYTES];
    uint8_t valueIndex;
    uint8_t checksumStart;
};
struct SysexMaker {
    const char* name;
    int count;
    const SysexTemplate* parameters;
};
constexpr int SYSEX_MAKERS = 3;
extern const SysexMaker SYSEX_MAKER_TABLE[SYSEX_MAKERS];

// The message of template for value; returns its length.
uint32_t BuildParameterMessage(const SysexTemplate& t, uint8_t value, uint8_t* out);

// Which events a graph shows.
struct ValueKind {
    uint8_t editorClass = CLASS_PROGRAM;
    uint8_t controller = 0;                // CLASS_CONTROL
    const SysexTemplate* sysex = nullptr;  // CLASS_SYSEX
};

// The message written for value on channel; returns its length (0 for none).
uint32_t ValueMessage(const ValueKind& kind, uint8_t channel, uint8_t value, uint8_t* out);
// The value a message shows in the graph, -1 when it is none of the kind.
int ValueOfMessage(const ValueKind& kind, const uint8_t* message, uint32_t length);

// columns[0..width]: the highest value of the kind at each tick of the view
// (from + column), -1 where there is none. False when the stream is damaged.
bool ListValues(int slot, const ValueKind& kind, BarTick from, uint32_t width, int16_t* columns);
// The controllers that occur from `from` for width ticks.
bool ControllersInRange(int slot, BarTick from, uint32_t width, bool used[MIDI_CONTROLLERS]);

// The value's message at the position; contentMask gains the class's bit.
EventEditResult InsertValue(int slot, const ValueKind& kind, uint8_t channel, BarTick at,
                            uint8_t value);
// The event of the kind with that value at the position.
EventSearch RemoveValue(int slot, const ValueKind& kind, BarTick at, uint8_t value);
