// The card's MIDI OUT: the sinks named by --midi-out, each message and click
// handed to every one of them in the order they were named.
#include <cstdio>
#include <mutex>

#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/midi_sinks.h"
#include "platform/scheduler.h"

namespace {

constexpr int MAX_MIDI_OUT_SINKS = 8;

using SinkFactory = std::unique_ptr<MidiOutSink> (*)(const std::string& argument,
                                                     std::string& error);

std::unique_ptr<MidiOutSink> OpenSynth(const std::string& argument, std::string& error) {
    // The simulated clock jumps; its sound would be noise. It is silent, as
    // the speaker is.
    return OpenSynthSink(argument, CurrentClockMode() == ClockMode::REAL, error);
}
std::unique_ptr<MidiOutSink> OpenAlsa(const std::string& argument, std::string& error) {
    return OpenRtMidiOutSink(RtMidiSystem::ALSA, argument, error);
}
std::unique_ptr<MidiOutSink> OpenJack(const std::string& argument, std::string& error) {
    return OpenRtMidiOutSink(RtMidiSystem::JACK, argument, error);
}

// The names are the user's interface: short and stable.
struct SinkKind {
    const char* name;
    SinkFactory open;
};
constexpr SinkKind SINK_KINDS[] = {
    {"synth", OpenSynth}, {"alsa", OpenAlsa},   {"jack", OpenJack},
    {"log", OpenLogSink}, {"smf", OpenSmfSink}, {"wav", OpenWavSink},
};
constexpr const char* DEFAULT_SINK = "synth";

struct MidiOut {
    MidiOutSink* sinks[MAX_MIDI_OUT_SINKS] = {};
    int count = 0;
    bool flushOnPowerOff = false;
};
MidiOut midiOut;

void FlushAtPowerOff() {
    midiOut.flushOnPowerOff = false;
    FlushMidiOutSinks();
}

bool Append(std::unique_ptr<MidiOutSink> sink) {
    std::lock_guard<std::recursive_mutex> lock(MachineLock());
    if (midiOut.count == MAX_MIDI_OUT_SINKS) return false;
    midiOut.sinks[midiOut.count++] = sink.release();
    return true;
}

}  // namespace

bool OpenMidiOutSinks(const std::vector<std::string>& specs, std::string& error) {
    std::vector<std::string> named = specs;
    if (named.empty()) named.push_back(DEFAULT_SINK);
    // All or nothing: a port that cannot be opened closes those before it.
    std::vector<std::unique_ptr<MidiOutSink>> opened;
    for (const std::string& port : named) {
        size_t colon = port.find(':');
        std::string kind = port.substr(0, colon);
        std::string argument = colon == std::string::npos ? "" : port.substr(colon + 1);
        const SinkKind* found = nullptr;
        for (const SinkKind& k : SINK_KINDS)
            if (kind == k.name) found = &k;
        if (!found) {
            error = "--midi-out " + port + ": no such kind of MIDI port";
            return false;
        }
        std::string why;
        std::unique_ptr<MidiOutSink> sink = found->open(argument, why);
        if (!sink) {
            error = "--midi-out " + port + ": " + why;
            return false;
        }
        opened.push_back(std::move(sink));
    }
    {
        std::lock_guard<std::recursive_mutex> lock(MachineLock());
        if (midiOut.count + static_cast<int>(opened.size()) > MAX_MIDI_OUT_SINKS) {
            error =
                "--midi-out: more than " + std::to_string(MAX_MIDI_OUT_SINKS) + " MIDI OUT ports";
            return false;
        }
        for (std::unique_ptr<MidiOutSink>& sink : opened) Append(std::move(sink));
    }
    if (!midiOut.flushOnPowerOff) {
        midiOut.flushOnPowerOff = true;
        AddPowerOffHandler(FlushAtPowerOff);
    }
    return true;
}

void AddMidiOutSink(std::unique_ptr<MidiOutSink> sink) {
    if (!Append(std::move(sink)))
        std::fprintf(stderr, "kalimboratron: more than %d MIDI OUT ports; one is left out\n",
                     MAX_MIDI_OUT_SINKS);
}

// The sinks are closed outside the machine's lock: closing a port may wait
// for a JACK cycle, and a MIDI IN port's thread may be waiting for the lock.
void CloseMidiOutSinks() {
    MidiOut closing;
    {
        std::lock_guard<std::recursive_mutex> lock(MachineLock());
        closing = midiOut;
        bool flushOnPowerOff = midiOut.flushOnPowerOff;
        midiOut = MidiOut{};
        midiOut.flushOnPowerOff = flushOnPowerOff;
    }
    for (int i = 0; i < closing.count; ++i) {
        closing.sinks[i]->Flush();
        delete closing.sinks[i];
    }
    ResetLogToneListener();
}

void MidiOutSend(MidiStamp when, const uint8_t* message, int length) {
    for (int i = 0; i < midiOut.count; ++i) midiOut.sinks[i]->Send(when, message, length);
}

void MidiOutClick(MidiStamp when, bool accent) {
    for (int i = 0; i < midiOut.count; ++i) midiOut.sinks[i]->Click(when, accent);
}

void FlushMidiOutSinks() {
    std::lock_guard<std::recursive_mutex> lock(MachineLock());
    for (int i = 0; i < midiOut.count; ++i) midiOut.sinks[i]->Flush();
}
