// What the transport needs of the program above it while a run or a lead-in
// holds the main line: the mouse, and the items under the pointer that are
// not the transport's own. The shell fills these in at start-up; an empty
// entry does nothing.
#pragma once

#include <cstdint>

// Columns of the track table as pointerTrackCell numbers them.
constexpr int TRACK_COLUMN_CHANNEL = 2;
constexpr int TRACK_COLUMN_PROGRAM = 3;

struct TransportView {
    // One poll of the mouse; true with the key that a click stands for.
    bool (*pollClick)(bool& extended, uint8_t& key) = nullptr;
    // The transport field under the pointer (a TransportField), 0 for none.
    int (*pointerField)() = nullptr;
    // A key of a run (+, -, a digit or a two-byte key but F5 on the tempo)
    // for the item under the pointer when that is not a field of the
    // transport: a track's or the pattern's.
    void (*itemKey)(bool extended, uint8_t key) = nullptr;
    // The track-table cell under the pointer: its track (1 to 16, 0 when the
    // pointer is on no track row) and its column (TRACK_COLUMN_*, 1 for the
    // comment, 0 for none).
    void (*pointerTrackCell)(int& track, int& column) = nullptr;
    // The pattern's track was rebuilt (recorded into, made longer or
    // shorter): the editor shows it again.
    void (*patternChanged)() = nullptr;
};
extern TransportView transportView;
