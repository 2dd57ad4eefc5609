// The MIDI IN sources. Until they are built, only the script plays in.
#include "platform/midi_port.h"

bool OpenMidiInSources(const std::vector<std::string>&, MidiInDeliver, std::string&) {
    return true;
}
void MidiInRecordStarted() {}
void CloseMidiInSources() {}
