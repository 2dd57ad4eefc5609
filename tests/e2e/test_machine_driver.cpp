// The machine end to end: a small program driven by a script on the
// simulated clock, checked by what it printed and by its screenshots.
#include <gtest/gtest.h>

#include <chrono>

#include "e2e_support.h"

namespace {

using MachineEndToEnd = EndToEndTest;

// The waits add up to the times the tests expect: 100 for the keys, 120 for the press, 140 for the
// release and mid.png, 170 for the right click. No key ends the program; the run stops when the
// script is used up.
const char* const DRIVER_SCRIPT =
    "wait 100\n"
    "key a\n"
    "type hi\n"
    "key F1\n"
    "mouse 100 50\n"
    "wait 20\n"
    "press left\n"
    "wait 20\n"
    "release left\n"
    "screenshot mid.png\n"
    "wait 30\n"
    "click right 200 100\n";

TEST_F(MachineEndToEnd, ScriptDrivesKeysMouseAndScreenshots) {
    fs::path script = Script(DRIVER_SCRIPT);
    RunResult r =
        RunCommand(std::string(MACHINE_DRIVER) + " --script " + script.string() + " --start-dir " +
                       dir.string() + " --screenshot-at-end " + (dir / "end.png").string(),
                   dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Each line starts with the simulated time in milliseconds. Keys take no time, so all four
    // arrive at 100. A click holds its button for 50 ms: down at 170, up at 220, which is also
    // when the run ends.
    EXPECT_EQ(r.out,
              "0 start 640 350 0\n"
              "100 key 97 0 0\n"
              "100 key 104 0 0\n"
              "100 key 105 0 0\n"
              "100 scan 59 0 0\n"
              "120 buttons 1 100 50\n"
              "140 buttons 0 100 50\n"
              "170 buttons 2 200 100\n"
              "220 buttons 0 200 100\n"
              "220 off 0 0 0\n");
    // The screenshot names a file relative to the start directory.
    Image mid = ReadPng(dir / "mid.png");
    ASSERT_EQ(mid.width, 640);
    ASSERT_EQ(mid.height, 350);
    // The pixel read lies three to the left of the pointer position, on the arm of the cross: 100
    // - 3 = 97 here, 200 - 3 = 197 for the right button.
    EXPECT_EQ(mid.At(97, 50), 0xFF5555u);    // the left button's cross, light red
    // mid.png is taken at 140, before the right click at 170, so this also proves that a
    // screenshot shows the screen of its own moment and not the final one.
    EXPECT_EQ(mid.At(197, 100), 0x000000u);  // not yet clicked there
    Image end = ReadPng(dir / "end.png");
    ASSERT_EQ(end.width, 640);
    EXPECT_EQ(end.At(197, 100), 0x5555FFu);  // the right button's cross, light blue
    EXPECT_EQ(end.At(0, 0), 0xFFFF55u);      // the yellow frame
}

TEST_F(MachineEndToEnd, SameScriptTwiceGivesIdenticalOutputs) {
    fs::path script = Script(DRIVER_SCRIPT);
    std::string outputs[2], shots[2];
    for (int run = 0; run < 2; ++run) {
        RunResult r =
            RunCommand(std::string(MACHINE_DRIVER) + " --script " + script.string() +
                           " --start-dir " + dir.string() + " --screenshot-at-end end.png",
                       dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        outputs[run] = r.out;
        shots[run] = ReadFile(dir / "end.png") + ReadFile(dir / "mid.png");
        // Both runs use the same file names. Without the removal, a second run that wrote no
        // picture would be compared with the first run's files and pass.
        fs::remove(dir / "end.png");
        fs::remove(dir / "mid.png");
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    // Two empty strings are equal too, so the comparison below means something only if there is
    // picture data.
    EXPECT_FALSE(shots[0].empty());
    EXPECT_EQ(shots[0], shots[1]);
}

TEST_F(MachineEndToEnd, MaxTimeEndsARunThatWouldGoOn) {
    // The wait is far longer than the limit of 2500, so the q is never delivered: the output has
    // no key line, and the power-off comes at exactly 2500 with exit code 0.
    fs::path script = Script("wait 100000\nkey q\n");
    RunResult r = RunCommand(
        std::string(MACHINE_DRIVER) + " --script " + script.string() + " --max-time 2500", dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "0 start 640 350 0\n2500 off 0 0 0\n");
}

TEST_F(MachineEndToEnd, MinuteOfWaitingPassesQuickly) {
    fs::path script = Script("wait 60000\nkey x\nwait 60000\nkey q\n");
    // The steady clock is not moved by changes to the system time, which could otherwise spoil the
    // measured duration.
    auto start = std::chrono::steady_clock::now();
    RunResult r = RunCommand(std::string(MACHINE_DRIVER) + " --script " + script.string(), dir);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "0 start 640 350 0\n60000 key 120 0 0\n120000 key 113 0 0\n120000 off 0 0 0\n");
    // Only a sanity bound: two simulated minutes must not take real minutes.
    EXPECT_LT(seconds, 30.0);
}

TEST_F(MachineEndToEnd, ATrailingWaitPassesBeforeTheRunEnds) {
    RunResult r = RunCommand(
        std::string(MACHINE_DRIVER) + " --script " + Script("key a\nwait 750\n").string(), dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "0 start 640 350 0\n0 key 97 0 0\n750 off 0 0 0\n");
}

TEST_F(MachineEndToEnd, ExitAndTheEndOfMainPowerOffTheMachineFirst) {
    // On the real clock the scheduler's thread runs; it is stopped, the card
    // detached and its log closed before anything static is destroyed.
    struct Case {
        const char* key;
        int code;
        const char* log;
    };
    for (const Case& c : {Case{"!", 3, "exit.log"}, Case{"$", 4, "return.log"}}) {
        // Each case has its own log name, so the second check cannot be met by the file the first
        // run left.
        const fs::path log = dir / c.log;
        // A shutdown that hangs would block the whole suite; the kill after 120 seconds turns it
        // into a wrong exit code.
        RunResult r = RunCommand("timeout -s KILL 120 " + std::string(MACHINE_DRIVER) +
                                     " --realtime --script " +
                                     Script(std::string("key ") + c.key + "\n").string() +
                                     " --midi-out log:" + log.string(),
                                 dir);
        EXPECT_EQ(r.exitCode, c.code) << c.key << ": " << r.err;
        // On the real clock the time in front of "off" varies, so only the rest of the line is
        // looked for.
        EXPECT_NE(r.out.find(" off 0 0 0\n"), std::string::npos) << c.key << ": " << r.out;
        EXPECT_TRUE(fs::exists(log)) << c.key;
    }
}

TEST_F(MachineEndToEnd, AdapterSetsTheScreen) {
    fs::path script = Script("key q\n");
    RunResult r = RunCommand(
        std::string(MACHINE_DRIVER) + " --adapter hercules --script " + script.string(), dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "0 start 720 348 0");
}

TEST_F(MachineEndToEnd, BadInputIsNamedWithExitCodeTwo) {
    struct Case {
        std::string arguments;
        std::string script;
        // Text the error message must contain: the bad argument or path, or the script's name with
        // the number of the faulty line.
        std::string named;
    };
    const std::vector<Case> cases = {
        {"--frobnicate", "", "--frobnicate"},
        {"--adapter tandy", "", "tandy"},
        {"--script", "wait 10\nkey F13\n", "script.txt:2"},
        {"--script", "mouse 640 0\n", "script.txt:1"},
        {"--script", "wait 5\n\nfly away\n", "script.txt:3"},
        {"--script /nonexistent/s.txt", "", "/nonexistent/s.txt"},
        {"--drive D=/nonexistent/dir --headless", "", "/nonexistent/dir"},
        {"--script", "wait 10\nkey F99999999999999999999\n", "script.txt:2"},
        {"--script " + dir.string(), "", "is not a file"},
        {"--script /dev/zero", "", "/dev/zero"},
        {"--script a.txt --script", "key a\n", "--script given twice"},
    };
    for (const Case& c : cases) {
        std::string args = c.arguments;
        // An empty script means the arguments are complete; otherwise the path of the written
        // script becomes the value of the trailing --script.
        if (!c.script.empty()) args.append(" ").append(Script(c.script).string());
        // Both programs must refuse the same input in the same way, so every case runs against
        // each.
        for (const char* program : {MACHINE_DRIVER, KALIMBORATRON}) {
            RunResult r = RunCommand(std::string(program) + " " + args, dir);
            EXPECT_EQ(r.exitCode, 2) << program << " " << args;
            EXPECT_NE(r.err.find(c.named), std::string::npos) << args << ": " << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
}

TEST_F(MachineEndToEnd, MissingDisplayIsOneLineAndExitCodeOne) {
    // No display at all, and a display server that cannot be reached.
    for (const char* env : {"env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER ",
                            "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11 "}) {
        // Unsetting the variables keeps the tester's own desktop or SDL setting from supplying a
        // display. The time limit ends the run should a window open after all.
        RunResult r = RunCommand(env + std::string(MACHINE_DRIVER) + " --sim --max-time 10", dir);
        EXPECT_EQ(r.exitCode, 1) << env;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("--headless"), std::string::npos) << r.err;
    }
}

TEST_F(MachineEndToEnd, TheLibrariesSayNothingUnlessVerbose) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "FluidSynth loads its sound font on OpenMP threads that TSan cannot see";
#endif
    // The default synth on the real clock opens the audio device; on a
    // machine without sound alsa-lib explains why at length, and we in one line.
    CopyData();
    const std::string run = std::string(KALIMBORATRON) + " --headless --realtime --max-time 300" +
                            " --start-dir " + dir.string();
    RunResult quiet = RunCommand(run, dir);
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("ALSA lib"), std::string::npos) << quiet.err;
    // No line where an audio device opens, one where it does not.
    EXPECT_LE(std::count(quiet.err.begin(), quiet.err.end(), '\n'), 1) << quiet.err;
    for (size_t at = 0; at < quiet.err.size(); at = quiet.err.find('\n', at) + 1)
        EXPECT_EQ(quiet.err.compare(at, 15, "kalimboratron: "), 0) << quiet.err;
    // Only a machine without an audio device has library messages to show, so elsewhere the test
    // ends here, passed.
    if (quiet.err.find("no audio device (ALSA") == std::string::npos) return;
    RunResult verbose = RunCommand(run + " --verbose", dir);
    EXPECT_EQ(verbose.exitCode, 0) << verbose.err;
    EXPECT_NE(verbose.err.find("kalimboratron: alsa: "), std::string::npos) << verbose.err;
}

TEST_F(MachineEndToEnd, HelpAndVersion) {
    RunResult help = RunCommand(std::string(KALIMBORATRON) + " --help", dir);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--script FILE"), std::string::npos);
    RunResult version = RunCommand(std::string(KALIMBORATRON) + " --version", dir);
    EXPECT_EQ(version.exitCode, 0);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(version.out.rfind("kalimboratron ", 0), 0u);
}

}  // namespace
