// Messages sent at once through the interface's track 7.
#include <gtest/gtest.h>

#include "mpu/immediate_sends.h"
#include "song/model.h"
#include "tests/mpu/mpu_fixture.h"

namespace {

using Log = std::vector<std::string>;

// Every immediate message is expected as the command C D7 followed by its MIDI bytes as data, so
// {"C1", "7F"} becomes C D7, D C1, D 7F.
Log Message(std::initializer_list<const char*> bytes) {
    Log log{"C D7"};
    for (const char* b : bytes) log.push_back(std::string("D ") + b);
    return log;
}

Log Concat(std::initializer_list<Log> parts) {
    Log all;
    for (const Log& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(FakeMpuMachine, EachImmediateSendIsOneTrackSevenMessage) {
    StartWithInterface();
    songModel.channelSettings.channelPrograms[1] = 0x7F;
    SendControlChange(3, 7, 100);
    SendPitchBend(15, 0, 64);
    SendChannelProgram(1);
    // Channel 0x13 keeps its low four bits, giving status B3; 0x87 and 0x80 keep their low seven,
    // giving 07 and 00.
    SendControlChange(0x13, 0x87, 0x80);  // out-of-range bytes keep their low bits
    EXPECT_EQ(fakeMpu.log, Concat({Message({"B3", "07", "64"}), Message({"EF", "00", "40"}),
                                   Message({"C1", "7F"}), Message({"B3", "07", "00"})}));
    // The fixture does not assign songModel, so the program is put back by hand for the tests that
    // follow.
    songModel.channelSettings.channelPrograms[1] = 0;
}

TEST_F(FakeMpuMachine, ResetSustainAndBendOnEveryChannel) {
    StartWithInterface();
    ResetSustainAndBend(false);
    Log expected;
    const char* hex = "0123456789ABCDEF";
    for (int c = 0; c < 16; ++c) {
        const std::string status = std::string("B") + hex[c];
        expected = Concat({expected, Message({status.c_str(), "40", "00"})});
    }
    for (int c = 0; c < 16; ++c) {
        const std::string status = std::string("E") + hex[c];
        expected = Concat({expected, Message({status.c_str(), "00", "40"})});
    }
    EXPECT_EQ(fakeMpu.log, expected);

    // With chase on, the bends are left to the chase.
    fakeMpu.log.clear();
    ResetSustainAndBend(true);
    // Only the sixteen sustain messages remain, each of four log lines: 64 in all. The last line
    // is a sustain value of 00, where a bend would have ended in 40.
    EXPECT_EQ(fakeMpu.log.size(), 16u * 4);
    EXPECT_EQ(fakeMpu.log.back(), "D 00");
}

}  // namespace
