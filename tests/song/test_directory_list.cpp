// The directory browser's listing, its paths and the directories it makes.
#include <gtest/gtest.h>

#include <fstream>

#include "song/directory_list.h"
#include "song_test_support.h"

namespace {

class DirectoryList : public SongStoreTest {};

TEST(DirectoryPaths, OnlyDrivePathsOfDosNamesAreBrowsed) {
    struct Case {
        const char* path;
        bool browsable;
    } cases[] = {
        {"C:\\", true},        {"C:\\KAL", true},     {"F:\\A\\OLD.DIR", true},
        {"G:\\", false},       {"C:", false},         {"C:\\KAL\\", false},
        {"C:\\..", false},     {"C:\\A\\\\B", false}, {"C:\\TOOLONGNAME", false},
        {"C:\\A.LONG", false}, {"C:\\A/B", false},    {"C:\\A B", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsBrowsePath(c.path), c.browsable) << c.path;
    EXPECT_FALSE(IsBrowsePath("C:\\" + std::string(126, 'A') + "\\" + std::string(126, 'B')));
    EXPECT_EQ(ParentPath("C:\\KAL\\SONGS"), "C:\\KAL");
    EXPECT_EQ(ParentPath("C:\\KAL"), "C:\\");
    EXPECT_EQ(ParentPath("C:\\"), "C:\\");
    EXPECT_EQ(ChildPath("C:\\", "KAL"), "C:\\KAL");
    // A child name that is not allowed gives an empty path, so a caller has to test for that
    // before using the result.
    EXPECT_EQ(ChildPath("C:\\KAL", ".."), "");
}

TEST_F(DirectoryList, DirectoriesByAttributeAndSongsOfTheIndexInNameOrder) {
    std::filesystem::create_directories(dir + "/B");
    std::filesystem::create_directories(dir + "/A");
    std::filesystem::create_directories(dir + "/OLD.DIR");
    // README has no extension yet must stay out of the list, while OLD.DIR has one and must be in
    // it: the attribute decides, not the name.
    std::ofstream(dir + "/README") << "a file";
    IndexRecord song;
    song.name = MakeShortString<SONG_NAME_LENGTH>("SONG1");
    uint8_t bytes[INDEX_RECORD_BYTES];
    EncodeIndexRecord(song, bytes);
    // No song file is written, so SONG1 can only come from this one index record.
    std::ofstream(dir + "/index.kal", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    const std::vector<BrowseEntry> list = ListDirectory("C:\\");
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].name, "A");
    EXPECT_EQ(list[1].name, "B");
    EXPECT_EQ(list[2].name, "OLD.DIR");
    EXPECT_EQ(list[2].kind, BrowseKind::DIRECTORY);
    EXPECT_EQ(list[3].name, "SONG1");
    EXPECT_EQ(list[3].kind, BrowseKind::SONG);
}

TEST_F(DirectoryList, MakingADirectoryRefusesTakenAndUnsafeNames) {
    int error = 0;
    EXPECT_EQ(MakeDirectoryIn("C:\\", "NEW", error), MakeDirectoryResult::MADE);
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/NEW"));
    EXPECT_EQ(MakeDirectoryIn("C:\\", "NEW", error), MakeDirectoryResult::EXISTS);
    // NINECHARS is one letter over the eight allowed. A.B is refused for a new directory although
    // browsing accepts an existing OLD.DIR.
    for (const char* bad : {"CON", "..", "A\\B", "", "NINECHARS", "A.B"})
        EXPECT_EQ(MakeDirectoryIn("C:\\", bad, error), MakeDirectoryResult::BAD_NAME) << bad;
}

}  // namespace
