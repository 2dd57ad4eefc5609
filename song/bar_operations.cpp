// The bar operations on the song model: block checks and transfers, copies,
// emptying, removal and insertion of bars, and the signature list moved
// with the bars so that every bar keeps its signature.
#include "song/bar_operations.h"

#include <algorithm>
#include <new>

#include "song/bar_buffer.h"
#include "song/bar_splice.h"
#include "song/model.h"

BarOperationsState barOperations;

void ClearBarOperations() {
    barOperations = BarOperationsState{};
}

namespace {

uint16_t TrackNumber(int slot) {
    return static_cast<uint16_t>(slot + 1);
}

// After every change of a track: its counts from its list, its content, its
// cache, its modified mark, and the changed bit for the screen.
void FinishTrack(int slot) {
    TrackHeader* header = songModel.trackHeaders[slot];
    if (header != nullptr && songModel.barLists[slot] != nullptr)
        header->barCount = static_cast<uint16_t>(CountBarNodes(slot) - 1);
    RecomputeContentMask(slot);
    FreeBarCache(slot);
    MarkTrackModified(slot);
    barOperations.changedTracks |= static_cast<uint16_t>(1u << slot);
}

// --- The signature list ---

void SignaturesChanged() {
    barOperations.signaturesChanged = true;
    songModel.signaturesChanged = 1;
}

BarSignature DefaultSignature() {
    return {engineSettings.beatsPerBar, engineSettings.beatUnit, engineSettings.tempo};
}

SignatureNode* EntryAt(uint16_t bar) {
    for (SignatureNode* s = songModel.signatureList; s != nullptr; s = s->next)
        if (s->bar == bar) return s;
    return nullptr;
}

void DropEntry(const SignatureNode* entry) {
    for (SignatureNode** link = &songModel.signatureList; *link != nullptr; link = &(*link)->next) {
        if (*link == entry) {
            SignatureNode* gone = *link;
            *link = gone->next;
            delete gone;
            SignaturesChanged();
            return;
        }
    }
}

// Entries from fromBar on move by delta bars.
void ShiftSignatures(uint16_t fromBar, int delta) {
    for (SignatureNode* s = songModel.signatureList; s != nullptr; s = s->next) {
        if (s->bar < fromBar) continue;
        s->bar = static_cast<uint16_t>(std::clamp(int(s->bar) + delta, 1, 0xFFFF));
        SignaturesChanged();
    }
}

// An entry for bar with the signature, in its place in the list.
bool PutSignatureAt(uint16_t bar, const BarSignature& signature) {
    SignatureNode** link = &songModel.signatureList;
    while (*link != nullptr && (*link)->bar < bar) link = &(*link)->next;
    SignatureNode* node = *link;
    if (node == nullptr || node->bar != bar) {
        node = new (std::nothrow) SignatureNode{};
        if (node == nullptr) return false;
        node->bar = bar;
        node->next = *link;
        *link = node;
    }
    node->numerator = signature.numerator;
    node->denominator = signature.denominator;
    node->tempo = signature.tempo;
    SignaturesChanged();
    return true;
}

// A list that is to take an entry starts with one for bar 1.
bool EnsureFirstEntry() {
    if (songModel.signatureList != nullptr) return true;
    return PutSignatureAt(1, DefaultSignature());
}

bool SongHasOneSignature() {
    const BarSignature first = BarSignatureAt(1);
    for (const SignatureNode* s = songModel.signatureList; s != nullptr; s = s->next)
        if (!SameSignature(first, {s->numerator, s->denominator, s->tempo})) return false;
    return true;
}

// The first bar after `bar`, up to limit, whose signature differs from the
// one in force at `bar`; 0 when none.
uint16_t NextDifferentSignatureBar(uint16_t bar, uint16_t limit) {
    if (songModel.patternMode) return 0;
    const BarSignature here = BarSignatureAt(bar);
    for (const SignatureNode* s = songModel.signatureList; s != nullptr; s = s->next) {
        if (s->bar <= bar || s->bar > limit) continue;
        if (!SameSignature(here, {s->numerator, s->denominator, s->tempo})) return s->bar;
    }
    return 0;
}

// count bars of signature are put in before song bar `at`: the bars from
// there on keep their signatures, count bars later.
bool InsertSignatureRun(uint16_t at, uint16_t count, const BarSignature& signature) {
    const BarSignature old = BarSignatureAt(at);
    if (!EnsureFirstEntry()) return false;
    ShiftSignatures(at, count);
    const auto after = static_cast<uint16_t>(at + count);
    if (EntryAt(after) == nullptr && !PutSignatureAt(after, old)) return false;
    return PutSignatureAt(at, {signature.numerator, signature.denominator, old.tempo});
}

// --- Notes at a cut ---

// Bars first .. first + count - 1 are about to be replaced or removed.
// silence: they become empty, so every note sounding into them ends at the
// bar before and every note sounding out of them starts again after them.
// Otherwise what comes in their place holds no notes of its own and the
// notes around them carry on as they did: a note they ended ends at the bar
// before, a note they began and left sounding starts again after them.
// Only notes that a later note-off ends are struck again, on their own
// channels; the end bar is never written into.
void RepairNotesAcrossCut(int slot, uint16_t first, uint16_t count, bool silence) {
    const NoteTable before = NotesSoundingAfterBar(slot, static_cast<uint16_t>(first - 1));
    const BarNotes inside = ScanBarNotes(TrackBarNode(slot, first), count, before);
    const auto nextBar = static_cast<uint16_t>(first + count);
    const bool nextExists = nextBar <= SlotBarCount(slot);
    BarNode* next = nextExists ? TrackBarNode(slot, nextBar) : nullptr;
    const NoteTable ended = nextExists ? NotesEndedFrom(next) : NoteTable{};
    NoteTable close, strike;
    if (silence) {
        close = before;
        strike = NotesInBoth(inside.soundingAfter, ended);
    } else {
        close = NotesInFirstOnly(before, inside.soundingAfter);
        strike = NotesInBoth(NotesInFirstOnly(inside.soundingAfter, before), ended);
    }
    int32_t delta = 0;
    if (first > 1)
        CloseNotesAtBarEnd(TrackBarNode(slot, static_cast<uint16_t>(first - 1)), close, delta);
    if (next != nullptr) StrikeNotesAtBarStart(next, strike, delta);
    AddTrackChunks(slot, delta);
}

// The run takes the place of bars at .. at + run.bars - 1 of the slot (the
// track grows where it is shorter). The run is the track's afterwards, or
// freed.
bool PlaceRun(int slot, uint16_t at, BarRun& run) {
    const uint16_t bars = SlotBarCount(slot);
    const uint16_t replaced =
        at <= bars ? std::min<uint16_t>(run.bars, static_cast<uint16_t>(bars - at + 1)) : 0;
    bool filled = false;
    for (uint16_t i = 0; i < replaced && !filled; ++i)
        filled = BarNodeFilled(TrackBarNode(slot, static_cast<uint16_t>(at + i)));
    if (filled) RepairNotesAcrossCut(slot, at, replaced, false);
    const uint16_t count = run.bars;
    if (!LinkBars(slot, at, run)) {
        FreeBarRun(run);
        FinishTrack(slot);
        return false;
    }
    BarRun old = CutBars(slot, static_cast<uint16_t>(at + count), replaced);
    FreeBarRun(old);
    FinishTrack(slot);
    return true;
}

// The track grows with empty bars up to bar `bars`.
bool ExtendTrackTo(int slot, uint16_t bars) {
    if (SlotBarCount(slot) >= bars) return true;
    return InsertEmptyBars(slot, static_cast<uint16_t>(SlotBarCount(slot) + 1),
                           static_cast<uint16_t>(bars - SlotBarCount(slot)));
}

}  // namespace

// --- Questions ---

BarSignature BarSignatureAt(uint16_t bar) {
    if (const SignatureNode* s = SignatureAtBar(bar))
        return {s->numerator, s->denominator, s->tempo};
    return DefaultSignature();
}

bool SameSignature(const BarSignature& a, const BarSignature& b) {
    return a.numerator == b.numerator && a.denominator == b.denominator;
}

uint16_t SongLength() {
    uint16_t length = 0;
    for (int slot = 0; slot < MAX_TRACKS; ++slot) length = std::max(length, SlotBarCount(slot));
    return length;
}

int NextTrack(int slot) {
    for (int s = slot + 1; s < MAX_TRACKS; ++s)
        if (HasTrack(s)) return s;
    return -1;
}

int PreviousTrack(int slot) {
    for (int s = slot - 1; s >= 0; --s)
        if (HasTrack(s)) return s;
    return -1;
}

// --- Single tracks ---

bool CopyBars(int srcTrack, uint16_t srcBar, int dstTrack, uint16_t dstBar, uint16_t count) {
    const int src = srcTrack - 1, dst = dstTrack - 1;
    if (!HasTrack(src) || !HasTrack(dst) || count == 0 || srcBar == 0 || dstBar == 0) return false;
    if (srcBar + count - 1 > SlotBarCount(src) || dstBar > SlotBarCount(dst) + 1) return false;
    if (dstBar + count - 1 > std::max<int>(MAX_SONG_BARS, SlotBarCount(dst))) return false;
    BarRun copy;
    if (!DuplicateBars(TrackBarNode(src, srcBar), count, copy)) return false;
    TidyBarRun(copy);
    return PlaceRun(dst, dstBar, copy);
}

bool EmptyBars(int track, uint16_t firstBar, uint16_t count) {
    const int slot = track - 1;
    if (!HasTrack(slot) || firstBar == 0 || firstBar > SlotBarCount(slot) || count == 0)
        return false;
    count = std::min<uint16_t>(count, static_cast<uint16_t>(SlotBarCount(slot) - firstBar + 1));
    BarRun empty;
    for (uint16_t i = 0; i < count; ++i) {
        const auto bar = static_cast<uint16_t>(firstBar + i);
        // Each as long as the bar it replaces, so the track keeps its time.
        uint32_t ticks = BarTicks(TrackBarNode(slot, bar));
        if (ticks == 0) ticks = BarLengthTicks(bar);
        if (!AppendEmptyBarToRun(empty, ticks)) {
            FreeBarRun(empty);
            return false;
        }
    }
    RepairNotesAcrossCut(slot, firstBar, count, true);
    if (!LinkBars(slot, firstBar, empty)) {
        FreeBarRun(empty);
        FinishTrack(slot);
        return false;
    }
    BarRun old = CutBars(slot, static_cast<uint16_t>(firstBar + count), count);
    FreeBarRun(old);
    for (uint16_t i = 0; i < count; ++i)
        DropBufferedBar(static_cast<uint16_t>(track), static_cast<uint16_t>(firstBar + i));
    FinishTrack(slot);
    return true;
}

bool EmptyBar(uint16_t bar, int track) {
    return EmptyBars(track, bar, 1);
}

bool RemoveBar(uint16_t bar, int track) {
    const int slot = track - 1;
    if (!HasTrack(slot) || bar == 0 || bar > SlotBarCount(slot) || SlotBarCount(slot) <= 1)
        return false;
    RepairNotesAcrossCut(slot, bar, 1, false);
    BarRun old = CutBars(slot, bar, 1);
    FreeBarRun(old);
    CloseBufferedGap(static_cast<uint16_t>(track), bar);
    FinishTrack(slot);
    return true;
}

bool InsertEmptyBars(int slot, uint16_t position, uint16_t count) {
    if (!HasTrack(slot) || position == 0 || position > SlotBarCount(slot) + 1) return false;
    if (count == 0) return true;
    BarRun run;
    if (!MakeEmptyBars(position, count, run)) return false;
    if (!LinkBars(slot, position, run)) {
        FreeBarRun(run);
        return false;
    }
    ShiftBufferedBarsBack(TrackNumber(slot), position, count);
    FinishTrack(slot);
    return true;
}

// --- Blocks ---

TransferRefusal CheckBlockTransfer(const BarBlock& block, int destTrack, uint16_t destBar,
                                   bool move) {
    const int span = block.endBar - block.startBar;
    const uint16_t length = SongLength();
    for (int k = 0; block.startBar + k <= block.endBar && destBar + k <= length; ++k) {
        if (!SameSignature(BarSignatureAt(static_cast<uint16_t>(block.startBar + k)),
                           BarSignatureAt(static_cast<uint16_t>(destBar + k))))
            return TRANSFER_SIGNATURES_DIFFER;
    }
    int source = HasTrack(block.startTrack) ? block.startTrack : NextTrack(block.startTrack);
    int dest = HasTrack(destTrack) ? destTrack : -1;
    for (; source >= 0 && source <= block.endTrack;
         source = NextTrack(source), dest = dest >= 0 ? NextTrack(dest) : -1) {
        if (dest < 0) return TRANSFER_TOO_FEW_TRACKS;
        if (SlotLoops(dest)) return TRANSFER_LOOP_TRACK;
        if (IsMixTrack(dest)) return TRANSFER_MIX_TRACK;
        const bool insideBlock = dest >= block.startTrack && dest <= block.endTrack;
        for (int k = 0; k <= span; ++k) {
            const auto bar = static_cast<uint16_t>(destBar + k);
            if (BarHasEvents(dest, bar) != 1) continue;
            if (move && insideBlock && bar >= block.startBar && bar <= block.endBar) continue;
            return TRANSFER_FILLED_BAR;
        }
        if (SlotBarCount(source) >= block.startBar && destBar + span > MAX_SONG_BARS)
            return TRANSFER_TOO_LONG;
    }
    const bool barsOverlap = destBar <= block.endBar && destBar + span >= block.startBar;
    if (!move && barsOverlap && destTrack <= block.endTrack) {
        int s = block.startTrack, d = destTrack;
        auto inside = [&](int t) { return t >= block.startTrack && t <= block.endTrack; };
        while (d >= 0 && !inside(d) && s >= 0 && s != block.endTrack) {
            s = NextTrack(s);
            d = NextTrack(d);
        }
        if (d >= 0 && inside(d)) return TRANSFER_OVERLAP;
    }
    return TRANSFER_ALLOWED;
}

bool CopyOrMoveBlock(const BarBlock& block, int destTrack, uint16_t destBar, bool move) {
    struct Transfer {
        int source = -1, dest = -1;
        uint16_t count = 0;
        BarRun run;
    };
    Transfer transfers[MAX_TRACKS];
    int n = 0;
    const int span = block.endBar - block.startBar;
    int source = HasTrack(block.startTrack) ? block.startTrack : NextTrack(block.startTrack);
    for (int dest = destTrack; source >= 0 && source <= block.endTrack && HasTrack(dest);
         source = NextTrack(source), dest = NextTrack(dest)) {
        if (SlotBarCount(source) < block.startBar) continue;
        Transfer& t = transfers[n];
        t.source = source;
        t.dest = dest;
        t.count =
            static_cast<uint16_t>(std::min(span + 1, SlotBarCount(source) - block.startBar + 1));
        if (!DuplicateBars(TrackBarNode(source, block.startBar), t.count, t.run)) {
            for (int i = 0; i < n; ++i) FreeBarRun(transfers[i].run);
            return false;
        }
        TidyBarRun(t.run);
        ++n;
    }
    if (move) {
        for (int i = 0; i < n; ++i)
            EmptyBars(TrackNumber(transfers[i].source), block.startBar, transfers[i].count);
    }
    bool whole = true;
    for (int i = 0; i < n; ++i) {
        Transfer& t = transfers[i];
        if (!ExtendTrackTo(t.dest, static_cast<uint16_t>(destBar - 1))) {
            FreeBarRun(t.run);
            whole = false;
            continue;
        }
        whole = PlaceRun(t.dest, destBar, t.run) && whole;
    }
    // Destination bars beyond the song's old end take the source's signatures.
    if (!songModel.patternMode) {
        for (int k = 0; k <= span; ++k) {
            const BarSignature from = BarSignatureAt(static_cast<uint16_t>(block.startBar + k));
            const auto bar = static_cast<uint16_t>(destBar + k);
            if (!SameSignature(from, BarSignatureAt(bar))) {
                whole = EnsureFirstEntry() && PutSignatureAt(bar, from) && whole;
            }
        }
    }
    return whole;
}

// --- Ins ---

namespace {

bool CompatibleWithNewTrack(uint16_t count, const BarSignature& signature) {
    const SignatureNode* first = songModel.signatureList;
    if (songModel.patternMode || first == nullptr)
        return SameSignature(DefaultSignature(), signature);
    if (!SameSignature({first->numerator, first->denominator, first->tempo}, signature))
        return false;
    const SignatureNode* next = first->next;
    return next == nullptr || next->bar >= count ||
           SameSignature({next->numerator, next->denominator, next->tempo}, signature);
}

InsertResult CreateTrackOfEmptyBars(int slot, uint16_t count, const BarSignature& signature) {
    if (count > MAX_SONG_BARS) return InsertResult::REFUSED_TOO_LONG;
    bool emptySong = true;
    for (int s = 0; s < MAX_TRACKS; ++s) emptySong = emptySong && !HasTrack(s);
    // An empty song takes the signature as its own.
    if (emptySong && songModel.signatureList == nullptr &&
        (engineSettings.beatsPerBar != signature.numerator ||
         engineSettings.beatUnit != signature.denominator)) {
        engineSettings.beatsPerBar = signature.numerator;
        engineSettings.beatUnit = signature.denominator;
        MarkEngineSettingsChanged();
    }
    if (!CompatibleWithNewTrack(count, signature)) return InsertResult::REFUSED_SIGNATURE;
    TrackHeader* header = CreateTrack(slot);
    if (header == nullptr) return InsertResult::FAILED;
    songModel.playExcluded[slot] = 0;
    if (!InsertEmptyBars(slot, 1, count)) {
        EmptyTrackSlot(slot);
        RecountTracks();
        return InsertResult::FAILED;
    }
    RecountTracks();
    return InsertResult::TRACK_CREATED;
}

// Where Ins puts its bars: `count` at `at` in the track or in every track
// that reaches that far, and a rest at restAt in every track that reaches it.
struct InsertPlan {
    enum class Signatures : uint8_t { KEEP, RUN, SHIFT, APPEND };
    Signatures signatures = Signatures::KEEP;
    uint16_t shiftFrom = 0, shiftBy = 0;
    uint16_t at = 0, count = 0;
    bool allTracks = false;
    uint16_t restAt = 0, restCount = 0;
};

InsertPlan PlanInsertion(int slot, uint16_t bar, uint16_t count, const BarSignature& signature) {
    InsertPlan plan;
    plan.at = bar;
    plan.count = count;
    const uint16_t length = SongLength();
    const uint16_t bars = SlotBarCount(slot);
    const bool differs = !SameSignature(BarSignatureAt(bar), signature);
    if (bar == 1) {
        if (differs) {
            plan.signatures = InsertPlan::Signatures::RUN;
            plan.allTracks = true;
        } else if (NextDifferentSignatureBar(1, length) != 0) {
            plan.signatures = InsertPlan::Signatures::SHIFT;
            plan.shiftFrom = 2;
            plan.shiftBy = count;
            plan.allTracks = true;
        }
    } else if (bar <= bars || bars < length) {
        const uint16_t change = NextDifferentSignatureBar(bar, length);
        if (differs) {
            plan.signatures = InsertPlan::Signatures::RUN;
            plan.allTracks = true;
        } else if (change != 0 && bars + 1 < change && bars + count >= change) {
            // As many as fit before the change in the track; the rest goes in
            // at the change in every track, which moves back by the rest.
            plan.count = static_cast<uint16_t>(change - bars - 1);
            plan.restAt = change;
            plan.restCount = static_cast<uint16_t>(count - plan.count);
            plan.signatures = InsertPlan::Signatures::SHIFT;
            plan.shiftFrom = change;
            plan.shiftBy = plan.restCount;
        } else if (change != 0 && bars + 1 >= change) {
            plan.signatures = InsertPlan::Signatures::SHIFT;
            plan.shiftFrom = static_cast<uint16_t>(bar + 1);
            plan.shiftBy = count;
            plan.allTracks = true;
        }
    } else if (!SameSignature(BarSignatureAt(length), signature)) {
        plan.signatures = InsertPlan::Signatures::APPEND;  // after the song's last bar
    }
    if (songModel.patternMode) plan.signatures = InsertPlan::Signatures::KEEP;
    return plan;
}

bool TakesFirstPart(const InsertPlan& plan, int target, int slot) {
    return slot == target || (plan.allTracks && !SlotLoops(slot) && SlotBarCount(slot) >= plan.at);
}

bool TakesRest(const InsertPlan& plan, int slot, uint16_t barsAfterFirstPart) {
    return plan.restCount > 0 && !SlotLoops(slot) && barsAfterFirstPart + 1 >= plan.restAt;
}

}  // namespace

InsertResult InsertBarsIntoSong(int track, uint16_t bar, uint16_t count,
                                const BarSignature& signature) {
    const int slot = track - 1;
    if (slot < 0 || slot >= MAX_TRACKS || bar == 0 || count == 0) return InsertResult::NOTHING;
    if (!HasTrack(slot))
        return bar == 1 ? CreateTrackOfEmptyBars(slot, count, signature) : InsertResult::NOTHING;
    if (bar > SlotBarCount(slot) + 1) return InsertResult::NOTHING;
    if (songModel.loopCount > 0 &&
        !(SongHasOneSignature() && SameSignature(BarSignatureAt(1), signature)))
        return InsertResult::REFUSED_LOOP;

    const InsertPlan plan = PlanInsertion(slot, bar, count, signature);
    for (int s = 0; s < MAX_TRACKS; ++s) {
        if (!HasTrack(s)) continue;
        uint32_t bars = SlotBarCount(s);
        if (TakesFirstPart(plan, slot, s)) bars += plan.count;
        if (TakesRest(plan, s, static_cast<uint16_t>(bars))) bars += plan.restCount;
        if (bars > std::max<uint32_t>(MAX_SONG_BARS, SlotBarCount(s)))
            return InsertResult::REFUSED_TOO_LONG;
    }

    const uint16_t length = SongLength();
    bool whole = true;
    switch (plan.signatures) {
        case InsertPlan::Signatures::KEEP:
            break;
        case InsertPlan::Signatures::RUN:
            whole = InsertSignatureRun(plan.at, plan.count, signature);
            break;
        case InsertPlan::Signatures::SHIFT:
            ShiftSignatures(plan.shiftFrom, plan.shiftBy);
            break;
        case InsertPlan::Signatures::APPEND: {
            // Entries past the song's end govern no bar.
            while (const SignatureNode* last = SignatureAtBar(0xFFFF)) {
                if (last->bar <= length) break;
                DropEntry(last);
            }
            const BarSignature old = BarSignatureAt(length);
            whole =
                EnsureFirstEntry() &&
                PutSignatureAt(plan.at, {signature.numerator, signature.denominator, old.tempo});
            break;
        }
    }
    for (int s = 0; s < MAX_TRACKS; ++s) {
        if (HasTrack(s) && TakesFirstPart(plan, slot, s))
            whole = InsertEmptyBars(s, plan.at, plan.count) && whole;
    }
    for (int s = 0; s < MAX_TRACKS; ++s) {
        if (!HasTrack(s) || !TakesRest(plan, s, SlotBarCount(s))) continue;
        whole = InsertEmptyBars(s, plan.restAt, plan.restCount) && whole;
    }
    return whole ? InsertResult::INSERTED : InsertResult::FAILED;
}

// --- Del ---

DeleteResult DeleteBarFromSong(int track, uint16_t bar) {
    const int slot = track - 1;
    if (!HasTrack(slot) || bar == 0 || bar > SlotBarCount(slot)) return DeleteResult::NOTHING;
    const uint16_t bars = SlotBarCount(slot);
    if (bars == 1) return DeleteResult::ASK_TRACK_DELETION;
    const uint16_t length = SongLength();
    const bool signatures = !songModel.patternMode;

    if (bar == bars) {
        const bool longest = bars == length;
        RemoveBar(bar, track);
        if (longest && signatures && SongLength() < bar) {
            // The song's last bar is gone, and with it a change that began there.
            const SignatureNode* last = SignatureAtBar(0xFFFF);
            if (last != nullptr && last->bar == bar && last != songModel.signatureList) {
                DropEntry(last);
                // One entry left that only repeats the default: the list goes.
                const SignatureNode* first = songModel.signatureList;
                const BarSignature only{first->numerator, first->denominator, first->tempo};
                if (first->next == nullptr && SameSignature(only, DefaultSignature()) &&
                    only.tempo == engineSettings.tempo)
                    DropEntry(first);
            }
        }
        return DeleteResult::REMOVED;
    }

    if (signatures && NextDifferentSignatureBar(bar, length) != 0) {
        // Every track loses the bar, so that later bars keep their signatures.
        const SignatureNode* governing = SignatureAtBar(bar);
        if (governing != nullptr && governing->bar == bar && governing->next != nullptr &&
            governing->next->bar == bar + 1)
            DropEntry(governing);
        ShiftSignatures(static_cast<uint16_t>(bar + 1), -1);
        for (int s = 0; s < MAX_TRACKS; ++s) {
            if (!HasTrack(s) || (s != slot && SlotLoops(s)) || SlotBarCount(s) < bar) continue;
            if (SlotBarCount(s) == 1) {
                barOperations.tracksToDelete |= static_cast<uint16_t>(1u << s);
                continue;
            }
            RemoveBar(bar, TrackNumber(s));
        }
        return DeleteResult::REMOVED;
    }
    RemoveBar(bar, track);
    return DeleteResult::REMOVED;
}
