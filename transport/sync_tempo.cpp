// Where the interface's clock comes from, how fast it runs, how it counts
// beats and bars, the metronome, the lead-in count, and the panel fields
// that change them.
#include <cstdio>

#include "mpu/dispatch.h"
#include "mpu/mpu_commands.h"
#include "mpu/mpu_driver.h"
#include "mpu/play_stream.h"
#include "mpu/record_capture.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/mpu401.h"
#include "platform/ports.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/main_screen.h"
#include "song/engine_settings.h"
#include "song/model.h"
#include "song/undo.h"
#include "transport/transport.h"
#include "transport/transport_commands.h"
#include "transport/transport_view.h"

namespace {

constexpr uint8_t LEAD_IN_MAX = 8;
constexpr int LEAD_IN_ROW = 1, METRONOME_ROW = 0, TEMPO_ROW = 1, SIGNATURE_ROW = 2;
constexpr int REFUSAL_COLUMN = 11;
constexpr uint8_t CONDUCTOR_REQUEST = 0xF9;
constexpr uint8_t CLOCK_TO_HOST = 0xFD;
constexpr uint8_t LEAD_IN_CONDUCTOR_TIMING = 0x06;
constexpr uint8_t NO_OPERATION = 0xF8;
constexpr uint8_t LAST_TRACK_REQUEST = 0xF7;
constexpr uint8_t SYSTEM_MESSAGE = 0xFF;
// The limit applies to the gap between two bytes, since ReadLeadInByte sets a new deadline at each
// call; the length of the count-in doesn't matter.
constexpr int64_t LEAD_IN_WAIT_LIMIT_NS = MPU_WAIT_LIMIT_NS;

// The event that ends a count-in begun in state before: the run it counted
// in goes on (a count-in begun with no run leaves none).
TransportEvent LeadInEnd(uint8_t before) {
    // RunLeadIn passes the state it saved before the count-in, because by the time this is asked
    // the current state is the lead-in's own or stopped.
    if (before == TRANSPORT_PLAYING) return TransportEvent::LEAD_IN_END_PLAY;
    if (before == TRANSPORT_RECORDING || before == TRANSPORT_RECORDING_ALT)
        return TransportEvent::LEAD_IN_END_RECORD;
    return TransportEvent::STOP;
}

bool Stopped() {
    return engineSettings.transportState == TRANSPORT_STOPPED;
}

void DrawLeadIn() {
    char text[8];
    // Padded to two places so that a shorter number overwrites the whole of a longer one; the
    // tempo is padded to three for the same reason.
    std::snprintf(text, sizeof text, "%2u", songModel.leadInBars);
    DrawParameterValue(PARAMETER_LEFT, LEAD_IN_ROW, text, TextColour());
}

void DrawTempo() {
    char text[8];
    std::snprintf(text, sizeof text, "%3u", engineSettings.tempo);
    DrawParameterValue(PARAMETER_RIGHT, TEMPO_ROW, text, TextColour());
}

void DrawMetronome() {
    // " ON" carries a leading blank to be as wide as "OFF", so no letter of the old word stays on
    // the panel.
    DrawParameterValue(PARAMETER_RIGHT, METRONOME_ROW, engineSettings.metronomeOn ? " ON" : "OFF",
                       TextColour());
}

void DrawSignature() {
    char text[8];
    std::snprintf(text, sizeof text, "%u/%u", engineSettings.beatsPerBar, engineSettings.beatUnit);
    DrawParameterValue(PARAMETER_RIGHT, SIGNATURE_ROW, text, TextColour());
}

// The time field follows the metronome switch: bar and beat, or the clock.
void DrawTimeFieldForMetronome() {
    if (engineSettings.metronomeOn) {
        DrawBarAndBeat();
    } else {
        // Eight characters of "MM:SS:T0" and the terminating zero.
        char text[9];
        ClockTextOf(songModel.positionTime, text);
        DrawClockText(text);
    }
}

// A message the interface hands over during the lead-in besides its counts:
// data played in stop mode, passed to the record capture when a recording
// follows, read and dropped otherwise.
void TakeLeadInData(uint8_t timing) {
    // The byte already read goes along as timing; the capture gets the rest of the message from
    // the interface itself.
    if (transportRun.recordFollows) {
        if (songModel.patternMode)
            RecordPatternData(timing);
        else
            RecordData(timing);
        return;
    }
    // The status is kept between calls, as a sender may leave out a status byte equal to the last
    // one.
    uint8_t& runningStatus = transportRun.leadInRunningStatus;
    uint8_t first = MpuReadData();
    uint8_t status = first;
    int dataBytes = 0;
    // Without a status byte, first is already the first data byte, so one byte fewer is left to
    // read. For a three-byte message that is 3 - 2 = 1 here and 3 - 1 = 2 below. A length of zero
    // reads nothing more.
    if (!IsStatusByte(first)) {
        status = runningStatus;
        dataBytes = MessageLength(status) > 0 ? MessageLength(status) - 2 : 0;
    } else {
        runningStatus = first;
        dataBytes = MessageLength(first) > 0 ? MessageLength(first) - 1 : 0;
    }
    // The data bytes have to be taken off the port, or RunLeadIn would treat the next one as the
    // start of a new message.
    for (int i = 0; i < dataBytes; ++i) (void)MpuReadData();
}

// One byte from the interface, polled with the line masked; the keys and
// the mouse are read while none is there. False when none came in time.
bool ReadLeadInByte(uint8_t& b) {
    const int64_t deadline = MachineNowNs() + LEAD_IN_WAIT_LIMIT_NS;
    while ((InPort(MPU_STATUS_PORT) & MPU_STATUS_NOTHING_TO_READ) != 0) {
        if (!mpuDriver.mpuPresent || MachineNowNs() > deadline) return false;
        IdlePoll();
    }
    b = InPort(MPU_DATA_PORT);
    return true;
}

// Space stops the count-in only through the transport state, which RunLeadIn tests before it reads
// another byte.
void ReadLeadInKeys() {
    if (KeyWaiting()) {
        uint8_t key = ReadKey();
        // Zero announces an extended key. Its second byte is read and dropped here, or the next
        // poll would take it for a key of its own.
        if (key == 0) {
            (void)ReadKey();
        } else if (key == ' ') {
            ChangeTransportState(TransportEvent::STOP);
        }
    } else if (transportView.pollClick != nullptr) {
        // The mouse is asked only when no key waits; a click that stands for the space bar stops
        // the count-in like the key.
        bool extended = false;
        uint8_t key = 0;
        if (transportView.pollClick(extended, key) && !extended && key == ' ')
            ChangeTransportState(TransportEvent::STOP);
    }
}

}  // namespace

void SetSyncSource() {
    // A source out of range is corrected in the settings themselves, so the panel shows what the
    // interface was told.
    if (engineSettings.syncSource > SYNC_MASTER) engineSettings.syncSource = SYNC_INTERNAL;
    switch (engineSettings.syncSource) {
        case SYNC_MIDI:
            MpuCommand(MPU_CMD_CLOCK_MIDI);
            MpuCommand(MPU_CMD_REAL_TIME_AFFECTION_ON);
            break;
        case SYNC_FSK:
            MpuCommand(MPU_CMD_CLOCK_FSK);
            MpuCommand(MPU_CMD_REAL_TIME_AFFECTION_ON);
            MpuCommand(MPU_CMD_FSK_TO_INTERNAL);
            MpuCommand(MPU_CMD_FSK_TO_MIDI);
            break;
        default:
            // Master runs on the interface's own clock and sends MIDI clock out.
            MpuCommand(MPU_CMD_CLOCK_INTERNAL);
            MpuCommand(MPU_CMD_REAL_TIME_AFFECTION_OFF);
            break;
    }
}

// Stores and sends without a range check; StepPanelField keeps its steps within TEMPO_MIN and
// TEMPO_MAX.
void SetTempo(uint8_t tempoBpm) {
    engineSettings.tempo = tempoBpm;
    MpuCommandWithByte(MPU_CMD_SET_TEMPO, tempoBpm);
}

void SetTimeSignature(uint8_t beatsPerBar, uint8_t beatUnit) {
    engineSettings.beatsPerBar = beatsPerBar;
    engineSettings.beatUnit = beatUnit;
    MpuCommandWithByte(MPU_CMD_CLOCKS_PER_BEAT, MidiClocksPerBeat(beatUnit));
    MpuCommandWithByte(MPU_CMD_BEATS_PER_MEASURE, beatsPerBar);
}

// The rate depends on the beat unit and the timebase, so it has to be sent again when either
// changes. SetTimeSignature doesn't send it.
void SetClockToHostRate(uint8_t beatUnit) {
    MpuCommandWithByte(MPU_CMD_CLOCK_TO_HOST_RATE, ClockToHostRate(beatUnit, TimebaseTicks()));
}

void DrawTransportPanelValues() {
    DrawLeadIn();
    DrawMetronome();
    DrawTempo();
    DrawSignature();
    DrawSyncName(TextColour());
}

void ChangeTempo(uint8_t tempoBpm) {
    // Compared before SetTempo overwrites the old value.
    const bool changed = tempoBpm != engineSettings.tempo;
    if (Stopped()) {
        // The tracks rest on a bar, beat and tick: the song time of that
        // position is what changes with the tempo.
        const BarBeatTick at = PositionAt(songModel.positionTime);
        BeginUndoStep("TEMPO");
        if (changed) MarkEngineSettingsChanged();
        // Comes after the position was read as bar, beat and tick and before it is turned back
        // into time, so each conversion uses its own tempo. In 4/4 the start of bar 2 lies at 200
        // hundredths at 120 BPM and moves to 400 at 60.
        SetTempo(tempoBpm);
        // The song start is time zero at any tempo.
        if (songModel.positionTime != 0) {
            songModel.positionTime =
                HundredthsAtPosition(ActiveSignatureList(), CurrentMeter(), at, TimebaseTicks());
            // Bar and beat stayed the same, so only the clock form needs drawing.
            if (!engineSettings.metronomeOn) DrawTimeFieldForMetronome();
        }
        EndUndoStep(true);
    } else {
        // The conductor sends it within 12 ticks.
        if (changed) MarkEngineSettingsChanged();
        // Stored at once, so that the panel and the next step start from the new value even while
        // the sending is pending.
        engineSettings.tempo = tempoBpm;
        dispatchState.tempoChangePending = 1;
    }
    DrawTempo();
}

void StepPanelField(int field, bool plus) {
    switch (field) {
        case FIELD_LEAD_IN:
            if (!Stopped()) return;
            // The test at zero also keeps the unsigned count from wrapping to 255.
            if (plus ? songModel.leadInBars >= LEAD_IN_MAX : songModel.leadInBars == 0) return;
            songModel.leadInBars = static_cast<uint8_t>(songModel.leadInBars + (plus ? 1 : -1));
            MarkSettingsChanged();
            DrawLeadIn();
            return;
        case FIELD_TEMPO: {
            uint8_t tempo = engineSettings.tempo;
            if (plus && tempo < TEMPO_MAX) ++tempo;
            if (!plus && tempo > TEMPO_MIN) --tempo;
            // At either limit the tempo is unchanged and ChangeTempo isn't called, which avoids an
            // empty undo step.
            if (tempo != engineSettings.tempo) ChangeTempo(tempo);
            return;
        }
        case FIELD_METRONOME:
            // SYNC_MASTER is refused too, although it uses the interface's own clock.
            if (engineSettings.syncSource != SYNC_INTERNAL) {
                ShowTimedMessage(REFUSAL_COLUMN, MESSAGE_ROW, METRONOME_REFUSAL);
                return;
            }
            engineSettings.metronomeOn = engineSettings.metronomeOn ? 0 : 1;
            MarkEngineSettingsChanged();
            // While stopped only the setting changes; a running transport has to be told at once.
            if (!Stopped())
                MpuCommand(engineSettings.metronomeOn ? MPU_CMD_METRONOME_ON_ACCENTS
                                                      : MPU_CMD_METRONOME_OFF);
            DrawMetronome();
            DrawTimeFieldForMetronome();
            return;
        case FIELD_BAR_NUMBER: {
            if (!Stopped()) return;
            uint16_t bar = transportPanel.barCounter;
            if (plus) {
                // Plus may go one bar past the end: with 8 bars, 8 steps to 9 and 9 stays. When a
                // track loops this limit doesn't apply.
                if (bar > SongLengthBars() && songModel.loopCount == 0) return;
                ++bar;
            } else {
                if (bar <= 1) return;
                --bar;
            }
            LocatePosition(bar <= 1 ? 0 : SongTimeAt(bar, 1));
            return;
        }
        default:
            return;
    }
}

bool RunLeadIn() {
    // With no interface nothing would ever be counted.
    if (!mpuDriver.mpuPresent) return true;
    transportRun.leadInRunning = 1;
    // The loop below polls the port, and the interrupt handler would otherwise take bytes from it.
    MaskMpuIrq();
    dispatchState.beatCounter = 0;
    MpuCommand(MPU_CMD_TIMING_IN_STOP_MODE);
    MpuCommand(MPU_CMD_CLOCK_TO_HOST_ON);
    (void)MpuReadData();  // the start mark
    MpuCommand(MPU_CMD_METRONOME_ON_ACCENTS);
    MpuCommand(MPU_CMD_DATA_IN_STOP_MODE_ON);
    // Saved before the LEAD_IN event replaces it; LeadInEnd needs it to choose the run that
    // follows.
    const uint8_t stateBefore = engineSettings.transportState;
    ChangeTransportState(TransportEvent::LEAD_IN);
    const uint32_t clocks = LeadInClockCount(engineSettings.beatsPerBar, songModel.leadInBars);
    uint32_t counted = 0;
    while (counted < clocks && engineSettings.transportState != TRANSPORT_STOPPED) {
        uint8_t b = 0;
        if (!ReadLeadInByte(b)) break;
        if (b == CLOCK_TO_HOST) {
            ++counted;
        } else if (b == CONDUCTOR_REQUEST) {
            // A conductor request takes two bytes, a timing and an event, while a track request
            // below takes one. Both get a no-operation, so no song data goes out during the
            // count-in.
            MpuWriteData(LEAD_IN_CONDUCTOR_TIMING);
            MpuWriteData(NO_OPERATION);
        } else if (b >= TRACK_DATA_REQUEST && b <= LAST_TRACK_REQUEST) {
            MpuWriteData(NO_OPERATION);
        } else if (b == SYSTEM_MESSAGE || b == MPU_ACKNOWLEDGE) {
            // With the line masked these don't reach the dispatcher by interrupt, so they are
            // handed to it here.
            mpuDriver.dispatch(b);
        } else {
            TakeLeadInData(b);
        }
        SendDeferredCommands();
        ReadLeadInKeys();
    }
    MpuCommand(MPU_CMD_DATA_IN_STOP_MODE_OFF);
    // Read before the end event, which can itself change the state. Only a stop makes the result
    // false.
    const bool completed = engineSettings.transportState != TRANSPORT_STOPPED;
    ChangeTransportState(LeadInEnd(stateBefore));
    // Unmasked only after stop-mode data is off and the state is settled, so the handler doesn't
    // run in the middle of the change.
    RestoreMpuIrq();
    dispatchState.beatFraction = 0;
    transportRun.leadInRunning = 0;
    return completed;
}
