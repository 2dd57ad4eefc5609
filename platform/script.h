// Test scripts: timed keys, mouse moves, MIDI input and screenshots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class ScriptAction : uint8_t {
    WAIT,
    KEY,  // ascii, scan
    MOUSE_MOVE,
    MOUSE_PRESS,
    MOUSE_RELEASE,
    MIDI,
    SCREENSHOT,
};

struct ScriptEvent {
    int64_t timeNs = 0;  // when it falls due
    ScriptAction action = ScriptAction::WAIT;
    uint8_t ascii = 0, scan = 0;
    uint8_t shiftState = 0;  // of a key: the BIOS shift bits held with it
    int x = 0, y = 0;
    uint16_t button = 0;  // 1 left, 2 right
    std::vector<uint8_t> bytes;
    std::string path;
    int line = 0;
};

// Parses a script; times run from 0. Returns false with "FILE:LINE: why" in
// message. screenWidth/Height bound the mouse positions.
bool ParseScript(const std::string& text, const std::string& fileName, int screenWidth,
                 int screenHeight, std::vector<ScriptEvent>& events, std::string& message);

// Machine side: the loaded script, handed out as its events fall due.
void LoadScript(std::vector<ScriptEvent> events);
bool ScriptUsedUp();
int64_t NextScriptDueNs();  // INT64_MAX when used up
// Carries out every event due at or before nowNs.
void RunDueScriptEvents(int64_t nowNs);
