// Starting and stopping the machine: every service in its power-on state,
// the presenter, the script and the card.
#include "platform/machine.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/core.h"
#include "platform/dosfs.h"
#include "platform/firmware.h"
#include "platform/keyboard.h"
#include "platform/mouse.h"
#include "platform/mpu401.h"
#include "platform/pic.h"
#include "platform/ports.h"
#include "platform/scheduler.h"
#include "platform/script.h"
#include "platform/speaker.h"
#include "platform/video.h"

MachineState machineState;

namespace {

constexpr int MAX_POWER_OFF_HANDLERS = 16;
constexpr int64_t NS_PER_MS = 1'000'000;

struct PowerOffHandlers {
    PowerOffHandler handlers[MAX_POWER_OFF_HANDLERS] = {};
    int count = 0;
};

PowerOffHandlers powerOffHandlers;

// The program powers off at its next platform call; a second signal before
// that ends the process at once, as the user insists.
void OnSignal(int signal) {
    if (machineState.pendingSignal.exchange(signal) != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
}

std::string Absolute(const std::string& path) {
    if (path.empty()) return path;
    return std::filesystem::absolute(path).lexically_normal().string();
}

// File arguments of MIDI port specs are taken relative to where the
// program was started, not to --start-dir.
std::string AbsolutePortSpec(const std::string& port) {
    size_t colon = port.find(':');
    if (colon == std::string::npos) return port;
    std::string kind = port.substr(0, colon);
    if (kind == "log" || kind == "smf" || kind == "smf-now" || kind == "synth" || kind == "wav")
        return kind + ":" + Absolute(port.substr(colon + 1));
    return port;
}

void ScreenSize(AdapterKind adapter, int& width, int& height) {
    width = 640;
    height = 350;
    if (adapter == AdapterKind::HERCULES) {
        width = 720;
        height = 348;
    } else if (adapter == AdapterKind::MCGA) {
        height = 480;
    } else if (adapter == AdapterKind::CGA) {
        height = 200;
    }
}

void ResetServices(const MachineOptions& options) {
    ResetClock(options.clockMode,
               options.maxTimeMs < 0 ? INT64_MAX : options.maxTimeMs * NS_PER_MS);
    ResetScheduler();
    ResetPic();
    ClearPortHandlers();
    ClearKeyboard();
    ClearToneListeners();
    ResetFirmware();
    ResetMouseDriver(!options.noMouse);
    SetDetectedAdapter(options.adapter);
    DosResetDrives();
    LoadScript({});
    machineState.inputTestedEmpty = false;
    machineState.pendingSignal = 0;
    machineState.poweringOff = false;
}

// Everything PowerOff and StopMachine share.
void ShutDownServices() {
    machineState.poweringOff = true;
    StopSchedulerThread();
    if (!machineState.options.screenshotAtEnd.empty())
        WriteScreenshot(machineState.options.screenshotAtEnd.c_str());
    DetachMpu401();
    for (int i = powerOffHandlers.count - 1; i >= 0; --i) powerOffHandlers.handlers[i]();
    powerOffHandlers.count = 0;
    if (machineState.presenter.close) machineState.presenter.close();
    machineState.presenter = Presenter{};
    std::fflush(stdout);
    std::fflush(stderr);
}

// Every way out of the process passes here: a library that calls exit(), the
// end of main, PowerOff's own exit (which has shut down already). The
// machine's threads stop before any static object is destroyed.
void ShutDownAtExit() {
    if (machineState.started && !machineState.poweringOff) ShutDownServices();
}

}  // namespace

const MachineOptions& CurrentMachineOptions() {
    return machineState.options;
}

void AddPowerOffHandler(PowerOffHandler handler) {
    if (powerOffHandlers.count < MAX_POWER_OFF_HANDLERS)
        powerOffHandlers.handlers[powerOffHandlers.count++] = handler;
}

int StartMachine(const MachineOptions& given) {
    if (machineState.started) StopMachine();
    MachineOptions options = given;
    options.scriptPath = Absolute(options.scriptPath);
    options.screenshotAtEnd = Absolute(options.screenshotAtEnd);
    options.mpuTrace = Absolute(options.mpuTrace);
    for (DriveMapping& d : options.drives) d.hostPath = Absolute(d.hostPath);
    for (std::string& s : options.midiOut) s = AbsolutePortSpec(s);
    for (std::string& s : options.midiIn) s = AbsolutePortSpec(s);

    if (!options.startDir.empty() && chdir(options.startDir.c_str()) != 0) {
        std::fprintf(stderr, "kalimboratron: cannot change to the start directory '%s': %s\n",
                     options.startDir.c_str(), std::strerror(errno));
        return 2;
    }
    machineState.options = options;
    RouteLibraryMessages(options.verbose);
    ResetServices(options);

    DosMapDrive('C', std::filesystem::current_path().string());
    for (const DriveMapping& d : options.drives) {
        if (!std::filesystem::is_directory(d.hostPath)) {
            std::fprintf(stderr, "kalimboratron: --drive %c=%s: no such directory\n", d.letter,
                         d.hostPath.c_str());
            return 2;
        }
        DosMapDrive(d.letter, d.hostPath);
    }

    if (!options.scriptPath.empty()) {
        // A directory or a device (/dev/zero would never end) is no script.
        std::error_code error;
        if (std::filesystem::exists(options.scriptPath, error) &&
            !std::filesystem::is_regular_file(options.scriptPath, error)) {
            std::fprintf(stderr, "kalimboratron: the script '%s' is not a file\n",
                         options.scriptPath.c_str());
            return 2;
        }
        std::ifstream in(options.scriptPath, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "kalimboratron: cannot read the script '%s'\n",
                         options.scriptPath.c_str());
            return 2;
        }
        std::stringstream text;
        text << in.rdbuf();
        int width = 0, height = 0;
        ScreenSize(options.adapter, width, height);
        std::vector<ScriptEvent> events;
        std::string message;
        if (!ParseScript(text.str(), given.scriptPath, width, height, events, message)) {
            std::fprintf(stderr, "kalimboratron: %s\n", message.c_str());
            return 2;
        }
        LoadScript(std::move(events));
    }

    if (options.headless) {
        OpenHeadlessPresenter(machineState.presenter);
    } else if (!OpenWindowPresenter(machineState.presenter, options.scale, options.captureMouse)) {
        return 1;
    }
    machineState.windowOpen = !options.headless;

    int rc = AttachMpu401(options);
    if (rc != 0) {
        if (machineState.presenter.close) machineState.presenter.close();
        machineState.presenter = Presenter{};
        return rc;
    }
    static bool exitHandlerInstalled = false;
    if (!exitHandlerInstalled) exitHandlerInstalled = std::atexit(ShutDownAtExit) == 0;
    if (options.clockMode == ClockMode::REAL) StartSchedulerThread();
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, OnSignal);
    machineState.started = true;
    return 0;
}

void PowerOff(int exitCode) {
    if (!machineState.poweringOff) ShutDownServices();
    std::exit(exitCode);
}

void PowerOffForLostDisplay(const char* why) {
    // Lost again while powering off: nothing more can be done safely.
    if (machineState.poweringOff) std::_Exit(1);
    std::fprintf(stderr, "kalimboratron: %s; the machine is switched off\n", why);
    // Nothing of the window may be touched now: its server is gone. The
    // libraries' own exit handlers (the GL and X libraries') would touch it,
    // and this runs inside Xlib with its display locked: once the machine is
    // off, the process ends without them.
    machineState.presenter.close = nullptr;
    ShutDownServices();
    std::fflush(nullptr);
    std::_Exit(1);
}

void StopMachine() {
    if (machineState.started || machineState.presenter.close) ShutDownServices();
    machineState.started = false;
    ResetServices(MachineOptions{});
}
