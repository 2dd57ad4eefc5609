// The record capture as the dispatcher and the lead-in reach it: every
// recorded message the interface hands over comes here with its timing byte.
// Each call reads the rest of its message from the interface itself.
#pragma once

#include <cstdint>

// A timing byte (0 to 239) of normal recording; reads and stores the message.
void RecordData(uint8_t timing);
// A lone 0xF8: 240 ticks without a recorded message.
void RecordOverflow();
// A timing byte of loop overdub in pattern mode; reads and merges the message.
void RecordPatternData(uint8_t timing);
// A system-exclusive message arrived from MIDI IN while a take runs: marks
// the take as holding data and the record track's system-exclusive class,
// and stores the item's start (timing 0, 0xF0).
void RecordSysexStart();
// Each further byte of that message, up to and including its 0xF7.
void RecordSysexByte(uint8_t b);
