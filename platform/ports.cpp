// Port access routed to the device that owns the port.
#include "platform/ports.h"

#include "platform/core.h"
#include "platform/scheduler.h"

// pic.h does not declare these two, so they must be kept in step with pic.cpp by hand.
uint8_t PicReadPort(uint16_t port);
void PicWritePort(uint16_t port, uint8_t value);

namespace {

constexpr int MAX_PORT_RANGES = 8;

struct PortRange {
    uint16_t first = 0, last = 0;
    PortReadFn read = nullptr;
    PortWriteFn write = nullptr;
};

struct PortState {
    PortRange ranges[MAX_PORT_RANGES];
    int count = 0;
};

PortState portState;

// Both ends of a range belong to it. Where ranges overlap, the one registered first wins.
const PortRange* FindRange(uint16_t port) {
    for (int i = 0; i < portState.count; ++i)
        if (port >= portState.ranges[i].first && port <= portState.ranges[i].last)
            return &portState.ranges[i];
    return nullptr;
}

bool IsPicPort(uint16_t port) {
    return port == 0x20 || port == 0x21;
}

}  // namespace

// Either handler may be null: reads then give 0xFF and writes are dropped. Once the table is full,
// further ranges are ignored without notice.
void RegisterPortHandlers(uint16_t firstPort, uint16_t lastPort, PortReadFn read,
                          PortWriteFn write) {
    if (portState.count == MAX_PORT_RANGES) return;
    portState.ranges[portState.count++] = PortRange{firstPort, lastPort, read, write};
}

void ClearPortHandlers() {
    portState = PortState{};
}

uint8_t InPort(uint16_t port) {
    PlatformCall();
    NotePortAccess(port, true);
    // Answered ahead of the table and without the machine lock, so a device range covering 0x20 or
    // 0x21 is never reached there.
    if (IsPicPort(port)) return PicReadPort(port);
    const PortRange* range = FindRange(port);
    if (!range || !range->read) return 0xFF;
    // The mutex is recursive, so a handler may take MachineLock() again.
    std::lock_guard<std::recursive_mutex> lock(MachineLock());
    return range->read(port);
}

void OutPort(uint16_t port, uint8_t value) {
    // Comes before the lock is taken and before the write takes effect.
    PlatformCall();
    NotePortAccess(port, false);
    if (IsPicPort(port)) {
        PicWritePort(port, value);
        return;
    }
    const PortRange* range = FindRange(port);
    if (!range || !range->write) return;
    std::lock_guard<std::recursive_mutex> lock(MachineLock());
    range->write(port, value);
}
