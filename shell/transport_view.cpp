// The keys of a run that are not the transport's own go to the track or the
// pattern under the pointer; the mouse is polled as the main loop does.
#include "shell/transport_view.h"

#include "editors/event_editor.h"
#include "library/library_commands.h"
#include "platform/keyboard.h"
#include "shell/command_state.h"
#include "shell/mouse_dispatch.h"
#include "shell/screen/borrowed_state.h"
#include "shell/screen/boxes.h"
#include "shell/screen/mouse_services.h"
#include "shell/screen/track_table.h"
#include "shell/track_commands.h"
#include "song/model.h"
#include "transport/transport.h"
#include "transport/transport_commands.h"

namespace {

constexpr uint8_t IGNORED_KEY = 0xFF;         // a key code no command row takes
constexpr uint8_t SCAN_KEY_IN = SCAN_F1 + 4;  // F5
constexpr uint8_t SCAN_F4 = SCAN_F1 + 3;
constexpr uint8_t SCAN_F9 = SCAN_F1 + 8;
// The columns of the track table as the pointer context numbers them.
constexpr int POINTER_COMMENT = 1, POINTER_CHANNEL = TRACK_COLUMN_CHANNEL,
              POINTER_PROGRAM = TRACK_COLUMN_PROGRAM;

bool PollClick(bool& extended, uint8_t& key) {
    TakeDispatcherNews();
    pendingKey.keyAvailable = false;
    dialogSettings.mouseCommandDone = false;
    HandleMouse();
    if (!pendingKey.keyAvailable) return false;
    pendingKey.keyAvailable = false;
    extended = pendingKey.keyExtended;
    key = pendingKey.keyCode;
    return true;
}

int PointerField() {
    return pointerContext.pointerTransportField;
}

void PointerTrackCell(int& track, int& column) {
    const PointerContext& p = pointerContext;
    const bool onRow = p.pointerTransportField == 0 && p.pointerTrackRow != 0;
    track = onRow ? p.pointerTrackRow : 0;
    column = onRow ? p.pointerColumn : 0;
}

bool PointerOnExistingTrack() {
    const PointerContext& p = pointerContext;
    return p.pointerTransportField == 0 && p.pointerColumn != 0 && p.pointerTrackRow != 0 &&
           p.pointerTrackRow <= MAX_TRACKS &&
           songModel.trackHeaders[p.pointerTrackRow - 1] != nullptr;
}

// During a run: F5 on a track's channel, program or comment (the pattern's
// program); Del and Ins on a comment; F4, F9 and F10 on a track, refused
// while it plays. A digit; + or - on a column of the track table.
void TrackKey(uint8_t key) {
    const PointerContext& p = pointerContext;
    const int track = p.pointerTrackRow;
    if (key == SCAN_KEY_IN) {
        if (p.pointerColumn == POINTER_COMMENT)
            KeyInComment(track);
        else if (p.pointerColumn == POINTER_CHANNEL || p.pointerColumn == POINTER_PROGRAM)
            KeyInTrackColumn(track, p.pointerColumn);
    } else if (key == SCAN_DEL && p.pointerColumn == POINTER_COMMENT) {
        DeleteCommentCharacter(track);
    } else if (key == SCAN_INS && p.pointerColumn == POINTER_COMMENT) {
        AppendToComment(track);
    } else if (key == SCAN_F4 || key == SCAN_F9 || key == SCAN_F10) {
        RefuseWhilePlaying(track);
    }
}

void ItemKey(bool extended, uint8_t key) {
    const PointerContext& p = pointerContext;
    if (extended) {
        if (songModel.patternMode) {
            if (key == SCAN_KEY_IN && p.pointerColumn == POINTER_PROGRAM &&
                p.pointerTransportField == 0)
                KeyInPatternColumn(POINTER_PROGRAM);
        } else if (PointerOnExistingTrack()) {
            HideMouse();
            TrackKey(key);
            ShowMouse();
        }
        return;
    }
    if (key >= '0' && key <= '9') {
        TrackDigitKey(key - '0');
        return;
    }
    if (key != '+' && key != '-') return;
    const bool plus = key == '+';
    if (mixPanel.pointer.target != MixTarget::NONE) {
        HideMouse();
        StepMixPanelUnderPointer(plus);
        ShowMouse();
        return;
    }
    if (songModel.patternMode && p.pointerTransportField == 0 && p.pointerColumn != 0) {
        StepPatternColumn(p.pointerColumn, plus);
    } else if (!songModel.patternMode && PointerOnExistingTrack()) {
        HideMouse();
        StepTrackColumn(p.pointerTrackRow, p.pointerColumn, plus);
        ShowMouse();
    }
}

}  // namespace

TransportView ShellTransportView() {
    TransportView view;
    view.pollClick = PollClick;
    view.pointerField = PointerField;
    view.itemKey = ItemKey;
    view.pointerTrackCell = PointerTrackCell;
    view.patternChanged = [] {
        if (editorState == 0) return;
        const TrackHeader* header = songModel.trackHeaders[eventEditor.editTrack];
        if (header != nullptr && eventEditor.editBar > header->barCount) GoToBar(1);
        RebuildView();
        DrawTrackRows(1, 1);
        DrawBarGridRow(1);
    };
    return view;
}

void TakePlayOutcome(const PlayOutcome& outcome) {
    if (outcome.dropCommandKey) pendingKey.keyCode = IGNORED_KEY;
    if (outcome.playAgain) {
        pendingKey.autoPlayPending = true;
        PostKey('P', false);
    }
}

void PrepareTransportForLoadedSong() {
    PrepareTransportAfterLoad();
    pendingKey.externalContinue = false;
    pendingKey.songPositionReceived = false;
}
