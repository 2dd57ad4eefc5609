// Every conversion between bars, beats, ticks, song time, tempo and MIDI
// positions, as pure functions of their arguments (BarDuration alone falls
// back on the settings). Song time is in hundredths of a second; ticks are
// interface ticks at the given timebase (ticks per quarter note); a song
// position pointer counts sixteenth notes.
#pragma once

#include <cstdint>

#include "song/engine_settings.h"
#include "song/midi.h"
#include "song/model.h"

// The metre and tempo that govern a stretch of bars.
struct MeterTempo {
    uint8_t beatsPerBar = 4;
    uint8_t beatUnit = 4;    // 2 halves, 4 quarters, 8 eighths, 16 sixteenths
    uint8_t tempoBpm = 120;  // quarter notes per minute
};

// (bar, beat, tick within the beat); bar and beat from 1.
struct BarBeatTick {
    uint16_t bar = 1;
    uint16_t beat = 1;
    uint16_t tick = 0;
};

constexpr uint32_t HUNDREDTHS_PER_MINUTE = 6000;
// The interface sends five clock-to-host messages per beat (0xE7 is set so).
constexpr uint8_t CLOCK_TO_HOST_PER_BEAT = 5;
constexpr uint16_t SONG_POSITION_MAX_SIXTEENTHS = 0x3FFF;  // 14 bits in two data bytes

// Bar duration: trunc(2400 x beats / (tempo x unit) x 10), done in integers.
constexpr uint32_t BarDurationHundredths(const MeterTempo& m) {
    const uint32_t divisor = uint32_t{m.tempoBpm} * m.beatUnit;
    return divisor == 0 ? 0 : 24000u * m.beatsPerBar / divisor;
}

// The same by numerator, denominator and tempo; numerator 0 stands for the
// song default, the metre and tempo of the settings.
inline uint32_t BarDuration(uint8_t numerator, uint8_t denominator, uint8_t tempo) {
    if (numerator == 0)
        return BarDurationHundredths(
            MeterTempo{engineSettings.beatsPerBar, engineSettings.beatUnit, engineSettings.tempo});
    return BarDurationHundredths(MeterTempo{numerator, denominator, tempo});
}

// The offset of beat n (beat 0 counts as 1) within a bar of duration barHundredths.
constexpr uint32_t BeatOffsetHundredths(uint32_t barHundredths, uint8_t beatsPerBar,
                                        uint16_t beat) {
    const uint32_t n = beat == 0 ? 0 : beat - 1u;
    return beatsPerBar == 0 ? 0 : barHundredths * n / beatsPerBar;
}

constexpr uint32_t TicksPerBeat(uint8_t beatUnit, uint16_t timebaseTicks) {
    return beatUnit == 0 ? 0 : uint32_t{timebaseTicks} * 4 / beatUnit;
}
constexpr uint32_t TicksPerBar(const MeterTempo& m, uint16_t timebaseTicks) {
    return TicksPerBeat(m.beatUnit, timebaseTicks) * m.beatsPerBar;
}

// The clock-to-host messages of a beat that lie wholly before tickInBeat:
// whole fifths of the beat, 0 to 4.
constexpr uint8_t FifthsOfBeatPassed(uint32_t tickInBeat, uint32_t ticksPerBeat) {
    if (ticksPerBeat == 0) return 0;
    const uint32_t fifths = tickInBeat * CLOCK_TO_HOST_PER_BEAT / ticksPerBeat;
    return static_cast<uint8_t>(fifths < CLOCK_TO_HOST_PER_BEAT ? fifths
                                                                : CLOCK_TO_HOST_PER_BEAT - 1);
}
constexpr uint32_t TicksToHundredths(uint32_t ticks, uint8_t tempoBpm, uint16_t timebaseTicks) {
    const uint32_t perMinute = uint32_t{tempoBpm} * timebaseTicks;
    return perMinute == 0
               ? 0
               : static_cast<uint32_t>(uint64_t{ticks} * HUNDREDTHS_PER_MINUTE / perMinute);
}
constexpr uint32_t HundredthsToTicks(uint32_t hundredths, uint8_t tempoBpm,
                                     uint16_t timebaseTicks) {
    return static_cast<uint32_t>(uint64_t{hundredths} * tempoBpm * timebaseTicks /
                                 HUNDREDTHS_PER_MINUTE);
}

// 0xE7's value: five clock-to-host messages per beat, (timebase x 16) / (unit x 5).
constexpr uint8_t ClockToHostRate(uint8_t beatUnit, uint16_t timebaseTicks) {
    return beatUnit == 0 ? 0
                         : static_cast<uint8_t>(uint32_t{timebaseTicks} * 16 /
                                                (uint32_t{beatUnit} * CLOCK_TO_HOST_PER_BEAT));
}
// 0xE4's value: MIDI clocks per metronome beat.
constexpr uint8_t MidiClocksPerBeat(uint8_t beatUnit) {
    return beatUnit == 0 ? MIDI_CLOCKS_PER_WHOLE_NOTE / 4
                         : static_cast<uint8_t>(MIDI_CLOCKS_PER_WHOLE_NOTE / beatUnit);
}
// The lead-in ends on this clock-to-host message.
constexpr uint32_t LeadInClockCount(uint8_t beatsPerBar, uint8_t leadInBars) {
    return uint32_t{beatsPerBar} * leadInBars * CLOCK_TO_HOST_PER_BEAT + 1;
}

// The DOS time of day as hundredths since midnight.
constexpr uint32_t ClockReadingHundredths(uint32_t hours, uint32_t minutes, uint32_t seconds,
                                          uint32_t hundredths) {
    return (hours * 3600 + minutes * 60 + seconds) * 100 + hundredths;
}

// "MM:SS:HH" of a song time: minutes mod 60, seconds, hundredths rounded down
// to tens; hours are not shown. out holds 9 characters with the terminator.
constexpr void ClockTextOf(uint32_t hundredths, char* out) {
    const uint32_t minutes = (hundredths / 6000) % 60;
    const uint32_t seconds = (hundredths / 100) % 60;
    const uint32_t tens = (hundredths % 100) / 10 * 10;
    const uint32_t fields[3] = {minutes, seconds, tens};
    for (int f = 0; f < 3; ++f) {
        out[f * 3] = static_cast<char>('0' + fields[f] / 10);
        out[f * 3 + 1] = static_cast<char>('0' + fields[f] % 10);
        if (f < 2) out[f * 3 + 2] = ':';
    }
    out[8] = '\0';
}

// The first bar of the 16-bar page that holds bar.
constexpr uint16_t DisplayPageOf(uint16_t bar) {
    return bar == 0 ? 1 : static_cast<uint16_t>(bar - (bar - 1) % 16);
}

inline MeterTempo MeterOf(const SignatureNode& node) {
    return MeterTempo{node.numerator, node.denominator, node.tempo};
}

// The node in force at bar (the list's head governs from bar 1), or none.
inline const SignatureNode* SignatureInForce(const SignatureNode* list, uint16_t bar) {
    const SignatureNode* inForce = list;
    for (const SignatureNode* n = list; n != nullptr && n->bar <= bar; n = n->next) inForce = n;
    return inForce;
}

inline MeterTempo MeterAtBar(const SignatureNode* list, const MeterTempo& current, uint16_t bar) {
    const SignatureNode* n = SignatureInForce(list, bar);
    return n ? MeterOf(*n) : current;
}

// The song time of the start of a beat. Without a list (or in pattern mode,
// where the caller passes none) every bar has the current metre and tempo.
inline uint32_t SongTimeAtHundredths(const SignatureNode* list, const MeterTempo& current,
                                     uint16_t bar, uint16_t beat) {
    if (bar == 0) bar = 1;
    if (list == nullptr) {
        const uint32_t d = BarDurationHundredths(current);
        return d * (bar - 1u) + BeatOffsetHundredths(d, current.beatsPerBar, beat);
    }
    uint32_t time = 0;
    for (const SignatureNode* n = list; n != nullptr; n = n->next) {
        const uint16_t from = n == list ? 1 : n->bar;
        if (from >= bar) break;
        const uint16_t to = (n->next != nullptr && n->next->bar < bar) ? n->next->bar : bar;
        time += BarDurationHundredths(MeterOf(*n)) * static_cast<uint32_t>(to - from);
    }
    const MeterTempo m = MeterOf(*SignatureInForce(list, bar));
    return time + BeatOffsetHundredths(BarDurationHundredths(m), m.beatsPerBar, beat);
}

// The inverse: whole bars segment by segment, then whole beats; what is left
// becomes ticks at the tempo in force.
inline BarBeatTick PositionAtHundredths(const SignatureNode* list, const MeterTempo& current,
                                        uint32_t time, uint16_t timebaseTicks) {
    BarBeatTick p;
    const SignatureNode* n = list;
    MeterTempo m = n ? MeterOf(*n) : current;
    uint32_t bar = 1;
    for (;;) {
        const uint32_t d = BarDurationHundredths(m);
        if (d == 0) break;
        const SignatureNode* next = n ? n->next : nullptr;
        const uint32_t barsInSegment = next ? (next->bar > bar ? next->bar - bar : 0) : UINT32_MAX;
        const uint32_t wholeBars = time / d;
        if (next && wholeBars >= barsInSegment) {
            time -= barsInSegment * d;
            bar += barsInSegment;
            n = next;
            m = MeterOf(*n);
            continue;
        }
        bar += wholeBars;
        time -= wholeBars * d;
        uint16_t beat = 1;
        while (beat < m.beatsPerBar && BeatOffsetHundredths(d, m.beatsPerBar, beat + 1) <= time)
            ++beat;
        time -= BeatOffsetHundredths(d, m.beatsPerBar, beat);
        uint32_t ticks = HundredthsToTicks(time, m.tempoBpm, timebaseTicks);
        const uint32_t beatTicks = TicksPerBeat(m.beatUnit, timebaseTicks);
        if (beatTicks > 0 && ticks >= beatTicks) ticks = beatTicks - 1;
        p.beat = beat;
        p.tick = static_cast<uint16_t>(ticks);
        break;
    }
    p.bar = static_cast<uint16_t>(bar > UINT16_MAX ? UINT16_MAX : bar);
    return p;
}

// The song time of a position: its beat's start and the ticks into the
// beat at the tempo in force there.
inline uint32_t HundredthsAtPosition(const SignatureNode* list, const MeterTempo& current,
                                     const BarBeatTick& p, uint16_t timebaseTicks) {
    const MeterTempo m = MeterAtBar(list, current, p.bar);
    return SongTimeAtHundredths(list, current, p.bar, p.beat) +
           TicksToHundredths(p.tick, m.tempoBpm, timebaseTicks);
}

// Ticks from the song start to a position.
inline uint32_t TicksAtPosition(const SignatureNode* list, const MeterTempo& current,
                                const BarBeatTick& p, uint16_t timebaseTicks) {
    uint32_t ticks = 0;
    for (uint16_t b = 1; b < p.bar; ++b)
        ticks += TicksPerBar(MeterAtBar(list, current, b), timebaseTicks);
    const MeterTempo m = MeterAtBar(list, current, p.bar);
    const uint16_t beat = p.beat == 0 ? 1 : p.beat;
    return ticks + TicksPerBeat(m.beatUnit, timebaseTicks) * (beat - 1u) + p.tick;
}

// A position inside a track: bar from 1, tick within the bar (wider than a
// bar while it is not yet normalised).
struct BarTick {
    uint16_t bar = 1;
    uint32_t tick = 0;
};

constexpr bool operator==(const BarTick& a, const BarTick& b) {
    return a.bar == b.bar && a.tick == b.tick;
}
constexpr bool operator<(const BarTick& a, const BarTick& b) {
    return a.bar != b.bar ? a.bar < b.bar : a.tick < b.tick;
}

// Whole bars out of the tick: while it is at least its bar's length
// (BarLengthTicks), it loses that length and the bar moves on by one.
inline BarTick NormalisedPosition(BarTick p) {
    if (p.bar == 0) p.bar = 1;
    for (;;) {
        const uint32_t length = BarLengthTicks(p.bar);
        if (length == 0 || p.tick < length || p.bar == UINT16_MAX) return p;
        p.tick -= length;
        ++p.bar;
    }
}

// p moved on by ticks, normalised.
inline BarTick PositionAfter(BarTick p, uint32_t ticks) {
    return NormalisedPosition(BarTick{p.bar, p.tick + ticks});
}

// Ticks from a to b by the bar lengths; 0 when b is not after a.
inline uint32_t TicksBetween(BarTick a, BarTick b) {
    if (!(a < b)) return 0;
    uint32_t ticks = 0;
    for (uint16_t bar = a.bar; bar < b.bar; ++bar) ticks += BarLengthTicks(bar);
    return ticks + b.tick - a.tick;
}

// The song position pointer (sixteenths, 14 bits) of a song time.
inline uint16_t SongPositionOfHundredths(const SignatureNode* list, const MeterTempo& current,
                                         uint32_t time, uint16_t timebaseTicks) {
    const uint32_t sixteenthTicks = timebaseTicks / 4;
    if (sixteenthTicks == 0) return 0;
    const BarBeatTick p = PositionAtHundredths(list, current, time, timebaseTicks);
    const uint32_t sixteenths = TicksAtPosition(list, current, p, timebaseTicks) / sixteenthTicks;
    return static_cast<uint16_t>(
        sixteenths > SONG_POSITION_MAX_SIXTEENTHS ? SONG_POSITION_MAX_SIXTEENTHS : sixteenths);
}

// The song time of a received song position pointer.
inline uint32_t HundredthsOfSongPosition(const SignatureNode* list, const MeterTempo& current,
                                         uint16_t sixteenths, uint16_t timebaseTicks) {
    uint32_t ticks = uint32_t{sixteenths} * (timebaseTicks / 4);
    uint16_t bar = 1;
    for (;;) {
        const MeterTempo m = MeterAtBar(list, current, bar);
        const uint32_t barTicks = TicksPerBar(m, timebaseTicks);
        if (barTicks == 0 || ticks < barTicks || bar == UINT16_MAX) {
            const uint32_t beatTicks = TicksPerBeat(m.beatUnit, timebaseTicks);
            const uint16_t beat = beatTicks ? static_cast<uint16_t>(ticks / beatTicks + 1) : 1;
            const uint32_t rest = beatTicks ? ticks % beatTicks : 0;
            return SongTimeAtHundredths(list, current, bar, beat) +
                   TicksToHundredths(rest, m.tempoBpm, timebaseTicks);
        }
        ticks -= barTicks;
        ++bar;
    }
}

constexpr uint8_t SongPositionLeastByte(uint16_t sixteenths) {
    return static_cast<uint8_t>(sixteenths & 0x7F);
}
constexpr uint8_t SongPositionMostByte(uint16_t sixteenths) {
    return static_cast<uint8_t>((sixteenths >> 7) & 0x7F);
}
