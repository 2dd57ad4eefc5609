// A headless machine on the simulated clock with graphics started for one
// adapter, the layout chosen as start-up chooses it, and the screen
// modules back at their start values.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/machine.h"
#include "platform/video.h"

struct AdapterSetup {
    AdapterKind adapter;
    int driver;
    int mode;
    bool colourScreen;
    bool monoGraphicsMode;
    const char* name;
};

constexpr AdapterSetup VGA_SETUP{AdapterKind::VGA, GRAPH_VGA, MODE_VGA_MED, true, false, "vga"};
constexpr AdapterSetup HERCULES_SETUP{
    AdapterKind::HERCULES, GRAPH_HERCULES, MODE_HERCULES_HI, false, false, "hercules"};
constexpr AdapterSetup EGA_MONO_SETUP{
    AdapterKind::EGA_MONO, GRAPH_EGA_MONO, MODE_EGA_MONO_HI, false, false, "egamono"};
constexpr AdapterSetup MCGA_SETUP{AdapterKind::MCGA, GRAPH_MCGA, MODE_MCGA_HI, true, true, "mcga"};

// Starts the machine and the screen; false (with a test failure) when it
// cannot.
bool StartScreen(const AdapterSetup& setup, bool mouse = true);
void StopScreen();
// The palette index of a pixel of the visible page.
int ScreenPixel(int x, int y);
// A copy of the visible page's pixels.
std::vector<uint8_t> CopyPage();

class ScreenTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(StartScreen(Setup())); }
    void TearDown() override { StopScreen(); }
    virtual AdapterSetup Setup() const { return VGA_SETUP; }
};
