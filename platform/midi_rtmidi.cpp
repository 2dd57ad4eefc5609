// Real MIDI ports through RtMidi: ALSA sequencer or JACK, out and in; JACK
// out is our own client (midi_jack.cpp), which keeps each message's timing.
#include <RtMidi.h>
#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "platform/midi_sinks.h"

namespace {

RtMidi::Api ApiOf(RtMidiSystem system) {
    return system == RtMidiSystem::ALSA ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK;
}

// RtMidi's messages come wrapped in blank lines.
std::string OneLine(const std::string& text) {
    std::string line;
    for (char c : text) {
        if (c == '\n' || c == ' ') {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// RtMidi reports through this instead of printing or throwing: while a port
// opens, what it says is kept as the reason; later (while sending) it is
// said once on stderr.
struct ErrorCatcher {
    bool opening = true;
    bool failed = false;
    bool reported = false;
    std::string message;

    static void OnError(RtMidiError::Type type, const std::string& text, void* user) {
        auto* self = static_cast<ErrorCatcher*>(user);
        bool warning = type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING;
        if (self->opening) {
            if (!self->message.empty()) self->message += "; ";
            self->message += OneLine(text);
            if (!warning) self->failed = true;
        } else if (!warning && !self->reported) {
            self->reported = true;
            std::fprintf(stderr, "kalimboratron: MIDI port: %s\n", text.c_str());
        }
    }
};

// Each RtMidi object is a client of its own. JACK would rename a second
// client of the same name itself, but that renaming fails now and then
// under load, so every client gets a name no other of ours has: the first
// MIDI OUT is "KALIMBORATRON", the first MIDI IN "KALIMBORATRON-IN", more of
// them "-2", "-3", ...
constexpr const char* IN_CLIENT_SUFFIX = "-IN";
constexpr int MAX_CLIENTS_PER_DIRECTION = 16;

struct ClientNames {
    bool taken[2][MAX_CLIENTS_PER_DIRECTION] = {};
};
ClientNames clientNames;

// A free client number for a direction (0 out, 1 in), and its name.
int TakeClientNumber(int direction) {
    for (int i = 0; i < MAX_CLIENTS_PER_DIRECTION; ++i) {
        if (!clientNames.taken[direction][i]) {
            clientNames.taken[direction][i] = true;
            return i;
        }
    }
    return MAX_CLIENTS_PER_DIRECTION;
}
void ReleaseClientNumber(int direction, int number) {
    if (number < MAX_CLIENTS_PER_DIRECTION) clientNames.taken[direction][number] = false;
}
std::string ClientName(int direction, int number) {
    std::string name = std::string(MIDI_PORT_NAME) + (direction ? IN_CLIENT_SUFFIX : "");
    return number == 0 ? name : name + "-" + std::to_string(number + 1);
}

void SayJack(const char* text) {
    std::fprintf(stderr, "kalimboratron: jack: %s\n", text);
}
void CollectJack(const char*) {}

// RtMidi's constructor connects to the MIDI system and, when that fails,
// only prints a warning on std::cerr; opening a port after that would try
// again (and leak). So the constructor runs with std::cerr caught: what it
// says there means it failed. libjack's own account of a missing server
// is kept quiet meanwhile; later libjack messages get our prefix.
template <typename Port>
std::unique_ptr<Port> Construct(RtMidiSystem system, const std::string& clientName,
                                std::string& error) {
    std::ostringstream said;
    std::streambuf* old = std::cerr.rdbuf(said.rdbuf());
    if (system == RtMidiSystem::JACK) jack_set_error_function(CollectJack);
    std::unique_ptr<Port> port;
    try {
        port = std::make_unique<Port>(ApiOf(system), clientName);
    } catch (...) {
        std::cerr.rdbuf(old);
        if (system == RtMidiSystem::JACK) jack_set_error_function(SayJack);
        throw;
    }
    std::cerr.rdbuf(old);
    if (system == RtMidiSystem::JACK) jack_set_error_function(SayJack);
    std::string text = said.str();
    if (text.find_first_not_of(" \n") == std::string::npos) return port;
    if (system == RtMidiSystem::JACK && text.find("not running") != std::string::npos) {
        const char* server = std::getenv("JACK_DEFAULT_SERVER");
        error = std::string("no JACK server is running (server '") + (server ? server : "default") +
                "')";
    } else {
        error = OneLine(text);
    }
    return nullptr;
}

constexpr const char* ALSA_SEQUENCER_DEVICE = "/dev/snd/seq";

// Likewise for ALSA: without its sequencer device, RtMidi and alsa-lib
// would each print their own failure.
bool AlsaSequencerThere(std::string& error) {
    if (access(ALSA_SEQUENCER_DEVICE, R_OK | W_OK) == 0) return true;
    error = std::string("no ALSA sequencer (") + ALSA_SEQUENCER_DEVICE + ": " +
            std::strerror(errno) + ")";
    return false;
}

bool SystemThere(RtMidiSystem system, std::string& error) {
    return system == RtMidiSystem::JACK || AlsaSequencerThere(error);
}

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

// Opens port (empty: a virtual port) on an RtMidiIn or RtMidiOut.
template <typename Port>
bool OpenPort(Port& midi, ErrorCatcher& catcher, const std::string& port, const char* direction,
              std::string& error) {
    if (port.empty()) {
        midi.openVirtualPort(MIDI_PORT_NAME);
    } else {
        unsigned count = midi.getPortCount();
        if (catcher.failed) {
            error = catcher.message;
            return false;
        }
        std::vector<std::string> names;
        for (unsigned i = 0; i < count; ++i) names.push_back(midi.getPortName(i));
        unsigned chosen = count;
        if (AllDigits(port) && port.size() < 6) {
            chosen = static_cast<unsigned>(std::stoul(port));
        } else {
            for (unsigned i = 0; i < count && chosen == count; ++i)
                if (ContainsIgnoringCase(names[i], port)) chosen = i;
        }
        if (chosen >= count) {
            error = std::string("no ") + direction + " port '" + port + "' (";
            if (names.empty()) error += "there is none";
            for (size_t i = 0; i < names.size(); ++i)
                error += (i ? ", " : "") + std::to_string(i) + ": " + names[i];
            error += ")";
            return false;
        }
        midi.openPort(chosen, MIDI_PORT_NAME);
    }
    if (catcher.failed) {
        error = catcher.message;
        return false;
    }
    catcher.opening = false;
    return true;
}

class RtMidiOutSink : public MidiOutSink {
  public:
    bool Open(RtMidiSystem system, const std::string& port, std::string& error) {
        if (!SystemThere(system, error)) return false;
        try {
            clientNumber_ = TakeClientNumber(0);
            out_ = Construct<RtMidiOut>(system, ClientName(0, clientNumber_), error);
            if (!out_) return false;
            out_->setErrorCallback(ErrorCatcher::OnError, &catcher_);
            return OpenPort(*out_, catcher_, port, "output", error);
        } catch (const RtMidiError& e) {
            error = OneLine(e.getMessage());
        } catch (const std::exception& e) {
            error = OneLine(e.what());
        }
        return false;
    }
    // RtMidi sends at once, into the ALSA sequencer's queue.
    void Send(MidiStamp, const uint8_t* message, int length) override {
        if (length > 0) out_->sendMessage(message, static_cast<size_t>(length));
    }

  private:
    ErrorCatcher catcher_;
    int clientNumber_ = MAX_CLIENTS_PER_DIRECTION;
    std::unique_ptr<RtMidiOut> out_;
};

class RtMidiInPort : public MidiInPort {
  public:
    explicit RtMidiInPort(MidiInDeliver deliver) : deliver_(deliver) {}
    ~RtMidiInPort() override {
        if (in_) in_->closePort();
        in_.reset();
        ReleaseClientNumber(1, clientNumber_);
    }
    bool Open(RtMidiSystem system, const std::string& port, std::string& error) {
        if (!SystemThere(system, error)) return false;
        try {
            clientNumber_ = TakeClientNumber(1);
            in_ = Construct<RtMidiIn>(system, ClientName(1, clientNumber_), error);
            if (!in_) return false;
            in_->setErrorCallback(ErrorCatcher::OnError, &catcher_);
            in_->ignoreTypes(false, false, false);  // sysex, clock and active sensing all pass
            in_->setCallback(OnMessage, this);
            return OpenPort(*in_, catcher_, port, "input", error);
        } catch (const RtMidiError& e) {
            error = OneLine(e.getMessage());
        } catch (const std::exception& e) {
            error = OneLine(e.what());
        }
        return false;
    }

  private:
    // On RtMidi's own thread (ALSA) or JACK's process thread.
    static void OnMessage(double, std::vector<unsigned char>* message, void* user) {
        auto* self = static_cast<RtMidiInPort*>(user);
        if (message && !message->empty())
            self->deliver_(message->data(), static_cast<int>(message->size()));
    }

    MidiInDeliver deliver_;
    ErrorCatcher catcher_;
    int clientNumber_ = MAX_CLIENTS_PER_DIRECTION;
    std::unique_ptr<RtMidiIn> in_;
};

// The names of the ports a new client of this kind sees.
template <typename Port>
bool PortNames(RtMidiSystem system, const std::string& clientName, std::vector<std::string>& names,
               std::string& error) {
    std::unique_ptr<Port> midi = Construct<Port>(system, clientName, error);
    if (!midi) return false;
    ErrorCatcher catcher;
    midi->setErrorCallback(ErrorCatcher::OnError, &catcher);
    const unsigned count = midi->getPortCount();
    for (unsigned i = 0; i < count && !catcher.failed; ++i) names.push_back(midi->getPortName(i));
    if (catcher.failed) error = catcher.message;
    return !catcher.failed;
}

}  // namespace

bool ListRtMidiPorts(RtMidiSystem system, bool output, std::vector<std::string>& names,
                     std::string& error) {
    names.clear();
    if (!SystemThere(system, error)) return false;
    const int direction = output ? 0 : 1;
    const int number = TakeClientNumber(direction);
    bool listed = false;
    try {
        const std::string clientName = ClientName(direction, number);
        listed = output ? PortNames<RtMidiOut>(system, clientName, names, error)
                        : PortNames<RtMidiIn>(system, clientName, names, error);
    } catch (const RtMidiError& e) {
        error = OneLine(e.getMessage());
    } catch (const std::exception& e) {
        error = OneLine(e.what());
    }
    ReleaseClientNumber(direction, number);
    if (!listed) names.clear();
    return listed;
}

std::unique_ptr<MidiOutSink> OpenRtMidiOutSink(RtMidiSystem system, const std::string& port,
                                               std::string& error) {
    if (system == RtMidiSystem::JACK)
        return OpenJackOutSink(ClientName(0, TakeClientNumber(0)), port, error);
    auto sink = std::make_unique<RtMidiOutSink>();
    if (!sink->Open(system, port, error)) return nullptr;
    return sink;
}

std::unique_ptr<MidiInPort> OpenRtMidiInPort(RtMidiSystem system, const std::string& port,
                                             MidiInDeliver deliver, std::string& error) {
    auto source = std::make_unique<RtMidiInPort>(deliver);
    if (!source->Open(system, port, error)) return nullptr;
    return source;
}
