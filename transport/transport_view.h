// What the transport needs of the program above it while a run or a lead-in
// holds the main line: the mouse, and the items under the pointer that are
// not the transport's own. The shell fills these in at start-up; an empty
// entry does nothing.
#pragma once

#include <cstdint>

struct TransportView {
    // One poll of the mouse; true with the key that a click stands for.
    bool (*pollClick)(bool& extended, uint8_t& key) = nullptr;
    // The transport field under the pointer (a TransportField), 0 for none.
    int (*pointerField)() = nullptr;
    // A key of a run (+, -, a digit or a two-byte key but F5 on the tempo)
    // for the item under the pointer when that is not a field of the
    // transport: a track's or the pattern's.
    void (*itemKey)(bool extended, uint8_t key) = nullptr;
};
extern TransportView transportView;
