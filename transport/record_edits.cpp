// The track model's edits of the record workflow.
#include "transport/record_edits.h"

#include "song/track_edit.h"

const char* SplitTakeByChannel(int slot) {
    const TrackSplit split = SplitByChannel(slot);
    if (split.result != TrackEditResult::DONE) return TrackEditRefusalText(split.result);
    // The split copied every bar: the source goes, as a deleted track.
    DeleteTrack(slot);
    return nullptr;
}

void SetTakeChannel(int slot, int channel) {
    SetTrackChannel(slot, channel);
}

bool StoreTrackComment(int slot, std::string_view comment) {
    return SetTrackComment(slot, comment) != TrackEditResult::MIX_COMMENT;
}

bool TakesCommentCharacter(char c) {
    return IsCommentCharacter(c);
}

const char* MixTrackRefusal() {
    return MIX_TRACK_TEXT;
}
