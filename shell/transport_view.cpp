// The keys of a run that are not the transport's own go to the track or the
// pattern under the pointer; the mouse is polled as the main loop does.
#include "shell/transport_view.h"

#include "library/library_commands.h"
#include "platform/keyboard.h"
#include "shell/command_state.h"
#include "shell/mouse_dispatch.h"
#include "shell/track_commands.h"
#include "song/model.h"
#include "transport/transport.h"

namespace {

constexpr uint8_t IGNORED_KEY = 0xFF;         // a key code no command row takes
constexpr uint8_t SCAN_KEY_IN = SCAN_F1 + 4;  // F5
constexpr int POINTER_PROGRAM = 3;            // the PROG column of the track table

bool PollClick(bool& extended, uint8_t& key) {
    TakeDispatcherNews();
    pendingKey.keyAvailable = false;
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

bool PointerOnExistingTrack() {
    const PointerContext& p = pointerContext;
    return p.pointerTransportField == 0 && p.pointerColumn != 0 && p.pointerTrackRow != 0 &&
           p.pointerTrackRow <= MAX_TRACKS &&
           songModel.trackHeaders[p.pointerTrackRow - 1] != nullptr;
}

// F5: the program entry of the track or the pattern under the pointer; a
// digit; + or - on a column of the track table.
void ItemKey(bool extended, uint8_t key) {
    const PointerContext& p = pointerContext;
    if (extended) {
        if (key != SCAN_KEY_IN || p.pointerColumn != POINTER_PROGRAM) return;
        if (songModel.patternMode && p.pointerTransportField == 0)
            KeyInPatternColumn(POINTER_PROGRAM);
        else if (!songModel.patternMode && PointerOnExistingTrack())
            KeyInTrackColumn(p.pointerTrackRow, POINTER_PROGRAM);
        return;
    }
    if (key >= '0' && key <= '9') {
        TrackDigitKey(key - '0');
        return;
    }
    if (key != '+' && key != '-') return;
    const bool plus = key == '+';
    if (songModel.patternMode && p.pointerTransportField == 0 && p.pointerColumn != 0) {
        StepPatternColumn(p.pointerColumn, plus);
    } else if (!songModel.patternMode && PointerOnExistingTrack()) {
        StepTrackColumn(p.pointerTrackRow, p.pointerColumn, plus);
    }
}

}  // namespace

TransportView ShellTransportView() {
    TransportView view;
    view.pollClick = PollClick;
    view.pointerField = PointerField;
    view.itemKey = ItemKey;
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
