// The event editor's mode, which the main screen reads, kept here until the
// event editor exists. The transport panel's values are the transport's.
#pragma once

#include <cstdint>

#include "transport/transport_commands.h"

// Event edit mode (0 none); bar markers are not drawn while it is set.
extern uint8_t editorState;
