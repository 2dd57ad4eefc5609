// The track table's columns and the comment of a track.
#include "song/track_edit.h"

namespace {

// The hook is optional: with none set this does nothing, and the callers still change the header.
void Silence(int slot) {
    if (trackEdit.hooks.silenceTrack != nullptr) trackEdit.hooks.silenceTrack(slot);
}

// The common refusals of a column change: a free slot, a take being made.
TrackEditResult ColumnRefusal(int slot) {
    // DONE here means only that nothing stands against the change. The setters then dereference
    // trackHeaders[slot] without a null check of their own, so this test has to come first.
    if (!HasTrack(slot)) return TrackEditResult::NO_TRACK;
    if (songModel.playExcluded[slot]) return TrackEditResult::RESERVED;
    return TrackEditResult::DONE;
}

// The remainder of a negative number is negative in C++, so count is added before the second one:
// with count 16, -1 gives 15 and 16 gives 0. count must lie in 1 to 256 for the result to fit the
// byte.
uint8_t Wrapped(int value, int count) {
    return static_cast<uint8_t>(((value % count) + count) % count);
}

}  // namespace

// The group is read from the start of the comment: "g3/Bass" is group 3. Changing the comment can
// therefore move a track to another group or out of its group.
int TrackGroup(int slot) {
    if (!HasTrack(slot)) return NO_TRACK_GROUP;
    const std::string_view comment = ShortStringView(songModel.trackHeaders[slot]->comment);
    // The length test guards the three indexes after it. Just one digit is taken: "G12/" has no
    // group, as its third character is not the slash.
    if (comment.size() < 3 || (comment[0] != 'G' && comment[0] != 'g') || comment[1] < '0' ||
        comment[1] > '9' || comment[2] != '/') {
        return NO_TRACK_GROUP;
    }
    return comment[1] - '0';
}

// Gives one bit per slot: group members in slots 0 and 2 give 0x0005. A track without a group
// gives its own bit alone, so callers need no special case for it.
uint16_t TrackGroupSlots(int slot) {
    if (!HasTrack(slot)) return 0;
    const int group = TrackGroup(slot);
    if (group == NO_TRACK_GROUP) return static_cast<uint16_t>(1u << slot);
    uint16_t slots = 0;
    for (int s = 0; s < MAX_TRACKS; ++s) {
        if (TrackGroup(s) == group) slots |= static_cast<uint16_t>(1u << s);
    }
    return slots;
}

// Comparing neighbours is enough, as equality carries along the list. 4/4 and 2/2 count as
// different; an empty list or a single entry counts as equal.
bool SignaturesAllEqual() {
    if (songModel.patternMode) return true;  // a pattern has one signature
    for (const SignatureNode* s = songModel.signatureList; s != nullptr && s->next != nullptr;
         s = s->next) {
        if (s->numerator != s->next->numerator || s->denominator != s->next->denominator) {
            return false;
        }
    }
    return true;
}

TrackEditResult SetTrackChannel(int slot, uint8_t channel) {
    if (TrackEditResult refusal = ColumnRefusal(slot); refusal != TrackEditResult::DONE) {
        return refusal;
    }
    if (IsMixTrack(slot)) return TrackEditResult::MIX_TRACK;
    TrackHeader& header = *songModel.trackHeaders[slot];
    if (channel >= MIDI_CHANNELS || channel == header.channel) return TrackEditResult::UNCHANGED;
    // Comes before the write, so the header still holds the old channel when the hook runs.
    Silence(slot);  // what sounds on the old channel
    header.channel = channel;
    MarkTrackModified(slot);
    return TrackEditResult::DONE;
}

TrackEditResult SetTrackProgram(int slot, uint8_t program) {
    if (TrackEditResult refusal = ColumnRefusal(slot); refusal != TrackEditResult::DONE) {
        return refusal;
    }
    if (IsMixTrack(slot)) return TrackEditResult::MIX_TRACK;
    // The program is stored per channel, not per track, so a change here also holds for the other
    // tracks on the same channel.
    uint8_t& current =
        songModel.channelSettings.channelPrograms[songModel.trackHeaders[slot]->channel & 0x0F];
    if (program > 127 || program == current) return TrackEditResult::UNCHANGED;
    current = program;
    MarkTrackModified(slot);
    return TrackEditResult::DONE;
}

TrackEditResult SetTrackQuantize(int slot, uint8_t quantize) {
    if (TrackEditResult refusal = ColumnRefusal(slot); refusal != TrackEditResult::DONE) {
        return refusal;
    }
    TrackHeader& header = *songModel.trackHeaders[slot];
    if (quantize >= QUANTIZE_STEPS || quantize == header.quantize)
        return TrackEditResult::UNCHANGED;
    header.quantize = quantize;
    MarkTrackModified(slot);
    return TrackEditResult::DONE;
}

TrackEditResult SetTrackTranspose(int slot, int8_t transpose) {
    if (TrackEditResult refusal = ColumnRefusal(slot); refusal != TrackEditResult::DONE) {
        return refusal;
    }
    TrackHeader& header = *songModel.trackHeaders[slot];
    if (transpose == header.transpose) return TrackEditResult::UNCHANGED;
    Silence(slot);  // no note may hang with the old transposition
    header.transpose = transpose;
    MarkTrackModified(slot);
    return TrackEditResult::DONE;
}

TrackEditResult SetTrackLoop(int slot, bool on) {
    if (TrackEditResult refusal = ColumnRefusal(slot); refusal != TrackEditResult::DONE) {
        return refusal;
    }
    TrackHeader& header = *songModel.trackHeaders[slot];
    // Counted only on a real change: a held button repeats.
    if ((header.loop != 0) == on) return TrackEditResult::UNCHANGED;
    // Only switching on needs equal signatures; a loop can be switched off whatever the list
    // holds.
    if (on && !SignaturesAllEqual()) return TrackEditResult::DIFFERENT_SIGNATURES;
    header.loop = on ? 1 : 0;
    FreeBarCache(slot);  // the grid shows the repeated bars
    RecountTracks();
    MarkTrackModified(slot);
    return TrackEditResult::DONE;
}

// Sets a mute or solo flag on every track of slot's group that plays; a
// track muted is silenced at once.
static TrackEditResult SetGroupFlag(int slot, uint8_t TrackHeader::*flag, bool on) {
    // Only the slot asked for can refuse the call; other members of the group that are excluded
    // from play are skipped in the loop.
    if (TrackEditResult refusal = ColumnRefusal(slot); refusal != TrackEditResult::DONE) {
        return refusal;
    }
    // A set bit implies that the slot has a track, which is why the loop dereferences the header
    // without a null check.
    const uint16_t group = TrackGroupSlots(slot);
    TrackEditResult result = TrackEditResult::UNCHANGED;
    for (int s = 0; s < MAX_TRACKS; ++s) {
        if (!(group & (1u << s)) || songModel.playExcluded[s]) continue;
        TrackHeader& header = *songModel.trackHeaders[s];
        if ((header.*flag != 0) == on) continue;
        header.*flag = on ? 1 : 0;
        // Only mute silences here. For solo it is the tracks outside the solo that must fall
        // silent, which SetTrackSolo does after the whole group is set.
        if (on && flag == &TrackHeader::mute) Silence(s);
        MarkTrackModified(s);
        result = TrackEditResult::DONE;
    }
    return result;
}

TrackEditResult SetTrackMute(int slot, bool on) {
    return SetGroupFlag(slot, &TrackHeader::mute, on);
}

TrackEditResult SetTrackSolo(int slot, bool on) {
    const TrackEditResult result = SetGroupFlag(slot, &TrackHeader::solo, on);
    // UNCHANGED goes on like DONE, so a repeated solo still silences the others; a refusal leaves
    // before anything is touched.
    if (result != TrackEditResult::UNCHANGED && result != TrackEditResult::DONE) return result;
    RecountTracks();
    if (on) {
        for (int s = 0; s < MAX_TRACKS; ++s) {
            if (HasTrack(s) && !songModel.trackHeaders[s]->solo) Silence(s);
        }
    }
    return result;
}

// Works out the neighbouring value and leaves the refusals and the write to the column's setter.
// LOOP, MUTE and SOLO do not toggle: up means on and down means off, so repeating a step gives
// UNCHANGED.
TrackEditResult StepColumnValue(int slot, TrackSetting column, bool up) {
    if (!HasTrack(slot)) return TrackEditResult::NO_TRACK;
    const TrackHeader& header = *songModel.trackHeaders[slot];
    const int step = up ? 1 : -1;
    switch (column) {
        case TrackSetting::CHANNEL:
            return SetTrackChannel(slot, Wrapped(header.channel + step, MIDI_CHANNELS));
        case TrackSetting::PROGRAM:
            return SetTrackProgram(
                slot,
                Wrapped(songModel.channelSettings.channelPrograms[header.channel & 0x0F] + step,
                        128));
        case TrackSetting::QUANTIZE:
            return SetTrackQuantize(slot, Wrapped(header.quantize + step, QUANTIZE_STEPS));
        case TrackSetting::LOOP:
            return SetTrackLoop(slot, up);
        case TrackSetting::MUTE:
            return SetTrackMute(slot, up);
        case TrackSetting::SOLO:
            return SetTrackSolo(slot, up);
        case TrackSetting::TRANSPOSE:
            // +127 wraps to -128 and back, as the signed byte does.
            return SetTrackTranspose(
                slot, static_cast<int8_t>(static_cast<uint8_t>(header.transpose + step)));
        default:
            return TrackEditResult::UNCHANGED;
    }
}

// The cast keeps characters above 127 from turning negative where char is signed. The range runs
// from '*' to 'z' and so includes the digits and the slash that a group prefix needs.
bool IsCommentCharacter(char c) {
    const auto code = static_cast<uint8_t>(c);
    return c == ' ' || (code >= 42 && code <= 122);
}

TrackEditResult SetTrackComment(int slot, std::string_view comment) {
    if (!HasTrack(slot)) return TrackEditResult::NO_TRACK;
    if (IsMixTrack(slot)) return TrackEditResult::MIX_TRACK;
    // Cut first, so that the mix test and the comparison below see exactly the text that would be
    // stored.
    if (comment.size() > COMMENT_LENGTH) comment = comment.substr(0, COMMENT_LENGTH);
    // Only the mix panel makes mix tracks.
    if (IsMixComment(comment)) return TrackEditResult::MIX_COMMENT;
    TrackHeader& header = *songModel.trackHeaders[slot];
    if (ShortStringView(header.comment) == comment) return TrackEditResult::UNCHANGED;
    header.comment = MakeShortString<COMMENT_LENGTH>(comment);
    MarkTrackModified(slot);
    return TrackEditResult::DONE;
}

TrackEditResult DeleteLastCommentCharacter(int slot) {
    if (!HasTrack(slot)) return TrackEditResult::NO_TRACK;
    if (IsMixTrack(slot)) return TrackEditResult::MIX_TRACK;
    TrackHeader& header = *songModel.trackHeaders[slot];
    if (header.comment.length == 0) return TrackEditResult::UNCHANGED;
    // A stored length above COMMENT_LENGTH counts as COMMENT_LENGTH, so one deletion brings it
    // back into range. Shortening "G1/" to "G1" also takes the track out of its group.
    header.comment.length = static_cast<uint8_t>(
        (header.comment.length > COMMENT_LENGTH ? COMMENT_LENGTH : header.comment.length) - 1);
    MarkTrackModified(slot);
    return TrackEditResult::DONE;
}
