// Undo history benchmark on a song of 16 tracks x 999 bars x 16 notes (its
// last bar empty): a step that empties one bar of one track, and a block
// move of all 16 tracks by one bar (bars 1-998 onto 2-999); for each the
// command with its step, the undo and the redo (the model only, no screen),
// and what the step keeps in memory.
// Targets: the one-bar undo and redo under 1 ms, the block move's under 50 ms
// (a release build).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/bench_tracks.h"
#include "song/bar_operations.h"
#include "song/model.h"
#include "song/undo.h"

namespace {

constexpr int BARS = 999;
constexpr int NOTES_PER_BAR = 16;
constexpr int ROUNDS = 20;

void BuildSong() {
    AppendSignature(1, 4, 4, 120);
    AppendBenchTracks(BARS, NOTES_PER_BAR, true);
}

std::size_t SongBytes() {
    std::size_t bytes = 0;
    for (int slot = 0; slot < MAX_TRACKS; ++slot)
        for (const BarNode* b = songModel.barLists[slot]; b != nullptr; b = b->next) {
            bytes += sizeof(BarNode);
            for (const StreamChunk* c = b->firstChunk; c != nullptr; c = c->next)
                bytes += sizeof(StreamChunk);
        }
    return bytes;
}

double MsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures {
    double command = 0, undo = 0, redo = 0;
    std::size_t stepBytes = 0;
};

template <typename Command>
Figures Measure(const char* label, Command command) {
    std::vector<double> commands, undos, redos;
    Figures f;
    for (int round = 0; round < ROUNDS; ++round) {
        ClearUndoHistory();
        auto t = std::chrono::steady_clock::now();
        BeginUndoStep(label);
        command();
        EndUndoStep(true);
        commands.push_back(MsSince(t));
        f.stepBytes = undoHistory.bytes;
        t = std::chrono::steady_clock::now();
        if (UndoLastStep() == nullptr) std::fprintf(stderr, "%s: nothing undone\n", label);
        undos.push_back(MsSince(t));
        t = std::chrono::steady_clock::now();
        if (RedoNextStep() == nullptr) std::fprintf(stderr, "%s: nothing redone\n", label);
        redos.push_back(MsSince(t));
        // Back to the song as built for the next round.
        UndoLastStep();
    }
    f.command = Median(commands);
    f.undo = Median(undos);
    f.redo = Median(redos);
    return f;
}

}  // namespace

int main() {
    BuildSong();
    const std::size_t songBytes = SongBytes();
    const Figures bar = Measure("TAKT LEEREN", [] { EmptyBar(500, 1); });
    const BarBlock block{0, 1, MAX_TRACKS - 1, BARS - 1};
    if (CheckBlockTransfer(block, 0, 2, true) != TRANSFER_ALLOWED) {
        std::fprintf(stderr, "the block move is refused\n");
        return 1;
    }
    const Figures moved = Measure("BLOCK VERSCHIEBEN", [&] { CopyOrMoveBlock(block, 0, 2, true); });
    std::printf("song: 16 tracks x %d bars, %zu bytes of bars and chunks\n", BARS, songBytes);
    std::printf(
        "one bar emptied: command with its step %.2f ms, undo %.4f ms, redo %.4f ms, "
        "step %zu bytes (target undo/redo < 1 ms)\n",
        bar.command, bar.undo, bar.redo, bar.stepBytes);
    std::printf(
        "block of 16 tracks x %d bars moved by a bar: command with its step %.1f ms, "
        "undo %.3f ms, redo %.3f ms, step %zu bytes = %.2f x the song's bars "
        "(target undo/redo < 50 ms)\n",
        BARS - 1, moved.command, moved.undo, moved.redo, moved.stepBytes,
        static_cast<double>(moved.stepBytes) / static_cast<double>(songBytes));
    ClearUndoHistory();
    ResetSongModel();
    return bar.undo < 1.0 && bar.redo < 1.0 && moved.undo < 50.0 && moved.redo < 50.0 ? 0 : 1;
}
