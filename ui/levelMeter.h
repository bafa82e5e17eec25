// The level screens' meters: accumulators that smooth a channel's readings into an average
// and a peak in dB, and the bar that draws an average and a peak as characters.
#pragma once

#include <array>
#include <string>

#include "osAbstraction/traceLevel.h"
#include "services/cppTimer.h"

namespace levelMeter {

constexpr float barFloorDb = -60.0f;
constexpr float accumulatorFloorDb = -99.0f;

// 10 x log10 of a reading, at least the floor; a reading at or below 0 or not finite (a
// negative half of a card word, a torn record) is the floor, never NaN.
float readingDb(float reading, float floorDb);

struct barLook {
    static constexpr int maxMarks = 10;
    char average = 'X';
    char span = '-';
    int partialMarks = maxMarks;  // 1..maxMarks
    std::array<char, maxMarks> marks{'|', '|', '|', '|', '|', '|', '|', '|', '|', '|'};
};

// A bar of n characters: the average fill, the span up to the peak, the partial mark at
// the peak, blanks after. Every count is kept within the bar.
std::string bar(int n, float averageDb, float peakDb, const barLook& look, const traceLevel* level);

// The last five (lower-half, upper-half) readings of one channel. While it fills, and
// then once a second, the average becomes the mean of the lower halves and the peak the
// largest upper half, both in dB.
class accumulator {
public:
    static constexpr int ringSize = 5;
    void clear();
    void add(float lower, float upper);
    float averageDb() const { return averageDb_; }
    float peakDb() const { return peakDb_; }

private:
    std::array<float, ringSize> lower_{};
    std::array<float, ringSize> upper_{};
    int next_ = 0;
    int fill_ = 0;
    cppTimer timer_{};
    float averageDb_ = 0.0f;
    float peakDb_ = 0.0f;
};

}  // namespace levelMeter
