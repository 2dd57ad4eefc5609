// Value events by class: their messages, their values, the graph of a view.
#include "song/value_edit.h"

namespace {

// Roland GS: F0 41 10 42 12, three address bytes, the data, the checksum
// over address and data.
constexpr SysexTemplate ROLAND_GS[] = {
    {"MASTER VOLUME", 11, {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x7F, 0x00, 0xF7}, 8, 5},
    {"REVERB LEVEL", 11, {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x33, 0x40, 0x00, 0xF7}, 8, 5},
    {"CHORUS LEVEL", 11, {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x3A, 0x00, 0x00, 0xF7}, 8, 5},
};
// Yamaha XG parameter change: F0 43 10 4C, three address bytes, the data.
constexpr SysexTemplate YAMAHA_XG[] = {
    {"REVERB RETURN", 9, {0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x0C, 0x40, 0xF7}, 7, 0},
    {"CHORUS RETURN", 9, {0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x2C, 0x40, 0xF7}, 7, 0},
};
// Universal real time, device control: the value as the most significant byte.
constexpr SysexTemplate UNIVERSAL[] = {
    {"MASTER VOLUME", 8, {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x7F, 0xF7}, 6, 0},
    {"MASTER BALANCE", 8, {0xF0, 0x7F, 0x7F, 0x04, 0x02, 0x00, 0x40, 0xF7}, 6, 0},
};

// The length is tested first, so an empty message is never read. The channel bits are masked off,
// which makes the test true for the kind on whichever channel it was written.
bool IsChannelKind(const uint8_t* message, uint32_t length, uint8_t kind, uint32_t wanted) {
    return length == wanted && (message[0] & MIDI_KIND_MASK) == kind;
}

// The match points at the template's own bytes and copies nothing, so the template has to outlive
// it. The value byte is skipped, which lets one match find the parameter at every setting.
SysexMatch TemplateMatch(const SysexTemplate& t) {
    SysexMatch match;
    match.bytes = t.bytes;
    match.length = t.length;
    match.skip1 = t.valueIndex;
    // The checksum sits just before the closing F7: an 11-byte template gives index 9. A
    // checksumStart of 0 means there is none, and -1 then skips nothing.
    match.skip2 = t.checksumStart != 0 ? static_cast<int16_t>(t.length - 2) : int16_t{-1};
    return match;
}

// Carries the request through the void pointer of ForEachEvent; columns is the caller's array and
// needs width + 1 entries.
struct ValueListing {
    const ValueKind* kind = nullptr;
    uint32_t from = 0, width = 0;
    int16_t* columns = nullptr;
};

bool VisitForValues(const TrackEvent& e, void* context) {
    auto& l = *static_cast<ValueListing*>(context);
    // The tick from + width is still inside, matching the last of the width + 1 columns. Stopping
    // here relies on events coming in tick order.
    if (e.trackTick > l.from + l.width) return false;
    // The walk starts at the beginning of the bar, so events ahead of a start in mid-bar are
    // passed over; without this the subtraction below would wrap.
    if (e.trackTick < l.from) return true;
    // An event that fills the view or exceeds it may not be there whole; length 0 makes
    // ValueOfMessage answer -1, and the column stays as it was.
    const uint32_t length = e.length < EVENT_VIEW_BYTES ? e.length : 0;
    const int value = ValueOfMessage(*l.kind, e.bytes, length);
    int16_t& column = l.columns[e.trackTick - l.from];
    // Events sharing a tick show the largest value: 40 and 90 give 90. A -1 never replaces
    // anything, as columns start at -1.
    if (value > column) column = static_cast<int16_t>(value);
    return true;
}

struct ControllerListing {
    uint32_t from = 0, width = 0;
    bool* used = nullptr;
};

bool VisitForControllers(const TrackEvent& e, void* context) {
    auto& l = *static_cast<ControllerListing*>(context);
    if (e.trackTick > l.from + l.width) return false;
    if (e.trackTick >= l.from && IsChannelKind(e.bytes, e.length, MIDI_CONTROL_CHANGE, 3))
        l.used[e.bytes[1] & MIDI_DATA_MASK] = true;
    return true;
}

}  // namespace

// The number in each row is the length of its template array and must be changed along with it.
const SysexMaker SYSEX_MAKER_TABLE[SYSEX_MAKERS] = {
    {"ROLAND GS", 3, ROLAND_GS},
    {"YAMAHA XG", 2, YAMAHA_XG},
    {"UNIVERSAL", 2, UNIVERSAL},
};

// Writes t.length bytes to out, putting in the value and, where the template has one, a fresh
// checksum; the checksum byte stored in the template is never used.
uint32_t BuildParameterMessage(const SysexTemplate& t, uint8_t value, uint8_t* out) {
    uint32_t sum = 0;
    for (uint32_t k = 0; k < t.length; ++k) {
        uint8_t b = k == t.valueIndex ? static_cast<uint8_t>(value & MIDI_DATA_MASK) : t.bytes[k];
        // By this byte sum covers address and data. For the GS master volume at 127, 64 + 0 + 4 +
        // 127 = 195, which leaves 67 modulo 128, so the checksum is 61. The outer modulo turns 128
        // into 0 when the sum is 0.
        if (t.checksumStart != 0 && k + 2 == t.length) b = static_cast<uint8_t>((128 - sum) % 128);
        if (t.checksumStart != 0 && k >= t.checksumStart) sum = (sum + b) % 128;
        out[k] = b;
    }
    return t.length;
}

// Returns the length written, or 0 when the kind has no message to build. The channel goes into
// the status byte of channel messages and has no effect on a sysex.
uint32_t ValueMessage(const ValueKind& kind, uint8_t channel, uint8_t value, uint8_t* out) {
    channel &= MIDI_CHANNEL_MASK;
    value &= MIDI_DATA_MASK;
    switch (kind.editorClass) {
        case CLASS_PROGRAM:
            out[0] = MIDI_PROGRAM_CHANGE | channel;
            out[1] = value;
            return 2;
        case CLASS_CONTROL:
            out[0] = MIDI_CONTROL_CHANGE | channel;
            out[1] = kind.controller & MIDI_DATA_MASK;
            out[2] = value;
            return 3;
        case CLASS_PRESSURE:
            out[0] = MIDI_CHANNEL_PRESSURE | channel;
            out[1] = value;
            return 2;
        case CLASS_PITCH_BEND:
            out[0] = MIDI_PITCH_BEND | channel;
            // The value is the high byte alone and the low byte is constant, so a bend is written
            // in 128 steps.
            out[1] = BEND_WRITTEN_LSB;
            out[2] = value;
            return 3;
        case CLASS_SYSEX:
            return kind.sysex != nullptr ? BuildParameterMessage(*kind.sysex, value, out) : 0;
        default:
            return 0;
    }
}

// Reads back what ValueMessage writes, with -1 for a message of another kind, so 0 remains a real
// value. The channel is not compared.
int ValueOfMessage(const ValueKind& kind, const uint8_t* message, uint32_t length) {
    if (length == 0) return -1;
    switch (kind.editorClass) {
        case CLASS_PROGRAM:
            return IsChannelKind(message, length, MIDI_PROGRAM_CHANGE, 2) ? message[1] : -1;
        case CLASS_CONTROL:
            return IsChannelKind(message, length, MIDI_CONTROL_CHANGE, 3) &&
                           message[1] == kind.controller
                       ? message[2]
                       : -1;
        case CLASS_PRESSURE:
            return IsChannelKind(message, length, MIDI_CHANNEL_PRESSURE, 2) ? message[1] : -1;
        case CLASS_PITCH_BEND:
            // The low byte is dropped, so bends differing only there read as the same value.
            return IsChannelKind(message, length, MIDI_PITCH_BEND, 3) ? message[2] : -1;
        case CLASS_SYSEX:
            if (kind.sysex == nullptr || !SysexMatches(TemplateMatch(*kind.sysex), message, length))
                return -1;
            return message[kind.sysex->valueIndex] & MIDI_DATA_MASK;
        default:
            return -1;
    }
}

// Fills columns[0] to columns[width], one per tick from the start, with -1 where no event of the
// kind lies.
bool ListValues(int slot, const ValueKind& kind, BarTick from, uint32_t width, int16_t* columns) {
    for (uint32_t k = 0; k <= width; ++k) columns[k] = -1;
    ValueListing listing;
    listing.kind = &kind;
    listing.from = TrackTickOf(from);
    listing.width = width;
    listing.columns = columns;
    return ForEachEvent(slot, from.bar, VisitForValues, &listing);
}

// The flags are cleared before the walk, so used holds only what this range contains, whatever the
// caller left in it.
bool ControllersInRange(int slot, BarTick from, uint32_t width, bool used[MIDI_CONTROLLERS]) {
    for (int k = 0; k < MIDI_CONTROLLERS; ++k) used[k] = false;
    ControllerListing listing;
    listing.from = TrackTickOf(from);
    listing.width = width;
    listing.used = used;
    return ForEachEvent(slot, from.bar, VisitForControllers, &listing);
}

EventEditResult InsertValue(int slot, const ValueKind& kind, uint8_t channel, BarTick at,
                            uint8_t value) {
    uint8_t message[SYSEX_TEMPLATE_BYTES] = {};
    const uint32_t length = ValueMessage(kind, channel, value, message);
    if (length == 0) return EventEditResult::NOT_FOUND;
    const EventEditResult result = InsertEvent(slot, at, message, length);
    // The class bit is set only once the event is really in the track; a failed insertion leaves
    // the mask alone.
    if (result == EventEditResult::DONE) songModel.contentMask[slot] |= ClassBit(kind.editorClass);
    return result;
}

// Removes by exact value as well as by kind and place, so among several events at one tick the one
// with this value is meant. The channel plays no part.
EventSearch RemoveValue(int slot, const ValueKind& kind, BarTick at, uint8_t value) {
    // The same masking as in ValueMessage, so the argument that inserted an event also finds it:
    // 133 is stored as 5 and looked for as 5.
    value &= MIDI_DATA_MASK;
    switch (kind.editorClass) {
        case CLASS_PROGRAM:
            return RemoveEvent(slot, at, EventMatch{MIDI_PROGRAM_CHANGE, MIDI_KIND_MASK, value});
        case CLASS_CONTROL:
            return RemoveEvent(
                slot, at, EventMatch{MIDI_CONTROL_CHANGE, MIDI_KIND_MASK, kind.controller, value});
        case CLASS_PRESSURE:
            return RemoveEvent(slot, at, EventMatch{MIDI_CHANNEL_PRESSURE, MIDI_KIND_MASK, value});
        case CLASS_PITCH_BEND:
            // The low byte may be anything, since the value shown for a bend comes from the high
            // byte alone.
            return RemoveEvent(slot, at,
                               EventMatch{MIDI_PITCH_BEND, MIDI_KIND_MASK, MATCH_ANY, value});
        case CLASS_SYSEX: {
            EventSearch none;
            none.result = EventEditResult::NOT_FOUND;
            if (kind.sysex == nullptr) return none;
            // The template with this value: its checksum is skipped anyway.
            uint8_t message[SYSEX_TEMPLATE_BYTES] = {};
            BuildParameterMessage(*kind.sysex, value, message);
            SysexMatch match = TemplateMatch(*kind.sysex);
            // Points the match at the local message in place of the template, which carries a
            // default value; the buffer lives until the call below returns.
            match.bytes = message;
            match.skip1 = -1;  // the value must be the one shown
            return RemoveSysexEvent(slot, at, match);
        }
        default: {
            EventSearch none;
            none.result = EventEditResult::NOT_FOUND;
            return none;
        }
    }
}
