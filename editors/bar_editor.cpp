// The bar editor's commands: entering and leaving, the cell commands of
// group and block mode, the waste bin, the mode labels and the block's
// four fields.
#include "editors/bar_editor.h"

#include <algorithm>

#include "editors/bar_editor_screen.h"
#include "platform/video.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/main_screen.h"
#include "shell/screen/mouse_services.h"
#include "shell/screen/number_entry.h"
#include "shell/screen/text.h"
#include "shell/screen/track_table.h"
#include "song/bar_buffer.h"
#include "song/model.h"
#include "song/undo.h"
#include "transport/transport_commands.h"

// Turns pointer and key commands on the bar grid into song changes, and keeps in barEditor the
// state that the drawing code reads. While the editor is open one of groupMode and blockMode is
// set: group mode takes its source from the head of the bar buffer, block mode from
// barEditor.block. A command that changes the song makes its refusals first, then works between
// BeginUndoStep and EndUndoStep, and ShowChanges repaints afterwards. Commands receive tracks
// counted from 1 and turn them into slots counted from 0; the block stores slots, the buffer
// stores track numbers.
BarEditorState barEditor;

namespace {

// Mouse rows and columns of the editor's targets.
constexpr int BLOCK_FIELDS_TOP = 228, BLOCK_FIELDS_BOTTOM = 245;
// Both tables are indexed by BlockField, so element 0 is a filler for BLOCK_FIELD_NONE. The edges
// are inclusive and the zones do not overlap: x 224 still belongs to the start track, x 225 to the
// start bar.
constexpr int BLOCK_FIELD_RIGHT_EDGES[5] = {0, 224, 312, 512, 600};
constexpr int BLOCK_FIELD_LEFT_EDGES[5] = {0, 136, 225, 432, 513};
// Hit rows lie lower than the drawn ones because the mouse position is not the arrow's tip: the
// bin is painted from y 253 to 269 and hit from 260 to 277. The x offsets count from PanelBase, as
// the drawing does.
constexpr int BIN_HIT_X = 96, BIN_HIT_WIDTH = 20, BIN_HIT_TOP = 260, BIN_HIT_BOTTOM = 277;
constexpr int LABEL_HIT_TOP = 247, LABEL_HIT_BOTTOM = 255;
// The widths are the character counts of the two label texts, 16 and 7, so a changed label needs
// its count changed here as well.
constexpr int GROUP_LABEL_HIT_X = -62, GROUP_LABEL_WIDTH = 16 * CELL_WIDTH;
constexpr int BLOCK_LABEL_HIT_X = 70, BLOCK_LABEL_WIDTH = 7 * CELL_WIDTH;
// Where Left and Right put the pointer: the fields' x on the line's row.
constexpr int NEIGHBOUR_FIELD_X[5] = {0, 136, 254, 434, 514};
// Has to stay between BLOCK_FIELDS_TOP and BLOCK_FIELDS_BOTTOM, and the x values between their
// field's edges, or the hit test would not find the field the pointer was put on. For the start
// bar, 254 lies within 225 to 312.
constexpr int NEIGHBOUR_FIELD_Y = 240;
constexpr int ENTRY_ROW = 17;
constexpr uint32_t RELEASE_POLL_MS = 10;

// A track a block may hold.
bool Usable(int slot) {
    return HasTrack(slot) && !SlotLoops(slot) && !IsMixTrack(slot);
}

// The block's tracks exist and none of them loops or is a mix track; its
// bars run forwards.
bool BlockHolds(const BarBlock& b) {
    // Compares slots, not positions among existing tracks. The bars are checked only for order and
    // for starting at 1, so a block may reach past the end of a track; EmptyBlock clips for that.
    if (!Usable(b.startTrack) || !Usable(b.endTrack) || b.startTrack > b.endTrack) return false;
    if (b.startBar < 1 || b.startBar > b.endBar) return false;
    // NextTrack skips missing slots and gives a negative value after the last track, which ends
    // the walk.
    for (int slot = b.startTrack; slot >= 0 && slot <= b.endTrack; slot = NextTrack(slot))
        if (!Usable(slot)) return false;
    return true;
}

// The block as it is, or its first extent: bar 1 of the first track it may
// hold. False when no track may.
bool ReadyBlock() {
    // The stored block is checked again on each call, since a track in it may have been deleted or
    // set to loop after the block was chosen. A block that no longer holds is replaced by a new
    // first extent.
    if (barEditor.blockMade && BlockHolds(barEditor.block)) return true;
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        if (!Usable(slot)) continue;
        // The order is start track, start bar, end track, end bar, with tracks as slots from 0 and
        // bars from 1.
        barEditor.block = BarBlock{static_cast<uint16_t>(slot), 1, static_cast<uint16_t>(slot), 1};
        barEditor.blockMade = true;
        return true;
    }
    return false;
}

// Holds the command until no button is down, so that one press does not run into the next command.
// With no button pressed it returns after a single reading.
void WaitForButtonsReleased() {
    ReadMouse();
    while (mouseStatus.mouseButtons != 0) {
        PollDelay(RELEASE_POLL_MS);
        ReadMouse();
    }
}

// After the song changed: the play positions, the grid with the editor's
// marks, the head and the count.
void ShowChanges() {
    // The order matters from here on: the grid is repainted first and wipes the highlight and
    // markers, then the highlight goes on, then the markers over it.
    ForgetTrackPositions();
    DrawBarGrid();
    // The new grid no longer carries the rectangle, so the flag is cleared before
    // ShowBlockHighlight sets it again.
    barEditor.blockHighlighted = false;
    if (barEditor.blockMode) ShowBlockHighlight();
    DrawBufferMarkers();
    DrawBufferHead();
    // The count is written on the message line, which in block mode shows the block's four numbers
    // instead.
    if (barEditor.groupMode) DrawBufferCount();
}

// The head of the buffer when it still names a bar of a track; a head that
// does not is dropped.
bool HeadOfBuffer(BarRef& head) {
    // Stale entries are dropped one after another until a usable head turns up or the buffer is
    // empty. With heads for bar 12 of an 8-bar track and then bar 3 of it, the first is dropped
    // and the second returned. On false, the caller's head must not be used.
    while (songModel.barBufferCount > 0) {
        head = BufferHead();
        if (head.track >= 1 && head.bar >= 1 && head.bar <= SlotBarCount(head.track - 1))
            return true;
        DropBufferHead();
        DrawBufferCount();
        DrawBufferHead();
    }
    return false;
}

// Takes the head out of the buffer once its bar was used.
void DropHead(const BarRef& head) {
    // Repaints the plain grid cell; a cell scrolled out of view is left alone.
    DrawBufferMarker(head.track, head.bar, false);
    DropBufferedBar(head.track, head.bar);
}

// The refusals every cell command makes first; true when the cell's track
// may be worked on.
bool CellTrackAccepted(int slot) {
    if (!HasTrack(slot)) return false;
    if (SlotLoops(slot)) {
        ShowBarEditorRefusal(REFUSAL_LOOP_TRACK);
        return false;
    }
    if (IsMixTrack(slot)) {
        ShowBarEditorRefusal(REFUSAL_MIX_TRACK);
        return false;
    }
    return true;
}

// A cell that receives: an empty bar, or the one after the track's last.
bool Receives(int slot, uint16_t bar) {
    // In a track of 8 bars, bar 9 receives whatever BarHasEvents says of it, which lets a paste
    // lengthen the track by one bar.
    return BarHasEvents(slot, bar) == 0 || bar == SlotBarCount(slot) + 1;
}

// One key both collects and pastes, and the cell decides: a filled bar not yet buffered is
// collected, a receiving cell gets the head of the buffer. A filled bar that is already buffered
// falls through to the Receives test and nothing happens.
void GroupCellCommand(int track, uint16_t bar) {
    const int slot = track - 1;
    if (!CellTrackAccepted(slot)) return;
    if (BarHasEvents(slot, bar) == 1 && !BarBuffered(static_cast<uint16_t>(track), bar)) {
        // When the buffer does not take the bar, nothing is drawn and the command still ends here.
        if (BufferBar(static_cast<uint16_t>(track), bar)) {
            DrawBufferMarker(static_cast<uint16_t>(track), bar, true);
            DrawBufferCount();
            DrawBufferHead();
        }
        return;
    }
    BarRef head;
    if (!Receives(slot, bar) || !HeadOfBuffer(head)) return;
    // Signatures belong to bar positions and not to tracks, so source and target bar numbers are
    // enough for the comparison.
    if (!SameSignature(BarSignatureAt(head.bar), BarSignatureAt(bar))) {
        ShowGroupSignatureRefusal(true);
        return;
    }
    // A track of MAX_SONG_BARS bars still offers the cell after its last one, and that cell is
    // refused here.
    if (bar > MAX_SONG_BARS) {
        ShowTooManyBars();
        return;
    }
    ClearBarOperations();
    BeginUndoStep("TAKT KOPIEREN");
    // The head leaves the buffer only when the copy succeeded; after a failure it stays for
    // another attempt, while the undo step is closed in both cases.
    if (CopyBars(head.track, head.bar, track, bar, 1)) DropHead(head);
    EndUndoStep(true);
    ShowChanges();
}

// Works like the paste of GroupCellCommand but empties the source afterwards, and it never
// collects. A looping track, at either end, ends the command without a message.
void GroupMove(int track, uint16_t bar) {
    const int slot = track - 1;
    BarRef head;
    if (!HasTrack(slot) || !Receives(slot, bar) || SlotLoops(slot) || !HeadOfBuffer(head) ||
        SlotLoops(head.track - 1))
        return;
    if (IsMixTrack(slot)) {
        ShowBarEditorRefusal(REFUSAL_MIX_TRACK);
        return;
    }
    if (!SameSignature(BarSignatureAt(head.bar), BarSignatureAt(bar))) {
        ShowGroupSignatureRefusal(false);
        return;
    }
    if (bar > MAX_SONG_BARS) {
        ShowTooManyBars();
        return;
    }
    ClearBarOperations();
    BeginUndoStep("TAKT VERSCHIEBEN");
    if (CopyBars(head.track, head.bar, track, bar, 1)) {
        // EmptyBar takes the bar first and the track second, the reverse of CopyBars. The source
        // is emptied only after a successful copy, so a failure loses no events.
        EmptyBar(head.bar, head.track);
        DropHead(head);
    }
    EndUndoStep(true);
    ShowChanges();
    WaitForButtonsReleased();
}

// The block stays on its source after a copy, so the same block can be pasted again elsewhere.
void BlockCopy(int track, uint16_t bar) {
    const int slot = track - 1;
    if (!CellTrackAccepted(slot) || !Receives(slot, bar) || !ReadyBlock()) return;
    const TransferRefusal code = CheckBlockTransfer(barEditor.block, slot, bar, false);
    if (code != TRANSFER_ALLOWED) {
        ShowBlockRefusal(code, true);
        return;
    }
    // Comes after the check, so that a refused copy leaves the highlight standing.
    HideBlockHighlight();
    ClearBarOperations();
    BeginUndoStep("BLOCK KOPIEREN");
    CopyOrMoveBlock(barEditor.block, slot, bar, false);
    EndUndoStep(true);
    ShowChanges();
    WaitForButtonsReleased();
}

// The target cell may be filled as far as this function is concerned; CheckBlockTransfer decides
// on that. The bar may lie at most one past the track's end: 9 for a track of 8 bars, not 10.
void BlockMove(int track, uint16_t bar) {
    const int slot = track - 1;
    if (!HasTrack(slot) || bar > SlotBarCount(slot) + 1 || !ReadyBlock()) return;
    BarBlock& b = barEditor.block;
    const TransferRefusal code = CheckBlockTransfer(b, slot, bar, true);
    if (code != TRANSFER_ALLOWED) {
        ShowBlockRefusal(code, false);
        return;
    }
    int steps = 0;
    // Counts the existing tracks from start to end before the move. The distance in slots would be
    // wrong when slots are missing: with tracks in slots 0, 2 and 3, a block from 0 to 2 is one
    // step long.
    for (int s = b.startTrack; s >= 0 && s < b.endTrack; s = NextTrack(s)) ++steps;
    HideBlockHighlight();
    ClearBarOperations();
    BeginUndoStep("BLOCK VERSCHIEBEN");
    CopyOrMoveBlock(b, slot, bar, true);
    // The block follows its bars.
    int end = slot;
    // Walks the same number of existing tracks from the target, so the block of one step above,
    // moved to slot 2, ends in slot 3. The walk stops early when no further track exists.
    for (int i = 0; i < steps && NextTrack(end) >= 0; ++i) end = NextTrack(end);
    const int span = b.endBar - b.startBar;
    // The length in bars is kept: bars 5 to 8 moved to bar 1 give a span of 3 and the new extent 1
    // to 4. b refers to barEditor.block, so this changes the editor's state.
    b = BarBlock{static_cast<uint16_t>(slot), bar, static_cast<uint16_t>(end),
                 static_cast<uint16_t>(bar + span)};
    EndUndoStep(true);
    DrawBlockLine();
    ShowChanges();
    WaitForButtonsReleased();
}

// The block is made ready before the question, so the user is never asked about a block that does
// not exist. Any answer but 'J' leaves the song alone.
void EmptyBlock() {
    if (!ReadyBlock() || AskEmptyBlock() != 'J') return;
    const BarBlock& b = barEditor.block;
    ClearBarOperations();
    BeginUndoStep("BLOCK LEEREN");
    for (int slot = b.startTrack; slot >= 0 && slot <= b.endTrack; slot = NextTrack(slot)) {
        const uint16_t bars = SlotBarCount(slot);
        // Tracks of a block may differ in length, and one that ends before the block starts has
        // nothing to empty.
        if (bars < b.startBar) continue;
        const uint16_t last = std::min(b.endBar, bars);
        // The last argument is a number of bars. For a block of bars 3 to 6 in a track of 4 bars,
        // last is 4 and two bars are emptied.
        EmptyBars(slot + 1, b.startBar, static_cast<uint16_t>(last - b.startBar + 1));
    }
    EndUndoStep(true);
    ShowChanges();
}

// The grid shows the block's start track.
void BringStartTrackIntoView() {
    // Row 1 shows the slot numbered firstVisibleTrack: with 4 there, slot 4 gives row 1 and slot 3
    // gives row 0, out of sight.
    const int row = barEditor.block.startTrack + 1 - mainScreen.firstVisibleTrack;
    if (row >= 1 && row <= TRACK_ROWS) return;
    // The track rows and the grid share this scroll position, so both are drawn again, and then
    // the markers that the grid wiped.
    mainScreen.firstVisibleTrack = 0;
    DrawTrackRows(1, TRACK_ROWS);
    DrawBarGrid();
    DrawBufferMarkers();
}

// Steps from slot over existing tracks; -1 when none is left.
int StepTrack(int slot, bool forwards) {
    return forwards ? NextTrack(slot) : PreviousTrack(slot);
}

// The next or previous track with at least `bars` bars.
int StepTrackReaching(int slot, bool forwards, uint16_t bars) {
    // Tracks too short to contain the wanted bar are passed over, so the result can be several
    // tracks away, or negative when none is long enough.
    int t = StepTrack(slot, forwards);
    while (t >= 0 && SlotBarCount(t) < bars) t = StepTrack(t, forwards);
    return t;
}

// The block after a step of one field, or the block as it was.
BarBlock SteppedBlock(BarBlock b, int field, bool plus) {
    switch (field) {
        case BLOCK_FIELD_START_TRACK:
            // A block of one track moves as a whole: start and end change together. With bars 5 to
            // 8 chosen, plus goes to the next track that has at least 5 bars.
            if (b.startTrack == b.endTrack) {
                if (plus ? b.startTrack >= songModel.highestTrack : b.startTrack == 0) break;
                const int t = StepTrackReaching(b.startTrack, plus, b.startBar);
                if (Usable(t)) b.startTrack = b.endTrack = static_cast<uint16_t>(t);
            } else if (plus) {
                // In a block of several tracks only the start moves, and no further than the end
                // track.
                const int t = StepTrackReaching(b.startTrack, true, b.startBar);
                if (Usable(t) && t <= b.endTrack) b.startTrack = static_cast<uint16_t>(t);
            } else if (b.startTrack > 0) {
                const int t = PreviousTrack(b.startTrack);
                if (Usable(t)) b.startTrack = static_cast<uint16_t>(t);
            }
            break;
        case BLOCK_FIELD_END_TRACK:
            if (plus && b.endTrack < songModel.highestTrack) {
                const int t = NextTrack(b.endTrack);
                if (Usable(t)) b.endTrack = static_cast<uint16_t>(t);
            } else if (!plus && b.startTrack < b.endTrack) {
                const int t = PreviousTrack(b.endTrack);
                // The end may come back to the start track but not pass it, which leaves a block
                // of one track.
                if (Usable(t) && t >= b.startTrack) b.endTrack = static_cast<uint16_t>(t);
            }
            break;
        case BLOCK_FIELD_START_BAR:
            if (plus && b.startBar < b.endBar) ++b.startBar;
            if (!plus && b.startBar > 1) --b.startBar;
            break;
        case BLOCK_FIELD_END_BAR:
            // The start track's length sets the limit for the end bar, whichever tracks the block
            // spans.
            if (plus && b.endBar < SlotBarCount(b.startTrack)) ++b.endBar;
            if (!plus && b.startBar < b.endBar) --b.endBar;
            break;
        default:
            break;
    }
    return b;
}

bool SameBlock(const BarBlock& a, const BarBlock& b) {
    return a.startTrack == b.startTrack && a.endTrack == b.endTrack && a.startBar == b.startBar &&
           a.endBar == b.endBar;
}

// A new block drawn: the highlight hidden over the old one, shown over the new.
void ApplyBlock(const BarBlock& changed) {
    // An unchanged block is not redrawn, so a step that hit its limit causes no flicker.
    if (SameBlock(changed, barEditor.block)) return;
    // Hiding works out the rectangle from barEditor.block, so it must run before the assignment;
    // afterwards it would erase at the new place and leave the old highlight standing.
    HideBlockHighlight();
    barEditor.block = changed;
    BringStartTrackIntoView();
    DrawBlockLine();
    ShowBlockHighlight();
}

// No LOOP or mix track lies between the two tracks, both included.
bool TracksBetweenUsable(int from, int to) {
    // The keyed track may lie on either side of the present one, so the two are put in ascending
    // order for the walk.
    if (from > to) std::swap(from, to);
    for (int slot = from; slot >= 0 && slot <= to; slot = NextTrack(slot))
        if (!Usable(slot)) return false;
    return true;
}

}  // namespace

// Reports NONE while the editor is closed. Coordinates are taken as they are on the screen, while
// the panel's targets move with PanelBase.
BarEditorHit BarEditorHitTest(int x, int y) {
    BarEditorHit hit;
    if (!barEditor.barEditorOpen) return hit;
    const int base = PanelBase();
    if (barEditor.blockMode && y >= BLOCK_FIELDS_TOP && y <= BLOCK_FIELDS_BOTTOM) {
        for (uint8_t field = BLOCK_FIELD_START_TRACK; field <= BLOCK_FIELD_END_BAR; ++field) {
            if (x >= BLOCK_FIELD_LEFT_EDGES[field] && x <= BLOCK_FIELD_RIGHT_EDGES[field]) {
                hit.target = BarEditorTarget::BLOCK_FIELD;
                hit.blockField = field;
            }
        }
        // In block mode the whole band of the block line ends here, so a point between two fields
        // reports no target.
        return hit;
    }
    if (x >= base + BIN_HIT_X && x <= base + BIN_HIT_X + BIN_HIT_WIDTH && y >= BIN_HIT_TOP &&
        y <= BIN_HIT_BOTTOM) {
        hit.target = BarEditorTarget::WASTE_BIN;
    } else if (y >= LABEL_HIT_TOP && y <= LABEL_HIT_BOTTOM) {
        const int group = base + GROUP_LABEL_HIT_X, block = base + BLOCK_LABEL_HIT_X;
        if (x >= group && x < group + GROUP_LABEL_WIDTH) hit.target = BarEditorTarget::GROUP_LABEL;
        if (x >= block && x < block + BLOCK_LABEL_WIDTH) hit.target = BarEditorTarget::BLOCK_LABEL;
    }
    return hit;
}

void ShowSelectedBlockField(uint8_t field) {
    // Outside block mode the request becomes NONE, so no number is painted over the group line.
    // DrawBlockNumber ignores NONE, which lets the old and new field be passed on without a test.
    if (!barEditor.barEditorOpen || !barEditor.blockMode) field = BLOCK_FIELD_NONE;
    if (field == barEditor.shownBlockField) return;
    HideMouse();
    DrawBlockNumber(barEditor.shownBlockField, false);
    barEditor.shownBlockField = field;
    DrawBlockNumber(field, true);
    ShowMouse();
}

void EnterBarEditor() {
    barEditor.barEditorOpen = true;
    barEditor.groupMode = true;
    // The block itself and blockMade are kept from an earlier visit; ReadyBlock checks them when
    // block mode is chosen.
    barEditor.blockMode = false;
    barEditor.blockHighlighted = false;
    barEditor.shownBlockField = BLOCK_FIELD_NONE;
    DrawEditorLine();
    DrawEditorPanel();
    DrawBufferMarkers();
}

void LeaveBarEditor() {
    // The highlight goes first, while the block and the scroll position still match what was
    // drawn.
    if (barEditor.blockMode) HideBlockHighlight();
    ClearMessageLine(false);
    ClearEditorPanel();
    // The bar-count row takes the panel's place again, so it can be drawn only after the panel was
    // cleared.
    DrawBarCountRow();
    barEditor.barEditorOpen = false;
    barEditor.blockMode = false;
    barEditor.shownBlockField = BLOCK_FIELD_NONE;
    DrawTrackRows(1, TRACK_ROWS);
    DrawBarGrid();
    ShowBarMarker(transportPanel.barCounter);
}

void BarEditorCellCommand(int track, int bar) {
    // The upper limit guards the conversion to 16 bits below, where bar 65537 would become bar 1.
    if (!barEditor.barEditorOpen || bar < 1 || bar > 0xFFFF) return;
    if (barEditor.groupMode)
        GroupCellCommand(track, static_cast<uint16_t>(bar));
    else
        BlockCopy(track, static_cast<uint16_t>(bar));
}

void BarEditorSecondaryClick(int track, int bar) {
    if (!barEditor.barEditorOpen || bar < 1 || bar > 0xFFFF) return;
    if (barEditor.groupMode)
        GroupMove(track, static_cast<uint16_t>(bar));
    else
        BlockMove(track, static_cast<uint16_t>(bar));
}

// In group mode a primary click takes the head out of the buffer and leaves the song as it is; a
// secondary click also empties the bar. In block mode only the secondary click acts, and it asks
// first.
void BarEditorBinClick(bool primary) {
    if (!barEditor.barEditorOpen) return;
    if (!barEditor.groupMode) {
        if (!primary) EmptyBlock();
        WaitForButtonsReleased();
        return;
    }
    BarRef head;
    if (!HeadOfBuffer(head) || SlotLoops(head.track - 1)) return;
    if (primary) {
        DropHead(head);
        DrawBufferCount();
        DrawBufferHead();
    } else {
        ClearBarOperations();
        BeginUndoStep("TAKT LEEREN");
        EmptyBar(head.bar, head.track);
        DropHead(head);
        EndUndoStep(true);
        // Draws the count and head too, which the primary branch has to do itself.
        ShowChanges();
    }
    WaitForButtonsReleased();
}

void ChooseBarEditorMode(bool group) {
    if (!barEditor.barEditorOpen || group == barEditor.groupMode) return;
    if (group) {
        HideBlockHighlight();
        barEditor.groupMode = true;
        barEditor.blockMode = false;
        // Without this, a field selected in block mode would still count as shown when block mode
        // is chosen again.
        barEditor.shownBlockField = BLOCK_FIELD_NONE;
        DrawEditorLine();
    } else {
        // When no track may hold a block, the editor stays in group mode and nothing is drawn.
        if (!ReadyBlock()) return;
        barEditor.groupMode = false;
        barEditor.blockMode = true;
        DrawBlockLine();
        ShowBlockHighlight();
    }
    DrawEditorPanel();
}

void StepBlockField(int field, bool plus) {
    if (!barEditor.barEditorOpen || !barEditor.blockMode || !ReadyBlock()) return;
    ApplyBlock(SteppedBlock(barEditor.block, field, plus));
}

// Typed tracks count from 1 and are turned into slots. A value that breaks a rule of its field
// leaves the block as it was, without a message.
void KeyInBlockField(int field) {
    if (!barEditor.barEditorOpen || !barEditor.blockMode || !ReadyBlock()) return;
    if (field < BLOCK_FIELD_START_TRACK || field > BLOCK_FIELD_END_BAR) return;
    const BarBlock b = barEditor.block;
    int maximum = 1;
    switch (field) {
        case BLOCK_FIELD_START_TRACK:
            // The limits passed to EnterNumber keep the start from passing the end: with an end
            // track in slot 4, the largest start track is 5.
            maximum = b.endTrack + 1;
            break;
        case BLOCK_FIELD_START_BAR:
            maximum = b.endBar;
            break;
        case BLOCK_FIELD_END_TRACK:
            maximum = songModel.highestTrack + 1;
            break;
        default:
            maximum = std::max<int>(SlotBarCount(b.startTrack), 1);
            break;
    }
    const int colour =
        screenLayout.colourScreen ? SchemeColour(SCHEME_HIGHLIGHTED_VALUE) : PromptColour();
    const int column = BLOCK_FIELD_COLUMNS[field];
    SetFillStyle(FILL_SOLID, colour);
    Bar(CellX(column) - 1, MESSAGE_LINE_Y - 3, CellX(column) + 3 * CELL_WIDTH, MESSAGE_LINE_Y + 8);
    int value = 0;
    bool accepted = false;
    EnterNumber(column, ENTRY_ROW, value, true, maximum, accepted, colour);
    BarBlock changed = b;
    if (accepted && value >= 1) {
        const int slot = value - 1;
        switch (field) {
            case BLOCK_FIELD_START_TRACK:
                if (Usable(slot) && TracksBetweenUsable(b.startTrack, slot))
                    changed.startTrack = static_cast<uint16_t>(slot);
                break;
            case BLOCK_FIELD_START_BAR:
                changed.startBar = static_cast<uint16_t>(value);
                break;
            case BLOCK_FIELD_END_TRACK:
                if (slot >= b.startTrack && Usable(slot) && SlotBarCount(slot) >= b.startBar &&
                    TracksBetweenUsable(b.endTrack, slot))
                    changed.endTrack = static_cast<uint16_t>(slot);
                break;
            default:
                if (value >= b.startBar) changed.endBar = static_cast<uint16_t>(value);
                break;
        }
    }
    // Needed even when nothing changed, since ApplyBlock then returns at once and the entry box
    // would stay on the line.
    DrawBlockLine();
    ApplyBlock(changed);
}

void MoveToNeighbourBlockField(int field, bool right) {
    if (!barEditor.barEditorOpen || !barEditor.blockMode) return;
    // The fields do not wrap round: right from the end bar gives 5 and left from the start track
    // gives 0, and both are refused below.
    const int target = field + (right ? 1 : -1);
    if (field < BLOCK_FIELD_START_TRACK || field > BLOCK_FIELD_END_BAR ||
        target < BLOCK_FIELD_START_TRACK || target > BLOCK_FIELD_END_BAR)
        return;
    SetMousePosition(NEIGHBOUR_FIELD_X[target], NEIGHBOUR_FIELD_Y);
}

void BarEditorLocate(bool toEnd) {
    if (!barEditor.barEditorOpen) return;
    if (toEnd && songModel.loopCount > 0) {
        ShowBarEditorRefusal(REFUSAL_F2_WITH_LOOP);
        return;
    }
    // The erasing uses the present scroll position, so it has to happen before a locate can change
    // what the grid shows. RestoreBarEditorScreen brings the highlight back.
    HideBlockHighlight();
    if (toEnd)
        LocateToEnd();
    else
        LocateToStart();
    RestoreBarEditorScreen();
}

void RestoreBarEditorScreen() {
    if (!barEditor.barEditorOpen) return;
    if (barEditor.groupMode)
        DrawEditorLine();
    else
        DrawBlockLine();
    DrawEditorPanel();
    DrawBarGrid();
    // The grid was just drawn without the rectangle, so the flag must not claim that it is there.
    barEditor.blockHighlighted = false;
    if (barEditor.blockMode) ShowBlockHighlight();
    DrawBufferMarkers();
}
