/*
 * Drives a simulated card through its ports and records the results for the tests in two shared
 * globals: heard for MIDI output and clicks, program for bytes read and requests seen. Bytes from
 * the card come in by interrupt in CardInterrupt or by polling inside Command. Apart from the
 * acknowledge Command waits for, both paths lead to Dispatch, which records the byte, answers a
 * request through Reply and then calls onByte. SetUp has to run first, since it starts the
 * machine, clears the globals and hooks the interrupt line. Times are simulated nanoseconds, moved
 * on by RunUntil.
 */
#include "card_fixture.h"

#include <memory>

#include "platform/clock.h"
#include "platform/midi_port.h"
#include "platform/mpu401.h"
#include "platform/pic.h"
#include "platform/ports.h"
#include "platform/scheduler.h"

MidiOutLog heard;
FakeProgram program;

namespace {

constexpr uint8_t STATUS_CANNOT_ACCEPT = 0x40;
constexpr uint8_t STATUS_NOTHING_TO_READ = 0x80;
constexpr uint8_t ACK = 0xFE;
constexpr int POLL_LIMIT = 100'000;

class CaptureSink : public MidiOutSink {
  public:
    void Send(MidiStamp when, const uint8_t* message, int length) override {
        heard.messages.push_back({when.dueNs, when.leftNs, {message, message + length}});
    }
    void Click(MidiStamp when, bool accent) override {
        heard.clicks.push_back({when.dueNs, accent});
    }
};

// Reads before it tests the status, so one interrupt takes at least one byte and drains the FIFO,
// including bytes that come while Dispatch is answering. The end of interrupt follows once nothing
// is left to read.
void CardInterrupt(CpuRegisters&) {
    do {
        program.Dispatch(InPort(MPU_DATA_PORT));
    } while (!(InPort(MPU_STATUS_PORT) & STATUS_NOTHING_TO_READ));
    OutPort(PIC_COMMAND_PORT, PIC_END_OF_INTERRUPT);
}

struct Injection {
    std::vector<uint8_t> bytes;
};
// A deque, because push_back leaves earlier elements where they are and the scheduled calls hold
// pointers to them.
std::deque<Injection> injections;

void Inject(void* context, int64_t) {
    auto* in = static_cast<Injection*>(context);
    Mpu401MidiIn(in->bytes.data(), static_cast<int>(in->bytes.size()));
}

}  // namespace

std::vector<HeardMessage> MidiOutLog::Channel(uint8_t kind) const {
    std::vector<HeardMessage> out;
    for (const HeardMessage& m : messages)
        if ((m.bytes[0] & 0xF0) == kind) out.push_back(m);
    return out;
}

FakeProgram::FakeProgram() {
    for (std::vector<uint8_t>& r : defaultReply) r = {0xF8};
}

void FakeProgram::Data(uint8_t b) {
    int polls = 0;
    while ((InPort(MPU_STATUS_PORT) & STATUS_CANNOT_ACCEPT) && ++polls < POLL_LIMIT) {
    }
    OutPort(MPU_DATA_PORT, b);
}

// Masks the card's line so that the acknowledge is found by polling instead of being taken by
// CardInterrupt. Bytes queued ahead of it, such as a track request, are dispatched here; the data
// bytes follow once it has come.
void FakeProgram::Command(uint8_t command, std::vector<uint8_t> data) {
    uint8_t bit = static_cast<uint8_t>(1u << line);
    uint8_t mask = InPort(PIC_MASK_PORT);
    OutPort(PIC_MASK_PORT, mask | bit);
    OutPort(MPU_COMMAND_PORT, command);
    lastCommandNs = MachineNowNs();
    for (int polls = 0;; ++polls) {
        ASSERT_LT(polls, POLL_LIMIT) << "no acknowledge for " << int{command};
        if (InPort(MPU_STATUS_PORT) & STATUS_NOTHING_TO_READ) continue;
        uint8_t b = InPort(MPU_DATA_PORT);
        if (b == ACK) {
            received.push_back({MachineNowNs(), b});
            break;
        }
        Dispatch(b);
    }
    for (uint8_t d : data) Data(d);
    // Puts back just this line's earlier state: a Command issued from onByte within another
    // Command leaves the line masked for the outer one.
    OutPort(PIC_MASK_PORT, static_cast<uint8_t>((InPort(PIC_MASK_PORT) & ~bit) | (mask & bit)));
}

void FakeProgram::Reply(int owner) {
    std::vector<uint8_t> reply = defaultReply[owner];
    if (!replies[owner].empty()) {
        reply = replies[owner].front();
        replies[owner].pop_front();
    }
    for (uint8_t b : reply) Data(b);
}

void FakeProgram::Dispatch(uint8_t b) {
    received.push_back({MachineNowNs(), b});
    bool trackRequest = b >= 0xF0 && b <= 0xF7;
    if (trackRequest || b == 0xF9) {
        int owner = trackRequest ? b - 0xF0 : CONDUCTOR_OWNER;
        requests.push_back({MachineNowNs(), owner});
        if (answer)
            Reply(owner);
        else
            stalled.push_back(owner);
    }
    if (onByte) onByte(b);
}

std::vector<ReadByte> FakeProgram::Messages() const {
    std::vector<ReadByte> out;
    for (const ReadByte& r : received)
        if (r.value != ACK) out.push_back(r);
    return out;
}

std::vector<int64_t> FakeProgram::TimesOf(uint8_t value) const {
    std::vector<int64_t> out;
    for (const ReadByte& r : received)
        if (r.value == value) out.push_back(r.timeNs);
    return out;
}

void CardTest::SetUp() {
    MachineOptions options;
    options.clockMode = ClockMode::SIMULATED;
    options.headless = true;
    options.midiOut = {"log:/dev/null"};
    Configure(options);
    ASSERT_EQ(StartMachine(options), 0);
    heard = MidiOutLog{};
    program = FakeProgram{};
    injections.clear();
    // The line is the digit of the second argument, so "5" gives 5. This has to follow the reset
    // of program above, which puts line back to 2.
    if (options.programArgs.size() == 2) program.line = options.programArgs[1][0] - '0';
    AddMidiOutSink(std::make_unique<CaptureSink>());
    SetInterruptVector(IRQ_VECTOR_BASE + program.line, CardInterrupt);
    OutPort(PIC_MASK_PORT, static_cast<uint8_t>(InPort(PIC_MASK_PORT) & ~(1u << program.line)));
}

void CardTest::TearDown() {
    StopMachine();
}

void CardTest::RunUntil(int64_t ns) {
    int64_t now = MachineNowNs();
    if (ns <= now) return;
    // Delay counts whole milliseconds; the rest goes in status polls of 10 us.
    Delay(static_cast<uint32_t>((ns - now) / MS));
    while (MachineNowNs() < ns) {
        InPort(MPU_STATUS_PORT);
        InPort(MPU_STATUS_PORT);
    }
}

void CardTest::MidiInAt(int64_t atNs, std::vector<uint8_t> bytes) {
    injections.push_back({std::move(bytes)});
    ScheduleAt(atNs, Inject, &injections.back());
}
