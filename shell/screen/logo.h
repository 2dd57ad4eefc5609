// The product logo: a kalimba beside the name in block letters.
#pragma once

constexpr int LOGO_WIDTH = 342;  // full size, divisors 1
constexpr int LOGO_HEIGHT = 56;

// Draws the logo with its top-left at (x, y), every coordinate divided by
// xDivisor and yDivisor (1 full size, 2 half size). The letters and the
// kalimba are in the current colour; on a colour screen a shadow and the
// tines add colours of the scheme. Leaves a solid fill style behind.
void DrawLogo(int x, int y, int xDivisor, int yDivisor);
