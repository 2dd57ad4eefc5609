// The mix track: the moves of a run written into a new track with the record
// capture's bar rules, so that it is stored like a take of the same
// controllers played in at those times.
#include <string>

#include "mpu/record_capture.h"
#include "shell/screen/controller_names.h"
#include "song/engine_settings.h"
#include "song/midi.h"
#include "song/model.h"
#include "transport/mix_panel.h"
#include "transport/record_edits.h"
#include "transport/transport.h"

namespace {

int LowestFreeSlot() {
    for (int slot = 0; slot < MAX_TRACKS; ++slot)
        if (songModel.trackHeaders[slot] == nullptr) return slot;
    return -1;
}

// Ticks from the song start at a song time, through the signatures and
// tempos in force.
uint32_t TicksAtSongTime(uint32_t timeHundredths) {
    return TicksAtPosition(ActiveSignatureList(), CurrentMeter(), PositionAt(timeHundredths),
                           TimebaseTicks());
}

void NameMixTrack(int slot, uint8_t controller) {
    TrackHeader& header = *songModel.trackHeaders[slot];
    const std::string name = ControllerName(controller);
    if (ChannelsSeenCount() == 1) {
        header.comment = MakeShortString<COMMENT_LENGTH>(name);
        SetTakeChannel(slot, LowestChannelSeen());
    } else {
        header.comment = MakeShortString<COMMENT_LENGTH>(MIX_NAME_PREFIX + name);
    }
}

}  // namespace

MixTrackResult WriteMixTrack(const std::vector<MixMove>& moves, int& slot) {
    slot = -1;
    if (moves.empty()) return MixTrackResult::NO_MOVES;
    const int free = LowestFreeSlot();
    if (free < 0) return MixTrackResult::NO_FREE_TRACK;
    if (CreateTrack(free) == nullptr) return MixTrackResult::NO_MEMORY;
    if (!StartRecordTake(free, 1, 0)) {
        EmptyTrackSlot(free);
        RecountTracks();
        return MixTrackResult::NO_MEMORY;
    }
    uint32_t previousTick = 0;
    int stored = 0;
    for (const MixMove& m : moves) {
        const uint32_t tick = TicksAtSongTime(m.timeHundredths);
        const uint32_t ticks = tick > previousTick ? tick - previousTick : 0;
        if (tick > previousTick) previousTick = tick;
        const uint8_t message[3] = {
            static_cast<uint8_t>(MIDI_CONTROL_CHANGE | (m.channel & MIDI_CHANNEL_MASK)),
            static_cast<uint8_t>(m.controller & MIDI_DATA_MASK),
            static_cast<uint8_t>(m.value & MIDI_DATA_MASK)};
        // Storage running out closes the track there; what was written stays.
        // So does the end of bar 999.
        if (!StoreTakeMessage(ticks, message, 3)) break;
        ++stored;
    }
    FinishRecordTake();
    const bool cut = recordCapture.barLimitReached != 0;
    if (cut && stored == 0) {
        // Every move lies past the last bar: 999 empty bars are no track.
        EmptyTrackSlot(free);
        RecountTracks();
        return MixTrackResult::PAST_LAST_BAR;
    }
    NameMixTrack(free, moves.front().controller);
    RecountTracks();
    MarkTrackModified(free);
    slot = free;
    return cut ? MixTrackResult::BUILT_TO_LAST_BAR : MixTrackResult::BUILT;
}
