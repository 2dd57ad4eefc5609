// The record filter: message classes switched off or thinned, the zones of
// the keyboard split and the ignored input channels.
#include "mpu/record_capture.h"

namespace {

bool IsNote(uint8_t kind) {
    return kind == MIDI_NOTE_ON || kind == MIDI_NOTE_OFF;
}

// The class's setting and counter for a status byte.
struct ClassFilter {
    uint8_t setting;
    uint8_t* counter;
};

// Copies the setting but points at the counter inside f, so stepping it changes the filter itself.
// A kind without a case of its own, note-offs included, falls to the note class.
ClassFilter ClassOf(RecordFilter& f, uint8_t kind, uint8_t firstData) {
    switch (kind) {
        case MIDI_KEY_PRESSURE:
            return {f.polyPressureThinning, &f.polyPressureThinCount};
        case MIDI_CONTROL_CHANGE: {
            // Keeps the index within 0 to 127 even if bit 7 of the data byte is set.
            const uint8_t controller = firstData & MIDI_DATA_MASK;
            return {f.controllerThinning[controller], &f.controllerThinCount[controller]};
        }
        case MIDI_PROGRAM_CHANGE:
            return {f.programThinning, &f.programThinCount};
        case MIDI_CHANNEL_PRESSURE:
            return {f.channelPressureThinning, &f.channelPressureThinCount};
        case MIDI_PITCH_BEND:
            return {f.pitchBendThinning, &f.pitchBendThinCount};
        default:
            return {f.noteThinning, &f.noteThinCount};
    }
}

// Thinning: a counter that has reached the value starts again at 1, and only
// the message that finds it at 1 passes.
bool PassesThinning(ClassFilter c) {
    uint8_t& count = *c.counter;
    // With N = 4 the counter goes 1 (passes), 2, 3, then 4 starts again at 1 and passes. Testing
    // with <= also covers a value lowered midway: a counter at 50 restarts at once when N becomes
    // 4.
    if ((c.setting & RECORD_THINNING_MASK) <= count) count = 1;
    // A class that is off still steps its counter below.
    const bool pass = count == 1 && (c.setting & RECORD_CLASS_OFF) == 0;
    if (count < UINT8_MAX) ++count;
    return pass;
}

bool DroppedByInput(const InputChannelSettings& in, uint8_t kind, uint8_t channel, uint8_t key) {
    // An active split replaces the channel map altogether: other channels and non-note messages
    // pass here even if the map has them off.
    if (in.splitActive) {
        if (!IsNote(kind) || channel != in.splitChannel) return false;
        // With a split point of 60, key 59 is in the lower zone and key 60 in the upper.
        const uint8_t zone = key < in.splitPoint ? in.lowerZoneChannel : in.upperZoneChannel;
        return zone >= INPUT_CHANNEL_OFF;
    }
    return in.inputChannelMap[channel] >= INPUT_CHANNEL_OFF;
}

}  // namespace

bool RecordFiltered(RecordFilter& filter, const InputChannelSettings& input, bool midiThru,
                    const uint8_t* message, bool keySounding) {
    const uint8_t kind = message[0] & MIDI_KIND_MASK;
    const uint8_t channel = message[0] & MIDI_CHANNEL_MASK;
    const uint8_t key = message[1] & MIDI_DATA_MASK;
    const bool note = IsNote(kind);
    // The velocity byte is read for notes only, as a program change or channel pressure has no
    // third byte.
    const bool noteOff = note && (kind == MIDI_NOTE_OFF || message[2] == 0);
    const ClassFilter c = ClassOf(filter, kind, message[1]);
    // Must come before the thru test, so that the counters step either way. A note-on that the
    // input settings then drop has still used its turn.
    bool pass = noteOff ? (c.setting & RECORD_CLASS_OFF) == 0 : PassesThinning(c);
    if (midiThru) return false;
    pass = pass && !DroppedByInput(input, kind, channel, key);
    if (!note) return !pass;
    // Channel 1, key 60 gives 1 * 128 + 60 = 188.
    const size_t index = size_t{channel} * MIDI_KEYS + key;
    if (!noteOff) {
        if (!pass) filter.filteredNoteOns[index] = true;
    } else if (filter.filteredNoteOns[index] && !keySounding) {
        // The note-on of this note-off was not recorded.
        filter.filteredNoteOns[index] = false;
        pass = false;
    }
    return !pass;
}

// The settings stay. At 1, the next message of a class that is on passes.
void ResetRecordFilterCounts(RecordFilter& filter) {
    filter.noteThinCount = 1;
    filter.polyPressureThinCount = 1;
    filter.controllerThinCount.fill(1);
    filter.programThinCount = 1;
    filter.channelPressureThinCount = 1;
    filter.pitchBendThinCount = 1;
    filter.filteredNoteOns.reset();
}

namespace {

// Returns a reference so that reading and writing share one mapping; controller matters only for
// FILTER_CONTROLLER.
uint8_t& FilterSettingOf(RecordFilter& f, RecordFilterClass kind, uint8_t controller) {
    switch (kind) {
        case FILTER_NOTES:
            return f.noteThinning;
        case FILTER_POLY_PRESSURE:
            return f.polyPressureThinning;
        case FILTER_CONTROLLER:
            return f.controllerThinning[controller & MIDI_DATA_MASK];
        case FILTER_PROGRAM:
            return f.programThinning;
        case FILTER_CHANNEL_PRESSURE:
            return f.channelPressureThinning;
        case FILTER_PITCH_BEND:
        default:
            return f.pitchBendThinning;
    }
}

}  // namespace

uint8_t RecordFilterSetting(RecordFilterClass kind, uint8_t controller) {
    return FilterSettingOf(recordCapture.filter, kind, controller);
}

// Leaves the counter alone; the next message of the class is measured against the new value.
void SetRecordFilterSetting(RecordFilterClass kind, uint8_t controller, uint8_t setting) {
    FilterSettingOf(recordCapture.filter, kind, controller) = setting;
}
