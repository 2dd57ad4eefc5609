// The port driver against the card, on both clocks: 8 card tracks, each
// carrying two notes of 32nd notes (on and off 15 ticks apart at timebase
// 120), tempo 240.
//   (a) real clock: from the card raising a request to the program's finished
//       reply. The card raises a tick's first request right after that
//       tick's MIDI clock and buffered events leave (a MIDI clock falls on
//       every step tick), and each further one when the previous reply is
//       done: the raise is taken as the later of the last MIDI OUT message
//       and the previous reply's end. A tick's first request finds the
//       program in its idle poll, the others while it replies; shown apart.
//       Also from reading the request.
//   (b) real clock: when each note message leaves versus its tick's due time.
//       The due time is the stamp of the tick's MIDI clock (the card stamps
//       it with the tick's deadline, which moves only when the card itself
//       overran); the drift against the ideal grid from the start is shown
//       as well.
//   (c) simulated clock: how much faster than real time the song plays.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "mpu/mpu_commands.h"
#include "mpu/mpu_driver.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/midi_port.h"
#include "platform/mpu401.h"

namespace {

constexpr int CARD_TRACKS = 8;
constexpr int NOTES_PER_TRACK = 2;
constexpr int TEMPO = 240;
constexpr int TIMEBASE = 120;
constexpr int STEP_TICKS = 15;                  // a 32nd note
constexpr int SONG_TICKS = 8 * 4 * TIMEBASE;    // eight bars of 4/4
constexpr int STEPS = SONG_TICKS / STEP_TICKS;  // each note: on at even steps, off at odd
constexpr double TICK_NS = 60e9 / (TEMPO * TIMEBASE);
constexpr uint8_t MIDI_CLOCK = 0xF8;
constexpr size_t MAX_SAMPLES = 1 << 16;

struct Samples {
    std::vector<double> ns;
    Samples() { ns.reserve(MAX_SAMPLES); }
    void Add(int64_t value) {
        if (ns.size() < ns.capacity()) ns.push_back(static_cast<double>(value));
    }
};

struct Run {
    int64_t startNs = 0;  // just before the start command
    int64_t lastReplyDoneNs = 0;
    int replies[CARD_TRACKS] = {};
    bool ended = false;
    Samples raiseToReply, readToReply, dueToReply;
    Samples raiseToReplyFirst, raiseToReplyBurst;
    // Filled by the sink, in the card's thread on the real clock.
    Samples lateVsTick, lateVsGrid;
    int noteMessages[128] = {};
};
Run run;
std::atomic<int64_t> lastMidiOutNs{0};
std::atomic<int64_t> lastTickDueNs{0};

int64_t GridDueNs(int tick) {
    // The first tick event comes one period after the start.
    return run.startNs + static_cast<int64_t>((tick + 1) * TICK_NS);
}

class CaptureSink : public MidiOutSink {
  public:
    void Send(MidiStamp when, const uint8_t* message, int length) override {
        int64_t now = when.leftNs;
        lastMidiOutNs.store(now);
        if (length == 1 && message[0] == MIDI_CLOCK) lastTickDueNs.store(when.dueNs);
        if (length != 3 || (message[0] & 0xE0) != 0x80) return;  // notes only
        int tick = STEP_TICKS * run.noteMessages[message[1]]++;
        run.lateVsTick.Add(now - lastTickDueNs.load());
        run.lateVsGrid.Add(now - GridDueNs(tick));
    }
};

// Reply j of a track: note A then note B at each step, on at even steps and
// off at odd ones; then the end of the track.
void ReplyForTrack(int track) {
    int j = run.replies[track]++;
    int step = j / NOTES_PER_TRACK;
    if (step >= STEPS) {
        MpuWriteData(0);
        MpuWriteData(0xFC);
        return;
    }
    int which = j % NOTES_PER_TRACK;
    bool on = step % 2 == 0;
    MpuWriteData((j == 0 || which != 0) ? 0 : STEP_TICKS);
    MpuWriteData(static_cast<uint8_t>((on ? 0x90 : 0x80) | track));
    MpuWriteData(static_cast<uint8_t>(60 + track * NOTES_PER_TRACK + which));
    MpuWriteData(on ? 100 : 0);
}

void BenchDispatch(uint8_t firstByte) {
    int64_t readNs = MachineNowNs();
    // Taken before the reply: an immediate reply's own message leaves during it.
    int64_t tickNs = lastMidiOutNs.load();
    bool firstOfTick = tickNs > run.lastReplyDoneNs;  // the program was idle, not replying
    int64_t raisedNs = std::max(tickNs, run.lastReplyDoneNs);
    int64_t dueNs = std::max(lastTickDueNs.load(), run.lastReplyDoneNs);
    if (firstByte >= 0xF0 && firstByte < 0xF0 + CARD_TRACKS) {
        ReplyForTrack(firstByte - 0xF0);
        int64_t doneNs = MachineNowNs();
        run.readToReply.Add(doneNs - readNs);
        run.raiseToReply.Add(doneNs - raisedNs);
        (firstOfTick ? run.raiseToReplyFirst : run.raiseToReplyBurst).Add(doneNs - raisedNs);
        run.dueToReply.Add(doneNs - dueNs);
        run.lastReplyDoneNs = doneNs;
    } else if (firstByte == 0xFC) {
        run.ended = true;
    }
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

void PrintFigures(const char* what, const Samples& samples) {
    std::printf("  %-46s n=%zu  p50 %8.1f us  p99 %8.1f us  max %8.1f us\n", what,
                samples.ns.size(), Percentile(samples.ns, 0.5) / 1e3,
                Percentile(samples.ns, 0.99) / 1e3, Percentile(samples.ns, 1.0) / 1e3);
}

// Plays the song once; false when no interface answers.
bool PlaySong(ClockMode mode, double& wallSeconds, double& songSeconds) {
    MachineOptions options;
    options.clockMode = mode;
    options.headless = true;
    options.midiOut = {"log:/dev/null"};
    if (StartMachine(options) != 0) return false;
    run = Run{};
    lastMidiOutNs = 0;
    lastTickDueNs = 0;
    AddMidiOutSink(std::make_unique<CaptureSink>());
    ResetMpuDriver();
    if (!MpuStartup(MPU_DEFAULT_IRQ)) {
        StopMachine();
        return false;
    }
    mpuDriver.dispatch = BenchDispatch;
    MpuCommandWithByte(MPU_CMD_SET_TEMPO, TEMPO);
    MpuCommandWithByte(MPU_CMD_ACTIVE_TRACKS, 0xFF);
    MpuCommand(MPU_CMD_CLEAR_PLAY_COUNTERS);
    auto wallStart = std::chrono::steady_clock::now();
    run.startNs = MachineNowNs();
    MpuCommand(MPU_CMD_PLAY_START);
    int64_t limitNs = run.startNs + static_cast<int64_t>(SONG_TICKS * TICK_NS) + 10'000'000'000;
    while (!run.ended && MachineNowNs() < limitNs) {
        while (MpuCommandsPending()) SendNextQueuedMpuCommand();
        IdlePoll();
    }
    songSeconds = static_cast<double>(MachineNowNs() - run.startNs) / 1e9;
    wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    if (!run.ended) std::printf("  the song did not end in time\n");
    MpuCommand(MPU_CMD_PLAY_STOP);
    Mpu401Counters counters = GetMpu401Counters();
    if (counters.droppedData + counters.badReply + counters.cutShort != 0)
        std::printf("  the card dropped bytes: %llu data, %llu reply, %llu cut short\n",
                    static_cast<unsigned long long>(counters.droppedData),
                    static_cast<unsigned long long>(counters.badReply),
                    static_cast<unsigned long long>(counters.cutShort));
    MpuShutdown();
    StopMachine();  // joins the card's thread: the sink's figures are complete
    return true;
}

}  // namespace

int main() {
    std::printf("bench_mpu: %d card tracks x %d notes of 32nd notes, tempo %d, %d ticks\n",
                CARD_TRACKS, NOTES_PER_TRACK, TEMPO, SONG_TICKS);
    double wall = 0, song = 0;
    std::printf("real clock:\n");
    if (!PlaySong(ClockMode::REAL, wall, song)) {
        std::printf("  no interface answered the probe: nothing to measure\n");
        return 0;
    }
    PrintFigures("(a) request raised -> reply finished", run.raiseToReply);
    PrintFigures("    of it: a tick's first request (from idle)", run.raiseToReplyFirst);
    PrintFigures("    of it: further requests of a burst", run.raiseToReplyBurst);
    PrintFigures("    request read -> reply finished", run.readToReply);
    PrintFigures("    request's tick due -> reply finished", run.dueToReply);
    PrintFigures("(b) note leaves - its tick's due time", run.lateVsTick);
    PrintFigures("    note leaves - ideal grid from the start", run.lateVsGrid);
    std::printf("  played %.3f s of song in %.3f s\n", song, wall);

    std::printf("simulated clock:\n");
    if (!PlaySong(ClockMode::SIMULATED, wall, song)) return 1;
    std::printf("  (c) %.3f s of song in %.4f s of wall time: %.0f x real time\n", song, wall,
                song / wall);
    PrintFigures("    note leaves - its tick's due time", run.lateVsTick);
    return 0;
}
