// The Standard MIDI File reader and writer, and the smf: sink.
#include <gtest/gtest.h>

#include <random>

#include "midi_test_util.h"
#include "platform/midi_port.h"
#include "platform/midi_smf.h"

namespace {

using miditest::SmfBytes;

// Checks the Standard MIDI File code from both ends. Messages go through SmfWriter, or through the
// smf: sink that writes a file at close, and come back through ParseSmf or ReadSmfFile to be
// compared with what was sent. Files built by hand then cover what the writer does not produce:
// tempo changes, several tracks, SMPTE time, running status and a long table of malformed input.
// RUN is the shared set of messages for the round trips and for the damaged files, so a change to
// it reaches all of them.
constexpr int64_t MS = 1'000'000;

struct Message {
    int64_t timeNs;
    std::vector<uint8_t> bytes;
};

// A parsed song keeps all message bytes in one buffer, and each message holds an offset and a
// length into it. This copies each slice out so that it can be compared with a plain vector.
std::vector<Message> MessagesOf(const SmfSong& song) {
    std::vector<Message> out;
    for (const SmfMessage& m : song.messages)
        out.push_back({m.timeNs, std::vector<uint8_t>(song.bytes.begin() + m.offset,
                                                      song.bytes.begin() + m.offset + m.length)});
    return out;
}

// Integer division rounds down to the tick: 1234567 ns is 61.7 ticks of 20000 ns and becomes
// 1220000 ns. Times are rounded from the start of the run, not gap by gap, so errors do not add
// up.
int64_t OnTheGrid(int64_t timeNs) {
    return timeNs / SMF_OUT_TICK_NS * SMF_OUT_TICK_NS;
}

// What the card may send, at awkward times: off the 20 µs grid, a sysex,
// system messages, a gap longer than one delta time can hold.
const std::vector<Message> RUN = {
    {0, {0xC0, 0x05}},
    {1'234'567, {0x90, 0x3C, 0x64}},
    {1'234'567, {0xB0, 0x07, 0x70}},
    {1'250'001, {0xF8}},
    {2 * 1000 * MS, {0x80, 0x3C, 0x00}},
    {2 * 1000 * MS + 19'999, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
    {2 * 1000 * MS + 20'000, {0xE1, 0x00, 0x40}},
    {8000LL * 1000 * MS, {0xFC}},  // a gap longer than one delta holds
    {8000LL * 1000 * MS + 5 * MS, {0xF2, 0x10, 0x00}},
    {8000LL * 1000 * MS + 6 * MS, {0xFF}},
};

// The longest delta is four bytes of seven bits, 268435455 ticks or about 5369 s at 20 µs, so the
// 7998 s gap in RUN has to be split. Whatever bridges it must not read back as a message, or the
// counts would differ. The system messages in RUN, such as F8 and FF, cannot stand in a track as
// ordinary events, yet they too must return with the bytes that were sent.
TEST(SmfWriter, WritesAFileThatReadsBackOnTheTwentyMicrosecondGrid) {
    SmfWriter writer(1024);
    for (const Message& m : RUN)
        writer.Add(m.timeNs, m.bytes.data(), static_cast<int>(m.bytes.size()));
    std::vector<uint8_t> file = writer.Finish();

    // Format 0, one track, 25000 ticks per quarter.
    ASSERT_GE(file.size(), 22u);
    // The header is big-endian: format in bytes 8 and 9, track count in 10 and 11, division in 12
    // and 13. At the default 500000 µs per quarter, 25000 ticks make one tick 20 µs. The 22 bytes
    // required above are this 14-byte header and the 8-byte header of the track chunk.
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "MThd");
    EXPECT_EQ(file[9], 0);
    EXPECT_EQ(file[11], 1);
    EXPECT_EQ((file[12] << 8) | file[13], 25000);

    SmfSong song;
    std::string error;
    ASSERT_TRUE(ParseSmf(file.data(), file.size(), song, error)) << error;
    std::vector<Message> back = MessagesOf(song);
    ASSERT_EQ(back.size(), RUN.size());
    for (size_t i = 0; i < RUN.size(); ++i) {
        EXPECT_EQ(back[i].timeNs, OnTheGrid(RUN[i].timeNs)) << "message " << i;
        EXPECT_EQ(back[i].bytes, RUN[i].bytes) << "message " << i;
    }
}

// A delta time cannot be negative, so a message stamped 5 ms after one stamped 10 ms is neither
// dropped nor sorted forward: it gets a delta of 0 and reads back at 10 ms.
TEST(SmfWriter, AMessageStampedEarlierKeepsItsPlace) {
    SmfWriter writer;
    const uint8_t on[] = {0x90, 0x40, 0x40};
    const uint8_t off[] = {0x80, 0x40, 0x00};
    writer.Add(10 * MS, on, 3);
    writer.Add(5 * MS, off, 3);
    std::vector<uint8_t> file = writer.Finish();
    SmfSong song;
    std::string error;
    ASSERT_TRUE(ParseSmf(file.data(), file.size(), song, error)) << error;
    ASSERT_EQ(song.messages.size(), 2u);
    EXPECT_EQ(song.messages[0].timeNs, 10 * MS);
    EXPECT_EQ(song.messages[1].timeNs, 10 * MS);
}

// Each message at its due time, however late it left.
TEST(SmfSink, WritesTheWholeRunAtClose) {
    std::string path = miditest::TempPath("run.mid");
    std::string error;
    ASSERT_TRUE(OpenMidiOutSinks({"smf:" + path}, error)) << error;
    // The leaving time trails the due time by 0, 170 or 340 µs in turn, up to 17 ticks, so a sink
    // that recorded the leaving time would fail the comparison below.
    for (size_t i = 0; i < RUN.size(); ++i)
        MidiOutSend({RUN[i].timeNs, RUN[i].timeNs + static_cast<int64_t>(i % 3) * 170'000},
                    RUN[i].bytes.data(), static_cast<int>(RUN[i].bytes.size()));
    MidiOutClick({3 * MS, 3 * MS}, true);  // the click is not MIDI
    CloseMidiOutSinks();

    SmfSong song;
    ASSERT_TRUE(ReadSmfFile(path, song, error)) << error;
    std::vector<Message> back = MessagesOf(song);
    // Equal counts also show that the click left no message behind.
    ASSERT_EQ(back.size(), RUN.size());
    for (size_t i = 0; i < RUN.size(); ++i) {
        EXPECT_EQ(back[i].timeNs, OnTheGrid(RUN[i].timeNs));
        EXPECT_EQ(back[i].bytes, RUN[i].bytes);
    }
}

// The sink writes its song at close, but a path that cannot be written has to be reported at open,
// before a whole recording is lost.
TEST(SmfSink, AFileThatCannotBeWrittenFailsTheOpen) {
    std::string error;
    EXPECT_FALSE(OpenMidiOutSinks({"smf:/nonexistent-dir/x.mid"}, error));
    EXPECT_NE(error.find("smf:/nonexistent-dir/x.mid"), std::string::npos) << error;
    // No fixture cleans up here, and the sink list is shared by the process, so the test empties
    // it itself.
    CloseMidiOutSinks();
}

TEST(SmfReader, MergesTracksByTimeAndFollowsTheTempoMap) {
    // 100 ticks per quarter: 5 ms a tick at 120 BPM, 2.5 ms after the tempo
    // doubles at tick 200.
    SmfBytes smf;
    smf.Header(1, 2, 100)
        .Track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,        // 500000 µs per quarter
                0x81, 0x48, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90,  // tick 200: 250000
                0x00, 0xFF, 0x2F, 0x00})
        .Track({0x64, 0x90, 0x3C, 0x64,        // tick 100
                0x64, 0x3E, 0x64,              // tick 200, running status
                0x64, 0xC1, 0x07,              // tick 300
                0x00, 0xF0, 0x02, 0x43, 0xF7,  // sysex
                0x00, 0xF7, 0x01, 0xF8,        // an escaped clock
                0x00, 0xFF, 0x2F, 0x00});
    SmfSong song;
    std::string error;
    ASSERT_TRUE(ParseSmf(smf.bytes().data(), smf.bytes().size(), song, error)) << error;
    std::vector<Message> m = MessagesOf(song);
    ASSERT_EQ(m.size(), 5u);
    // The tempo events sit in the first track but must time the second: tick 100 is 500 ms, tick
    // 200 is 1000 ms, and tick 300 is 1000 + 100 * 2.5 = 1250 ms.
    EXPECT_EQ(m[0].timeNs, 500 * MS);
    EXPECT_EQ(m[0].bytes, (std::vector<uint8_t>{0x90, 0x3C, 0x64}));
    EXPECT_EQ(m[1].timeNs, 1000 * MS);
    // The file holds only 3E 64 here; the reader puts back the running status 90, so each message
    // stands complete.
    EXPECT_EQ(m[1].bytes, (std::vector<uint8_t>{0x90, 0x3E, 0x64}));
    EXPECT_EQ(m[2].timeNs, 1250 * MS);
    EXPECT_EQ(m[2].bytes, (std::vector<uint8_t>{0xC1, 0x07}));
    // The length byte 02 is dropped and F0 kept in front, while the F7 escape below loses both its
    // F7 and its length and leaves only F8.
    EXPECT_EQ(m[3].bytes, (std::vector<uint8_t>{0xF0, 0x43, 0xF7}));
    EXPECT_EQ(m[4].bytes, (std::vector<uint8_t>{0xF8}));
    EXPECT_EQ(m[4].timeNs, 1250 * MS);
}

TEST(SmfReader, ReadsSmpteTime) {
    // 25 frames a second, 40 ticks a frame: a tick is 1 ms.
    SmfBytes smf;
    // The high byte E7 is -25 in two's complement, which marks SMPTE time at 25 frames a second,
    // and 28 hex is 40 ticks a frame. The delta 83 60 is 3 * 128 + 96 = 480 ticks, hence 480 ms;
    // no tempo takes part.
    smf.Header(0, 1, 0xE728).Track({0x83, 0x60, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x2F, 0x00});
    SmfSong song;
    std::string error;
    ASSERT_TRUE(ParseSmf(smf.bytes().data(), smf.bytes().size(), song, error)) << error;
    ASSERT_EQ(song.messages.size(), 1u);
    EXPECT_EQ(song.messages[0].timeNs, 480 * MS);
}

// Sysex and meta events end running status by the book; files that rely on
// it anyway are read as their writers meant.
TEST(SmfReader, KeepsRunningStatusAcrossAMetaEvent) {
    SmfBytes smf;
    // An empty text event, FF 01 00, stands between the note and the bare data bytes 3C 00, which
    // must still take the status 90.
    smf.Header(0, 1, 96).Track({0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x3C, 0x00});
    SmfSong song;
    std::string error;
    ASSERT_TRUE(ParseSmf(smf.bytes().data(), smf.bytes().size(), song, error)) << error;
    ASSERT_EQ(song.messages.size(), 2u);
    EXPECT_EQ(MessagesOf(song)[1].bytes, (std::vector<uint8_t>{0x90, 0x3C, 0x00}));
}

// The extra chunk lies between the header and the track. It is stepped over by its length of 2 and
// must not count as the one track the header declares. The track then simply stops after its note,
// with no FF 2F 00.
TEST(SmfReader, SkipsUnknownChunksAndForgivesAMissingEndOfTrack) {
    SmfBytes smf;
    smf.Header(0, 1, 96)
        .Raw({'X', 'F', 'I', 'H', 0, 0, 0, 2, 1, 2})
        .Track({0x00, 0x90, 0x3C, 0x64});
    SmfSong song;
    std::string error;
    ASSERT_TRUE(ParseSmf(smf.bytes().data(), smf.bytes().size(), song, error)) << error;
    EXPECT_EQ(song.messages.size(), 1u);
}

// The error is a fragment to look for in the message, not the whole text, so wording around it may
// change.
struct BadFile {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* error;
};

// Returns a copy, so a table entry owns its bytes and does not depend on the temporary builder it
// came from.
std::vector<uint8_t> Bytes(const SmfBytes& smf) {
    return smf.bytes();
}

// Ordered roughly from the outside in: file header, chunk headers, then events. Lengths are
// checked against the bytes that remain, as with the chunk claiming 256 bytes when one follows.
// The huge delta passes as four bytes but, at one tick per quarter and 16777215 µs per quarter,
// lasts about 4.5 billion seconds, so the limit applies to time and not just to encoding. E028
// fails because E0 means 32 frames a second, which is not an SMPTE rate.
const BadFile BAD_FILES[] = {
    {"empty", {}, "not a Standard MIDI File"},
    {"not a MIDI file",
     {'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     "not a Standard MIDI File"},
    {"truncated header", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1}, "truncated header"},
    {"header length too small",
     {'M', 'T', 'h', 'd', 0, 0, 0, 2, 0, 0, 0, 1, 0, 96},
     "bad header length"},
    {"header length past the end",
     {'M', 'T', 'h', 'd', 0x7F, 0, 0, 6, 0, 0, 0, 1, 0, 96},
     "bad header length"},
    {"format 2", Bytes(SmfBytes().Header(2, 1, 96).Track({0x00, 0xFF, 0x2F, 0x00})), "format 2"},
    {"no tracks", Bytes(SmfBytes().Header(0, 0, 96)), "no tracks"},
    {"division 0", Bytes(SmfBytes().Header(0, 1, 0).Track({0x00, 0xFF, 0x2F, 0x00})),
     "time division"},
    {"bad SMPTE rate", Bytes(SmfBytes().Header(0, 1, 0xE028).Track({0x00, 0xFF, 0x2F, 0x00})),
     "time division"},
    {"missing track", Bytes(SmfBytes().Header(1, 2, 96).Track({0x00, 0xFF, 0x2F, 0x00})),
     "declares 2 tracks"},
    {"truncated chunk header", Bytes(SmfBytes().Header(0, 1, 96).Raw({'M', 'T', 'r', 'k', 0, 0})),
     "truncated chunk header"},
    {"bad chunk length",
     Bytes(SmfBytes().Header(0, 1, 96).Raw({'M', 'T', 'r', 'k', 0, 0, 1, 0, 0})),
     "claims 256 bytes"},
    {"huge chunk length",
     Bytes(SmfBytes().Header(0, 1, 96).Raw({'M', 'T', 'r', 'k', 0xFF, 0xFF, 0xFF, 0xFF, 0})),
     "claims 4294967295 bytes"},
    {"running status without a status",
     Bytes(SmfBytes().Header(0, 1, 96).Track({0x00, 0x3C, 0x64})),
     "running status without a status byte"},
    {"delta of five bytes",
     Bytes(SmfBytes().Header(0, 1, 96).Track({0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x64})),
     "longer than four bytes"},
    {"huge delta",
     Bytes(SmfBytes().Header(0, 1, 1).Track(
         {0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x64})),
     "more than 24 hours"},
    {"track ends inside a delta", Bytes(SmfBytes().Header(0, 1, 96).Track({0x81})),
     "ends inside a delta time"},
    {"track ends after a delta", Bytes(SmfBytes().Header(0, 1, 96).Track({0x00})),
     "ends after a delta time"},
    {"message cut short", Bytes(SmfBytes().Header(0, 1, 96).Track({0x00, 0x90, 0x3C})),
     "ends inside a message"},
    {"status where data belongs",
     Bytes(SmfBytes().Header(0, 1, 96).Track({0x00, 0x90, 0x3C, 0x90})),
     "status byte 90 where a data byte belongs"},
    {"system common in a track", Bytes(SmfBytes().Header(0, 1, 96).Track({0x00, 0xF3, 0x01})),
     "unexpected status byte F3"},
    {"sysex longer than the track",
     Bytes(SmfBytes().Header(0, 1, 96).Track({0x00, 0xF0, 0x10, 0x43, 0xF7})),
     "an event of 16 bytes"},
    {"meta length of five bytes",
     Bytes(SmfBytes().Header(0, 1, 96).Track({0x00, 0xFF, 0x01, 0x80, 0x80, 0x80, 0x80, 0x01})),
     "event length longer than four bytes"},
    {"meta cut short", Bytes(SmfBytes().Header(0, 1, 96).Track({0x00, 0xFF})),
     "inside a meta event"},
    {"tempo of two bytes",
     Bytes(SmfBytes().Header(0, 1, 96).Track({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1})), "tempo event"},
    {"tempo of zero",
     Bytes(SmfBytes().Header(0, 1, 96).Track({0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00})),
     "tempo of 0"},
};

TEST(SmfReader, RefusesMalformedFilesWithAClearReason) {
    for (const BadFile& bad : BAD_FILES) {
        SCOPED_TRACE(bad.what);
        SmfSong song;
        std::string error;
        // A copy of exactly the file's size, so that ASan sees any read past it.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bad.bytes.size() + 1]);
        std::copy(bad.bytes.begin(), bad.bytes.end(), exact.get());
        EXPECT_FALSE(ParseSmf(exact.get(), bad.bytes.size(), song, error));
        EXPECT_NE(error.find(bad.error), std::string::npos) << "error: " << error;
        // A refusal must leave no messages in the song, so a caller cannot play part of a bad
        // file.
        EXPECT_TRUE(song.messages.empty());
    }
}

TEST(SmfReader, NamesTheTrackAndOffsetOfABadEvent) {
    std::vector<uint8_t> file = Bytes(SmfBytes()
                                          .Header(1, 2, 96)
                                          .Track({0x00, 0xFF, 0x2F, 0x00})
                                          .Track({0x00, 0x90, 0x3C, 0x64, 0x00, 0x3C}));
    SmfSong song;
    std::string error;
    EXPECT_FALSE(ParseSmf(file.data(), file.size(), song, error));
    // Tracks count from 1 and offsets from the start of the file. The header takes 14 bytes, the
    // first track 8 + 4, and the second chunk's header 8, so its data begins at 34. The good note
    // fills 34 to 37, and the bad event is named by its delta byte at 38, not by the place where
    // the bytes run out.
    EXPECT_EQ(error, "track 2, offset 38: the track ends inside a message");
}

// Every cut and many random changes of a good file: an answer, never a crash.
TEST(SmfReader, SurvivesTruncatedAndScrambledFiles) {
    SmfWriter writer;
    for (const Message& m : RUN)
        writer.Add(m.timeNs, m.bytes.data(), static_cast<int>(m.bytes.size()));
    std::vector<uint8_t> good = writer.Finish();
    // Begins with a cut of 0, where the vector is empty and data() may be null, so the parser must
    // cope with that pair. The result is not checked; finishing without a crash is the test.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        std::vector<uint8_t> part(good.begin(), good.begin() + cut);
        SmfSong song;
        std::string error;
        ParseSmf(part.data(), part.size(), song, error);
    }
    // The fixed seed gives the same 3000 files on each run, so a failure can be repeated.
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bad = good;
        // Between one and four bytes change. A byte may be hit twice or get its old value back, so
        // a round can leave the file valid.
        int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i)
            bad[random() % bad.size()] = static_cast<uint8_t>(random());
        SmfSong song;
        std::string error;
        // Either answer is accepted, but a refusal must carry a reason.
        if (!ParseSmf(bad.data(), bad.size(), song, error)) {
            EXPECT_FALSE(error.empty());
        }
    }
}

// The system's own reason for the failed open has to reach the caller, not a complaint about the
// format.
TEST(SmfReader, AMissingFileSaysSo) {
    SmfSong song;
    std::string error;
    EXPECT_FALSE(ReadSmfFile("/nonexistent-dir/none.mid", song, error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

}  // namespace
