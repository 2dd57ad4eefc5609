// The jack MIDI OUT sink: a JACK client of its own with one MIDI output
// port. Send queues each message with its due time; the process callback
// writes it at the frame of its due time plus a constant latency of one
// period and a little more (midi_frames.h), so that the card thread's
// lateness never moves a message.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/midi_frames.h"
#include "platform/midi_sinks.h"

namespace {

// Room for about a second of the densest song, and for long sysex.
constexpr size_t QUEUE_BYTES = 1 << 18;

// What precedes each message's bytes in the queue.
struct Queued {
    int64_t dueNs;  // the message's due time on the monotonic clock
    uint32_t length;
};

void SayJack(const char* text) {
    std::fprintf(stderr, "kalimboratron: jack: %s\n", text);
}
void CollectJack(const char*) {}

bool AllDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

bool ContainsIgnoringCase(const std::string& haystack, const std::string& needle) {
    auto lower = [](unsigned char c) { return std::tolower(c); };
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != haystack.end();
}

// The MIDI input ports of the server, in its order.
std::vector<std::string> InputPorts(jack_client_t* client) {
    std::vector<std::string> names;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    if (!ports) return names;
    for (const char** p = ports; *p; ++p) names.emplace_back(*p);
    jack_free(ports);
    return names;
}

class JackOutSink : public MidiOutSink {
  public:
    ~JackOutSink() override {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
        if (queue_) jack_ringbuffer_free(queue_);
        const uint64_t dropped = dropped_.load(std::memory_order_relaxed);
        if (dropped)
            std::fprintf(stderr,
                         "kalimboratron: jack: %llu MIDI messages dropped (the port's queue "
                         "was full or a message too long)\n",
                         static_cast<unsigned long long>(dropped));
        const uint64_t late = late_.load(std::memory_order_relaxed);
        if (late)
            std::fprintf(stderr,
                         "kalimboratron: jack: %llu MIDI messages came after their frame and "
                         "left at the start of a period\n",
                         static_cast<unsigned long long>(late));
    }

    bool Open(const std::string& clientName, const std::string& port, std::string& error) {
        queue_ = jack_ringbuffer_create(QUEUE_BYTES);
        if (!queue_) {
            error = "cannot allocate the JACK MIDI queue";
            return false;
        }
        jack_ringbuffer_mlock(queue_);
        // libjack's own account of a missing server is kept quiet; later
        // libjack messages get our prefix.
        jack_set_error_function(CollectJack);
        jack_status_t status{};
        client_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
        jack_set_error_function(SayJack);
        if (!client_) {
            if (status & (JackServerFailed | JackServerError)) {
                const char* server = std::getenv("JACK_DEFAULT_SERVER");
                error = std::string("no JACK server is running (server '") +
                        (server ? server : "default") + "')";
            } else {
                char text[96];
                std::snprintf(text, sizeof text, "cannot open the JACK client '%s' (status 0x%x)",
                              clientName.c_str(), static_cast<unsigned>(status));
                error = text;
            }
            return false;
        }
        std::string target;
        if (!port.empty()) {
            std::vector<std::string> names = InputPorts(client_);
            size_t chosen = names.size();
            if (AllDigits(port) && port.size() < 6) {
                chosen = std::stoul(port);
            } else {
                for (size_t i = 0; i < names.size() && chosen == names.size(); ++i)
                    if (ContainsIgnoringCase(names[i], port)) chosen = i;
            }
            if (chosen >= names.size()) {
                error = "no output port '" + port + "' (";
                if (names.empty()) error += "there is none";
                for (size_t i = 0; i < names.size(); ++i)
                    error += (i ? ", " : "") + std::to_string(i) + ": " + names[i];
                error += ")";
                return false;
            }
            target = names[chosen];
        }
        port_ = jack_port_register(client_, MIDI_PORT_NAME, JACK_DEFAULT_MIDI_TYPE,
                                   JackPortIsOutput, 0);
        if (!port_) {
            error = "cannot register the JACK MIDI port";
            return false;
        }
        jack_on_shutdown(client_, OnShutdown, this);
        sampleRate_.store(jack_get_sample_rate(client_), std::memory_order_relaxed);
        if (jack_set_sample_rate_callback(client_, OnSampleRate, this) != 0 ||
            jack_set_process_callback(client_, Process, this) != 0 || jack_activate(client_) != 0) {
            error = "cannot activate the JACK client";
            return false;
        }
        if (!target.empty() && jack_connect(client_, jack_port_name(port_), target.c_str()) != 0) {
            error = "cannot connect to '" + target + "'";
            return false;
        }
        return true;
    }

    // On the card's thread, a little after the message's due time (under
    // MachineLock(), so there is one producer at a time).
    void Send(MidiStamp when, const uint8_t* message, int length) override {
        if (length <= 0) return;
        if (serverGone_.load(std::memory_order_relaxed)) {
            if (!saidGone_) {
                saidGone_ = true;
                SayJack("the JACK server has gone; MIDI OUT to it is lost");
            }
            return;
        }
        const Queued head{MonotonicDueNs(when.dueNs), static_cast<uint32_t>(length)};
        const size_t total = sizeof head + static_cast<size_t>(length);
        jack_ringbuffer_data_t room[2];
        jack_ringbuffer_get_write_vector(queue_, room);
        if (room[0].len + room[1].len < total) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        // Written whole, then made visible at once: the reader never sees
        // half a message.
        Copy(room, reinterpret_cast<const char*>(&head), 0, sizeof head);
        Copy(room, reinterpret_cast<const char*>(message), sizeof head,
             static_cast<size_t>(length));
        jack_ringbuffer_write_advance(queue_, total);
    }

  private:
    // Copies n bytes to position at of the two-part vector.
    static void Copy(const jack_ringbuffer_data_t* room, const char* from, size_t at, size_t n) {
        if (at < room[0].len) {
            const size_t first = std::min(n, room[0].len - at);
            std::memcpy(room[0].buf + at, from, first);
            from += first;
            n -= first;
            at = 0;
        } else {
            at -= room[0].len;
        }
        if (n) std::memcpy(room[1].buf + at, from, n);
    }

    // JACK's realtime thread: no locks, no allocation, no printing.
    static int Process(jack_nframes_t frames, void* user) {
        auto* self = static_cast<JackOutSink*>(user);
        const int64_t seenNs = MonotonicNs();
        void* buffer = jack_port_get_buffer(self->port_, frames);
        jack_midi_clear_buffer(buffer);
        const jack_nframes_t periodStart = jack_last_frame_time(self->client_);
        const uint32_t rate = self->sampleRate_.load(std::memory_order_relaxed);
        self->frameClock_.Observe(periodStart, seenNs, rate);
        const uint32_t latency = SinkLatencyFrames(frames, rate);
        jack_nframes_t last = 0;
        bool wroteAny = false;
        for (;;) {
            Queued head;
            if (jack_ringbuffer_peek(self->queue_, reinterpret_cast<char*>(&head), sizeof head) <
                sizeof head)
                break;
            const PeriodPlace place =
                PlaceInPeriod(self->frameClock_.FrameAt(head.dueNs), latency, periodStart, frames);
            if (place.kind == PeriodPlace::Kind::LATER) break;
            // Events within a period must not go back in time.
            const jack_nframes_t offset = std::max(last, place.offset);
            jack_midi_data_t* data = jack_midi_event_reserve(buffer, offset, head.length);
            if (!data) {
                if (wroteAny) break;  // the buffer is full: the rest go next period
                // Too long for an empty buffer: it could never leave.
                jack_ringbuffer_read_advance(self->queue_, sizeof head + head.length);
                self->dropped_.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            jack_ringbuffer_read_advance(self->queue_, sizeof head);
            jack_ringbuffer_read(self->queue_, reinterpret_cast<char*>(data), head.length);
            if (place.kind == PeriodPlace::Kind::LATE)
                self->late_.fetch_add(1, std::memory_order_relaxed);
            last = offset;
            wroteAny = true;
        }
        return 0;
    }

    static int OnSampleRate(jack_nframes_t rate, void* user) {
        static_cast<JackOutSink*>(user)->sampleRate_.store(rate, std::memory_order_relaxed);
        return 0;
    }

    static void OnShutdown(void* user) {
        static_cast<JackOutSink*>(user)->serverGone_.store(true, std::memory_order_relaxed);
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    jack_ringbuffer_t* queue_ = nullptr;
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint64_t> late_{0};
    std::atomic<uint32_t> sampleRate_{48000};
    FrameClock frameClock_;  // JACK's thread only
    std::atomic<bool> serverGone_{false};
    bool saidGone_ = false;
};

}  // namespace

std::unique_ptr<MidiOutSink> OpenJackOutSink(const std::string& clientName, const std::string& port,
                                             std::string& error) {
    auto sink = std::make_unique<JackOutSink>();
    if (!sink->Open(clientName, port, error)) return nullptr;
    return sink;
}
