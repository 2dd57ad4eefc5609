// The card's rules beyond the checks: the decoder, bad input, the trace,
// stale replies, a stalled program, external clock, MIDI IN.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "card_fixture.h"
#include "platform/clock.h"
#include "platform/mpu401.h"
#include "platform/mpu401_internal.h"
#include "platform/pic.h"
#include "platform/ports.h"

namespace {

using namespace mpu401;

// A row that names just the kind leaves the other members of DecodedCommand at their defaults.
struct DecodeCase {
    uint8_t command;
    DecodedCommand decoded;
};

// Number arguments come from the low bits of the command: 0x82 gives clock source 2, 0xC8 timebase
// 8, 0xD7 message slot 7. The metronome does not follow that order (0x84 is 0, 0x83 is 1, 0x85 is
// 2), and commands that take a byte or ask for one keep their whole code. 0x33 and 0x88 both
// switch THRU off.
TEST(CommandDecoder, Table) {
    const DecodeCase cases[] = {
        {0x00, {CommandKind::NONE}},
        {0x0A, {CommandKind::START_STOP, 0x0A}},
        {0x2B, {CommandKind::START_STOP, 0x2B}},
        {0x30, {CommandKind::FLAG, static_cast<uint8_t>(Flag::ALL_NOTES_OFF), false}},
        {0x32, {CommandKind::FLAG, static_cast<uint8_t>(Flag::REAL_TIME_OUT), false}},
        {0x33, {CommandKind::FLAG, static_cast<uint8_t>(Flag::THRU), false}},
        {0x34, {CommandKind::FLAG, static_cast<uint8_t>(Flag::STOP_MODE_TIMING), true}},
        {0x38, {CommandKind::FLAG, static_cast<uint8_t>(Flag::COMMON_TO_HOST), true}},
        {0x39, {CommandKind::FLAG, static_cast<uint8_t>(Flag::REAL_TIME_TO_HOST), true}},
        {0x35, {CommandKind::FLAG, static_cast<uint8_t>(Flag::OTHER_MODE), true}},
        {0x80, {CommandKind::CLOCK_SOURCE, 0}},
        {0x82, {CommandKind::CLOCK_SOURCE, 2}},
        {0x83, {CommandKind::METRONOME, 1}},
        {0x84, {CommandKind::METRONOME, 0}},
        {0x85, {CommandKind::METRONOME, 2}},
        {0x87, {CommandKind::FLAG, static_cast<uint8_t>(Flag::BENDER_TO_HOST), true}},
        {0x88, {CommandKind::FLAG, static_cast<uint8_t>(Flag::THRU), false}},
        {0x8F, {CommandKind::FLAG, static_cast<uint8_t>(Flag::CONDUCTOR), true}},
        {0x94, {CommandKind::FLAG, static_cast<uint8_t>(Flag::CLOCK_TO_HOST), false}},
        {0x97, {CommandKind::FLAG, static_cast<uint8_t>(Flag::EXCLUSIVE_TO_HOST), true}},
        {0x9E, {CommandKind::FLAG, static_cast<uint8_t>(Flag::CHANNEL_TABLE_D), false}},
        {0xA3, {CommandKind::REQUEST, 0xA3}},
        {0xAC, {CommandKind::REQUEST, 0xAC}},
        {0xB8, {CommandKind::CLEAR_PLAY_COUNTERS}},
        {0xC2, {CommandKind::TIMEBASE, 2}},
        {0xC8, {CommandKind::TIMEBASE, 8}},
        {0xD7, {CommandKind::SEND_MESSAGE, 7}},
        {0xDF, {CommandKind::SEND_SYSTEM}},
        {0xE0, {CommandKind::WITH_BYTE, 0xE0}},
        {0xEC, {CommandKind::WITH_BYTE, 0xEC}},
        {0xF5, {CommandKind::NONE}},
        {0xFF, {CommandKind::RESET}},
    };
    for (const DecodeCase& c : cases)
        EXPECT_EQ(DecodeCommand(c.command), c.decoded) << int{c.command};
}

// The fields are two bits each: MIDI in bits 0-1, play in bits 2-3, record in bits 4-5. 0x2B is 10
// 10 11, so start, start, continue; 0x15 is 01 01 01, stop in all three.
TEST(CommandDecoder, StartStopFields) {
    StartStopFields f = DecodeStartStop(0x2B);  // record start, play start, MIDI continue
    EXPECT_EQ(f.record, MPU_FIELD_START);
    EXPECT_EQ(f.play, MPU_FIELD_START);
    EXPECT_EQ(f.midi, MPU_FIELD_CONTINUE);
    f = DecodeStartStop(0x15);
    EXPECT_EQ(f.record, MPU_FIELD_STOP);
    EXPECT_EQ(f.play, MPU_FIELD_STOP);
    EXPECT_EQ(f.midi, MPU_FIELD_STOP);
}

// With the line masked, CardInterrupt takes no bytes and the test can read the data port itself.
void MaskLine() {
    OutPort(PIC_MASK_PORT, static_cast<uint8_t>(InPort(PIC_MASK_PORT) | (1u << program.line)));
}

// Sets tempo 120, picks the active tracks, clears the play counters and starts play last, so
// program.lastCommandNs is then the start time that TickNs counts from. A test that has already
// set up a clock source or the conductor passes reset = false, or the reset here would come after
// its settings.
void StartOneTrack(uint8_t mask = 0x01, bool reset = true) {
    if (reset) program.Command(0xFF);
    program.Command(0xE0, {120});
    program.Command(0xEC, {mask});
    program.Command(0xB8);
    program.Command(0x0A);
}

class AbsentCard : public CardTest {
    void Configure(MachineOptions& o) override { o.noMpu = true; }
};

// Uses the ports directly: with the status at 0xFF there is never a byte to read, so Command would
// poll for its acknowledge up to POLL_LIMIT and fail.
TEST_F(AbsentCard, PortsReadFFAndWritesGoNowhere) {
    EXPECT_EQ(InPort(MPU_STATUS_PORT), 0xFF);
    OutPort(MPU_COMMAND_PORT, 0xFF);
    EXPECT_EQ(InPort(MPU_STATUS_PORT), 0xFF);
    EXPECT_EQ(InPort(MPU_DATA_PORT), 0xFF);
}

class LineFive : public CardTest {
    void Configure(MachineOptions& o) override { o.programArgs = {"SONG", "5"}; }
};

TEST_F(LineFive, SecondArgumentNamesTheLine) {
    ASSERT_EQ(program.line, 5);
    StartOneTrack();
    RunUntil(MachineNowNs() + 20 * MS);
    EXPECT_FALSE(program.requests.empty());  // answered through vector 13
}

using BadInput = CardTest;

// After the reset no request is open and no command is waiting for a data byte, so 0x55 belongs to
// nobody.
TEST_F(BadInput, ByteWithNoOwnerIsDroppedAndCounted) {
    program.Command(0xFF);
    OutPort(MPU_DATA_PORT, 0x55);
    EXPECT_EQ(GetMpu401Counters().droppedData, 1u);
}

// 0xF5 after a timing byte is no track message, so the first reply counts as bad and the card asks
// again. The second reply sounds at timing 5, and the third request follows it. A tick is about
// 4.17 ms here, so 100 ms leaves ample room.
TEST_F(BadInput, TimingFollowedByNoMessageIsDroppedAndPlayGoesOn) {
    program.replies[0] = {{0x00, 0xF5}, {0x05, 0x90, 0x3C, 0x40}};
    StartOneTrack();
    RunUntil(MachineNowNs() + 100 * MS);
    EXPECT_EQ(GetMpu401Counters().badReply, 1u);
    EXPECT_EQ(heard.Channel(0x90).size(), 1u);  // the next reply still plays
    EXPECT_GE(program.requests.size(), 3u);
}

// 0xF8 arrives where the note's second data byte should be, which spoils the first reply. Channel
// compares the high nibble alone, so a single hit whose status is 0x91 shows that the 0x90 note
// did not sound and the next reply did.
TEST_F(BadInput, MessageCutShortInAReply) {
    program.replies[0] = {{0x00, 0x90, 0x3C, 0xF8}, {0x00, 0x91, 0x3C, 0x40}};
    StartOneTrack();
    RunUntil(MachineNowNs() + 20 * MS);
    EXPECT_EQ(GetMpu401Counters().badReply, 1u);
    ASSERT_EQ(heard.Channel(0x90).size(), 1u);
    EXPECT_EQ(heard.Channel(0x90)[0].bytes[0], 0x91);
}

// 0xD7 gets two of the three bytes of a note before the next command arrives. The fragment is
// discarded and counted, and its bytes must not leak into the complete message sent afterwards.
TEST_F(BadInput, ImmediateMessageCutShortByACommand) {
    program.Command(0xFF);
    program.Command(0xD7, {0x90, 0x3C});
    program.Command(0xE0, {100});
    EXPECT_EQ(GetMpu401Counters().cutShort, 1u);
    EXPECT_TRUE(heard.Channel(0x90).empty());
    program.Command(0xD7, {0x90, 0x3C, 0x40});
    EXPECT_EQ(heard.Channel(0x90).size(), 1u);
}

// The first two bytes have no status before them and are counted one by one. Then 0x90 0x3C 0x40
// is a note, and 0x3E 0x40 makes a second one under the same status.
TEST_F(BadInput, MidiInDataWithoutStatus) {
    program.Command(0xFF);
    uint8_t bytes[] = {0x3C, 0x40, 0x90, 0x3C, 0x40, 0x3E, 0x40};
    Mpu401MidiIn(bytes, sizeof bytes);
    EXPECT_EQ(GetMpu401Counters().badMidiIn, 2u);
    EXPECT_EQ(heard.Channel(0x90).size(), 2u);  // thru, running status kept
}

class Traced : public CardTest {
  protected:
    // Set when the fixture object is built, so it already has its value when SetUp calls
    // Configure.
    std::string path = ::testing::TempDir() + "card_trace.txt";
    void Configure(MachineOptions& o) override { o.mpuTrace = path; }
};

// The line is masked so that each read below is the test's own and the order of trace lines is
// fixed. The second read finds the FIFO empty and returns 0xFE again, which the trace marks as
// empty.
TEST_F(Traced, EveryByteOneALine) {
    MaskLine();
    OutPort(MPU_COMMAND_PORT, 0xFF);
    InPort(MPU_DATA_PORT);
    InPort(MPU_DATA_PORT);
    OutPort(MPU_DATA_PORT, 0x55);
    OutPort(MPU_COMMAND_PORT, 0xE0);
    InPort(MPU_DATA_PORT);
    OutPort(MPU_DATA_PORT, 0x78);
    // Stopped here rather than left to TearDown, because the closing counts line is checked below
    // and the file has to be complete before it is read.
    StopMachine();
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::vector<std::string> want = {
        "> C FF", "< FE", "< FE empty", "> D 55", "# dropped D 55 (no owner)",
        "> C E0", "< FE", "> D 78",
    };
    // Eight expected lines and at least one more, the counts at the end.
    ASSERT_GE(lines.size(), want.size() + 1);
    // Splits off the leading time stamp, which has to be a number but whose value is not compared.
    std::regex stamp("^([0-9]+) (.*)$");
    for (size_t i = 0; i < want.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, stamp)) << lines[i];
        EXPECT_EQ(m[2].str(), want[i]);
    }
    EXPECT_NE(lines.back().find("# counts dropped 1 "), std::string::npos) << lines.back();
}

using Replies = CardTest;

// The track's request is open when 0x05 stops play. The four bytes written afterwards are
// swallowed together and counted as one stale reply, not as four, and the note in them stays
// silent.
TEST_F(Replies, ReplyToARequestBeforeAStopIsDropped) {
    program.answer = false;
    StartOneTrack();
    RunUntil(MachineNowNs() + 20 * MS);
    ASSERT_EQ(program.stalled.size(), 1u);
    program.Command(0x05);
    program.answer = true;
    // Written with Data, because Reply would send the default reply instead: no reply is queued
    // for track 0.
    for (uint8_t b : {0x00, 0x90, 0x3C, 0x40}) program.Data(b);
    EXPECT_EQ(GetMpu401Counters().staleReply, 1u);
    EXPECT_TRUE(heard.Channel(0x90).empty());
}

TEST_F(Replies, AStalledProgramStretchesTime) {
    program.replies[0] = {{0x0A, 0x90, 0x3C, 0x40}};
    program.answer = false;
    StartOneTrack();
    int64_t t0 = program.lastCommandNs;
    // No reply goes out while the request is held, so the card's tick count stands still through
    // these 50 ms.
    RunUntil(TickNs(t0, 0) + 50 * MS);  // the request waits 50 ms
    ASSERT_EQ(program.stalled.size(), 1u);
    program.answer = true;
    program.stalled.clear();
    // Reply does not look at stalled, so the test clears that list itself and then answers for
    // track 0.
    program.Reply(0);
    int64_t late = MachineNowNs();  // the reply's last byte
    RunUntil(late + 200 * MS);
    // The next tick comes at once, and every later one a period after it.
    std::vector<HeardMessage> notes = heard.Channel(0x90);
    ASSERT_EQ(notes.size(), 1u);
    // Timing 0x0A is ten ticks. The first of them falls at the moment of the late reply, which
    // leaves nine periods: 9 x 4.1667 ms = 37.5 ms after it.
    EXPECT_EQ(notes[0].timeNs, late + 9 * 60'000'000'000 / (120 * 120));
}

// A message of timing 0 belongs to the tick that asked for it: it is due at
// that tick however late the reply comes, and leaves with the reply.
TEST_F(Replies, AnImmediateReplyIsDueAtItsTick) {
    // The first message has timing 0, the second timing 4, so one reply covers the immediate case
    // and the next one the buffered case.
    program.replies[0] = {{0x00, 0x90, 0x3C, 0x40}, {0x04, 0x90, 0x3C, 0x00}};
    program.answer = false;
    StartOneTrack();
    int64_t t0 = program.lastCommandNs;
    RunUntil(TickNs(t0, 0) + 3 * MS);
    ASSERT_EQ(program.stalled.size(), 1u);
    program.answer = true;
    program.stalled.clear();
    program.Reply(0);
    int64_t replied = MachineNowNs();
    RunUntil(replied + 100 * MS);
    std::vector<HeardMessage> notes = heard.Channel(0x90);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].timeNs, TickNs(t0, 0));
    // Due time and leaving time differ here by the delay of the reply, about 3 ms, which is why
    // HeardMessage keeps both.
    EXPECT_EQ(notes[0].heardNs, replied);
    // A buffered event leaves at its tick, due when it leaves.
    EXPECT_EQ(notes[1].timeNs, notes[1].heardNs);
    // Outside a tick a message is due when it leaves.
    program.Command(0xD0, {0x90, 0x40, 0x40});
    // This third message came through 0xD0 and not as a reply to a request, so it has no earlier
    // tick to belong to.
    ASSERT_EQ(heard.Channel(0x90).size(), 3u);
    EXPECT_EQ(heard.Channel(0x90)[2].timeNs, heard.Channel(0x90)[2].heardNs);
}

using MidiIn = CardTest;

// At 120 ticks a quarter and 24 MIDI clocks a quarter, a clock stands for 5 ticks. StartOneTrack
// skips its reset so that the clock source chosen by 0x82 stays in force.
TEST_F(MidiIn, ExternalClockSpreadsTicksOverTheClockBefore) {
    program.Command(0xFF);
    program.Command(0x82);  // MIDI clock
    program.replies[0] = {{0x07, 0x90, 0x3C, 0x40}, {0x03, 0x90, 0x3D, 0x40}};
    StartOneTrack(0x01, false);
    RunUntil(MachineNowNs() + 50 * MS);
    EXPECT_TRUE(program.requests.empty());  // waits for the first clock
    int64_t start = MachineNowNs();
    const int64_t interval = 20 * MS;
    // Clocks arrive at 0, 20, 40 and 60 ms. The replies place notes on ticks 7 and 10 (7 + 3):
    // tick 7 falls between two clocks at 20 + 2 x 20 / 5 = 28 ms, tick 10 exactly on the third at
    // 40 ms.
    for (int i = 0; i < 4; ++i) MidiInAt(start + i * interval, {0xF8});
    RunUntil(start + 4 * interval);
    ASSERT_FALSE(program.requests.empty());
    EXPECT_EQ(program.requests[0].timeNs, start);  // the first clock is tick 0
    std::vector<HeardMessage> notes = heard.Channel(0x90);
    ASSERT_EQ(notes.size(), 2u);
    // Tick 7: the second clock's group (ticks 5-9), its third, spread over 20 ms.
    EXPECT_EQ(notes[0].timeNs, start + interval + 2 * interval / 5);
    EXPECT_EQ(notes[1].timeNs, start + 2 * interval);  // tick 10: the third clock
}

// The card has to tell the notes it sent itself from those passed through from MIDI IN. Play stop
// silences the first sort; the reset also silences the second. Both are switched off by a note-on
// with velocity 0, which is why Channel(0x90) finds them.
TEST_F(MidiIn, ThruNotesAreSwitchedOffOnlyAtReset) {
    program.Command(0xFF);
    uint8_t note[] = {0x93, 0x40, 0x40};
    Mpu401MidiIn(note, 3);
    program.Command(0xD7, {0x94, 0x41, 0x40});
    program.Command(0x05);  // play stop: the 0xD7 note, not the thru one
    std::vector<HeardMessage> notes = heard.Channel(0x90);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[2].bytes, (std::vector<uint8_t>{0x94, 0x41, 0x00}));
    program.Command(0xFF);
    notes = heard.Channel(0x90);
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[3].bytes, (std::vector<uint8_t>{0x93, 0x40, 0x00}));
}

// With exclusive, common and real-time messages all switched to the program, each one handed over
// is led by 0xFF. The 0xF8 inside the exclusive message is left out, 0xF1 0x05 does not appear at
// all, and the second exclusive message, cut short by the 0x90, is closed with an added 0xF7. The
// note itself is not passed on either, as nothing asked for stop-mode data.
TEST_F(MidiIn, SystemMessagesToTheProgram) {
    program.Command(0xFF);
    program.Command(0x97);
    program.Command(0x38);
    program.Command(0x39);
    uint8_t bytes[] = {0xF0, 0x43, 0xF8, 0x10, 0xF7, 0xF2, 0x10, 0x01,
                       0xF1, 0x05, 0xFA, 0xF0, 0x41, 0x90, 0x3C, 0x40};
    Mpu401MidiIn(bytes, sizeof bytes);
    RunUntil(MachineNowNs() + MS);
    std::vector<uint8_t> got;
    for (const ReadByte& r : program.Messages()) got.push_back(r.value);
    EXPECT_EQ(got, (std::vector<uint8_t>{0xFF, 0xF0, 0x43, 0x10, 0xF7, 0xFF, 0xF2, 0x10, 0x01, 0xFF,
                                         0xFA, 0xFF, 0xF0, 0x41, 0xF7}));
}

// 0x39 would hand the 0xFC to the program, as the test above does with 0xFA, but here 0x95 has set
// the clock running without play or record, and the message is held back.
TEST_F(MidiIn, NoSystemMessagesWhileTheClockRunsForClockToHostAlone) {
    program.Command(0xFF);
    program.Command(0x39);
    program.Command(0x95);
    uint8_t stop = 0xFC;
    Mpu401MidiIn(&stop, 1);
    RunUntil(MachineNowNs() + MS);
    EXPECT_TRUE(program.Messages().empty());
}

// The same note goes in twice, before and after 0x34. A single copy in the result, led by a timing
// byte of 0x00, shows that the first was discarded and not kept for later.
TEST_F(MidiIn, StopModeDataWithTimingByte) {
    program.Command(0xFF);
    program.Command(0x87);
    program.Command(0x8B);
    uint8_t note[] = {0x90, 0x3C, 0x40};
    Mpu401MidiIn(note, 3);  // no 0x34: nothing
    program.Command(0x34);
    Mpu401MidiIn(note, 3);
    RunUntil(MachineNowNs() + MS);
    std::vector<uint8_t> got;
    for (const ReadByte& r : program.Messages()) got.push_back(r.value);
    EXPECT_EQ(got, (std::vector<uint8_t>{0x00, 0x90, 0x3C, 0x40}));
}

// 0x86 switches the bender flag off and 0x22 starts recording. The controller and the pitch bend
// are filtered out, while the note arrives with timing 0 because no tick has passed.
TEST_F(MidiIn, BenderOffKeepsControllersFromTheProgram) {
    program.Command(0xFF);
    program.Command(0x86);
    program.Command(0x22);
    uint8_t bytes[] = {0xB0, 0x07, 0x40, 0xE0, 0x00, 0x40, 0x90, 0x3C, 0x40};
    Mpu401MidiIn(bytes, sizeof bytes);
    RunUntil(MachineNowNs() + MS);
    std::vector<uint8_t> got;
    for (const ReadByte& r : program.Messages()) got.push_back(r.value);
    EXPECT_EQ(got, (std::vector<uint8_t>{0x00, 0x90, 0x3C, 0x40}));
}

using Conductor = CardTest;

// The first reply says with 0xDF that a system message is coming. The second opens with that
// message, with no timing byte before it, and goes on with an ordinary timing 0x0C and 0xF8. A
// bad-reply count of 0 shows that both parts were read as meant.
TEST_F(Conductor, SystemMessageFollowsItsAnnouncement) {
    program.Command(0xFF);
    program.Command(0x8F);
    program.replies[CONDUCTOR_OWNER] = {{0x00, 0xDF}, {0xF0, 0x7E, 0x01, 0xF7, 0x0C, 0xF8}};
    StartOneTrack(0x00, false);
    RunUntil(MachineNowNs() + 20 * MS);
    bool found = false;
    // Searches the whole log, since starting play also puts real-time bytes on MIDI OUT and the
    // position of the message is not fixed.
    for (const HeardMessage& m : heard.messages)
        found = found || m.bytes == std::vector<uint8_t>{0xF0, 0x7E, 0x01, 0xF7};
    EXPECT_TRUE(found);
    EXPECT_EQ(GetMpu401Counters().badReply, 0u);
}

// The tempo change has timing 0, so it comes on tick 0, and the track's ten ticks after that
// already run at 60: 8.33 ms each instead of 4.17 ms.
TEST_F(Conductor, TempoAppliesAtOnce) {
    program.Command(0xFF);
    program.Command(0x8F);
    program.Command(0xE0, {120});
    program.replies[CONDUCTOR_OWNER] = {{0x00, 0xE0, 60}};
    program.replies[0] = {{0x0A, 0x90, 0x3C, 0x40}};
    StartOneTrack(0x01, false);
    int64_t t0 = program.lastCommandNs;
    RunUntil(t0 + 200 * MS);
    std::vector<HeardMessage> notes = heard.Channel(0x90);
    ASSERT_EQ(notes.size(), 1u);
    // Tick 0 at tempo 120, then ten ticks at tempo 60.
    EXPECT_EQ(notes[0].timeNs, TickNs(t0, 0) + 10 * 60'000'000'000 / (60 * 120));
}

TEST_F(Conductor, DataBytesOfAnyValue) {
    // Tempo 150 from the conductor; then a clock-to-host rate of 0xC0 ticks.
    program.Command(0xFF);
    program.Command(0x8F);
    program.Command(0x95);
    // 150 is 0x96, so both data bytes, like 0xC0, have the high bit set and look like status
    // bytes. They have to be taken as the data of 0xE0 and 0xE7, or badReply would rise.
    program.replies[CONDUCTOR_OWNER] = {{0x00, 0xE0, 150}, {0x00, 0xE7, 0xC0}};
    program.replies[0] = {{0x0A, 0x90, 0x3C, 0x40}};
    StartOneTrack(0x01, false);
    int64_t t0 = program.lastCommandNs;
    RunUntil(t0 + 2000 * MS);
    EXPECT_EQ(GetMpu401Counters().badReply, 0u);
    std::vector<HeardMessage> notes = heard.Channel(0x90);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].timeNs, TickNs(t0, 0) + 10 * 60'000'000'000 / (150 * 120));
    // The new rate takes over at the next beat: one 0xFD every 0xC0 / 4 ticks.
    std::vector<int64_t> host = program.TimesOf(0xFD);
    ASSERT_GE(host.size(), 4u);
    const int64_t tickNs = 60'000'000'000 / (150 * 120);
    // 0xC0 / 4 is 48 ticks, 160 ms at this tempo. The last two are compared because earlier ones
    // still follow the old rate, and the half-tick margin absorbs the fraction that tickNs loses
    // in whole-number division.
    EXPECT_NEAR(host[host.size() - 1] - host[host.size() - 2], 0xC0 / 4 * tickNs, tickNs / 2);
}

}  // namespace

namespace {

using Clocks = CardTest;

// Real-time messages are told apart by length alone: they are the ones of a single byte.
std::vector<uint8_t> RealTimeBytes() {
    std::vector<uint8_t> out;
    for (const HeardMessage& m : heard.messages)
        if (m.bytes.size() == 1) out.push_back(m.bytes[0]);
    return out;
}

TEST_F(Clocks, MidiClockOutWhilePlayRuns) {
    program.Command(0xFF);
    program.Command(0xE0, {120});
    program.Command(0xEC, {0x00});
    program.Command(0xB8);
    program.Command(0x0A);
    int64_t t0 = program.lastCommandNs;
    // Ticks 0, 5, 10, 15 and 20 each bring a clock and the next would be tick 25, so stopping at
    // 22 gives exactly five.
    RunUntil(TickNs(t0, 22));
    program.Command(0x05);
    // Start, a clock every 5 ticks (24 a quarter at timebase 120), stop.
    EXPECT_EQ(RealTimeBytes(), (std::vector<uint8_t>{0xFA, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xFC}));
    // Entry 0 is the start and entry 1 the clock of tick 0, which makes entry 2 the clock of tick
    // 5. No track is active, so no notes come in between.
    EXPECT_EQ(heard.messages[2].timeNs, TickNs(t0, 5));
}

// Covers the start and stop bytes as well as the clocks, since all of them are single bytes.
TEST_F(Clocks, NoRealTimeOutAfter0x32) {
    program.Command(0xFF);
    program.Command(0x32);
    program.Command(0x0A);
    RunUntil(MachineNowNs() + 100 * MS);
    program.Command(0x05);
    EXPECT_TRUE(RealTimeBytes().empty());
}

// 0x0A is never written: with 0x91 on, the 0xFA from MIDI IN starts play by itself. As with a
// start by command, the first request waits for the first 0xF8.
TEST_F(Clocks, ExternalStartWithRealTimeAffection) {
    program.Command(0xFF);
    program.Command(0x82);
    program.Command(0x91);
    program.Command(0xEC, {0x01});
    program.Command(0xB8);
    uint8_t start = 0xFA, clock = 0xF8;
    Mpu401MidiIn(&start, 1);
    RunUntil(MachineNowNs() + 10 * MS);
    EXPECT_TRUE(program.requests.empty());  // waits for the first clock
    Mpu401MidiIn(&clock, 1);
    RunUntil(MachineNowNs() + MS);
    EXPECT_EQ(program.requests.size(), 1u);
    EXPECT_TRUE(RealTimeBytes().empty());  // nothing echoed
}

// Rate 96 means a 0xFD every 24 ticks, so by tick 3 just the one of tick 0 has fallen due, and it
// is withheld while clock-to-host is off. Switching it on delivers that one after the acknowledge.
// Tick 24 is not reached, so a second 0xFD could only come from repeating it.
TEST_F(Clocks, ClockToHostSwitchedOnDuringARunHandsOverTheOneThatFellDue) {
    program.Command(0xFF);
    program.Command(0xE7, {96});
    program.Command(0xEC, {0x00});
    program.Command(0xB8);
    program.Command(0x0A);
    int64_t t0 = program.lastCommandNs;
    RunUntil(TickNs(t0, 3));
    EXPECT_TRUE(program.TimesOf(0xFD).empty());
    program.Command(0x95);
    RunUntil(MachineNowNs() + MS);
    std::vector<uint8_t> bytes;
    for (const ReadByte& r : program.received) bytes.push_back(r.value);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[bytes.size() - 2], 0xFE);  // 0x95's, then the run's tick-0 0xFD
    EXPECT_EQ(bytes.back(), 0xFD);
    program.Command(0x95);  // already on: nothing more
    RunUntil(MachineNowNs() + MS);
    EXPECT_EQ(program.TimesOf(0xFD).size(), 1u);
}

TEST_F(Clocks, MetronomeWithAndWithoutAccents) {
    for (uint8_t command : {0x85, 0x83}) {
        // Clears the clicks of the first pass, so that both commands are checked against the same
        // count of four.
        heard = MidiOutLog{};
        program.Command(0xFF);
        program.Command(0xE0, {120});
        program.Command(0xE4, {24});
        program.Command(0xE6, {2});
        program.Command(command);
        program.Command(0x95);
        // 0x95 is what starts the clock here, as play is not running, so the ticks count from it.
        // A beat of 24 clocks is 120 ticks, and with two beats to a measure 0x85 accents clicks 0
        // and 2, while 0x83 accents none.
        int64_t t0 = program.lastCommandNs;
        RunUntil(TickNs(t0, 360));
        program.Command(0x94);
        ASSERT_EQ(heard.clicks.size(), 4u);  // ticks 0, 120, 240, 360
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(heard.clicks[k].timeNs, TickNs(t0, 120 * k));
            EXPECT_EQ(heard.clicks[k].accent, command == 0x85 && k % 2 == 0);
        }
        EXPECT_TRUE(heard.messages.empty());  // the click is never MIDI
    }
}

// The reset falls between the timing byte and the message. The three bytes that follow still count
// as the rest of that one reply, so they are not taken for a new message.
TEST_F(Replies, ReplyInProgressAtAResetIsDropped) {
    program.answer = false;
    StartOneTrack();
    RunUntil(MachineNowNs() + 20 * MS);
    ASSERT_EQ(program.stalled.size(), 1u);
    program.Data(0x00);
    program.Command(0xFF);
    for (uint8_t b : {0x90, 0x3C, 0x40}) program.Data(b);
    EXPECT_EQ(GetMpu401Counters().staleReply, 1u);
    EXPECT_TRUE(heard.Channel(0x90).empty());
}

// Play is not stopped here: 0xB8 alone is enough to make the open request void, so the late answer
// is swallowed whole and counted once.
TEST_F(Replies, ClearPlayCountersForgetsTheOpenRequest) {
    program.answer = false;
    StartOneTrack();
    RunUntil(MachineNowNs() + 20 * MS);
    program.Command(0xB8);
    for (uint8_t b : {0x00, 0x90, 0x3C, 0x40}) program.Data(b);
    EXPECT_EQ(GetMpu401Counters().staleReply, 1u);
    EXPECT_TRUE(heard.Channel(0x90).empty());
}

}  // namespace
