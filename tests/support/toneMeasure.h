// A steady tone's frequency and peak level measured in a stretch of samples, to tell that
// a programme came through at its own pitch and level.
#pragma once

#include <cstddef>
#include <vector>

struct toneMeasure {
    double hz = 0.0;    // from the first to the last rising zero crossing, interpolated
    double peak = 0.0;  // the RMS level times the square root of two
};

// Over samples [first, first + count) of x at the rate; zero when fewer than two crossings.
toneMeasure measureTone(const std::vector<float>& x, double rate, size_t first, size_t count);
