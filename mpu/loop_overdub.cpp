// Loop overdub in pattern mode: each recorded message is merged into the
// pattern loop at the time it was played, by splitting the timing byte at
// that point, so that every later event keeps its time. The interface's
// measure ends keep the merge position on the loop's bars. Nodes come from a
// pool reserved on the main line: nothing is allocated here.
#include <new>

#include "mpu/play_stream.h"
#include "mpu/record_capture.h"
#include "mpu/record_capture_internal.h"

namespace record_internal {

namespace {

// A merged item takes at most this many nodes besides its own: the rest of
// the split timing and a no-operation 0xF8.
constexpr uint16_t SPLIT_NODES = 2;

void Link(ByteNode* a, ByteNode* b) {
    a->next = b;
    if (b != nullptr) b->previous = a;
}

ByteNode* TakeNode(uint8_t value) {
    RecordCaptureState& r = recordCapture;
    ByteNode* node = r.spareNodes;
    r.spareNodes = node->next;
    --r.spareNodeCount;
    *node = ByteNode{value, nullptr, nullptr};
    return node;
}

void GiveChain(ByteNode* first) {
    RecordCaptureState& r = recordCapture;
    while (first != nullptr) {
        ByteNode* next = first->next;
        first->next = r.spareNodes;
        r.spareNodes = first;
        ++r.spareNodeCount;
        first = next;
    }
}

// The node after the event at e, or null when the list breaks off inside it.
ByteNode* SkipEvent(ByteNode* e) {
    if (e->value == MIDI_SYSEX_START) {
        ByteNode* n = e->next;
        while (n != nullptr && n->value != MIDI_SYSEX_END) n = n->next;
        return n != nullptr ? n->next : nullptr;
    }
    if (e->value == STREAM_TIMING_OVERFLOW) return e->next;
    const uint8_t length = MessageLength(e->value);
    if (length < 2) return nullptr;
    ByteNode* n = e;
    for (int i = 1; i < length && n != nullptr; ++i) n = n->next;
    return n != nullptr ? n->next : nullptr;
}

struct SplitPoint {
    ByteNode* node = nullptr;  // a timing byte or an 0xF8 filler
    uint32_t before = 0;       // ticks of it that come before the new item
};

// Where an item ticks after the merge position goes: after the events of its
// own tick, and never past the end of the bar (or of the list).
bool FindSplit(uint32_t ticks, SplitPoint& at) {
    ByteNode* p = recordCapture.loopRecordPosition;
    uint32_t passed = 0;
    while (p != nullptr) {
        if (p->value == STREAM_TIMING_OVERFLOW) {
            if (passed + OVERFLOW_TICKS > ticks) {
                at = {p, ticks - passed};
                return true;
            }
            passed += OVERFLOW_TICKS;
            p = p->next;
            continue;
        }
        ByteNode* event = p->next;
        if (p->value > STREAM_MAX_TIMING || event == nullptr) return false;
        const uint32_t timing = p->value;
        if (event->value == STREAM_END_OF_BAR || event->value == STREAM_END_OF_TRACK ||
            passed + timing > ticks) {
            const uint32_t before = ticks - passed;
            at = {p, before < timing ? before : timing};
            return true;
        }
        passed += timing;
        p = SkipEvent(event);
    }
    return false;
}

// Links the chain first ... last into the loop ticks after the merge
// position and leaves the position on the timing byte after it. False (the
// loop unchanged) when the list is damaged or the pool is used up.
bool Splice(uint32_t ticks, ByteNode* first, ByteNode* last) {
    RecordCaptureState& r = recordCapture;
    SplitPoint at;
    if (!FindSplit(ticks, at)) return false;
    ByteNode* p = at.node;
    const bool filler = p->value == STREAM_TIMING_OVERFLOW;
    const uint16_t needed = filler && at.before > 0 ? 2 : 1;
    if (r.spareNodeCount < needed) return false;
    ByteNode* following = p->next;
    ByteNode* tail = nullptr;
    ByteNode* position = nullptr;
    if (!filler) {
        // t becomes x, the item, t - x.
        position = tail = TakeNode(static_cast<uint8_t>(p->value - at.before));
    } else if (at.before == 0) {
        // The item, then the whole filler.
        position = tail = TakeNode(STREAM_TIMING_OVERFLOW);
    } else {
        // x, the item, 240 - x and a no-operation 0xF8: still 240 in all.
        position = TakeNode(static_cast<uint8_t>(OVERFLOW_TICKS - at.before));
        tail = TakeNode(STREAM_TIMING_OVERFLOW);
        Link(position, tail);
    }
    p->value = static_cast<uint8_t>(at.before);
    Link(p, first);
    Link(last, position);
    Link(tail, following);
    r.loopRecordPosition = position;
    r.loopRecordTime = 0;
    return true;
}

// The message's bytes as a chain from the pool, merged at the time received.
bool MergeMessage(const uint8_t* bytes, int length) {
    RecordCaptureState& r = recordCapture;
    if (r.spareNodeCount < length + SPLIT_NODES) {
        r.storageFull = 1;
        return false;
    }
    ByteNode* first = TakeNode(bytes[0]);
    ByteNode* last = first;
    for (int i = 1; i < length; ++i) {
        ByteNode* node = TakeNode(bytes[i]);
        Link(last, node);
        last = node;
    }
    if (Splice(r.loopRecordTime, first, last)) return true;
    GiveChain(first);
    ++r.droppedMessages;
    return false;
}

// The interface's bar line: the position moves to the start of the loop's
// next bar, or back to the loop's start after its last bar.
void FollowBarLine() {
    RecordCaptureState& r = recordCapture;
    ByteNode* p = r.loopRecordPosition;
    while (p != nullptr) {
        if (p->value == STREAM_TIMING_OVERFLOW) {
            p = p->next;
            continue;
        }
        ByteNode* event = p->next;
        if (p->value > STREAM_MAX_TIMING || event == nullptr ||
            event->value == STREAM_END_OF_TRACK) {
            p = nullptr;
        } else if (event->value == STREAM_END_OF_BAR) {
            p = event->next;
            break;
        } else {
            p = SkipEvent(event);
        }
    }
    if (p == nullptr || p->next == nullptr || p->next->value == STREAM_END_OF_TRACK)
        p = playStream.patternLoopStart;
    r.loopRecordPosition = p;
    r.loopRecordTime = 0;
}

}  // namespace

void MergeRecorded(uint8_t timing, ItemKind kind, const RecordedMessage& m) {
    RecordCaptureState& r = recordCapture;
    if (r.loopSysexFirst != nullptr) {
        GiveChain(r.loopSysexFirst);
        r.loopSysexFirst = r.loopSysexLast = nullptr;
        ++r.droppedMessages;
    }
    r.loopRecordTime += timing;
    switch (kind) {
        case ItemKind::BAR_LINE:
            FollowBarLine();
            break;
        case ItemKind::END_MARK:
            EndLoopOverdub();
            r.mode = CaptureMode::NONE;
            break;
        case ItemKind::MESSAGE:
            if (r.storageFull) break;
            if (MergeMessage(m.bytes, m.length)) NoteStoredMessage(m);
            break;
        case ItemKind::TIME_ONLY:
            break;
    }
}

void LoopOverflow() {
    recordCapture.loopRecordTime += OVERFLOW_TICKS;
}

void LoopSysexStart() {
    RecordCaptureState& r = recordCapture;
    if (r.loopSysexFirst != nullptr) {
        GiveChain(r.loopSysexFirst);
        ++r.droppedMessages;
    }
    r.loopSysexFirst = r.loopSysexLast = nullptr;
    if (r.storageFull) return;
    if (r.spareNodeCount < 2 + SPLIT_NODES) {
        r.storageFull = 1;
        return;
    }
    r.loopSysexFirst = r.loopSysexLast = TakeNode(MIDI_SYSEX_START);
}

void LoopSysexByte(uint8_t b) {
    RecordCaptureState& r = recordCapture;
    if (r.loopSysexFirst == nullptr) return;
    const bool broken = IsStatusByte(b) && b != MIDI_SYSEX_END;
    const bool room = r.spareNodeCount >= 1 + SPLIT_NODES;
    if (broken || !room) {
        GiveChain(r.loopSysexFirst);
        r.loopSysexFirst = r.loopSysexLast = nullptr;
        if (broken) ++r.droppedMessages;
        if (!room) r.storageFull = 1;
        return;
    }
    ByteNode* node = TakeNode(b);
    Link(r.loopSysexLast, node);
    r.loopSysexLast = node;
    if (b != MIDI_SYSEX_END) return;
    ByteNode* first = r.loopSysexFirst;
    r.loopSysexFirst = r.loopSysexLast = nullptr;
    if (Splice(r.loopRecordTime, first, node)) {
        r.takeHasData = 1;
    } else {
        GiveChain(first);
        ++r.droppedMessages;
    }
}

void EndLoopOverdub() {
    RecordCaptureState& r = recordCapture;
    for (size_t i = 0; i < r.heldNotes.size(); ++i) {
        if (!r.heldNotes[i]) continue;
        const uint8_t off[3] = {static_cast<uint8_t>(MIDI_NOTE_ON | (i / MIDI_KEYS)),
                                static_cast<uint8_t>(i % MIDI_KEYS), 0};
        if (!MergeMessage(off, 3)) break;
        r.heldNotes[i] = false;
    }
}

void ReserveLoopNodes() {
    RecordCaptureState& r = recordCapture;
    GiveChain(r.loopSysexFirst);
    r.loopSysexFirst = r.loopSysexLast = nullptr;
    while (r.spareNodeCount < LOOP_SPARE_NODES) {
        auto* node = new (std::nothrow) ByteNode{};
        if (node == nullptr) break;
        node->next = r.spareNodes;
        r.spareNodes = node;
        ++r.spareNodeCount;
    }
}

void ReleaseLoopNodes() {
    RecordCaptureState& r = recordCapture;
    GiveChain(r.loopSysexFirst);
    r.loopSysexFirst = r.loopSysexLast = nullptr;
    FreeByteList(r.spareNodes);
    r.spareNodeCount = 0;
}

}  // namespace record_internal
