// The straight line through points by least squares, for the timing
// measurements of the benchmarks and the tests.
#pragma once

#include <cstddef>
#include <vector>

struct FittedLine {
    double slope = 0;
    double intercept = 0;
};

// At least two points with different xs.
inline FittedLine FitLine(const std::vector<double>& xs, const std::vector<double>& ys) {
    const double n = static_cast<double>(xs.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        sx += xs[i];
        sy += ys[i];
        sxx += xs[i] * xs[i];
        sxy += xs[i] * ys[i];
    }
    FittedLine line;
    line.slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    line.intercept = (sy - line.slope * sx) / n;
    return line;
}
