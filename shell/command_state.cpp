#include "shell/command_state.h"

PendingKey pendingKey;
PointerContext pointerContext;
