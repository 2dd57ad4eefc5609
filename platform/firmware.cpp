// The few firmware bytes the program reads and writes.
#include "platform/firmware.h"

#include "platform/keyboard.h"

namespace {

// PeekFirmware and PokeFirmware compare segment and offset as given, not the linear address, so
// 0000:0417 does not reach the shift state byte at 0040:0017 and reads as 0.
constexpr uint16_t BIOS_SEGMENT = 0xF000;
constexpr uint16_t MODEL_OFFSET = 0xFFFE;
constexpr uint16_t BIOS_DATA_SEGMENT = 0x0040;
constexpr uint16_t VIDEO_MODE_OFFSET = 0x0049;
constexpr uint16_t SHIFT_STATE_OFFSET = 0x0017;
constexpr uint8_t VIDEO_MODE_COLOUR_TEXT = 3;

// The defaults are the power-on values: ResetFirmware assigns a fresh FirmwareState to bring them
// back.
struct FirmwareState {
    uint8_t videoMode = VIDEO_MODE_COLOUR_TEXT;
    uint8_t afterVideoMode = 80;  // the low byte of the screen width in columns
};

FirmwareState firmwareState;

}  // namespace

uint8_t PeekFirmware(uint16_t segment, uint16_t offset) {
    if (segment == BIOS_SEGMENT && offset == MODEL_OFFSET) return MODEL_BYTE_AT;
    if (segment == BIOS_DATA_SEGMENT && offset == VIDEO_MODE_OFFSET) return firmwareState.videoMode;
    // Follows the key last taken by ReadKey, not the keys held now. A poke here is dropped.
    if (segment == BIOS_DATA_SEGMENT && offset == SHIFT_STATE_OFFSET) return KeyboardShiftState();
    if (segment == BIOS_DATA_SEGMENT && offset == VIDEO_MODE_OFFSET + 1)
        return firmwareState.afterVideoMode;
    return 0;
}

// Only stores the byte: poking the mode leaves the column byte as it was.
void PokeFirmware(uint16_t segment, uint16_t offset, uint8_t value) {
    if (segment != BIOS_DATA_SEGMENT) return;
    if (offset == VIDEO_MODE_OFFSET) firmwareState.videoMode = value;
    if (offset == VIDEO_MODE_OFFSET + 1) firmwareState.afterVideoMode = value;
}

void ResetFirmware() {
    firmwareState = FirmwareState{};
}
