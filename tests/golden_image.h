// Screenshots against the golden images in tests/golden/: read as RGB and
// compared pixel by pixel, so that another PNG encoder makes no difference.
// GOLDEN_DIR names tests/golden.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint32_t At(int x, int y) const {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
};

inline Image ReadPng(const std::filesystem::path& path) {
    Image image;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return image;
    png.format = PNG_FORMAT_RGB;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) image = Image{};
    return image;
}

// Compares a screenshot with tests/golden/NAME pixel by pixel; with
// UPDATE_GOLDEN=1 in the environment the golden file is rewritten instead.
inline void ExpectMatchesGolden(const std::filesystem::path& shot, const std::string& name) {
    namespace fs = std::filesystem;
    fs::path golden = fs::path(GOLDEN_DIR) / name;
    const char* update = std::getenv("UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        fs::create_directories(golden.parent_path());
        fs::copy_file(shot, golden, fs::copy_options::overwrite_existing);
        return;
    }
    Image want = ReadPng(golden), got = ReadPng(shot);
    ASSERT_GT(want.width, 0) << "no golden " << golden << " (make it with UPDATE_GOLDEN=1)";
    ASSERT_EQ(got.width, want.width) << name;
    ASSERT_EQ(got.height, want.height) << name;
    long differing = 0;
    int firstX = -1, firstY = -1;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            if (got.At(x, y) != want.At(x, y)) {
                if (differing++ == 0) firstX = x, firstY = y;
            }
    EXPECT_EQ(differing, 0) << name << ": " << differing << " pixels differ, the first at ("
                            << firstX << ", " << firstY << "); the screenshot is " << shot;
}
