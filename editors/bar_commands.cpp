// Del, Ins and F4 on a cell of the main screen's bar grid.
#include "editors/bar_commands.h"

#include "shell/screen/boxes.h"
#include "shell/screen/main_screen.h"
#include "shell/screen/track_table.h"
#include "song/bar_operations.h"
#include "song/model.h"
#include "song/pattern_memory.h"
#include "song/track_edit.h"
#include "song/undo.h"
#include "transport/transport_commands.h"

namespace {

// Carries out the three bar commands on a grid cell, with tracks and bars counted from 1. Each one
// checks the cell, clears barOperations, changes the model between BeginUndoStep and EndUndoStep,
// and then redraws. The changedTracks mask in barOperations links these stages: the model work
// fills it, it helps decide what EndUndoStep is told, and ShowChanges uses it to pick the rows to
// draw.
constexpr int MESSAGE_COLUMN = 8, MESSAGE_ROW = 17;
constexpr const char* LOOP_REFUSAL = "  OPERATION UNMÖGLICH BEI LOOP ON ";
constexpr const char* TOO_LONG_REFUSAL = " OPERATION UNMÖGLICH : MEHR ALS 999 TAKTE ";
constexpr const char* NO_MEMORY_REFUSAL = " ZU WENIG SPEICHER : OPERATION ABGEBROCHEN ";

// The rows of the changed tracks, the settings a new song took, and the
// pattern's bar count.
void ShowChanges(int track) {
    ForgetTrackPositions();
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        const bool changed = barOperations.changedTracks & (1u << slot);
        // Screen rows count from 1, so firstVisibleTrack is the number of tracks scrolled off the
        // top: at 4, slot 4 lands on row 1 and slot 3 on row 0, which is skipped.
        const int row = slot + 1 - mainScreen.firstVisibleTrack;
        if (!changed || row < 1 || row > TRACK_ROWS) continue;
        DrawTrackRows(row, row);
        DrawBarGridRow(row);
    }
    // A pattern is as long as its track.
    const TrackHeader* header = songModel.trackHeaders[track - 1];
    // The header can be null here, as a delete may have removed the whole track; the panel then
    // keeps its old bar count.
    if (songModel.patternMode && header != nullptr && header->barCount != 0) {
        transportPanel.patternBarCount = header->barCount;
        DrawBarCountRow();
    }
    DrawParameterValues();
}

// Tracks that lost their only bar to a Del across the song are deleted.
void DeleteEmptiedTracks() {
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        if (!(barOperations.tracksToDelete & (1u << slot))) continue;
        DeleteTrack(slot);
        // Adding the slot to the mask gets the row of the deleted track redrawn too.
        barOperations.changedTracks |= static_cast<uint16_t>(1u << slot);
    }
}

// A track made with Ins while a pattern is selected is the pattern's: its
// name, channel, quantize and program (which its channel then plays).
void TakePatternSettings(int slot) {
    TrackHeader* header = songModel.trackHeaders[slot];
    if (header == nullptr) return;
    const PatternDescriptor& d = patternMemory.currentPattern;
    header->comment = MakeShortString<COMMENT_LENGTH>(ShortStringView(d.name));
    // The mask keeps the channel in 0 to 15, and the same value indexes channelPrograms below.
    header->channel = static_cast<uint8_t>(d.channel & 0x0F);
    header->quantize = static_cast<uint8_t>(d.quantize);
    header->program = static_cast<uint8_t>(d.program);
    header->loop = header->mute = header->solo = 0;
    header->transpose = 0;
    songModel.channelSettings.channelPrograms[header->channel] = header->program;
}

}  // namespace

// Out-of-range cells return before any undo step is opened; the upper limit on bar is there
// because it is narrowed to 16 bits below.
DeleteResult DeleteBarAt(int track, int bar) {
    if (track < 1 || track > MAX_TRACKS || bar < 1 || bar > 0xFFFF) return DeleteResult::NOTHING;
    ClearBarOperations();
    BeginUndoStep("TAKT LÖSCHEN");
    const DeleteResult result = DeleteBarFromSong(track, static_cast<uint16_t>(bar));
    // Has to come before EndUndoStep, so that one undo step covers both the removed bar and the
    // tracks it emptied.
    if (result == DeleteResult::REMOVED) DeleteEmptiedTracks();
    EndUndoStep(barOperations.changedTracks != 0);
    if (result == DeleteResult::REMOVED) {
        ShowChanges(track);
    }
    return result;
}

void InsertBarsAt(int track, int bar) {
    if (track < 1 || track > MAX_TRACKS || bar < 1 || bar > 0xFFFF) return;
    // A panel count of 0 still inserts one bar.
    const uint16_t count = transportPanel.patternBarCount != 0 ? transportPanel.patternBarCount : 1;
    // A selected pattern gives the new bars its signature and then its bars;
    // without one they take the song's signature and stay empty.
    const bool fill = PatternSelected() && !songModel.patternMode &&
                      engineSettings.transportState == TRANSPORT_STOPPED;
    const PatternDescriptor& pattern = patternMemory.currentPattern;
    BarSignature signature{engineSettings.beatsPerBar, engineSettings.beatUnit,
                           engineSettings.tempo};
    // Only the meter comes from the pattern; the tempo stays the song's. A 3/4 pattern in a 4/4
    // song at 120 gives 3, 4, 120.
    if (fill) {
        signature.numerator = static_cast<uint8_t>(pattern.numerator);
        signature.denominator = static_cast<uint8_t>(pattern.denominator);
    }
    ClearBarOperations();
    BeginUndoStep("TAKT EINFÜGEN");
    InsertResult result = InsertBarsIntoSong(track, static_cast<uint16_t>(bar), count, signature);
    // Filling needs the new bars in place, so a refused or failed insert skips it. A track just
    // created takes the pattern's settings first.
    if (fill && (result == InsertResult::INSERTED || result == InsertResult::TRACK_CREATED)) {
        if (result == InsertResult::TRACK_CREATED) TakePatternSettings(track - 1);
        if (!FillBarsFromPattern(track, static_cast<uint16_t>(bar), count))
            result = InsertResult::FAILED;
        // Set even when the fill failed, because the bars are already inserted: the step then
        // still counts as a change and the row is redrawn.
        barOperations.changedTracks |= static_cast<uint16_t>(1u << (track - 1));
    }
    EndUndoStep(barOperations.changedTracks != 0 || result == InsertResult::INSERTED ||
                result == InsertResult::TRACK_CREATED);
    switch (result) {
        case InsertResult::REFUSED_LOOP:
            ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, LOOP_REFUSAL);
            break;
        case InsertResult::REFUSED_TOO_LONG:
            ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, TOO_LONG_REFUSAL);
            break;
        // An insert that broke off may have changed tracks already, so the rows are redrawn before
        // the message is shown.
        case InsertResult::FAILED:
            ShowChanges(track);
            ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, NO_MEMORY_REFUSAL);
            break;
        case InsertResult::INSERTED:
        case InsertResult::TRACK_CREATED:
            ShowChanges(track);
            break;
        // These two results end without a message or a redraw.
        case InsertResult::NOTHING:
        case InsertResult::REFUSED_SIGNATURE:
            break;
    }
}

void EmptyBarAt(int track, int bar) {
    if (track < 1 || track > MAX_TRACKS || bar < 1 || bar > 0xFFFF) return;
    // Bars without events leave here, before an undo step is opened. BarHasEvents takes a slot
    // from 0, while EmptyBar below takes the bar first and then the track from 1.
    if (BarHasEvents(track - 1, static_cast<uint16_t>(bar)) != 1) return;
    ClearBarOperations();
    BeginUndoStep("TAKT LEEREN");
    const bool emptied = EmptyBar(static_cast<uint16_t>(bar), track);
    EndUndoStep(emptied);
    if (emptied) ShowChanges(track);
}
