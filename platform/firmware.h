// The firmware bytes the program reads: the model byte at F000:FFFE, the
// shift state byte at 0040:0017 and the video mode byte at 0040:0049 with
// the byte after it, which it may write.
#pragma once

#include <cstdint>

constexpr uint8_t MODEL_BYTE_AT = 0xFC;

uint8_t PeekFirmware(uint16_t segment, uint16_t offset);
void PokeFirmware(uint16_t segment, uint16_t offset, uint8_t value);
void ResetFirmware();
