// Programs that the tests and benchmarks start and always end again: a child
// process with its output in a file, ended by its pid (TERM, then KILL) when
// asked or at the latest when it goes out of scope.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The full path of program on PATH, or "" when it is not there.
inline std::string FindInPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

class Child {
  public:
    // Starts argv[0] (a full path) with stdout and stderr into outputPath.
    Child(const std::vector<std::string>& argv, const std::string& outputPath) {
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                dup2(out, STDOUT_FILENO);
                dup2(out, STDERR_FILENO);
            }
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (wait4(pid_, &status, WNOHANG, &usage_) == pid_) {
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = -1;
            return false;
        }
        return true;
    }
    // Waits for the end; the exit code (-1 when it did not exit by itself).
    int Wait() {
        if (pid_ > 0) {
            int status = 0;
            wait4(pid_, &status, 0, &usage_);
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = -1;
        }
        return exitCode_;
    }
    void Stop(std::chrono::milliseconds grace = std::chrono::seconds(10)) {
        if (!Running()) return;
        kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + grace;
        while (std::chrono::steady_clock::now() < deadline && Running())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (Running()) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }
    // User and system time, once the process has ended.
    double CpuSeconds() const {
        return usage_.ru_utime.tv_sec + usage_.ru_stime.tv_sec +
               (usage_.ru_utime.tv_usec + usage_.ru_stime.tv_usec) / 1e6;
    }
    int ExitCode() const { return exitCode_; }
    pid_t Pid() const { return pid_; }  // while it runs

  private:
    pid_t pid_ = -1;
    int exitCode_ = -1;
    rusage usage_{};
};
