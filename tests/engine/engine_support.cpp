/*
 * Builds tracks from raw byte lists and drives the MPU engine under two gtest fixtures.
 * FakeCardEngine plugs in a fake card and reads the driver's answers from its log; CardEngine runs
 * the machine's own card on simulated time and records what it plays. Tests first build tracks
 * with MakeTrack, then prime them with PrepareTracks or StartSong. In CardEngine, the sink and the
 * dispatch hook fill the global lists while RunUntilStopped polls, and Played and NoteOns turn
 * those lists into ticks afterwards.
 */
#include "tests/engine/engine_support.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "mpu/mpu_commands.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/midi_port.h"
#include "platform/speaker.h"
#include "song/time_math.h"
#include "tests/mpu/fake_mpu.h"

std::vector<HeardMessage> heardMessages;
std::vector<SeenByte> seenBytes;
int tonesSounded = 0;
uint8_t panelMode = 4;
uint16_t patternBars = 1;
int dispatchDepth = 0;
int sinkDepth = 0;

// The ASSERT macros return from this function only, so a failed append marks the test as failed
// while the caller carries on with a partly written track.
void AppendBytes(const Bytes& bytes) {
    for (uint8_t b : bytes) {
        ASSERT_TRUE(AppendStreamByte(b));
        if (b == STREAM_END_OF_BAR) {
            ASSERT_TRUE(StartNewBar());
        }
    }
}

TrackHeader* MakeTrack(int slot, const Bytes& bytes) {
    TrackHeader* header = CreateTrack(slot);
    songModel.appendTrack = static_cast<uint8_t>(slot);
    // A fresh cursor, so that writing does not continue from where the previously built track
    // stopped.
    songModel.appendCursor = StreamCursor{};
    AppendBytes(bytes);
    // Each 0xF9 opens another bar, so one node more than the finished bars exists, empty or
    // holding the end mark. Two bars followed by END_BAR give three nodes and a barCount of 2.
    header->barCount = static_cast<uint16_t>(CountBarNodes(slot) - 1);
    RecomputeContentMask(slot);
    RewindCursor(slot);
    RecountTracks();
    return header;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// For the single tick 0 the result is 0, note-on, 30, note-off, 0xF8, 210, 0xF9: the remaining 450
// ticks are split into 240 and 210. Ticks must lie between 0 and 450, because the note-off comes
// 30 later and the bar closes at 480.
Bytes NotesBar(std::initializer_list<int> ticks, uint8_t key, uint8_t status) {
    // Note-ons and note-offs in time order, then the rest to the bar line.
    struct Item {
        int tick;
        uint8_t velocity;
    };
    std::vector<Item> items;
    for (int t : ticks) {
        items.push_back({t, 0x64});
        items.push_back({t + 30, 0});
    }
    // Stability matters when a note ends where the next one begins. With ticks {0, 30} the
    // note-off at 30 was pushed first and stays ahead of the new note-on; a list in descending
    // order would reverse them.
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.tick < b.tick; });
    Bytes bar;
    int at = 0;
    auto timing = [&bar, &at](int tick) {
        int gap = tick - at;
        // 0xF8 stands for 240 ticks without an event, which keeps the final timing byte in 0 to
        // 239. A gap of exactly 240 becomes 0xF8, 0.
        for (; gap >= 240; gap -= 240) bar.push_back(0xF8);
        bar.push_back(static_cast<uint8_t>(gap));
        at = tick;
    };
    for (const Item& item : items) {
        timing(item.tick);
        bar.insert(bar.end(), {status, key, item.velocity});
    }
    timing(480);
    bar.push_back(0xF9);
    return bar;
}

void ResetEngineState() {
    ResetSongModel();
    for (int slot = 1; slot <= TRACKED_CONTROLLERS; ++slot) songModel.controllerMaster[slot] = 127;
    ResetPlayStream();
    dispatchState = DispatchState{};
    engineSettings = EngineSettings{};
    panelMode = 4;
    patternBars = 1;
    // Has to follow the assignment of a new DispatchState above, which would replace these
    // pointers.
    dispatchState.transportPanelMode = &panelMode;
    dispatchState.patternBarCount = &patternBars;
}

Bytes FakeDataBytes() {
    Bytes bytes;
    // Data writes are the log lines starting with D, their value in hex from the third character
    // on; other lines are skipped.
    for (const std::string& line : fakeMpu.log)
        if (line[0] == 'D')
            bytes.push_back(static_cast<uint8_t>(std::stoi(line.substr(2), nullptr, 16)));
    return bytes;
}

std::vector<std::string> FakeCommandLog() {
    return FakeMpuCommands();
}

void FakeCardEngine::SetUp() {
    MachineOptions options;
    options.clockMode = ClockMode::SIMULATED;
    options.headless = true;
    // The machine starts without its own card so that the fake one can be plugged in before the
    // driver looks for it.
    options.noMpu = true;
    ASSERT_EQ(StartMachine(options), 0);
    PlugFakeMpu();
    ResetMpuDriver();
    ResetEngineState();
    ASSERT_TRUE(MpuStartup(MPU_DEFAULT_IRQ));
    // Drops the start-up traffic, so a test's log begins with its own actions.
    fakeMpu.log.clear();
}

void FakeCardEngine::TearDown() {
    ResetSongModel();
    ResetPlayStream();
    ResetMpuDriver();
    StopMachine();
}

Bytes FakeCardEngine::Answer(uint8_t firstByte) {
    fakeMpu.log.clear();
    DispatchMpuMessage(firstByte);
    return FakeDataBytes();
}

// Unlike CardEngine::StartSong, this ignores playExcluded and sends no commands to the card; it
// only sets up the state the dispatcher reads.
void FakeCardEngine::PrepareTracks() {
    uint8_t mask = 0;
    for (int t = 0; t < MAX_TRACKS; ++t) {
        if (songModel.trackHeaders[t] == nullptr) continue;
        RewindCursor(t);
        songModel.nextEventDelay[t] = 0;
        songModel.timingCarry[t] = 0;
        PrimeTrack(t);
        // Slots that are PLAY_INTERFACE_TRACKS apart share one bit, so a set bit can stand for
        // more than one track.
        mask = static_cast<uint8_t>(mask | (1u << (t % PLAY_INTERFACE_TRACKS)));
        songModel.highestTrack = static_cast<uint16_t>(t);
    }
    dispatchState.activeTrackMask = mask;
    engineSettings.transportState = TRANSPORT_PLAYING;
}

namespace {

class CaptureSink : public MidiOutSink {
  public:
    void Send(MidiStamp when, const uint8_t* message, int length) override {
        ++sinkDepth;
        // The bytes are copied because the pointer belongs to the caller.
        heardMessages.push_back({when.leftNs, Bytes(message, message + length)});
        --sinkDepth;
    }
};

// The time is taken before dispatching, so it marks the arrival of the byte and not the end of its
// handling.
void WatchDispatch(uint8_t firstByte) {
    seenBytes.push_back({MachineNowNs(), firstByte});
    ++dispatchDepth;
    DispatchMpuMessage(firstByte);
    --dispatchDepth;
}

void CountTone(int64_t, uint32_t, uint32_t) {
    ++tonesSounded;
}

}  // namespace

void CardEngine::SetUp() {
    MachineOptions options;
    options.clockMode = ClockMode::SIMULATED;
    options.headless = true;
    options.midiOut = {"log:/dev/null"};
    // Runs before StartMachine so that a test's changes to the options take effect.
    Configure(options);
    ASSERT_EQ(StartMachine(options), 0);
    heardMessages.clear();
    seenBytes.clear();
    tonesSounded = 0;
    AddMidiOutSink(std::make_unique<CaptureSink>());
    AddToneListener(CountTone);
    ResetMpuDriver();
    ResetEngineState();
    ASSERT_TRUE(MpuStartup(MPU_DEFAULT_IRQ));
    SendStartupModeCommands();
    // Hooked in last, so seenBytes holds nothing from the start-up above.
    mpuDriver.dispatch = WatchDispatch;
}

void CardEngine::TearDown() {
    ResetSongModel();
    ResetPlayStream();
    ResetMpuDriver();
    ClearToneListeners();
    StopMachine();
}

void CardEngine::StartSong(bool record) {
    uint8_t mask = 0;
    for (int t = 0; t < MAX_TRACKS; ++t) {
        // Done before the skip below, so empty and excluded slots lose their leftover sounding
        // notes too.
        FreeByteList(songModel.soundingNotes[t]);
        if (songModel.trackHeaders[t] == nullptr || songModel.playExcluded[t]) continue;
        RewindCursor(t);
        songModel.nextEventDelay[t] = 0;
        songModel.timingCarry[t] = 0;
        PrimeTrack(t);
        mask = static_cast<uint8_t>(mask | (1u << (t % PLAY_INTERFACE_TRACKS)));
        songModel.highestTrack = static_cast<uint16_t>(t);
    }
    MpuCommandWithByte(MPU_CMD_ACTIVE_TRACKS, mask);
    dispatchState.activeTrackMask = mask;
    dispatchState.beatCounter = 0;
    dispatchState.barCounter = 1;
    dispatchState.beatFraction = 0;
    dispatchState.signatureChangeStep = 0;
    dispatchState.tempoChangePending = 0;
    // The signature in force at bar 1, then the next change.
    SignatureNode* node = songModel.signatureList;
    // The first node is applied at once and the pointer moves on to the second. Without any node
    // the current engineSettings stay in force. This must precede the commands below, which send
    // those values to the card.
    dispatchState.nextSignatureChange = node;
    if (node != nullptr) {
        engineSettings.beatsPerBar = node->numerator;
        engineSettings.beatUnit = node->denominator;
        engineSettings.tempo = node->tempo;
        dispatchState.nextSignatureChange = node->next;
    }
    MpuCommandWithByte(MPU_CMD_CLOCK_TO_HOST_RATE,
                       ClockToHostRate(engineSettings.beatUnit, TimebaseTicks()));
    MpuCommandWithByte(MPU_CMD_CLOCKS_PER_BEAT,
                       static_cast<uint8_t>(MIDI_CLOCKS_PER_WHOLE_NOTE / engineSettings.beatUnit));
    MpuCommandWithByte(MPU_CMD_BEATS_PER_MEASURE, engineSettings.beatsPerBar);
    MpuCommandWithByte(MPU_CMD_SET_TEMPO, engineSettings.tempo);
    engineSettings.transportState = record ? TRANSPORT_RECORDING : TRANSPORT_PLAYING;
    MpuCommand(MPU_CMD_CONDUCTOR_ON);
    MpuCommand(MPU_CMD_CLEAR_PLAY_COUNTERS);
    MpuCommand(MPU_CMD_CLOCK_TO_HOST_ON);
    if (!record)
        MpuCommand(MPU_CMD_PLAY_START);
    else
        MpuCommand(mask == 0 ? MPU_CMD_RECORD_START : MPU_CMD_RECORD_PLAY_CONTINUE);
}

// The limit is measured on the machine's clock, not in real time. Queued commands go out at the
// top of each pass, so those queued by the poll that stopped the transport are still sent before
// the loop ends, unless the time has run out.
void CardEngine::RunUntilStopped(int64_t maxMs) {
    const int64_t end = MachineNowNs() + maxMs * MS;
    uint16_t previousBar = dispatchState.barCounter;
    while (MachineNowNs() < end) {
        while (MpuCommandsPending()) SendNextQueuedMpuCommand();
        if (dispatchState.barCounter != previousBar) {
            previousBar = dispatchState.barCounter;
            SignatureNode* node = dispatchState.nextSignatureChange;
            // Only a bar change seen by this loop applies the next signature, and only once
            // signatureChangeStep has reached 3. Resetting the step to 0 keeps the following bar
            // line from consuming another node.
            if (dispatchState.signatureChangeStep == 3 && node != nullptr) {
                engineSettings.beatsPerBar = node->numerator;
                engineSettings.beatUnit = node->denominator;
                engineSettings.tempo = node->tempo;
                dispatchState.nextSignatureChange = node->next;
                dispatchState.tempoChangePending = 1;
                dispatchState.signatureChangeStep = 0;
            }
        }
        if (engineSettings.transportState == TRANSPORT_STOPPED) break;
        IdlePoll();
    }
}

// The state changes before the commands go out, and the queue is drained last so that nothing
// deferred is left for a later run.
void CardEngine::StopSong() {
    engineSettings.transportState = TRANSPORT_STOPPED;
    MpuCommand(MPU_CMD_CLOCK_TO_HOST_OFF);
    MpuCommand(MPU_CMD_CONDUCTOR_OFF);
    MpuCommand(MPU_CMD_PLAY_STOP);
    while (MpuCommandsPending()) SendNextQueuedMpuCommand();
}

// Finds the first 0xFD since SetUp, or returns -1 if there was none. seenBytes is not cleared
// between runs, so a second run in the same test is still measured from the first.
int64_t CardEngine::TickZeroNs() const {
    for (const SeenByte& s : seenBytes)
        if (s.value == 0xFD) return s.timeNs;
    return -1;
}

std::vector<CardEngine::TimedMessage> CardEngine::Played() const {
    std::vector<TimedMessage> out;
    const int64_t zero = TickZeroNs();
    for (const HeardMessage& m : heardMessages) {
        if (m.bytes.empty() || m.bytes[0] >= 0xF0) continue;
        // TICK_NS assumes tempo 120: a message 500 ms after tick 0 lands on tick 120. At other
        // tempos the numbers are not song ticks.
        const double ticks = (m.timeNs - zero) / TICK_NS;
        const long tick = std::lround(ticks);
        // A quarter of a tick is about 1 ms. A message off the grid fails the test but is still
        // returned with its rounded tick.
        EXPECT_NEAR(ticks, static_cast<double>(tick), 0.25) << "off the tick grid";
        out.push_back({tick, m.bytes});
    }
    return out;
}

// A note-on with velocity 0 counts as a note-off. The status is tested first, so the third byte is
// not read for shorter messages such as program changes.
std::vector<CardEngine::TimedMessage> CardEngine::NoteOns() const {
    std::vector<TimedMessage> out;
    for (const TimedMessage& m : Played())
        if ((m.bytes[0] & 0xF0) == 0x90 && m.bytes[2] != 0) out.push_back(m);
    return out;
}
