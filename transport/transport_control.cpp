// Starting, continuing and stopping the song: the start sequences, the wait
// for an external clock, the run loop that keeps the screen and the settings
// in step while the interface plays, the stop sequence, pattern play and the
// record start.

#include "mpu/dispatch.h"
#include "mpu/mpu_commands.h"
#include "mpu/mpu_driver.h"
#include "mpu/play_stream.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "shell/screen/borrowed_state.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/main_screen.h"
#include "shell/screen/track_table.h"
#include "song/engine_settings.h"
#include "song/model.h"
#include "transport/transport.h"
#include "transport/transport_commands.h"
#include "transport/transport_view.h"

TransportRunState transportRun;
TransportView transportView;

namespace {

constexpr uint8_t SCAN_KEY_IN = SCAN_F1 + 4;  // F5
constexpr int WAIT_MESSAGE_COLUMN = 29;

bool InternalClock() {
    return engineSettings.syncSource == SYNC_INTERNAL || engineSettings.syncSource == SYNC_MASTER;
}

bool LeadInWanted() {
    return songModel.leadInBars != 0 && engineSettings.metronomeOn != 0;
}

void ClearMessageLine() {
    CloseMessage();
}

TrackSnapshot SnapshotOf(int t) {
    TrackSnapshot s;
    const TrackHeader* h = songModel.trackHeaders[t];
    s.header = h;
    s.bars = songModel.barLists[t];
    s.chunkCount = songModel.chunkCounts[t];
    s.barCount = h ? h->barCount : 0;
    s.loop = h ? h->loop : 0;
    s.playExcluded = songModel.playExcluded[t];
    return s;
}

bool TracksChangedSinceLastRun() {
    if (!transportRun.haveSnapshot) return true;
    for (int t = 0; t < MAX_TRACKS; ++t) {
        if (SnapshotOf(t) != transportRun.tracksAtLastRun[t]) return true;
    }
    return false;
}

void TakeTrackSnapshot() {
    for (int t = 0; t < MAX_TRACKS; ++t) transportRun.tracksAtLastRun[t] = SnapshotOf(t);
    transportRun.haveSnapshot = 1;
}

void SendActiveTrackMask() {
    MpuCommandWithByte(MPU_CMD_ACTIVE_TRACKS, dispatchState.activeTrackMask);
}

// The program display: the PROG column of the rows whose channel's program
// the play stream changed since the last pass.
void UpdateProgramDisplay() {
    uint8_t* shownPrograms = transportRun.shownPrograms;
    bool changed = false;
    for (int c = 0; c < MIDI_CHANNELS; ++c) {
        if (playStream.currentProgram[c] == shownPrograms[c]) continue;
        shownPrograms[c] = playStream.currentProgram[c];
        if (playStream.currentProgram[c] != NO_PROGRAM)
            songModel.channelSettings.channelPrograms[c] = playStream.currentProgram[c];
        changed = true;
    }
    // The master control panel covers the table: the rows are drawn when it closes.
    if (changed && !mixPanel.mixPanelOpen) DrawTrackRows(1, TRACK_ROWS);
}

bool EndTestDue() {
    if (!transportRun.endTestActive) return false;
    if (!engineSettings.metronomeOn) return songModel.positionTime >= transportRun.endTime;
    const DispatchState& d = dispatchState;
    return d.barCounter > transportRun.endBar ||
           (d.barCounter == transportRun.endBar && d.beatCounter >= transportRun.endBeat);
}

bool PointerOnTempo() {
    return transportView.pointerField != nullptr && transportView.pointerField() == FIELD_TEMPO;
}

void ItemKey(bool extended, uint8_t key) {
    if (transportView.itemKey != nullptr) transportView.itemKey(extended, key);
}

// F5 (its scan code is the "?" of a two-byte key) during a run: the tempo
// entry, whose tempo reaches the interface through the conductor, or the
// entry of the item under the pointer.
void RunKeyIn() {
    if (PointerOnTempo()) {
        KeyInTempo();
        if (engineSettings.transportState != TRANSPORT_STOPPED)
            dispatchState.tempoChangePending = 1;
        return;
    }
    ItemKey(true, SCAN_KEY_IN);
}

// One key of a run, typed or made by a click; true when it ends the run.
bool RunKey(bool extended, uint8_t key) {
    if (extended) {
        if (key == SCAN_KEY_IN)
            RunKeyIn();
        else
            ItemKey(true, key);
        return false;
    }
    if (key == ' ') {
        transportRun.lastKeyWasSpace = 1;
        return true;
    }
    // P and Enter stop the pattern loop as they start it.
    if (songModel.patternMode && (key == 'p' || key == 'P' || key == KEY_ENTER)) return true;
    if (key >= '0' && key <= '9') {
        ItemKey(false, key);
        return false;
    }
    if (key != '+' && key != '-') return false;
    if (PointerOnTempo())
        StepPanelField(FIELD_TEMPO, key == '+');
    else
        ItemKey(false, key);
    return false;
}

// Reads a key if one is waiting, else polls the mouse; true when the run ends.
bool PollRunInput() {
    if (KeyWaiting()) {
        uint8_t key = ReadKey();
        bool extended = false;
        if (key == 0) {
            extended = true;
            key = ReadKey();
        }
        return RunKey(extended, key);
    }
    bool extended = false;
    uint8_t key = 0;
    if (transportView.pollClick == nullptr || !transportView.pollClick(extended, key)) return false;
    return RunKey(extended, key);
}

// The run loop of playback; returns when the run ends.
void RunPlayLoop() {
    for (;;) {
        if (MpuCommandsPending()) {
            SendNextQueuedMpuCommand();
            continue;
        }
        UpdateProgramDisplay();
        RefreshMixDisplay();
        const bool beatChanged = dispatchState.beatCounter != transportRun.previousBeat ||
                                 dispatchState.barCounter != transportRun.previousBar;
        const bool barChanged = dispatchState.barCounter != transportRun.previousBar;
        if (!engineSettings.metronomeOn || beatChanged) UpdateCounterDisplay();
        if (barChanged) {
            FollowBarOnGrid(dispatchState.barCounter);
            transportPanel.barCounter = dispatchState.barCounter;
        }
        ApplyPendingSignatureChange();
        if (EndTestDue()) return;
        if (engineSettings.transportState == TRANSPORT_STOPPED) return;
        if (PollRunInput()) return;
        if (engineSettings.transportState == TRANSPORT_STOPPED) return;
        IdlePoll();
    }
}

// A start at a relocated position with the metronome off: the counters run
// on from where the song stands. The first clock-to-host message comes with
// the start, so beatFraction holds the fifths of the beat already passed;
// on a beat, that first message begins the beat.
void CountFromPosition() {
    DispatchState& d = dispatchState;
    const BarBeatTick p = PositionAt(songModel.positionTime);
    const MeterTempo m = MeterAtBar(ActiveSignatureList(), CurrentMeter(), p.bar);
    d.barCounter = p.bar;
    d.beatFraction = FifthsOfBeatPassed(p.tick, TicksPerBeat(m.beatUnit, TimebaseTicks()));
    d.beatCounter = static_cast<uint16_t>(d.beatFraction == 0 ? p.beat - 1 : p.beat);
}

// The lead-in step of a start: the count-in, then the start command unless
// the count was abandoned.
void LeadInThenStart(uint8_t startCommand) {
    MpuCommand(MPU_CMD_CONDUCTOR_ON);
    MpuCommand(MPU_CMD_CLEAR_PLAY_COUNTERS);
    if (!RunLeadIn()) return;
    ResetTimeDisplay();
    MpuCommand(startCommand);
}

}  // namespace

// Applies the signature change the interrupt side has sent the interface,
// once the bar it starts has begun.
void ApplyPendingSignatureChange() {
    DispatchState& d = dispatchState;
    SignatureNode* node = d.nextSignatureChange;
    if (d.signatureChangeStep != 3 || node == nullptr || d.barCounter < node->bar) return;
    engineSettings.beatsPerBar = node->numerator;
    engineSettings.beatUnit = node->denominator;
    engineSettings.tempo = node->tempo;
    d.nextSignatureChange = node->next;
    d.tempoChangePending = 1;
    DrawTransportPanelValues();
    d.signatureChangeStep = 0;
}

void SetChaseMode(uint8_t chaseMode) {
    transportRun.chaseMode = chaseMode;
}

void PrepareAllTracks() {
    DispatchState& d = dispatchState;
    d.activeTrackMask = 0;
    songModel.highestTrack = 0;
    ReservePlayNodes();
    for (int t = 0; t < MAX_TRACKS; ++t) {
        songModel.playCursors[t] = StreamCursor{};
        songModel.nextEventDelay[t] = 0;
        songModel.timingCarry[t] = 0;
        playStream.endPending[t] = 0;
        playStream.loopPassTicks[t] = 0;
        if (songModel.trackHeaders[t] == nullptr || songModel.playExcluded[t]) continue;
        FreeByteList(songModel.soundingNotes[t]);
        RewindCursor(t);
        PrimeTrack(t);
        d.activeTrackMask =
            static_cast<uint8_t>(d.activeTrackMask | (1u << (t % PLAY_INTERFACE_TRACKS)));
        songModel.highestTrack = static_cast<uint16_t>(t);
    }
}

void ApplySignatureAt(uint16_t bar) {
    DispatchState& d = dispatchState;
    d.nextSignatureChange = songModel.signatureList;
    if (songModel.signatureList == nullptr || songModel.patternMode) {
        // The song load sends no clock-to-host rate: five messages per beat
        // must hold for the song's own beat unit too.
        SetClockToHostRate(engineSettings.beatUnit);
        return;
    }
    SignatureNode* inForce = songModel.signatureList;
    while (inForce->next != nullptr && inForce->next->bar <= bar) inForce = inForce->next;
    engineSettings.beatsPerBar = inForce->numerator;
    engineSettings.beatUnit = inForce->denominator;
    engineSettings.tempo = inForce->tempo;
    DrawTransportPanelValues();
    SetClockToHostRate(inForce->denominator);
    SetTimeSignature(inForce->numerator, inForce->denominator);
    SetTempo(inForce->tempo);
    d.nextSignatureChange = inForce->next;
}

void RefreshActiveTracks() {
    const bool changed = TracksChangedSinceLastRun();
    if (songModel.positionTime == 0) {
        PrepareAllTracks();
    } else if (changed) {
        // The cursors of a changed track may point at freed bars: place every
        // track at the position again, and start there afresh.
        RelocateTracks(songModel.positionTime, false);
        transportRun.atBarStart = 1;
    }
    SendActiveTrackMask();
}

void StartFromBeginning() {
    DispatchState& d = dispatchState;
    PrepareAllTracks();
    d.beatCounter = 0;
    d.barCounter = 1;
    transportRun.previousBeat = 0;
    transportRun.previousBar = 1;
    ApplySignatureAt(1);
    d.tempoChangePending = 0;
    if (LeadInWanted() && InternalClock()) {
        LeadInThenStart(MPU_CMD_PLAY_START);
        return;
    }
    MpuCommand(MPU_CMD_CONDUCTOR_ON);
    MpuCommand(MPU_CMD_CLEAR_PLAY_COUNTERS);
    if (engineSettings.syncSource == SYNC_MIDI) return;  // the external start starts it
    if (engineSettings.syncSource != SYNC_FSK) {
        d.beatFraction = 0;
        MpuCommand(MPU_CMD_CLOCK_TO_HOST_ON);
        if (engineSettings.metronomeOn) MpuCommand(MPU_CMD_METRONOME_ON_ACCENTS);
        ResetTimeDisplay();
    }
    MpuCommand(MPU_CMD_PLAY_START);
}

void StartFromPosition() {
    DispatchState& d = dispatchState;
    const uint16_t bar = d.barCounter;
    FollowBarOnGrid(bar);
    DrawBarAndBeat();
    // A relocation has placed the counters on the position's bar and beat.
    const bool countFromPosition = transportRun.atBarStart && !engineSettings.metronomeOn;
    if (engineSettings.metronomeOn && transportRun.atBarStart) {
        d.beatCounter = 0;
        transportRun.previousBeat = 0;
    }
    ApplySignatureAt(bar);
    d.tempoChangePending = 0;
    if (LeadInWanted() && transportRun.atBarStart && !transportRun.externalContinue &&
        InternalClock()) {
        MpuCommand(MPU_CMD_CONDUCTOR_ON);
        MpuCommand(MPU_CMD_CLEAR_PLAY_COUNTERS);
        if (!RunLeadIn()) return;
        StartClockAt();
        MpuCommand(MPU_CMD_PLAY_START);
        return;
    }
    MpuCommand(MPU_CMD_CONDUCTOR_ON);
    if (!InternalClock()) {
        // The external device starts the interface. A relocated position
        // must not resume the interface's old counts.
        if (transportRun.atBarStart) MpuCommand(MPU_CMD_CLEAR_PLAY_COUNTERS);
        d.beatFraction = 0;
        if (countFromPosition) CountFromPosition();
        return;
    }
    if (transportRun.atBarStart) {
        MpuCommand(MPU_CMD_CLEAR_PLAY_COUNTERS);
        d.beatFraction = 0;
        if (countFromPosition) CountFromPosition();
    }
    if (engineSettings.metronomeOn) MpuCommand(MPU_CMD_METRONOME_ON_ACCENTS);
    MpuCommand(MPU_CMD_CLOCK_TO_HOST_ON);
    StartClockAt();
    if (!transportRun.externalContinue)
        MpuCommand(transportRun.atBarStart ? MPU_CMD_PLAY_START : MPU_CMD_PLAY_CONTINUE);
}

bool WaitForExternalSync() {
    if (engineSettings.transportState == TRANSPORT_STOPPED)
        return false;  // a lead-in was abandoned
    if (transportRun.externalContinue || InternalClock()) {
        MpuCommand(MPU_CMD_CLOCK_TO_HOST_ON);
        StartClockAt();
        return false;
    }
    ShowMessage(WAIT_MESSAGE_COLUMN, MESSAGE_ROW, WAIT_FOR_SYNC_TEXT);
    dispatchState.trackDataRequested = 0;
    bool space = false;
    while (!dispatchState.trackDataRequested && !space &&
           engineSettings.transportState != TRANSPORT_STOPPED) {
        SendDeferredCommands();
        space = PollRunInput();
        if (!space && !dispatchState.trackDataRequested) IdlePoll();
    }
    ClearMessageLine();
    if (space || engineSettings.transportState == TRANSPORT_STOPPED) {
        ChangeTransportState(TransportEvent::STOP);
        return true;
    }
    MpuCommand(MPU_CMD_CLOCK_TO_HOST_ON);
    if (songModel.positionTime == 0)
        ResetTimeDisplay();
    else
        StartClockAt();
    return false;
}

void StopTransport() {
    if (transportRun.locatorLoopPlay &&
        (engineSettings.transportState == TRANSPORT_STOPPED || transportRun.lastKeyWasSpace)) {
        transportRun.locatorLoopPlay = 0;
        ClearMessageLine();
    }
    transportPanel.transportPanelMode = PANEL_MODE_STOP;
    if (engineSettings.metronomeOn) MpuCommand(MPU_CMD_METRONOME_OFF);
    MpuCommand(MPU_CMD_CLOCK_TO_HOST_OFF);
    MpuCommand(MPU_CMD_CONDUCTOR_OFF);
    ChangeTransportState(TransportEvent::STOP);
    transportRun.atBarStart = 0;
    transportRun.externalContinue = 0;
    dispatchState.trackDataRequested = 0;
}

namespace {

// A run; with an end time given (the event editor's) the position is
// relocated first and the run ends there.
PlayOutcome RunSong(const uint32_t* endTime) {
    PlayOutcome outcome;
    for (int c = 0; c < MIDI_CHANNELS; ++c) {
        playStream.currentProgram[c] = NO_PROGRAM;
        transportRun.shownPrograms[c] = NO_PROGRAM;
    }
    playStream.lastProgramChannel = NO_PROGRAM;
    transportRun.lastKeyWasSpace = 0;
    transportRun.endTestActive = 0;
    if (endTime != nullptr) {
        LocateCurrentPosition();
        transportRun.endTime = *endTime;
        const BarBeatTick end = PositionAt(*endTime);
        transportRun.endBar = end.bar;
        transportRun.endBeat = end.beat;
        transportRun.endTestActive = 1;
    } else if (transportRun.locatorLoopPlay) {
        const uint32_t* memories = songModel.locatorMemories;
        songModel.positionTime = memories[transportPanel.loopStartLocator % LOCATOR_MEMORIES];
        LocateCurrentPosition();
        transportRun.endTime = memories[transportPanel.loopEndLocator % LOCATOR_MEMORIES];
        const BarBeatTick end = PositionAt(transportRun.endTime);
        transportRun.endBar = end.bar;
        transportRun.endBeat = end.beat;
        transportRun.endTestActive = 1;
    }
    dispatchState.signatureChangeStep = 0;
    if (engineSettings.syncSource == SYNC_FSK) {
        // An FSK tape always runs from its start. Taken before the tracks
        // are refreshed, so that the mask the interface gets is that of the
        // song start (a track ending before the old position plays too).
        songModel.positionTime = 0;
        transportRun.externalContinue = 0;
        dispatchState.barCounter = 1;
        dispatchState.beatCounter = 0;
        FollowBarOnGrid(1);
        transportPanel.barCounter = 1;
        DrawBarAndBeat();
    }
    RefreshActiveTracks();
    ChangeTransportState(TransportEvent::PLAY);
    if (songModel.positionTime != 0)
        StartFromPosition();
    else
        StartFromBeginning();
    outcome.dropCommandKey = WaitForExternalSync();
    BeginMixRun();
    if (engineSettings.transportState != TRANSPORT_STOPPED) RunPlayLoop();
    StopTransport();
    MpuCommand(MPU_CMD_PLAY_STOP);
    TakeTrackSnapshot();
    if (transportRun.locatorLoopPlay) {
        ++transportRun.loopPassCount;
        if (transportRun.loopPassCount < LOCATOR_LOOP_PASSES) {
            outcome.playAgain = true;
            transportPanel.transportPanelMode = PANEL_MODE_PLAY;
        } else {
            ChangeTransportState(TransportEvent::STOP);
            transportRun.locatorLoopPlay = 0;
            transportRun.loopPassCount = 0;
            ClearMessageLine();
        }
    }
    DrawBarAndBeat();
    if (engineSettings.metronomeOn) {
        songModel.positionTime = SongTimeAt(dispatchState.barCounter, dispatchState.beatCounter);
    } else {
        char text[9];
        ClockTextOf(songModel.positionTime, text);
        DrawClockText(text);
    }
    // The moves of every pass of a locator loop make one track.
    EndMixRun(outcome.playAgain);
    return outcome;
}

}  // namespace

PlayOutcome PlaySong() {
    return RunSong(nullptr);
}

PlayOutcome PlaySongUntil(uint32_t endTimeHundredths) {
    return RunSong(&endTimeHundredths);
}

void PlayPattern(bool recording) {
    DispatchState& d = dispatchState;
    const int track = playStream.patternTrack;
    if (playStream.patternLoopStart == nullptr || track >= MAX_TRACKS) return;
    engineSettings.metronomeOn = 1;
    // Recording merges what is played into the loop as it plays.
    const uint8_t start = recording ? MPU_CMD_RECORD_PLAY_CONTINUE : MPU_CMD_PLAY_START;
    songModel.timingCarry[track] = 0;
    songModel.nextEventDelay[track] = 0;
    FreeByteList(songModel.soundingNotes[track]);
    d.activeTrackMask = static_cast<uint8_t>(1u << (track % PLAY_INTERFACE_TRACKS));
    SendActiveTrackMask();
    playStream.patternLoopPosition = playStream.patternLoopStart;
    PrimePatternLoop();
    d.signatureChangeStep = 0;
    SendActiveTrackMask();
    ChangeTransportState(recording ? TransportEvent::RECORD : TransportEvent::PLAY);
    d.beatCounter = 0;
    d.barCounter = 1;
    transportRun.previousBeat = 0;
    transportRun.previousBar = 1;
    FollowBarOnGrid(1);
    if (LeadInWanted()) {
        MpuCommand(MPU_CMD_CONDUCTOR_ON);
        MpuCommand(MPU_CMD_CLEAR_PLAY_COUNTERS);
        if (RunLeadIn()) MpuCommand(start);
    } else {
        d.beatFraction = 0;
        MpuCommand(MPU_CMD_CONDUCTOR_ON);
        MpuCommand(MPU_CMD_CLEAR_PLAY_COUNTERS);
        MpuCommand(MPU_CMD_CLOCK_TO_HOST_ON);
        MpuCommand(MPU_CMD_METRONOME_ON_ACCENTS);
        MpuCommand(start);
    }
    ResetTimeDisplay();
    if (engineSettings.transportState != TRANSPORT_STOPPED) RunPlayLoop();
    ChangeTransportState(TransportEvent::STOP);
    transportPanel.transportPanelMode = PANEL_MODE_STOP;
    if (engineSettings.metronomeOn) MpuCommand(MPU_CMD_METRONOME_OFF);
    MpuCommand(MPU_CMD_CLOCK_TO_HOST_OFF);
    MpuCommand(MPU_CMD_CONDUCTOR_OFF);
    MpuCommand(recording ? MPU_CMD_RECORD_STOP : MPU_CMD_PLAY_STOP);
    transportRun.atBarStart = 0;
    d.barCounter = 1;
    d.beatCounter = 1;
    DrawBarAndBeat();
    songModel.positionTime = 0;
}

void StartRecordTransport() {
    DispatchState& d = dispatchState;
    PrepareAllTracks();
    SendActiveTrackMask();
    d.beatCounter = 0;
    d.barCounter = 1;
    transportRun.previousBeat = 0;
    transportRun.previousBar = 1;
    d.tempoChangePending = 0;
    d.signatureChangeStep = 0;
    ApplySignatureAt(1);
    FollowBarOnGrid(1);
    ChangeTransportState(TransportEvent::RECORD);
    MpuCommand(MPU_CMD_CONDUCTOR_ON);
    MpuCommand(MPU_CMD_CLEAR_PLAY_COUNTERS);
    const uint8_t command =
        d.activeTrackMask == 0 ? MPU_CMD_RECORD_START : MPU_CMD_RECORD_PLAY_CONTINUE;
    if (LeadInWanted()) {
        transportRun.recordFollows = 1;
        const bool completed = RunLeadIn();
        transportRun.recordFollows = 0;
        if (!completed) return;
        MpuCommand(command);
        MpuCommand(MPU_CMD_DATA_IN_STOP_MODE_OFF);
    } else {
        d.beatFraction = 0;
        MpuCommand(MPU_CMD_CLOCK_TO_HOST_ON);
        if (engineSettings.metronomeOn) MpuCommand(MPU_CMD_METRONOME_ON_ACCENTS);
        MpuCommand(command);
    }
    ResetTimeDisplay();
}

void StartRecordTransportAt(uint16_t bar) {
    DispatchState& d = dispatchState;
    FollowBarOnGrid(bar);
    ApplySignatureAt(bar);
    d.barCounter = bar;
    transportPanel.barCounter = bar;
    transportRun.previousBar = bar;
    if (engineSettings.metronomeOn) {
        d.beatCounter = 0;
        transportRun.previousBeat = 0;
        d.beatFraction = 0;
    } else {
        CountFromPosition();
        transportRun.previousBeat = d.beatCounter;
    }
    DrawBarAndBeat();
    d.tempoChangePending = 0;
    d.signatureChangeStep = 0;
    ChangeTransportState(TransportEvent::RECORD);
    MpuCommand(MPU_CMD_CONDUCTOR_ON);
    if (transportRun.atBarStart || engineSettings.metronomeOn)
        MpuCommand(MPU_CMD_CLEAR_PLAY_COUNTERS);
    MpuCommand(MPU_CMD_CLOCK_TO_HOST_ON);
    if (engineSettings.metronomeOn) MpuCommand(MPU_CMD_METRONOME_ON_ACCENTS);
    MpuCommand(MPU_CMD_RECORD_PLAY_CONTINUE);
    StartClockAt();
}

void ResetTransport() {
    DispatchState& d = dispatchState;
    d.beatCounter = 1;
    d.barCounter = 1;
    transportPanel.barCounter = 1;
    transportPanel.beatCounter = 1;
    ShowBarPage(1);
    transportRun.atBarStart = 1;
    transportRun.locatorLoopPlay = 0;
    transportRun.loopPassCount = 0;
    transportRun.externalContinue = 0;
    transportRun.haveSnapshot = 0;
    editorState = 0;
    songModel.patternMode = 0;
    dispatchState.continueReceived = 0;
    dispatchState.songPositionReceived = 0;
    EmptySysexSlots();
}

void PrepareTransportAfterLoad() {
    PrepareAllTracks();
    ResetTransport();
    SetSyncSource();
}

void ForgetTrackPositions() {
    transportRun.haveSnapshot = 0;
}
