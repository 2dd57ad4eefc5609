// Moving the song position: every track is placed on the first event at or
// after the new position with its delay primed, so that the next start
// continues exactly there; with chase mode on, the controllers, pitch bend
// and program in force at the position are sent first. As master, the new
// position goes out as a song position pointer.
#include <cstring>

#include "mpu/dispatch.h"
#include "mpu/immediate_sends.h"
#include "mpu/mpu_commands.h"
#include "mpu/mpu_driver.h"
#include "mpu/play_stream.h"
#include "shell/screen/main_screen.h"
#include "shell/screen/track_table.h"
#include "song/engine_settings.h"
#include "song/model.h"
#include "transport/transport.h"
#include "transport/transport_commands.h"

// Filled anew by every ChaseTo: the table holds the values to send per MIDI channel, the stamps
// the song tick and track each value came from, so that tracks sharing a channel can be merged
// although they are walked one after another.
ChaseTable chaseTable;
ChaseStamps chaseStamps;

namespace {

// At equal ticks the lower track number wins, and within one track the event further on in the
// stream. A value from track 2 at tick 480 gives way to track 1 at 480, but not to track 3 at 480.
bool Later(const ChaseStamp& old, uint32_t tick, uint8_t track) {
    return tick > old.tick || (tick == old.tick && track <= old.track);
}

// Mute is tested before solo, so a track with both set is left out. A track whose content mask is
// no greater than EVENT_NOTES is skipped without being walked.
bool ChaseTakesTrack(int t) {
    const TrackHeader* h = songModel.trackHeaders[t];
    if (h == nullptr || songModel.barLists[t] == nullptr) return false;
    if (songModel.contentMask[t] <= EVENT_NOTES) return false;
    if (h->mute) return false;
    if (songModel.soloCount != 0 && !h->solo) return false;
    return true;
}

// Expects at on the item's start, before NextStreamItem moved on: the status is read at offset 1
// and the data bytes at 2 and 3. Notes and other kinds fall through without effect.
void ChaseEvent(int t, const StreamCursor& at, uint32_t tick) {
    const uint8_t status = PeekCursor(at, 1);
    const uint8_t kind = status & MIDI_KIND_MASK;
    // A mix track's events carry their own channels; on any other track the header's channel
    // replaces the one stored in the event.
    const uint8_t channel = IsMixTrack(t)
                                ? (status & MIDI_CHANNEL_MASK)
                                : (songModel.trackHeaders[t]->channel & MIDI_CHANNEL_MASK);
    const uint8_t track = static_cast<uint8_t>(t);
    ChaseChannel& c = chaseTable.channel[channel];
    if (kind == MIDI_CONTROL_CHANGE) {
        const uint8_t controller = PeekCursor(at, 2) & MIDI_DATA_MASK;
        ChaseStamp& s = chaseStamps.controller[channel][controller];
        // The CHASE_NONE test is needed because cleared stamps read as tick 0, track 0: a first
        // event at tick 0 on track 3 would otherwise lose to a value that does not exist.
        if (c.controllerValue[controller] == CHASE_NONE || Later(s, tick, track)) {
            c.controllerValue[controller] = PeekCursor(at, 3) & MIDI_DATA_MASK;
            s = {tick, track};
        }
    } else if (kind == MIDI_PROGRAM_CHANGE) {
        ChaseStamp& s = chaseStamps.program[channel];
        if (c.programValue == CHASE_NONE || Later(s, tick, track)) {
            c.programValue = PeekCursor(at, 2) & MIDI_DATA_MASK;
            s = {tick, track};
        }
    } else if (kind == MIDI_PITCH_BEND) {
        ChaseStamp& s = chaseStamps.bend[channel];
        // The first byte alone tells whether a bend is held, so both bytes are written together.
        if (c.bendValue[0] == CHASE_NONE || Later(s, tick, track)) {
            c.bendValue[0] = PeekCursor(at, 2) & MIDI_DATA_MASK;
            c.bendValue[1] = PeekCursor(at, 3) & MIDI_DATA_MASK;
            s = {tick, track};
        }
    }
}

// Walks one track from bar 1 up to the target, a LOOP track round its bars.
void ChaseTrack(int t, const BarBeatTick& target, uint32_t targetTickInBar) {
    const TrackHeader* h = songModel.trackHeaders[t];
    if (h->barCount == 0) return;
    const MeterTempo current = CurrentMeter();
    const SignatureNode* list = ActiveSignatureList();
    BarNode* bar = songModel.barLists[t];
    // Counted in song ticks, through the repeats of a LOOP track too, so that stamps of looped and
    // plain tracks can be compared.
    uint32_t barStartTick = 0;
    for (uint32_t songBar = 1; songBar <= target.bar; ++songBar) {
        // With 4 bars looped, song bar 6 reads track bar (6 - 1) % 4 + 1 = 2. A track without LOOP
        // ends its walk once the song bar passes its bar count.
        const uint32_t trackBar = h->loop ? (songBar - 1) % h->barCount + 1 : songBar;
        if (trackBar == 1) bar = songModel.barLists[t];
        if (trackBar > h->barCount || bar == nullptr) return;
        StreamCursor c{bar, bar->firstChunk, 1};
        uint32_t tick = 0;
        for (;;) {
            const StreamCursor at = c;
            StreamItem item;
            if (!NextStreamItem(c, item)) return;  // damage: the track ends here
            // A long gap is stored as overflow items; they add time but hold no event.
            if (item.timing == STREAM_TIMING_OVERFLOW) {
                tick += OVERFLOW_TICKS;
                continue;
            }
            tick += item.timing;
            // An event exactly on the target tick still counts; the first one beyond it ends the
            // walk.
            if (songBar == target.bar && tick > targetTickInBar) return;
            if (item.first == STREAM_END_OF_BAR || item.first == STREAM_END_OF_TRACK) break;
            ChaseEvent(t, at, barStartTick + tick);
        }
        if (bar->next == nullptr) return;
        bar = bar->next;
        barStartTick +=
            TicksPerBar(MeterAtBar(list, current, static_cast<uint16_t>(songBar)), TimebaseTicks());
    }
}

// Per channel the controllers go out first, then bend, then program. Values the chase did not find
// are not sent, so the receiver keeps what it has.
void SendChaseTable() {
    bool programSent = false;
    for (int ch = 0; ch < MIDI_CHANNELS; ++ch) {
        const ChaseChannel& c = chaseTable.channel[ch];
        for (int controller = 0; controller < MIDI_CONTROLLERS; ++controller) {
            const uint8_t value = c.controllerValue[controller];
            if (value == CHASE_NONE) continue;
            SendControlChange(static_cast<uint8_t>(ch), static_cast<uint8_t>(controller), value);
            for (int slot = 1; slot <= TRACKED_CONTROLLERS; ++slot) {
                if (CONTROLLER_SLOT_MAP[slot] != controller) continue;
                songModel.controllerValues[slot][ch] = value;
                const uint8_t master = songModel.controllerMaster[slot];
                // The level is worked back from the sent value while stopped: value 50 with master
                // 100 gives 50 * 127 / 100 = 63. A master of 0 is left out, as it would divide by
                // zero.
                if (engineSettings.transportState == TRANSPORT_STOPPED && master != 0)
                    songModel.controllerLevels[slot][ch] =
                        static_cast<uint8_t>(value * 127 / master);
            }
        }
        if (c.bendValue[0] != CHASE_NONE)
            SendPitchBend(static_cast<uint8_t>(ch), c.bendValue[0], c.bendValue[1]);
        if (c.programValue != CHASE_NONE) {
            // Stored before the call, which is handed the channel but not the program.
            songModel.channelSettings.channelPrograms[ch] = c.programValue;
            SendChannelProgram(static_cast<uint8_t>(ch));
            programSent = true;
        }
    }
    if (programSent) DrawTrackRows(1, TRACK_ROWS);
}

// Steps the track's cursor over the event under it without sending it.
void StepOverEvent(int t) {
    StreamCursor& c = songModel.playCursors[t];
    const uint8_t first = PlayCursorByte(c);
    if (first == MIDI_SYSEX_START) {
        // Steps past the end byte as well; the guard bounds the walk in a stream that has none.
        for (int guard = 0; guard < 65536; ++guard) {
            const uint8_t b = PlayCursorByte(c);
            AdvanceCursor(c);
            if (b == MIDI_SYSEX_END) return;
        }
        return;
    }
    // An unknown length counts as one byte, so that PlaceTrack's loop still moves on.
    const int length = MessageLength(first) == 0 ? 1 : MessageLength(first);
    for (int i = 0; i < length; ++i) AdvanceCursor(c);
}

// The track's cursor on its final bar's end mark: it plays nothing.
void RestOnEndMark(int t) {
    BarNode* bar = songModel.barLists[t];
    while (bar->next != nullptr) bar = bar->next;
    StreamCursor c{bar, bar->firstChunk, 1};
    // The search gives up after a fixed number of steps, or when the cursor no longer moves at the
    // end of its data.
    for (int i = 0; i < CHUNK_CAPACITY * 4 && PlayCursorByte(c) != STREAM_END_OF_TRACK; ++i) {
        StreamCursor before = c;
        AdvanceCursor(c);
        if (before.chunk == c.chunk && before.index == c.index) break;
    }
    songModel.playCursors[t] = c;
}

// Needs a header and a bar list, which RelocateTracks checks. A track already past its last bar
// rests on its end mark, and its bit in the active mask is not set here.
void PlaceTrack(int t, uint16_t songBar, uint32_t tickInBar) {
    const TrackHeader* h = songModel.trackHeaders[t];
    DispatchState& d = dispatchState;
    uint32_t bar = songBar;
    if (h->loop && h->barCount > 0) bar = (songBar - 1u) % h->barCount + 1;
    // Must be zero before the first PrimeTrack, because the loop below reads it as the event's
    // tick counted from the bar line.
    songModel.nextEventDelay[t] = 0;
    songModel.timingCarry[t] = 0;
    if (bar > h->barCount) {
        RestOnEndMark(t);
        return;
    }
    BarNode* node = songModel.barLists[t];
    for (uint32_t b = 1; b < bar && node->next != nullptr; ++b) node = node->next;
    songModel.playCursors[t] = StreamCursor{node, node->firstChunk, 1};
    if (PlayCursorByte(songModel.playCursors[t]) == STREAM_END_OF_TRACK) return;
    PrimeTrack(t);
    for (;;) {
        const uint8_t b = PlayCursorByte(songModel.playCursors[t]);
        if (songModel.nextEventDelay[t] >= static_cast<int32_t>(tickInBar)) break;
        if (b == STREAM_END_OF_BAR || b == STREAM_END_OF_TRACK) break;
        StepOverEvent(t);
        PrimeTrack(t);
    }
    // From bar ticks to ticks still to wait: an event at tick 100 with the position at 60 leaves
    // 40. An end mark met before the position would give a negative delay, so that becomes 0.
    songModel.nextEventDelay[t] =
        static_cast<int16_t>(songModel.nextEventDelay[t] - static_cast<int32_t>(tickInBar));
    if (songModel.nextEventDelay[t] < 0) songModel.nextEventDelay[t] = 0;
    // Slots that are PLAY_INTERFACE_TRACKS apart share a bit, hence the OR.
    d.activeTrackMask =
        static_cast<uint8_t>(d.activeTrackMask | (1u << (t % PLAY_INTERFACE_TRACKS)));
}

void LocateFromStart() {
    dispatchState.beatCounter = 1;
    dispatchState.barCounter = 1;
    if (transportRun.chaseMode) ChaseTo(0);
    PrepareAllTracks();
}

// With the metronome on, the stored position itself moves back to the bar line: bar 5 beat 3
// becomes bar 5 beat 1.
void LocateWithMetronomeSnap() {
    if (engineSettings.metronomeOn) {
        const BarBeatTick p = PositionAt(songModel.positionTime);
        dispatchState.barCounter = p.bar;
        dispatchState.beatCounter = p.beat;
        songModel.positionTime = SongTimeAt(p.bar, 1);
    }
    RelocateTracks(songModel.positionTime, true);
}

// received means the position comes from dispatchState.songPosition and replaces positionTime;
// otherwise positionTime is the source and, as master, is announced. Neither of these two cases
// snaps to the bar line, so the tracks stand where the pointer says.
void Locate(bool received) {
    if (received || engineSettings.syncSource == SYNC_MASTER) {
        const SignatureNode* list = ActiveSignatureList();
        if (received) {
            songModel.positionTime = HundredthsOfSongPosition(
                list, CurrentMeter(), dispatchState.songPosition, TimebaseTicks());
        } else {
            const uint16_t sixteenths = SongPositionOfHundredths(
                list, CurrentMeter(), songModel.positionTime, TimebaseTicks());
            // Built from the back, since each node points to the next: the bytes run status,
            // least, most, the order MIDI prescribes for a song position.
            MpuDataNode most{SongPositionMostByte(sixteenths), nullptr};
            MpuDataNode least{SongPositionLeastByte(sixteenths), &most};
            MpuDataNode status{MIDI_SONG_POSITION, &least};
            MpuCommandWithBytes(MPU_CMD_SEND_SYSTEM_NOW, &status);
        }
        if (songModel.positionTime != 0)
            RelocateTracks(songModel.positionTime, true);
        else
            LocateFromStart();
    } else if (songModel.positionTime == 0) {
        LocateFromStart();
    } else {
        LocateWithMetronomeSnap();
    }
    transportRun.atBarStart = 1;
    if (received && engineSettings.syncSource == SYNC_MASTER) {
        // The slaves were told the position: the next start continues.
        MpuCommand(MPU_CMD_CLEAR_PLAY_COUNTERS);
        transportRun.atBarStart = 0;
    }
    // Drawn last, as the counters shown are set by the relocation above.
    char text[9];
    ClockTextOf(songModel.positionTime, text);
    DrawClockText(text);
    DrawBarAndBeat();
    FollowBarOnGrid(dispatchState.barCounter);
}

}  // namespace

void ChaseTo(uint32_t timeHundredths) {
    std::memset(&chaseTable, CHASE_NONE, sizeof chaseTable);
    std::memset(&chaseStamps, 0, sizeof chaseStamps);
    const BarBeatTick target = PositionAt(timeHundredths);
    const MeterTempo m = MeterAtBar(ActiveSignatureList(), CurrentMeter(), target.bar);
    // Beats count from 1: beat 3, tick 10 at 120 ticks per beat is 120 * 2 + 10 = 250.
    const uint32_t tickInBar =
        TicksPerBeat(m.beatUnit, TimebaseTicks()) * (target.beat - 1u) + target.tick;
    for (int t = 0; t < MAX_TRACKS; ++t)
        if (ChaseTakesTrack(t)) ChaseTrack(t, target, tickInBar);
    SendChaseTable();
}

// Leaves positionTime alone; callers that move the song set it themselves. Chasing needs both
// withChase and the user's chase mode.
void RelocateTracks(uint32_t timeHundredths, bool withChase) {
    if (withChase && transportRun.chaseMode) ChaseTo(timeHundredths);
    PrepareAllTracks();
    // Cleared after PrepareAllTracks, so that the mask ends up with just the bits PlaceTrack sets.
    dispatchState.activeTrackMask = 0;
    const BarBeatTick p = PositionAt(timeHundredths);
    dispatchState.barCounter = p.bar;
    dispatchState.beatCounter = p.beat;
    const MeterTempo m = MeterAtBar(ActiveSignatureList(), CurrentMeter(), p.bar);
    const uint32_t tickInBar = TicksPerBeat(m.beatUnit, TimebaseTicks()) * (p.beat - 1u) + p.tick;
    // highestTrack is a slot index and included. A slot reserved for recording is passed over by
    // playExcluded.
    for (int t = 0; t <= songModel.highestTrack && t < MAX_TRACKS; ++t) {
        if (songModel.trackHeaders[t] == nullptr || songModel.barLists[t] == nullptr ||
            songModel.playExcluded[t])
            continue;
        PlaceTrack(t, p.bar, tickInBar);
    }
}

void LocateCurrentPosition() {
    Locate(false);
}

void LocatePosition(uint32_t timeHundredths) {
    songModel.positionTime = timeHundredths;
    Locate(false);
}

void LocateToStart() {
    LocatePosition(0);
}

// Goes to the bar line after the last bar: 8 bars lead to bar 9, beat 1. An empty song goes to the
// start.
void LocateToEnd() {
    const uint16_t end = static_cast<uint16_t>(SongLengthBars() + 1);
    LocatePosition(end <= 1 ? 0 : SongTimeAt(end, 1));
}

// dispatchState.songPosition must hold the received value before this is called.
void LocateToReceivedSongPosition() {
    Locate(true);
}
