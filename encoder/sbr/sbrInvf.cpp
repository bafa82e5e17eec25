// SBR inverse-filtering decision with hysteresis between the tonality regions.
#include "encoder/sbr/sbrInvf.h"

#include "encoder/base/sbrStageAlloc.h"

#include <algorithm>
#include <cmath>

namespace {

// Patched 12 dB is region 2 and high band 1 dB is region 1, so matrix[2][1] gives 2 before the
// energy offset.
constexpr sbrInvfParams regularSet = {
    {1.0f, 10.0f, 14.0f, 19.0f},
    {0.0f, 3.0f, 7.0f, 10.0f},
    {-20.0f, -15.0f, -10.0f, -5.0f},
    1.0f,
    {{2, 1, 0, 0, 0}, {2, 1, 0, 0, 0}, {3, 2, 1, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}},
    {{1, 1, 1, 0, 0}, {1, 1, 1, 0, 0}, {3, 2, 2, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}},
    {-4, -3, -2, -1, 0},
};

// Thresholds and offsets equal the regular set; only the matrices differ. Both matrices are the
// same here, so frameFlag does not change the level with this set.
constexpr sbrInvfParams alternativeSet = {
    {1.0f, 10.0f, 14.0f, 19.0f},
    {0.0f, 3.0f, 7.0f, 10.0f},
    {-20.0f, -15.0f, -10.0f, -5.0f},
    1.0f,
    {{2, 2, 1, 0, 0}, {2, 2, 1, 0, 0}, {3, 2, 2, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}},
    {{2, 2, 1, 0, 0}, {2, 2, 1, 0, 0}, {3, 2, 2, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}},
    {-4, -3, -2, -1, 0},
};

// The weights add up to 1, so a steady value passes unchanged, while a sudden change shows up by
// half in its first frame.
constexpr float SMOOTHING[SBR_INVF_HISTORY] = {0.125f, 0.375f, 0.5f};  // oldest first
// Applied to a natural logarithm this is 3 log2(x): three per doubling, just under the exact
// 3.0103 dB.
constexpr float TEN_LOG10_OF_LN = 4.3280850648880005f;                 // 3 x 1.442695
// Half the factor above, so energy moves by 1.5 per doubling and energyThresholds must be read on
// that scale.
constexpr float FIVE_LOG10_OF_LN = 2.1640425324440002f;

// The thresholds moved by the hysteresis around the previous region.
void withHysteresis(const float* base, float hysteresis, int32_t previous, float* out) {
    std::copy(base, base + SBR_INVF_THRESHOLDS, out);
    // Region r lies between base[r - 1] and base[r]. Both borders move outwards, so leaving takes
    // an extra step: from region 2 the limits 10 and 14 become 9 and 15. The end regions have one
    // border, hence the two tests.
    if (previous < SBR_INVF_THRESHOLDS) out[previous] += hysteresis;
    if (previous > 0) out[previous - 1] -= hysteresis;
}

// The mean of the largest min(count, n) values.
float peakOf(float* values, int32_t n, int32_t count) {
    // Sorts the caller's array in place; sbrInvfDetect relies on that order afterwards.
    std::sort(values, values + n);
    const int32_t m = std::min(count, n);
    float sum = 0.0f;
    for (int32_t i = n - m; i < n; ++i) sum += values[i];
    return m > 0 ? sum / static_cast<float>(m) : 0.0f;
}

}  // namespace

// The thresholds must ascend, since the search stops at the first one above x. A value equal to a
// threshold belongs to the region above it: 10 among 1, 10, 14, 19 gives 2.
int32_t sbrInvfRegion(float x, const float* thresholds, int32_t n) {
    int32_t region = 0;
    while (region < n && x >= thresholds[region]) ++region;
    return region;
}

const errorDescriptor* sbrInvfCreate(std::unique_ptr<sbrInvfDetector>* out, int32_t variant, const int32_t* noiseTable,
                                     int32_t noiseBandCount, int32_t alternative) {
    out->reset();
    // Ten bands is what the detector's arrays hold, with an eleventh entry for the closing border.
    // On failure out stays empty.
    if (variant != 0 || noiseBandCount < 1 || noiseBandCount > 10) return &genericError;
    std::unique_ptr<sbrInvfDetector> d = zeroedRecord<sbrInvfDetector>();
    if (!d) return &genericError;
    d->params = alternative ? &alternativeSet : &regularSet;
    std::copy(noiseTable, noiseTable + noiseBandCount + 1, d->noiseTable);
    d->noiseBandCount = noiseBandCount;
    // With one value the peak is simply the largest in the band.
    d->peakCount = 1;
    *out = std::move(d);
    return nullptr;
}

// Call it once per frame, because each call shifts the history and replaces the previous regions.
// The range must not be empty, as its length is a divisor.
void sbrInvfDetect(sbrInvfDetector* d, const sbrEstimates* est, int32_t first, int32_t end, int32_t stopBand,
                   int32_t frameFlag, int32_t* levels) {
    const sbrInvfParams& p = *d->params;
    const float count = static_cast<float>(end - first);
    for (int32_t i = 0; i < d->noiseBandCount; ++i) {
        const int32_t s = d->noiseTable[i];
        // A band with fewer than two QMF bands below stopBand is not measured: it takes the level
        // of the band below, or 2 if it is the first. Its history and regions stay as they were.
        if (s >= stopBand - 1) {
            levels[i] = i == 0 ? 2 : levels[i - 1];
            continue;
        }
        const int32_t e = std::min(d->noiseTable[i + 1], stopBand);
        float high[SBR_QMF_MAX_BANDS];
        float patched[SBR_QMF_MAX_BANDS];
        const int32_t width = e - s;
        float meanHigh = 0.0f;
        float meanPatched = 0.0f;
        for (int32_t k = s; k < e; ++k) {
            float h = 0.0f;
            float g = 0.0f;
            for (int32_t n = first; n < end; ++n) {
                h += est->quota[n][k];
                // A band without a source adds nothing but still counts in the mean, which lowers
                // the patched tonality.
                if (est->sourceBand[k] >= 0) g += est->quota[n][est->sourceBand[k]];
            }
            high[k - s] = h / count;
            patched[k - s] = g / count;
            meanHigh += high[k - s];
            meanPatched += patched[k - s];
        }
        meanHigh /= static_cast<float>(width);
        meanPatched /= static_cast<float>(width);
        float energy = 0.0f;
        for (int32_t n = first; n < end; ++n) energy += est->blockEnergy[n];
        sbrInvfBand& b = d->band[i];
        b.meanEnergy = energy / count;
        const float peakHigh = peakOf(high, width, d->peakCount);
        const float peakPatched = peakOf(patched, width, d->peakCount);
        // The last element is the largest only because peakOf has just sorted the array.
        b.largestHigh = high[width - 1];
        b.largestPatched = patched[width - 1];
        const float fresh[4] = {meanHigh, meanPatched, peakHigh, peakPatched};
        for (int32_t h = 0; h < 4; ++h) {
            b.history[h][0] = b.history[h][1];
            b.history[h][1] = b.history[h][2];
            b.history[h][2] = fresh[h];
            b.smoothed[h] = 0.0f;
            for (int32_t j = 0; j < SBR_INVF_HISTORY; ++j) b.smoothed[h] += SMOOTHING[j] * b.history[h][j];
        }
        // The small addend keeps the logarithm finite: zero tonality comes out near -120 dB, in
        // region 0.
        const float highDb = std::log(b.smoothed[0] + 1e-12f) * TEN_LOG10_OF_LN;
        const float patchedDb = std::log(b.smoothed[1] + 1e-12f) * TEN_LOG10_OF_LN;
        const float energyDb = std::log(b.meanEnergy + 9.313225746154785e-22f) * FIVE_LOG10_OF_LN;
        float patchedThresholds[SBR_INVF_THRESHOLDS];
        float highThresholds[SBR_INVF_THRESHOLDS];
        // Uses the regions of the last measured frame, so this must come before they are
        // overwritten below.
        withHysteresis(p.patchedThresholds, p.hysteresis, d->prevPatchedRegion[i], patchedThresholds);
        withHysteresis(p.highThresholds, p.hysteresis, d->prevHighRegion[i], highThresholds);
        const int32_t patchedRegion = sbrInvfRegion(patchedDb, patchedThresholds, SBR_INVF_THRESHOLDS);
        const int32_t highRegion = sbrInvfRegion(highDb, highThresholds, SBR_INVF_THRESHOLDS);
        const int32_t energyRegion = sbrInvfRegion(energyDb, p.energyThresholds, SBR_INVF_THRESHOLDS);
        d->prevPatchedRegion[i] = patchedRegion;
        d->prevHighRegion[i] = highRegion;
        const int32_t(*matrix)[5] = frameFlag ? p.transientMatrix : p.matrix;
        // Quiet bands need less whitening. An energy of -12 falls in region 2 with offset -2, so a
        // matrix value of 3 becomes 1, and a value of 1 is held at 0.
        levels[i] = std::max(0, matrix[patchedRegion][highRegion] + p.energyOffsets[energyRegion]);
    }
}
