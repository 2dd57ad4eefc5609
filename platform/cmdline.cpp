// The command line of the machine. Options come first; the program's own
// arguments follow them.
#include <cctype>
#include <cstring>
#include <optional>

#include "platform/core.h"
#include "platform/machine.h"
#include "platform/midi_sinks.h"

namespace {

// Turns argv into a MachineOptions and a verdict: run, or exit with a message, as a success or as
// a bad option. ParseCommandLine walks the arguments once, checks each option's name and its need
// for a value against OPTIONS, then passes adapters, numbers and port specs to small checkers. The
// first bad option ends the walk. Settings that depend on one another, the clock and the window,
// are settled after it, so --script may stand before or after the options that modify it. The port
// tables serve both the checking of specs and the --list-ports text.
constexpr int MAX_SCALE = 16;
// A year, 31,536,000,000 ms. The LL on the first factor keeps the product in 64 bits, where int
// would overflow. In nanoseconds the limit is about 3.2e16, well inside int64_t.
constexpr int64_t MAX_TIME_LIMIT_MS = 1000LL * 3600 * 24 * 365;

// Kept in step by hand: a new option needs its line here, a row in OPTIONS and a branch in
// ParseCommandLine. The 1-16 for --scale repeats MAX_SCALE.
const char* const HELP_TEXT =
    "Usage: kalimboratron [options] [ARG1 ARG2]\n"
    "A sixteen-track MIDI sequencer on an emulated PC with an MPU-401.\n"
    "With exactly two arguments after the options, the first character of the\n"
    "second gives the MPU-401 interrupt line (default 2).\n"
    "\n"
    "  --start-dir DIR        change to DIR first (config.kal, COLOR.PAL, 4x6.fon, kal/)\n"
    "  --adapter KIND         vga, ega, hercules, egamono, mcga or cga (default vga)\n"
    "  --headless             no window\n"
    "  --window               a window even with --script\n"
    "  --drive X=PATH         map DOS drive X (A-F) to a host directory\n"
    "  --script FILE          scripted input; implies --sim and --headless\n"
    "  --sim, --realtime      simulated or real clock\n"
    "  --midi-out SINK        synth[:FILE.sf2], alsa[:PORT], jack[:PORT], log:FILE, smf:FILE,\n"
    "                         wav:FILE\n"
    "  --midi-in SOURCE       alsa[:PORT], jack[:PORT], smf:FILE, smf-now:FILE\n"
    "  --no-mpu, --no-mouse   behave as if the card / the mouse driver were missing\n"
    "  --scale N              window scale (1-16)\n"
    "  --capture-mouse        capture the host pointer in the window (relative motion)\n"
    "  --max-time MS          end the run when the program's clock reaches MS\n"
    "  --screenshot-at-end F  write the last screen as PNG\n"
    "  --mpu-trace FILE       every byte between the program and the card\n"
    "  --verbose              the libraries' own messages too (ALSA, JACK, SDL, FluidSynth)\n"
    "  --list-ports           the MIDI ports ALSA and JACK offer now, and the kinds of port\n"
    "  --help, --version\n";

struct ValueOption {
    const char* name;
    bool takesValue;
};

// Consulted before the branches of ParseCommandLine, which dereference the value without testing
// it: an option that reads one must be marked true here. A name listed here without a branch would
// be accepted and do nothing.
constexpr ValueOption OPTIONS[] = {
    {"--start-dir", true},      {"--adapter", true},
    {"--headless", false},      {"--window", false},
    {"--drive", true},          {"--script", true},
    {"--sim", false},           {"--realtime", false},
    {"--midi-out", true},       {"--midi-in", true},
    {"--no-mpu", false},        {"--no-mouse", false},
    {"--capture-mouse", false}, {"--scale", true},
    {"--max-time", true},       {"--screenshot-at-end", true},
    {"--mpu-trace", true},      {"--verbose", false},
    {"--list-ports", false},    {"--help", false},
    {"--version", false},
};

// Names match exactly, so "VGA" gives nullopt, which the caller reports instead of falling back to
// the default.
std::optional<AdapterKind> ParseAdapter(const std::string& v) {
    if (v == "vga") return AdapterKind::VGA;
    if (v == "ega") return AdapterKind::EGA;
    if (v == "hercules") return AdapterKind::HERCULES;
    if (v == "egamono") return AdapterKind::EGA_MONO;
    if (v == "mcga") return AdapterKind::MCGA;
    if (v == "cga") return AdapterKind::CGA;
    return std::nullopt;
}

// Takes decimal digits only: a sign, a space or a suffix as in "10s" fails. Both bounds are
// inclusive. out is written before the range check, so after a false result it may hold the
// refused number.
bool ParseNumber(const std::string& v, int64_t low, int64_t high, int64_t& out) {
    // Fifteen digits reach 999,999,999,999,999, which fits int64_t, so std::stoll below cannot
    // throw for range. Leading zeros count towards the fifteen.
    if (v.empty() || v.size() > 15) return false;
    for (char c : v)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    out = std::stoll(v);
    return out >= low && out <= high;
}

// The kind of a MIDI port, and whether its argument is required,
// optional or absent.
enum class Arg { NONE, OPTIONAL, REQUIRED };
struct PortKind {
    const char* name;
    Arg arg;
    const char* argument;  // what it names, for --list-ports
};
constexpr PortKind OUT_KINDS[] = {
    {"synth", Arg::OPTIONAL, "FILE.sf2"}, {"alsa", Arg::OPTIONAL, "PORT"},
    {"jack", Arg::OPTIONAL, "PORT"},      {"log", Arg::REQUIRED, "FILE"},
    {"smf", Arg::REQUIRED, "FILE"},       {"wav", Arg::REQUIRED, "FILE"},
};
constexpr PortKind IN_KINDS[] = {
    {"alsa", Arg::OPTIONAL, "PORT"},
    {"jack", Arg::OPTIONAL, "PORT"},
    {"smf", Arg::REQUIRED, "FILE"},
    {"smf-now", Arg::REQUIRED, "FILE"},
};

// Checks the form only; no file is opened and no port looked up. The first colon splits, so
// "log:a:b" is kind log with argument "a:b". "synth" passes, "log" fails for want of its file.
template <size_t N>
bool ValidPortSpec(const std::string& port, const PortKind (&kinds)[N]) {
    size_t colon = port.find(':');
    // Without a colon, colon is npos and substr takes the whole string as the kind.
    std::string kind = port.substr(0, colon);
    bool hasArg = colon != std::string::npos && colon + 1 < port.size();
    // A colon with nothing after it, as in "alsa:", is refused even where the argument is
    // optional.
    if (colon != std::string::npos && !hasArg) return false;
    for (const PortKind& k : kinds) {
        if (kind != k.name) continue;
        if (k.arg == Arg::REQUIRED) return hasArg;
        if (k.arg == Arg::NONE) return !hasArg;
        return true;
    }
    return false;
}

// Gives lines such as "sink synth[:FILE.sf2]" and "sink log:FILE"; brackets mark an argument that
// may be left out.
template <size_t N>
void ListKinds(std::string& text, const char* role, const PortKind (&kinds)[N]) {
    for (const PortKind& k : kinds) {
        text += std::string(role) + " " + k.name;
        if (k.arg == Arg::OPTIONAL) text += std::string("[:") + k.argument + "]";
        if (k.arg == Arg::REQUIRED) text += std::string(":") + k.argument;
        text += "\n";
    }
}

// --list-ports: the kinds of sink and source, then the ports that ALSA and
// JACK offer now, each with the number that picks it, or why there are none.
std::string PortListing() {
    std::string text;
    ListKinds(text, "sink", OUT_KINDS);
    ListKinds(text, "source", IN_KINDS);
    for (RtMidiSystem system : {RtMidiSystem::ALSA, RtMidiSystem::JACK}) {
        const char* name = system == RtMidiSystem::ALSA ? "alsa" : "jack";
        for (bool output : {true, false}) {
            const char* direction = output ? "out" : "in";
            // Declared inside the loops, so that each system and direction starts with an empty
            // list and reason.
            std::vector<std::string> ports;
            std::string why;
            if (!ListRtMidiPorts(system, output, ports, why)) {
                text += std::string(name) + " " + direction + ": none (" + why + ")\n";
            } else if (ports.empty()) {
                text += std::string(name) + " " + direction + ": none (no port)\n";
            }
            for (size_t i = 0; i < ports.size(); ++i)
                text += std::string(name) + " " + direction + " " + std::to_string(i) + ": " +
                        ports[i] + "\n";
        }
    }
    return text;
}

}  // namespace

// options is reset first, so nothing of an earlier parse survives; after an error it keeps what
// was read up to there. Repeated --drive, --midi-out and --midi-in add up in the order given, a
// second --script is an error, and for the other options with a value the last one wins.
ParseResult ParseCommandLine(int argc, const char* const* argv, MachineOptions& options,
                             std::string& message) {
    options = MachineOptions{};
    // Stays empty until --sim or --realtime is seen, which tells an explicit choice from none.
    std::optional<ClockMode> clock;
    bool headless = false;
    bool listPorts = false;
    auto bad = [&](const std::string& why) {
        message = "kalimboratron: " + why + " (try --help)";
        return ParseResult::EXIT_BAD_OPTION;
    };
    int i = 1;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            // Steps over the "--" itself; what follows goes to the program even if it starts with
            // two dashes.
            ++i;
            break;
        }
        // The first word without two dashes ends the options, so "-x" goes to the program, and so
        // does a "--sim" after it.
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) break;
        std::string name = arg;
        std::optional<std::string> value;
        size_t eq = arg.find('=');
        // Only the first '=' splits: "--drive=C=/dos" gives the value "C=/dos". "--script=" gives
        // a value that is present but empty, so the next argument is not taken and the branch has
        // to test for empty.
        if (eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        const ValueOption* option = nullptr;
        for (const ValueOption& o : OPTIONS)
            if (name == o.name) option = &o;
        if (!option) return bad("unknown option '" + name + "'");
        if (option->takesValue && !value) {
            if (i + 1 >= argc) return bad("option '" + name + "' needs a value");
            // The next argument is taken whatever it looks like: "--script --sim" names a file
            // "--sim".
            value = argv[++i];
        }
        if (!option->takesValue && value) return bad("option '" + name + "' takes no value");

        if (name == "--help") {
            // Ends the parse at once: later arguments are not looked at, but a bad option before
            // this one has already failed.
            message = HELP_TEXT;
            return ParseResult::EXIT_OK;
        } else if (name == "--version") {
            message = std::string("kalimboratron ") + KAL_VERSION + "\n";
            return ParseResult::EXIT_OK;
        } else if (name == "--start-dir") {
            if (value->empty()) return bad("--start-dir needs a directory");
            options.startDir = *value;
        } else if (name == "--adapter") {
            auto adapter = ParseAdapter(*value);
            if (!adapter) return bad("bad value '" + *value + "' for --adapter");
            options.adapter = *adapter;
        } else if (name == "--headless") {
            headless = true;
        } else if (name == "--window") {
            options.window = true;
        } else if (name == "--drive") {
            const std::string& v = *value;
            char letter = v.empty() ? 0 : static_cast<char>(std::toupper(v[0]));
            // The length test comes first, so v[1] is not read from a shorter value. Three
            // characters are the least that hold a letter, '=' and a path; "c=/dos" maps drive C
            // to "/dos".
            if (v.size() < 3 || v[1] != '=' || letter < 'A' || letter > 'F')
                return bad("bad value '" + v + "' for --drive (X=PATH, X from A to F)");
            options.drives.push_back(DriveMapping{letter, v.substr(2)});
        } else if (name == "--script") {
            if (value->empty()) return bad("--script needs a file");
            if (!options.scriptPath.empty()) return bad("--script given twice");
            options.scriptPath = *value;
        } else if (name == "--sim") {
            clock = ClockMode::SIMULATED;
        } else if (name == "--realtime") {
            clock = ClockMode::REAL;
        } else if (name == "--midi-out") {
            if (!ValidPortSpec(*value, OUT_KINDS))
                return bad("bad value '" + *value + "' for --midi-out");
            options.midiOut.push_back(*value);
        } else if (name == "--midi-in") {
            if (!ValidPortSpec(*value, IN_KINDS))
                return bad("bad value '" + *value + "' for --midi-in");
            options.midiIn.push_back(*value);
        } else if (name == "--no-mpu") {
            options.noMpu = true;
        } else if (name == "--no-mouse") {
            options.noMouse = true;
        } else if (name == "--capture-mouse") {
            options.captureMouse = true;
        } else if (name == "--scale") {
            int64_t n = 0;
            if (!ParseNumber(*value, 1, MAX_SCALE, n))
                return bad("bad value '" + *value + "' for --scale (1-16)");
            options.scale = static_cast<int>(n);
        } else if (name == "--max-time") {
            int64_t n = 0;
            if (!ParseNumber(*value, 0, MAX_TIME_LIMIT_MS, n))
                return bad("bad value '" + *value + "' for --max-time");
            options.maxTimeMs = n;
        } else if (name == "--screenshot-at-end") {
            if (value->empty()) return bad("--screenshot-at-end needs a file");
            options.screenshotAtEnd = *value;
        } else if (name == "--verbose") {
            options.verbose = true;
        } else if (name == "--list-ports") {
            // Only noted here, so that a later --verbose still counts and a later bad option is
            // still reported.
            listPorts = true;
        } else if (name == "--mpu-trace") {
            if (value->empty()) return bad("--mpu-trace needs a file");
            options.mpuTrace = *value;
        }
    }
    // i stands at the first argument the loop did not consume.
    for (; i < argc; ++i) options.programArgs.push_back(argv[i]);
    if (listPorts) {
        // Has to come before the listing, since asking ALSA and JACK for ports can make the
        // libraries print.
        RouteLibraryMessages(options.verbose);
        message = PortListing();
        return ParseResult::EXIT_OK;
    }

    bool scripted = !options.scriptPath.empty();
    // A script alone selects the simulated clock; with --realtime, before or after it, the real
    // one.
    options.clockMode = clock.value_or(scripted ? ClockMode::SIMULATED : ClockMode::REAL);
    // A script alone hides the window; a script with --window shows it and leaves the clock choice
    // untouched.
    options.headless = headless || (scripted && !options.window);
    if (headless && options.window) return bad("--headless and --window exclude each other");
    return ParseResult::RUN;
}
