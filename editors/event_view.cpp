// Drawing event edit mode: the note grid with its boxes, the keyboard, the
// value graph, the controller table, the parameter view and the panel.
#include "editors/event_view.h"

#include <algorithm>
#include <cstdio>

#include "platform/video.h"
#include "shell/screen/boxes.h"
#include "shell/screen/controller_names.h"
#include "shell/screen/layout.h"
#include "shell/screen/main_screen.h"
#include "shell/screen/small_font.h"
#include "shell/screen/text.h"
#include "shell/screen/track_table.h"
#include "song/model.h"
#include "song/time_math.h"

namespace {

// Indexed by key % 12, like BLACK_KEY below. Each name is two characters wide, so the octave digit
// printed after it starts in the same place for natural and sharp notes.
constexpr const char* NOTE_NAMES[12] = {"C ", "C#", "D ", "D#", "E ", "F ",
                                        "F#", "G ", "G#", "A ", "A#", "B "};
constexpr bool BLACK_KEY[12] = {false, true,  false, true,  false, false,
                                true,  false, true,  false, true,  false};
// Indexed by the editor class minus one, since the classes in the list count from 1. A change of
// order here must follow the class numbers.
constexpr const char* CLASS_NAMES[EDITOR_CLASSES] = {"NOTES",       "PROG. CHANGE", "SYS. EX",
                                                     "CONTROL CH.", "CH. A.TOUCH",  "PITCH BEND"};

// The panel's rows.
constexpr int CLASS_ROW_TOP = 42, CLASS_ROW_STEP = 12, CLASS_ROW_HEIGHT = 10;
constexpr int CHORD_ROW_Y = 118;
// These positions and sizes are shared by the drawing functions and by EventEditorHitTest, so a
// control that moves here takes its click area with it.
constexpr int VELOCITY_FIELD_TOP = 132, LENGTH_FIELD_TOP = 148, FIELD_HEIGHT = 12;
constexpr int VELOCITY_FIELD_WIDTH = 40, LENGTH_FIELD_WIDTH = 64;
// The step is wider than the box by 4 pixels. The hit test rejects that gap, so a click between
// two arrows does nothing.
constexpr int ARROWS_TOP = 166, ARROW_HEIGHT = 14, ARROW_WIDTH = 22, ARROW_STEP = 26;
constexpr int BIN_TOP = 186, BIN_HEIGHT = 18, BIN_WIDTH = 20;
constexpr int NOTE_LABEL_X = 40, NOTE_LABEL_Y = 193;
constexpr int MARKER_Y[2] = {212, 222};
constexpr int RANGE_LABEL_X = 96;
constexpr int RULER_Y = 204;
constexpr int TEXT_INSET_Y = 3;
// The arrows from left to right: their panel fields and their signs.
constexpr uint8_t ARROW_FIELDS[4] = {FIELD_LEFT, FIELD_RIGHT, FIELD_UP, FIELD_DOWN};
// Same order as ARROW_FIELDS: DrawArrows takes the sign and the hit test takes the field by the
// same index.
constexpr const char* ARROW_SIGNS[4] = {"<", ">", "^", "v"};
// The controller table.
constexpr int TABLE_TITLE_DX = 197, TABLE_TITLE_Y = 60, TABLE_RULE_Y = 65, TABLE_RULE_DX = 317;
constexpr int TABLE_ROW_LABEL_DX = 119, TABLE_FIRST_ROW_Y = 100, TABLE_ROW_STEP = 10;
constexpr int TABLE_COLUMN_LABEL_Y = 80, TABLE_FIRST_COLUMN_DX = 143, TABLE_COLUMN_STEP = 18;
// 13 columns of 10 give 130 cells. Cells with a number from MIDI_CONTROLLERS up are left blank
// when drawing and give no hit.
constexpr int TABLE_ROWS = 10, TABLE_COLUMNS = 13;
// The parameter view.
constexpr int PARAMETER_HEAD_Y = 62, PARAMETER_FIRST_Y = 80, PARAMETER_STEP = 12;
// Distances from gridLeft to the texts. Each box starts 3 pixels to the left of its text and is
// 100 wide, which is where the -3 and +97 of the hit test come from.
constexpr int MAKER_COLUMN_DX = 40, PARAMETER_COLUMN_DX = 240;
constexpr int CONTROLLER_LINE_COLUMN = 34;

// A read-only view of the state: the drawing code here cannot change the editor through it.
const EventEditorState& E() {
    return eventEditor;
}

int Ink() {
    return TextColour();
}
int Paper() {
    return BackgroundColour();
}
bool Colours() {
    return screenLayout.colourScreen;
}
// Roles of the colour scheme for the editor's parts (fixed by the scheme on
// a colour screen; the text colour on the others).
int RoleColour(SchemeEntry entry) {
    return Colours() ? SchemeColour(entry) : Ink();
}
constexpr SchemeEntry SCHEME_BLACK_KEY_ROW = SCHEME_PANEL_FRAME;
constexpr SchemeEntry SCHEME_BEAT_LINE = SCHEME_GRID_FILL;
constexpr SchemeEntry SCHEME_NOTE_BOX = SCHEME_ACCENT_BLUE;
constexpr SchemeEntry SCHEME_GRABBED = SCHEME_HIGHLIGHTED_VALUE;
constexpr SchemeEntry SCHEME_VALUE_LINE = SCHEME_ACCENT_GREEN;
constexpr SchemeEntry SCHEME_BEYOND = SCHEME_WIND_COUNTER_FILL;

// Both corners belong to the filled area, which is why callers pass left + width - 1. The fill
// style is set again on every call, so the hatching of DrawBeyondTrack does not carry over into
// later fills.
void Fill(int left, int top, int right, int bottom, int colour) {
    SetFillStyle(FILL_SOLID, colour);
    Bar(left, top, right, bottom);
}

void Frame(int left, int top, int right, int bottom) {
    SetColour(Ink());
    Rectangle(left, top, right, bottom);
}

// The last column that belongs to the view, not the one after it: with gridLeft 32 this is 32 +
// 480 - 1 = 511.
int ViewRight() {
    return E().gridLeft + VIEW_TICKS - 1;
}

// Ticks of one beat in the given bar, from the denominator in force there. A bar without a
// signature node takes the engine's beat unit.
int BeatTicksOf(uint16_t bar) {
    const SignatureNode* s = SignatureAtBar(bar);
    const uint8_t unit = s != nullptr ? s->denominator : engineSettings.beatUnit;
    const uint32_t ticks = TicksPerBeat(unit, TimebaseTicks());
    // The result is used as a divisor in DrawTimeLines, so zero is replaced by the width of the
    // view.
    return ticks == 0 ? VIEW_TICKS : static_cast<int>(ticks);
}

// The lines of bars and beats over the view, and the ruler below it.
void DrawTimeLines(int top, int bottom, bool ruler) {
    // Walks the view one tick per column and carries the bar along, because bar and beat lengths
    // may change inside the window.
    BarTick p{E().windowStartBar, E().windowStartTick};
    uint32_t barLength = BarLengthTicks(p.bar);
    int beatTicks = BeatTicksOf(p.bar);
    for (int column = 0; column < E().visibleWidth; ++column) {
        // A bar length of zero never ends the bar; the tick then just counts on. One subtraction
        // per column is enough, since the tick grows by one each time, provided the window starts
        // inside its bar.
        if (p.tick >= barLength && barLength != 0) {
            p.tick -= barLength;
            ++p.bar;
            barLength = BarLengthTicks(p.bar);
            beatTicks = BeatTicksOf(p.bar);
        }
        const int x = E().gridLeft + column;
        if (p.tick % static_cast<uint32_t>(beatTicks) == 0) {
            const bool barLine = p.tick == 0;
            SetColour(Ink());
            if (barLine) {
                Line(x, top, x, bottom);
            } else {
                // Every second pixel only, so a beat stays lighter than the solid bar line, also
                // on screens where both have the text colour.
                for (int y = top; y <= bottom; y += 2) PutPixel(x, y, RoleColour(SCHEME_BEAT_LINE));
            }
            if (ruler) {
                char text[12];
                // Bar and beat, both counted from 1: with 96 ticks per beat, tick 192 of bar 5
                // gives 192 / 96 + 1 = 3, shown as "5.3".
                std::snprintf(text, sizeof text, "%u.%u", p.bar,
                              static_cast<unsigned>(p.tick / static_cast<uint32_t>(beatTicks)) + 1);
                DrawSmallText(x + 1, RULER_Y, 1, text, Ink());
            }
        }
        ++p.tick;
    }
}

// Beyond the track's end the view has no ticks.
void DrawBeyondTrack(int top, int bottom) {
    // A full-width view has nothing to cover.
    if (E().visibleWidth >= VIEW_TICKS) return;
    const int left = E().gridLeft + E().visibleWidth;
    if (Colours()) {
        Fill(left, top, ViewRight(), bottom, SchemeColour(SCHEME_BEYOND));
    } else {
        // Without colours the missing part is hatched, as a plain fill would look like either
        // empty grid or a note.
        SetFillStyle(FILL_LTSLASH, Ink());
        Bar(left, top, ViewRight(), bottom);
    }
}

// Painted from back to front: ground, rows of the black keys, time lines, the part beyond the
// track, frame, and the note boxes last. Another order would let the lines cut through the notes
// or the ground wipe them.
void DrawNoteGrid() {
    const int top = GridTop(), bottom = GridBottom();
    Fill(E().gridLeft, top, ViewRight(), bottom, Paper());
    for (int row = 0; row < E().rowCount; ++row) {
        const int key = E().baseNote + row;
        // The range check keeps rows above the highest note unshaded. Without colours the rows get
        // no shading, since RoleColour would fill them with the text colour and hide the notes.
        if (key <= MIDI_HIGHEST_NOTE && BLACK_KEY[key % 12] && Colours())
            Fill(E().gridLeft, RowTop(row), ViewRight(), RowTop(row) + RowHeight() - 1,
                 SchemeColour(SCHEME_BLACK_KEY_ROW));
    }
    // The expanded grid is drawn without the ruler texts.
    DrawTimeLines(top, bottom, !E().expandedView);
    DrawBeyondTrack(top, bottom);
    Frame(E().gridLeft - 1, top - 1, ViewRight() + 1, bottom + 1);
    for (int k = 0; k < E().noteBoxCount; ++k) {
        const NoteBox& box = E().noteBoxes[k];
        // The grabbed note is recognised by start, key and channel, not by its index, so the grab
        // survives a rebuild of the box list. Two boxes equal in all three are both drawn as
        // grabbed.
        const bool grabbed = E().grabbed && box.note.startTick == E().grabbedNote.startTick &&
                             box.note.key == E().grabbedNote.key &&
                             box.note.channel == E().grabbedNote.channel;
        DrawNoteBox(box, grabbed);
    }
}

// Clears the whole strip left of the view before drawing, so it also removes the pointer mark that
// DrawReadout puts beside the scale.
void DrawValueScale() {
    Fill(0, VIEW_TOP, E().gridLeft - 2, VIEW_BOTTOM, Paper());
    const int marks[3] = {0, 64, 127};
    for (int v : marks) {
        // One line per value, upwards from the base: the mark for 64 sits 64 lines above
        // GRAPH_BASE_Y. DrawValueLine and the hit test use the same mapping.
        const int y = GRAPH_BASE_Y - v;
        SetColour(Ink());
        Line(E().gridLeft - 5, y, E().gridLeft - 2, y);
        DrawSmallNumber(2, y - 2, 1, v, 3, Ink());
    }
}

void DrawValueGraph() {
    // The frame leaves 16 lines of headroom above the line of value 127. They are part of the
    // picture but not of the click area.
    const int top = GRAPH_TOP_Y - 16, bottom = GRAPH_BASE_Y;
    Fill(E().gridLeft, top, ViewRight(), bottom, Paper());
    DrawTimeLines(top, bottom, true);
    DrawBeyondTrack(top, bottom);
    Frame(E().gridLeft - 1, top - 1, ViewRight() + 1, bottom + 1);
    // A negative entry means that the column has nothing to show; zero is a real value and still
    // draws one pixel on the base line.
    for (int column = 0; column < E().visibleWidth; ++column)
        if (E().values[column] >= 0) DrawValueLine(column, E().values[column]);
    DrawValueScale();
}

// A highlighted box: the grab's colour, or inverse on the other screens.
void DrawPanelBox(int left, int top, int width, int height, bool highlighted) {
    const int right = left + width - 1, bottom = top + height - 1;
    // Without colours a highlighted box is filled with the text colour, so its text has to come
    // from TextIn with the same flag or it would be invisible.
    const int fill = !highlighted ? Paper() : Colours() ? SchemeColour(SCHEME_GRABBED) : Ink();
    Fill(left, top, right, bottom, fill);
    Frame(left, top, right, bottom);
}

int TextIn(bool highlighted) {
    return highlighted ? Paper() : Ink();
}

void DrawArrows() {
    const int left = PanelLeft() + 2;
    for (int k = 0; k < 4; ++k) {
        const int x = left + k * ARROW_STEP;
        DrawPanelBox(x, ARROWS_TOP, ARROW_WIDTH, ARROW_HEIGHT, false);
        DrawSmallText(x + 8, ARROWS_TOP + 5, 1, ARROW_SIGNS[k], Ink());
    }
}

// The fill covers both end lines, so the bin is 21 by 19 pixels; the hit test adds 1 to the width
// and height for the same reason.
void DrawWasteBin() {
    const int x = PanelLeft() + 2, y = BIN_TOP;
    Fill(x, y, x + BIN_WIDTH, y + BIN_HEIGHT, Paper());
    SetColour(Ink());
    Line(x + 2, y + 3, x + BIN_WIDTH - 2, y + 3);  // the lid
    Line(x + 7, y + 1, x + BIN_WIDTH - 7, y + 1);
    Rectangle(x + 4, y + 5, x + BIN_WIDTH - 4, y + BIN_HEIGHT);
    for (int k = x + 8; k < x + BIN_WIDTH - 5; k += 4) Line(k, y + 7, k, y + BIN_HEIGHT - 2);
}

// Stands in place of the class list while the expanded view is shown. The hit test reports no
// class there, so these rows do not react as the list does.
void DrawExpandedTabs() {
    const int left = PanelLeft() + 2;
    DrawPanelBox(left, CLASS_ROW_TOP, 36, CLASS_ROW_HEIGHT, true);
    DrawSmallText(left + 3, CLASS_ROW_TOP + TEXT_INSET_Y, 1, "NOTES", TextIn(true));
    DrawPanelBox(left, CLASS_ROW_TOP + CLASS_ROW_STEP, 90, CLASS_ROW_HEIGHT, false);
    DrawSmallText(left + 3, CLASS_ROW_TOP + CLASS_ROW_STEP + TEXT_INSET_Y, 1, "GROUP OF NOTES",
                  Ink());
    const int filterY = CLASS_ROW_TOP + 2 * CLASS_ROW_STEP + TEXT_INSET_Y;
    const int x = DrawSmallText(left + 3, filterY, 1, "FILTER ", Ink());
    DrawSmallText(x, filterY, 1, "OFF", Ink());
}

void DrawExpandedRangeLabels() {
    char text[8];
    const int x = PanelLeft() + RANGE_LABEL_X;
    // Octave number of the top row. With base note 36 the top row is 36 + 49 - 1 = 84, and 84 / 12
    // - 1 gives "C6"; the bottom row gives 36 / 12 - 1, "C2".
    std::snprintf(text, sizeof text, "C%d", (E().baseNote + EXPANDED_ROWS - 1) / 12 - 1);
    DrawSmallText(x, RowTop(EXPANDED_ROWS - 1) + 1, 1, text, Ink());
    std::snprintf(text, sizeof text, "C%d", E().baseNote / 12 - 1);
    DrawSmallText(x, RowTop(0) - 2, 1, text, Ink());
}

}  // namespace

// Depends on expandedView, as RowTop does, while GridTop also reads rowCount. Both fields must be
// switched together before anything is drawn or hit-tested.
int RowHeight() {
    return E().expandedView ? EXPANDED_ROW_HEIGHT : NORMAL_ROW_HEIGHT;
}

int RowTop(int row) {
    const int bottom = E().expandedView ? EXPANDED_GRID_BOTTOM : NORMAL_GRID_BOTTOM;
    return bottom - (row + 1) * RowHeight() + 1;
}

int GridTop() {
    return RowTop(E().rowCount - 1);
}

// The last line of row 0, counted as part of the grid.
int GridBottom() {
    return RowTop(0) + RowHeight() - 1;
}

// Leaves room between the view's last column and the panel for the right side of the frame:
// gridLeft 32 puts the frame at 512 and the panel at 516.
int PanelLeft() {
    return E().gridLeft + VIEW_TICKS + 4;
}

void ClearEditorArea() {
    Fill(0, VIEW_TOP, screenLayout.screenWidth - 1, VIEW_BOTTOM, Paper());
}

// Draws one box from its clipped column, width and row, without clearing what was there before. A
// note that moves or shrinks needs its old place repainted first.
void DrawNoteBox(const NoteBox& box, bool grabbed) {
    const int left = E().gridLeft + box.x;
    // A box of width zero still gets one pixel, so a very short note stays visible.
    const int right = left + (box.width > 0 ? box.width : 1) - 1;
    const int top = RowTop(box.row) + (E().expandedView ? 0 : 1);
    const int bottom = RowTop(box.row) + RowHeight() - (E().expandedView ? 2 : 2);
    if (Colours()) {
        Fill(left, top, right, bottom, SchemeColour(grabbed ? SCHEME_GRABBED : SCHEME_NOTE_BOX));
    } else if (grabbed) {
        // Without colours the grabbed note is an outline and the others are solid, which keeps
        // them apart.
        Fill(left, top, right, bottom, Paper());
        Frame(left, top, right, bottom);
    } else {
        Fill(left, top, right, bottom, Ink());
    }
    // The velocity is printed in the normal view alone, and not for notes that began before the
    // view's first bar, whose boxes show just their tail.
    if (!E().expandedView && box.note.startTick >= TrackTickOf({E().windowStartBar, 0}) &&
        box.x >= 0) {
        // The digit takes the colour that contrasts with the box fill chosen above, so the two
        // choices must change together.
        const int text = Colours() ? (grabbed ? Paper() : Ink()) : (grabbed ? Ink() : Paper());
        DrawSmallNumber(left + 1, top + 3, 1, box.note.velocity, 1, text);
    }
}

// Rows line up with those of the grid because both take their place from RowTop and their key from
// baseNote + row.
void DrawKeyboard() {
    const int right = E().gridLeft - 2;
    Fill(0, VIEW_TOP, right, VIEW_BOTTOM, Paper());
    const int white = Colours() ? Ink() : Paper(), black = Colours() ? Paper() : Ink();
    for (int row = 0; row < E().rowCount; ++row) {
        const int key = E().baseNote + row;
        const int top = RowTop(row), bottom = top + RowHeight() - 1;
        // Keys above the highest note are drawn as white ones.
        const bool isBlack = key <= MIDI_HIGHEST_NOTE && BLACK_KEY[key % 12];
        Fill(0, top, right, bottom, isBlack ? black : white);
        // The black key is drawn shorter by painting the left third of its row white again.
        if (isBlack) Fill(0, top, right / 3, bottom, white);  // the white key under it
        // Two white keys side by side (B and C, E and F) have a line between them.
        if (!isBlack && (key % 12 == 0 || key % 12 == 5)) {
            // The line lies at the bottom of the C and F rows, so it falls between C and the B
            // below it, and between F and the E below it.
            SetColour(black);
            Line(0, bottom, right, bottom);
        }
    }
    Frame(0, GridTop() - 1, right, GridBottom() + 1);
}

// Called from both DrawView and DrawPanel: the view calls it so that a pitch scroll updates the
// label without a new panel, and the panel because its own fill has just erased the label.
void DrawNoteLabel() {
    const int x = PanelLeft() + NOTE_LABEL_X;
    Fill(x, NOTE_LABEL_Y - 2, x + 40, NOTE_LABEL_Y + 6, Paper());
    if (E().expandedView) {
        DrawExpandedRangeLabels();
        return;
    }
    if (E().editorClass != CLASS_NOTES) return;
    int pitch = E().baseNote;
    // The label shows the base row as it sounds, with the track's transposition added; a slot
    // without a header counts as zero. Base note 60 with a transposition of -12 gives 48, shown as
    // "C 3".
    if (const TrackHeader* h = songModel.trackHeaders[E().editTrack]) pitch += h->transpose;
    // Clamped on both sides before the name is looked up, since a negative pitch would give a
    // negative index into NOTE_NAMES.
    if (pitch < 0) pitch = 0;
    if (pitch > MIDI_HIGHEST_NOTE) pitch = MIDI_HIGHEST_NOTE;
    char text[8];
    std::snprintf(text, sizeof text, "%s%d", NOTE_NAMES[pitch % 12], pitch / 12 - 1);
    DrawSmallText(x, NOTE_LABEL_Y, 1, text, Ink());
}

// Columns outside the visible part of the track are ignored, so a drag may pass them in. The line
// is only added: to lower a value, the taller old line has to be cleared first. The value itself
// is not clamped.
void DrawValueLine(int column, int value) {
    if (column < 0 || column >= E().visibleWidth) return;
    const int x = E().gridLeft + column;
    SetColour(RoleColour(SCHEME_VALUE_LINE));
    Line(x, GRAPH_BASE_Y - value, x, GRAPH_BASE_Y);
}

void DrawControllerTable() {
    const int left = E().gridLeft;
    Fill(left, VIEW_TOP + 12, ViewRight(), GRAPH_BASE_Y, Paper());
    Frame(left - 1, VIEW_TOP + 12, ViewRight() + 1, GRAPH_BASE_Y + 1);
    DrawTextInColour(left + TABLE_TITLE_DX, TABLE_TITLE_Y - 4, "CONTROL CHANGE TAFEL", Ink());
    SetColour(Ink());
    Line(left + TABLE_TITLE_DX, TABLE_RULE_Y, left + TABLE_RULE_DX + 40, TABLE_RULE_Y);
    bool used[MIDI_CONTROLLERS];
    // Looks at the visible window, not at the whole track, so the marks change as the view
    // scrolls.
    ControllersInRange(E().editTrack, {E().windowStartBar, E().windowStartTick}, E().visibleWidth,
                       used);
    for (int row = 0; row < TABLE_ROWS; ++row)
        DrawSmallNumber(left + TABLE_ROW_LABEL_DX, TABLE_FIRST_ROW_Y + TABLE_ROW_STEP * row + 2, 1,
                        row, 1, Ink());
    for (int column = 0; column < TABLE_COLUMNS; ++column) {
        const int x = left + TABLE_FIRST_COLUMN_DX + TABLE_COLUMN_STEP * column;
        DrawSmallNumber(x, TABLE_COLUMN_LABEL_Y, 1, column, 2, Ink());
        for (int row = 0; row < TABLE_ROWS; ++row) {
            // The column gives the tens and the row the units: controller 74 is in column 7, row
            // 4. The hit test computes the number in the same way.
            const int number = 10 * column + row;
            // The last column would run up to 129, past the end of used[].
            if (number > MIDI_CONTROLLERS - 1) continue;
            const int y = TABLE_FIRST_ROW_Y + TABLE_ROW_STEP * row;
            if (used[number]) {
                Fill(x + 4, y, x + 9, y + 7, RoleColour(SCHEME_VALUE_LINE));
            } else {
                DrawSmallText(x + 5, y + 3, 1, "-", Ink());
            }
        }
    }
}

void DrawParameterView() {
    const int left = E().gridLeft;
    Fill(left, VIEW_TOP + 12, ViewRight(), GRAPH_BASE_Y, Paper());
    Frame(left - 1, VIEW_TOP + 12, ViewRight() + 1, GRAPH_BASE_Y + 1);
    DrawTextInColour(left + MAKER_COLUMN_DX, PARAMETER_HEAD_Y - 4, "MANUFACTURERS", Ink());
    DrawTextInColour(left + PARAMETER_COLUMN_DX, PARAMETER_HEAD_Y - 4, "PARAMETER", Ink());
    for (int m = 0; m < SYSEX_MAKERS; ++m) {
        const bool chosen = m == E().sysexMaker;
        const int y = PARAMETER_FIRST_Y + PARAMETER_STEP * m;
        DrawPanelBox(left + MAKER_COLUMN_DX - 3, y - 3, 100, 11, chosen);
        DrawSmallText(left + MAKER_COLUMN_DX, y, 1, SYSEX_MAKER_TABLE[m].name, TextIn(chosen));
    }
    // sysexMaker is used as an index without a check, so it must stay below SYSEX_MAKERS.
    const SysexMaker& maker = SYSEX_MAKER_TABLE[E().sysexMaker];
    for (int p = 0; p < maker.count; ++p) {
        const int y = PARAMETER_FIRST_Y + PARAMETER_STEP * p;
        // Compared by address: sysexTemplate has to point into SYSEX_MAKER_TABLE itself, as a copy
        // of an entry would never be shown as chosen.
        const bool chosen = E().sysexTemplate == &maker.parameters[p];
        DrawPanelBox(left + PARAMETER_COLUMN_DX - 3, y - 3, 100, 11, chosen);
        DrawSmallText(left + PARAMETER_COLUMN_DX, y, 1, maker.parameters[p].name, TextIn(chosen));
    }
}

// Chooses one picture from the class and its phase. Controller and SYS. EX classes have a
// selection screen before their graph; whatever is not notes and not such a screen falls through
// to the value graph.
void DrawView() {
    // Reaches two pixels past the last column to take the old frame with it, and stops short of
    // the panel, which stays as it is.
    Fill(0, VIEW_TOP, ViewRight() + 2, VIEW_BOTTOM, Paper());
    if (E().editorClass == CLASS_NOTES) {
        DrawKeyboard();
        DrawNoteGrid();
    } else if (E().editorClass == CLASS_CONTROL && E().controllerPhase == ControllerPhase::TABLE) {
        DrawControllerTable();
    } else if (E().editorClass == CLASS_SYSEX && E().parameterViewShown) {
        DrawParameterView();
    } else {
        DrawValueGraph();
    }
    // These texts come after the picture because the fill at the start would erase them.
    if (E().editorClass == CLASS_CONTROL || E().editorClass == CLASS_SYSEX) DrawControllerLine();
    if (E().editorClass != CLASS_NOTES) DrawReadout(E().shownReadout);
    DrawNoteLabel();
}

void DrawClassList() {
    if (E().expandedView) {
        DrawExpandedTabs();
        return;
    }
    const int left = PanelLeft() + 2;
    // A reference into the song model, so a mask recomputed on the next line is the one the loop
    // reads.
    uint8_t& mask = songModel.contentMask[E().editTrack];
    // The mask is worked out when it is needed: while it is marked unknown, its bits say nothing
    // about the track.
    if (mask == CONTENT_MASK_UNKNOWN) RecomputeContentMask(E().editTrack);
    for (int k = 0; k < EDITOR_CLASSES; ++k) {
        const uint8_t editorClass = static_cast<uint8_t>(k + 1);
        const bool selected = editorClass == E().editorClass;
        const int top = CLASS_ROW_TOP + CLASS_ROW_STEP * k;
        DrawPanelBox(left + 10, top, 86, CLASS_ROW_HEIGHT, selected);
        DrawSmallText(left + 13, top + TEXT_INSET_Y, 1, CLASS_NAMES[k], TextIn(selected));
        // The marker: the track holds events of the class.
        Fill(left, top + 2, left + 6, top + CLASS_ROW_HEIGHT - 3, Paper());
        // The small frame is drawn for every class, and its inside is filled only when the track
        // has events of that class.
        Frame(left, top + 2, left + 6, top + CLASS_ROW_HEIGHT - 3);
        if (mask & ClassBit(editorClass))
            Fill(left + 1, top + 3, left + 5, top + CLASS_ROW_HEIGHT - 4,
                 RoleColour(SCHEME_VALUE_LINE));
    }
}

void DrawChordLine() {
    const int left = PanelLeft() + 2;
    // The line is cleared before the class is checked, so leaving the NOTES class also removes the
    // old text.
    Fill(left, CHORD_ROW_Y - 2, screenLayout.screenWidth - 1, CHORD_ROW_Y + 6, Paper());
    if (E().editorClass != CLASS_NOTES) return;
    const int x = DrawSmallText(left, CHORD_ROW_Y, 1, "CHORD ", Ink());
    // chordType is used as an index into CHORD_TABLE only while chord entry is on.
    DrawSmallText(x, CHORD_ROW_Y, 1, E().chordEntry ? CHORD_TABLE[E().chordType].name : "OFF",
                  Ink());
}

void DrawVelocityField() {
    const int left = PanelLeft() + 2;
    Fill(left, VELOCITY_FIELD_TOP, left + VELOCITY_FIELD_WIDTH, VELOCITY_FIELD_TOP + FIELD_HEIGHT,
         Paper());
    // The value classes have no velocity, so the place stays blank; the hit test likewise gives no
    // hit there outside NOTES.
    if (E().editorClass != CLASS_NOTES) return;
    DrawPanelBox(left, VELOCITY_FIELD_TOP, VELOCITY_FIELD_WIDTH, FIELD_HEIGHT,
                 E().panelField == FIELD_VELOCITY);
    char text[8];
    // Shows the grabbed note's own velocity, or otherwise the default velocity. The field
    // therefore has to be redrawn when a grab begins or ends.
    std::snprintf(text, sizeof text, "V=%03u",
                  E().grabbed ? E().grabbedNote.velocity : E().defaultVelocity);
    DrawSmallText(left + 4, VELOCITY_FIELD_TOP + 4, 1, text,
                  TextIn(E().panelField == FIELD_VELOCITY));
}

// One field with two meanings: the note length in NOTES, the density in the other classes.
// FIELD_LENGTH marks it as selected in both cases.
void DrawLengthField() {
    const int left = PanelLeft() + 2;
    const bool selected = E().panelField == FIELD_LENGTH;
    DrawPanelBox(left, LENGTH_FIELD_TOP, LENGTH_FIELD_WIDTH, FIELD_HEIGHT, selected);
    char text[16];
    if (E().editorClass == CLASS_NOTES) {
        const uint32_t length = E().grabbed ? E().grabbedNote.length : E().defaultLength;
        std::snprintf(text, sizeof text, "L=%04u", static_cast<unsigned>(length));
    } else {
        std::snprintf(text, sizeof text, "DICHTE %03u", E().density);
    }
    DrawSmallText(left + 4, LENGTH_FIELD_TOP + 4, 1, text, TextIn(selected));
}

void DrawValueMarkers() {
    const int left = PanelLeft() + 2;
    // Both lines are cleared first, so a marker that is no longer shown disappears.
    for (int k = 0; k < 2; ++k)
        Fill(left, MARKER_Y[k] - 2, screenLayout.screenWidth - 1, MARKER_Y[k] + 6, Paper());
    // Relies on the order of the class numbers: the classes from CLASS_CONTROL upwards have
    // markers, those before it have none.
    if (E().editorClass < CLASS_CONTROL) return;
    for (int k = 0; k < 2; ++k) {
        const ValueMarker& m = E().valueMarkers[k];
        if (!m.shown) continue;
        const SignatureNode* s = SignatureAtBar(m.bar);
        const uint8_t unit = s != nullptr ? s->denominator : engineSettings.beatUnit;
        const uint32_t beat = TicksPerBeat(unit, TimebaseTicks());
        // Half a beat, and at least 1, because it divides below.
        const uint32_t subBeat = beat / 2 == 0 ? 1 : beat / 2;
        const uint32_t inBeat = beat == 0 ? m.tick : m.tick % beat;
        char text[32];
        // Value, then bar, beat, half of the beat and the ticks left over. With 96 ticks per beat,
        // tick 250 is beat 250 / 96 + 1 = 3 with 58 ticks remaining; 58 / 48 + 1 = 2 and 58 % 48 =
        // 10, so the position ends in "03:02:010".
        std::snprintf(text, sizeof text, "V=%03u %03u:%02u:%02u:%03u", m.value, m.bar,
                      static_cast<unsigned>(beat == 0 ? 1 : m.tick / beat + 1),
                      static_cast<unsigned>(inBeat / subBeat + 1),
                      static_cast<unsigned>(inBeat % subBeat));
        DrawSmallText(left, MARKER_Y[k], 1, text, Ink());
    }
}

void DrawReadout(int value) {
    // The scale marks the pointer's value beside the graph.
    const bool table =
        E().editorClass == CLASS_CONTROL && E().controllerPhase == ControllerPhase::TABLE;
    const bool parameters = E().editorClass == CLASS_SYSEX && E().parameterViewShown;
    if (E().editorClass > CLASS_NOTES && !table && !parameters) {
        // Redrawing the scale is what removes the mark of the previous value. The table and the
        // parameter view are left out because they have no scale.
        DrawValueScale();
        if (value >= 0)
            Fill(E().gridLeft - 8, GRAPH_BASE_Y - value, E().gridLeft - 6, GRAPH_BASE_Y - value,
                 RoleColour(SCHEME_GRABBED));
    }
    const int row = E().editorClass == CLASS_SYSEX ? SYSEX_READOUT_ROW : READOUT_ROW;
    const int x = E().gridLeft, y = CellY(row);
    Fill(x, y, x + 13 * CELL_WIDTH, y + 7, Paper());
    // A negative value ends here, after the clearing: that is how the readout is hidden.
    if (value < 0) return;
    char text[24];
    // The remainder keeps the number at three digits for values from 0 up, so the text fits the 13
    // cells cleared above.
    std::snprintf(text, sizeof text, "  Wert = %03d", value % 1000);
    DrawTextInColour(x, y, text, Ink());
}

void DrawControllerLine() {
    const int x = CellX(CONTROLLER_LINE_COLUMN), y = CellY(READOUT_ROW);
    // Cleared before the choice of text, so the early return for a SYS. EX view without a chosen
    // template leaves an empty line.
    Fill(x, y, ViewRight(), y + 7, Paper());
    char text[48];
    if (E().editorClass == CLASS_CONTROL) {
        std::snprintf(text, sizeof text, "CONTROLLER %03u %s", E().currentController,
                      ControllerName(E().currentController));
    } else if (E().sysexTemplate != nullptr && !E().parameterViewShown) {
        std::snprintf(text, sizeof text, "%s %s", SYSEX_MAKER_TABLE[E().sysexMaker].name,
                      E().sysexTemplate->name);
    } else {
        return;
    }
    DrawTextInColour(x, y, text, Ink());
}

void DrawPanel() {
    // Erases every control at once, so all of them must be drawn again after it.
    Fill(PanelLeft(), VIEW_TOP, screenLayout.screenWidth - 1, VIEW_BOTTOM, Paper());
    DrawClassList();
    DrawChordLine();
    DrawVelocityField();
    DrawLengthField();
    DrawArrows();
    DrawWasteBin();
    DrawNoteLabel();
    DrawValueMarkers();
}

void DrawEditedTrackRow() {
    DrawTrackRows(1, 1);
    DrawBarGridHeader();
    DrawBarGridRow(1);
    // The edited bar is marked under its cell of the strip.
    const int column = E().editBar - mainScreen.firstVisibleBar + 1;
    const int y = GridCellBottom(1) + 1;
    // The whole line under the strip is cleared first, which removes the mark of the bar edited
    // before.
    Fill(GridColumnX(1), y, GridColumnX(GRID_COLUMNS) + screenLayout.gridColumnWidth - 1, y + 1,
         Paper());
    // When the edited bar is scrolled out of the strip there is no mark.
    if (column >= 1 && column <= GRID_COLUMNS)
        Fill(GridColumnX(column), y, GridColumnX(column) + screenLayout.gridColumnWidth - 2, y + 1,
             Ink());
}

void DrawExpandedStatusLine(bool shown) {
    Fill(0, LEGEND_Y - 2, screenLayout.screenWidth - 1, LEGEND_Y + 8, Paper());
    if (shown)
        DrawTextInColour(16, 336, "F1-Start F2-End ", Ink());
    else
        DrawFunctionKeyLegend();
}

// Repaints everything from the track table's header to the bottom of the view. Both areas are
// cleared before any part is drawn, since the parts paint over each other's ground.
void DrawEditorScreen() {
    Fill(0, TABLE_HEADER_Y - 1, screenLayout.screenWidth - 1, VIEW_TOP - 1, Paper());
    ClearEditorArea();
    DrawEditedTrackRow();
    DrawView();
    DrawPanel();
    if (E().editorClass != CLASS_NOTES) DrawReadout(E().shownReadout);
}

// The counterpart of the drawing functions: it reads the same state and constants, so it is right
// only for the picture that this state would draw. A point on no control gives NONE.
EditorHit EventEditorHitTest(int x, int y) {
    EditorHit hit;
    if (E().editorClass == CLASS_CLOSED) return hit;
    // Controls are compared with the arrow's tip, which lies POINTER_DROP lines above the mouse
    // position.
    const int tipY = y - POINTER_DROP;
    if (tipY < VIEW_TOP || tipY > VIEW_BOTTOM) return hit;
    const int panel = PanelLeft() + 2;
    if (x >= PanelLeft()) {
        auto within = [&](int left, int top, int width, int height) {
            return x >= left && x < left + width && tipY >= top && tipY < top + height;
        };
        if (!E().expandedView && within(panel + 10, CLASS_ROW_TOP, 86, CLASS_ROW_STEP * 6)) {
            hit.target = EditorTarget::CLASS_LIST;
            // The rows are taken by the full step, so the gap below a box belongs to the class
            // above it. A tip at 70 gives (70 - 42) / 12 + 1 = 3.
            hit.item = static_cast<uint8_t>((tipY - CLASS_ROW_TOP) / CLASS_ROW_STEP + 1);
        } else if (E().editorClass == CLASS_NOTES &&
                   within(panel, VELOCITY_FIELD_TOP, VELOCITY_FIELD_WIDTH, FIELD_HEIGHT)) {
            hit.target = EditorTarget::FIELD;
            // noteField is set for the velocity and length fields alone; the arrows leave it at 0.
            hit.item = hit.noteField = FIELD_VELOCITY;
        } else if (within(panel, LENGTH_FIELD_TOP, LENGTH_FIELD_WIDTH, FIELD_HEIGHT)) {
            hit.target = EditorTarget::FIELD;
            hit.item = hit.noteField = FIELD_LENGTH;
        } else if (within(panel, ARROWS_TOP, 4 * ARROW_STEP, ARROW_HEIGHT)) {
            const int k = (x - panel) / ARROW_STEP;
            // Rejects the gap between arrows: 50 pixels from the left edge gives k = 1 and a rest
            // of 24, which is past the box width of 22.
            if (x - panel - k * ARROW_STEP < ARROW_WIDTH) {
                hit.target = EditorTarget::FIELD;
                hit.item = ARROW_FIELDS[k];
            }
        } else if (within(panel, BIN_TOP, BIN_WIDTH + 1, BIN_HEIGHT + 1)) {
            hit.target = EditorTarget::WASTE_BIN;
        }
        // A point in the panel ends here even without a hit, so it is never taken for a column of
        // the view.
        return hit;
    }
    const int column = x - E().gridLeft;
    if (E().editorClass == CLASS_NOTES) {
        if (tipY < GridTop() || tipY > GridBottom()) return hit;
        // Counted from the bottom, to match RowTop and the note baseNote + row. The checks above
        // keep it between 0 and rowCount - 1.
        hit.row = (GridBottom() - tipY) / RowHeight();
        // The frame's own column, just left of the grid, is neither keyboard nor grid.
        if (x < E().gridLeft - 1) {
            hit.target = EditorTarget::KEYBOARD;
        } else if (column >= 0 && column < VIEW_TICKS) {
            hit.target = EditorTarget::GRID;
            hit.column = column;
        }
        return hit;
    }
    if (E().editorClass == CLASS_CONTROL && E().controllerPhase == ControllerPhase::TABLE) {
        // Here the vertical distance is taken from the mouse position itself, not from the tip.
        const int dx = x - E().gridLeft - TABLE_FIRST_COLUMN_DX, dy = y - 103;
        if (dx < 0 || dy < 0) return hit;
        // Points past the last column or row count as the last one; the number is checked against
        // the controller range below. A dx of 130 and a dy of 45 give 7 and 4, controller 74.
        const int tens = std::min(dx / TABLE_COLUMN_STEP, TABLE_COLUMNS - 1);
        const int units = std::min(dy / TABLE_ROW_STEP, TABLE_ROWS - 1);
        const int number = 10 * tens + units;
        if (number < MIDI_CONTROLLERS && x <= ViewRight()) {
            hit.target = EditorTarget::CONTROLLERS;
            hit.item = static_cast<uint8_t>(number);
        }
        return hit;
    }
    if (E().editorClass == CLASS_SYSEX && E().parameterViewShown) {
        const int line = (tipY - PARAMETER_FIRST_Y + 3) / PARAMETER_STEP;
        // The first test is needed besides the second: integer division rounds towards zero, so a
        // tip at 70 gives -7 / 12 = 0 and would otherwise hit the first row.
        if (tipY < PARAMETER_FIRST_Y - 3 || line < 0) return hit;
        const int dx = x - E().gridLeft;
        if (dx >= MAKER_COLUMN_DX - 3 && dx < MAKER_COLUMN_DX + 97 && line < SYSEX_MAKERS) {
            hit.target = EditorTarget::PARAMETERS;
            hit.item = static_cast<uint8_t>(line + 1);
        } else if (dx >= PARAMETER_COLUMN_DX - 3 && dx < PARAMETER_COLUMN_DX + 97 &&
                   line < SYSEX_MAKER_TABLE[E().sysexMaker].count) {
            hit.target = EditorTarget::PARAMETERS;
            hit.item = static_cast<uint8_t>(PARAMETER_ITEM_BASE + line + 1);
        }
        return hit;
    }
    // The graph: pointer y 80 to 207 is value 127 to 0.
    if (tipY < GRAPH_TOP_Y || tipY > GRAPH_BASE_Y || x < E().gridLeft || column >= VIEW_TICKS)
        return hit;
    // The column is limited by the view's width, not by visibleWidth, so a point beyond the
    // track's end is reported as a grid hit too.
    hit.target = EditorTarget::GRID;
    hit.column = column;
    hit.value = GRAPH_BASE_Y - tipY;
    return hit;
}
