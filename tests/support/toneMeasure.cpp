// Measures a tone by its rising zero crossings and its RMS level.
#include "toneMeasure.h"

#include <algorithm>
#include <cmath>

toneMeasure measureTone(const std::vector<float>& x, double rate, size_t first, size_t count) {
    toneMeasure tone;
    const size_t end = std::min(x.size(), first + count);
    if (end <= first) return tone;
    double energy = 0.0, largest = 0.0;
    for (size_t i = first; i < end; ++i) {
        energy += static_cast<double>(x[i]) * x[i];
        largest = std::max(largest, std::fabs(static_cast<double>(x[i])));
    }
    tone.peak = std::sqrt(2.0 * energy / static_cast<double>(end - first));
    // A crossing counts once the wave has been well below zero since the last one, so
    // that noise about a crossing does not count it twice.
    const double armedBelow = -0.5 * largest;
    double firstCrossing = -1.0, lastCrossing = -1.0;
    int periods = -1;
    bool armed = false;
    for (size_t i = first + 1; i < end; ++i) {
        if (x[i - 1] < armedBelow) armed = true;
        if (!armed || !(x[i - 1] < 0.0f && x[i] >= 0.0f)) continue;
        const double at = static_cast<double>(i - 1) + x[i - 1] / (static_cast<double>(x[i - 1]) - x[i]);
        if (firstCrossing < 0.0) firstCrossing = at;
        lastCrossing = at;
        ++periods;
        armed = false;
    }
    if (periods > 0) tone.hz = periods * rate / (lastCrossing - firstCrossing);
    return tone;
}
