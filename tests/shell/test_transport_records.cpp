// The transport's records compared as the run loop compares them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>

#include "transport/transport.h"

namespace {

// Two snapshots built over different bytes: their padding differs, their
// fields do not.
struct SnapshotPair {
    // Raw bytes have no alignment of their own; constructing a TrackSnapshot in them requires that
    // of the type.
    alignas(TrackSnapshot) unsigned char zeros[sizeof(TrackSnapshot)];
    alignas(TrackSnapshot) unsigned char ones[sizeof(TrackSnapshot)];
    // Both point into this object's own arrays, so a copy of the pair would still refer to the
    // original.
    TrackSnapshot* a;
    TrackSnapshot* b;
    SnapshotPair() {
        std::memset(zeros, 0x00, sizeof zeros);
        std::memset(ones, 0xFF, sizeof ones);
        // No parentheses after the type: value initialization could clear the padding too, and the
        // two records would no longer differ between their fields.
        a = new (zeros) TrackSnapshot;
        b = new (ones) TrackSnapshot;
    }
};

TEST(TrackSnapshot, EqualFieldsAreEqualWhateverLiesBetweenThem) {
    SnapshotPair p;
    // If the bytes were equal, the comparison below would prove nothing.
    ASSERT_NE(std::memcmp(p.a, p.b, sizeof(TrackSnapshot)), 0) << "the record has padding";
    EXPECT_TRUE(*p.a == *p.b);

    int bars = 0;
    const std::function<void(TrackSnapshot&)> changes[] = {
        [&](TrackSnapshot& s) { s.header = &bars; }, [&](TrackSnapshot& s) { s.bars = &bars; },
        [](TrackSnapshot& s) { s.chunkCount = 1; },  [](TrackSnapshot& s) { s.barCount = 2; },
        [](TrackSnapshot& s) { s.loop = 1; },        [](TrackSnapshot& s) { s.playExcluded = 1; },
    };
    // A fresh pair for each change keeps exactly one field different. Each value set must
    // therefore differ from the field's default; the address of bars is only compared.
    for (const auto& change : changes) {
        SnapshotPair q;
        change(*q.b);
        EXPECT_FALSE(*q.a == *q.b);
    }
}

}  // namespace
