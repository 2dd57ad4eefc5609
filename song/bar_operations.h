// The bar operations on the song: copying bars between tracks, copying or
// moving a block of bars over several tracks, emptying, removing and
// inserting bars, with the signature list and the bar buffer kept in step
// and no note left hanging across a cut. They work on the song model only;
// the bar editor and the main screen's commands show what they changed.
#pragma once

#include <cstdint>

constexpr uint16_t MAX_SONG_BARS = 999;

// A rectangle of bars: tracks as slots 0-15, bars 1-based.
struct BarBlock {
    uint16_t startTrack = 0;
    uint16_t startBar = 1;
    uint16_t endTrack = 0;
    uint16_t endBar = 1;
};

// Why a block may not be copied or moved to a cell.
enum TransferRefusal : uint8_t {
    TRANSFER_ALLOWED = 0,
    TRANSFER_SIGNATURES_DIFFER = 1,
    TRANSFER_FILLED_BAR = 2,
    TRANSFER_TOO_FEW_TRACKS = 3,
    TRANSFER_OVERLAP = 4,
    TRANSFER_LOOP_TRACK = 5,
    TRANSFER_MIX_TRACK = 6,
    TRANSFER_TOO_LONG = 7,  // a track would pass MAX_SONG_BARS
};

// What the operations since the last ClearBarOperations changed.
struct BarOperationsState {
    uint16_t changedTracks = 0;   // one bit per slot
    uint16_t tracksToDelete = 0;  // slots that lost their only bar to a deletion
    bool signaturesChanged = false;
};
extern BarOperationsState barOperations;
void ClearBarOperations();

// A signature as the bar operations compare them (numerator and
// denominator) and carry them (with the tempo).
struct BarSignature {
    uint8_t numerator = 4;
    uint8_t denominator = 4;
    uint8_t tempo = 120;
};
BarSignature BarSignatureAt(uint16_t bar);
bool SameSignature(const BarSignature& a, const BarSignature& b);
// The largest bar count of the existing tracks.
uint16_t SongLength();
// The next or previous slot that holds a track, -1 when none.
int NextTrack(int slot);
int PreviousTrack(int slot);

TransferRefusal CheckBlockTransfer(const BarBlock& block, int destTrack, uint16_t destBar,
                                   bool move);
// Performs a transfer that CheckBlockTransfer allowed. Every source run is
// copied before anything is written, so a move onto the block itself, or a
// move with all sixteen tracks in use, needs no spare slot.
bool CopyOrMoveBlock(const BarBlock& block, int destTrack, uint16_t destBar, bool move);

// Tracks 1-16. Bars srcBar .. srcBar + count - 1 of src, as a piece of
// their own, over bars dstBar on of dst (dst has at least dstBar - 1 bars;
// it grows where it is shorter).
bool CopyBars(int srcTrack, uint16_t srcBar, int dstTrack, uint16_t dstBar, uint16_t count);
// The bar stays, empty and as long as it was; notes sounding into it are
// switched off at the end of the bar before, notes that sounded out of it
// are struck again at the start of the next.
bool EmptyBar(uint16_t bar, int track);
bool EmptyBars(int track, uint16_t firstBar, uint16_t count);
// The bar goes; notes it ended are ended at the end of the bar before,
// notes it began and that sound on are struck again at the next bar.
bool RemoveBar(uint16_t bar, int track);
// count empty bars before bar position of the slot, each as long as its
// song bar by the signature list.
bool InsertEmptyBars(int slot, uint16_t position, uint16_t count);

enum class InsertResult : uint8_t {
    NOTHING,  // beyond the track, or nothing to do
    INSERTED,
    TRACK_CREATED,
    REFUSED_LOOP,       // a LOOP track and a signature the song cannot take
    REFUSED_SIGNATURE,  // a new track's signature does not fit the song
    REFUSED_TOO_LONG,   // a track would pass MAX_SONG_BARS
    FAILED,             // memory ran out
};
// Ins on cell (track 1-16, bar): count bars of the signature, in the track
// alone or in every track when the signature list has to move with them;
// on the first bar of an empty row a new track of count empty bars.
InsertResult InsertBarsIntoSong(int track, uint16_t bar, uint16_t count,
                                const BarSignature& signature);

enum class DeleteResult : uint8_t {
    NOTHING,
    REMOVED,
    ASK_TRACK_DELETION,  // the track's only bar: the track itself is asked about
};
// Del on cell (track 1-16, bar within the track).
DeleteResult DeleteBarFromSong(int track, uint16_t bar);
