// The undo history: deep copies of the song's tracks, signatures and bar
// buffer, swapped with the model on undo and redo.
#include "song/undo.h"

#include <new>
#include <utility>

UndoHistory undoHistory;

namespace {

void FreeState(UndoState& state) {
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        FreeBarList(state.barLists[slot]);
        delete state.trackHeaders[slot];
        state.trackHeaders[slot] = nullptr;
    }
    for (SignatureNode* node = state.signatureList; node != nullptr;) {
        SignatureNode* next = node->next;
        delete node;
        node = next;
    }
    state = UndoState{};
}

void FreeStep(UndoStep& step) {
    FreeState(step.state);
    step = UndoStep{};
}

// A copy of a bar list; false (with whatever was copied freed) when memory
// ran out.
bool CopyBarList(const BarNode* from, BarNode*& to, std::size_t& bytes) {
    to = nullptr;
    BarNode** barLink = &to;
    for (; from != nullptr; from = from->next) {
        auto* bar = new (std::nothrow) BarNode;
        if (bar == nullptr) return false;
        *barLink = bar;
        barLink = &bar->next;
        bytes += sizeof(BarNode);
        StreamChunk** chunkLink = &bar->firstChunk;
        for (const StreamChunk* chunk = from->firstChunk; chunk != nullptr; chunk = chunk->next) {
            auto* copy = new (std::nothrow) StreamChunk(*chunk);
            if (copy == nullptr) return false;
            copy->next = nullptr;
            *chunkLink = copy;
            chunkLink = &copy->next;
            bytes += sizeof(StreamChunk);
        }
    }
    return true;
}

bool CopySongState(UndoState& state, std::size_t& bytes) {
    bytes = 0;
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        if (const TrackHeader* header = songModel.trackHeaders[slot]) {
            state.trackHeaders[slot] = new (std::nothrow) TrackHeader(*header);
            if (state.trackHeaders[slot] == nullptr) return false;
            bytes += sizeof(TrackHeader);
        }
        if (!CopyBarList(songModel.barLists[slot], state.barLists[slot], bytes)) return false;
        state.chunkCounts[slot] = songModel.chunkCounts[slot];
        state.contentMask[slot] = songModel.contentMask[slot];
    }
    SignatureNode** link = &state.signatureList;
    for (const SignatureNode* node = songModel.signatureList; node != nullptr; node = node->next) {
        auto* copy = new (std::nothrow) SignatureNode(*node);
        if (copy == nullptr) return false;
        copy->next = nullptr;
        *link = copy;
        link = &copy->next;
        bytes += sizeof(SignatureNode);
    }
    state.signaturesChanged = songModel.signaturesChanged;
    for (int i = 0; i < MAX_BUFFERED_BARS; ++i) state.barBuffer[i] = songModel.barBuffer[i];
    state.barBufferCount = songModel.barBufferCount;
    return true;
}

bool SameHeader(const TrackHeader* a, const TrackHeader* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return SameShortString(a->comment, b->comment) && a->channel == b->channel &&
           a->program == b->program && a->quantize == b->quantize && a->loop == b->loop &&
           a->mute == b->mute && a->solo == b->solo && a->barCount == b->barCount &&
           a->transpose == b->transpose && a->reserved == b->reserved;
}

// Byte for byte, bar for bar.
bool SameBars(const BarNode* a, const BarNode* b) {
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
        const StreamChunk* ca = a->firstChunk;
        const StreamChunk* cb = b->firstChunk;
        int ia = 0, ib = 0;
        for (;;) {
            while (ca != nullptr && ia >= ca->count) ca = ca->next, ia = 0;
            while (cb != nullptr && ib >= cb->count) cb = cb->next, ib = 0;
            if (ca == nullptr || cb == nullptr) {
                if (ca != cb) return false;
                break;
            }
            if (ca->data[ia++] != cb->data[ib++]) return false;
        }
    }
    return a == b;
}

// The song and the state trade places; tracks that differ are marked.
void SwapWithSong(UndoState& state) {
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        if (!SameHeader(state.trackHeaders[slot], songModel.trackHeaders[slot]) ||
            !SameBars(state.barLists[slot], songModel.barLists[slot]))
            MarkTrackModified(slot);
        std::swap(state.trackHeaders[slot], songModel.trackHeaders[slot]);
        std::swap(state.barLists[slot], songModel.barLists[slot]);
        std::swap(state.chunkCounts[slot], songModel.chunkCounts[slot]);
        std::swap(state.contentMask[slot], songModel.contentMask[slot]);
        // The cursors and the bar cache pointed into the streams swapped out.
        songModel.playCursors[slot] = CursorAtStart(songModel.barLists[slot]);
        FreeBarCache(slot);
    }
    std::swap(state.signatureList, songModel.signatureList);
    std::swap(state.signaturesChanged, songModel.signaturesChanged);
    for (int i = 0; i < MAX_BUFFERED_BARS; ++i)
        std::swap(state.barBuffer[i], songModel.barBuffer[i]);
    std::swap(state.barBufferCount, songModel.barBufferCount);
    songModel.appendTrack = 0;
    songModel.appendCursor = StreamCursor{};
    RecountTracks();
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

}  // namespace

bool BeginUndoStep(const char* label) {
    UndoHistory& h = undoHistory;
    FreeStep(h.pending);
    h.pendingTaken = false;
    // No copy is taken during a run; what changes then cannot be undone, so
    // no older step may be swapped back over it.
    if (engineSettings.transportState != TRANSPORT_STOPPED) {
        ClearUndoHistory();
        return false;
    }
    h.pending.label = label;
    if (!CopySongState(h.pending.state, h.pending.bytes)) {
        FreeStep(h.pending);
        ClearUndoHistory();
        return false;
    }
    h.pendingTaken = true;
    return true;
}

void EndUndoStep(bool changed) {
    UndoHistory& h = undoHistory;
    if (!h.pendingTaken) return;
    h.pendingTaken = false;
    if (!changed) {
        FreeStep(h.pending);
        return;
    }
    DropRedoSteps();
    // A step larger than the whole bound is kept alone.
    while (h.count > 0 && (h.count == UNDO_STEPS || h.bytes + h.pending.bytes > h.byteLimit))
        DropOldestStep();
    h.bytes += h.pending.bytes;
    h.steps[h.count++] = std::exchange(h.pending, UndoStep{});
    h.undoCount = h.count;
}

const char* UndoLastStep() {
    UndoHistory& h = undoHistory;
    if (h.undoCount == 0) return nullptr;
    UndoStep& step = h.steps[--h.undoCount];
    SwapWithSong(step.state);
    return step.label;
}

const char* RedoNextStep() {
    UndoHistory& h = undoHistory;
    if (h.undoCount == h.count) return nullptr;
    UndoStep& step = h.steps[h.undoCount++];
    SwapWithSong(step.state);
    return step.label;
}

void ClearUndoHistory() {
    UndoHistory& h = undoHistory;
    for (int i = 0; i < h.count; ++i) FreeStep(h.steps[i]);
    FreeStep(h.pending);
    h.count = h.undoCount = 0;
    h.pendingTaken = false;
    h.bytes = 0;
}
