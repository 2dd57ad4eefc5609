// The card's clock and what happens on each of its ticks: the beat and
// measure phase, the play tracks' and the conductor's buffered events and
// requests, clock-to-host, recorded-data timing and the click.
//
// A tick is a small state machine: it hands over one request at a time and
// goes on only when the program has finished its reply, so a slow program
// stretches time and never loses or bunches events.
#include <algorithm>

#include "platform/mpu401_internal.h"
#include "platform/scheduler.h"

namespace mpu401 {

namespace {

int TicksPerMidiClock() {
    return card.clock.timebase / MIDI_CLOCKS_PER_QUARTER;
}

int64_t TickOffsetNs(int64_t ticks) {
    return ticks * NS_PER_MINUTE / (card.clock.tempo * card.clock.timebase);
}

void StartTick(int64_t dueNs);

void ClockEvent(void*, int64_t dueNs) {
    wire.eventId = NO_EVENT;
    ClockState& clock = card.clock;
    if (!clock.running) return;
    if (clock.source == ClockSource::INTERNAL) {
        ++clock.index;
    } else {
        --clock.groupLeft;
        ++clock.groupIndex;
    }
    if (card.tick.stage != TickStage::IDLE) {
        ++clock.owedTicks;
        return;
    }
    StartTick(dueNs);
    DriveTicks();
}

void CancelClockEvent() {
    if (wire.eventId != NO_EVENT) CancelEvent(wire.eventId);
    wire.eventId = NO_EVENT;
}

// Whether the coming tick is likely to hand the program something: a run's
// first tick, a track or the conductor whose count runs out, clock-to-host.
// A guess on the safe side: a wrong yes costs the program a short wait awake.
bool NextTickMayRaise() {
    const PlayState& play = card.play;
    if (play.startPending || card.run.fresh) return true;
    if (play.running) {
        for (const TrackState& tr : card.tracks)
            if (tr.active && (tr.needsRequest || tr.counter <= 1)) return true;
    }
    const ConductorState& c = card.conductor;
    if (card.run.active && c.on && !c.ended && (c.needsRequest || c.counter <= 1)) return true;
    const PhaseState& p = card.phase;
    if (IsOn(Flag::CLOCK_TO_HOST) &&
        (p.restart || p.pendingRate > 0 || p.rateQuarters + 4 >= p.clockToHostRate))
        return true;
    return false;
}

void ScheduleNext() {
    ClockState& clock = card.clock;
    if (!clock.running || wire.eventId != NO_EVENT) return;
    int64_t now = NowNs();
    int64_t due;
    if (clock.source == ClockSource::INTERNAL) {
        // Whole minutes move into the anchor, exactly, to keep products small.
        int64_t ticksPerMinute = int64_t{clock.tempo} * clock.timebase;
        if (clock.index >= ticksPerMinute) {
            clock.anchorNs += NS_PER_MINUTE;
            clock.index -= ticksPerMinute;
        }
        due = clock.anchorNs + TickOffsetNs(clock.index + 1);
        if (due < now) {
            // Overrun: the next tick comes now and the later ones shift with it.
            clock.anchorNs = now;
            clock.index = -1;
            due = now;
        }
    } else {
        if (clock.waitingFirstClock || clock.groupLeft <= 0) return;
        due = clock.groupStartNs + clock.groupIndex * clock.groupIntervalNs / TicksPerMidiClock();
        due = std::max(due, now);
    }
    wire.eventId = ScheduleAt(due, ClockEvent, nullptr, NextTickMayRaise());
    if (wire.eventId == NO_EVENT) TraceNote("no free timed event: the clock stops");
}

void StartClock() {
    ClockState& clock = card.clock;
    int64_t now = NowNs();
    clock.running = true;
    clock.firstTick = true;
    clock.tickNumber = -1;
    clock.owedTicks = 0;
    clock.lastTickNs = now;
    card.phase.lastClickTick = INT64_MIN / 2;
    if (clock.source == ClockSource::INTERNAL) {
        // The first tick comes one full period after the start.
        clock.anchorNs = now;
        clock.index = 0;
        ScheduleNext();
    } else {
        clock.waitingFirstClock = true;  // the first incoming clock is tick 0
        clock.groupLeft = 0;
    }
}

void StopClock() {
    ClockState& clock = card.clock;
    clock.running = false;
    clock.waitingFirstClock = false;
    clock.groupLeft = 0;
    clock.owedTicks = 0;
    CancelClockEvent();
}

void EndTrack(int track) {
    TrackState& tr = card.tracks[track];
    tr = TrackState{};
    card.play.mask &= static_cast<uint8_t>(~(1u << track));
    card.play.anyTrackEnded = true;
    CheckAllEnd();
}

}  // namespace

// The track's buffered event falls due: it leaves, and the track asks again.
void Perform(int track, int64_t dueNs) {
    TrackState& tr = card.tracks[track];
    if (tr.buffered == Buffered::END) return EndTrack(track);
    if (tr.buffered == Buffered::MESSAGE) SendMidi(dueNs, tr.message, tr.length);
    tr.buffered = Buffered::NOTHING;
    tr.needsRequest = true;
}

void ConductorDue() {
    ConductorState& c = card.conductor;
    switch (c.command) {
        case MPU_CMD_SET_TEMPO:
        case MPU_CMD_CLOCKS_PER_BEAT:
        case MPU_CMD_BEATS_PER_MEASURE:
        case MPU_CMD_CLOCK_TO_HOST_RATE:
            ApplyRateCommand(c.command, c.value);
            break;
        case MPU_DATA_END:
            c.ended = true;
            c.needsRequest = false;
            CheckAllEnd();
            return;
        case MPU_CMD_SEND_SYSTEM:
            c.systemMessageNext = true;
            break;
        default:
            break;
    }
    c.command = MPU_DATA_NO_OP;
    c.needsRequest = true;
}

namespace {

// Tracks that join the mask at a start ask on its first tick; tracks that
// stay keep their counts.
void ActivateMask() {
    for (int t = 0; t < TRACKS; ++t) {
        bool wanted = (card.play.mask >> t) & 1;
        TrackState& tr = card.tracks[t];
        if (wanted && !tr.active) {
            tr = TrackState{};
            tr.active = true;
        } else if (!wanted && tr.active) {
            tr = TrackState{};
        }
    }
}

void AdvancePhases() {
    PhaseState& p = card.phase;
    TickState& tick = card.tick;
    bool beat = false, measure = false;
    if (p.restart) {
        p.restart = false;
        p.beatTick = p.beatIndex = p.rateQuarters = p.midiClockTick = 0;
        beat = measure = true;
        tick.clockToHostDue = true;
    } else {
        if (++p.midiClockTick >= TicksPerMidiClock()) p.midiClockTick = 0;
        p.rateQuarters += 4;
        if (++p.beatTick >= BeatTicks()) {
            p.beatTick = 0;
            beat = true;
            if (++p.beatIndex >= p.beatsPerMeasure) {
                p.beatIndex = 0;
                measure = true;
            }
        }
    }
    if (beat) {
        if (p.pendingClocksPerBeat > 0) p.clocksPerBeat = p.pendingClocksPerBeat;
        p.pendingClocksPerBeat = -1;
        if (p.pendingRate > 0) {
            // A new rate starts its count at the beat.
            p.clockToHostRate = p.pendingRate;
            p.pendingRate = -1;
            p.rateQuarters = 0;
            tick.clockToHostDue = true;
        }
    }
    if (measure) {
        if (p.pendingBeatsPerMeasure > 0) p.beatsPerMeasure = p.pendingBeatsPerMeasure;
        p.pendingBeatsPerMeasure = -1;
    }
    if (p.rateQuarters >= p.clockToHostRate) {
        p.rateQuarters -= p.clockToHostRate;
        tick.clockToHostDue = true;
    }
    tick.midiClockDue = p.midiClockTick == 0;
    tick.clickDue = beat && card.metronomeOn;
    tick.clickAccent = measure && card.metronomeAccents;
    tick.measureEnd = measure;
}

// The first part of a tick: what starts with it, the phases, MIDI clock out
// and the buffered events that fall due.
void StartTick(int64_t dueNs) {
    ClockState& clock = card.clock;
    PlayState& play = card.play;
    RunState& run = card.run;
    RecordState& record = card.record;
    TickState& tick = card.tick;
    tick = TickState{};
    tick.stage = TickStage::TRACKS;
    tick.dueNs = dueNs;
    clock.lastTickNs = dueNs;
    ++clock.tickNumber;
    bool clockFirst = clock.firstTick;
    clock.firstTick = false;

    bool playStarting = play.startPending;
    if (playStarting) {
        play.startPending = false;
        play.running = true;
    }
    bool active = play.running || record.live;
    if (active && !run.active) {
        run.active = true;
        if (run.fresh) {
            run.fresh = false;
            run.tick = 0;
            tick.tickZero = true;
            card.phase.restart = true;
        } else {
            ++run.tick;  // a continue: everything resumes
        }
    } else if (active) {
        ++run.tick;
    } else if (clockFirst) {
        card.phase.restart = true;  // the clock alone (a lead-in) counts from its first tick
    }
    if (record.live) {
        if (record.ticking)
            ++record.tick;
        else
            record.ticking = true;
    }
    if (playStarting) ActivateMask();
    AdvancePhases();

    if (tick.midiClockDue && active && clock.source == ClockSource::INTERNAL &&
        IsOn(Flag::REAL_TIME_OUT)) {
        uint8_t midiClock = MIDI_CLOCK;
        SendMidi(dueNs, &midiClock, 1);
    }
    if (tick.tickZero) return;
    if (play.running) {
        for (int t = 0; t < TRACKS; ++t) {
            TrackState& tr = card.tracks[t];
            if (!tr.active || tr.needsRequest) continue;
            if (--tr.counter <= 0) Perform(t, dueNs);
        }
    }
    ConductorState& c = card.conductor;
    if (run.active && c.on && !c.ended && !c.needsRequest && --c.counter <= 0) ConductorDue();
}

bool HandOverRequest(int owner) {
    uint8_t b = owner == CONDUCTOR ? MPU_MSG_CONDUCTOR_REQUEST
                                   : static_cast<uint8_t>(MPU_MSG_TRACK_REQUEST + owner);
    uint64_t seq = wire.pushed;
    if (!PushByte(b)) return false;
    Request& r = wire.request;
    r = Request{};
    r.outstanding = true;
    r.owner = owner;
    r.seq = seq;
    if (owner == CONDUCTOR && card.conductor.systemMessageNext) {
        card.conductor.systemMessageNext = false;
        r.step = Request::Step::SYSTEM;
    }
    return true;
}

// The last part of a tick, after every request was answered.
void FinishTick() {
    TickState& tick = card.tick;
    PhaseState& phase = card.phase;
    RecordState& record = card.record;
    if (tick.clockToHostDue) {
        bool handOver =
            IsOn(Flag::CLOCK_TO_HOST) && (card.run.active || IsOn(Flag::STOP_MODE_TIMING));
        if (handOver) PushByte(MPU_MSG_CLOCK_TO_HOST);
        if (card.run.active) phase.clockToHostMissed = !handOver;
    }
    if (record.live && record.ticking) {
        while (record.tick - record.lastTick >= OVERFLOW_TICKS) {
            PushByte(MPU_MSG_TIMING_OVERFLOW);
            record.lastTick += OVERFLOW_TICKS;
        }
        if (tick.measureEnd && record.tick > 0 && IsOn(Flag::MEASURE_END)) {
            uint8_t end[2] = {static_cast<uint8_t>(record.tick - record.lastTick),
                              MPU_MSG_MEASURE_END};
            PushMessage(end, 2);
            record.lastTick = record.tick;
        }
    }
    if (tick.clickDue) {
        // A run's first beat does not repeat a click that just sounded (the
        // lead-in's last).
        bool recent =
            tick.tickZero && card.clock.tickNumber - phase.lastClickTick <= BeatTicks() / 4;
        if (!recent) {
            SendClick(tick.dueNs, tick.clickAccent);
            phase.lastClickTick = card.clock.tickNumber;
        }
    }
    tick.stage = TickStage::IDLE;
}

// Requests: play tracks lowest first, then the conductor. Returns false
// while a request waits for its reply.
bool ContinueTick() {
    TickState& tick = card.tick;
    if (tick.stage == TickStage::TRACKS) {
        while (card.play.running && tick.track < TRACKS) {
            TrackState& tr = card.tracks[tick.track];
            if (tr.active && tr.needsRequest && HandOverRequest(tick.track)) return false;
            ++tick.track;
        }
        tick.stage = TickStage::CONDUCTOR;
    }
    if (tick.stage == TickStage::CONDUCTOR) {
        ConductorState& c = card.conductor;
        if (card.run.active && c.on && !c.ended && c.needsRequest && HandOverRequest(CONDUCTOR))
            return false;
        tick.stage = TickStage::REST;
    }
    FinishTick();
    return true;
}
}  // namespace

int BeatTicks() {
    return card.phase.clocksPerBeat * card.clock.timebase / MIDI_CLOCKS_PER_QUARTER;
}

void UpdateClock() {
    bool wanted = card.play.running || card.play.startPending || card.record.live ||
                  IsOn(Flag::CLOCK_TO_HOST);
    if (wanted && !card.clock.running) StartClock();
    if (!wanted && card.clock.running) StopClock();
}

void DriveTicks() {
    for (;;) {
        if (card.tick.stage != TickStage::IDLE) {
            if (wire.request.outstanding || !ContinueTick()) return;
        }
        ClockState& clock = card.clock;
        if (!clock.running) return;
        if (clock.owedTicks == 0) return ScheduleNext();
        --clock.owedTicks;
        StartTick(NowNs());
    }
}

void RetimeClock() {
    ClockState& clock = card.clock;
    if (!clock.running || clock.source != ClockSource::INTERNAL) return;
    // The anchor moves to the last tick; the next one is a new period after it.
    clock.anchorNs = clock.lastTickNs;
    clock.index = 0;
    if (wire.eventId != NO_EVENT) {
        CancelClockEvent();
        ScheduleNext();
    }
}

void MakeRequestsStale(bool tracks, bool conductor) {
    Request& r = wire.request;
    if (!r.outstanding || r.stale) return;
    bool isConductor = r.owner == CONDUCTOR;
    if (isConductor ? conductor : tracks) r.stale = true;
}

void CheckAllEnd() {
    PlayState& play = card.play;
    if (!play.running || play.allEndSent || !play.anyTrackEnded) return;
    for (const TrackState& tr : card.tracks)
        if (tr.active) return;
    if (card.conductor.on && !card.conductor.ended) return;
    play.allEndSent = true;
    PushByte(MPU_MSG_ALL_END);
}

void ExternalClockIn(int64_t nowNs) {
    MidiInParser& in = wire.midiIn;
    int64_t interval = in.lastClockNs >= 0 ? nowNs - in.lastClockNs : 0;
    int64_t intervalBefore = in.lastClockIntervalNs;
    in.lastClockNs = nowNs;
    if (interval > 0) in.lastClockIntervalNs = interval;
    ClockState& clock = card.clock;
    if (!clock.running || clock.source == ClockSource::INTERNAL) return;
    if (clock.waitingFirstClock) {
        clock.waitingFirstClock = false;
        clock.groupIntervalNs = intervalBefore > 0
                                    ? intervalBefore
                                    : NS_PER_MINUTE / (clock.tempo * MIDI_CLOCKS_PER_QUARTER);
    } else {
        clock.owedTicks += clock.groupLeft;  // ticks still owed come at once
        clock.groupIntervalNs = interval;
    }
    CancelClockEvent();
    // This clock's first tick comes now, the others spread after it.
    ++clock.owedTicks;
    clock.groupStartNs = nowNs;
    clock.groupLeft = TicksPerMidiClock() - 1;
    clock.groupIndex = 1;
    DriveTicks();
}
}  // namespace mpu401
