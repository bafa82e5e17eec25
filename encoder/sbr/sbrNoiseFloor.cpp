// SBR noise-floor estimation from the tonality of the high band and of its patched copy,
// smoothed over four frames.
#include "encoder/sbr/sbrNoiseFloor.h"

#include "encoder/base/sbrStageAlloc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The weights add up to 1 within rounding, so a constant level survives the smoothing.
constexpr float SMOOTHING[SBR_NOISE_HISTORY] = {0.0585786f, 0.2f, 0.341421f, 0.4f};  // oldest first
constexpr float SILENT_QUOTA = 0.000976562f;
constexpr float SILENT_STAND_IN = 101.593666f;

// The level of one noise band over the estimates [first, end) before smoothing.
float bandLevel(const sbrNoiseFloorEstimator* n, const sbrEstimates* est, int32_t first, int32_t end, int32_t s,
                int32_t e, int32_t addHarmonic, int32_t invfLevel, int32_t band) {
    float h = 0.0f;
    float g = 0.0f;
    const float count = static_cast<float>(end - first);
    for (int32_t k = s; k < e; ++k) {
        float high = 0.0f;
        float patched = 0.0f;
        for (int32_t i = first; i < end; ++i) {
            high += est->quota[i][k];
            if (est->sourceBand[k] >= 0) patched += est->quota[i][est->sourceBand[k]];
        }
        high /= count;
        patched /= count;
        // With added sines the strongest QMF band sets the tonality, since a mean would dilute a
        // single tone across the band.
        if (addHarmonic) {
            h = std::max(h, high);
            g = std::max(g, patched);
        } else {
            h += high;
            g += patched;
        }
    }
    if (!addHarmonic && e > s) {
        h /= static_cast<float>(e - s);
        g /= static_cast<float>(e - s);
    }
    // When both tonalities are negligible the band is treated as strongly tonal, which keeps noise
    // low: the level starts from 1 / 101.59, not from 1.
    if (h < SILENT_QUOTA && g < SILENT_QUOTA) h = g = SILENT_STAND_IN;
    // The floor of 1 avoids dividing by zero and keeps 1 / h at 1 or less.
    h = std::max(h, 1.0f);
    g = std::max(g, 1.0f);
    // A patch more tonal than the original calls for extra noise, but only above the
    // inverse-filtering threshold. With weight 0.25, g = 40 and h = 4 this gives 2.5, hence a
    // level of 0.625 before the band factor.
    const float l = addHarmonic || invfLevel <= n->invfThreshold ? 1.0f : std::max(1.0f, n->weight * g / h);
    float level = l / h;
    if (!addHarmonic) level *= n->bandFactors[band];
    return std::min(level, n->levelLimit);
}

}  // namespace

const errorDescriptor* sbrNoiseCreate(std::unique_ptr<sbrNoiseFloorEstimator>* out, int32_t levelExponent,
                                      const int32_t* noiseTable, int32_t bandCount, int32_t bandsPerOctave,
                                      const int32_t factorExponents[5], int32_t slotsPerFrame, int32_t optionFlag,
                                      int32_t variant) {
    out->reset();
    // The limit of five matches bandFactors, which bandLevel indexes by noise band.
    if (variant != 0 || bandCount < 1 || bandCount > 5) return &genericError;
    std::unique_ptr<sbrNoiseFloorEstimator> n = zeroedRecord<sbrNoiseFloorEstimator>();
    if (!n) return &genericError;
    std::copy(noiseTable, noiseTable + bandCount + 1, n->noiseTable);
    n->bandCount = bandCount;
    n->bandsPerOctave = bandsPerOctave;
    // Exponents count in thirds of an octave: 3 doubles, 0 leaves 1 and -3 halves.
    n->levelLimit = std::exp2(static_cast<float>(levelExponent) / 3.0f);
    n->weight = optionFlag ? 1.0f : 0.25f;
    n->invfThreshold = optionFlag ? 1 : 2;
    n->slotsPerFrame = slotsPerFrame;
    for (int32_t i = 0; i < 5; ++i) n->bandFactors[i] = std::exp2(static_cast<float>(factorExponents[i]) / 3.0f);
    *out = std::move(n);
    return nullptr;
}

// invfLevels must be filled beforehand, as each measured band reads its entry. The history
// advances once per noise envelope, so a frame with two envelopes moves it two steps.
void sbrNoiseEstimate(sbrNoiseFloorEstimator* n, const sbrFrameInfo* info, float* levels, const sbrEstimates* est,
                      int32_t addHarmonic, int32_t firstEstimate, int32_t stopBand, int32_t frameFlag,
                      const int32_t* invfLevels) {
    const int32_t envelopes = info->noiseEnvelopes;
    for (int32_t env = 0; env < envelopes; ++env) {
        // A single noise envelope averages two estimates; otherwise each envelope has one estimate
        // of its own.
        const int32_t first = envelopes == 1 ? firstEstimate : firstEstimate + env;
        const int32_t end = envelopes == 1 ? firstEstimate + 2 : first + 1;
        float fresh[10] = {};
        for (int32_t i = 0; i < n->bandCount; ++i) {
            const int32_t s = n->noiseTable[i];
            // A band with too little room below stopBand repeats the fresh level of the band
            // beneath it.
            if (s >= stopBand - 1) {
                fresh[i] = i == 0 ? 0.0f : fresh[i - 1];
                continue;
            }
            const int32_t e = std::min(n->noiseTable[i + 1], stopBand);
            fresh[i] = bandLevel(n, est, first, end, s, e, addHarmonic, invfLevels[i], i);
        }
        // A flagged frame fills the whole history, so levels from before the transient do not leak
        // into the smoothed result.
        if (frameFlag) {
            for (auto& row : n->history) std::memcpy(row, fresh, sizeof fresh);
        } else {
            // Rows move from the oldest up, so each is copied before it is overwritten.
            for (int32_t r = 0; r + 1 < SBR_NOISE_HISTORY; ++r) std::memcpy(n->history[r], n->history[r + 1], sizeof fresh);
            std::memcpy(n->history[SBR_NOISE_HISTORY - 1], fresh, sizeof fresh);
        }
        for (int32_t i = 0; i < n->bandCount; ++i) {
            float level = 0.0f;
            for (int32_t r = 0; r < SBR_NOISE_HISTORY; ++r) level += SMOOTHING[r] * n->history[r][i];
            // The scale is inverted, larger values meaning less noise: level 1 gives 6 and level
            // 0.25 gives 8.
            levels[env * n->bandCount + i] = 6.0f - std::log2(level);
        }
    }
}
