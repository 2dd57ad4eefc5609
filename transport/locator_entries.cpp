// The counter panel's entries: the bar-count row (the bars that Ins
// inserts and the two slots of the locator loop), the ten locator slots and
// their three buttons, and the autolocator entry.
#include <cstdio>
#include <cstring>
#include <string>

#include "mpu/mpu_driver.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/main_screen.h"
#include "shell/screen/number_entry.h"
#include "shell/screen/small_font.h"
#include "shell/screen/text.h"
#include "song/engine_settings.h"
#include "song/model.h"
#include "song/pattern_memory.h"
#include "song/undo.h"
#include "transport/transport.h"
#include "transport/transport_commands.h"
#include "transport/transport_view.h"

namespace {

constexpr int PROMPT_COLUMN = 10;
constexpr const char* PATTERN_BARS_KEPT_REFUSAL =
    " TAKTE MIT EVENTS BLEIBEN : TAKTANZAHL UNVERÄNDERT ";
constexpr int REFUSAL_COLUMN = 8;
constexpr int ENTRY_ROOM = 5;
constexpr int BAR_COUNT_FIELD = 1, LOOP_START_FIELD = 2, LOOP_END_FIELD = 3;
constexpr int COUNTER_CHARACTER_WIDTH = 16, COUNTER_HEIGHT = 16;
// The clock text's edit positions: minutes, seconds, the tenth digit.
constexpr int CLOCK_EDIT_POSITIONS = 5;
// Maps an edit position to its character in "00:00:00", stepping over the colons at 2 and 5.
// Character 7 is not listed, so the hundredths digit stays '0'.
constexpr int CLOCK_EDIT_CHARACTER[CLOCK_EDIT_POSITIONS] = {0, 1, 3, 4, 6};
constexpr int BAR_DIGITS = 3, BEAT_DIGITS = 2;

bool Stopped() {
    return engineSettings.transportState == TRANSPORT_STOPPED;
}

// No track may grow past bar 999: a time beyond it is neither stored nor
// gone to (a take started there would make a longer track).
bool BeyondLastBar(uint32_t time) {
    return PositionAt(time).bar > BAR_NUMBER_LIMIT_BEYOND_END;
}

bool RefusedAsBeyondLastBar(uint32_t time) {
    if (!BeyondLastBar(time)) return false;
    ShowTimedMessage(REFUSAL_COLUMN, MESSAGE_ROW, LOCATOR_BEYOND_REFUSAL);
    return true;
}

}  // namespace

// The counter frame: the current slot's time and its digit.
void RedrawLocatorCounter() {
    const ScreenLayout& l = screenLayout;
    char text[9];
    ClockTextOf(songModel.locatorMemories[transportPanel.currentLocator], text);
    SetFillStyle(FILL_SOLID, PanelFillColour());
    // Eight cells of 16 pixels, x to x + 127. The whole field is cleared, so the old text need not
    // be known here as it must be for the song clock.
    Bar(l.clockCounterX, l.clockCounterY, l.clockCounterX + COUNTER_CHARACTER_WIDTH * 8 - 1,
        l.clockCounterY + COUNTER_HEIGHT - 1);
    DrawLargeText(l.clockCounterX, l.clockCounterY, text, TextColour());
    SetFillStyle(FILL_SOLID, PanelFillColour());
    Bar(l.locatorDigitX, l.locatorDigitY, l.locatorDigitX + 4, l.locatorDigitY + 6);
    DrawSmallNumber(l.locatorDigitX, l.locatorDigitY, 1, transportPanel.currentLocator, 1,
                    TextColour());
}

namespace {

// The character at the cell blinks until a key is waiting.
void BlinkCharacter(int column, int row, char c) {
    const char text[2] = {c, 0};
    // The key is tested between full cycles, so a blinking character is left in BackgroundColour,
    // the colour of entered text. The key itself stays unread for ReadEntryKey.
    while (!KeyWaiting()) {
        DrawCellText(column, row, text, PromptColour());
        PollDelay(SIGNATURE_BLINK_MS);
        DrawCellText(column, row, text, BackgroundColour());
        PollDelay(SIGNATURE_BLINK_MS);
    }
}

// The next one-byte key; two-byte keys are skipped whole.
uint8_t ReadEntryKey() {
    for (;;) {
        WaitForKey();
        const uint8_t key = ReadKey();
        if (key != 0) return key;
        // A 0 announces a second byte. Left unread, it would come back from the next call as a key
        // of its own, perhaps as a digit or letter.
        WaitForKey();
        ReadKey();
    }
}

// before must be exactly the text on the screen: it is drawn over in PromptColour, which makes it
// vanish into the message, and any difference would leave stray pixels.
void ReplaceText(int column, int row, const std::string& before, const std::string& after) {
    DrawCellText(column, row, before, PromptColour());
    DrawCellText(column, row, after, BackgroundColour());
}

// The clock form: "00:00:00" edited in place. False when left with Esc.
bool EditClockText(int column, int row, uint32_t& hundredths) {
    std::string text = "00:00:00";
    DrawCellText(column, row, text, BackgroundColour());
    int position = 0;
    for (;;) {
        // Taken before the key is handled, so a digit replaces the character that was blinking
        // even though position moves on. Typing 1 2 3 4 5 gives "12:34:50".
        const int at = CLOCK_EDIT_CHARACTER[position];
        BlinkCharacter(column + at, row, text[at]);
        const uint8_t key = ReadEntryKey();
        if (key == KEY_ENTER) break;
        if (key == KEY_ESC) return false;
        const std::string before = text;
        if (key == ' ' && position < CLOCK_EDIT_POSITIONS - 1) ++position;
        if (key == KEY_BACKSPACE && position > 0) --position;
        // Space and Backspace may have moved position by now, but they are not digits and fail
        // this test. A refused digit, such as 7 for the tens of seconds, leaves text and position
        // unchanged.
        if (ClockDigitAccepted(position, static_cast<char>(key))) {
            text[at] = static_cast<char>(key);
            if (position < CLOCK_EDIT_POSITIONS - 1) ++position;
        }
        ReplaceText(column, row, before, text);
        SendDeferredCommands();
    }
    hundredths = ClockEntryHundredths(text.c_str());
    return true;
}

// The bar-and-beat form: up to three digits of bar, Space (or a fourth
// digit) to the beat, Backspace removes the last digit. False on Esc.
bool EditBarAndBeat(int column, int row, uint32_t& hundredths) {
    // While onBeat is false, beat is empty: Backspace returns to the bar once the last beat digit
    // is gone. The bar thus can't change under an entered beat, and a beat checked against its
    // bar's meter stays valid.
    std::string bar, beat;
    bool onBeat = false;
    auto shown = [&] { return bar + ":" + beat; };
    auto beatsOf = [&](const std::string& b) {
        const uint16_t n = b.empty() ? 1 : static_cast<uint16_t>(std::stoi(b));
        return MeterAtBar(ActiveSignatureList(), CurrentMeter(), n < 1 ? 1 : n).beatsPerBar;
    };
    DrawCellText(column, row, shown(), BackgroundColour());
    for (;;) {
        // Counts the colon when on the beat: for "12:3" the cursor goes 2 + 1 + 1 = 4 cells from
        // column. On the bar it stands on the colon itself.
        const int cursor =
            column + static_cast<int>(onBeat ? bar.size() + 1 + beat.size() : bar.size());
        BlinkCursor(cursor, row, BackgroundColour());
        const uint8_t key = ReadEntryKey();
        if (key == KEY_ENTER) break;
        if (key == KEY_ESC) return false;
        const std::string before = shown();
        if (key >= '0' && key <= '9') {
            // The digit that finds the bar full is not lost: onBeat is switched first and the same
            // key goes on to the beat branch, so 1 2 3 4 gives "123:4" where bar 123 has at least
            // four beats.
            if (!onBeat && bar.size() == BAR_DIGITS) onBeat = true;
            if (!onBeat) {
                if (!(bar.empty() && key == '0')) bar += static_cast<char>(key);
            } else if (beat.size() < BEAT_DIGITS) {
                const std::string next = beat + static_cast<char>(key);
                const int value = std::stoi(next);
                // The number as it would read is tested before it is taken. With four beats to the
                // bar, 0 and 5 are refused, and 2 after 1 makes 12 and is refused too, leaving 1.
                if (value >= 1 && value <= beatsOf(bar)) beat = next;
            }
        } else if (key == ' ') {
            onBeat = true;
        } else if (key == KEY_BACKSPACE) {
            // Backspace goes in three stages: it empties the beat, then steps over the colon
            // without changing the text, then shortens the bar. From "12:3" it gives "12:", "12:"
            // and "1:".
            if (onBeat && !beat.empty()) {
                beat.pop_back();
            } else if (onBeat) {
                onBeat = false;
            } else if (!bar.empty()) {
                bar.pop_back();
            }
        }
        // The cursor's blank cell is redrawn with the text.
        DrawCellText(cursor, row, "_", PromptColour());
        ReplaceText(column, row, before, shown());
        SendDeferredCommands();
    }
    // Enter with nothing typed means bar 1, beat 1.
    const uint16_t b = bar.empty() ? 1 : static_cast<uint16_t>(std::stoi(bar));
    const uint16_t t = beat.empty() ? 1 : static_cast<uint16_t>(std::stoi(beat));
    hundredths = SongTimeAt(b, t);
    return true;
}

}  // namespace

bool ClockDigitAccepted(int position, char digit) {
    if (digit < '0' || digit > '9' || position < 0 || position >= CLOCK_EDIT_POSITIONS)
        return false;
    // The tens of seconds.
    return position != 2 || digit <= '5';
}

// Reads characters 0, 1, 3, 4 and 6, which must be digits; nothing is checked here. "12:34:50"
// gives 12 * 6000 + 34 * 100 + 5 * 10 = 75450.
uint32_t ClockEntryHundredths(const char* text) {
    auto digit = [&](int i) { return static_cast<uint32_t>(text[i] - '0'); };
    const uint32_t minutes = digit(0) * 10 + digit(1);
    const uint32_t seconds = digit(3) * 10 + digit(4);
    return minutes * 6000 + seconds * 100 + digit(6) * 10;
}

// Returns the slot's time. A filled slot, or a transport that is not stopped, gives the stored
// value at once; otherwise the user is asked for one. 0 means that no time was set: an empty slot
// while running, Esc or a refusal.
uint32_t EnterAutolocator() {
    const uint8_t slot = transportPanel.currentLocator % LOCATOR_MEMORIES;
    if (songModel.locatorMemories[slot] != 0 || !Stopped()) return songModel.locatorMemories[slot];
    const std::string prompt = AUTOLOCATOR_PROMPT;
    ShowMessage(PROMPT_COLUMN, MESSAGE_ROW, prompt + "         ");
    const int column = PROMPT_COLUMN + static_cast<int>(prompt.size());
    uint32_t time = 0;
    const bool accepted = engineSettings.metronomeOn ? EditBarAndBeat(column, MESSAGE_ROW, time)
                                                     : EditClockText(column, MESSAGE_ROW, time);
    CloseMessage();
    if (!accepted) return 0;
    // 0 marks an empty slot: the song start cannot be kept in one.
    if (time == 0) {
        ShowTimedMessage(REFUSAL_COLUMN, MESSAGE_ROW, LOCATOR_ZERO_REFUSAL);
        return 0;
    }
    if (RefusedAsBeyondLastBar(time)) return 0;
    songModel.locatorMemories[slot] = time;
    MarkSettingsChanged();
    DrawLocatorBox(slot);
    RedrawLocatorCounter();
    return time;
}

void SelectLocator(int slot) {
    if (slot < 0 || slot >= LOCATOR_MEMORIES) return;
    transportPanel.currentLocator = static_cast<uint8_t>(slot);
    RedrawLocatorCounter();
}

void LocatorButton(int button) {
    if (!Stopped()) return;
    const uint8_t slot = transportPanel.currentLocator % LOCATOR_MEMORIES;
    switch (button) {
        case LOCATOR_BUTTON_MANUAL: {
            // A filled slot is recalled: the song goes to its time.
            const bool filled = songModel.locatorMemories[slot] != 0;
            // filled is read before this call because EnterAutolocator may fill the slot. A time
            // typed just now is stored but not gone to.
            const uint32_t time = EnterAutolocator();
            // A stored time is tested again, as its bar depends on the signatures and meter in
            // force now, not on those at the time of entry.
            if (filled && time != 0 && !RefusedAsBeyondLastBar(time)) LocatePosition(time);
            return;
        }
        case LOCATOR_BUTTON_CLEAR:
            // Tested before the slot is zeroed; clearing an empty slot does not count as a change.
            if (songModel.locatorMemories[slot] != 0) MarkSettingsChanged();
            songModel.locatorMemories[slot] = 0;
            DrawLocatorBox(slot);
            RedrawLocatorCounter();
            return;
        case LOCATOR_BUTTON_SEARCH:
            if (songModel.locatorMemories[slot] == 0) {
                ShowTimedMessage(REFUSAL_COLUMN, MESSAGE_ROW, LOCATOR_EMPTY_REFUSAL);
                return;
            }
            if (!RefusedAsBeyondLastBar(songModel.locatorMemories[slot]))
                LocatePosition(songModel.locatorMemories[slot]);
            return;
        default:
            return;
    }
}

void EnterBarCount() {
    const int limit = songModel.patternMode ? PATTERN_BAR_COUNT_LIMIT : BAR_COUNT_LIMIT;
    const std::string prompt =
        BAR_COUNT_PROMPT_HEAD + std::to_string(limit) + BAR_COUNT_PROMPT_TAIL;
    ShowMessage(PROMPT_COLUMN, MESSAGE_ROW, prompt + std::string(ENTRY_ROOM, ' '));
    bool accepted = false;
    int count = 0;
    EnterNumber(PROMPT_COLUMN + static_cast<int>(prompt.size()) + 1, MESSAGE_ROW, count, true,
                limit, accepted, PromptColour());
    CloseMessage();
    // An empty entry gives 0: nothing changes.
    if (!accepted || count < 1 || count > limit) return;
    // A pattern's length goes through SetPatternLength, which can refuse it. In song mode the
    // count is just a panel value, set inside an undo step.
    if (songModel.patternMode) {
        SetPatternLength(static_cast<uint16_t>(count));
        return;
    }
    BeginUndoStep("TAKTZAHL");
    transportPanel.patternBarCount = static_cast<uint16_t>(count);
    EndUndoStep(true);
    DrawBarCountRow();
}

void SetPatternLength(uint16_t count) {
    // The pattern's bars are kept; a bar with events is never dropped.
    if (!SetPatternBarCount(count)) {
        ShowTimedMessage(PROMPT_COLUMN, PATTERN_MESSAGE_ROW, PATTERN_BARS_KEPT_REFUSAL);
        return;
    }
    // Read back from the pattern, not from count, so the panel shows what is stored there.
    transportPanel.patternBarCount = patternMemory.currentPattern.barCount;
    WritePatternRecovery();
    if (!IsUnnamedPattern(patternMemory.currentPattern.name)) patternMemory.unstored = true;
    DrawBarCountRow();
    // The view may have no handler. It is called last, when pattern and panel agree.
    if (transportView.patternChanged != nullptr) transportView.patternChanged();
}

void StepBarCountField(int field, bool plus) {
    if (songModel.patternMode) {
        // Field 1 is the pattern's bar count, 1 to 4.
        const uint16_t bars = patternMemory.currentPattern.barCount;
        if (field != BAR_COUNT_FIELD) return;
        if (plus && bars < PATTERN_BAR_COUNT_LIMIT) SetPatternLength(bars + 1);
        if (!plus && bars > 1) SetPatternLength(bars - 1);
        return;
    }
    auto stepSlot = [plus](uint8_t slot) {
        // Steps round the slots in both directions. Adding LOCATOR_MEMORIES - 1 is one step back
        // without a negative value: with ten slots, 0 gives 9 % 10 = 9 and 5 gives 14 % 10 = 4.
        return static_cast<uint8_t>((slot + (plus ? 1 : LOCATOR_MEMORIES - 1)) % LOCATOR_MEMORIES);
    };
    TransportPanel& p = transportPanel;
    if (field == BAR_COUNT_FIELD) {
        // The undo step covers the bar count; the loop slots below change without one.
        BeginUndoStep("TAKTZAHL");
        if (plus && p.patternBarCount < BAR_COUNT_LIMIT) ++p.patternBarCount;
        if (!plus && p.patternBarCount > 1) --p.patternBarCount;
        EndUndoStep(true);
    } else if (field == LOOP_START_FIELD) {
        p.loopStartLocator = stepSlot(p.loopStartLocator);
    } else if (field == LOOP_END_FIELD) {
        p.loopEndLocator = stepSlot(p.loopEndLocator);
    } else {
        return;
    }
    DrawBarCountRow();
}

void KeyInBarCountField(int field) {
    // Serves both modes, as EnterBarCount picks the limit and the target itself. In song mode the
    // two loop fields take no typed entry.
    if (field == BAR_COUNT_FIELD) EnterBarCount();
    // In pattern mode the other two fields take the pattern's signature.
    if (field != BAR_COUNT_FIELD && songModel.patternMode) EnterPatternSignature();
}
