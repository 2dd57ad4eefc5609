// KALIMBORATRON: the machine starts, the sequencer runs on it.
#include <cstdio>

#include "platform/machine.h"
#include "shell/song_commands.h"
#include "shell/startup.h"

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
    int rc = StartMachine(options);
    if (rc != 0) return rc;
    InstallSongLoadHooks();
    StartUp(options.programArgs);
}
