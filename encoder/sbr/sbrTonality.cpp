// SBR tonality estimation by linear prediction per QMF band, the patch layout, and the
// frame's run of the detectors.
#include "encoder/sbr/sbrTonality.h"

#include "encoder/sbr/sbrBandTables.h"
#include "encoder/base/sbrStageAlloc.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <iterator>

namespace {

using cd = std::complex<double>;

// The term rij sums x[n - i] times the conjugate of x[n - j]. The diagonal terms are energies and
// therefore real; det belongs to the two-tap prediction system built from r11, r22 and r12.
struct covariance {
    double r00, r11, r22;
    cd r01, r02, r12;
    double det;
};

// x y* of two complex samples, written out: the library's product guards every call
// against infinities, which these finite sums never reach.
cd timesConjugate(double xRe, double xIm, double yRe, double yIm) {
    // For x = 1 + 2i and y = 3 + 4i this gives 11 + 2i.
    return {xRe * yRe + xIm * yIm, xIm * yRe - xRe * yIm};
}

// Covariance terms of bands 0 .. bands - 1 over length samples from slot first on, with
// two earlier samples. Slot after slot with the bands side by side, so that each row is
// read along; every band's sums still add their terms slot after slot.
void covariancesOf(float* const* re, float* const* im, int32_t first, int32_t bands, int32_t length,
                   covariance* out) {
    double r00[SBR_QMF_MAX_BANDS] = {}, r11[SBR_QMF_MAX_BANDS] = {}, r22[SBR_QMF_MAX_BANDS] = {};
    double r01Re[SBR_QMF_MAX_BANDS] = {}, r01Im[SBR_QMF_MAX_BANDS] = {};
    double r02Re[SBR_QMF_MAX_BANDS] = {}, r02Im[SBR_QMF_MAX_BANDS] = {};
    double r12Re[SBR_QMF_MAX_BANDS] = {}, r12Im[SBR_QMF_MAX_BANDS] = {};
    for (int32_t n = first; n < first + length; ++n) {
        const float* re0 = re[n];
        const float* im0 = im[n];
        // Reads reach back two slots, so first must be at least 2.
        const float* re1 = re[n - 1];
        const float* im1 = im[n - 1];
        const float* re2 = re[n - 2];
        const float* im2 = im[n - 2];
        for (int32_t k = 0; k < bands; ++k) {
            const double x0Re = re0[k], x0Im = im0[k];
            const double x1Re = re1[k], x1Im = im1[k];
            const double x2Re = re2[k], x2Im = im2[k];
            r00[k] += x0Re * x0Re + x0Im * x0Im;
            r11[k] += x1Re * x1Re + x1Im * x1Im;
            r22[k] += x2Re * x2Re + x2Im * x2Im;
            const cd p01 = timesConjugate(x0Re, x0Im, x1Re, x1Im);
            const cd p02 = timesConjugate(x0Re, x0Im, x2Re, x2Im);
            const cd p12 = timesConjugate(x1Re, x1Im, x2Re, x2Im);
            r01Re[k] += p01.real();
            r01Im[k] += p01.imag();
            r02Re[k] += p02.real();
            r02Im[k] += p02.imag();
            r12Re[k] += p12.real();
            r12Im[k] += p12.imag();
        }
    }
    for (int32_t k = 0; k < bands; ++k) {
        covariance& c = out[k];
        c = {r00[k], r11[k], r22[k], cd(r01Re[k], r01Im[k]), cd(r02Re[k], r02Im[k]), cd(r12Re[k], r12Im[k]), 0.0};
        // The factor just below 1 keeps det above zero when the two delayed signals are fully
        // correlated: with r11 = r22 = |r12| = 1 it is about 1e-6. A silent band still gives 0,
        // which the caller tests for.
        c.det = c.r11 * c.r22 - (r12Re[k] * r12Re[k] + r12Im[k] * r12Im[k]) * 0.9999990000010025;
    }
}

// The largest master border at or below u, within the table.
int32_t masterAtOrBelow(const int32_t* master, int32_t n, int32_t u) {
    // Below the table the result is master[0], which is then larger than u. Inside it, borders 5,
    // 8, 11 and u = 10 give 8.
    if (u <= master[0]) return master[0];
    if (u >= master[n]) return master[n];
    int32_t b = master[0];
    for (int32_t i = 0; i <= n && master[i] <= u; ++i) b = master[i];
    return b;
}

}  // namespace

const errorDescriptor* sbrTonalityCreate(std::unique_ptr<sbrTonality>* out, const sbrTonalitySetup& s) {
    out->reset();
    if (s.variant != 0 || s.bands > SBR_QMF_MAX_BANDS) return &genericError;
    std::unique_ptr<sbrTonality> t = zeroedRecord<sbrTonality>();
    if (!t) return &genericError;
    t->invfEnabled = s.invfEnabled;
    t->newBlocks = 2;
    t->covStart = 2;
    t->slotsPerBlock = s.slots / 2;
    // The first two slots of a block serve only as the past of the later ones. With 32 slots each
    // block has 16 and sums over 14.
    t->covLength = t->slotsPerBlock - t->covStart;
    t->transientReach = 4;
    // A span equal to the frame length gives 4 estimates, 2 kept from before and 2 new.
    t->estimateCount = static_cast<int32_t>(
        2.0f * (static_cast<float>(s.analysisSpan) / static_cast<float>(s.qmfFrameLength) + 1.0f));
    // Bounds the estimate rows and keeps historyBlocks from going negative.
    if (t->estimateCount > SBR_MAX_ESTIMATES || t->estimateCount < t->newBlocks) return &genericError;
    t->historyBlocks = t->estimateCount - 2;
    t->bands = s.bands;
    const sbrBandTables& tables = *s.tables;
    t->quotaBands = std::min(s.bands, tables.highTable[tables.highBands]);
    // sbrPatchLayout reads gap and firstOffset, so both must be set before it runs.
    t->gap = 0;
    t->firstOffset = 1;
    // For example 48000 Hz over 64 bands makes each 375 Hz wide.
    const float bandWidth = static_cast<float>(s.qmfRate) / (2.0f * static_cast<float>(s.bands));
    if (const errorDescriptor* e =
            sbrPatchLayout(t.get(), s.patchMode, tables.kx, tables.masterTable, tables.masterBands, bandWidth))
        return e;
    if (const errorDescriptor* e =
            sbrNoiseCreate(&t->noiseFloor, s.noiseFloorParam, tables.noiseTable, tables.noiseBandCount, s.noiseBands,
                           s.noiseFloorFactors, s.borderSlots, s.optionFlag, s.variant))
        return e;
    // Takes its borders from the noise estimator, which must therefore exist already.
    if (const errorDescriptor* e =
            sbrInvfCreate(&t->invf, 0, t->noiseFloor->noiseTable, t->noiseFloor->bandCount, s.optionFlag))
        return e;
    // Without compensation the pointer stays null, and sbrTonalityAnalyseFrame checks for that.
    if (s.harmonicCompensation) {
        if (const errorDescriptor* e = sbrHarmCreate(&t->harmonics, s.qmfFrameLength, s.qmfRate, tables.highBands,
                                                     t->estimateCount, t->historyBlocks, t->newBlocks, 0))
            return e;
    }
    *out = std::move(t);
    return nullptr;
}

const errorDescriptor* sbrPatchLayout(sbrTonality* t, int32_t patchMode, int32_t kx, const int32_t* master,
                                      int32_t n, float bandWidthHz) {
    const int32_t k0 = master[0];
    const int32_t k2 = master[n];
    const int32_t sourceLimit = patchMode == 1 ? kx : k0;
    const int32_t lead = patchMode == 1 ? 0 : kx - k0;
    // The 16 kHz goal as a rounded band index: 375 Hz bands give 43. The code below raises it to
    // the next master border.
    const int32_t goal = static_cast<int32_t>(16000.0f / bandWidthHz + 0.5f);
    int32_t g = k0;
    if (goal >= k2) {
        g = k2;
    } else if (goal > k0) {
        for (int32_t i = 0; i <= n; ++i) {
            if (master[i] >= goal) {
                g = master[i];
                break;
            }
        }
    }
    // A goal within three bands of the top is moved there, which avoids a tiny last patch.
    if (std::abs(k2 - g) <= 3) g = k2;

    // In either mode this sum equals kx, so patching starts right at the crossover. Outside mode 1
    // the first margin also grows by the distance from k0 to kx.
    int32_t target = lead + sourceLimit;
    int32_t margin = t->firstOffset + lead;
    t->patchCount = 0;
    while (target < k2) {
        if (t->patchCount == SBR_MAX_PATCHES) return &genericError;
        const int32_t targetStart = target;
        target += t->gap;
        int32_t width = g - target;
        // If the source range cannot cover the whole way to g, the patch ends on a master border
        // it can reach. With sourceLimit and target 20, margin 1 and g = 43, u is 38; if the
        // nearest border is 37, the width is 17.
        if (sourceLimit - margin <= width) {
            const int32_t u = sourceLimit + ((target - margin) & ~1);
            width = masterAtOrBelow(master, n, u) - target;
        }
        // A step that adds no band would never end the layout.
        if (width <= 0) return &genericError;
        // Rounding up to an even shift keeps source and target bands at the same parity and the
        // source end at or below sourceLimit. The width of 17 above gives a shift of 18: bands
        // 2..18 fill 20..36.
        const int32_t offset = (width + target - sourceLimit + 1) & ~1;
        sbrPatch& p = t->patch[t->patchCount++];
        p.sourceStart = target - offset;
        p.sourceEnd = p.sourceStart + width;
        p.targetStart = targetStart;
        p.targetStartAfterGap = target;
        p.sourceOffset = offset;
        p.width = width;
        target += width;
        // The lead applies to the first patch only.
        margin = t->firstOffset;
        // Once the goal is reached to within two bands, the remaining patches aim for the top
        // border.
        if (std::abs(target - g) <= 2) g = k2;
    }
    // A last patch under three bands is dropped unless it is the only one; its targets then keep
    // the source -1 set below.
    if (t->patchCount > 1 && t->patch[t->patchCount - 1].width < 3) --t->patchCount;
    if (t->patchCount == 0) return &genericError;

    int32_t* source = t->estimates.sourceBand;
    // -1 marks a band without a source, which the detectors test before using it as an index.
    // Bands below the first patch map to themselves.
    std::fill(source, source + SBR_QMF_MAX_BANDS, -1);
    for (int32_t k = 0; k < t->patch[0].targetStart && k < SBR_QMF_MAX_BANDS; ++k) source[k] = k;
    for (int32_t i = 0; i < t->patchCount; ++i) {
        const sbrPatch& p = t->patch[i];
        for (int32_t k = p.targetStart; k < p.targetStartAfterGap; ++k) source[k] = -1;
        for (int32_t j = 0; j < p.width && p.targetStartAfterGap + j < SBR_QMF_MAX_BANDS; ++j)
            source[p.targetStartAfterGap + j] = p.sourceStart + j;
    }
    return nullptr;
}

// Run it once per frame before sbrTonalityAnalyseFrame, whose detectors read the rows filled here.
void sbrTonalityCorrelate(sbrTonality* t, float* const* real, float* const* imag) {
    constexpr double eps = 9.313225746154785e-10;  // 2^-30
    sbrEstimates& est = t->estimates;
    // Older rows move down before the new ones are written: with 4 estimates, rows 2 and 3 become
    // 0 and 1.
    for (int32_t r = 0; r < t->historyBlocks; ++r) {
        std::memcpy(est.quota[r], est.quota[r + t->newBlocks], sizeof est.quota[r]);
        std::memcpy(est.sign[r], est.sign[r + t->newBlocks], sizeof est.sign[r]);
        est.blockEnergy[r] = est.blockEnergy[r + t->newBlocks];
    }
    // The energies are accumulated below, so last frame's sums must be cleared first.
    for (int32_t r = t->historyBlocks; r < t->estimateCount; ++r) est.blockEnergy[r] = 0.0f;
    std::fill(std::begin(est.bandMean), std::end(est.bandMean), 0.0f);

    for (int32_t i = 0; i < t->newBlocks; ++i) {
        const int32_t row = t->historyBlocks + i;
        // With 32 slots the blocks start at 2 and 18 and look back to 0 and 16, so neither needs
        // samples from another block.
        const int32_t first = i * t->slotsPerBlock + t->covStart;
        covariance terms[SBR_QMF_MAX_BANDS];
        const int32_t bands = std::min(t->quotaBands, SBR_QMF_MAX_BANDS);
        covariancesOf(real, imag, first, bands, t->covLength, terms);
        for (int32_t k = 0; k < bands; ++k) {
            const covariance& c = terms[k];
            // Least-squares prediction of x[n] as -(a0 x[n - 1] + a1 x[n - 2]). A zero determinant
            // drops the second tap, and a zero r11 the first.
            const cd a1 = c.det != 0.0 ? (c.r01 * c.r12 - c.r02 * c.r11) / c.det : cd(0.0, 0.0);
            const cd a0 = c.r11 != 0.0 ? -(c.r01 + a1 * std::conj(c.r12)) / c.r11 : cd(0.0, 0.0);
            if (c.r00 == 0.0) {
                est.quota[row][k] = 0.0f;
                est.sign[row][k] = 1;
            } else {
                // h is the share of the band's energy that the prediction explains, near 1 for a
                // steady tone.
                const double h = -(c.r02.real() * a1.real() + c.r02.imag() * a1.imag() + a0.real() * c.r01.real() +
                                   c.r01.imag() * a0.imag()) /
                                 (eps + c.r00);
                // The ratio of predictable to unpredictable energy: h = 0.5 gives about 1 and h =
                // 0.9 about 9. The small addend limits h = 1 to a million instead of dividing by
                // zero.
                est.quota[row][k] = static_cast<float>(h / (1.0 - h + 1e-6));
                const double rho = c.r11 != 0.0 ? std::clamp(c.r01.real() / c.r11, -1.0, 1.0) : 1.0;
                const bool even = k % 2 == 0;
                // Only the sign of rho matters, and its meaning flips with band parity: a negative
                // rho gives 1 in an even band and -1 in an odd one.
                est.sign[row][k] = rho < 0.0 ? (even ? 1 : -1) : (even ? -1 : 1);
            }
            est.blockEnergy[row] += static_cast<float>(c.r00);
            est.bandMean[k] += static_cast<float>(c.r00);
        }
    }
    for (float& m : est.bandMean) m /= static_cast<float>(t->newBlocks);
}

int32_t sbrTonalityFrameFlag(sbrTonality* t, int32_t transientPosition, int32_t transientFlag, int32_t lastBorder) {
    // With a reach of 4 and a last border of 16, a transient at 11 is flagged now, while one at 12
    // waits for the next frame.
    const bool beyondGrid = transientPosition + t->transientReach >= lastBorder;
    // A deferred transient flags this frame whatever it contains; another late one here sets the
    // pending state again.
    if (t->transientPending) {
        t->transientPending = transientFlag && beyondGrid ? 1 : 0;
        return 1;
    }
    if (!transientFlag) return 0;
    if (beyondGrid) {
        t->transientPending = 1;
        return 0;
    }
    return 1;
}

void sbrTonalityAnalyseFrame(sbrTonality* t, int32_t* invfMode, float* noiseLevels, int32_t* sinePresent,
                             int32_t* sineFlags, int32_t* compensation, const sbrFrameInfo* info,
                             int32_t transientPosition, int32_t transientFlag, const int32_t* highTable,
                             int32_t highBands, int32_t harmonicsMode) {
    // Evaluate this once per frame, since the call changes the pending state; both detectors share
    // the result.
    const int32_t frameFlag =
        sbrTonalityFrameFlag(t, transientPosition, transientFlag, info->borders[info->envelopes]);
    // When disabled, invfMode keeps the caller's values, and the noise estimate below still reads
    // them.
    if (t->invfEnabled)
        sbrInvfDetect(t->invf.get(), &t->estimates, t->invfStart, t->invfStart + t->newBlocks, t->bands, frameFlag,
                      invfMode);
    if (harmonicsMode == 2 && t->harmonics) {
        sbrHarmDetect(t->harmonics.get(), &t->estimates, info, transientPosition, transientFlag, sinePresent, sineFlags,
                      highTable, highBands, t->bands, compensation);
    } else {
        *sinePresent = 0;
        std::fill(sineFlags, sineFlags + highBands, 0);
    }
    // Comes last because it depends on the inverse-filtering levels and on sinePresent, which both
    // branches above must have settled.
    sbrNoiseEstimate(t->noiseFloor.get(), info, noiseLevels, &t->estimates, *sinePresent, t->noiseStart, t->bands,
                     frameFlag, invfMode);
}
