// Level accumulators and bars of the level screens.
#include "ui/levelMeter.h"

#include <algorithm>
#include <cmath>

#include "services/trace.h"

namespace levelMeter {
namespace {

// A reading that cannot be a power (negative, NaN, infinite) counts as silence.
float usable(float reading) { return std::isfinite(reading) && reading > 0.0f ? reading : 0.0f; }

}  // namespace

// A reading of 0.001 gives -30 dB, and 1e-12 would give -120 but is raised to a floor of -99.
// There is no upper limit: a reading of 10 gives +10 dB.
float readingDb(float reading, float floorDb) {
    const float power = usable(reading);
    if (power <= 0.0f) return floorDb;
    return std::max(floorDb, 10.0f * std::log10(power));
}

// Maps -60 to 0 dB evenly onto n cells. With n 20, average -30, peak -14 and ten marks: 10 average
// cells, peak position 15.33, so 5 span cells, then marks[3] and 4 blanks.
std::string bar(int n, float averageDb, float peakDb, const barLook& look, const traceLevel* level) {
    n = std::max(0, n);
    // NaN would pass through clamp, and converting it to int is undefined.
    const float average = std::isfinite(averageDb) ? std::clamp(averageDb, barFloorDb, 0.0f) : barFloorDb;
    const float peak = std::isfinite(peakDb) ? std::clamp(peakDb, barFloorDb, 0.0f) : barFloorDb;
    const int marks = std::clamp(look.partialMarks, 1, barLook::maxMarks);
    const int averageChars = std::clamp(static_cast<int>(static_cast<float>(n) * (60.0f + average) / 60.0f), 0, n);
    const float peakPosition = static_cast<float>(n) * (60.0f + peak) / 60.0f;
    const int peakChars = std::clamp(static_cast<int>(peakPosition), 0, n);
    const int partChar =
        std::clamp(static_cast<int>((peakPosition - static_cast<float>(peakChars)) * static_cast<float>(marks)), 0,
                   marks - 1);
    QM_TRACE(level, 3, "maxChar=%i  aveVal=%4.2f  peakVal=%4.2f\naveChars=%i ", n, static_cast<double>(average),
             static_cast<double>(peak), averageChars);
    QM_TRACE(level, 3, "  peakChars=%i  partChar=%i\n", peakChars, partChar);

    std::string text(static_cast<size_t>(n), ' ');
    std::fill_n(text.begin(), averageChars, look.average);
    for (int i = averageChars; i < peakChars; ++i) text[static_cast<size_t>(i)] = look.span;
    // A peak of 0 dB fills all n cells and leaves none for the mark.
    if (peakChars < n) text[static_cast<size_t>(peakChars)] = look.marks[static_cast<size_t>(partChar)];
    return text;
}

void accumulator::clear() {
    lower_.fill(0.0f);
    upper_.fill(0.0f);
    next_ = fill_ = 0;
    averageDb_ = peakDb_ = 0.0f;
    tmrStart(&timer_, 1.0f);
}

// Each of the first five readings recomputes the results; later ones are stored, but recompute
// only once the timer has expired.
void accumulator::add(float lower, float upper) {
    lower_[static_cast<size_t>(next_)] = usable(lower);
    upper_[static_cast<size_t>(next_)] = usable(upper);
    next_ = (next_ + 1) % ringSize;
    // Tested before the increment, so the fifth reading still counts as filling.
    const bool filling = fill_ < ringSize;
    if (filling) ++fill_;
    if (!filling && !tmrExpired(&timer_)) return;
    if (!filling) tmrStart(&timer_, 1.0f);
    float sum = 0.0f;
    float largest = 0.0f;
    for (int i = 0; i < fill_; ++i) {
        sum += lower_[static_cast<size_t>(i)];
        largest = std::max(largest, upper_[static_cast<size_t>(i)]);
    }
    // The mean is taken of powers, not of dB: 0.1 and 0.001 average 0.0505, about -13 dB rather
    // than -20. fill_ is at least 1 here.
    averageDb_ = readingDb(sum / static_cast<float>(fill_), accumulatorFloorDb);
    peakDb_ = readingDb(largest, accumulatorFloorDb);
}

}  // namespace levelMeter
