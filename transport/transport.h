// The transport: starting, continuing and stopping play, synchronisation,
// tempo and metronome with the lead-in, the position counter and time
// display, and moving the song position with chase. The interrupt side
// (mpu/dispatch.h, mpu/play_stream.h) makes the music; the run loops here
// only watch its counters and flags, redraw, read keys and apply changes at
// bar lines.
#pragma once

#include <cstdint>

#include "song/model.h"
#include "song/time_math.h"

constexpr uint8_t PANEL_MODE_PLAY = 1;
constexpr uint8_t PANEL_MODE_STOP = 4;
constexpr int LOCATOR_LOOP_PASSES = 5;
constexpr int MESSAGE_ROW = 17;

// The transport panel's fields as the pointer context numbers them.
enum TransportField : int {
    FIELD_LEAD_IN = 1,
    FIELD_BAR_NUMBER = 2,
    FIELD_METRONOME = 4,
    FIELD_TEMPO = 5,
    FIELD_TIME_SIGNATURE = 6,
};

constexpr uint8_t TEMPO_MIN = 8, TEMPO_MAX = 240;
constexpr int PATTERN_MESSAGE_ROW = 11;
constexpr int BAR_NUMBER_LIMIT_BEYOND_END = 999;

constexpr const char* WAIT_FOR_SYNC_TEXT = "WARTE AUF EXTERNE SYNCRO";
constexpr const char* METRONOME_REFUSAL =
    "    METRONOM KANN NUR BEI INTERNAL SYNC GESCHALTET WERDEN   ";
constexpr const char* TEMPO_PROMPT = "    EINGABE TEMPO   (8 - 240) :";
constexpr const char* BAR_NUMBER_PROMPT_HEAD = "            EINGABE TAKTNUMMER      (1-";
constexpr const char* BAR_NUMBER_PROMPT_TAIL = ")   : ";
constexpr const char* BAR_NUMBER_PROMPT_BEYOND_END =
    "           EINGABE TAKTNUMMER       (1-999)   : ";
constexpr const char* TIME_SIGNATURE_PROMPT = "      EINGABE TAKTART    :      ";
constexpr uint8_t SIGNATURE_NUMERATOR_MIN = 2, SIGNATURE_NUMERATOR_MAX = 20;
constexpr uint8_t SIGNATURE_DENOMINATOR_MIN = 2, SIGNATURE_DENOMINATOR_MAX = 16;
constexpr uint32_t SIGNATURE_BLINK_MS = 100;
constexpr const char* BAR_COUNT_PROMPT_HEAD = "      EINGABE TAKTANZAHL     (1-";
constexpr const char* BAR_COUNT_PROMPT_TAIL = ") :    ";
constexpr int BAR_COUNT_LIMIT = 999, PATTERN_BAR_COUNT_LIMIT = 4;
constexpr const char* AUTOLOCATOR_PROMPT = "    EINGABE AUTOLOCATOR   : ";
constexpr const char* LOCATOR_ZERO_REFUSAL =
    " 00:00:00 KANN NICHT GESPEICHERT WERDEN : F1 = SONGANFANG ";
constexpr const char* LOCATOR_EMPTY_REFUSAL = " AUTOLOCATOR SPEICHER IST LEER ";
// A slot's time past the last bar a track may have.
constexpr const char* LOCATOR_BEYOND_REFUSAL = " OPERATION UNMÖGLICH : MEHR ALS 999 TAKTE ";
// A take (or a mix track) that reached the end of the last bar a track may have.
constexpr const char* BAR_LIMIT_TEXT = " 999 TAKTE : AUFNAHME BEENDET ";
constexpr const char* TIME_SIGNATURE_REFUSAL = " TAKTART KANN NUR IN LEEREM SONG GEÄNDERT WERDEN ";

// What a run needs of the tracks to tell whether one changed since the last run.
struct TrackSnapshot {
    const void* header = nullptr;
    const void* bars = nullptr;
    uint16_t chunkCount = 0;
    uint16_t barCount = 0;
    uint8_t loop = 0;
    uint8_t playExcluded = 0;
    // Field by field: the padding between the fields is no part of it.
    bool operator==(const TrackSnapshot&) const = default;
};

struct TransportRunState {
    // The position is a bar start reached by relocation or reset: the next
    // start clears the interface's play counters and starts rather than continues.
    uint8_t atBarStart = 1;
    uint32_t startClock = 0;  // hundredths: the time of day minus positionTime at a start
    uint8_t locatorLoopPlay = 0;
    uint8_t loopPassCount = 0;
    uint16_t previousBeat = 0;
    uint16_t previousBar = 1;
    uint8_t leadInRunning = 0;
    // The start being made came from an external MIDI continue.
    uint8_t externalContinue = 0;
    // A lead-in hands the notes played during it to the record capture only
    // when a recording follows.
    uint8_t recordFollows = 0;
    uint8_t leadInRunningStatus = 0;  // of the stop-mode data dropped during a lead-in
    // config.kal's chase mode, given by the start-up.
    uint8_t chaseMode = 0;
    uint16_t displayPage = 1;  // first bar of the bar grid's page
    char shownClock[9] = "00:00:00";
    char previousClock[9] = "00:00:00";
    // The end of a locator loop pass or an event-editor run.
    uint8_t endTestActive = 0;
    uint32_t endTime = 0;  // hundredths
    uint16_t endBar = 0, endBeat = 0;
    uint8_t lastKeyWasSpace = 0;
    uint8_t shownPrograms[MIDI_CHANNELS] = {};  // the program display as last drawn
    TrackSnapshot tracksAtLastRun[MAX_TRACKS] = {};
    uint8_t haveSnapshot = 0;
};
extern TransportRunState transportRun;

// --- Transport control ---
void StartFromBeginning();
void StartFromPosition();
// True when the wait for the external clock was given up (the space bar or a
// stop): the command key that started the run is dropped.
bool WaitForExternalSync();
void StopTransport();
void ApplySignatureAt(uint16_t bar);
void RefreshActiveTracks();
void ResetTransport();
// The pattern loop until it is stopped; recording merges what is played into it.
void PlayPattern(bool recording = false);
// The record start: tracks, counters and signature prepared, 0x8F, 0xB8, the
// record start command through the lead-in step, the time display reset.
// Leaves transportState at 3 (or 4 when the lead-in was abandoned).
void StartRecordTransport();
// The record start later in the song: the tracks were placed at the
// position (positionTime, bar) and the active-track mask sent; the counters
// and the signature go to the bar, then 0x8F, 0xB8 (at a bar start or with
// the metronome), 0x95, 0x85 with the metronome, and 0x2B.
void StartRecordTransportAt(uint16_t bar);
// A signature change the interrupt side sent, applied once its bar began.
void ApplyPendingSignatureChange();
// Every track from the song start, the active-track mask rebuilt (not sent).
void PrepareAllTracks();
// The song-load step: tracks prepared, transport reset, clock source sent.
void PrepareTransportAfterLoad();
// The start-up gives the transport config.kal's chase mode.
void SetChaseMode(uint8_t chaseMode);

// --- Synchronisation, tempo and metronome ---
void SetSyncSource();
void SetTempo(uint8_t tempoBpm);
void SetTimeSignature(uint8_t beatsPerBar, uint8_t beatUnit);
void SetClockToHostRate(uint8_t beatUnit);
void StepPanelField(int field, bool plus);
// A new tempo as a step or an entry gives it: sent at once while stopped
// (the stopped position keeps its bar, beat and tick), through the
// conductor while playing.
void ChangeTempo(uint8_t tempoBpm);
// True when the lead-in ran to its end (false: abandoned with a space).
bool RunLeadIn();
void DrawTransportPanelValues();

// --- The transport panel's entries ---
// The tempo entry: 8 to 240; anything else typed changes nothing.
void KeyInTempo();
// The bar number entry: the song is located to the start of the bar typed.
void EnterBarNumber();
// The time-signature entry of an empty song: Space to the denominator,
// Backspace back, + and - step the field, Enter keeps the signature (sent
// to the card), Esc leaves it.
void EnterTimeSignature();
// The pattern's signature, while its bars are empty: they are made anew in it.
void EnterPatternSignature();
// One step of a signature field: the numerator by 1 within 2-20, the
// denominator doubled or halved within 2-16.
void StepSignatureField(uint8_t& numerator, uint8_t& denominator, bool onDenominator, bool plus);
// The bar count entry: the bars that Ins inserts (1-999); empty or Esc
// changes nothing.
void EnterBarCount();
// The pattern made count bars long (1-4); refused while a bar that would
// go holds events.
void SetPatternLength(uint16_t count);
// The autolocator entry on the current slot: an empty slot takes a time
// typed (a clock with the metronome off, bar and beat with it on), a
// filled one gives its time at once. 0: nothing stored.
uint32_t EnterAutolocator();
// The clock form's digit rule at edit position 0-4 (minutes, seconds, the
// tenth digit): the tens of seconds take 0-5 only.
bool ClockDigitAccepted(int position, char digit);
// "MM:SS:T0" in hundredths of a second.
uint32_t ClockEntryHundredths(const char* text);

// --- Position counter and time display ---
uint32_t ReadClock();
void ResetTimeDisplay();
void StartClockAt();
void UpdateCounterDisplay();
void DrawBarAndBeat();
void DrawClockText(const char* text);
// After the whole screen was drawn anew (its counters read "00:00:00"):
// the position counter and the counter frame's slot time as they were.
void RedrawCounters();
// The counter frame: the current slot's time and its digit.
void RedrawLocatorCounter();
// The bar grid's page follows the bar and its marker moves there.
void FollowBarOnGrid(uint16_t bar);
// The metre and tempo of the song's settings, for the arithmetic.
MeterTempo CurrentMeter();
const SignatureNode* ActiveSignatureList();
uint32_t SongTimeAt(uint16_t bar, uint16_t beat);
BarBeatTick PositionAt(uint32_t timeHundredths);

// --- Relocation and chase ---
constexpr uint8_t CHASE_NONE = 255;
// What the chase found in force at the target, per MIDI channel.
struct ChaseChannel {
    uint8_t controllerValue[MIDI_CONTROLLERS];
    uint8_t programValue;
    uint8_t bendValue[2];  // low, high; CHASE_NONE in the first byte: none seen
};
struct ChaseTable {
    ChaseChannel channel[MIDI_CHANNELS];
};
extern ChaseTable chaseTable;
// Where the chase found each value: the tick from the song start and the
// track, so that the latest wins and, at equal ticks, the lowest track (the
// last one a merge that prefers the highest track would take).
struct ChaseStamp {
    uint32_t tick;
    uint8_t track;
};
struct ChaseStamps {
    ChaseStamp controller[MIDI_CHANNELS][MIDI_CONTROLLERS];
    ChaseStamp program[MIDI_CHANNELS];
    ChaseStamp bend[MIDI_CHANNELS];
};
extern ChaseStamps chaseStamps;

void RelocateTracks(uint32_t timeHundredths, bool withChase);
void ChaseTo(uint32_t timeHundredths);
// LocatePosition of the song position in songModel.positionTime.
void LocateCurrentPosition();
