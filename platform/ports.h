// I/O port access, routed to the device that owns the port.
#pragma once

#include <cstdint>

uint8_t InPort(uint16_t port);
void OutPort(uint16_t port, uint8_t value);

// Devices register their handlers once at machine start. Reads of a port
// without a device return 0xFF; writes go nowhere. The handlers run under
// MachineLock().
using PortReadFn = uint8_t (*)(uint16_t port);
using PortWriteFn = void (*)(uint16_t port, uint8_t value);
void RegisterPortHandlers(uint16_t firstPort, uint16_t lastPort, PortReadFn read,
                          PortWriteFn write);
void ClearPortHandlers();
