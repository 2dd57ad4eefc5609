// The handler of the interface's messages. The port driver calls it with the
// first byte of each message, from its interrupt entry and from its
// acknowledge waits; it reads any further bytes itself with MpuReadData.
#pragma once

#include <cstdint>

void DispatchMpuMessage(uint8_t firstByte);
