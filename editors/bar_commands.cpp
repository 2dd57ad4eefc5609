// Del, Ins and F4 on a cell of the main screen's bar grid.
#include "editors/bar_commands.h"

#include "shell/screen/boxes.h"
#include "shell/screen/main_screen.h"
#include "shell/screen/track_table.h"
#include "song/bar_operations.h"
#include "song/model.h"
#include "song/track_edit.h"
#include "song/undo.h"
#include "transport/transport_commands.h"

namespace {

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
        const int row = slot + 1 - mainScreen.firstVisibleTrack;
        if (!changed || row < 1 || row > TRACK_ROWS) continue;
        DrawTrackRows(row, row);
        DrawBarGridRow(row);
    }
    // A pattern is as long as its track.
    const TrackHeader* header = songModel.trackHeaders[track - 1];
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
        barOperations.changedTracks |= static_cast<uint16_t>(1u << slot);
    }
}

}  // namespace

DeleteResult DeleteBarAt(int track, int bar) {
    if (track < 1 || track > MAX_TRACKS || bar < 1 || bar > 0xFFFF) return DeleteResult::NOTHING;
    ClearBarOperations();
    BeginUndoStep("TAKT LÖSCHEN");
    const DeleteResult result = DeleteBarFromSong(track, static_cast<uint16_t>(bar));
    if (result == DeleteResult::REMOVED) DeleteEmptiedTracks();
    EndUndoStep(barOperations.changedTracks != 0);
    if (result == DeleteResult::REMOVED) {
        ShowChanges(track);
    }
    return result;
}

void InsertBarsAt(int track, int bar) {
    if (track < 1 || track > MAX_TRACKS || bar < 1 || bar > 0xFFFF) return;
    const uint16_t count = transportPanel.patternBarCount != 0 ? transportPanel.patternBarCount : 1;
    // The current pattern's signature: the song's own until patterns are made.
    const BarSignature signature{engineSettings.beatsPerBar, engineSettings.beatUnit,
                                 engineSettings.tempo};
    ClearBarOperations();
    BeginUndoStep("TAKT EINFÜGEN");
    const InsertResult result =
        InsertBarsIntoSong(track, static_cast<uint16_t>(bar), count, signature);
    EndUndoStep(barOperations.changedTracks != 0 || result == InsertResult::INSERTED ||
                result == InsertResult::TRACK_CREATED);
    switch (result) {
        case InsertResult::REFUSED_LOOP:
            ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, LOOP_REFUSAL);
            break;
        case InsertResult::REFUSED_TOO_LONG:
            ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, TOO_LONG_REFUSAL);
            break;
        case InsertResult::FAILED:
            ShowChanges(track);
            ShowTimedMessage(MESSAGE_COLUMN, MESSAGE_ROW, NO_MEMORY_REFUSAL);
            break;
        case InsertResult::INSERTED:
        case InsertResult::TRACK_CREATED:
            ShowChanges(track);
            break;
        case InsertResult::NOTHING:
        case InsertResult::REFUSED_SIGNATURE:
            break;
    }
}

void EmptyBarAt(int track, int bar) {
    if (track < 1 || track > MAX_TRACKS || bar < 1 || bar > 0xFFFF) return;
    if (BarHasEvents(track - 1, static_cast<uint16_t>(bar)) != 1) return;
    ClearBarOperations();
    BeginUndoStep("TAKT LEEREN");
    const bool emptied = EmptyBar(static_cast<uint16_t>(bar), track);
    EndUndoStep(emptied);
    if (emptied) ShowChanges(track);
}
