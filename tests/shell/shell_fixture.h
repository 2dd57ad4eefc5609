// A headless machine on the simulated clock with the main screen drawn,
// drive C: a temporary directory for the song index, and the shell's
// modules back at their start values.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct ShellSetup {
    bool colourScreen = true;
    bool mouse = true;
};

class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    virtual ShellSetup Setup() const { return {}; }

    // Writes index.kal with one record per name and builds the song list.
    void WriteSongIndex(const std::vector<std::string>& names);
    // The names drawn on the sixteen list lines.
    std::vector<std::string> ShownNames() const;

    std::string dir;
};

// A copy of the visible page's pixels.
std::vector<uint8_t> CopyPage();
int ScreenPixel(int x, int y);
// Types the characters as keys (and Enter when asked).
void TypeKeys(const std::string& text, bool enter = true);
// "SONG01" ... with a prefix and two digits.
std::vector<std::string> NumberedNames(const std::string& prefix, int count);
