// LoadSelectedSong, and the steps of a song load that reach the interface:
// tempo and signature, and the controller resets on every channel.
#include "shell/song_commands.h"

#include <string>

#include "library/library_commands.h"
#include "library/pattern_mode.h"
#include "mpu/immediate_sends.h"
#include "mpu/mpu_commands.h"
#include "mpu/mpu_driver.h"
#include "mpu/play_stream.h"
#include "shell/menus.h"
#include "shell/screen/boxes.h"
#include "shell/screen/layout.h"
#include "shell/screen/main_screen.h"
#include "shell/screen/track_table.h"
#include "shell/startup.h"
#include "song/engine_settings.h"
#include "song/model.h"
#include "song/song_index.h"
#include "song/time_math.h"

namespace {

// Controller resets after a load, in this order, with their values.
struct ControllerReset {
    uint8_t controller, value;
};
constexpr ControllerReset CONTROLLER_RESETS[] = {{1, 0},  {2, 0},   {3, 0},  {7, 127},
                                                 {8, 64}, {10, 64}, {64, 0}, {121, 0}};

void SendSongSettings() {
    MpuCommandWithByte(MPU_CMD_SET_TEMPO, engineSettings.tempo);
    MpuCommandWithByte(MPU_CMD_CLOCKS_PER_BEAT, MidiClocksPerBeat(engineSettings.beatUnit));
    MpuCommandWithByte(MPU_CMD_BEATS_PER_MEASURE, engineSettings.beatsPerBar);
}

// Volume and pan go out at the levels the song carries (127 and 64 unless it
// was saved with others), which the mix panel's faders show.
void ResetChannelControllers() {
    for (uint8_t channel = 0; channel < MIDI_CHANNELS; ++channel)
        for (const ControllerReset& r : CONTROLLER_RESETS) {
            uint8_t value = r.value;
            if (r.controller == CONTROLLER_SLOT_MAP[CONTROLLER_SLOT_VOLUME])
                value = engineSettings.channelLevelA[channel];
            if (r.controller == CONTROLLER_SLOT_MAP[CONTROLLER_SLOT_PAN])
                value = engineSettings.channelLevelB[channel];
            SendControlChange(channel, r.controller, value & MIDI_DATA_MASK);
        }
}

// The mix panel's masters back to full after a load.
void ResetMixMasters() {
    SetMixMaster(127);
}

void RedrawMainScreen() {
    mainScreen = MainScreenState{};
    DrawMainScreen(TextColour());
    DrawCounters(TextColour());
}

}  // namespace

void InstallSongLoadHooks() {
    songIndex.loadHooks.sendSongSettings = SendSongSettings;
    songIndex.loadHooks.resetMixMasters = ResetMixMasters;
    songIndex.loadHooks.resetChannelControllers = ResetChannelControllers;
    songIndex.songOwnSettings = SongSettingsIntoRecord;
    menuHooks.askSaveModifiedTracks = AskSaveModifiedTracks;
    menuHooks.redrawMainScreen = RedrawMainScreen;
}

void LoadSelectedSong(int position) {
    const SongListEntry* entry = SongListEntryAt(position);
    if (!entry) return;
    songModel.songName = entry->name;
    uint8_t answer = songModel.signaturesChanged ? 'J' : AskSaveModifiedTracks();
    if (answer == 27) {
        songModel.songName = songModel.previousSongName;
        RedrawMenu();
        return;
    }
    if (answer == 'J' && !IsBlankName(songModel.previousSongName)) {
        // The song stays when its changes could not all be written.
        const SongName loading = songModel.songName;
        songModel.songName = songModel.previousSongName;
        if (!SaveSongChangesOrSay(songModel.previousSongName)) {
            RedrawMenu();
            return;
        }
        songModel.songName = loading;
    }
    std::string name(ShortStringView(songModel.songName));
    ShowMessage(3, 17, "    LADE DEN SONG " + name + "    ");
    LoadSong(false);
    // The box goes before the redraw, or closing it would put the old
    // screen back over the new one.
    CloseMessage();
    CloseMenu();
    RedrawMainScreen();
    SendChannelTable();
}
