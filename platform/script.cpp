// Test scripts: one event a line, times in milliseconds of the program's
// clock. Events are handed to the machine when they fall due.
#include "platform/script.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "platform/mouse.h"
#include "platform/mpu401.h"
#include "platform/video.h"

namespace {

// Turns script text into a list of timed events and plays that list into the keyboard, mouse, MIDI
// and screenshot code. ParseScript keeps a running time that only waits and clicks advance, so its
// events come out in time order, which the player relies on. LoadScript installs a list in
// scriptState; NextScriptDueNs then tells when to call RunDueScriptEvents, which moves the shared
// position forward. Nothing here takes a lock.
constexpr int64_t NS_PER_MS = 1'000'000;
// A click also advances the script's time by this much, so the line after it starts at the
// release.
constexpr int64_t CLICK_HOLD_NS = 50 * NS_PER_MS;
// One day is 86,400,000 ms, or 8.64e13 ns, so a single wait stays far below the int64_t limit.
constexpr int64_t MAX_WAIT_MS = 24LL * 3600 * 1000;

// Each entry of the table sets either ascii or scan and leaves the other 0.
struct NamedKey {
    const char* name;
    uint8_t ascii;
    uint8_t scan;
};

constexpr NamedKey NAMED_KEYS[] = {
    {"enter", KEY_ENTER, 0},  {"esc", KEY_ESC, 0},
    {"space", ' ', 0},        {"backspace", KEY_BACKSPACE, 0},
    {"tab", KEY_TAB, 0},      {"up", 0, SCAN_UP},
    {"down", 0, SCAN_DOWN},   {"left", 0, SCAN_LEFT},
    {"right", 0, SCAN_RIGHT}, {"pgup", 0, SCAN_PGUP},
    {"pgdn", 0, SCAN_PGDN},   {"home", 0, SCAN_HOME},
    {"end", 0, SCAN_END},     {"ins", 0, SCAN_INS},
    {"del", 0, SCAN_DEL},
};

// next is the index of the first event not yet run; when it equals the size, the script is used
// up. An empty list therefore counts as used up from the start.
struct ScriptState {
    std::vector<ScriptEvent> events;
    size_t next = 0;
};

ScriptState scriptState;

std::string Lower(std::string s) {
    // tolower is undefined for negative values other than EOF, hence the cast for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A key name of a "key" line: one character (UTF-8 allowed), a named key,
// F1-F10, Alt+letter, Alt+Backspace, Shift+Alt+Backspace, Ctrl+Z or Ctrl+Y.
bool ParseKey(const std::string& name, uint8_t& ascii, uint8_t& scan, uint8_t& shiftState) {
    shiftState = 0;
    // Converted before its length is tested, so that one character of several UTF-8 bytes counts
    // as one. This path also keeps the case: "A" stays a capital, while the names below ignore
    // case.
    std::string cp = Utf8ToCp437(name);
    if (cp.size() == 1) {
        // A character without a code-page-437 form comes back as '?'.
        if (cp[0] == '?' && name != "?") return false;
        ascii = static_cast<uint8_t>(cp[0]);
        scan = 0;
        return ascii != 0;
    }
    std::string lower = Lower(name);
    for (const NamedKey& k : NAMED_KEYS) {
        if (lower == k.name) {
            ascii = k.ascii;
            scan = k.scan;
            return true;
        }
    }
    // F1-F10: at most two digits, so that a long number cannot overflow.
    if (lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f' &&
        std::all_of(lower.begin() + 1, lower.end(), ::isdigit)) {
        // "f10" gives 10 and is accepted; "f0" and "f11" fail the range check.
        int n = std::stoi(lower.substr(1));
        if (n < 1 || n > 10) return false;
        ascii = 0;
        // Counts up from SCAN_F1, so "f3" becomes SCAN_F1 + 2.
        scan = static_cast<uint8_t>(SCAN_F1 + n - 1);
        return true;
    }
    if (lower == "alt+backspace" || lower == "shift+alt+backspace") {
        ascii = 0;
        scan = SCAN_BACKSPACE;
        shiftState = SHIFT_STATE_ALT;
        if (lower[0] == 's') shiftState |= SHIFT_STATE_LEFT_SHIFT;
        return true;
    }
    // Of the Ctrl keys only the two the program reads.
    if (lower == "ctrl+z" || lower == "ctrl+y") {
        // Index 5 is the letter right after "ctrl+".
        ascii = lower[5] == 'z' ? KEY_CTRL_Z : KEY_CTRL_Y;
        scan = LetterScanCode(lower[5]);
        shiftState = SHIFT_STATE_CTRL;
        return true;
    }
    if (lower.size() == 5 && lower.rfind("alt+", 0) == 0) {
        uint8_t s = LetterScanCode(lower[4]);
        if (s == 0) return false;
        ascii = 0;
        scan = s;
        return true;
    }
    return false;
}

bool ParseInt(const std::string& text, int64_t low, int64_t high, int64_t& value) {
    // Twelve digits are at most 999,999,999,999, so stoll cannot overflow or throw. Signs are
    // refused too, which rules out negative numbers.
    if (text.empty() || text.size() > 12) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = std::stoll(text);
    return value >= low && value <= high;
}

bool ParseButton(const std::string& word, uint16_t& button) {
    std::string w = Lower(word);
    if (w == "left")
        button = 1;
    else if (w == "right")
        button = 2;
    else
        return false;
    return true;
}

}  // namespace

// Stops at the first bad line and returns false with "file:line: reason" in message; events may
// then hold the lines before it. Nothing here touches scriptState, so a failed parse leaves a
// loaded script as it was.
bool ParseScript(const std::string& text, const std::string& fileName, int screenWidth,
                 int screenHeight, std::vector<ScriptEvent>& events, std::string& message) {
    events.clear();
    std::istringstream in(text);
    std::string rawLine;
    int lineNumber = 0;
    int64_t now = 0;
    auto fail = [&](const std::string& why) {
        message = fileName + ":" + std::to_string(lineNumber) + ": " + why;
        return false;
    };
    while (std::getline(in, rawLine)) {
        ++lineNumber;
        // A '#' starts a comment anywhere, even inside the text of a "type" line. Without one,
        // find returns npos and the whole line is kept.
        std::string line = rawLine.substr(0, rawLine.find('#'));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string verb;
        if (!(words >> verb)) continue;
        std::string rest;
        std::getline(words, rest);
        size_t start = rest.find_first_not_of(" \t");
        // rest keeps the inner spaces for "type" and "screenshot"; the other verbs use argv, split
        // at white space.
        rest = start == std::string::npos ? "" : rest.substr(start);
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
        std::istringstream args(rest);
        std::vector<std::string> argv;
        for (std::string a; args >> a;) argv.push_back(a);

        ScriptEvent e;
        e.line = lineNumber;
        e.timeNs = now;
        std::string v = Lower(verb);
        if (v == "wait") {
            int64_t ms = 0;
            if (argv.size() != 1 || !ParseInt(argv[0], 0, MAX_WAIT_MS, ms))
                return fail("wait needs one number of milliseconds");
            now += ms * NS_PER_MS;
        } else if (v == "key") {
            if (argv.size() != 1) return fail("key needs one key name");
            e.action = ScriptAction::KEY;
            if (!ParseKey(argv[0], e.ascii, e.scan, e.shiftState))
                return fail("unknown key '" + argv[0] + "'");
            events.push_back(e);
        } else if (v == "type") {
            if (rest.empty()) return fail("type needs the characters to type");
            std::string cp = Utf8ToCp437(rest);
            // All characters of the line get the same time and are played in list order.
            for (char c : cp) {
                ScriptEvent k = e;
                k.action = ScriptAction::KEY;
                k.ascii = static_cast<uint8_t>(c);
                if (k.ascii == 0) return fail("type cannot type a NUL character");
                events.push_back(k);
            }
        } else if (v == "mouse" || v == "click") {
            // Index of x in argv: 0 for "mouse x y", 1 for "click button x y".
            size_t at = 0;
            if (v == "click") {
                if (argv.size() != 3 || !ParseButton(argv[0], e.button))
                    return fail("click needs a button (left or right) and x y");
                at = 1;
            } else if (argv.size() != 2) {
                return fail("mouse needs x y");
            }
            int64_t x = 0, y = 0;
            // The limits are inclusive, so a width of 320 allows x from 0 to 319.
            if (!ParseInt(argv[at], 0, screenWidth - 1, x) ||
                !ParseInt(argv[at + 1], 0, screenHeight - 1, y))
                return fail("mouse position must be within 0-" + std::to_string(screenWidth - 1) +
                            ", 0-" + std::to_string(screenHeight - 1));
            e.x = static_cast<int>(x);
            e.y = static_cast<int>(y);
            e.action = ScriptAction::MOUSE_MOVE;
            events.push_back(e);
            if (v == "click") {
                e.action = ScriptAction::MOUSE_PRESS;
                events.push_back(e);
                // A click at 100 ms gives a move and a press at 100 and a release at 150, and the
                // next line also starts at 150.
                now += CLICK_HOLD_NS;
                e.timeNs = now;
                e.action = ScriptAction::MOUSE_RELEASE;
                events.push_back(e);
            }
        } else if (v == "press" || v == "release") {
            if (argv.size() != 1 || !ParseButton(argv[0], e.button))
                return fail(v + " needs left or right");
            e.action = v == "press" ? ScriptAction::MOUSE_PRESS : ScriptAction::MOUSE_RELEASE;
            events.push_back(e);
        } else if (v == "midi") {
            if (argv.empty()) return fail("midi needs bytes in hex");
            e.action = ScriptAction::MIDI;
            for (const std::string& b : argv) {
                // Exactly two digits, so "9" and "0x90" are refused and stoi yields 0 to 255.
                if (b.size() != 2 || !std::isxdigit(static_cast<unsigned char>(b[0])) ||
                    !std::isxdigit(static_cast<unsigned char>(b[1])))
                    return fail("'" + b + "' is not a byte in hex");
                e.bytes.push_back(static_cast<uint8_t>(std::stoi(b, nullptr, 16)));
            }
            // The whole line is one event: "90 3C 7F" is delivered as 144, 60, 127 in a single
            // call.
            events.push_back(e);
        } else if (v == "screenshot") {
            if (rest.empty()) return fail("screenshot needs a file name");
            e.action = ScriptAction::SCREENSHOT;
            e.path = rest;
            events.push_back(e);
        } else {
            return fail("unknown event '" + verb + "'");
        }
    }
    // A wait at the end lets its time pass before the script is used up.
    if (events.empty() ? now > 0 : now > events.back().timeNs) {
        // With a key at 0 and then "wait 500", this extra event at 500 ms keeps ScriptUsedUp false
        // until then. A final click needs none, as its release already carries the latest time.
        ScriptEvent end;
        end.timeNs = now;
        end.line = lineNumber;
        events.push_back(end);
    }
    return true;
}

// Replaces any earlier script and starts at its first event. The list must be in time order, since
// the player stops at the first event that is not yet due.
void LoadScript(std::vector<ScriptEvent> events) {
    scriptState.events = std::move(events);
    scriptState.next = 0;
}

bool ScriptUsedUp() {
    return scriptState.next >= scriptState.events.size();
}

int64_t NextScriptDueNs() {
    return ScriptUsedUp() ? INT64_MAX : scriptState.events[scriptState.next].timeNs;
}

// Catches up on everything due: with events at 100, 100 and 150 ms, a call at 120 ms runs the
// first two.
void RunDueScriptEvents(int64_t nowNs) {
    while (!ScriptUsedUp() && scriptState.events[scriptState.next].timeNs <= nowNs) {
        // The position moves on before the event is delivered. e refers into the list, so the list
        // must not be replaced while the event runs.
        const ScriptEvent& e = scriptState.events[scriptState.next++];
        switch (e.action) {
            case ScriptAction::WAIT:
                break;
            case ScriptAction::KEY:
                PushKey(e.ascii, e.scan, e.shiftState);
                break;
            case ScriptAction::MOUSE_MOVE:
                MouseMoveTo(e.x, e.y);
                break;
            case ScriptAction::MOUSE_PRESS:
                // Combined with the buttons already down, so pressing right (2) while left (1) is
                // held gives 3.
                MouseSetButtons(static_cast<uint16_t>(CurrentMouseButtons() | e.button));
                break;
            case ScriptAction::MOUSE_RELEASE:
                // Clears only this button: releasing right from 3 leaves 1.
                MouseSetButtons(static_cast<uint16_t>(CurrentMouseButtons() & ~e.button));
                break;
            case ScriptAction::MIDI:
                Mpu401MidiIn(e.bytes.data(), static_cast<int>(e.bytes.size()));
                break;
            case ScriptAction::SCREENSHOT:
                // The result is ignored: a failed screenshot is reported on stderr and the script
                // carries on.
                WriteScreenshot(e.path.c_str());
                break;
        }
    }
}
