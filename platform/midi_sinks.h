// The back ends behind midi_port.h, one factory per kind of port. The
// tables of names in midi_out.cpp and midi_in.cpp pick among them; tests
// call them directly.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/midi_port.h"

// What a virtual port is called; the clients are named after it
// (KALIMBORATRON for MIDI OUT, KALIMBORATRON-IN for MIDI IN).
constexpr const char* MIDI_PORT_NAME = "KALIMBORATRON";

// The embedded synthesizer. soundFont empty: the system's GM sound font.
// audible false: no audio device is opened and nothing is rendered (the
// simulated clock). An audio device that cannot be opened is said once on
// stderr and the sink goes on silent; only a named sound font that cannot
// be loaded makes the open fail.
std::unique_ptr<MidiOutSink> OpenSynthSink(const std::string& soundFont, bool audible,
                                           std::string& error);

enum class RtMidiSystem { ALSA, JACK };

// The ports a system offers now: where MIDI OUT can send (output) or what
// MIDI IN can hear; the index of a name is the number that picks it. False
// with the reason when the system cannot be reached.
bool ListRtMidiPorts(RtMidiSystem system, bool output, std::vector<std::string>& names,
                     std::string& error);

// A real MIDI port. port empty: a virtual port others connect to; a number:
// the port at that index; else the first port whose name contains it.
std::unique_ptr<MidiOutSink> OpenRtMidiOutSink(RtMidiSystem system, const std::string& port,
                                               std::string& error);

// The JACK MIDI OUT port (midi_jack.cpp), a client of its own called
// clientName; OpenRtMidiOutSink hands JACK to it. Each message leaves at
// the frame of its due time, a constant latency later (midi_frames.h).
std::unique_ptr<MidiOutSink> OpenJackOutSink(const std::string& clientName, const std::string& port,
                                             std::string& error);

// A log also writes down the speaker's tones; CloseMidiOutSinks calls
// ResetLogToneListener so that the next log adds its listener again (the
// machine clears the listeners at every start).
std::unique_ptr<MidiOutSink> OpenLogSink(const std::string& path, std::string& error);
void ResetLogToneListener();
std::unique_ptr<MidiOutSink> OpenSmfSink(const std::string& path, std::string& error);
// A WAV file of what the card plays, rendered with the synth's sound font
// when the sink is flushed and closed (midi_wav.cpp).
std::unique_ptr<MidiOutSink> OpenWavSink(const std::string& path, std::string& error);

// A MIDI IN port: while it lives, its own thread hands what arrives to
// deliver.
class MidiInPort {
  public:
    virtual ~MidiInPort() = default;
};
std::unique_ptr<MidiInPort> OpenRtMidiInPort(RtMidiSystem system, const std::string& port,
                                             MidiInDeliver deliver, std::string& error);
