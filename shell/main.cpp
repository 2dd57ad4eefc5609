// KALIMBORATRON: the machine starts, the program runs on it.
#include <cstdio>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/video.h"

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

    // The sequencer's shell takes over here once it is built; until then the
    // machine shows its name and waits for a key.
    int driver = GRAPH_DETECT, mode = 0;
    DetectGraph(driver, mode);
    int error = InitGraph(driver, mode);
    if (error != GRAPH_OK) {
        std::fprintf(stderr, "Graphics error: %s\n", GraphErrorMessage(error));
        PowerOff(1);
    }
    SetTextSize(2);
    OutTextXY(200, 160, "KALIMBORATRON");
    ReadKey();
    CloseGraph();
    PowerOff(0);
}
