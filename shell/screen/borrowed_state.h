// Values the main screen shows whose owners are not written yet: the
// transport panel's counters and fields (transport), and the event editor's
// mode. Each moves to its owner's header when that module exists; the
// defaults are those after start-up.
#pragma once

#include <cstdint>

struct TransportPanel {
    uint8_t transportPanelMode = 4;  // 1 play, 2 record, 4 stop
    uint16_t recordTrack = 1;        // "  TRACK": the track a take goes to
    uint16_t barCounter = 1;         // " BAR NUM"
    uint8_t beatCounter = 0;         // "BEAT NUM"; 0 before the first beat shows as 1
    uint8_t currentLocator = 0;      // 0-9, the slot the panel works on
    uint16_t patternBarCount = 1;    // bar-count row, field 1
    uint8_t loopStartLocator = 0;    // bar-count row, fields 2 and 3
    uint8_t loopEndLocator = 1;
};
extern TransportPanel transportPanel;

// Event edit mode (0 none); bar markers are not drawn while it is set.
extern uint8_t editorState;
