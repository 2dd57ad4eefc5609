// The entries of the transport panel (F5 on a field): the tempo, the bar
// number and the time-signature entry of an empty song.
#include <cstdio>
#include <string>
#include <string_view>

#include "mpu/dispatch.h"
#include "mpu/mpu_driver.h"
#include "platform/keyboard.h"
#include "shell/screen/borrowed_state.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/main_screen.h"
#include "shell/screen/number_entry.h"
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
constexpr int REFUSAL_COLUMN = 8;
// Blanks after the prompt inside the box: the digits and the cursor.
constexpr int ENTRY_ROOM = 5;

// The prompt in the message box and the number typed after it; false when
// the entry was left with Esc.
bool PromptForNumber(int row, std::string_view prompt, int maximum, int& value) {
    std::string text(prompt);
    text.append(ENTRY_ROOM, ' ');
    ShowMessage(PROMPT_COLUMN, row, text);
    bool accepted = false;
    EnterNumber(PROMPT_COLUMN + static_cast<int>(prompt.size()) + 1, row, value, true, maximum,
                accepted, PromptColour());
    CloseMessage();
    return accepted;
}

bool SongIsEmpty() {
    for (const TrackHeader* header : songModel.trackHeaders)
        if (header != nullptr) return false;
    return true;
}

// The bars the bar number entry offers: the pattern's, or the song's.
uint16_t BarsToEnter() {
    return songModel.patternMode ? transportPanel.patternBarCount : SongLengthBars();
}

}  // namespace

void KeyInTempo() {
    const int row = songModel.patternMode ? PATTERN_MESSAGE_ROW : MESSAGE_ROW;
    int tempo = 0;
    // Empty gives 0: refused with the values below the range.
    if (!PromptForNumber(row, TEMPO_PROMPT, TEMPO_MAX, tempo) || tempo < TEMPO_MIN) return;
    ChangeTempo(static_cast<uint8_t>(tempo));
    if (engineSettings.transportState != TRANSPORT_STOPPED && !engineSettings.metronomeOn)
        UpdateCounterDisplay();
}

void EnterBarNumber() {
    const bool beyondEnd = !songModel.patternMode && songModel.loopCount > 0;
    const int limit = beyondEnd ? BAR_NUMBER_LIMIT_BEYOND_END : BarsToEnter();
    if (limit < 1) return;
    const std::string prompt =
        beyondEnd ? std::string(BAR_NUMBER_PROMPT_BEYOND_END)
                  : BAR_NUMBER_PROMPT_HEAD + std::to_string(limit) + BAR_NUMBER_PROMPT_TAIL;
    int bar = 0;
    if (!PromptForNumber(MESSAGE_ROW, prompt, limit, bar) || bar < 1) return;
    const uint16_t target = static_cast<uint16_t>(bar);
    LocatePosition(target == 1 ? 0 : SongTimeAt(target, 1));
    if (const SignatureNode* node = SignatureInForce(ActiveSignatureList(), target)) {
        engineSettings.beatsPerBar = node->numerator;
        engineSettings.beatUnit = node->denominator;
        DrawTransportPanelValues();
    }
}

void StepSignatureField(uint8_t& numerator, uint8_t& denominator, bool onDenominator, bool plus) {
    if (onDenominator) {
        if (plus && denominator < SIGNATURE_DENOMINATOR_MAX) denominator *= 2;
        if (!plus && denominator > SIGNATURE_DENOMINATOR_MIN) denominator /= 2;
    } else {
        if (plus && numerator < SIGNATURE_NUMERATOR_MAX) ++numerator;
        if (!plus && numerator > SIGNATURE_NUMERATOR_MIN) --numerator;
    }
}

namespace {

// The signature after the prompt: numerator in two cells, "/", denominator.
void DrawSignatureText(int column, int row, uint8_t numerator, uint8_t denominator, int colour) {
    char text[8];
    std::snprintf(text, sizeof text, "%2u/%-2u", numerator, denominator);
    DrawCellText(column, row, text, colour);
}

// The field under edit blinks until a key is waiting: drawn in the box's
// fill, then in the text's colour, 100 ms each.
void BlinkSignatureField(int column, int row, uint8_t numerator, uint8_t denominator,
                         bool onDenominator) {
    char text[4];
    std::snprintf(text, sizeof text, onDenominator ? "%-2u" : "%2u",
                  onDenominator ? denominator : numerator);
    const int fieldColumn = onDenominator ? column + 3 : column;
    while (!KeyWaiting()) {
        DrawCellText(fieldColumn, row, text, PromptColour());
        PollDelay(SIGNATURE_BLINK_MS);
        DrawCellText(fieldColumn, row, text, BackgroundColour());
        PollDelay(SIGNATURE_BLINK_MS);
    }
}

}  // namespace

namespace {

// The signature entry on the message line; true on Enter with the values.
bool ChooseSignature(uint8_t& numerator, uint8_t& denominator) {
    const int row = MESSAGE_ROW;
    const int column = PROMPT_COLUMN + ScreenLength(TIME_SIGNATURE_PROMPT) - 5;
    ShowMessage(PROMPT_COLUMN, row, TIME_SIGNATURE_PROMPT);
    bool onDenominator = false;
    DrawSignatureText(column, row, numerator, denominator, BackgroundColour());
    uint8_t key = 0;
    for (;;) {
        BlinkSignatureField(column, row, numerator, denominator, onDenominator);
        key = ReadKey();
        if (key == 0) {
            // Two-byte keys are skipped whole.
            WaitForKey();
            ReadKey();
            continue;
        }
        if (key == KEY_ENTER || key == KEY_ESC) break;
        DrawSignatureText(column, row, numerator, denominator, PromptColour());
        if (key == ' ') onDenominator = true;
        if (key == KEY_BACKSPACE) onDenominator = false;
        if (key == '+' || key == '-')
            StepSignatureField(numerator, denominator, onDenominator, key == '+');
        DrawSignatureText(column, row, numerator, denominator, BackgroundColour());
        SendDeferredCommands();
    }
    CloseMessage();
    // Esc leaves the signature as it was.
    return key == KEY_ENTER;
}

}  // namespace

void EnterTimeSignature() {
    uint8_t numerator = engineSettings.beatsPerBar;
    uint8_t denominator = engineSettings.beatUnit;
    if (!ChooseSignature(numerator, denominator)) return;
    BeginUndoStep("TAKTART");
    if (numerator != engineSettings.beatsPerBar || denominator != engineSettings.beatUnit)
        MarkEngineSettingsChanged();
    SetTimeSignature(numerator, denominator);
    EndUndoStep(true);
    SetClockToHostRate(denominator);
    DrawTransportPanelValues();
}

void EnterPatternSignature() {
    // Only while the pattern is silent: its bars are made anew.
    if (!songModel.patternMode || !PatternTrackEmpty()) return;
    uint8_t numerator = engineSettings.beatsPerBar;
    uint8_t denominator = engineSettings.beatUnit;
    if (!ChooseSignature(numerator, denominator)) return;
    SetTimeSignature(numerator, denominator);
    SetClockToHostRate(denominator);
    PatternDescriptor& d = patternMemory.currentPattern;
    d.numerator = numerator;
    d.denominator = denominator;
    if (MakeEmptyPatternBytes(d.barCount > 0 ? d.barCount : 1)) BuildPatternTrackFromBytes();
    WritePatternRecovery();
    DrawTransportPanelValues();
    DrawPatternLine();
    if (transportView.patternChanged != nullptr) transportView.patternChanged();
}

void KeyInTransportField(int field) {
    switch (field) {
        case FIELD_TEMPO:
            KeyInTempo();
            return;
        case FIELD_BAR_NUMBER:
            // The event editor opens the bar typed instead; that entry is the editor's.
            if (editorState != 0 || BarsToEnter() <= 1) return;
            EnterBarNumber();
            return;
        case FIELD_TIME_SIGNATURE:
            if (songModel.patternMode) return EnterPatternSignature();
            if (SongIsEmpty())
                EnterTimeSignature();
            else
                ShowTimedMessage(REFUSAL_COLUMN, MESSAGE_ROW, TIME_SIGNATURE_REFUSAL);
            return;
        default:
            return;
    }
}
