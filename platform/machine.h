// The machine the program runs on: its command line, start and power-off.
// Everything above platform/ sees a DOS PC through the service headers of this
// folder; this header is for main() and the tests that start a machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class AdapterKind : uint8_t { VGA, EGA, HERCULES, EGA_MONO, MCGA, CGA };
enum class ClockMode : uint8_t { REAL, SIMULATED };

struct DriveMapping {
    char letter = 'C';
    std::string hostPath;
};

struct MachineOptions {
    std::string startDir;  // empty: the current directory
    AdapterKind adapter = AdapterKind::VGA;
    bool headless = false;
    bool window = false;
    std::vector<DriveMapping> drives;
    std::string scriptPath;
    ClockMode clockMode = ClockMode::REAL;
    std::vector<std::string> midiOut;
    std::vector<std::string> midiIn;
    bool noMpu = false;
    bool noMouse = false;
    bool captureMouse = false;  // relative motion of a captured host pointer
    int scale = 0;              // 0: the largest that fits the desktop
    int64_t maxTimeMs = -1;
    std::string screenshotAtEnd;
    std::string mpuTrace;
    bool verbose = false;                  // the libraries' own messages on stderr
    std::vector<std::string> programArgs;  // what follows the options
};

// Result of ParseCommandLine.
enum class ParseResult : uint8_t { RUN, EXIT_OK, EXIT_BAD_OPTION };

// Parses the options. EXIT_OK after --help or --version (text in message);
// EXIT_BAD_OPTION names the offending option or value in message.
ParseResult ParseCommandLine(int argc, const char* const* argv, MachineOptions& options,
                             std::string& message);

// Starts every service: clock, scheduler, drives, script, presenter, card.
// Returns 0, or the process exit code when the machine cannot start (the
// reason already written to stderr).
int StartMachine(const MachineOptions& options);

// The options the machine was started with.
const MachineOptions& CurrentMachineOptions();

// Ends the run: the card switches its notes off, outputs are flushed, the
// window closes, the process exits with exitCode.
[[noreturn]] void PowerOff(int exitCode);

// Called by PowerOff, newest first: sinks flush their files here.
using PowerOffHandler = void (*)();
void AddPowerOffHandler(PowerOffHandler handler);

// For tests that start and stop machines within one process: stops threads,
// runs the power-off handlers, resets every service to its power-on state.
void StopMachine();
