// Standard MIDI File export: a song and its file read back, as the program
// plays the song, and the round trip through the import.
#include <gtest/gtest.h>

#include "platform/smf_read.h"
#include "smf_test_support.h"
#include "song/smf_export.h"
#include "song/smf_import.h"
#include "song_test_support.h"

namespace {

using smftest::Event;
using smftest::Sig;
using smftest::Signatures;
using smftest::TrackEvents;

// One bar of 4/4 from (tick, message) pairs: timing bytes, messages, the
// remainder to the bar line and 0xF9.
Bytes Bar(std::initializer_list<std::pair<uint32_t, Bytes>> events, uint32_t length = 480) {
    Bytes bytes;
    // Holds the tick of the last message written. Timing bytes are differences from it, so events
    // must come in ascending order and none may lie past length: the subtraction is unsigned and
    // would wrap.
    uint32_t at = 0;
    auto delay = [&](uint32_t ticks) {
        // An overflow byte stands for 240 ticks, and the rest is written even when it is 0. An
        // empty bar of 480 therefore becomes 0xF8, 0xF8, 0, 0xF9.
        for (; ticks >= OVERFLOW_TICKS; ticks -= OVERFLOW_TICKS) bytes.push_back(0xF8);
        bytes.push_back(static_cast<uint8_t>(ticks));
    };
    for (const auto& [tick, message] : events) {
        delay(tick - at);
        bytes.insert(bytes.end(), message.begin(), message.end());
        at = tick;
    }
    delay(length - at);
    bytes.push_back(STREAM_END_OF_BAR);
    return bytes;
}

struct FileEvent {
    uint64_t tick;
    Bytes bytes;  // a channel message, or F0 and the sysex's bytes, or FF type and data
    // Whole tracks are compared as vectors of events, which needs this equality.
    bool operator==(const FileEvent&) const = default;
};

// Lets a failed comparison print ticks in decimal and bytes in hex. The cast to int matters,
// because a uint8_t would be printed as a character.
std::ostream& operator<<(std::ostream& out, const FileEvent& e) {
    out << e.tick << ":";
    for (uint8_t b : e.bytes) out << " " << std::hex << int(b) << std::dec;
    return out;
}

// The file's events by track, meta events as FF, type, data.
std::vector<std::vector<FileEvent>> ReadBack(const Bytes& bytes, SmfFile& file) {
    std::string error;
    // This has to be EXPECT: the ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(ReadSmfEvents(bytes.data(), bytes.size(), file, error)) << error;
    // Sized from the file's track count, so a track without events keeps its place and the indexes
    // still match the file.
    std::vector<std::vector<FileEvent>> tracks(file.trackCount);
    for (const SmfEvent& e : file.events) {
        Bytes b;
        if (e.kind == SmfEventKind::META) b = {0xFF, e.metaType};
        // An event's offset and length cover its data alone, so for a meta event the 0xFF and type
        // were put in front above.
        b.insert(b.end(), file.bytes.begin() + e.offset, file.bytes.begin() + e.offset + e.length);
        tracks[e.track].push_back({e.tick, b});
    }
    return tracks;
}

// Takes one type of meta event out, mostly the track name, so that a test can list the musical
// events alone. The size check comes first because bytes[1] need not exist.
std::vector<FileEvent> Without(std::vector<FileEvent> events, uint8_t metaType) {
    std::erase_if(events, [&](const FileEvent& e) {
        return e.bytes.size() >= 2 && e.bytes[0] == 0xFF && e.bytes[1] == metaType;
    });
    return events;
}

FileEvent Meta(uint64_t tick, uint8_t type, Bytes data) {
    data.insert(data.begin(), {0xFF, type});
    return {tick, data};
}

// Gives the first track name without its two leading bytes, or an empty string if the track has
// none.
std::string NameOf(const std::vector<FileEvent>& track) {
    for (const FileEvent& e : track) {
        if (e.bytes.size() >= 2 && e.bytes[0] == 0xFF && e.bytes[1] == SMF_META_TRACK_NAME)
            return std::string(e.bytes.begin() + 2, e.bytes.end());
    }
    return "";
}

class SmfExportTest : public SongStoreTest {};

// The conductor writes just what changes. Bar 2 keeps 4/4 and gets a tempo event alone, bar 3
// keeps 90 bpm and gets a signature alone. Tempo is in microseconds per quarter: 60,000,000 / 120
// = 500,000, or 07 A1 20. The change at bar 9 lies six bars of 360 ticks after bar 3, at 960 +
// 2160 = 3120.
TEST_F(SmfExportTest, TheConductorCarriesTheSignatureList) {
    MakeTrack(0, Concat({Bar({{0, {0x90, 60, 100}}, {120, {0x90, 60, 0}}}), Bar({}), Bar({}, 360),
                         END_BAR}));
    AppendSignature(1, 4, 4, 120);
    AppendSignature(2, 4, 4, 90);   // tempo alone
    AppendSignature(3, 3, 4, 90);   // metre alone
    AppendSignature(9, 6, 8, 200);  // past the end of the music
    songModel.songName = Name("SIGS");
    SmfExportReport report;
    SmfFile file;
    const auto tracks = ReadBack(ExportSmf(report), file);
    EXPECT_EQ(file.format, 1);
    EXPECT_EQ(file.division, 120);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0], (std::vector<FileEvent>{
                             Meta(0, 0x03, {'S', 'I', 'G', 'S'}),
                             Meta(0, 0x58, {4, 2, 24, 8}),
                             Meta(0, 0x51, {0x07, 0xA1, 0x20}),
                             Meta(480, 0x51, {0x0A, 0x2C, 0x2B}),  // 666,667 µs: 90 bpm
                             Meta(960, 0x58, {3, 2, 24, 8}),
                             Meta(960 + 6 * 360, 0x58, {6, 3, 12, 8}),
                             Meta(960 + 6 * 360, 0x51, {0x04, 0x93, 0xE0}),
                         }));
    // The conductor runs on to its last change, though the music ends at 480 + 480 + 360 = 1320
    // ticks, which is the length the report gives.
    EXPECT_EQ(file.trackEndTicks[0], 960u + 6 * 360);
    EXPECT_EQ(report.lengthTicks, 1320u);
    EXPECT_EQ(report.bars, 3u);
}

TEST_F(SmfExportTest, TracksComeOutAsTheyPlay) {
    engineSettings.tempo = 100;
    // Slot 0 has no program change in its stream, so the file must begin that track with this
    // program for channel 5.
    songModel.channelSettings.channelPrograms[4] = 19;
    // Slot 0: two bars on channel 5 (the stream says channel 1), transposed
    // up an octave, a note held over the end.
    TrackHeader* lead = MakeTrack(
        0, Concat({Bar({{0, {0x90, 60, 100}}, {240, {0x90, 60, 0}}, {240, {0xB0, 7, 90}}}),
                   Bar({{0, {0x90, 120, 80}}, {100, {0x90, 62, 70}}}), END_BAR}));
    // The header's channel replaces the one in the stream: 0x90 comes out as 0x94 and 0xB0 as
    // 0xB4.
    lead->channel = 4;
    // Note 60 becomes 72 and 62 becomes 74. The two notes still sounding at the end of bar 2 are
    // given note-offs at tick 960.
    lead->transpose = 12;
    lead->comment = MakeShortString<COMMENT_LENGTH>("Lead");
    // Slot 3: a one-bar loop with a note over its bar line, muted.
    TrackHeader* loop =
        MakeTrack(3, Concat({Bar({{0, {0xC2, 5}}, {360, {0x92, 40, 90}}}), END_BAR}));
    loop->channel = 2;
    // The loop repeats until the song's end at 960, two passes of 480. Its note is still held at
    // the bar line, so it is ended there before the next pass begins.
    loop->loop = 1;
    // Muting does not keep a track out of the file; it adds "(muted)" to the name.
    loop->mute = 1;
    // Slot 6: play quantize to quarters (index 1: a grid of 120 ticks).
    TrackHeader* quantized = MakeTrack(
        6, Concat({Bar({{59, {0xC0, 1}}, {61, {0x90, 50, 60}}, {200, {0x90, 50, 0}}}), END_BAR}));
    // Events go to the nearest multiple of 120: 59 to 0, 61 to 120 and 200 to 240.
    quantized->quantize = 1;
    // Slot 9: a mix track's controllers keep their own channel.
    TrackHeader* mix =
        MakeTrack(9, Concat({Bar({{0, {0xB7, 10, 20}}, {10, {0xE7, 0, 64}}}), END_BAR}));
    mix->comment = MakeShortString<COMMENT_LENGTH>("MIX");
    // The header says channel 1, yet 0xB7 and 0xE7 must come out unchanged, unlike the messages of
    // slot 0.
    mix->channel = 1;
    RecountTracks();

    SmfExportReport report;
    SmfFile file;
    const auto tracks = ReadBack(ExportSmf(report), file);
    // The conductor and the four used slots; empty slots between them leave no track in the file.
    ASSERT_EQ(tracks.size(), 5u);
    EXPECT_EQ(report.lengthTicks, 960u);
    EXPECT_EQ(Without(tracks[1], 0x03),
              (std::vector<FileEvent>{{0, {0xC4, 19}},
                                      {0, {0x94, 72, 100}},
                                      {240, {0x94, 72, 0}},
                                      {240, {0xB4, 7, 90}},
                                      {480, {0x94, 120, 80}},  // 132 would pass 127: untransposed
                                      {580, {0x94, 74, 70}},
                                      {960, {0x94, 74, 0}},
                                      {960, {0x94, 120, 0}}}));
    EXPECT_EQ(NameOf(tracks[1]), "Lead");
    EXPECT_EQ(Without(tracks[2], 0x03), (std::vector<FileEvent>{{0, {0xC2, 5}},
                                                                {360, {0x92, 40, 90}},
                                                                {480, {0x92, 40, 0}},
                                                                {480, {0xC2, 5}},
                                                                {840, {0x92, 40, 90}},
                                                                {960, {0x92, 40, 0}}}));
    // The name must be at least seven characters long: a shorter one would wrap the start position
    // and make substr throw.
    EXPECT_EQ(NameOf(tracks[2]).substr(NameOf(tracks[2]).size() - 7), "(muted)");
    EXPECT_EQ(
        Without(tracks[3], 0x03),
        (std::vector<FileEvent>{{0, {0xC0, 1}}, {120, {0x90, 50, 60}}, {240, {0x90, 50, 0}}}));
    EXPECT_EQ(Without(tracks[4], 0x03),
              (std::vector<FileEvent>{{0, {0xB7, 10, 20}}, {10, {0xE7, 0, 64}}}));
    ASSERT_EQ(report.tracks.size(), 4u);
    EXPECT_EQ(report.tracks[1].passes, 2u);
    EXPECT_TRUE(report.tracks[1].muted);
    EXPECT_EQ(report.tracks[0].notes, 3u);
    // Every track ends where its music does; the loop at the song's end.
    EXPECT_EQ(file.trackEndTicks, (std::vector<uint64_t>{960, 960, 960, 480, 480}));
}

// With no track that plays once, the longest loop sets the length: three bars, 1440 ticks. The
// one-bar loop fits in three times, and as its stream never ends the note, the export adds a
// note-off to each pass, giving 3 * 3 = 9 events.
TEST_F(SmfExportTest, ASongOfLoopsLastsItsLongestLoop) {
    TrackHeader* a = MakeTrack(0, Concat({Bar({{0, {0xC0, 0}}, {0, {0x90, 60, 100}}}), END_BAR}));
    a->loop = 1;
    TrackHeader* b = MakeTrack(1, Concat({Bar({{0, {0xC1, 0}}}), Bar({}), Bar({}), END_BAR}));
    b->loop = 1;
    RecountTracks();
    SmfExportReport report;
    SmfFile file;
    const auto tracks = ReadBack(ExportSmf(report), file);
    EXPECT_EQ(report.lengthTicks, 1440u);
    EXPECT_EQ(report.tracks[0].passes, 3u);
    EXPECT_EQ(Without(tracks[1], 0x03).size(), 9u);  // three passes of program, on and off
}

TEST_F(SmfExportTest, ASongExportedAndImportedAgainIsTheSame) {
    engineSettings.beatsPerBar = 3;
    engineSettings.beatUnit = 4;
    engineSettings.tempo = 96;
    const Bytes sysex = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    // The bar lengths follow the signatures appended below: 360 for 3/4, 240 for 2/4 and 480 for
    // 4/4. The messages sit on the edges, with notes 0 and 127, velocity 1, and a note begun on
    // the last tick of bar 5 that ends on the first of bar 6.
    TrackHeader* a = MakeTrack(
        0, Concat({Bar({{0, {0xC0, 4}}, {0, sysex}, {1, {0x90, 60, 1}}, {359, {0x90, 60, 0}}}, 360),
                   Bar({{0, {0xE0, 0x7F, 0x7F}}, {30, {0xB0, 64, 127}}, {31, {0xD0, 50}}}, 360),
                   Bar({{0, {0xA0, 61, 20}}, {200, {0x90, 127, 127}}, {239, {0x90, 127, 0}}}, 240),
                   Bar({}, 480), Bar({{479, {0x90, 0, 64}}}, 480), Bar({{0, {0x90, 0, 0}}}, 480),
                   END_BAR}));
    // The literal is split because a hex escape takes in all hex digits that follow; unsplit, the
    // final e would become part of \xE1.
    a->comment = MakeShortString<COMMENT_LENGTH>(
        "Stra\xE1"
        "e");
    TrackHeader* b = MakeTrack(
        5,
        Concat({Bar({{0, {0xC9, 0}}, {0, {0x99, 36, 100}}, {90, {0x99, 36, 0}}}, 360), END_BAR}));
    b->channel = 9;
    b->comment = MakeShortString<COMMENT_LENGTH>("Drums");
    AppendSignature(1, 3, 4, 96);
    AppendSignature(3, 2, 4, 96);
    AppendSignature(4, 4, 4, 200);
    // 8 bpm is the slowest tempo the import keeps, and its 7,500,000 microseconds still fit the
    // three bytes of a tempo event.
    AppendSignature(6, 4, 4, 8);
    RecountTracks();
    // The events are copied before the store is reset; afterwards there would be nothing to
    // compare with.
    const std::vector<Event> eventsA = TrackEvents(0);
    const std::vector<Event> eventsB = TrackEvents(5);
    const std::vector<Sig> signatures = Signatures();

    SmfExportReport exported;
    const Bytes file = ExportSmf(exported);
    ResetSongStore();
    SmfImportReport imported;
    std::string error;
    ASSERT_TRUE(ImportSmf(file.data(), file.size(), Name("AGAIN"), imported, error)) << error;
    // The export writes 120 ticks per quarter, the song's own division, so no tick has to be
    // rounded on the way back.
    EXPECT_EQ(imported.largestRoundingTicks, 0.0);
    EXPECT_EQ(imported.movedChanges, 0u);
    EXPECT_TRUE(imported.remarks.empty());
    EXPECT_EQ(Signatures(), signatures);
    EXPECT_EQ(engineSettings.beatsPerBar, 3);
    EXPECT_EQ(engineSettings.tempo, 96);
    ASSERT_NE(songModel.trackHeaders[0], nullptr);
    // Slot 5 comes back as slot 1, since the import fills slots from the start and the file does
    // not tell which were empty.
    ASSERT_NE(songModel.trackHeaders[1], nullptr);
    EXPECT_EQ(songModel.trackHeaders[2], nullptr);
    EXPECT_EQ(TrackEvents(0), eventsA);
    EXPECT_EQ(TrackEvents(1), eventsB);
    EXPECT_EQ(ShortStringView(songModel.trackHeaders[0]->comment),
              "Stra\xE1"
              "e");
    EXPECT_EQ(songModel.trackHeaders[0]->barCount, 6);
    EXPECT_EQ(songModel.trackHeaders[1]->barCount, 1);
    EXPECT_EQ(songModel.trackHeaders[1]->channel, 9);
}

}  // namespace
