// A name for a private JACK server of the tests or a benchmark. JACK keeps
// a registry of at most eight servers, and the entry of a server that had
// to be killed is only reclaimed by a later server of the same name: a name
// of its own for every run (a process id, say) would fill the registry, and
// then no JACK server starts on the machine at all. So there are a few
// fixed names, each taken by holding a lock on its file (released whatever
// way the process ends).
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

class JackServerSlot {
  public:
    // Waits (up to a minute) for a free one of prefix-1 .. prefix-slots;
    // name() is empty when none came free.
    JackServerSlot(const std::string& prefix, int slots) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (fd_ < 0 && std::chrono::steady_clock::now() < deadline) {
            for (int slot = 1; slot <= slots && fd_ < 0; ++slot) {
                const std::string lock = std::filesystem::temp_directory_path() /
                                         (prefix + "-jack-" + std::to_string(slot) + ".lock");
                const int fd = open(lock.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
                if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
                    fd_ = fd;
                    name_ = prefix + "-" + std::to_string(slot);
                } else if (fd >= 0) {
                    close(fd);
                }
            }
            if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    ~JackServerSlot() {
        if (fd_ >= 0) close(fd_);
    }
    JackServerSlot(const JackServerSlot&) = delete;
    JackServerSlot& operator=(const JackServerSlot&) = delete;
    const std::string& name() const { return name_; }

  private:
    int fd_ = -1;
    std::string name_;
};
