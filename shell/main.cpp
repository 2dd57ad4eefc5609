// KALIMBORATRON: the machine starts, the sequencer runs on it.
#include <cstdio>

#include "mpu/mpu_driver.h"
#include "platform/machine.h"
#include "shell/song_commands.h"
#include "shell/startup.h"

// Refuses bad arguments before any machine start, then installs the song-load hooks so that they
// are in place when StartUp runs. The exit code is 0 after a message on stdout, 2 for a bad option
// or interrupt line, or StartMachine's own nonzero code; running off the end counts as 0.
int main(int argc, char** argv) {
    MachineOptions options;
    std::string message;
    switch (ParseCommandLine(argc, argv, options, message)) {
        case ParseResult::EXIT_OK:
            std::fputs(message.c_str(), stdout);
            return 0;
        case ParseResult::EXIT_BAD_OPTION:
            std::fprintf(stderr, "%s\n", message.c_str());
            return 2;
        case ParseResult::RUN:
            break;
    }
    uint8_t irqLine = 0;
    if (!MpuIrqFromArguments(options.programArgs, irqLine)) {
        // The line is named as the character read, with the argument it came from.
        const std::string& argument = options.programArgs[1];
        // An argument "9" is named "9", while "95" becomes "9" (of "95").
        std::string named = "\"";
        named += argument.substr(0, 1);
        named += '"';
        if (argument.size() > 1) named += " (of \"" + argument + "\")";
        std::fprintf(stderr, "kalimboratron: interrupt line %s is not one of 2 to 7\n",
                     named.c_str());
        return 2;
    }
    int rc = StartMachine(options);
    if (rc != 0) return rc;
    InstallSongLoadHooks();
    StartUp(options.programArgs);
}
