// Fixture and helpers of the song store tests: a temporary directory as
// drive C:, tracks built from byte lists, files written and read through
// the DOS file services.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dosfs.h"
#include "song/model.h"
#include "song/song_files.h"
#include "song/song_index.h"

using Bytes = std::vector<uint8_t>;

inline SongName Name(const char* text) {
    return MakeShortString<SONG_NAME_LENGTH>(text);
}

// The song list is freed while songIndex still has its old contents, before the state is replaced.
inline void ResetSongStore() {
    ResetSongModel();
    FreeSongList();
    songIndex = SongIndexState{};
    songFiles = SongFileState{};
    engineSettings = EngineSettings{};
}

// Gives each test an empty directory as drive C: and a store without songs. Repairs reported by
// the store are collected as text, which RepairMentions searches.
class SongStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An array and not a string literal, because mkdtemp writes the final name over the X
        // characters.
        char pattern[] = "/tmp/kal-song-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        DosResetDrives();
        DosMapDrive('C', dir);
        DosSetDrive('C');
        ResetSongStore();
        // Must follow ResetSongStore, which replaces songFiles and the listener with it.
        songFiles.repairListener = &SongStoreTest::CollectRepair;
        repairs().clear();
    }
    void TearDown() override {
        // The store is emptied while its drive still exists; the directory goes last.
        ResetSongStore();
        DosResetDrives();
        std::filesystem::remove_all(dir);
    }

    // The listener is a plain function without a fixture object, so the list is static. It
    // outlives a single test, which is why SetUp clears it.
    static std::vector<std::string>& repairs() {
        static std::vector<std::string> list;
        return list;
    }
    static void CollectRepair(const char* file, const char* problem) {
        repairs().push_back(std::string(file) + ": " + problem);
    }
    bool RepairMentions(const std::string& text) const {
        for (const std::string& r : repairs()) {
            if (r.find(text) != std::string::npos) return true;
        }
        return false;
    }

    std::string dir;
};

inline void WriteDosFile(const std::string& name, const Bytes& bytes) {
    DosFile file;
    ASSERT_EQ(DosOpen(name.c_str(), DosOpenMode::WRITE, 1, file), DOS_OK) << name;
    // An empty list writes nothing and leaves the file as opening it made it.
    if (!bytes.empty()) {
        ASSERT_EQ(DosWrite(file, bytes.data(), static_cast<uint32_t>(bytes.size())), DOS_OK);
    }
    DosClose(file);
}

// A file that cannot be opened gives an empty result, the same as an empty file; where that
// matters, test for existence separately.
inline Bytes ReadDosFile(const std::string& name) {
    Bytes bytes;
    DosFile file;
    if (DosOpen(name.c_str(), DosOpenMode::READ, 1, file) != DOS_OK) return bytes;
    uint8_t block[2048];
    uint32_t got = 0;
    do {
        // Cleared before each read, so that a failed read that reports no count ends the loop. A
        // file of 5000 bytes comes in as 2048, 2048 and 904; one of 4096 needs a third read that
        // gets 0.
        got = 0;
        DosReadBytes(file, block, sizeof block, got);
        bytes.insert(bytes.end(), block, block + got);
    } while (got == sizeof block);
    DosClose(file);
    return bytes;
}

// Appends bytes to appendTrack, opening a new bar after every 0xF9 mark.
inline void AppendBytes(const Bytes& bytes) {
    for (uint8_t b : bytes) {
        ASSERT_TRUE(AppendStreamByte(b));
        // A new bar is opened even when the mark is the last byte, so bytes ending in a mark leave
        // an empty bar behind.
        if (b == STREAM_END_OF_BAR) {
            ASSERT_TRUE(StartNewBar());
        }
    }
}

// A track in slot from whole bars of bytes; barCount from the nodes.
inline TrackHeader* MakeTrack(int slot, const Bytes& bytes) {
    TrackHeader* header = CreateTrack(slot);
    songModel.appendTrack = static_cast<uint8_t>(slot);
    songModel.appendCursor = StreamCursor{};
    AppendBytes(bytes);
    // The last node holds the end of the track and does not count as a bar: OneNoteBar followed by
    // END_BAR makes two nodes and a barCount of 1.
    header->barCount = static_cast<uint16_t>(CountBarNodes(slot) - 1);
    RecomputeContentMask(slot);
    RewindCursor(slot);
    return header;
}

// Joins the chunks of all bars, so the result does not depend on how the stream is divided into
// chunks.
inline Bytes StreamBytes(int track) {
    Bytes bytes;
    for (BarNode* bar = songModel.barLists[track]; bar != nullptr; bar = bar->next) {
        for (StreamChunk* c = bar->firstChunk; c != nullptr; c = c->next) {
            bytes.insert(bytes.end(), c->data, c->data + c->count);
        }
    }
    return bytes;
}

// Has one entry per node, the closing one included, so a track from MakeTrack yields one more than
// its barCount.
inline std::vector<Bytes> BarBytes(int track) {
    std::vector<Bytes> bars;
    for (BarNode* bar = songModel.barLists[track]; bar != nullptr; bar = bar->next) {
        Bytes bytes;
        for (StreamChunk* c = bar->firstChunk; c != nullptr; c = c->next) {
            bytes.insert(bytes.end(), c->data, c->data + c->count);
        }
        bars.push_back(bytes);
    }
    return bars;
}

// A track header record: slot, then the 34 header bytes.
inline Bytes TrackRecord(int slot, const TrackHeader& header) {
    Bytes record(TRACK_RECORD_BYTES);
    // The slot is stored low byte first: slot 5 becomes 05 00.
    record[0] = static_cast<uint8_t>(slot);
    record[1] = static_cast<uint8_t>(slot >> 8);
    EncodeTrackHeader(header, record.data() + 2);
    return record;
}

inline Bytes IndexBytes(const IndexRecord& record) {
    Bytes bytes(INDEX_RECORD_BYTES);
    EncodeIndexRecord(record, bytes.data());
    return bytes;
}

inline IndexRecord RecordNamed(const char* name) {
    IndexRecord record;
    record.name = Name(name);
    for (int c = 0; c < MIDI_CHANNELS; ++c) {
        // The two levels differ, so a mix-up of A and B shows when records are compared.
        record.channelLevelA[c] = 100;
        record.channelLevelB[c] = 64;
    }
    return record;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// One 4/4 bar at 120 ticks per quarter: a note of a quarter, rest to the bar line.
inline Bytes OneNoteBar(uint8_t key) {
    // The note ends after 0x78 = 120 ticks, by a note-on with velocity 0. F8 then stands for 240
    // ticks and the last 0x78 for 120, which puts the bar mark at 120 + 240 + 120 = 480.
    return {0x00, 0x90, key, 0x64, 0x78, 0x90, key, 0x00, 0xF8, 0x78, 0xF9};
}
// Carries no F9, so AppendBytes opens no further bar after it. It belongs at the end of the bytes
// given to MakeTrack, whose bar count leaves this node out.
inline const Bytes END_BAR = {0x00, 0xFC};
