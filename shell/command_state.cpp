#include "shell/command_state.h"

#include "mpu/dispatch.h"

PendingKey pendingKey;
PointerContext pointerContext;

namespace {

constexpr uint8_t PLAY_KEY = 'p';

}  // namespace

void TakeDispatcherNews() {
    DispatchState& d = dispatchState;
    if (d.continueReceived) {
        d.continueReceived = 0;
        PostKey(PLAY_KEY, false);
        pendingKey.externalContinue = true;
    }
    if (d.songPositionReceived) {
        d.songPositionReceived = 0;
        pendingKey.songPositionReceived = true;
        // The wake-up carries no command: a stale key code would be run.
        PostKey(0, false);
    }
}
