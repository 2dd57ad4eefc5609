// The card's MIDI ports: the sinks its MIDI OUT feeds and the sources of its
// MIDI IN. The card calls these under MachineLock(), from the scheduler
// thread (real clock) or the program's thread (simulated clock); nothing
// here may block or allocate per message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// When a message (or click) was due and when it actually left, machine time
// in nanoseconds. What a tick produces is due at the tick's due time and
// leaves when the card's thread gets to it, a little later on the real
// clock; an immediate send is due the moment it leaves.
struct MidiStamp {
    int64_t dueNs = 0;
    int64_t leftNs = 0;
};

class MidiOutSink {
  public:
    virtual ~MidiOutSink() = default;
    // One complete MIDI message (running status already expanded).
    virtual void Send(MidiStamp when, const uint8_t* message, int length) = 0;
    // The card's metronome click; only the synth and the log hear it.
    virtual void Click(MidiStamp when, bool accent) {
        (void)when;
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
void MidiOutSend(MidiStamp when, const uint8_t* message, int length);
void MidiOutClick(MidiStamp when, bool accent);
void FlushMidiOutSinks();

// Bytes arriving at the MIDI IN are handed to deliver (it takes
// MachineLock() itself; it may be called from a port's own thread).
using MidiInDeliver = void (*)(const uint8_t* bytes, int count);
bool OpenMidiInSources(const std::vector<std::string>& specs, MidiInDeliver deliver,
                       std::string& error);
// The card was told to record: an smf: source starts playing its file.
void MidiInRecordStarted();
void CloseMidiInSources();
