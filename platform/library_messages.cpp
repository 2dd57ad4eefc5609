// What the libraries under the machine print on their own account (alsa-lib's
// errors on a machine without sound, libjack's notes, SDL's and FluidSynth's
// logs): dropped, so that the user reads only the machine's own lines; with
// --verbose they go to stderr with the library's name.
#include <SDL.h>
#include <alsa/asoundlib.h>
#include <fluidsynth.h>
#include <jack/jack.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/core.h"

namespace {

std::atomic<bool> verboseLibraries{false};

void Say(const char* library, const char* text) {
    if (verboseLibraries.load(std::memory_order_relaxed))
        std::fprintf(stderr, "kalimboratron: %s: %s\n", library, text);
}

void AlsaMessage(const char* file, int line, const char* function, int err, const char* format,
                 ...) {
    if (!verboseLibraries.load(std::memory_order_relaxed)) return;
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    char message[640];
    std::snprintf(message, sizeof message, "%s:%d (%s) %s%s%s", file, line, function, text,
                  err != 0 ? ": " : "", err != 0 ? snd_strerror(err) : "");
    Say("alsa", message);
}

void JackMessage(const char* text) {
    Say("jack", text);
}

void SdlMessage(void*, int, SDL_LogPriority, const char* text) {
    Say("sdl", text);
}

void FluidMessage(int, const char* text, void*) {
    Say("fluidsynth", text);
}

}  // namespace

void RouteLibraryMessages(bool verbose) {
    verboseLibraries = verbose;
    snd_lib_error_set_handler(AlsaMessage);
    jack_set_info_function(JackMessage);
    SDL_LogSetOutputFunction(SdlMessage, nullptr);
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
        fluid_set_log_function(level, FluidMessage, nullptr);
}
