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
#include "platform/scheduler.h"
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

}  // namespace
