// The undo history: a copy of the song before each command, cut down when
// the command is over to the runs of bars and the records it changed, and
// swapped with the song on undo and redo.
#include "song/undo.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

UndoHistory undoHistory;

namespace {

void FreeSignatures(SignatureNode*& list) {
    while (list != nullptr) {
        SignatureNode* next = list->next;
        delete list;
        list = next;
    }
}

void FreeStep(UndoStep& step) {
    for (UndoTrackRun& run : step.tracks) {
        FreeBarList(run.bars);
        delete run.header;
    }
    FreeSignatures(step.signatureList);
    step = UndoStep{};
}

void FreeSnapshot(UndoSnapshot& s) {
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        FreeBarList(s.barLists[slot]);
        delete s.trackHeaders[slot];
    }
    FreeSignatures(s.signatureList);
    s = UndoSnapshot{};
}

std::size_t BarBytes(const BarNode* bar) {
    std::size_t bytes = sizeof(BarNode);
    for (const StreamChunk* c = bar->firstChunk; c != nullptr; c = c->next)
        bytes += sizeof(StreamChunk);
    return bytes;
}

// A copy of a bar list; false (what was copied left in `to`, to be freed)
// when memory ran out.
bool CopyBarList(const BarNode* from, BarNode*& to) {
    to = nullptr;
    BarNode** barLink = &to;
    for (; from != nullptr; from = from->next) {
        auto* bar = new (std::nothrow) BarNode;
        if (bar == nullptr) return false;
        *barLink = bar;
        barLink = &bar->next;
        StreamChunk** chunkLink = &bar->firstChunk;
        for (const StreamChunk* chunk = from->firstChunk; chunk != nullptr; chunk = chunk->next) {
            auto* copy = new (std::nothrow) StreamChunk(*chunk);
            if (copy == nullptr) return false;
            copy->next = nullptr;
            *chunkLink = copy;
            chunkLink = &copy->next;
        }
    }
    return true;
}

bool CopySignatures(const SignatureNode* from, SignatureNode*& to) {
    to = nullptr;
    SignatureNode** link = &to;
    for (; from != nullptr; from = from->next) {
        auto* copy = new (std::nothrow) SignatureNode(*from);
        if (copy == nullptr) return false;
        copy->next = nullptr;
        *link = copy;
        link = &copy->next;
    }
    return true;
}

// The channels whose settings differ; only they are restored, so that a
// channel changed since (in the channel table) keeps what it was given.
uint16_t ChannelsDiffering(const ChannelSettings& a, const ChannelSettings& b) {
    uint16_t mask = 0;
    for (int c = 0; c < MIDI_CHANNELS; ++c) {
        if (a.localMode[c] != b.localMode[c] || a.omniMode[c] != b.omniMode[c] ||
            a.polyMode[c] != b.polyMode[c] || a.fineTuning[c] != b.fineTuning[c] ||
            a.channelPrograms[c] != b.channelPrograms[c])
            mask |= static_cast<uint16_t>(1u << c);
    }
    return mask;
}

bool SameBlock(const BarBlock& a, const BarBlock& b) {
    return a.startTrack == b.startTrack && a.startBar == b.startBar && a.endTrack == b.endTrack &&
           a.endBar == b.endBar;
}

uint8_t SettingsDiffering(const UndoSettings& a, const UndoSettings& b) {
    uint8_t mask = 0;
    if (a.tempo != b.tempo || a.positionTime != b.positionTime) mask |= UNDO_TEMPO;
    if (a.beatsPerBar != b.beatsPerBar || a.beatUnit != b.beatUnit) mask |= UNDO_METER;
    if (ChannelsDiffering(a.channelSettings, b.channelSettings)) mask |= UNDO_CHANNEL_SETTINGS;
    if (a.patternBarCount != b.patternBarCount) mask |= UNDO_PATTERN_BAR_COUNT;
    if (!SameBlock(a.block, b.block)) mask |= UNDO_BLOCK;
    // A position moved alone was a locate, not a change of the command.
    if ((mask & UNDO_TEMPO) && a.tempo == b.tempo) mask &= static_cast<uint8_t>(~UNDO_TEMPO);
    return mask;
}

UndoSettings CurrentSettings() {
    UndoSettings s;
    s.tempo = engineSettings.tempo;
    s.beatsPerBar = engineSettings.beatsPerBar;
    s.beatUnit = engineSettings.beatUnit;
    s.positionTime = songModel.positionTime;
    s.channelSettings = songModel.channelSettings;
    if (undoHistory.hooks.patternBarCount != nullptr)
        s.patternBarCount = *undoHistory.hooks.patternBarCount;
    if (undoHistory.hooks.barBlock != nullptr) s.block = *undoHistory.hooks.barBlock;
    return s;
}

void ApplySettings(const UndoSettings& s, uint8_t mask, uint16_t channels) {
    if (mask & UNDO_TEMPO) {
        engineSettings.tempo = s.tempo;
        songModel.positionTime = s.positionTime;
    }
    if (mask & UNDO_METER) {
        engineSettings.beatsPerBar = s.beatsPerBar;
        engineSettings.beatUnit = s.beatUnit;
    }
    ChannelSettings& to = songModel.channelSettings;
    const ChannelSettings& from = s.channelSettings;
    for (int c = 0; c < MIDI_CHANNELS; ++c) {
        if (!(mask & UNDO_CHANNEL_SETTINGS) || !(channels & (1u << c))) continue;
        to.localMode[c] = from.localMode[c];
        to.omniMode[c] = from.omniMode[c];
        to.polyMode[c] = from.polyMode[c];
        to.fineTuning[c] = from.fineTuning[c];
        to.channelPrograms[c] = from.channelPrograms[c];
    }
    if ((mask & UNDO_PATTERN_BAR_COUNT) && undoHistory.hooks.patternBarCount != nullptr)
        *undoHistory.hooks.patternBarCount = s.patternBarCount;
    if ((mask & UNDO_BLOCK) && undoHistory.hooks.barBlock != nullptr)
        *undoHistory.hooks.barBlock = s.block;
}

bool TakeSnapshot(UndoSnapshot& s) {
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        if (const TrackHeader* header = songModel.trackHeaders[slot]) {
            s.trackHeaders[slot] = new (std::nothrow) TrackHeader(*header);
            if (s.trackHeaders[slot] == nullptr) return false;
        }
        if (!CopyBarList(songModel.barLists[slot], s.barLists[slot])) return false;
        s.chunkCounts[slot] = songModel.chunkCounts[slot];
        s.contentMask[slot] = songModel.contentMask[slot];
        s.generations[slot] = songModel.trackGenerations[slot];
    }
    if (!CopySignatures(songModel.signatureList, s.signatureList)) return false;
    s.signaturesChanged = songModel.signaturesChanged;
    for (int i = 0; i < MAX_BUFFERED_BARS; ++i) s.barBuffer[i] = songModel.barBuffer[i];
    s.barBufferCount = songModel.barBufferCount;
    s.settings = CurrentSettings();
    s.settingsGeneration = songModel.settingsGeneration;
    return true;
}

bool SameHeader(const TrackHeader* a, const TrackHeader* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return SameShortString(a->comment, b->comment) && a->channel == b->channel &&
           a->program == b->program && a->quantize == b->quantize && a->loop == b->loop &&
           a->mute == b->mute && a->solo == b->solo && a->barCount == b->barCount &&
           a->transpose == b->transpose && a->reserved == b->reserved;
}

// Byte for byte; the chunks may be cut differently.
bool SameBar(const BarNode* a, const BarNode* b) {
    const StreamChunk* ca = a->firstChunk;
    const StreamChunk* cb = b->firstChunk;
    int ia = 0, ib = 0;
    for (;;) {
        while (ca != nullptr && ia >= ca->count) ca = ca->next, ia = 0;
        while (cb != nullptr && ib >= cb->count) cb = cb->next, ib = 0;
        if (ca == nullptr || cb == nullptr) return ca == cb;
        if (ca->data[ia++] != cb->data[ib++]) return false;
    }
}

bool SameSignatures(const SignatureNode* a, const SignatureNode* b) {
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next)
        if (a->bar != b->bar || a->numerator != b->numerator || a->denominator != b->denominator ||
            a->tempo != b->tempo)
            return false;
    return a == b;
}

bool SameBuffer(const UndoSnapshot& s) {
    if (s.barBufferCount != songModel.barBufferCount) return false;
    for (int i = 0; i < s.barBufferCount; ++i)
        if (s.barBuffer[i].track != songModel.barBuffer[i].track ||
            s.barBuffer[i].bar != songModel.barBuffer[i].bar)
            return false;
    return true;
}

std::vector<BarNode*> BarsOf(BarNode* list) {
    std::vector<BarNode*> bars;
    for (; list != nullptr; list = list->next) bars.push_back(list);
    return bars;
}

// Cuts the snapshot's copy of a track down to the bars that differ from the
// song's; false when the track is the same in both.
bool KeepChangedRun(UndoSnapshot& s, int slot, UndoTrackRun& run, std::size_t& bytes) {
    const std::vector<BarNode*> before = BarsOf(s.barLists[slot]);
    const std::vector<BarNode*> after = BarsOf(songModel.barLists[slot]);
    const std::size_t shorter = std::min(before.size(), after.size());
    std::size_t prefix = 0;
    while (prefix < shorter && SameBar(before[prefix], after[prefix])) ++prefix;
    std::size_t suffix = 0;
    while (suffix < shorter - prefix &&
           SameBar(before[before.size() - 1 - suffix], after[after.size() - 1 - suffix]))
        ++suffix;
    const bool sameBars = before.size() == after.size() && prefix == before.size();
    if (sameBars && s.trackHeaders[slot] == nullptr && songModel.trackHeaders[slot] == nullptr) {
        // No track in either state (a take abandoned): nothing to keep, and the
        // slot is as it was.
        songModel.trackGenerations[slot] = s.generations[slot];
        MarkTrackBySaveGeneration(slot);
        return false;
    }
    // A track marked by the command (its channel's program changed) keeps its
    // generation in the step even when its own bytes stayed.
    if (sameBars && SameHeader(s.trackHeaders[slot], songModel.trackHeaders[slot]) &&
        songModel.trackGenerations[slot] == s.generations[slot])
        return false;

    // The copied bars outside the run go; the run is taken out of the copy.
    const std::size_t runEnd = before.size() - suffix;
    BarNode* head = s.barLists[slot];
    s.barLists[slot] = nullptr;
    BarNode* runFirst = prefix < before.size() ? before[prefix] : nullptr;
    if (prefix > 0) {
        before[prefix - 1]->next = nullptr;
        FreeBarList(head);
    }
    if (runEnd > prefix) {
        BarNode* rest = before[runEnd - 1]->next;
        before[runEnd - 1]->next = nullptr;
        FreeBarList(rest);
    } else {
        FreeBarList(runFirst);
    }
    run.bars = runEnd > prefix ? runFirst : nullptr;
    for (const BarNode* b = run.bars; b != nullptr; b = b->next) bytes += BarBytes(b);
    run.firstBar = static_cast<uint16_t>(prefix);
    run.otherBars = static_cast<uint16_t>(runEnd - prefix);
    run.shownBars = static_cast<uint16_t>(after.size() - suffix - prefix);
    run.header = std::exchange(s.trackHeaders[slot], nullptr);
    if (run.header != nullptr) bytes += sizeof(TrackHeader);
    run.chunkCount = s.chunkCounts[slot];
    run.contentMask = s.contentMask[slot];
    run.generation = s.generations[slot];
    // A change that did not mark its track still makes it differ from its files.
    if (songModel.trackGenerations[slot] == run.generation) MarkTrackModified(slot);
    run.shownGeneration = songModel.trackGenerations[slot];
    return true;
}

// The step the snapshot leaves once cut down to what the command changed.
void BuildStep(UndoSnapshot& s, UndoStep& step) {
    for (int slot = 0; slot < MAX_TRACKS; ++slot)
        if (KeepChangedRun(s, slot, step.tracks[slot], step.bytes))
            step.trackMask |= static_cast<uint16_t>(1u << slot);
    if (!SameSignatures(s.signatureList, songModel.signatureList) ||
        s.signaturesChanged != songModel.signaturesChanged) {
        step.hasSignatures = true;
        step.signatureList = std::exchange(s.signatureList, nullptr);
        step.signaturesChanged = s.signaturesChanged;
        for (const SignatureNode* n = step.signatureList; n != nullptr; n = n->next)
            step.bytes += sizeof(SignatureNode);
    }
    if (!SameBuffer(s)) {
        step.hasBuffer = true;
        for (int i = 0; i < MAX_BUFFERED_BARS; ++i) step.barBuffer[i] = s.barBuffer[i];
        step.barBufferCount = s.barBufferCount;
    }
    const UndoSettings now = CurrentSettings();
    step.settingsMask = SettingsDiffering(s.settings, now);
    step.channelMask = ChannelsDiffering(s.settings.channelSettings, now.channelSettings);
    step.settings = s.settings;
    // A change of a saved setting that did not mark it still makes the
    // settings differ from the files (pattern mode gives its own back).
    constexpr uint8_t saved = UNDO_TEMPO | UNDO_METER | UNDO_CHANNEL_SETTINGS;
    if ((step.settingsMask & saved) && songModel.settingsGeneration == s.settingsGeneration &&
        !songModel.patternMode)
        MarkSettingsChanged();
    step.settingsGeneration = s.settingsGeneration;
    step.shownSettingsGeneration = songModel.settingsGeneration;
    FreeSnapshot(s);
}

bool StepChangesNothing(const UndoStep& step) {
    return step.trackMask == 0 && !step.hasSignatures && !step.hasBuffer && step.settingsMask == 0;
}

// The song's track may take the run: it is as the step left it.
bool RunFits(int slot, const UndoTrackRun& run) {
    if (songModel.trackGenerations[slot] != run.shownGeneration) return false;
    int bars = 0;
    for (const BarNode* b = songModel.barLists[slot]; b != nullptr; b = b->next) ++bars;
    return bars >= run.firstBar + run.shownBars;
}

void SwapRun(int slot, UndoTrackRun& run) {
    BarNode** link = &songModel.barLists[slot];
    for (int i = 0; i < run.firstBar; ++i) link = &(*link)->next;
    // The song's run is cut out ...
    BarNode* shownFirst = run.shownBars > 0 ? *link : nullptr;
    BarNode* afterRun = *link;
    BarNode* shownLast = nullptr;
    for (int i = 0; i < run.shownBars; ++i) {
        shownLast = afterRun;
        afterRun = afterRun->next;
    }
    if (shownLast != nullptr) shownLast->next = nullptr;
    // ... and the step's put in its place.
    if (run.bars != nullptr) {
        *link = run.bars;
        BarNode* last = run.bars;
        while (last->next != nullptr) last = last->next;
        last->next = afterRun;
    } else {
        *link = afterRun;
    }
    run.bars = shownFirst;
    std::swap(run.otherBars, run.shownBars);
    std::swap(run.header, songModel.trackHeaders[slot]);
    std::swap(run.chunkCount, songModel.chunkCounts[slot]);
    std::swap(run.contentMask, songModel.contentMask[slot]);
    std::swap(run.generation, songModel.trackGenerations[slot]);
    run.shownGeneration = songModel.trackGenerations[slot];
    // The cursors and the bar cache pointed into the bars swapped out.
    songModel.playCursors[slot] = CursorAtStart(songModel.barLists[slot]);
    FreeBarCache(slot);
    MarkTrackBySaveGeneration(slot);
}

uint16_t ProgramChannelsDiffering(const ChannelSettings& a, const ChannelSettings& b) {
    uint16_t mask = 0;
    for (int c = 0; c < MIDI_CHANNELS; ++c)
        if (a.channelPrograms[c] != b.channelPrograms[c]) mask |= static_cast<uint16_t>(1u << c);
    return mask;
}

// The song and the step trade what the step holds; false, with nothing
// changed, when the song is not as the step left it.
bool SwapWithSong(UndoStep& step) {
    for (int slot = 0; slot < MAX_TRACKS; ++slot)
        if ((step.trackMask & (1u << slot)) && !RunFits(slot, step.tracks[slot])) return false;
    UndoChanges& changes = undoHistory.lastChanges;
    changes = UndoChanges{};
    changes.tracks = step.trackMask;
    for (int slot = 0; slot < MAX_TRACKS; ++slot)
        if (step.trackMask & (1u << slot)) SwapRun(slot, step.tracks[slot]);
    if (step.hasSignatures) {
        std::swap(step.signatureList, songModel.signatureList);
        std::swap(step.signaturesChanged, songModel.signaturesChanged);
        changes.signatures = true;
    }
    if (step.hasBuffer) {
        for (int i = 0; i < MAX_BUFFERED_BARS; ++i)
            std::swap(step.barBuffer[i], songModel.barBuffer[i]);
        std::swap(step.barBufferCount, songModel.barBufferCount);
        changes.barBuffer = true;
    }
    if (const uint8_t mask = step.settingsMask) {
        const UndoSettings shown = CurrentSettings();
        const UndoSettings& other = step.settings;
        if (mask & UNDO_CHANNEL_SETTINGS)
            changes.programChannels =
                ProgramChannelsDiffering(shown.channelSettings, other.channelSettings) &
                step.channelMask;
        changes.tempo = (mask & UNDO_TEMPO) != 0;
        changes.signature = (mask & UNDO_METER) != 0;
        changes.patternBarCount = (mask & UNDO_PATTERN_BAR_COUNT) != 0;
        changes.block = (mask & UNDO_BLOCK) != 0;
        ApplySettings(other, mask, step.channelMask);
        step.settings = shown;
    }
    if (step.settingsGeneration != step.shownSettingsGeneration) {
        // A setting changed outside the history since: the settings are
        // neither the step's nor, surely, the saved ones.
        if (songModel.settingsGeneration == step.shownSettingsGeneration)
            std::swap(step.settingsGeneration, songModel.settingsGeneration);
        else
            MarkSettingsChanged();
        step.shownSettingsGeneration = songModel.settingsGeneration;
    }
    songModel.appendTrack = 0;
    songModel.appendCursor = StreamCursor{};
    RecountTracks();
    return true;
}

// Steps made in or out of pattern mode fit only there.
void ForgetStepsOfTheOtherMode() {
    if (undoHistory.patternMode == songModel.patternMode) return;
    if (undoHistory.pendingDepth == 0) ClearUndoHistory();
    undoHistory.patternMode = songModel.patternMode;
}

void DropOldestStep() {
    UndoHistory& h = undoHistory;
    h.bytes -= h.steps[0].bytes;
    FreeStep(h.steps[0]);
    for (int i = 1; i < h.count; ++i) h.steps[i - 1] = std::exchange(h.steps[i], UndoStep{});
    --h.count;
    if (h.undoCount > 0) --h.undoCount;
}

void DropRedoSteps() {
    UndoHistory& h = undoHistory;
    while (h.count > h.undoCount) {
        --h.count;
        h.bytes -= h.steps[h.count].bytes;
        FreeStep(h.steps[h.count]);
    }
}

bool SameLabel(const char* a, const char* b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

void PushStep(UndoStep& step) {
    UndoHistory& h = undoHistory;
    // A step larger than the whole bound is kept alone.
    while (h.count > 0 && (h.count == UNDO_STEPS || h.bytes + step.bytes > h.byteLimit))
        DropOldestStep();
    h.bytes += step.bytes;
    h.steps[h.count++] = std::exchange(step, UndoStep{});
    h.undoCount = h.count;
}

// The newest two steps become one: the song is taken back over both, copied,
// put forward again and compared with the copy. When memory runs out the two
// stay as they are.
void MergeNewestTwoSteps() {
    UndoHistory& h = undoHistory;
    UndoStep& older = h.steps[h.count - 2];
    UndoStep& newer = h.steps[h.count - 1];
    if (!SwapWithSong(newer)) return;
    if (!SwapWithSong(older)) {
        SwapWithSong(newer);
        return;
    }
    UndoSnapshot before;
    const bool copied = TakeSnapshot(before);
    SwapWithSong(older);
    SwapWithSong(newer);
    if (!copied) {
        FreeSnapshot(before);
        return;
    }
    UndoStep merged;
    merged.label = older.label;
    BuildStep(before, merged);
    for (int i = 0; i < 2; ++i) {
        --h.count;
        h.bytes -= h.steps[h.count].bytes;
        FreeStep(h.steps[h.count]);
    }
    h.undoCount = h.count;
    if (!StepChangesNothing(merged))
        PushStep(merged);
    else
        FreeStep(merged);
}

}  // namespace

bool BeginUndoStep(const char* label) {
    UndoHistory& h = undoHistory;
    if (h.pendingDepth > 0) {
        ++h.pendingDepth;
        return h.pendingTaken;
    }
    ForgetStepsOfTheOtherMode();
    h.pendingDepth = 1;
    FreeSnapshot(h.snapshot);
    h.pendingTaken = false;
    // No copy is taken during a run; what changes then cannot be undone, so
    // no older step may be swapped back over it.
    if (engineSettings.transportState != TRANSPORT_STOPPED) {
        ClearUndoHistory();
        h.pendingDepth = 1;
        return false;
    }
    h.pendingLabel = label;
    if (!TakeSnapshot(h.snapshot)) {
        FreeSnapshot(h.snapshot);
        ClearUndoHistory();
        h.pendingDepth = 1;
        return false;
    }
    h.pendingTaken = true;
    return true;
}

void NameUndoStep(const char* label) {
    if (undoHistory.pendingDepth == 1) undoHistory.pendingLabel = label;
}

void EndUndoStep(bool changed) {
    UndoHistory& h = undoHistory;
    if (h.pendingDepth > 1) {
        --h.pendingDepth;
        return;
    }
    h.pendingDepth = 0;
    if (!h.pendingTaken) return;
    h.pendingTaken = false;
    // What changed is found by comparing: a command that says it changed
    // nothing but did (a failure half way) still leaves its step.
    (void)changed;
    UndoStep step;
    step.label = h.pendingLabel;
    BuildStep(h.snapshot, step);
    if (StepChangesNothing(step)) {
        FreeStep(step);
        return;
    }
    const bool join = h.pendingJoin;
    h.pendingJoin = false;
    DropRedoSteps();
    PushStep(step);
    if (join && h.count >= 2 && SameLabel(h.steps[h.count - 2].label, h.steps[h.count - 1].label))
        MergeNewestTwoSteps();
}

void JoinUndoStepToLast() {
    if (undoHistory.pendingDepth == 1) undoHistory.pendingJoin = true;
}

const char* UndoLastStep() {
    UndoHistory& h = undoHistory;
    ForgetStepsOfTheOtherMode();
    if (h.undoCount == 0 || h.pendingDepth > 0) return nullptr;
    UndoStep& step = h.steps[h.undoCount - 1];
    if (!SwapWithSong(step)) {
        ClearUndoHistory();
        return nullptr;
    }
    --h.undoCount;
    if (h.hooks.afterSwap != nullptr) h.hooks.afterSwap();
    return step.label;
}

const char* RedoNextStep() {
    UndoHistory& h = undoHistory;
    ForgetStepsOfTheOtherMode();
    if (h.undoCount == h.count || h.pendingDepth > 0) return nullptr;
    UndoStep& step = h.steps[h.undoCount];
    if (!SwapWithSong(step)) {
        ClearUndoHistory();
        return nullptr;
    }
    ++h.undoCount;
    if (h.hooks.afterSwap != nullptr) h.hooks.afterSwap();
    return step.label;
}

void ClearUndoHistory() {
    UndoHistory& h = undoHistory;
    for (int i = 0; i < h.count; ++i) FreeStep(h.steps[i]);
    FreeSnapshot(h.snapshot);
    h.count = h.undoCount = 0;
    h.pendingTaken = false;
    h.pendingDepth = 0;
    h.pendingJoin = false;
    h.bytes = 0;
    h.lastChanges = UndoChanges{};
}
