// The number entries of the transport panel (F5 on a field): the tempo and
// the bar number; the time-signature entry of an empty song.
#include <string>
#include <string_view>

#include "mpu/dispatch.h"
#include "shell/screen/borrowed_state.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/main_screen.h"
#include "shell/screen/number_entry.h"
#include "song/engine_settings.h"
#include "song/model.h"
#include "transport/transport.h"
#include "transport/transport_commands.h"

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

// The field editor of the time signature comes with the position entries.
void EnterTimeSignature() {}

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
            if (songModel.patternMode) return;
            if (SongIsEmpty())
                EnterTimeSignature();
            else
                ShowTimedMessage(REFUSAL_COLUMN, MESSAGE_ROW, TIME_SIGNATURE_REFUSAL);
            return;
        default:
            return;
    }
}
