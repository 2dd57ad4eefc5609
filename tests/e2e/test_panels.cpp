// The entries of the transport and counter panels end to end: the time
// signature of an empty song, the bar count and the autolocator slots.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

const char* const SONGS[] = {"CHASE",  "EXTSYNC", "FSKSYNC", "GROOVE", "HOLD",
                             "LEADIN", "LOOP",    "MASTER",  "NOTES",  "QUANT",
                             "SIGCHG", "SOLO",    "SWEEP",   "TEMPO",  "WALTZ"};
constexpr int POSITION_OFFSET = 15, LOCATORS_OFFSET = 17;
// The channel settings in the record: local, omni, poly, tuning, programs.
constexpr int LOCAL_OFFSET = 89, TUNING_OFFSET = 89 + 48;
constexpr int CHANNELS = 16;
// A point inside the message box of row 17.
constexpr int MESSAGE_X = 300, MESSAGE_Y = 229;

const char* const PAST_TITLE = "wait 200\nkey Space\nwait 100\n";
const char* const CREATE_EMPTY_SONG =
    "wait 200\nkey Space\nwait 100\nkey c\nkey s\nwait 50\ntype EMPTY\nkey Enter\nwait 500\n";
const char* const ON_TIME_SIGNATURE = "mouse 600 315\nwait 100\n";
const char* const ON_BAR_COUNT = "mouse 460 268\nwait 100\n";
const char* const SAVE = "key v\nkey s\nwait 2000\n";

// A click of the primary button at a pointer position.
std::string Click(int x, int y) {
    return "click left " + std::to_string(x) + " " + std::to_string(y) + "\nwait 300\n";
}
// The pointer's hot spot lies 7 lines below the drawn rectangles.
std::string ClickSlot(int slot) {
    return Click(5 + slot * 17 + 7, 287);
}
std::string ClickMemoryButton(int k) {
    return Click(5 + k * 60 + 25, 322);
}

class Panels : public EndToEndTest {
  protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        CopyData();
        RunResult r = RunCommand(std::string(WRITE_TEST_SONGS) + " " + dir.string(), dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    static std::string Load(const std::string& song) { return LoadSongScript(SONGS, song); }
    void Run(const std::string& script, const std::string& options = "") {
        RunResult r =
            RunCommand(std::string(KALIMBORATRON) + " " + options + " --start-dir " + dir.string() +
                           " --midi-out log:" + (dir / "midi.log").string() + " --mpu-trace " +
                           (dir / "trace.txt").string() + " --script " +
                           Script(script + "key F8\nwait 100\nkey n\nwait 100\n").string(),
                       dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // The card was given these lines one after the other ("C E4", "D 0C").
    bool TraceHas(const std::string& lines) const {
        return Sent().find(lines) != std::string::npos;
    }
    // What the card was given, a line each ("> C E4").
    std::string Sent() const {
        std::string trace;
        std::istringstream in(ReadFile(dir / "trace.txt"));
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            long long t = 0;
            std::string direction;
            if (!(words >> t >> direction) || direction != ">") continue;
            trace += line.substr(line.find(' ') + 1) + "\n";
        }
        return trace;
    }
    void SetChaseMode(uint8_t on) {
        std::fstream config(dir / "config.kal", std::ios::in | std::ios::out | std::ios::binary);
        config.seekp(25);
        config.put(static_cast<char>(on));
    }
    bool HasMessage(const std::vector<int>& message) const {
        const auto messages = Messages();
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }
    // The messages of the MIDI log, in order, without their times.
    std::vector<std::vector<int>> Messages() const {
        std::vector<std::vector<int>> messages;
        for (const MidiLogLine& l : ParseMidiLog(ReadFile(dir / "midi.log")))
            if (!l.bytes.empty()) messages.push_back(l.bytes);
        return messages;
    }
    // Writes bytes into the song's record of index.kal.
    void PatchIndex(const std::string& song, int offset, const std::vector<uint8_t>& bytes) {
        const fs::path path = dir / "kal" / "index.kal";
        std::string index = ReadFile(path);
        const size_t at = IndexRecordAt(index, song);
        if (at + INDEX_RECORD > index.size()) {
            ADD_FAILURE() << song << " not in index.kal";
            return;
        }
        for (size_t i = 0; i < bytes.size(); ++i)
            index[at + offset + i] = static_cast<char>(bytes[i]);
        std::ofstream(path, std::ios::binary) << index;
    }
    // A track's MIDI channel as kaltool dump shows it.
    int TrackChannel(const std::string& song, int track) {
        RunResult r =
            RunCommand(std::string(KALTOOL) + " dump " + (dir / "kal").string() + " " + song, dir);
        std::istringstream in(r.out);
        int current = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("track ", 0) == 0) current = std::stoi(line.substr(6));
            if (current == track && line.rfind("  channel ", 0) == 0)
                return std::stoi(line.substr(10));
        }
        ADD_FAILURE() << "no track " << track;
        return 0;
    }
    // The bars of a track as kaltool dump lists them.
    int TrackBars(const std::string& song, int track) {
        std::istringstream in(SongDump(song));
        int current = 0, bars = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("track ", 0) == 0) current = std::stoi(line.substr(6));
            bars += current == track && line.rfind("  bar ", 0) == 0;
        }
        return bars;
    }
    // A 32-bit field of the song's record in index.kal.
    uint32_t IndexField(const std::string& song, int offset, int size = 4) const {
        const std::string index = ReadFile(dir / "kal" / "index.kal");
        const size_t at = IndexRecordAt(index, song);
        if (at + INDEX_RECORD > index.size()) {
            ADD_FAILURE() << song << " not in index.kal";
            return 0;
        }
        uint32_t value = 0;
        for (int i = size - 1; i >= 0; --i)
            value = value * 256 + static_cast<unsigned char>(index[at + offset + i]);
        return value;
    }
};

}  // namespace

TEST_F(Panels, AFiveEightSignatureOnAnEmptySongGoesToTheCard) {
    // 4/4: + on the numerator, Space, + on the denominator.
    Run(std::string(CREATE_EMPTY_SONG) + ON_TIME_SIGNATURE +
        "key F5\nwait 300\ntype +\nwait 300\n" +
        "screenshot numerator.png\nkey Space\ntype +\nwait 300\nscreenshot entry.png\n" +
        "key Enter\nwait 300\nscreenshot after.png\n");
    EXPECT_TRUE(TraceHas("> C E4\n> D 0C\n> C E6\n> D 05\n> C E7\n> D 30\n"));
}

TEST_F(Panels, EscapeLeavesTheSignatureAsItWas) {
    Run(std::string(CREATE_EMPTY_SONG) + ON_TIME_SIGNATURE + "key F5\nwait 300\ntype +\n" +
        "key Esc\nwait 300\n");
    EXPECT_FALSE(TraceHas("> D 05\n> C E7\n"));
}

TEST_F(Panels, AnAutolocatorTimeIsStoredInItsSlotAndRecalled) {
    // Slot 3, MANU MEMO, 01:30:5 typed; SEARCH MEMO goes there.
    Run(Load("NOTES") + ClickSlot(3) + ClickMemoryButton(0) + "type 01305\nwait 200\n" +
        "screenshot entry.png\nkey Enter\nwait 300\nscreenshot stored.png\n" + ClickSlot(0) +
        ClickSlot(3) + ClickMemoryButton(2) + "wait 300\nscreenshot recalled.png\n" + SAVE);
    EXPECT_EQ(IndexField("NOTES", LOCATORS_OFFSET + 3 * 4), 9050u);
    EXPECT_EQ(IndexField("NOTES", POSITION_OFFSET, 2), 9050u);
}

TEST_F(Panels, TheSongStartIsRefusedAsAnAutolocatorTimeAndCleared) {
    // 00:00:00 is refused; a time stored in slot 5 is cleared again.
    Run(Load("NOTES") + ClickSlot(4) + ClickMemoryButton(0) +
        "key Enter\nwait 100\nscreenshot refused.png\nwait 3000\n" + ClickSlot(5) +
        ClickMemoryButton(0) + "type 0001\nkey Enter\nwait 300\nscreenshot five.png\n" +
        ClickMemoryButton(1) + "screenshot cleared.png\n" + SAVE);
    EXPECT_EQ(IndexField("NOTES", LOCATORS_OFFSET + 4 * 4), 0u);
    EXPECT_EQ(IndexField("NOTES", LOCATORS_OFFSET + 5 * 4), 0u);
}

TEST_F(Panels, TheBarCountEntryAndItsStepSetTheBarsThatInsInserts) {
    const int before = TrackBars("NOTES", 1);
    // 3 typed, one step up, an entry left empty; Ins on the first bar of track 1.
    Run(Load("NOTES") + ON_BAR_COUNT + "key F5\nwait 300\ntype 3\nkey Enter\nwait 300\n" +
        "type +\nwait 100\nkey F5\nwait 300\nkey Enter\nwait 300\nscreenshot bars.png\n" +
        "mouse 465 41\nwait 100\nkey Ins\nwait 300\n" + SAVE);
    EXPECT_EQ(TrackBars("NOTES", 1), before + 4);
}

TEST_F(Panels, TheLoopSlotsStepRoundAndF6PlaysTheStretchBetweenThemFiveTimes) {
    // Slot 4 at 00:00:9 and slot 6 at 00:01:9: NOTES' quarters at 1.0 and
    // 1.5 s lie between them. The loop fields go from 0 - 1 to 4 - 6, the
    // second one down round 0.
    const std::string onStart = "mouse 554 268\nwait 100\n", onEnd = "mouse 587 268\nwait 100\n";
    Run(Load("NOTES") + ClickSlot(4) + ClickMemoryButton(0) + "type 00009\nkey Enter\nwait 300\n" +
        ClickSlot(6) + ClickMemoryButton(0) + "type 00019\nkey Enter\nwait 300\n" + onStart +
        "type ++++\nwait 200\n" + onEnd + "type -----\nwait 200\nscreenshot slots.png\n" +
        "mouse 600 180\nwait 100\nkey F6\nwait 12000\n");
    int struck = 0;
    for (const auto& m : Messages())
        struck += m.size() == 3 && m[0] == 0x92 && m[1] == 0x48 && m[2] != 0;
    EXPECT_EQ(struck, 2 * 5);
}

// What a song's channel settings send after its load: local, omni and poly
// mode of every channel, the programs, the fine-tuning parameter.
std::vector<std::vector<int>> ChannelTable(const std::vector<int>& local,
                                           const std::vector<int>& tuningByte) {
    std::vector<std::vector<int>> table;
    for (int c = 0; c < CHANNELS; ++c) table.push_back({0xB0 + c, 122, local[c] ? 127 : 0});
    for (int c = 0; c < CHANNELS; ++c) table.push_back({0xB0 + c, 124, 0});
    for (int c = 0; c < CHANNELS; ++c) table.push_back({0xB0 + c, 127, 0});
    for (int c = 0; c < CHANNELS; ++c) table.push_back({0xC0 + c, 0});
    for (int c = 0; c < CHANNELS; ++c) {
        table.push_back({0xB0 + c, 100, 1});
        table.push_back({0xB0 + c, 101, 0});
        table.push_back({0xB0 + c, 38, 0});
        table.push_back({0xB0 + c, 6, tuningByte[c]});
    }
    return table;
}

// The messages after the load's controller resets (the last: controller
// 121 on channel 16).
std::vector<std::vector<int>> AfterResets(const std::vector<std::vector<int>>& messages) {
    const std::vector<int> lastReset = {0xBF, 0x79, 0x00};
    const auto at = std::find(messages.rbegin(), messages.rend(), lastReset);
    if (at == messages.rend()) return {};
    return {at.base(), messages.end()};
}

TEST_F(Panels, ALoadSendsTheChannelTableAfterTheControllerResets) {
    Run(Load("NOTES"));
    const auto sent = AfterResets(Messages());
    const auto want = ChannelTable(std::vector<int>(CHANNELS, 0), std::vector<int>(CHANNELS, 64));
    ASSERT_GE(sent.size(), want.size());
    EXPECT_EQ(std::vector<std::vector<int>>(sent.begin(), sent.begin() + 128), want);
}

TEST_F(Panels, LocalModeAndTuningsBeyondTheRangeGoOutAsDataBytes) {
    // Local mode on channel 3; tuning +100 on channel 1, -70 on channel 2.
    PatchIndex("NOTES", LOCAL_OFFSET + 2, {1});
    PatchIndex("NOTES", TUNING_OFFSET, {100, 0, static_cast<uint8_t>(-70), 0xFF});
    Run(Load("NOTES"));
    const auto messages = Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), std::vector<int>{0xB2, 0x7A, 0x7F}),
              messages.end());
    for (const auto& m : messages)
        for (size_t i = 1; i < m.size(); ++i) EXPECT_LE(m[i], 0x7F);
    std::vector<int> local(CHANNELS, 0), tuning(CHANNELS, 64);
    local[2] = 1;
    tuning[0] = 127;
    tuning[1] = 0;
    const auto sent = AfterResets(messages);
    ASSERT_GE(sent.size(), 128u);
    EXPECT_EQ(std::vector<std::vector<int>>(sent.begin(), sent.begin() + 128),
              ChannelTable(local, tuning));
}

TEST_F(Panels, AMessageDurationOfZeroSilencesTheTimedMessages) {
    // The refusal of the time signature in a song with tracks, before and
    // after the duration is set to 0.
    const std::string refusal = std::string(ON_TIME_SIGNATURE) + "key F5\nwait 200\n";
    Run(Load("NOTES") + "screenshot before.png\n" + refusal +
        "screenshot shown.png\nwait 3000\nkey o\nwait 100\nkey u\n" +
        "wait 200\nscreenshot entry.png\ntype 0\nkey Enter\nwait 200\nkey Esc\nwait 200\n" +
        refusal + "screenshot silent.png\n");
    const Image before = ReadPng(dir / "before.png"), shown = ReadPng(dir / "shown.png"),
                silent = ReadPng(dir / "silent.png");
    ASSERT_GT(before.width, MESSAGE_X);
    ASSERT_GT(shown.width, MESSAGE_X);
    ASSERT_GT(silent.width, MESSAGE_X);
    EXPECT_NE(shown.At(MESSAGE_X, MESSAGE_Y), before.At(MESSAGE_X, MESSAGE_Y));
    EXPECT_EQ(silent.At(MESSAGE_X, MESSAGE_Y), before.At(MESSAGE_X, MESSAGE_Y));
}

TEST_F(Panels, ChaseSwitchedOffInTheOptionsDoesNotChaseAfterF2) {
    // CHASE's volume changes on channel 1; config.kal has chase on.
    SetChaseMode(1);
    Run(Load("CHASE") + "key F2\nwait 500\n");
    EXPECT_TRUE(HasMessage({0xB0, 0x07, 0x3C}));
    Run(Load("CHASE") + "key o\nwait 100\nkey a\nwait 200\nscreenshot chase.png\nkey Esc\n" +
        "wait 200\nkey F2\nwait 500\n");
    EXPECT_FALSE(HasMessage({0xB0, 0x07, 0x3C}));
}

TEST_F(Panels, TheRightButtonSetToPlusStepsUp) {
    // NOTES' track 1 is on channel 3; a right click on its CHAN. cell.
    const std::string click = "mouse 210 41\nwait 100\nclick right 210 41\nwait 300\n";
    Run(Load("NOTES") + click + SAVE);
    const int stepped = TrackChannel("NOTES", 1);
    EXPECT_LT(stepped, 3);
    Run(Load("NOTES") + "key o\nwait 100\nkey r\nwait 200\ntype +\nwait 200\n" +
        "key Enter\nwait 200\nkey Esc\nwait 200\n" + click + SAVE);
    EXPECT_GT(TrackChannel("NOTES", 1), stepped);
}

// The two layouts: the adapter and the prefix of their golden images.
struct Layout {
    const char* adapter;
    const char* prefix;
};
constexpr Layout LAYOUTS[] = {{"vga", "colour"}, {"hercules", "mono"}};

TEST_F(Panels, MidiThruSwitchesOffAndOnAndTheMenuShowsIt) {
    for (const Layout& l : LAYOUTS) {
        Run(std::string(PAST_TITLE) + "key o\nwait 100\nkey t\nwait 200\nscreenshot off.png\n" +
                "key t\nwait 200\nscreenshot on.png\n",
            std::string("--adapter ") + l.adapter);
        // On at start, then off (no thru of any kind, then MIDI thru off) and on.
        const std::string sent = Sent();
        const auto off = sent.find("> C 33\n> C 88\n");
        ASSERT_NE(off, std::string::npos) << l.adapter;
        EXPECT_NE(sent.find("> C 89\n"), std::string::npos);
        EXPECT_NE(sent.find("> C 89\n", off), std::string::npos);
        ExpectMatchesGolden(dir / "off.png", std::string("shell/") + l.prefix + "_thru_off.png");
        ExpectMatchesGolden(dir / "on.png", std::string("shell/") + l.prefix + "_thru_on.png");
    }
}

// A cell of the MIDI PATCH table under the pointer's hot spot: channel
// 1-16, row 0 LOCAL MODE to 4 PROG CHNG.
std::string OnPatchCell(int channel, int row) {
    return std::to_string(109 + (channel - 1) * 30 + 8) + " " + std::to_string(240 + row * 14 + 7);
}
std::string ClickPatchCell(const char* button, int channel, int row) {
    return std::string("click ") + button + " " + OnPatchCell(channel, row) + "\nwait 300\n";
}

TEST_F(Panels, TheMidiPatchTableSendsEachChangeAtOnceAndTheSongKeepsIt) {
    // Local mode on for channel 3 (twice: the second changes nothing),
    // omni on for 1, mono for 2, two tuning steps on 16, program 42 typed
    // for 5 and one step down from 0 for 6.
    const std::string edits =
        ClickPatchCell("left", 3, 0) + ClickPatchCell("left", 3, 0) + ClickPatchCell("left", 1, 1) +
        ClickPatchCell("right", 2, 2) + ClickPatchCell("left", 16, 3) +
        ClickPatchCell("left", 16, 3) + "mouse " + OnPatchCell(5, 4) +
        "\nwait 100\nkey F5\nwait 200\ntype 42\nwait 200\n" +
        "screenshot entry.png\nkey Enter\nwait 300\n" + ClickPatchCell("right", 6, 4);
    // The monochrome run leaves the song as it was, the colour run saves it.
    for (const Layout& l : {LAYOUTS[1], LAYOUTS[0]}) {
        const bool save = std::string(l.adapter) == "vga";
        Run(Load("NOTES") + "key o\nwait 100\nkey p\nwait 200\nscreenshot table.png\n" + edits +
                "screenshot changed.png\nkey Esc\nwait 200\nkey Esc\nwait 200\n" +
                (save ? SAVE : ""),
            std::string("--adapter ") + l.adapter);
        const std::string prefix = std::string("shell/") + l.prefix + "_midi_patch_";
        ExpectMatchesGolden(dir / "table.png", prefix + "table.png");
        ExpectMatchesGolden(dir / "entry.png", prefix + "entry.png");
        ExpectMatchesGolden(dir / "changed.png", prefix + "changed.png");
    }
    const auto messages = Messages();
    const std::vector<std::vector<int>> want = {
        {0xB2, 0x7A, 0x7F}, {0xB0, 0x7D, 0x00}, {0xB1, 0x7E, 0x00}, {0xBF, 0x64, 0x01},
        {0xBF, 0x65, 0x00}, {0xBF, 0x26, 0x00}, {0xBF, 0x06, 0x41}, {0xBF, 0x64, 0x01},
        {0xBF, 0x65, 0x00}, {0xBF, 0x26, 0x00}, {0xBF, 0x06, 0x42}, {0xC4, 0x2A},
        {0xC5, 0x7F}};
    ASSERT_GE(messages.size(), want.size());
    EXPECT_EQ(std::vector<std::vector<int>>(messages.end() - want.size(), messages.end()), want);
    // The next load of the song sends the table as it was left.
    Run(Load("NOTES"));
    std::vector<std::vector<int>> table = AfterResets(Messages());
    ASSERT_GE(table.size(), 128u);
    table.resize(128);
    for (const auto& m : want) {
        if (m[1] == 0x64 || m[1] == 0x65 || m[1] == 0x26 || m == std::vector<int>{0xBF, 0x06, 0x41})
            continue;
        EXPECT_NE(std::find(table.begin(), table.end(), m), table.end())
            << std::hex << m[0] << " " << m[1];
    }
}

TEST_F(Panels, ColourSelectRecoloursTheWholeScreenAndEscPutsTheColoursBack) {
    // Background 0 to 2, the bar grid 7 to 8 by key, then a primary and two
    // secondary clicks on the bar grid's sample (back to 7); Enter keeps
    // them. The page again: the text "+" and Esc leave the screen as it was.
    // The third time the background made the text's colour is refused.
    Run(Load("NOTES") + "key F2\nwait 500\nkey o\nwait 100\nkey o\nwait 200\n" +
        "key Down\ntype +\ntype +\nkey Down\nkey Down\ntype +\nwait 100\n" + Click(400, 88) +
        "click right 400 88\nwait 300\nclick right 400 88\nwait 300\n" +
        "screenshot page.png\nkey Enter\nwait 500\nscreenshot recoloured.png\n" +
        "key o\nwait 200\ntype +\nkey Esc\nwait 300\nscreenshot unchanged.png\n" +
        "key o\nwait 200\nkey Down\ntype -\ntype -\ntype -\nwait 100\nkey Enter\nwait 200\n" +
        "screenshot refused.png\nkey Esc\nwait 3000\nkey Esc\nwait 300\n" +
        "screenshot closed.png\n");
    ExpectMatchesGolden(dir / "page.png", "shell/colour_select_page.png");
    ExpectMatchesGolden(dir / "recoloured.png", "shell/colour_select_recoloured.png");
    ExpectMatchesGolden(dir / "unchanged.png", "shell/colour_select_recoloured.png");
    ExpectMatchesGolden(dir / "refused.png", "shell/colour_select_refused.png");
    ExpectMatchesGolden(dir / "closed.png", "shell/colour_select_closed.png");
}

TEST_F(Panels, TheMonochromeOptionsHaveNoColourSelect) {
    Run(std::string(PAST_TITLE) + "key o\nwait 100\nkey o\nwait 200\nscreenshot options.png\n",
        "--adapter hercules");
    ExpectMatchesGolden(dir / "options.png", "shell/mono_options.png");
}

TEST_F(Panels, TheCursorKeysWalkTheMidiPatchTable) {
    // From off the table onto channel 1's LOCAL MODE, right twice, "+";
    // down to PROG CHNG, 7 typed; left, "-".
    Run(Load("NOTES") + "mouse 600 100\nwait 100\nkey o\nwait 100\nkey p\nwait 200\n" +
        "key Right\nwait 100\nkey Right\nwait 100\nkey Right\nwait 100\ntype +\nwait 200\n" +
        "key Down\nkey Down\nkey Down\nkey Down\nkey Down\nwait 100\nkey F5\nwait 200\n" +
        "type 7\nkey Enter\nwait 200\nkey Left\nwait 100\ntype -\nwait 200\n");
    const auto messages = Messages();
    const std::vector<std::vector<int>> want = {{0xB2, 0x7A, 0x7F}, {0xC2, 0x07}, {0xC1, 0x7F}};
    ASSERT_GE(messages.size(), want.size());
    EXPECT_EQ(std::vector<std::vector<int>>(messages.end() - want.size(), messages.end()), want);
}

TEST_F(Panels, AProgramChangedInTheTableShowsInTheTrackRowsUnderAnotherMenu) {
    // NOTES' track 1 plays on channel 3; its PROG cell lies under the
    // option window. The table steps channel 3's program to 1, Esc leaves
    // the table, C opens CREATE in the option window's place.
    Run(Load("NOTES") + "key o\nwait 100\nkey p\nwait 200\n" + ClickPatchCell("left", 3, 4) +
        "key Esc\nwait 200\nkey c\nwait 200\nscreenshot create.png\n");
    ExpectMatchesGolden(dir / "create.png", "shell/colour_program_under_create.png");
}

TEST_F(Panels, AClickThatEndsTheRecordFilterPageDoesNothingElse) {
    // The click lands off the page and the menu on track 1's first bar,
    // held a while as a hand holds it: the page ends, no bar opens.
    Run(Load("NOTES") + "key o\nwait 100\nkey f\nwait 200\nmouse 470 41\nwait 100\n" +
        "press left\nwait 400\nrelease left\nwait 300\nscreenshot ended.png\n");
    ExpectMatchesGolden(dir / "ended.png", "shell/colour_record_filters_ended.png");
}

TEST_F(Panels, ThePointerShowsOnTheRecordFilterAndColourPagesAndAfterThem) {
    // Each page is opened, the pointer moved from one place on it to
    // another, the page ended with Esc and the pointer moved again over the
    // option window: a pointer drawn makes each pair of screenshots differ.
    for (const char* letter : {"f", "o"}) {
        SCOPED_TRACE(letter);
        Run(Load("NOTES") + "key o\nwait 100\nkey " + letter + "\nwait 200\n" +
            "mouse 300 120\nwait 100\nscreenshot a.png\nmouse 300 150\nwait 100\n" +
            "screenshot b.png\nkey Esc\nwait 300\nmouse 250 90\nwait 100\nscreenshot c.png\n" +
            "mouse 250 120\nwait 100\nscreenshot d.png\nkey Esc\nwait 100\n");
        EXPECT_NE(ReadPng(dir / "a.png").rgb, ReadPng(dir / "b.png").rgb);
        EXPECT_NE(ReadPng(dir / "c.png").rgb, ReadPng(dir / "d.png").rgb);
        EXPECT_FALSE(ReadPng(dir / "a.png").rgb.empty());
    }
}
