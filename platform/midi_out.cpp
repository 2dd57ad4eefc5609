// The MIDI OUT sinks. Until they are built, nothing is heard.
#include "platform/midi_port.h"

bool OpenMidiOutSinks(const std::vector<std::string>&, std::string&) {
    return true;
}
void AddMidiOutSink(std::unique_ptr<MidiOutSink>) {}
void CloseMidiOutSinks() {}
void MidiOutSend(int64_t, const uint8_t*, int) {}
void MidiOutClick(int64_t, bool) {}
void FlushMidiOutSinks() {}
