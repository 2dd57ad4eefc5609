// Small helpers of the MIDI tests: temporary files and hand-built SMF bytes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace miditest {

// A path of its own for each test, so that tests may run side by side.
inline std::string TempPath(const std::string& name) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
    for (char& c : test)
        if (c == '/') c = '_';
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("kal-midi-" + std::to_string(getpid()) + "-" + test);
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Builds a file chunk by chunk: Header, then Track(bytes) for each track
// (the MTrk header and length are added).
class SmfBytes {
  public:
    SmfBytes& Header(uint16_t format, uint16_t tracks, uint16_t division) {
        Put({'M', 'T', 'h', 'd', 0, 0, 0, 6});
        Put16(format);
        Put16(tracks);
        Put16(division);
        return *this;
    }
    SmfBytes& Track(std::initializer_list<uint8_t> events) {
        Put({'M', 'T', 'r', 'k'});
        uint32_t length = static_cast<uint32_t>(events.size());
        Put({static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
             static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
        Put(events);
        return *this;
    }
    SmfBytes& Raw(std::initializer_list<uint8_t> bytes) {
        Put(bytes);
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    void Put(std::initializer_list<uint8_t> b) { bytes_.insert(bytes_.end(), b); }
    void Put16(uint16_t v) { Put({static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}); }
    std::vector<uint8_t> bytes_;
};

}  // namespace miditest
