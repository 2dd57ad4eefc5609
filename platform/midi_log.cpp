// The log: MIDI sink: one line per message, click and speaker tone, with
// the time in whole microseconds since start-up. A message's time is when it
// left, not when it was due, so that the card thread's lateness shows.
//
//   1250000 90 3C 64
//   1250000 # click accent
//   2000000 # tone 440 100ms
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/midi_sinks.h"
#include "platform/scheduler.h"
#include "platform/speaker.h"

namespace {

// Lines go into a large stdio buffer and reach the file when it is full or
// at Flush: a run of a few thousand messages costs a handful of writes.
constexpr size_t LOG_BUFFER_BYTES = 1u << 20;
constexpr int MAX_LOG_SINKS = 4;
constexpr int BYTES_PER_CHUNK = 64;

class LogSink;

// Speaker tones reach every open log through one listener.
struct ToneRoute {
    LogSink* logs[MAX_LOG_SINKS] = {};
    bool listenerAdded = false;
};
ToneRoute toneRoute;

int64_t Microseconds(int64_t timeNs) {
    return timeNs < 0 ? 0 : timeNs / 1000;
}

class LogSink : public MidiOutSink {
  public:
    explicit LogSink(FILE* file) : file_(file), buffer_(new char[LOG_BUFFER_BYTES]) {
        std::setvbuf(file_, buffer_, _IOFBF, LOG_BUFFER_BYTES);
        std::lock_guard<std::recursive_mutex> lock(MachineLock());
        for (LogSink*& slot : toneRoute.logs) {
            if (!slot) {
                slot = this;
                break;
            }
        }
    }
    ~LogSink() override {
        {
            std::lock_guard<std::recursive_mutex> lock(MachineLock());
            for (LogSink*& slot : toneRoute.logs)
                if (slot == this) slot = nullptr;
        }
        std::fclose(file_);
        delete[] buffer_;
    }
    void Send(MidiStamp when, const uint8_t* message, int length) override {
        // Formatted on the stack, in chunks for a long sysex.
        char line[24 + 3 * BYTES_PER_CHUNK];
        int used = std::snprintf(line, sizeof line, "%" PRId64, Microseconds(when.leftNs));
        for (int i = 0; i < length; ++i) {
            static constexpr char HEX[] = "0123456789ABCDEF";
            line[used++] = ' ';
            line[used++] = HEX[message[i] >> 4];
            line[used++] = HEX[message[i] & 0x0F];
            if (used > static_cast<int>(sizeof line) - 4) {
                std::fwrite(line, 1, used, file_);
                used = 0;
            }
        }
        line[used++] = '\n';
        std::fwrite(line, 1, used, file_);
    }
    void Click(MidiStamp when, bool accent) override {
        std::fprintf(file_, "%" PRId64 " # click%s\n", Microseconds(when.leftNs),
                     accent ? " accent" : "");
    }
    void Tone(int64_t timeNs, uint32_t frequencyHz, uint32_t durationMs) {
        std::fprintf(file_, "%" PRId64 " # tone %u %ums\n", Microseconds(timeNs), frequencyHz,
                     durationMs);
    }
    void Flush() override { std::fflush(file_); }

  private:
    FILE* file_;
    char* buffer_;
};

void LogTone(int64_t timeNs, uint32_t frequencyHz, uint32_t durationMs) {
    std::lock_guard<std::recursive_mutex> lock(MachineLock());
    for (LogSink* log : toneRoute.logs)
        if (log) log->Tone(timeNs, frequencyHz, durationMs);
}

}  // namespace

// The machine clears its tone listeners at every start and stop; the MIDI
// OUT sinks are opened after that and closed before it, so the listener is
// added once per set of open sinks.
void ResetLogToneListener() {
    toneRoute.listenerAdded = false;
}

std::unique_ptr<MidiOutSink> OpenLogSink(const std::string& path, std::string& error) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return nullptr;
    }
    if (!toneRoute.listenerAdded) {
        toneRoute.listenerAdded = true;
        AddToneListener(LogTone);
    }
    return std::make_unique<LogSink>(file);
}
