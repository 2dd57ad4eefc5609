// Fuzzes the Standard MIDI File reader of the smf: MIDI IN source: any
// bytes are refused with a reason or give messages in time order, each
// inside the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/midi_smf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SmfSong song;
    std::string error;
    if (!ParseSmf(data, size, song, error)) {
        if (error.empty() || !song.messages.empty()) std::abort();
        return 0;
    }
    int64_t last = 0;
    for (const SmfMessage& m : song.messages) {
        if (m.timeNs < last || m.timeNs > SMF_MAX_DURATION_NS) std::abort();
        if (m.length == 0 || m.offset > song.bytes.size() ||
            m.length > song.bytes.size() - m.offset)
            std::abort();
        last = m.timeNs;
    }
    return 0;
}
