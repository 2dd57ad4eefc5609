// The record workflow against a card that acknowledges every command but
// never sends a take's end mark: the wait after the record stop is bounded
// and the take is closed anyway.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mpu/dispatch.h"
#include "mpu/mpu_driver.h"
#include "mpu/record_capture.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/mouse.h"
#include "platform/scheduler.h"
#include "shell/mouse_dispatch.h"
#include "shell/screen/layout.h"
#include "shell/screen/main_screen.h"
#include "shell_fixture.h"
#include "song/engine_settings.h"
#include "song/model.h"
#include "song/song_check.h"
#include "tests/mpu/fake_mpu.h"
#include "transport/transport_commands.h"

namespace {

constexpr int64_t NS_PER_S = 1'000'000'000;

class RecordWaits : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        PlugFakeMpu();
        ResetMpuDriver();
        ASSERT_TRUE(MpuStartup(MPU_DEFAULT_IRQ));
        dispatchState = DispatchState{};
        dispatchState.transportPanelMode = &transportPanel.transportPanelMode;
        dispatchState.patternBarCount = &transportPanel.patternBarCount;
    }
    void TearDown() override {
        FinishRecordTake();
        recordCapture = RecordCaptureState{};
        dispatchState = DispatchState{};
        ResetMpuDriver();
        ShellTest::TearDown();
    }
};

// Timed events of the test: a note arrives while the take runs, then the
// user stops it and keeps it.
void HandOverNote(void*, int64_t) {
    FakeMpuHandOver({0x10, 0x90, 0x3C, 0x64});
}
void StopAndKeep(void*, int64_t) {
    TypeKeys(" j", false);
}

TEST_F(RecordWaits, AnEndMarkThatNeverComesEndsTheWaitAfterTenSecondsAndTheTakeIsClosed) {
    // No comment, P to record.
    TypeKeys("np", false);
    const int64_t start = MachineNowNs();
    ScheduleAt(start + NS_PER_S / 2, HandOverNote, nullptr, true);
    ScheduleAt(start + NS_PER_S, StopAndKeep, nullptr);
    ArmRecording(0);
    const int64_t took = MachineNowNs() - start;

    const std::vector<std::string> commands = FakeMpuCommands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "C 22"), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "C 15"), commands.end());
    EXPECT_EQ(recordArm.endMarkMissing, 1);
    EXPECT_GE(took, 11 * NS_PER_S);
    EXPECT_LT(took, 12 * NS_PER_S) << "the dialogue ended long after the wait";
    EXPECT_FALSE(KeyWaiting()) << "the keep question was answered";
    EXPECT_FALSE(recordArm.recordArmed);
    // The take is whole: its note, closed, in one padded bar and the end
    // bar; the track plays on the note's channel and is on the modified list.
    ASSERT_NE(songModel.trackHeaders[0], nullptr);
    EXPECT_EQ(StreamInvariantProblem(0), nullptr) << StreamInvariantProblem(0);
    EXPECT_EQ(songModel.trackHeaders[0]->barCount, 1);
    StreamCursor cursor = CursorAtStart(songModel.barLists[0]);
    std::vector<std::vector<uint8_t>> messages;
    StreamItem item;
    for (StreamCursor at = cursor; NextStreamItem(cursor, item); at = cursor)
        if (item.length == 4 && item.first < 0xF0)
            messages.push_back({PeekCursor(at, 1), PeekCursor(at, 2), PeekCursor(at, 3)});
    EXPECT_EQ(messages,
              (std::vector<std::vector<uint8_t>>{{0x90, 0x3C, 0x64}, {0x90, 0x3C, 0x00}}));
    EXPECT_TRUE(IsTrackModified(0));
    EXPECT_EQ(recordCapture.mode, CaptureMode::NONE) << "the capture takes nothing more";
}

// The armed wait, step by step on the machine's clock: the pointer moves
// to a cell, a key is pressed there, and what the take's header and the
// other track's header hold is noted after each step.
struct ArmedStep {
    int column;  // of the track table: 2 CHAN., 3 PROG, 4 QUANT, 6 MUTE
    int row;     // 1 the take, 2 the other track
    uint8_t key;
};
constexpr ArmedStep ARMED_STEPS[] = {
    {2, 1, '+'}, {3, 1, '+'}, {4, 1, '+'}, {6, 1, '+'}, {2, 2, '+'}, {3, 2, '-'}, {4, 2, '+'},
};
constexpr int STEP_COUNT = static_cast<int>(sizeof ARMED_STEPS / sizeof ARMED_STEPS[0]);
constexpr int64_t STEP_NS = NS_PER_S / 5;

struct Noted {
    TrackHeader take, other;
    uint8_t channelEdited = 0;
    uint8_t programs[MIDI_CHANNELS] = {};
};
std::vector<Noted> noted;
int nextStep = 0;

void MoveToStep(void*, int64_t) {
    const ArmedStep& s = ARMED_STEPS[nextStep];
    MouseMoveTo(screenLayout.trackColumnX[s.column] + 6,
                TABLE_TOP + (s.row - 1) * TABLE_ROW_HEIGHT + TABLE_ROW_HEIGHT / 2);
}
void PressStepKey(void*, int64_t) {
    PushKey(ARMED_STEPS[nextStep].key, 0);
}
void NoteStep(void*, int64_t) {
    Noted n{*songModel.trackHeaders[0], *songModel.trackHeaders[1], recordArm.channelEditedByUser};
    std::copy(std::begin(songModel.channelSettings.channelPrograms),
              std::end(songModel.channelSettings.channelPrograms), n.programs);
    noted.push_back(n);
    ++nextStep;
}
void LeaveArmed(void*, int64_t) {
    PushKey(KEY_ESC, 0);
}

TEST_F(RecordWaits, WhileArmedPlusAndMinusStepOnlyTheTakesChannelAndProgram) {
    // The take goes to track 1; track 2 holds data.
    ASSERT_NE(CreateTrack(1), nullptr);
    SetAppendTrack(1);
    ASSERT_TRUE(AppendEmptyBar(480) && AppendEndOfTrack());
    songModel.trackHeaders[1]->barCount = 1;
    const TrackHeader otherBefore = *songModel.trackHeaders[1];
    noted.clear();
    nextStep = 0;
    TypeKeys("n", false);
    const int64_t start = MachineNowNs();
    for (int i = 0; i < STEP_COUNT; ++i) {
        const int64_t at = start + 2 * NS_PER_S + i * STEP_NS;
        ScheduleAt(at, MoveToStep, nullptr);
        ScheduleAt(at + STEP_NS / 4, PressStepKey, nullptr);
        ScheduleAt(at + STEP_NS / 2, NoteStep, nullptr);
    }
    ScheduleAt(start + 2 * NS_PER_S + STEP_COUNT * STEP_NS, LeaveArmed, nullptr);
    ArmRecording(1);
    ASSERT_EQ(noted.size(), static_cast<size_t>(STEP_COUNT));

    const TrackHeader takeBefore = songModel.defaultHeader;
    // CHAN. and PROG of the take step; its QUANT and MUTE stay.
    EXPECT_EQ(noted[0].take.channel, takeBefore.channel + 1);
    EXPECT_EQ(noted[0].channelEdited, 1);
    // PROG is the program of the take's channel.
    EXPECT_EQ(noted[1].programs[noted[1].take.channel],
              noted[0].programs[noted[0].take.channel] + 1);
    EXPECT_EQ(noted[2].take.quantize, takeBefore.quantize);
    EXPECT_EQ(noted[3].take.mute, takeBefore.mute);
    // The other track is left alone.
    for (const Noted& n : noted) {
        EXPECT_EQ(n.other.channel, otherBefore.channel);
        EXPECT_EQ(n.programs[otherBefore.channel], noted[0].programs[otherBefore.channel]);
        EXPECT_EQ(n.other.quantize, otherBefore.quantize);
        EXPECT_EQ(n.other.mute, otherBefore.mute);
    }
    // Esc left the slot empty again.
    EXPECT_EQ(songModel.trackHeaders[0], nullptr);
}

}  // namespace
