// "+" and "-" on a column of the edited track's row in event edit mode.
// Apart from the editor's other commands: the model's column names and the
// screen's are two enumerations of one name.
#include "editors/editor_commands.h"
#include "editors/event_editor.h"
#include "editors/event_view.h"
#include "mpu/immediate_sends.h"
#include "shell/screen/boxes.h"
#include "shell/screen/track_table.h"
#include "song/track_edit.h"

namespace {
constexpr int REFUSAL_COLUMN = 8, REFUSAL_ROW = 17;
}  // namespace

void StepEditedTrackColumn(int column, bool plus) {
    if (eventEditor.editorClass == CLASS_CLOSED ||
        column < static_cast<int>(TrackColumn::CHANNEL) ||
        column > static_cast<int>(TrackColumn::TRANSPOSE))
        return;
    const int slot = eventEditor.editTrack;
    const TrackEditResult result = StepColumnValue(slot, static_cast<TrackColumn>(column), plus);
    if (IsTrackEditRefusal(result)) {
        if (const char* text = TrackEditRefusalText(result))
            ShowTimedMessage(REFUSAL_COLUMN, REFUSAL_ROW, text);
        return;
    }
    const TrackHeader* h = songModel.trackHeaders[slot];
    if (column == static_cast<int>(TrackColumn::PROGRAM) && h != nullptr)
        SendChannelProgram(h->channel);
    DrawTrackRows(1, 1);
    DrawNoteLabel();
}
