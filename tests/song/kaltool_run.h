// Runs the kaltool binary as a user does: its exit code, what it printed
// and what it said on stderr.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

// Runs the tool through the shell and collects both of its output streams. popen delivers only
// stdout, so stderr goes to a temporary file that is read and removed afterwards. The exit code
// stays -1 if that file or the pipe cannot be opened, or if the command did not end normally.
struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline ToolRun RunKaltool(const std::string& arguments) {
    ToolRun run;
    char errPath[] = "/tmp/kal-tool-err-XXXXXX";
    const int fd = mkstemp(errPath);
    if (fd < 0) return run;
    close(fd);
    std::string command = std::string(KALTOOL_PATH) + " " + arguments + " 2>" + errPath;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe != nullptr) {
        char buffer[4096];
        std::size_t got = 0;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
        // pclose waits for the command and returns a wait status, from which the exit code has to
        // be extracted. Only after it is the stderr file complete.
        int status = pclose(pipe);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::ifstream err(errPath, std::ios::binary);
    run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    unlink(errPath);
    return run;
}
