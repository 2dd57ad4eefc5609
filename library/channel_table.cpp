// The MIDI PATCH table: drawing, the cell under the pointer, the edits and
// their messages.
#include "library/channel_table.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "library/library_commands.h"
#include "mpu/immediate_sends.h"
#include "mpu/mpu_driver.h"
#include "platform/video.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/mouse_services.h"
#include "shell/screen/number_entry.h"
#include "shell/screen/text.h"
#include "song/midi.h"
#include "song/model.h"

ChannelTableView channelTable;

namespace {

// The order must match ChannelTableRow, as ShowChannelTable uses one row number for both the label
// and the cell.
constexpr const char* ROW_LABELS[CHANNEL_TABLE_ROWS] = {"LOCAL MODE", "OMNI MODE", "POLY MODE",
                                                        "TUNING", "PROG CHNG"};
constexpr int TABLE_TOP = CellY(TABLE_HEADING_ROW) - 6;
// Six pixels stay free below the last row, whose text covers y to y + 7.
constexpr int TABLE_BOTTOM = CellY(TABLE_HEADING_ROW + CHANNEL_TABLE_ROWS) + 13;
constexpr int CELL_MARGIN = 3;  // a click this far beside a cell still hits it

constexpr int PROMPT_COLUMN = 10, PROMPT_ROW = 17;
constexpr int ENTRY_ROOM = 5;
constexpr const char* PROGRAM_PROMPT = " EINGABE PROGRAM CHANGE NUMMER (0 - 127) FÜR KANAL ";

int TableFill() {
    return SchemeColour(SCHEME_OPTION_VALUE_FILL);
}

int ColumnX(int channel) {
    return TABLE_FIRST_X + channel * TABLE_COLUMN_STEP;
}

int RowY(int row) {
    return CellY(TABLE_HEADING_ROW + 1 + row);
}

// Right-aligned in three places, so 5 comes out as "  5". The three is a minimum: -100 takes four
// places and is not cut.
std::string Places3(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%3d", value);
    return text;
}

// The switches read " ON" or "OFF", three places like the numbers, so that the columns line up.
std::string CellText(ChannelTableRow row, int channel) {
    const int value = ChannelTableValue(row, channel);
    if (row == CHANNEL_ROW_TUNING || row == CHANNEL_ROW_PROGRAM) return Places3(value);
    return value != 0 ? " ON" : "OFF";
}

// The fill erases the old text and spans x - 1 to x + 28, exactly one column step of 30, so
// neighbouring fills meet without overlapping. The callers hide the mouse first.
void DrawCell(ChannelTableRow row, int channel) {
    const int x = ColumnX(channel), y = RowY(row);
    SetFillStyle(FILL_SOLID, TableFill());
    // A tuning of four places (read from a file) fills the gap to the next.
    Bar(x - 1, y - 1, x + TABLE_COLUMN_STEP - 2, y + 8);
    DrawTextInColour(x, y, CellText(row, channel), BackgroundColour());
}

bool PointerOnCell() {
    return channelTable.pointerRow != 0 && channelTable.pointerChannel != 0;
}

}  // namespace

void ShowChannelTable() {
    HideMouse();
    DefineBoxPixels(BOX_CHANNEL_TABLE, TABLE_LEFT, TABLE_TOP, TABLE_RIGHT, TABLE_BOTTOM);
    SetFillStyle(FILL_SOLID, TableFill());
    OpenBox(BOX_CHANNEL_TABLE, true);
    const int headingY = CellY(TABLE_HEADING_ROW);
    for (int channel = 0; channel < MIDI_CHANNELS; ++channel)
        DrawTextInColour(ColumnX(channel), headingY, Places3(channel + 1), BackgroundColour());
    for (int row = 0; row < CHANNEL_TABLE_ROWS; ++row) {
        DrawTextInColour(TABLE_LABEL_X, RowY(row), ROW_LABELS[row], BackgroundColour());
        for (int channel = 0; channel < MIDI_CHANNELS; ++channel)
            DrawCell(static_cast<ChannelTableRow>(row), channel);
    }
    // Forgets the cell of an earlier showing: until the mouse poll or a cursor key sets one,
    // stepping and F5 do nothing.
    channelTable = ChannelTableView{};
    channelTable.tableShown = true;
    ShowMouse();
}

void CloseChannelTable() {
    // Without this test a call with no table up would close box 13, a number the bank window uses
    // too.
    if (!channelTable.tableShown) return;
    HideMouse();
    CloseBox(BOX_CHANNEL_TABLE);
    ShowMouse();
    channelTable = ChannelTableView{};
}

bool ChannelTablePointerAt(int x, int tipY) {
    // Cleared before any test, so each early return and each gap between cells leaves no cell
    // behind.
    channelTable.pointerRow = 0;
    channelTable.pointerChannel = 0;
    if (!channelTable.tableShown) return false;
    if (x < TABLE_LEFT || x > TABLE_RIGHT || tipY < TABLE_TOP || tipY > TABLE_BOTTOM) return false;
    for (int row = 0; row < CHANNEL_TABLE_ROWS; ++row) {
        const int y = RowY(row);
        if (tipY < y - CELL_MARGIN || tipY > y + 7 + CELL_MARGIN) continue;
        for (int channel = 0; channel < MIDI_CHANNELS; ++channel) {
            // Neighbouring hit areas share one pixel column: x 136 is the last of channel 1 (109 +
            // 24 + 3) and the first of channel 2 (139 - 3). The loop runs on after a hit, so the
            // higher channel gets it.
            const int left = ColumnX(channel);
            if (x < left - CELL_MARGIN || x > left + TABLE_CELL_WIDTH + CELL_MARGIN) continue;
            channelTable.pointerRow = static_cast<uint8_t>(row + 1);
            channelTable.pointerChannel = static_cast<uint8_t>(channel + 1);
        }
    }
    return true;
}

// Sends what the song model holds now, so an edit must be stored in the model before this is
// called.
void SendChannelSetting(ChannelTableRow row, uint8_t channel) {
    const ChannelSettings& c = songModel.channelSettings;
    channel &= 0x0F;
    switch (row) {
        case CHANNEL_ROW_LOCAL:
            SendControlChange(channel, CONTROLLER_LOCAL_CONTROL, c.localMode[channel] ? 127 : 0);
            return;
        case CHANNEL_ROW_OMNI:
            SendControlChange(channel,
                              c.omniMode[channel] ? CONTROLLER_OMNI_ON : CONTROLLER_OMNI_OFF, 0);
            return;
        case CHANNEL_ROW_POLY:
            SendControlChange(channel,
                              c.polyMode[channel] ? CONTROLLER_POLY_ON : CONTROLLER_MONO_ON, 0);
            return;
        case CHANNEL_ROW_TUNING:
            // The registered parameter 0x0001, fine tuning: its value in the
            // data entry's high byte, centred on 64.
            SendControlChange(channel, CONTROLLER_RPN_LSB, 1);
            SendControlChange(channel, CONTROLLER_RPN_MSB, 0);
            // The low byte goes out as 0 before the high byte. A high byte of 64 then makes 64 *
            // 128 = 8192, the middle of the 14-bit range. The two parameter number messages must
            // come first, as data entry acts on the parameter last selected.
            SendControlChange(channel, CONTROLLER_DATA_ENTRY_LSB, 0);
            SendControlChange(channel, CONTROLLER_DATA_ENTRY_MSB,
                              TuningDataByte(c.fineTuning[channel]));
            return;
        case CHANNEL_ROW_PROGRAM:
            SendChannelProgram(channel);
            return;
    }
}

void MoveChannelTablePointer(int channelStep, int rowStep) {
    if (!channelTable.tableShown) return;
    int channel = 0, row = 0;
    if (PointerOnCell()) {
        // The fields count from 1 and the clamp from 0: channel 16 stepped right gives 16 - 1 + 1
        // = 16, is held at 15 and stored as 16 again. From off the cells the steps are ignored and
        // both stay 0.
        channel = std::clamp(channelTable.pointerChannel - 1 + channelStep, 0, MIDI_CHANNELS - 1);
        row = std::clamp(channelTable.pointerRow - 1 + rowStep, 0, CHANNEL_TABLE_ROWS - 1);
    }
    // Stored at once, so that a key works on the new cell before the next mouse poll. The mouse is
    // moved as well, or that poll would set the cell back to where the pointer stood.
    channelTable.pointerRow = static_cast<uint8_t>(row + 1);
    channelTable.pointerChannel = static_cast<uint8_t>(channel + 1);
    // The pointer's hot spot lies below its tip, on the middle of the cell.
    SetMousePosition(ColumnX(channel) + TABLE_CELL_WIDTH / 2, RowY(row) + 4 + ARROW_HOT_Y);
}

bool StepChannelTableCell(bool up) {
    if (!channelTable.tableShown || !PointerOnCell()) return false;
    const auto row = static_cast<ChannelTableRow>(channelTable.pointerRow - 1);
    const int channel = channelTable.pointerChannel - 1;
    // A refused step ends here, with nothing sent or drawn. Otherwise the song is changed first,
    // because both the message and the redrawn cell are read from it.
    if (!StepChannelTableValue(row, channel, up)) return false;
    SendChannelSetting(row, static_cast<uint8_t>(channel));
    HideMouse();
    DrawCell(row, channel);
    ShowMouse();
    // False does not mean that nothing changed: a stepped switch or tuning also ends here, but
    // leaves the programs alone.
    return row == CHANNEL_ROW_PROGRAM;
}

bool KeyInChannelTableCell() {
    if (!channelTable.tableShown || !PointerOnCell() ||
        channelTable.pointerRow - 1 != CHANNEL_ROW_PROGRAM)
        return false;
    const int channel = channelTable.pointerChannel - 1;
    const std::string prompt = PROGRAM_PROMPT + std::to_string(channel + 1) + " :";
    ShowMessage(PROMPT_COLUMN, PROMPT_ROW, prompt + std::string(ENTRY_ROOM, ' '));
    bool accepted = false;
    int program = 0;
    // The entry starts one column after the prompt, inside the blanks added to the message.
    // ScreenLength is used because the Ü of the prompt can take more than one byte.
    EnterNumber(PROMPT_COLUMN + ScreenLength(prompt) + 1, PROMPT_ROW, program, false,
                CHANNEL_PROGRAM_HIGHEST, accepted, PromptColour());
    // Closed before the result is looked at, so that a cancelled or refused entry leaves no
    // message on the screen.
    CloseMessage();
    // An empty entry comes back beyond 127: nothing changes.
    if (!accepted || !SetChannelTableProgram(channel, program)) return false;
    SendChannelSetting(CHANNEL_ROW_PROGRAM, static_cast<uint8_t>(channel));
    HideMouse();
    DrawCell(CHANNEL_ROW_PROGRAM, channel);
    ShowMouse();
    return true;
}
