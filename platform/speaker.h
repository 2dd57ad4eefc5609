// The PC speaker.
#pragma once

#include <cstdint>

// Sounds a square wave of frequencyHz for durationMs; returns when it has
// sounded (the time passes as a Delay).
void SpeakerTone(uint32_t frequencyHz, uint32_t durationMs);

// Every tone is reported to the listeners (the MIDI log writes it down).
using ToneListener = void (*)(int64_t timeNs, uint32_t frequencyHz, uint32_t durationMs);
void AddToneListener(ToneListener listener);
void ClearToneListeners();
