/*
 * Checks the parser that turns an input script into a list of timed events. ParseOk parses text
 * that must be valid and returns its events, while the error tests call ParseScript directly to
 * look at the message. Times are nanoseconds from the start of the script and add up from line to
 * line.
 */
#include <gtest/gtest.h>

#include "platform/keyboard.h"
#include "platform/script.h"

namespace {

constexpr int64_t MS = 1'000'000;

// A failed parse is reported but does not stop the caller, so tests assert the number of events
// before they index into them.
std::vector<ScriptEvent> ParseOk(const std::string& text) {
    std::vector<ScriptEvent> events;
    std::string message;
    EXPECT_TRUE(ParseScript(text, "s.txt", 640, 350, events, message)) << message;
    return events;
}

TEST(Script, TimesAccumulateAndClickHolds) {
    auto e = ParseOk(
        "# a comment\n"
        "wait 250\n"
        "key p   # trailing comment\n"
        "click left 487 205\n"
        "key F8\n"
        "wait 10\n"
        "type Jä\n"
        "midi 90 3c 40\n"
        "screenshot out dir/a.png\n");
    // The click becomes three events, move, press and release, and the typed text one per
    // character; waits followed by other commands only shift the time.
    ASSERT_EQ(e.size(), 9u);
    EXPECT_EQ(e[0].action, ScriptAction::KEY);
    EXPECT_EQ(e[0].timeNs, 250 * MS);
    EXPECT_EQ(e[0].ascii, 'p');
    EXPECT_EQ(e[1].action, ScriptAction::MOUSE_MOVE);
    EXPECT_EQ(e[1].x, 487);
    EXPECT_EQ(e[2].action, ScriptAction::MOUSE_PRESS);
    EXPECT_EQ(e[3].action, ScriptAction::MOUSE_RELEASE);
    // The click starts at 250 ms and holds for 50, and the key after it waits for the release.
    EXPECT_EQ(e[3].timeNs, 300 * MS);
    EXPECT_EQ(e[4].scan, SCAN_F1 + 7);
    EXPECT_EQ(e[4].timeNs, 300 * MS);
    EXPECT_EQ(e[5].ascii, 'J');
    EXPECT_EQ(e[6].ascii, 0x84);  // ä in code page 437
    EXPECT_EQ(e[6].timeNs, 310 * MS);
    EXPECT_EQ(e[7].bytes, (std::vector<uint8_t>{0x90, 0x3C, 0x40}));
    EXPECT_EQ(e[8].path, "out dir/a.png");
}

TEST(Script, KeyNames) {
    struct Case {
        const char* name;
        uint8_t ascii, scan;
    };
    const Case cases[] = {
        {"Enter", KEY_ENTER, 0}, {"esc", KEY_ESC, 0},    {"Space", ' ', 0},    {"Backspace", 8, 0},
        {"Tab", 9, 0},           {"F1", 0, 0x3B},        {"F10", 0, 0x44},     {"Up", 0, SCAN_UP},
        {"PgDn", 0, SCAN_PGDN},  {"Home", 0, SCAN_HOME}, {"Ins", 0, SCAN_INS}, {"Del", 0, SCAN_DEL},
        {"Alt+M", 0, 0x32},      {"+", '+', 0},          {"-", '-', 0},        {"5", '5', 0},
        {"?", '?', 0},
    };
    for (const Case& c : cases) {
        auto e = ParseOk(std::string("key ") + c.name + "\n");
        ASSERT_EQ(e.size(), 1u) << c.name;
        EXPECT_EQ(e[0].ascii, c.ascii) << c.name;
        EXPECT_EQ(e[0].scan, c.scan) << c.name;
        // This holds for Alt+M too: its scan code alone carries the Alt, and no shift state is
        // reported.
        EXPECT_EQ(e[0].shiftState, 0) << c.name;
    }
}

TEST(Script, KeysHeldWithShiftKeys) {
    struct Case {
        const char* name;
        uint8_t ascii, scan, shiftState;
    };
    // Neither case nor the order of the shift keys matters. A letter with Ctrl becomes its
    // character minus 0x40, so 'Z', 0x5A, gives 0x1A.
    const Case cases[] = {
        {"Alt+Backspace", 0, 0x0E, SHIFT_STATE_ALT},
        {"shift+alt+backspace", 0, 0x0E, SHIFT_STATE_ALT | SHIFT_STATE_LEFT_SHIFT},
        {"Ctrl+Z", 0x1A, 0x2C, SHIFT_STATE_CTRL},
        {"Ctrl+Y", 0x19, 0x15, SHIFT_STATE_CTRL},
    };
    for (const Case& c : cases) {
        auto e = ParseOk(std::string("key ") + c.name + "\n");
        ASSERT_EQ(e.size(), 1u) << c.name;
        EXPECT_EQ(e[0].ascii, c.ascii) << c.name;
        EXPECT_EQ(e[0].scan, c.scan) << c.name;
        EXPECT_EQ(e[0].shiftState, c.shiftState) << c.name;
    }
}

TEST(Script, BadLinesNameFileAndLine) {
    // Several entries sit just past a limit: 640 and 350 are one beyond the last column and row,
    // and the long F number does not fit an integer.
    const char* bad[] = {
        "key F11",
        "key Ctrl+X",
        "key",
        "key a b",
        "wait",
        "wait -3",
        "wait 1.5",
        "mouse 640 10",
        "mouse 10 350",
        "mouse 1",
        "click middle 1 1",
        "press up",
        "midi 9",
        "midi 90 XZ",
        "midi",
        "screenshot",
        "jump 10",
        "type",
        "key €",
        "key F99999999999999999999",
        "key F011",
    };
    for (const char* line : bad) {
        std::vector<ScriptEvent> events;
        std::string message;
        EXPECT_FALSE(ParseScript(std::string("wait 1\n") + line + "\n", "dir/s.txt", 640, 350,
                                 events, message))
            << line;
        EXPECT_EQ(message.rfind("dir/s.txt:2: ", 0), 0u) << line << " -> " << message;
    }
}

TEST(Script, ATrailingWaitIsAnEventOfItsOwn) {
    auto e = ParseOk("key a\nwait 500\n# done\n");
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1].action, ScriptAction::WAIT);
    EXPECT_EQ(e[1].timeNs, 500 * MS);
    // Waits in a row add up, 20 + 30 = 50 ms; a trailing wait of zero adds no event.
    EXPECT_EQ(ParseOk("wait 20\nwait 30\n").back().timeNs, 50 * MS);
    EXPECT_EQ(ParseOk("key a\nwait 0\n").size(), 1u);
}

TEST(Script, MouseRangeFollowsTheScreen) {
    std::vector<ScriptEvent> events;
    std::string message;
    // Column 719 and row 347 are the last of a 720x348 screen, but the column lies outside one
    // that is 640 wide.
    EXPECT_TRUE(ParseScript("mouse 719 347\n", "s", 720, 348, events, message));
    EXPECT_FALSE(ParseScript("mouse 719 347\n", "s", 640, 350, events, message));
}

}  // namespace
