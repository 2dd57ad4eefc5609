// The card's MIDI ports: the sinks its MIDI OUT feeds and the sources of its
// MIDI IN. The card calls these under MachineLock(), from the scheduler
// thread (real clock) or the program's thread (simulated clock); nothing
// here may block or allocate per message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MidiOutSink {
public:
    virtual ~MidiOutSink() = default;
    // One complete MIDI message (running status already expanded).
    virtual void Send(int64_t timeNs, const uint8_t* message, int length) = 0;
    // The card's metronome click; only the synth and the log hear it.
    virtual void Click(int64_t timeNs, bool accent) {
        (void)timeNs;
        (void)accent;
    }
    // Writes out what is buffered (at power-off).
    virtual void Flush() {}
};

// Opens the sinks named by --midi-out specs (synth when none is named).
// Returns false with a one-line reason when a named port cannot be opened.
bool OpenMidiOutSinks(const std::vector<std::string>& specs, std::string& error);
// Tests add their own sink to hear what the card sends.
void AddMidiOutSink(std::unique_ptr<MidiOutSink> sink);
void CloseMidiOutSinks();  // flushes and closes every sink
void MidiOutSend(int64_t timeNs, const uint8_t* message, int length);
void MidiOutClick(int64_t timeNs, bool accent);
void FlushMidiOutSinks();

// Bytes arriving at the MIDI IN are handed to deliver (it takes
// MachineLock() itself; it may be called from a port's own thread).
using MidiInDeliver = void (*)(const uint8_t* bytes, int count);
bool OpenMidiInSources(const std::vector<std::string>& specs, MidiInDeliver deliver,
                       std::string& error);
// The card was told to record: an smf: source starts playing its file.
void MidiInRecordStarted();
void CloseMidiInSources();
