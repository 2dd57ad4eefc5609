/*
 * Checks ParseCommandLine by handing it argument lists and looking at its three results: the
 * ParseResult, the filled MachineOptions and the message. Accepted lines are judged by the
 * options, refused ones by whether the message holds the offending word, and lines that print and
 * exit by the text left in the message. The tests reach the parser through Parse, which puts a
 * program name in front.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/machine.h"

namespace {

// The arguments are taken by value, so inserting the program name changes a copy. It has to be
// there because argv[0] is not an option; without it the first real argument would sit in that
// place.
ParseResult Parse(std::vector<const char*> args, MachineOptions& options, std::string& message) {
    args.insert(args.begin(), "kalimboratron");
    return ParseCommandLine(static_cast<int>(args.size()), args.data(), options, message);
}

TEST(CommandLine, OptionsAndProgramArguments) {
    MachineOptions o;
    std::string m;
    ASSERT_EQ(Parse({"--adapter", "hercules", "--drive", "d=/tmp", "--midi-out", "log:x.log",
                     "--midi-out=synth", "--max-time", "1500", "--no-mpu", "--scale=3",
                     "--capture-mouse", "x", "5"},
                    o, m),
              ParseResult::RUN);
    EXPECT_EQ(o.adapter, AdapterKind::HERCULES);
    ASSERT_EQ(o.drives.size(), 1u);
    EXPECT_EQ(o.drives[0].letter, 'D');
    EXPECT_EQ(o.drives[0].hostPath, "/tmp");
    EXPECT_EQ(o.midiOut, (std::vector<std::string>{"log:x.log", "synth"}));
    EXPECT_EQ(o.maxTimeMs, 1500);
    EXPECT_TRUE(o.noMpu);
    EXPECT_EQ(o.scale, 3);
    EXPECT_TRUE(o.captureMouse);
    EXPECT_EQ(o.programArgs, (std::vector<std::string>{"x", "5"}));
    EXPECT_EQ(o.clockMode, ClockMode::REAL);
    EXPECT_FALSE(o.headless);
}

TEST(CommandLine, ScriptImpliesSimulatedHeadlessUnlessTold) {
    MachineOptions o;
    std::string m;
    ASSERT_EQ(Parse({"--script", "a.txt"}, o, m), ParseResult::RUN);
    EXPECT_EQ(o.clockMode, ClockMode::SIMULATED);
    EXPECT_TRUE(o.headless);
    // The same MachineOptions is parsed into again. This must succeed although --script was
    // already stored, so the check for a repeated --script counts within one command line.
    ASSERT_EQ(Parse({"--script", "a.txt", "--window", "--realtime"}, o, m), ParseResult::RUN);
    EXPECT_EQ(o.clockMode, ClockMode::REAL);
    EXPECT_FALSE(o.headless);
}

TEST(CommandLine, HelpAndVersion) {
    MachineOptions o;
    std::string m;
    EXPECT_EQ(Parse({"--help"}, o, m), ParseResult::EXIT_OK);
    EXPECT_NE(m.find("--midi-out"), std::string::npos);
    EXPECT_EQ(Parse({"--version"}, o, m), ParseResult::EXIT_OK);
    EXPECT_NE(m.find("kalimboratron "), std::string::npos);
}

TEST(CommandLine, ListPortsNamesTheKindsAndWhatAlsaAndJackOffer) {
    MachineOptions o;
    std::string m;
    EXPECT_EQ(Parse({"--list-ports"}, o, m), ParseResult::EXIT_OK);
    for (const char* line : {"sink synth[:FILE.sf2]\n", "sink wav:FILE\n", "source alsa[:PORT]\n",
                             "source smf-now:FILE\n"})
        EXPECT_NE(m.find(line), std::string::npos) << line << " in\n" << m;
    // Ports, or why there are none, for both systems and both directions.
    for (const char* start : {"\nalsa out", "\nalsa in", "\njack out", "\njack in"})
        EXPECT_NE(m.find(start), std::string::npos) << start << " in\n" << m;
    // Listing ports ends with EXIT_OK even beside a valid sink, while a sink that lacks its file
    // name is an error.
    EXPECT_EQ(Parse({"--list-ports", "--midi-out", "wav:x.wav"}, o, m), ParseResult::EXIT_OK);
    EXPECT_EQ(Parse({"--midi-out", "wav"}, o, m), ParseResult::EXIT_BAD_OPTION);
}

TEST(CommandLine, BadOptionsAreNamed) {
    struct Case {
        std::vector<const char*> args;
        const char* named;
    };
    const Case cases[] = {
        {{"--frobnicate"}, "--frobnicate"},
        {{"--adapter", "cgx"}, "cgx"},
        {{"--adapter"}, "--adapter"},
        {{"--drive", "Q=/tmp"}, "Q=/tmp"},
        {{"--drive", "C"}, "--drive"},
        {{"--scale", "0"}, "--scale"},
        {{"--scale", "abc"}, "abc"},
        {{"--max-time", "-5"}, "-5"},
        {{"--midi-out", "midi"}, "midi"},
        {{"--midi-out", "log"}, "log"},
        {{"--midi-in", "synth"}, "synth"},
        {{"--headless=yes"}, "--headless"},
        {{"--headless", "--window"}, "--window"},
        {{"--script", "a.txt", "--script", "b.txt"}, "--script given twice"},
    };
    for (const Case& c : cases) {
        // Options and message start afresh for each row, so that a word found in the message comes
        // from this row.
        MachineOptions o;
        std::string m;
        EXPECT_EQ(Parse(c.args, o, m), ParseResult::EXIT_BAD_OPTION) << c.named;
        EXPECT_NE(m.find(c.named), std::string::npos) << m;
    }
}

}  // namespace
