/*
 * Lends the song's machinery to a single pattern and gives it back afterwards. CreatePattern and
 * LoadPatternAt fill patternMemory, then EnterPatternMode saves the song's settings, programs and
 * position in patternModeState and puts the pattern on a free track. While the mode lasts, column
 * edits change that track's header and are copied into the pattern's descriptor. LeavePatternMode
 * settles the name, and EndPatternMode restores the song and empties the track. Saving must come
 * before the first pattern value is set, and the track must be copied to bytes before its slot is
 * emptied.
 */
#include "library/pattern_mode.h"

#include <cstring>
#include <string>
#include <vector>

#include "library/library_commands.h"
#include "mpu/immediate_sends.h"
#include "mpu/mpu_commands.h"
#include "mpu/mpu_driver.h"
#include "mpu/play_stream.h"
#include "platform/keyboard.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/main_screen.h"
#include "shell/screen/mouse_services.h"
#include "shell/screen/number_entry.h"
#include "shell/screen/text.h"
#include "shell/screen/track_table.h"
#include "song/pattern_files.h"
#include "song/pattern_memory.h"
#include "song/song_files.h"
#include "song/track_edit.h"
#include "transport/transport.h"

// Holds the song's own values while the live ones belong to the pattern; filled only by
// EnterPatternMode, so its readers need an entry to have taken place.
PatternModeState patternModeState;
// A null hook is skipped, so the mode also runs without a menu or an editor attached.
PatternModeHooks patternModeHooks;

namespace {

constexpr int MESSAGE_COLUMN = 3;
// The name box: the prompt at x 96, y 142, the field after it.
constexpr int NAME_BOX_COLUMN = 13;
constexpr int NAME_BOX_ROW = 11;
// The blank (32) lies below this range, which leaves it free to act as a cursor key in the name
// entry.
constexpr char FIRST_NAME_CHARACTER = 42, LAST_NAME_CHARACTER = 122;

void Refuse(const char* text) {
    ShowTimedMessage(MESSAGE_COLUMN, songModel.patternMode ? PATTERN_MESSAGE_ROW : MESSAGE_ROW,
                     text);
}

// Searches from the last slot down, so the pattern takes the highest gap in the song's tracks; -1
// means that no slot is free.
int HighestFreeSlot() {
    for (int slot = MAX_TRACKS - 1; slot >= 0; --slot)
        if (songModel.trackHeaders[slot] == nullptr) return slot;
    return -1;
}

// The clock rate follows the denominator, so the two are set together; EndPatternMode repeats the
// pair with the song's values.
void SendPatternSignature(uint16_t numerator, uint16_t denominator) {
    SetTimeSignature(static_cast<uint8_t>(numerator), static_cast<uint8_t>(denominator));
    SetClockToHostRate(static_cast<uint8_t>(denominator));
}

// The pattern's header from its descriptor; its comment shows the name.
void SetPatternHeader(TrackHeader& h) {
    const PatternDescriptor& d = patternMemory.currentPattern;
    h.channel = static_cast<uint8_t>(d.channel);
    h.program = static_cast<uint8_t>(d.program);
    h.quantize = static_cast<uint8_t>(d.quantize);
    h.transpose = d.transpose;
    h.loop = h.mute = h.solo = 0;
    h.comment = MakeShortString<COMMENT_LENGTH>(ShortStringView(d.name));
}

// The name belongs to the descriptor and the track's comment is a copy, so this must run after a
// name change in pattern mode. Without a pattern track it does nothing.
void ShowPatternName() {
    const int slot = patternMemory.patternTrack;
    if (slot == NO_PATTERN_TRACK || songModel.trackHeaders[slot] == nullptr) return;
    songModel.trackHeaders[slot]->comment =
        MakeShortString<COMMENT_LENGTH>(ShortStringView(patternMemory.currentPattern.name));
    DrawTrackRows(1, 1);
    DrawPatternLine();
}

// The header's columns copied into the descriptor.
void TakeColumnsIntoDescriptor() {
    const int slot = patternMemory.patternTrack;
    if (slot == NO_PATTERN_TRACK || songModel.trackHeaders[slot] == nullptr) return;
    const TrackHeader& h = *songModel.trackHeaders[slot];
    PatternDescriptor& d = patternMemory.currentPattern;
    d.channel = h.channel;
    // The program is read from the channel's table, not from the header: a pattern moved to
    // channel index 3 takes over whatever program channelPrograms[3] holds.
    d.program = songModel.channelSettings.channelPrograms[h.channel & 0x0F];
    d.quantize = h.quantize;
    d.transpose = h.transpose;
    // Only a named pattern is marked as unstored here, in step with MayDropPatternInMemory, which
    // drops an unnamed one without asking.
    patternMemory.unstored = !IsUnnamedPattern(d.name);
}

// The ten-character name entry: characters 42 to 122 go in at the cursor
// (the field keeps ten), a blank moves the cursor right, Backspace moves it
// left and blanks that place; the cursor stays within places 1 to 10. True
// on Enter.
bool EnterPatternName(int column, int row, std::string& name) {
    // Entry starts from ten blanks, never from the old name. Typing A, B, Backspace gives "AB"
    // with the cursor at 2, then "A" with the cursor at 1.
    name.assign(PATTERN_NAME_LENGTH, ' ');
    int cursor = 0;
    for (;;) {
        DrawCellText(column, row, name, BackgroundColour());
        BlinkCursor(column + cursor, row, BackgroundColour());
        const uint8_t key = ReadKey();
        if (key == 0) {
            // The second byte must be read away here, or it would count as typing: the scan code
            // of Up is 72, which is also the letter H.
            ReadKey();  // a two-byte key: nothing to type
            continue;
        }
        if (key == KEY_ENTER || key == KEY_ESC) return key == KEY_ENTER;
        // Draws the old text in the box's colour to wipe it before the name changes; the loop's
        // start draws the new text.
        DrawCellText(column, row, name, PromptColour());
        if (key == KEY_BACKSPACE) {
            // At place 0 the cursor stays put, but the character there is still blanked.
            if (cursor > 0) --cursor;
            name[cursor] = ' ';
        } else if (key == ' ') {
            if (cursor < PATTERN_NAME_LENGTH - 1) ++cursor;
        } else if (key >= FIRST_NAME_CHARACTER && key <= LAST_NAME_CHARACTER) {
            // Inserting pushes the rest to the right and the resize cuts off the eleventh
            // character. With the cursor on the last place, a new character therefore replaces the
            // one there.
            name.insert(name.begin() + cursor, static_cast<char>(key));
            name.resize(PATTERN_NAME_LENGTH);
            if (cursor < PATTERN_NAME_LENGTH - 1) ++cursor;
        }
    }
}

// Only trailing blanks go; leading and inner ones remain part of the name. An untouched field ends
// up as an empty name.
PatternName NameOf(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    PatternName name = MakeShortString<PATTERN_NAME_LENGTH>(text);
    return name;
}

// Asks for a name in the box of the naming step; true when a name was
// given and taken.
bool AskForPatternName(const char* prompt) {
    std::string field;
    const int promptLength = ScreenLength(prompt);
    ShowMessage(NAME_BOX_COLUMN, NAME_BOX_ROW,
                std::string(prompt) + std::string(PATTERN_NAME_LENGTH + 1, ' '));
    const bool entered = EnterPatternName(NAME_BOX_COLUMN + promptLength, NAME_BOX_ROW, field);
    CloseMessage();
    ShowMouse();
    const PatternName name = NameOf(field);
    // Until this test is passed patternMemory is untouched, so Esc or an unacceptable name keeps
    // the old name and the old unstored mark.
    if (!entered || !IsAcceptablePatternName(name)) return false;
    patternMemory.currentPattern.name = name;
    patternMemory.unstored = true;
    return true;
}

// A failed write is reported but does not stop the caller: pattern mode goes on without the
// recovery file.
void WriteRecovery() {
    const int error = WritePatternRecovery();
    if (error != DOS_OK) ReportRepair(PATTERN_RECOVERY_FILE, "not written (DOS error %d)", error);
}

}  // namespace

bool MayDropPatternInMemory() {
    if (!patternMemory.unstored || IsUnnamedPattern(patternMemory.currentPattern.name)) return true;
    std::string question = " PATTERN ";
    question += ShortStringView(patternMemory.currentPattern.name);
    question += " IST NICHT GESPEICHERT : VERWERFEN ? (J/N) ";
    const uint8_t answer = AskYesNo(MESSAGE_COLUMN, MESSAGE_ROW, question);
    // Any answer but J keeps the pattern, and the calling command is then given up.
    return answer == 'J';
}

// CreatePattern and LoadPatternAt call this before they ask or read anything, so a refusal costs
// the user no answer and leaves the pattern in memory alone.
bool PatternModeCanStart() {
    if (IsBlankName(songModel.songName)) {
        Refuse(NO_SONG_REFUSAL);
        return false;
    }
    if (HighestFreeSlot() < 0) {
        Refuse(NO_FREE_TRACK_REFUSAL);
        return false;
    }
    return true;
}

bool EnterPatternMode() {
    if (!PatternModeCanStart()) return false;
    const int slot = HighestFreeSlot();
    if (patternModeHooks.closeMenu != nullptr) patternModeHooks.closeMenu();
    PatternModeState& s = patternModeState;
    // These copies must be taken before the program, metronome, position and bar count are
    // overwritten below; EndPatternMode has no other source for them.
    s.songSettings = engineSettings;
    for (int c = 0; c < MIDI_CHANNELS; ++c)
        s.songPrograms[c] = songModel.channelSettings.channelPrograms[c];
    s.songPositionTime = songModel.positionTime;
    s.songBarCount = transportPanel.patternBarCount;

    TrackHeader* header = CreateTrack(slot);
    // Up to this point only the saved copies have been filled and the menu closed. The mode flag
    // is still unset, so returning here needs nothing undone.
    if (header == nullptr) {
        Refuse(PATTERN_NO_MEMORY);
        return false;
    }
    songModel.patternMode = 1;
    patternMemory.patternTrack = slot;
    const PatternDescriptor& d = patternMemory.currentPattern;
    const uint8_t channel = static_cast<uint8_t>(d.channel & 0x0F);
    // The pattern borrows the song's program entry for its channel, because programs are kept per
    // channel and not per track. EndPatternMode puts the song's number back.
    songModel.channelSettings.channelPrograms[channel] = static_cast<uint8_t>(d.program);
    SendChannelProgram(channel);
    engineSettings.metronomeOn = 1;
    songModel.positionTime = 0;
    transportPanel.barCounter = 1;
    transportPanel.beatCounter = 1;
    SendPatternSignature(d.numerator, d.denominator);

    SetPatternHeader(*header);
    songModel.playExcluded[slot] = 0;
    BuildPatternTrackFromBytes();
    // The track's stream is the pattern from now on: the list follows it.
    CopyPatternTrackToBytes();
    RecountTracks();
    // Read after the rebuild and the copy back, as are the loop's bytes below, so that playback
    // starts from the finished pattern.
    transportPanel.patternBarCount = patternMemory.currentPattern.barCount;
    playStream.patternTrack = static_cast<uint8_t>(slot);
    playStream.patternLoopStart = patternMemory.patternBytes;
    MpuCommand(MPU_CMD_SYSEX_TO_HOST_OFF);
    // Written at entry already; CreatePattern offers the file when it finds one later.
    WriteRecovery();

    DrawMainScreen(TextColour());
    DrawCounters(TextColour());
    if (patternModeHooks.openEditor != nullptr) patternModeHooks.openEditor(slot);
    return true;
}

void EndPatternMode() {
    const int slot = patternMemory.patternTrack;
    if (patternModeHooks.closeEditor != nullptr) patternModeHooks.closeEditor();
    if (patternModeHooks.closeMenu != nullptr) patternModeHooks.closeMenu();
    // Must come before EmptyTrackSlot, since the edited events live in the track until they are
    // copied.
    CopyPatternTrackToBytes();
    PatternModeState& s = patternModeState;
    // The saved settings carry the transport state of the moment of entry. The present state is
    // kept across the assignment, so that the restore does not change it.
    const uint8_t transportState = engineSettings.transportState;
    engineSettings = s.songSettings;
    engineSettings.transportState = transportState;
    for (int c = 0; c < MIDI_CHANNELS; ++c)
        songModel.channelSettings.channelPrograms[c] = s.songPrograms[c];
    songModel.positionTime = s.songPositionTime;
    transportPanel.patternBarCount = s.songBarCount;
    // Program edits may have reached more than one channel during the mode, so all sixteen are
    // sent again, not just the pattern's last one.
    for (uint8_t c = 0; c < MIDI_CHANNELS; ++c) SendChannelProgram(c);
    SetTimeSignature(engineSettings.beatsPerBar, engineSettings.beatUnit);
    SetClockToHostRate(engineSettings.beatUnit);
    SetTempo(engineSettings.tempo);
    // The slot is silenced while its track still exists and emptied last. The local copy of the
    // number serves until patternTrack is cleared below.
    if (slot != NO_PATTERN_TRACK) {
        SilenceTrack(slot);
        UnmarkTrackModified(slot);
        EmptyTrackSlot(slot);
    }
    RecountTracks();
    playStream.patternLoopStart = nullptr;
    playStream.patternLoopPosition = nullptr;
    patternMemory.patternTrack = NO_PATTERN_TRACK;
    songModel.patternMode = 0;
    DrawMainScreen(TextColour());
    DrawCounters(TextColour());
}

void CreatePattern() {
    if (!PatternModeCanStart() || !MayDropPatternInMemory()) return;
    // Stays empty unless a recovery is read, and an empty stream makes a pattern of empty bars.
    std::vector<uint8_t> stream;
    if (PatternRecoveryExists()) {
        // Only J or N answers: Esc would leave the file without a decision.
        ShowMessage(MESSAGE_COLUMN, MESSAGE_ROW, RECOVER_QUESTION);
        uint8_t answer = 0;
        do {
            answer = ReadYesNoKey();
        } while (answer == KEY_ESC);
        CloseMessage();
        ShowMouse();
        if (answer == 'J') {
            // Only the events come back from the file; the descriptor below is a new one in either
            // case. A failed read leaves the file in place.
            const int error = ReadPatternRecovery(stream);
            if (error != DOS_OK) {
                Refuse(PATTERN_LOAD_FAILED);
                return;
            }
        } else {
            ErasePatternRecovery();
        }
    }
    PatternDescriptor d = NewPatternDescriptor();
    // The new pattern's empty bars are of its own 4/4.
    if (!PutPatternInMemory(d, stream)) {
        Refuse(PATTERN_NO_MEMORY);
        return;
    }
    EnterPatternMode();
}

void LoadPatternAt(int position) {
    // Positions count from 1: in a list of 5, position 5 reads index 4, while 0 and 6 do nothing.
    if (position < 1 || position > static_cast<int>(libraryLists.patternList.size())) return;
    if (!PatternModeCanStart() || !MayDropPatternInMemory()) return;
    const PatternIndexRecord& record = libraryLists.patternList[position - 1];
    BankRecords records;
    std::vector<uint8_t> stream;
    int error = ReadBank(record.bank, records);
    // A slot outside 1 to 32 is turned into a read error, because slot - 1 indexes the bank's
    // records further down. Each later step runs only while error is still DOS_OK.
    if (error == DOS_OK && (record.slot < 1 || record.slot > BANK_SLOTS)) error = DOS_READ_ERROR;
    if (error == DOS_OK) error = ReadPatternStream(record.bank, records, record.slot, stream);
    if (error != DOS_OK) {
        Refuse(PATTERN_LOAD_FAILED);
        return;
    }
    if (!PutPatternInMemory(records[record.slot - 1], stream)) {
        Refuse(PATTERN_NO_MEMORY);
        return;
    }
    EnterPatternMode();
}

// Three outcomes: a named pattern stays in memory, an unnamed one with events must be named first,
// and an empty unnamed one is dropped. Refusing the name keeps pattern mode running with nothing
// lost.
void LeavePatternMode() {
    if (!songModel.patternMode) return;
    if (engineSettings.transportState != TRANSPORT_STOPPED) return;
    CopyPatternTrackToBytes();
    BuildPatternTrackFromBytes();
    const bool empty = PatternTrackEmpty();
    const bool unnamed = IsUnnamedPattern(patternMemory.currentPattern.name);
    if (!empty && unnamed) {
        if (!AskForPatternName(NAME_PATTERN_PROMPT)) return;
        ShowPatternName();
    }
    EndPatternMode();
    if (empty && unnamed) {
        // Done after EndPatternMode, which still copies the track into the pattern in memory.
        patternMemory.currentPattern = patternMemory.savedPattern;
        ErasePatternRecovery();  // nothing in it to keep
    }
}

// During pattern mode the live settings are the pattern's, so the record is filled from the copies
// taken at entry.
void SongSettingsIntoRecord(IndexRecord& record) {
    const EngineSettings& s = patternModeState.songSettings;
    record.tempo = s.tempo;
    record.beatsPerBar = s.beatsPerBar;
    record.beatUnit = s.beatUnit;
    record.syncSource = static_cast<uint8_t>(s.syncSource);
    record.metronomeOn = s.metronomeOn;
    std::memcpy(record.channelLevelA, s.channelLevelA, MIDI_CHANNELS);
    std::memcpy(record.channelLevelB, s.channelLevelB, MIDI_CHANNELS);
    std::memcpy(record.channelSettings.channelPrograms, patternModeState.songPrograms,
                MIDI_CHANNELS);
    const uint32_t position = patternModeState.songPositionTime;
    // The record's field has 16 bits: 65535 is kept, while 65536 becomes 0, the song's start,
    // instead of a wrapped value.
    record.positionTime = position <= 0xFFFF ? static_cast<uint16_t>(position) : uint16_t{0};
}

// Restores the engine settings alone. Programs, position and track stay the pattern's, and nothing
// is sent, so this does not replace EndPatternMode.
void RestorePatternModeSettings() {
    const uint8_t transportState = engineSettings.transportState;
    engineSettings = patternModeState.songSettings;
    engineSettings.transportState = transportState;
}

void NamePattern() {
    if (!songModel.patternMode && !PatternSelected()) return;
    if (!AskForPatternName(PATTERN_NAME_PROMPT)) return;
    // Outside the mode the pattern has no track row, so only its line is drawn.
    if (songModel.patternMode)
        ShowPatternName();
    else
        DrawPatternLine();
}

void StepPatternColumn(int column, bool plus) {
    const int slot = patternMemory.patternTrack;
    if (!songModel.patternMode || slot == NO_PATTERN_TRACK) return;
    const auto c = static_cast<TrackSetting>(column);
    if (c != TrackSetting::CHANNEL && c != TrackSetting::PROGRAM && c != TrackSetting::QUANTIZE &&
        c != TrackSetting::TRANSPOSE)
        return;
    const TrackEditResult result = StepColumnValue(slot, c, plus);
    // The program is sent only if the step was taken; the channel is read from the header because
    // the table is indexed by it.
    if (c == TrackSetting::PROGRAM && !IsTrackEditRefusal(result))
        SendChannelProgram(songModel.trackHeaders[slot]->channel);
    TakeColumnsIntoDescriptor();
    DrawTrackRows(1, 1);
    if (dialogSettings.mouseCommandDone) ClickDebounce();
}

void KeyInPatternColumn(int column) {
    const int slot = patternMemory.patternTrack;
    if (!songModel.patternMode || slot == NO_PATTERN_TRACK) return;
    const auto c = static_cast<TrackSetting>(column);
    // The comment column of the pattern's row is its name.
    if (c == TrackSetting::COMMENT) return NamePattern();
    const bool channel = c == TrackSetting::CHANNEL;
    if (!channel && c != TrackSetting::PROGRAM) return;
    const std::string prompt = channel ? "    EINGABE MIDI KANAL NUMMER (1 - 16) :"
                                       : "    EINGABE PROGRAM CHANGE NUMMER (0 - 127) :";
    ShowMessage(MESSAGE_COLUMN, PATTERN_MESSAGE_ROW, prompt + std::string(5, ' '));
    bool accepted = false;
    int value = 0;
    EnterNumber(MESSAGE_COLUMN + static_cast<int>(prompt.size()) + 1, PATTERN_MESSAGE_ROW, value,
                channel, channel ? MIDI_CHANNELS : 127, accepted, PromptColour());
    CloseMessage();
    if (!accepted) return;
    // Typed channels count from 1 and stored ones from 0: 10 is stored as 9.
    if (channel && value >= 1 && value <= MIDI_CHANNELS) {
        SetTrackChannel(slot, static_cast<uint8_t>(value - 1));
    } else if (!channel && value <= 127) {
        if (!IsTrackEditRefusal(SetTrackProgram(slot, static_cast<uint8_t>(value))))
            SendChannelProgram(songModel.trackHeaders[slot]->channel);
    }
    // After a channel change this also takes the new channel's program into the descriptor, though
    // no program is sent for it here.
    TakeColumnsIntoDescriptor();
    DrawTrackRows(1, 1);
}
