// Stands in for the message dispatcher until playback is built: every message
// is swallowed.
#include "mpu/mpu_dispatch.h"

void DispatchMpuMessage(uint8_t firstByte) {
    (void)firstByte;
}
