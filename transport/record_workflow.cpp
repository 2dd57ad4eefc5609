// The record workflow: R chooses a free track, asks for a comment, arms the
// take and waits for its start, records it with the other tracks playing
// along, closes it and asks whether to keep it, then offers to split a take
// of several channels. The capture itself runs at interrupt time
// (mpu/record_capture.h); this side only starts it, watches its flags and
// redraws, and touches the take once the card has ended it.
#include <cstdio>
#include <string>
#include <string_view>

#include "mpu/dispatch.h"
#include "mpu/mpu_commands.h"
#include "mpu/mpu_driver.h"
#include "mpu/play_stream.h"
#include "mpu/record_capture.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/main_screen.h"
#include "shell/screen/small_font.h"
#include "shell/screen/track_table.h"
#include "song/bar_operations.h"
#include "song/engine_settings.h"
#include "song/model.h"
#include "song/pattern_memory.h"
#include "song/undo.h"
#include "transport/record_edits.h"
#include "transport/transport.h"
#include "transport/transport_commands.h"
#include "transport/transport_view.h"

namespace {

constexpr int MESSAGE_COLUMN = 13;
constexpr uint8_t RECORD_PANEL_MODE = 2;
constexpr uint8_t SCAN_KEY_IN = SCAN_F1 + 4;  // F5
// The wait for the card's end mark after the record stop: 10 s.
constexpr uint32_t END_MARK_WAIT_HUNDREDTHS = 1000;
// One phase of the record button's blink, in 10 ms steps.
constexpr int BLINK_STEPS = 25;
constexpr uint32_t BLINK_STEP_MS = 10;

constexpr const char* NO_INTERFACE_TEXT = " KEIN MIDI INTERFACE : AUFNAHME UNMÖGLICH ";
constexpr const char* LOOP_ON_TEXT = " OPERATION ABGEBROCHEN, DA \" LOOP ON \" IST ";
constexpr const char* NO_FREE_TRACK_TEXT = " ALLE 16 SPUREN BELEGT : AUFNAHME UNMÖGLICH ";
constexpr const char* EMPTY_BUFFER_FIRST_TEXT = " AUFNAHME UNMÖGLICH ! LEEREN SIE DEN PUFFER ";
constexpr int PATTERN_REFUSAL_COLUMN = 7;
constexpr const char* INTERNAL_SYNC_ONLY_TEXT = " RECORDING NUR IM INTERNAL SYNC MODE MÖGLICH  ";
constexpr const char* COMMENT_QUESTION = "  WOLLEN SIE EINEN KOMMENTAR EINGEBEN? (J/N) ";
constexpr const char* COMMENT_PROMPT = "       KOMMENTAR       :                   ";
constexpr const char* PRESS_PLAY_TEXT = "     DRÜCKEN SIE \" PLAY \" ZUR AUFNAHME      ";
constexpr const char* RECORDING_TEXT = "              RECORDING                  ";
constexpr const char* KEEP_QUESTION = "  WOLLEN SIE DIE AUFNAHME SPEICHERN ? (J/N) ";
constexpr const char* SPLIT_QUESTION = " MEHR ALS EIN KANAL AUF DER SPUR . TRENNEN ? (J/N) ";
constexpr const char* STORAGE_FULL_TEXT = " SPEICHER VOLL : AUFNAHME BEENDET ";
constexpr const char* NO_MEMORY_TEXT = " ZU WENIG SPEICHER : AUFNAHME UNMÖGLICH ";

// Where the comment's text starts in a row, and the small font's advance.
int CommentX() {
    return screenLayout.trackColumnX[1] + 4;
}
constexpr int SMALL_CHAR_WIDTH = 6;

// The table row (1-16) that shows slot, 0 when it is scrolled off.
int RowOfSlot(int slot) {
    const int row = slot - mainScreen.firstVisibleTrack + 1;
    return row >= 1 && row <= TRACK_ROWS ? row : 0;
}

void RedrawSlot(int slot) {
    const int row = RowOfSlot(slot);
    if (row == 0) return;
    DrawTrackRowCells(row);
    DrawTrackRowContents(row);
    DrawBarGridRow(row);
}

void RedrawAllTracks() {
    DrawTrackRows(1, TRACK_ROWS);
    DrawBarGrid();
}

// Reads keys until J or N (either case); Esc is no answer to these questions.
uint8_t ReadJOrN() {
    for (;;) {
        const uint8_t answer = ReadYesNoKey();
        if (answer != KEY_ESC) return answer;
    }
}

uint8_t AskJOrN(std::string_view question) {
    ShowMessage(MESSAGE_COLUMN, MESSAGE_ROW, question);
    const uint8_t answer = ReadJOrN();
    CloseMessage();
    return answer;
}

void DrawRecordButton(bool lit) {
    const int x = screenLayout.transportX + PLAY_BUTTON_OFFSET + 22;
    const int y = TRANSPORT_BUTTON_TOP + 4;
    const int red = screenLayout.colourScreen ? SchemeColour(SCHEME_RECORD) : TextColour();
    DrawRecordSymbol(x, y, lit ? red : PanelFillColour());
}

void ShowRecordTrackNumber() {
    char text[8];
    std::snprintf(text, sizeof text, "%2u", transportPanel.recordTrack);
    DrawParameterValue(PARAMETER_LEFT, 0, text, TextColour());
}

// Frees what an earlier attempt recorded: the slot keeps its header only.
void DiscardTake(int slot) {
    if (songModel.barLists[slot] == nullptr) return;
    FreeBarList(songModel.barLists[slot]);
    FreeByteList(songModel.soundingNotes[slot]);
    FreeBarCache(slot);
    songModel.chunkCounts[slot] = 0;
    songModel.contentMask[slot] = 0;
    songModel.playCursors[slot] = StreamCursor{};
    songModel.trackHeaders[slot]->barCount = 0;
    RedrawSlot(slot);
}

// Esc before the take: the track is left as empty as it was found.
void AbandonDialogue(int slot) {
    EmptyTrackSlot(slot);
    if (!recordArm.slotWasModified) UnmarkTrackModified(slot);
    RecountTracks();
    songModel.playExcluded[slot] = 0;
    recordArm.recordArmed = false;
    transportPanel.transportPanelMode = PANEL_MODE_STOP;
    ChangeTransportState(TransportEvent::STOP);
    CloseMessage();
    RedrawSlot(slot);
    DrawTransportButtons();
}

// The item key on the take's own field. The take's slot is reserved while
// armed, which keeps the column commands off it; its CHAN. and PROG are
// the user's to set here, so the reservation is lifted for the one step.
void TakeFieldKey(int slot, bool extended, uint8_t key) {
    if (transportView.itemKey == nullptr) return;
    songModel.playExcluded[slot] = 0;
    transportView.itemKey(extended, key);
    songModel.playExcluded[slot] = 1;
}

// A key of the armed wait: +/- on the metronome field switch it; on the
// take's own CHAN. or PROG field they step it, and F5 on its PROG field
// opens the program entry. Every other field stays as it is while armed.
void ArmedItemKey(int slot, bool extended, uint8_t key) {
    int track = 0, column = 0;
    if (transportView.pointerTrackCell != nullptr) transportView.pointerTrackCell(track, column);
    const bool onTake = track == slot + 1;
    if (extended) {
        if (key == SCAN_KEY_IN && onTake && column == TRACK_COLUMN_PROGRAM)
            TakeFieldKey(slot, true, key);
        return;
    }
    if (key != '+' && key != '-') return;
    const int field = transportView.pointerField != nullptr ? transportView.pointerField() : 0;
    if (field == FIELD_METRONOME) {
        StepPanelField(FIELD_METRONOME, key == '+');
    } else if (field == 0 && onTake &&
               (column == TRACK_COLUMN_CHANNEL || column == TRACK_COLUMN_PROGRAM)) {
        TakeFieldKey(slot, false, key);
    }
}

enum class ArmedAnswer { RECORD, ABANDON };

// Blinks the record button until P, R, the record button or Esc.
ArmedAnswer WaitWhileArmed(int slot) {
    const uint8_t channelBefore = songModel.trackHeaders[slot]->channel;
    int step = 0;
    recordArm.blinkOn = 1;
    for (;;) {
        SendDeferredCommands();
        bool extended = false;
        uint8_t key = 0;
        bool have = false;
        if (KeyWaiting()) {
            key = ReadKey();
            if (key == 0) {
                extended = true;
                key = ReadKey();
            }
            have = true;
        } else if (transportView.pollClick != nullptr) {
            have = transportView.pollClick(extended, key);
        }
        if (have && !extended) {
            const uint8_t upper = key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key;
            if (upper == 'P' || upper == 'R') break;
            if (key == KEY_ESC) {
                DrawRecordButton(true);
                return ArmedAnswer::ABANDON;
            }
        }
        if (have) ArmedItemKey(slot, extended, key);
        if (songModel.trackHeaders[slot]->channel != channelBefore)
            recordArm.channelEditedByUser = 1;
        if (++step >= BLINK_STEPS) {
            step = 0;
            recordArm.blinkOn = recordArm.blinkOn ? 0 : 1;
            DrawRecordButton(recordArm.blinkOn != 0);
        }
        PollDelay(BLINK_STEP_MS);
    }
    if (songModel.trackHeaders[slot]->channel != channelBefore) recordArm.channelEditedByUser = 1;
    recordArm.blinkOn = 1;
    DrawRecordButton(true);
    return ArmedAnswer::RECORD;
}

// The bar just finished, marked on the grid as recorded or empty. The
// take's header counts the bars stored so far, so that the grid shows them;
// the capture sets the count of the closed take.
void MarkFinishedBar(int slot, uint16_t bar) {
    TrackHeader* header = songModel.trackHeaders[slot];
    if (header->barCount < bar) header->barCount = bar;
    const int row = RowOfSlot(slot);
    if (row == 0 || bar < mainScreen.firstVisibleBar ||
        bar >= mainScreen.firstVisibleBar + GRID_COLUMNS)
        return;
    DrawBarGridCell(row, bar - mainScreen.firstVisibleBar + 1);
}

// A space, the stop button, or the interface stopping ends the loop.
bool RecordLoopKey() {
    bool extended = false;
    uint8_t key = 0;
    if (KeyWaiting()) {
        key = ReadKey();
        if (key == 0) {
            extended = true;
            key = ReadKey();
        }
    } else if (transportView.pollClick == nullptr || !transportView.pollClick(extended, key)) {
        return false;
    }
    if (!extended && key == ' ') {
        transportRun.lastKeyWasSpace = 1;
        return true;
    }
    return false;
}

void RunRecordLoop(int slot) {
    uint16_t shownBar = dispatchState.barCounter;
    for (;;) {
        SendDeferredCommands();
        UpdateCounterDisplay();
        if (dispatchState.barCounter != shownBar) {
            ApplyPendingSignatureChange();
            FollowBarOnGrid(dispatchState.barCounter);
            transportPanel.barCounter = dispatchState.barCounter;
            MarkFinishedBar(slot, shownBar);
            shownBar = dispatchState.barCounter;
        }
        if (recordCapture.storageFull || recordCapture.barLimitReached) return;
        if (engineSettings.transportState == TRANSPORT_STOPPED) return;
        if (RecordLoopKey()) return;
        if (engineSettings.transportState == TRANSPORT_STOPPED) return;
        IdlePoll();
    }
}

// After the record stop: the card sends its end mark (stored by the
// capture, which closes the take there). A card that stops answering
// must not hold the screen: the wait ends after 10 s of the program's clock.
void WaitForEndMark() {
    const uint32_t start = ReadClock();
    recordArm.endMarkMissing = 0;
    while (!recordCapture.recordEnded) {
        SendDeferredCommands();
        const uint32_t now = ReadClock();
        // The time of day may pass midnight while we wait.
        const uint32_t waited = now >= start ? now - start : now + 8640000u - start;
        if (waited >= END_MARK_WAIT_HUNDREDTHS) {
            recordArm.endMarkMissing = 1;
            break;
        }
        IdlePoll();
    }
}

// One recording run into slot, from the saved position. False when the
// take could not be prepared (no memory for its empty bars).
bool RecordTake(int slot) {
    SendDeferredCommands();
    transportRun.lastKeyWasSpace = 0;
    transportRun.endTestActive = 0;
    dispatchState.signatureChangeStep = 0;
    FreeByteList(songModel.soundingNotes[slot]);
    songModel.nextEventDelay[slot] = 0;
    if (songModel.positionTime == 0) {
        if (!StartRecordTake(slot, 1, 0)) return false;
        StartRecordTransport();
    } else {
        BarBeatTick at = PositionAt(songModel.positionTime);
        if (engineSettings.metronomeOn) {
            // The take starts on the bar line.
            songModel.positionTime = SongTimeAt(at.bar, 1);
            at.beat = 1;
            at.tick = 0;
        }
        RelocateTracks(songModel.positionTime, transportRun.chaseMode != 0);
        MpuCommandWithByte(MPU_CMD_ACTIVE_TRACKS, dispatchState.activeTrackMask);
        const MeterTempo m = MeterAtBar(ActiveSignatureList(), CurrentMeter(), at.bar);
        const uint32_t ticksIntoBar =
            TicksPerBeat(m.beatUnit, TimebaseTicks()) * (at.beat - 1u) + at.tick;
        if (!StartRecordTake(slot, at.bar, static_cast<uint16_t>(ticksIntoBar))) return false;
        for (uint16_t bar = mainScreen.firstVisibleBar; bar < at.bar; ++bar)
            MarkFinishedBar(slot, bar);
        StartRecordTransportAt(at.bar);
    }
    if (engineSettings.transportState != TRANSPORT_STOPPED) {
        ShowMessage(MESSAGE_COLUMN, MESSAGE_ROW, RECORDING_TEXT);
        RunRecordLoop(slot);
    }
    StopTransport();
    MpuCommand(MPU_CMD_RECORD_STOP);
    WaitForEndMark();
    FinishRecordTake();
    UpdateCounterDisplay();
    DrawBarAndBeat();

    songModel.playExcluded[slot] = 0;
    recordArm.tracksChanged = 1;
    ForgetTrackPositions();
    transportRun.atBarStart = 0;
    if (slot > songModel.highestTrack) songModel.highestTrack = static_cast<uint16_t>(slot);
    // The track plays on the channel it was recorded on, unless the user
    // chose one while armed.
    const int lowest = LowestChannelSeen();
    if (recordCapture.runningStatus != NO_RUNNING_STATUS && !recordArm.channelEditedByUser &&
        lowest >= 0)
        SetTakeChannel(slot, lowest);
    // A take is new work: a load, a new song or quitting asks about it.
    MarkTrackModified(slot);
    RedrawSlot(slot);
    if (engineSettings.metronomeOn)
        songModel.positionTime = SongTimeAt(dispatchState.barCounter, dispatchState.beatCounter);
    LocateCurrentPosition();
    return true;
}

// J to the keep question: the take stays, split by channel when asked.
void KeepTake(int slot) {
    if (ChannelsSeenCount() > 1 && AskJOrN(SPLIT_QUESTION) == 'J') {
        if (const char* refusal = SplitTakeByChannel(slot))
            ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, refusal);
        else
            RedrawAllTracks();
    }
    CloseMessage();
}

void RecordDialogue(int slot) {
    if (!mpuDriver.mpuPresent) {
        ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, NO_INTERFACE_TEXT);
        return;
    }
    if (songModel.playExcluded[slot]) return;
    recordArm.slotWasModified = IsTrackModified(slot) ? 1 : 0;
    if (CreateTrack(slot) == nullptr) {
        ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, NO_MEMORY_TEXT);
        return;
    }
    songModel.playExcluded[slot] = 1;
    recordArm.recordArmed = true;
    recordArm.recordSlot = static_cast<uint8_t>(slot);
    recordArm.channelEditedByUser = 0;
    transportPanel.recordTrack = static_cast<uint16_t>(slot + 1);
    transportPanel.transportPanelMode = RECORD_PANEL_MODE;
    RedrawSlot(slot);
    DrawTransportButtons();
    ShowRecordTrackNumber();
    recordArm.savedPositionTime = songModel.positionTime;

    const uint8_t answer = AskYesNo(MESSAGE_COLUMN, MESSAGE_ROW, COMMENT_QUESTION);
    if (answer == KEY_ESC) {
        AbandonDialogue(slot);
        return;
    }
    if (answer == 'J') EnterTrackName(slot, COMMENT_PROMPT);

    for (;;) {
        SendDeferredCommands();
        songModel.playExcluded[slot] = 1;
        DiscardTake(slot);
        LocatePosition(recordArm.savedPositionTime);
        ShowMessage(MESSAGE_COLUMN, MESSAGE_ROW, PRESS_PLAY_TEXT);
        if (WaitWhileArmed(slot) == ArmedAnswer::ABANDON) {
            AbandonDialogue(slot);
            return;
        }
        CloseMessage();
        if (!RecordTake(slot)) {
            CloseMessage();
            ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, NO_MEMORY_TEXT);
            AbandonDialogue(slot);
            return;
        }
        CloseMessage();
        if (recordCapture.storageFull)
            ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, STORAGE_FULL_TEXT);
        else if (recordCapture.barLimitReached)
            ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, BAR_LIMIT_TEXT);
        if (AskJOrN(KEEP_QUESTION) == 'J') break;
    }
    recordArm.recordArmed = false;
    transportPanel.transportPanelMode = PANEL_MODE_STOP;
    DrawTransportButtons();
    KeepTake(slot);
}

int LowestFreeSlot() {
    for (int slot = 0; slot < MAX_TRACKS; ++slot)
        if (songModel.trackHeaders[slot] == nullptr) return slot;
    return -1;
}

}  // namespace

void ArmRecording(int selectedTrack) {
    if (!mpuDriver.mpuPresent) {
        ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, NO_INTERFACE_TEXT);
        return;
    }
    if (engineSettings.syncSource != SYNC_INTERNAL) {
        ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, INTERNAL_SYNC_ONLY_TEXT);
        return;
    }
    // A take may not start past the last bar a track holds.
    if (PositionAt(songModel.positionTime).bar > MAX_SONG_BARS) {
        ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, LOCATOR_BEYOND_REFUSAL);
        return;
    }
    int slot = -1;
    if (selectedTrack >= 1 && selectedTrack <= MAX_TRACKS) {
        const TrackHeader* header = songModel.trackHeaders[selectedTrack - 1];
        if (header == nullptr) {
            slot = selectedTrack - 1;
        } else if (header->loop) {
            ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, LOOP_ON_TEXT);
            return;
        }
    }
    if (slot < 0) slot = LowestFreeSlot();
    if (slot < 0) {
        ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, NO_FREE_TRACK_TEXT);
        return;
    }
    // A take kept, with its comment and split, is one step; an abandoned one none.
    BeginUndoStep("AUFNAHME");
    RecordDialogue(slot);
    EndUndoStep(true);
}

void EnterTrackName(int slot, const char* prompt) {
    if (slot < 0 || slot >= MAX_TRACKS || songModel.trackHeaders[slot] == nullptr) return;
    if (IsMixTrack(slot)) {
        ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, MixTrackRefusal());
        return;
    }
    const int row = RowOfSlot(slot);
    std::string name(ShortStringView(songModel.trackHeaders[slot]->comment));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    const std::string original = name;
    ShowMessage(MESSAGE_COLUMN, MESSAGE_ROW, prompt);
    bool cursorShown = true;
    for (;;) {
        // The comment is written as it is typed, so that the row shows it.
        StoreTrackComment(slot, name);
        if (row != 0) {
            DrawTrackRowCells(row);
            DrawTrackRowContents(row);
            if (cursorShown && name.size() < COMMENT_LENGTH)
                DrawSmallText(CommentX() + SMALL_CHAR_WIDTH * static_cast<int>(name.size()),
                              TrackRowTextY(row), 1, "_", TextColour());
        }
        uint32_t waited = 0;
        while (!KeyWaiting() && waited < BLINK_PHASE_COUNT) {
            PollDelay(BLINK_STEP_MS);
            waited += BLINK_STEP_MS;
        }
        if (!KeyWaiting()) {
            cursorShown = !cursorShown;
            continue;
        }
        cursorShown = true;
        const uint8_t key = ReadKey();
        if (key == 0) {
            ReadKey();  // a two-byte key is no character
            continue;
        }
        if (key == KEY_ENTER) break;
        if (key == KEY_ESC) {
            name = original;
            break;
        }
        if (key == KEY_BACKSPACE) {
            if (!name.empty()) name.pop_back();
            continue;
        }
        const char c = static_cast<char>(key);
        if (!TakesCommentCharacter(c) || name.size() >= COMMENT_LENGTH) continue;
        if (IsMixComment(name + c)) {
            ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, MixTrackRefusal());
            ShowMessage(MESSAGE_COLUMN, MESSAGE_ROW, prompt);
            continue;
        }
        name += c;
    }
    StoreTrackComment(slot, name);
    if (row != 0) {
        DrawTrackRowCells(row);
        DrawTrackRowContents(row);
    }
    CloseMessage();
}

void ArmPatternRecording() {
    const int slot = patternMemory.patternTrack;
    if (!songModel.patternMode || slot == NO_PATTERN_TRACK) return;
    if (!mpuDriver.mpuPresent) {
        ShowTimedMessage(MESSAGE_COLUMN, PATTERN_MESSAGE_ROW, NO_INTERFACE_TEXT);
        return;
    }
    if (engineSettings.syncSource != SYNC_INTERNAL) {
        ShowTimedMessage(MESSAGE_COLUMN, PATTERN_MESSAGE_ROW, INTERNAL_SYNC_ONLY_TEXT);
        return;
    }
    if (songModel.barBufferCount > 0) {
        ShowTimedMessage(PATTERN_REFUSAL_COLUMN, PATTERN_MESSAGE_ROW, EMPTY_BUFFER_FIRST_TEXT);
        return;
    }
    recordArm.recordArmed = true;
    transportPanel.transportPanelMode = RECORD_PANEL_MODE;
    DrawTransportButtons();
    const ArmedAnswer answer = WaitWhileArmed(slot);
    recordArm.recordArmed = false;
    // The loop is the pattern as it stands when the recording starts.
    if (answer == ArmedAnswer::RECORD && CopyPatternTrackToBytes()) {
        playStream.patternLoopStart = patternMemory.patternBytes;
        playStream.patternTrack = static_cast<uint8_t>(slot);
        if (StartLoopOverdub()) {
            // The card's measure ends keep the merge on the loop's bars.
            MpuCommand(MPU_CMD_SEND_MEASURE_END_ON);
            PlayPattern(true);
            WaitForEndMark();
            MpuCommand(MPU_CMD_SEND_MEASURE_END_OFF);
            FinishRecordTake();
            if (recordCapture.storageFull)
                ShowTimedMessage(MESSAGE_COLUMN, PATTERN_MESSAGE_ROW, STORAGE_FULL_TEXT);
            // The track takes what the loop holds now.
            BuildPatternTrackFromBytes();
            CopyPatternTrackToBytes();
            playStream.patternLoopStart = patternMemory.patternBytes;
            WritePatternRecovery();
            if (!IsUnnamedPattern(patternMemory.currentPattern.name)) patternMemory.unstored = true;
            if (transportView.patternChanged != nullptr) transportView.patternChanged();
        }
    }
    transportPanel.transportPanelMode = PANEL_MODE_STOP;
    DrawTransportButtons();
}
