// The master control panel: its drawing, the pointer on it, the faders and
// the moves a run records.
#include "transport/mix_panel.h"

#include <cstdio>

#include "mpu/immediate_sends.h"
#include "mpu/play_stream.h"
#include "platform/video.h"
#include "shell/screen/boxes.h"
#include "shell/screen/controller_names.h"
#include "shell/screen/layout.h"
#include "shell/screen/small_font.h"
#include "shell/screen/track_table.h"
#include "song/engine_settings.h"
#include "song/undo.h"
#include "transport/transport.h"
#include "transport/transport_commands.h"

// Draws the mix panel, finds what lies under the pointer, sends fader moves as control changes and
// turns the moves of an armed run into a track. MixPanelPointer stores the part it hit,
// StepMixPanelUnderPointer acts on that part, and MoveFader sends, stores and, if TakeMoveAt
// agrees, records the new value. The shown levels are a copy of the song's levels for the selected
// slot, so RefreshMixDisplay can find and redraw what differs. BeginMixRun must come before the
// moves of a run, and EndMixRun after them, where the table is written out and freed.
MixPanelState mixPanel;

namespace {

constexpr int MESSAGE_COLUMN = 13;
constexpr int KNOB_HALF_HEIGHT = 2;
// 24 * 60 * 60 * 100, the span after which the clock starts again at 0.
constexpr uint32_t HUNDREDTHS_PER_DAY = 8640000;

int PanelLeft() {
    return screenLayout.markerCellX;
}

int PanelRight() {
    return screenLayout.trackColumnX[COLUMN_TRANSPOSE] + TRACK_COLUMN_WIDTH[COLUMN_TRANSPOSE];
}

// Channel 0 starts 8 pixels inside the panel and channel 15 at 8 + 15 * 24 = 368; the master
// stands at 8 + 16 * 24 + 12 = 404, set apart by its gap.
int FaderLeft(int fader) {
    const int x = PanelLeft() + 8 + fader * MIX_FADER_STEP;
    return fader == MIX_MASTER_FADER ? x + MIX_MASTER_GAP : x;
}

// One pixel per level, with y growing downwards: level 127 is at 171 - 127 = 44, level 0 at 171.
// MixPanelPointer inverts this, so both must change together.
int LevelY(int level) {
    return MIX_FADER_BOTTOM - level;
}

uint8_t SelectedSlot() {
    return playStream.selectedController;
}

uint8_t SelectedControllerNumber() {
    return CONTROLLER_SLOT_MAP[SelectedSlot()];
}

// With both arguments in 0-127 the result stays in 0-127, and a master of 127 leaves the level as
// it is. The division rounds down: level 100 under master 64 gives 6400 / 127 = 50.
uint8_t ScaledValue(int level, int master) {
    return static_cast<uint8_t>(level * master / MIX_LEVEL_MAX);
}

int GrooveColour() {
    return screenLayout.colourScreen ? SchemeColour(SCHEME_GRID_FILL) : TextColour();
}

int KnobColour(int fader) {
    if (!screenLayout.colourScreen) return TextColour();
    return fader == MIX_MASTER_FADER ? SchemeColour(SCHEME_RECORD)
                                     : SchemeColour(SCHEME_HIGHLIGHTED_VALUE);
}

void FillRect(int left, int top, int right, int bottom, int colour) {
    SetFillStyle(FILL_SOLID, colour);
    Bar(left, top, right, bottom);
}

// A field: a frame in the text colour and its text in the small font.
void DrawField(int x, int width, const char* text, int textColour) {
    // The old text is wiped first, or a shorter controller name would leave the end of a longer
    // one standing.
    FillRect(x, MIX_TITLE_Y - 2, x + width, MIX_TITLE_Y - 2 + MIX_FIELD_HEIGHT, BackgroundColour());
    SetColour(TextColour());
    Rectangle(x, MIX_TITLE_Y - 2, x + width, MIX_TITLE_Y - 2 + MIX_FIELD_HEIGHT);
    DrawSmallText(x + 4, MIX_TITLE_Y + 2, 1, text, textColour);
}

void DrawControllerField() {
    // Three digits, a blank and the terminator leave 19 characters for the name; snprintf cuts a
    // longer one.
    char text[24];
    std::snprintf(text, sizeof text, "%3u %s", static_cast<unsigned>(SelectedControllerNumber()),
                  ControllerName(SelectedControllerNumber()));
    DrawField(PanelLeft() + MIX_CONTROLLER_FIELD_X, MIX_CONTROLLER_FIELD_WIDTH, text, TextColour());
}

void DrawArmField() {
    const bool armed = mixPanel.mixRecordArmed != 0;
    const int colour =
        armed && screenLayout.colourScreen ? SchemeColour(SCHEME_RECORD) : TextColour();
    DrawField(PanelLeft() + MIX_ARM_FIELD_X, MIX_ARM_FIELD_WIDTH, armed ? MIX_ARM_ON : MIX_ARM_OFF,
              colour);
}

// One fader: its travel, the knob at level and the number under it.
void DrawFader(int fader, int level) {
    const int left = FaderLeft(fader);
    const int right = left + MIX_FADER_WIDTH;
    // The whole travel is cleared, so the knob's former level need not be known. At either end the
    // knob reaches two pixels past the travel, hence the extra half height.
    FillRect(left, MIX_FADER_TOP - KNOB_HALF_HEIGHT, right, MIX_FADER_BOTTOM + KNOB_HALF_HEIGHT,
             BackgroundColour());
    const int centre = left + MIX_FADER_WIDTH / 2;
    FillRect(centre - 1, MIX_FADER_TOP, centre, MIX_FADER_BOTTOM, GrooveColour());
    const int y = LevelY(level);
    FillRect(left + 1, y - KNOB_HALF_HEIGHT, right - 1, y + KNOB_HALF_HEIGHT, KnobColour(fader));
    FillRect(left - 2, MIX_VALUE_Y - 4, right + 2, MIX_VALUE_Y + 3, BackgroundColour());
    DrawSmallNumber(left - 1, MIX_VALUE_Y, 1, level, 3, TextColour());
}

void DrawFaderLabels() {
    for (int fader = 0; fader < MIX_FADERS; ++fader) {
        char text[4];
        if (fader == MIX_MASTER_FADER)
            std::snprintf(text, sizeof text, "  M");
        else
            std::snprintf(text, sizeof text, "%3d", fader + 1);
        DrawSmallText(FaderLeft(fader) - 1, MIX_LABEL_Y, 1, text, TextColour());
    }
}

// The faders show the levels of the selected controller from now on.
void TakeShownLevels() {
    const uint8_t slot = SelectedSlot();
    for (int c = 0; c < MIDI_CHANNELS; ++c)
        mixPanel.shownLevels[c] = songModel.controllerLevels[slot][c];
    mixPanel.shownMaster = playStream.selectedMaster;
    // Noting the slot tells RefreshMixDisplay that the copy is current; otherwise it would redraw
    // the whole panel on its next pass.
    mixPanel.shownController = slot;
}

// The song time now, from the clock the time display counts from. The start
// clock lies before midnight when the run began at a later position than the
// time of day; a difference beyond a day means the clock passed midnight.
uint32_t SongTimeNow() {
    const uint32_t elapsed = ReadClock() - transportRun.startClock;
    // The subtraction is unsigned, so passing midnight wraps it to a huge number, and adding a day
    // wraps it back. Start 8639000 and clock 500 give 1000 hundredths before midnight plus 500
    // after it, 1500.
    return elapsed >= HUNDREDTHS_PER_DAY ? elapsed + HUNDREDTHS_PER_DAY : elapsed;
}

// Whether a move of count entries made now is recorded: a run with mix
// recording armed, two hundredths after the move before, never before the
// last move kept (a new pass of a locator loop starts earlier), and room in
// the table reserved before the run.
bool TakeMoveAt(uint32_t time, size_t count) {
    MixPanelState& p = mixPanel;
    if (!p.runActive || !p.mixRecordArmed) return false;
    if (engineSettings.transportState == TRANSPORT_STOPPED) return false;
    // After a move at 500, one at 501 is refused and one at 502 taken. The flag lets the first
    // move of a run through at time 0 or 1, which the initial lastMoveTime of 0 would otherwise
    // refuse.
    if (p.movedThisRun && time < p.lastMoveTime + MIX_MOVE_SPACING) return false;
    // WriteMixTrack turns the times into distances from the move before, so the table has to stay
    // in rising order. Equal times are allowed: a master move stores 16 entries with one time.
    if (!p.moves.empty() && time < p.moves.back().timeHundredths) return false;
    // Testing against the capacity keeps push_back from allocating during a run. A master move is
    // taken with all its 16 entries or not at all; with no table reserved, every move is refused
    // here.
    if (p.moves.size() + count > p.moves.capacity()) {
        p.movesLost = 1;
        return false;
    }
    // The spacing state changes after all tests have passed, so a refused move does not delay the
    // next one.
    p.movedThisRun = 1;
    p.lastMoveTime = time;
    return true;
}

// Call this after TakeMoveAt has agreed to the number of entries. The value is the scaled one that
// was sent, not the fader's level.
void RecordMove(uint32_t time, int channel, uint8_t value) {
    MixMove m;
    m.timeHundredths = time;
    m.channel = static_cast<uint8_t>(channel);
    m.controller = SelectedControllerNumber();
    m.value = value;
    mixPanel.moves.push_back(m);
}

// On a further pass of a loop the table is already there, and the moves in it stay.
void ReserveMoves() {
    if (mixPanel.moves.capacity() < MIX_MOVE_LIMIT) mixPanel.moves.reserve(MIX_MOVE_LIMIT);
}

void FreeMoves() {
    mixPanel.moves.clear();
    // clear() alone keeps the capacity; this asks for the memory back. The next armed run reserves
    // it again.
    mixPanel.moves.shrink_to_fit();
    mixPanel.movesLost = 0;
}

}  // namespace

// The stored hit is reset so that + or - before the next poll cannot act on a part from an earlier
// opening. The levels are taken before drawing because DrawMixPanel reads the copy.
void OpenMixPanel() {
    mixPanel.mixPanelOpen = true;
    mixPanel.pointer = MixPanelHit{};
    TakeShownLevels();
    DrawMixPanel();
}

void CloseMixPanel() {
    // The table is drawn cell by cell: what lies between its cells goes first.
    if (mixPanel.mixPanelOpen)
        FillRect(PanelLeft(), MIX_PANEL_TOP, PanelRight(), MIX_PANEL_BOTTOM, BackgroundColour());
    mixPanel.mixPanelOpen = false;
    mixPanel.pointer = MixPanelHit{};
}

void DrawMixPanel() {
    const int left = PanelLeft(), right = PanelRight();
    FillRect(left, MIX_PANEL_TOP, right, MIX_PANEL_BOTTOM, BackgroundColour());
    // A scheme whose frame colour equals the background would hide the frame, so the text colour
    // stands in.
    SetColour(SchemeColour(SCHEME_PANEL_FRAME) != BackgroundColour()
                  ? SchemeColour(SCHEME_PANEL_FRAME)
                  : TextColour());
    Rectangle(left, MIX_PANEL_TOP, right, MIX_PANEL_BOTTOM);
    DrawSmallText(left + 8, MIX_TITLE_Y + 2, 1, MIX_TITLE, TextColour());
    DrawControllerField();
    DrawArmField();
    for (int c = 0; c < MIDI_CHANNELS; ++c) DrawFader(c, mixPanel.shownLevels[c]);
    DrawFader(MIX_MASTER_FADER, mixPanel.shownMaster);
    DrawFaderLabels();
    DrawSmallText(left + 8, MIX_HINT_Y, 1, MIX_HINT, TextColour());
}

void RefreshMixDisplay() {
    if (!mixPanel.mixPanelOpen) return;
    MixPanelState& p = mixPanel;
    const uint8_t slot = SelectedSlot();
    // The selection lives in playStream and can differ from the slot drawn; then every fader is
    // out of date and the panel is drawn anew.
    if (p.shownController != slot) {
        TakeShownLevels();
        DrawMixPanel();
        return;
    }
    const uint8_t* levels = songModel.controllerLevels[slot];
    // The search begins at the channel drawn last and wraps round: after channel 5 it looks at
    // 5-15, then 0-4. The first difference ends both loops, which limits the drawing in one pass.
    const int start = p.lastRefreshedChannel % MIDI_CHANNELS;
    int found = -1;
    for (int c = start; c < MIDI_CHANNELS && found < 0; ++c)
        if (p.shownLevels[c] != levels[c]) found = c;
    for (int c = 0; c < start && found < 0; ++c)
        if (p.shownLevels[c] != levels[c]) found = c;
    if (found >= 0) {
        p.shownLevels[found] = levels[found];
        DrawFader(found, levels[found]);
        p.lastRefreshedChannel = static_cast<uint8_t>(found);
    }
    if (p.shownMaster != playStream.selectedMaster) {
        p.shownMaster = playStream.selectedMaster;
        DrawFader(MIX_MASTER_FADER, p.shownMaster);
    }
}

void UpdateMixPanel() {
    RefreshMixDisplay();
}

// Every call replaces the stored hit, so a pointer that has left the panel, or a closed panel,
// leaves NONE behind.
MixPanelHit MixPanelPointer(int x, int tipY) {
    MixPanelHit hit;
    if (mixPanel.mixPanelOpen && x >= PanelLeft() && x <= PanelRight() && tipY >= MIX_PANEL_TOP &&
        tipY <= MIX_PANEL_BOTTOM) {
        hit.target = MixTarget::PANEL;
        const int fieldTop = MIX_TITLE_Y - 2, fieldBottom = fieldTop + MIX_FIELD_HEIGHT;
        const int controllerX = PanelLeft() + MIX_CONTROLLER_FIELD_X;
        const int armX = PanelLeft() + MIX_ARM_FIELD_X;
        // The fields cover rows 20-31 and the fader band starts at row 40, so the fader test below
        // cannot overwrite a field hit.
        if (tipY >= fieldTop && tipY <= fieldBottom) {
            if (x >= controllerX && x <= controllerX + MIX_CONTROLLER_FIELD_WIDTH)
                hit.target = MixTarget::CONTROLLER;
            if (x >= armX && x <= armX + MIX_ARM_FIELD_WIDTH) hit.target = MixTarget::RECORD_ARM;
        }
        // A little beyond each end of the travel still means its end.
        if (tipY >= MIX_FADER_TOP - 2 * KNOB_HALF_HEIGHT &&
            tipY <= MIX_FADER_BOTTOM + 2 * KNOB_HALF_HEIGHT) {
            for (int fader = 0; fader < MIX_FADERS; ++fader) {
                const int left = FaderLeft(fader);
                // Faders are 16 wide at a step of 24, so a pointer in the gap between two matches
                // neither and the target stays PANEL.
                if (x < left || x > left + MIX_FADER_WIDTH) continue;
                // Row 107 gives 171 - 107 = 64. The band accepts rows 40-175, which would give 131
                // down to -4, so the ends are clamped.
                int level = MIX_FADER_BOTTOM - tipY;
                if (level < 0) level = 0;
                if (level > MIX_LEVEL_MAX) level = MIX_LEVEL_MAX;
                hit.target = MixTarget::FADER;
                hit.fader = fader;
                hit.level = level;
            }
        }
    }
    mixPanel.pointer = hit;
    return hit;
}

void MoveFader(int fader, int level) {
    if (fader < 0 || fader >= MIX_FADERS) return;
    // Clamping lets callers step past an end: 127 + 1 becomes 127 again and is then normally
    // dropped as no change.
    if (level < 0) level = 0;
    if (level > MIX_LEVEL_MAX) level = MIX_LEVEL_MAX;
    MixPanelState& p = mixPanel;
    const uint8_t slot = SelectedSlot();
    const uint8_t controller = SelectedControllerNumber();
    // The time is read before any drawing or sending, so their duration does not shift the
    // recorded move.
    const uint32_t time = SongTimeNow();
    if (fader == MIX_MASTER_FADER) {
        if (level == playStream.selectedMaster) return;
        SetMixMaster(static_cast<uint8_t>(level));
        p.shownMaster = static_cast<uint8_t>(level);
        if (p.mixPanelOpen) DrawFader(MIX_MASTER_FADER, level);
        // Asked once for all channels: asked per channel, the spacing rule would refuse every
        // entry after the first.
        const bool take = TakeMoveAt(time, MIDI_CHANNELS);
        for (int c = 0; c < MIDI_CHANNELS; ++c) {
            // The master scales the channel levels without changing them, so they come back when
            // it is raised: level 100 sends 50 at master 64 and 100 again at 127.
            const uint8_t value = ScaledValue(p.shownLevels[c], level);
            SendControlChange(static_cast<uint8_t>(c), controller, value);
            songModel.controllerValues[slot][c] = value;
            if (take) RecordMove(time, c, value);
        }
        return;
    }
    // Both must match. If playback has changed the level but the fader is not yet redrawn, moving
    // to the level still shown has to be sent.
    if (level == songModel.controllerLevels[slot][fader] && level == p.shownLevels[fader]) return;
    p.shownLevels[fader] = static_cast<uint8_t>(level);
    // controllerLevels keeps the fader's own level, while controllerValues below keeps the value
    // after the master's scaling.
    songModel.controllerLevels[slot][fader] = static_cast<uint8_t>(level);
    if (p.mixPanelOpen) DrawFader(fader, level);
    const uint8_t value = ScaledValue(level, playStream.selectedMaster);
    SendControlChange(static_cast<uint8_t>(fader), controller, value);
    songModel.controllerValues[slot][fader] = value;
    // A refused move has already been sent and stored; it is merely missing from the recording.
    if (TakeMoveAt(time, 1)) RecordMove(time, fader, value);
}

void StepMixController(bool plus) {
    // The slots run from 1 to TRACKED_CONTROLLERS and wrap at both ends, so stepping never selects
    // slot 0.
    int slot = SelectedSlot() + (plus ? 1 : -1);
    if (slot > TRACKED_CONTROLLERS) slot = 1;
    if (slot < 1) slot = TRACKED_CONTROLLERS;
    SelectMixController(slot);
    // This reads the selection, so it must follow SelectMixController.
    TakeShownLevels();
    if (mixPanel.mixPanelOpen) DrawMixPanel();
}

void ToggleMixRecording() {
    // Disarming during a run keeps the moves already taken; EndMixRun looks at the table, not at
    // this flag.
    mixPanel.mixRecordArmed = mixPanel.mixRecordArmed ? 0 : 1;
    // Armed during a run, the table is reserved now (the main line, not the
    // play path); it is there already when the run began armed.
    if (mixPanel.mixRecordArmed && mixPanel.runActive) ReserveMoves();
    if (mixPanel.mixPanelOpen) DrawArmField();
}

bool StepMixPanelUnderPointer(bool plus) {
    if (!mixPanel.mixPanelOpen) return false;
    const MixPanelHit& hit = mixPanel.pointer;
    switch (hit.target) {
        case MixTarget::CONTROLLER:
            StepMixController(plus);
            return true;
        case MixTarget::RECORD_ARM:
            ToggleMixRecording();
            return true;
        case MixTarget::FADER: {
            // The step starts from the fader's present level, not from the level at the pointer's
            // height, so + and - change it by one wherever on the travel the pointer rests.
            const int level = hit.fader == MIX_MASTER_FADER ? playStream.selectedMaster
                                                            : mixPanel.shownLevels[hit.fader];
            MoveFader(hit.fader, level + (plus ? 1 : -1));
            return true;
        }
        case MixTarget::PANEL:
            // The key counts as used although nothing changes.
            return true;
        case MixTarget::NONE:
            break;
    }
    return false;
}

// The spacing state starts afresh, but the moves stay, since this may be a further pass of a
// locator loop adding to the same take.
void BeginMixRun() {
    mixPanel.runActive = 1;
    mixPanel.movedThisRun = 0;
    mixPanel.lastMoveTime = 0;
    if (mixPanel.mixRecordArmed) ReserveMoves();
}

void EndMixRun(bool passFollows) {
    // Cleared before the track is built, so TakeMoveAt refuses moves from here on.
    mixPanel.runActive = 0;
    if (passFollows) return;
    if (!mixPanel.moves.empty()) BuildMixTrack();
    // Also gives back a table that was reserved but never filled; after BuildMixTrack it finds
    // nothing left to free.
    FreeMoves();
}

void BuildMixTrack() {
    // Read now because FreeMoves clears the flag before the message is due.
    const bool lost = mixPanel.movesLost != 0;
    // Opened before WriteMixTrack, which creates the track, so that the creation falls within the
    // step.
    BeginUndoStep(MIX_UNDO_LABEL);
    int slot = -1;
    const MixTrackResult result = WriteMixTrack(mixPanel.moves, slot);
    const bool built =
        result == MixTrackResult::BUILT || result == MixTrackResult::BUILT_TO_LAST_BAR;
    EndUndoStep(built);
    FreeMoves();
    if (result == MixTrackResult::NO_FREE_TRACK) {
        ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, MIX_NO_FREE_TRACK_TEXT);
        return;
    }
    if (result == MixTrackResult::NO_MEMORY) {
        ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, MIX_NO_MEMORY_TEXT);
        return;
    }
    if (result == MixTrackResult::PAST_LAST_BAR) {
        ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, LOCATOR_BEYOND_REFUSAL);
        return;
    }
    // NO_MOVES is the one result left here, and it passes without a message.
    if (!built) return;
    ForgetTrackPositions();
    // Rows count from 1: slot 5 with first visible track 2 is row 4. A track scrolled out of view
    // falls outside 1 to TRACK_ROWS and is not drawn.
    const int row = slot - mainScreen.firstVisibleTrack + 1;
    if (row >= 1 && row <= TRACK_ROWS) {
        // The panel covers the table: its row is drawn when the panel closes.
        if (!mixPanel.mixPanelOpen) {
            DrawTrackRowCells(row);
            DrawTrackRowContents(row);
        }
        DrawBarGridRow(row);
    }
    if (lost) ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, MIX_MOVES_LOST_TEXT);
    if (result == MixTrackResult::BUILT_TO_LAST_BAR)
        ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, BAR_LIMIT_TEXT);
}
