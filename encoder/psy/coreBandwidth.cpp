// The core stream's bandwidth following the perceptual entropy.
#include "encoder/psy/coreBandwidth.h"

#include <algorithm>
#include <cmath>

namespace {

struct bandwidthParameters {
    int32_t minRate;
    int32_t maxRate;
    int32_t channels;
    float maxBandwidth;
    int32_t stepUp;
    int32_t stepDown;
    float peCentre;
    float peSpan;
};

// The rate ranges are inclusive at both ends and adjoin at 19000/19001, so at most one row
// matches.
constexpr bandwidthParameters parameterRows[] = {
    {16001, 19000, 1, 6000.0f, 4, 4, 3500.0f, 900.0f},
    {19001, 21000, 1, 6750.0f, 5, 5, 3700.0f, 500.0f},
};

int32_t shortLineOf(float bandwidth, float sampleRate) {
    return static_cast<int32_t>(2.0f * bandwidth * 128.0f / sampleRate);
}

}  // namespace

int32_t coreBandwidthInit(coreBandwidthControl* control, int32_t sampleRate, int32_t bitRate, int32_t channels,
                          float minBandwidth, const float* allowedBandwidths, const int32_t* allowedCount) {
    const bandwidthParameters* row = nullptr;
    for (const bandwidthParameters& candidate : parameterRows) {
        if (bitRate >= candidate.minRate && bitRate <= candidate.maxRate && channels == candidate.channels) {
            row = &candidate;
        }
    }
    if (row == nullptr) {
        return 1;
    }
    if (allowedBandwidths == nullptr || allowedCount == nullptr) {
        return 2;
    }
    if (*allowedCount < 1) {
        return 3;
    }
    const float rate = static_cast<float>(sampleRate);
    const int32_t lo = shortLineOf(minBandwidth, rate);
    const int32_t hi0 = shortLineOf(row->maxBandwidth, rate);
    // Together with the offset this gives a falling line: target = offset - slope * entropy. At
    // peCentre it yields the middle of lo and hi0, half a peSpan below that hi0, and half a peSpan
    // above it lo.
    control->slope = static_cast<float>(hi0 - lo) / row->peSpan;
    control->offset = control->slope * row->peCentre + static_cast<float>(lo + hi0) / 2.0f;
    // Capping at rate / 2.1 keeps the line at 121 or below, short of the 128 available.
    control->minLine = shortLineOf(std::min(minBandwidth, rate / 2.1f), rate);
    control->maxLine = shortLineOf(std::min(row->maxBandwidth, rate / 2.1f), rate);
    // Start in the middle of the range; the first update takes this line whatever the entropy is.
    control->pendingLine = control->minLine + (control->maxLine - control->minLine) / 2;
    control->stepUp = row->stepUp;
    control->stepDown = row->stepDown;
    control->lineWidth = rate * 0.5f / 128.0f;
    control->chosenBandwidth = 0.0f;
    // Both pointers are kept, not the data, so the table and its count must outlive the control.
    // The count is read again at each update.
    control->allowedBandwidths = allowedBandwidths;
    control->allowedCount = allowedCount;
    return 0;
}

void coreBandwidthUpdate(coreBandwidthControl* control, float peSmoothed, int32_t factor, int32_t allOnlyLong,
                         int32_t* longLine, int32_t* shortLine) {
    // *shortLine is input as well as output: it brings in the line in use, against which the step
    // limits are measured.
    int32_t target = *shortLine;
    if (control->pendingLine != 0) {
        target = control->pendingLine;
        control->pendingLine = 0;
    } else {
        // When the flag is 0 the entropy is ignored and the current line is kept, subject to the
        // clamp below.
        if (allOnlyLong != 0) {
            target = static_cast<int32_t>(control->offset - control->slope * peSmoothed);
        }
        // Small moves are not worth a change of bandwidth.
        if ((target < *shortLine && *shortLine - target <= control->stepDown) ||
            (target > *shortLine && target - *shortLine <= control->stepUp)) {
            target = *shortLine;
        }
        target = std::min(std::max(target, control->minLine), control->maxLine);
    }
    const float wanted = static_cast<float>(target) * control->lineWidth;
    const float* allowed = control->allowedBandwidths;
    // Walks to the nearest allowed bandwidth and stops as soon as the next entry is farther away,
    // which needs an ascending table. On a tie the wider bandwidth wins.
    int32_t i = 0;
    while (i + 1 < *control->allowedCount && std::fabs(wanted - allowed[i + 1]) <= std::fabs(wanted - allowed[i])) {
        ++i;
    }
    control->chosenBandwidth = allowed[i];
    *shortLine = static_cast<int32_t>(control->chosenBandwidth / control->lineWidth + 0.5f);
    *longLine = factor * *shortLine;
}
