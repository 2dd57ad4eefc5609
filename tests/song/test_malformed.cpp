// Damaged libraries: the check names each problem, nothing reads out of
// bounds, and every repaired song keeps the model's rules.
#include <gtest/gtest.h>

#include <random>

#include "song/song_check.h"
#include "song_test_support.h"

namespace {

// A file put into the library before the check runs, under its full DOS name. Empty bytes still
// make a file: the rows with S.003 tell an empty one ("no bars") from an absent one ("missing").
struct LibraryFile {
    std::string name;
    Bytes bytes;
};

// One row of the table. An empty list of reports is an expectation too: the check must then return
// zero problems.
struct MalformedCase {
    const char* what;
    std::vector<LibraryFile> files;
    std::vector<std::string> reported;  // each must appear in some report line
};

// The bar count must match the stream stored beside the record, or the row gets a further report.
// The default of 1 fits GOOD_STREAM. The slot is not limited here, which is how slot 99 gets into
// a file.
Bytes Record(int slot, uint16_t bars = 1) {
    TrackHeader h;
    h.barCount = bars;
    return TrackRecord(slot, h);
}

// Joins one record per name in the order given and filters nothing, so repeated names and names
// that DOS would not take reach the check unchanged.
Bytes Index(std::initializer_list<const char*> names) {
    Bytes all;
    for (const char* n : names) all = Concat({all, IndexBytes(RecordNamed(n))});
    return all;
}

// Packs a signature record with the bar low byte first: bar 300 (0x012C) is stored as 0x2C, 0x01.
// Bytes past the tempo stay zero.
Bytes Signature(uint16_t bar, uint8_t num, uint8_t den, uint8_t tempo) {
    Bytes r(SIGNATURE_RECORD_BYTES);
    r[0] = uint8_t(bar);
    r[1] = uint8_t(bar >> 8);
    r[2] = num;
    r[3] = den;
    r[4] = tempo;
    return r;
}

const Bytes GOOD_STREAM = Concat({OneNoteBar(60), END_BAR});

}  // namespace

class MalformedTest : public SongStoreTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedTest, CheckNamesTheProblemAndRepairs) {
    // The check takes no arguments and works from the stored library, so the files must be written
    // first.
    for (const LibraryFile& f : GetParam().files) WriteDosFile(f.name, f.bytes);
    uint32_t problems = CheckSongLibrary();
    for (const std::string& text : GetParam().reported) {
        EXPECT_TRUE(RepairMentions(text)) << "not reported: " << text;
    }
    // Only zero against non-zero is compared, because one damaged file can give several problems
    // and a row need not list them all.
    EXPECT_EQ(problems > 0, !GetParam().reported.empty());
    // This text may not appear in any row, including those that expect other reports.
    EXPECT_FALSE(RepairMentions("after loading"));
    for (const std::string& r : repairs()) std::printf("    %s\n", r.c_str());
    // The last song checked is in memory: it plays by the model's rules.
    for (int slot = 0; slot < MAX_TRACKS; ++slot) {
        if (songModel.trackHeaders[slot] == nullptr) continue;
        // A null result means no rule is broken; it is checked for each slot that is in use after
        // the repair.
        EXPECT_EQ(StreamInvariantProblem(slot), nullptr) << slot;
        StreamCursor c = CursorAtStart(songModel.barLists[slot]);
        StreamItem item;
        // The call moves the cursor itself, so the body is empty. The loop stops at the end item
        // or when nothing more can be read; the comparison after it accepts only the first.
        while (NextStreamItem(c, item) && item.first != STREAM_END_OF_TRACK) {
        }
        EXPECT_EQ(item.first, STREAM_END_OF_TRACK);
    }
}

// The first field becomes the test's name, so it must be unique and hold only letters, digits and
// underscores. Reports count tracks and records from 1, while slots and event file extensions
// count from 0: slot 4 is stored in S.004 and reported as track 5. Repairs carry forward within a
// file: in signature_order the first record, at bar 3, counts as bar 1 afterwards, so the second
// record at bar 1 "does not follow bar 1".
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedTest,
    ::testing::Values(
        MalformedCase{"clean",
                      {{INDEX_FILE, Index({"S"})}, {"S.TRK", Record(0)}, {"S.000", GOOD_STREAM}},
                      {}},
        MalformedCase{"short_index_record",
                      {{INDEX_FILE, Concat({Index({"S"}), Bytes(100, 1)})},
                       {"S.TRK", Record(0)},
                       {"S.000", GOOD_STREAM}},
                      {"index.kal: record 2 is not whole"}},
        MalformedCase{"short_track_record",
                      {{INDEX_FILE, Index({"S"})},
                       {"S.TRK", Concat({Record(0), Bytes(20, 0)})},
                       {"S.000", GOOD_STREAM}},
                      {"S.trk: record 2 is not whole"}},
        MalformedCase{"short_signature_record",
                      {{INDEX_FILE, Index({"S"})},
                       {"S.SIG", Concat({Signature(1, 4, 4, 120), Bytes(5, 0)})}},
                      {"S.sig: record 2 is not whole"}},
        MalformedCase{"slot_99",
                      {{INDEX_FILE, Index({"S"})},
                       {"S.TRK", Concat({Record(99), Record(1)})},
                       {"S.001", GOOD_STREAM}},
                      {"slot 99 is not 0 to 15"}},
        MalformedCase{"two_records_one_slot",
                      {{INDEX_FILE, Index({"S"})},
                       {"S.TRK", Concat({Record(4), Record(4)})},
                       {"S.004", GOOD_STREAM}},
                      {"a second record for track 5"}},
        MalformedCase{"missing_event_file",
                      {{INDEX_FILE, Index({"S"})}, {"S.TRK", Record(3)}},
                      {"S.003: missing"}},
        MalformedCase{"empty_event_file",
                      {{INDEX_FILE, Index({"S"})}, {"S.TRK", Record(3)}, {"S.003", {}}},
                      {"S.003: no bars"}},
        MalformedCase{"cut_in_a_message",
                      {{INDEX_FILE, Index({"S"})},
                       {"S.TRK", Record(0, 2)},
                       {"S.000", Concat({OneNoteBar(60), {0x00, 0x90, 0x3C}})}},
                      {"S.000: the file ends inside a message", "no end item",
                       "bar count 2, the stream has 1"}},
        MalformedCase{"cut_in_sysex",
                      {{INDEX_FILE, Index({"S"})},
                       {"S.TRK", Record(0)},
                       {"S.000", Concat({OneNoteBar(60), {0x00, 0xF0, 0x41, 0x10, 0x42}})}},
                      {"S.000: a system-exclusive message has no 0xF7"}},
        MalformedCase{"bar_not_finished",
                      {{INDEX_FILE, Index({"S"})},
                       {"S.TRK", Record(0)},
                       {"S.000", {0x00, 0x90, 0x3C, 0x64}}},
                      {"S.000: bar 1 was not finished"}},
        MalformedCase{"status_byte_for_data",
                      {{INDEX_FILE, Index({"S"})},
                       {"S.TRK", Record(0)},
                       {"S.000", Concat({OneNoteBar(60), {0x00, 0x90, 0xC0, 0x10}, END_BAR})}},
                      {"byte 13: status byte 0xC0 inside a message"}},
        MalformedCase{"bytes_after_the_end",
                      {{INDEX_FILE, Index({"S"})},
                       {"S.TRK", Record(0)},
                       {"S.000", Concat({GOOD_STREAM, {1, 2, 3, 4}})}},
                      {"4 bytes after the end item were ignored"}},
        MalformedCase{"header_fields",
                      {{INDEX_FILE, Index({"S"})},
                       {"S.TRK",
                        [] {
                            Bytes r = Record(0);
                            // The stored channel counts from 0, so 40 is reported as channel 41;
                            // the quantize index of 99 is reported as it stands.
                            r[23] = 40;
                            r[25] = 99;
                            return r;
                        }()},
                       {"S.000", GOOD_STREAM}},
                      {"track 1: channel 41", "track 1: quantize index 99"}},
        MalformedCase{"signature_order",
                      {{INDEX_FILE, Index({"S"})},
                       {"S.SIG", Concat({Signature(3, 4, 4, 120), Signature(1, 3, 4, 120),
                                         Signature(5, 0, 0, 0)})}},
                      {"record 1 starts at bar 3", "record 2: bar 1 does not follow bar 1",
                       "numerator 0", "denominator 0", "tempo 0, set to 8"}},
        MalformedCase{"index_fields",
                      {{INDEX_FILE,
                        [] {
                            IndexRecord r = RecordNamed("S");
                            r.syncSource = 7;
                            r.beatUnit = 0;
                            // Too high a tempo is brought down to the limit of 240, while the
                            // signature row's tempo of 0 is raised to 8.
                            r.tempo = 250;
                            r.leadInBars = 12;
                            r.channelLevelA[0] = 200;
                            Bytes b = IndexBytes(r);
                            return b;
                        }()}},
                      {"sync source 7, set to 0", "beat unit 0", "tempo 250, set to 240",
                       "lead-in bars 12", "channel volume 200"}},
        MalformedCase{"long_name_length",
                      {{INDEX_FILE,
                        [] {
                            Bytes b = Index({"ABCDEFGH"});
                            // The name's length byte comes first in the record. The name has 8
                            // letters, so 200 would lead a reader far past it, and the cut to 8
                            // keeps it whole.
                            b[0] = 200;
                            return b;
                        }()}},
                      {"record 1: name length 200, cut to 8"}},
        MalformedCase{"unsafe_name",
                      {{INDEX_FILE, Index({"..\\X"})}},
                      {"is not a DOS file name"}},
        MalformedCase{"duplicate_names",
                      {{INDEX_FILE, Index({"S", "S"})}, {"S.TRK", Record(0)}, {"S.000", GOOD_STREAM}},
                      {"song \"S\" has more than one record"}}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.what; });

// Random bytes in every file of a song: loads end with well-formed streams.
TEST_F(SongStoreTest, RandomBytesNeverBreakTheModel) {
    // The fixed seed gives the same bytes on each run, so a round number in a failure message is
    // enough to repeat it.
    std::mt19937 random(4711);
    auto randomBytes = [&](std::size_t maxSize) {
        // The size runs from 0 to maxSize inclusive, so empty files occur as well.
        Bytes b(random() % (maxSize + 1));
        for (uint8_t& x : b) x = uint8_t(random());
        return b;
    };
    // The choices below depend on the round modulo 2, 3 and 5. They repeat together after 30
    // rounds, so 60 rounds meet each combination at least twice.
    for (int round = 0; round < 60; ++round) {
        Bytes index = IndexBytes(RecordNamed("R"));
        Bytes noise = randomBytes(INDEX_RECORD_BYTES * 2);
        // The noise goes after the whole record for R, so the song stays listed. Its random length
        // can end in a partial record.
        if (round % 3 == 0) index = Concat({index, noise});
        WriteDosFile(INDEX_FILE, index);
        WriteDosFile("R.SIG", randomBytes(200));
        Bytes trk = randomBytes(TRACK_RECORD_BYTES * 6);
        // Testing at + 1 keeps both writes inside the buffer when the last record is cut to a
        // single byte, and skips an empty buffer.
        for (std::size_t at = 0; at + 1 < trk.size(); at += TRACK_RECORD_BYTES) {
            // Masking the first byte and, in four rounds of five, clearing the second keeps the
            // slot within 0 to 15, so that records get past the slot check. Every fifth round
            // leaves the second byte random.
            trk[at] &= 0x0F;
            trk[at + 1] = round % 5 == 0 ? trk[at + 1] : 0;
        }
        WriteDosFile("R.TRK", trk);
        // Each slot gets an event file, so whichever one a random track record names has something
        // to read.
        for (int slot = 0; slot < MAX_TRACKS; ++slot) {
            // Plausible streams with random damage, and plain noise.
            Bytes events = round % 2 ? randomBytes(3000) : Concat({OneNoteBar(60), OneNoteBar(61)});
            if (round % 2 == 0 && !events.empty()) {
                // One byte is replaced, possibly by the same value. These streams have no end item
                // even before that, so the repair has work in each even round.
                events[random() % events.size()] = uint8_t(random());
            }
            WriteDosFile(EventFileName(Name("R"), slot), events);
        }
        CheckSongLibrary();
        EXPECT_FALSE(RepairMentions("after loading")) << round;
        for (int slot = 0; slot < MAX_TRACKS; ++slot) {
            if (songModel.trackHeaders[slot] != nullptr) {
                ASSERT_EQ(StreamInvariantProblem(slot), nullptr) << round << " " << slot;
            }
        }
        // The list gathers reports across rounds. Left uncleared, one "after loading" line would
        // fail all later rounds too.
        repairs().clear();
    }
}
