// The MPU-401 card. Until the card is built, the machine has an empty slot:
// both ports read 0xFF, so the program's probe finds no interface.
#include "platform/mpu401.h"

int AttachMpu401(const MachineOptions&) {
    return 0;
}

void DetachMpu401() {}

void Mpu401MidiIn(const uint8_t*, int) {}
