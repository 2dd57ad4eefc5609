// The event editor's mode, which the main screen reads, kept here until the
// event editor exists.
#pragma once

#include <cstdint>

// Event edit mode (0 none); bar markers are not drawn while it is set.
extern uint8_t editorState;
