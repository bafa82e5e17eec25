// SBR high-band generation; see the header.
#include "decoder/sbr/sbrHfGenerator.h"

#include "decoder/sbr/sbrChirpTable.h"

#include <algorithm>
#include <complex>
#include <new>

namespace {

// Fills the bands above the crossover by copying low QMF bands upward in patches, flattening them
// on the way with a second-order linear predictor. resetSbrHfGenerator plans the patches and picks
// a row of chirp factors; generateSbrHighBand then runs once per frame, in order, since it carries
// state over: the last two slots of the low bands, the smoothed chirp factors and the previous
// filter modes. A chirp factor sets how strongly the predictor acts in a noise band, with zero
// meaning a plain copy. The slot pointers must also be valid at indices -2 and -1.
constexpr SbrErrorRecord hfGeneratorError{"sbrHfGenerator.cpp", 0, "genericError", "generic Error"};
constexpr float PREDICTOR_FLOOR = 1e-38f;
constexpr float CHIRP_FLOOR = 0.015625f;
constexpr float CHIRP_CEILING = 0.99609375f;
// The covariance spans the frame's slots and the six more that the HF offset and the
// grid's reach into the next frame add.
constexpr int32_t COVARIANCE_EXTRA_SLOTS = 6;

using cfloat = std::complex<float>;

int32_t roundDownToEven(int32_t x) { return x & ~1; }

// The largest master border not above b, clamped to the table's ends.
int32_t masterBorderAtOrBelow(const int32_t* master, int32_t masterBands, int32_t b) {
    if (b <= master[0]) return master[0];
    if (b >= master[masterBands]) return master[masterBands];
    int32_t i = masterBands;
    while (master[i] > b) --i;
    return master[i];
}

// The chirp factor after smoothing against the previous frame's.
float smoothChirp(float fresh, float old) {
    // Rising factors follow faster than falling ones. From 0.9 with fresh values of 0 the result
    // runs 0.225, 0.056 and then 0, since 0.014 is below the floor.
    const float smoothed = fresh < old ? 0.75f * fresh + 0.25f * old : 0.90625f * fresh + 0.09375f * old;
    if (smoothed < CHIRP_FLOOR) return 0.0f;
    return std::min(smoothed, CHIRP_CEILING);
}

// The order-2 predictor of one low band over the covariance slots; zero when the band
// gives no stable one.
struct Predictor {
    cfloat alpha0;
    cfloat alpha1;
};

Predictor predictorOf(float** re, float** im, int32_t k, int32_t covarianceSlots) {
    cfloat phi01 = 0.0f, phi02 = 0.0f, phi12 = 0.0f;
    float phi11 = 0.0f, phi22 = 0.0f;
    cfloat x2{re[-2][k], im[-2][k]};
    cfloat x1{re[-1][k], im[-1][k]};
    for (int32_t n = 0; n < covarianceSlots; ++n) {
        const cfloat x0{re[n][k], im[n][k]};
        phi01 += x0 * std::conj(x1);
        phi02 += x0 * std::conj(x2);
        phi12 += x1 * std::conj(x2);
        phi11 += std::norm(x1);
        phi22 += std::norm(x2);
        x2 = x1;
        x1 = x0;
    }
    Predictor p{};
    // The factor just under 1 keeps the determinant positive for a band that is perfectly
    // predictable, such as a single steady sinusoid. A silent band falls below the floor and keeps
    // zero coefficients.
    const float determinant = phi11 * phi22 - 0.999999f * std::norm(phi12);
    if (determinant >= PREDICTOR_FLOOR) p.alpha1 = (phi01 * phi12 - phi02 * phi11) / determinant;
    // Uses alpha1, so it has to come second.
    if (phi11 >= PREDICTOR_FLOOR) p.alpha0 = -(phi01 + p.alpha1 * std::conj(phi12)) / phi11;
    // std::norm is the squared magnitude: a coefficient of magnitude 4 or more discards both.
    if (std::norm(p.alpha0) >= 16.0f || std::norm(p.alpha1) >= 16.0f) p = Predictor{};
    return p;
}

}  // namespace

int32_t buildSbrPatches(const int32_t* master, int32_t masterBands, int32_t sourceOffset, int32_t base,
                        int32_t k2, int32_t goalSb, int32_t baseOffset, SbrPatch* patches) {
    int32_t sb = master[masterBands];
    if (goalSb <= master[0]) {
        sb = master[0];
    } else if (goalSb < master[masterBands]) {
        int32_t i = 0;
        while (master[i] < goalSb) ++i;
        sb = master[i];
    }
    // usb is the next target band to fill, sb the border this patch aims for and lim the lowest
    // source band it may use.
    int32_t usb = base + baseOffset;
    int32_t lim = sourceOffset + baseOffset;
    int32_t count = 0;
    bool stalled = false;
    while (usb < k2) {
        if (count == SBR_MAX_PATCHES) return -1;
        int32_t n = sb - usb;
        // The source range from lim to base is too short for the whole way to sb. Ending at b or
        // below keeps usb - shift from dropping under lim, and the patch is cut back to a master
        // border.
        if (sb - usb >= base - lim) {
            const int32_t b = base + roundDownToEven(usb - lim);
            n = masterBorderAtOrBelow(master, masterBands, b) - usb;
        }
        // The smallest even shift that keeps the source end at or below base. With base 10, usb 20
        // and n 5 it is 16, so bands 4 to 8 feed 20 to 24. Sources therefore stay below the
        // generated bands.
        const int32_t shift = roundDownToEven(usb + n - base + 1);
        if (n > 0) {
            patches[count++] = SbrPatch{usb - shift, usb - shift + n, usb, shift, n};
            usb += n;
            stalled = false;
        } else if (stalled) {
            // The step after a stalled one starts from the same state: it would repeat for ever.
            return -1;
        } else {
            // One empty step is allowed because lim and sb may still change below and let the next
            // one succeed.
            stalled = true;
        }
        lim = sourceOffset;
        if (sb - usb <= 2) sb = k2;
    }
    // A last patch of one or two bands is dropped, so the patches may end short of k2.
    if (count >= 2 && patches[count - 1].bands <= 2) --count;
    return count > 6 ? -1 : count;
}

// Mode 1 and the step back to mode 0 depend on the previous mode. With modeWord 0, modes 0, 1, 1,
// 0, 0 pick entries 0, 1, 2, 1, 0 if the mode before them was 0. A positive override wins over
// everything.
float sbrChirpFactor(int32_t mode, int32_t previousMode, const SbrChirpRow& row, float override, int32_t modeWord) {
    if (override > 0.0f) return override;
    switch (mode) {
        case 1: return modeWord != 0 || previousMode != 0 ? row.values[2] : row.values[1];
        case 2: return row.values[3];
        case 3: return row.values[4];
        default: return previousMode == 1 ? row.values[1] : row.values[0];
    }
}

const SbrErrorRecord* resetSbrHfGenerator(SbrHfGenerator* g, int32_t coupling, int32_t kx, const int32_t* master,
                                          int32_t masterBands, const int32_t* noise, int32_t noiseBands,
                                          int32_t outputRate) {
    if (g->sourceOffset <= 0) g->sourceOffset = 1;
    const int32_t k0 = master[0];
    const int32_t k2 = master[masterBands];
    if (k0 - g->sourceOffset <= 3) return &hfGeneratorError;
    // Either way the first patch starts at kx; the choice is whether sources may reach up to kx or
    // only to k0.
    const int32_t base = coupling == 1 ? kx : k0;
    const int32_t baseOffset = coupling == 1 ? 0 : kx - k0;
    const auto goalSb = static_cast<int32_t>(2048000.0 / outputRate + 0.5);
    const int32_t count =
        buildSbrPatches(master, masterBands, g->sourceOffset, base, k2, goalSb, baseOffset, g->patches);
    if (count <= 0) return &hfGeneratorError;
    g->patchCount = count;
    g->lowestSource = 32468;
    g->highestSourceEnd = 0;
    g->highestTargetEnd = 0;
    for (int32_t p = 0; p < count; ++p) {
        const SbrPatch& patch = g->patches[p];
        g->lowestSource = std::min(g->lowestSource, patch.sourceStart);
        g->highestSourceEnd = std::max(g->highestSourceEnd, patch.sourceEnd);
        g->highestTargetEnd = std::max(g->highestTargetEnd, patch.sourceEnd + patch.shift);
    }
    for (int32_t q = 0; q < noiseBands; ++q) g->noiseUpperBorders[q] = noise[q + 1];
    const auto crossover = static_cast<int32_t>(static_cast<double>(kx) * outputRate / 64.0 * 0.5);
    // Takes the last row whose threshold does not exceed the crossover in Hz, or row 0 if none
    // qualifies. kx 20 at 48000 Hz gives 7500. Chirp history and saved slots are left alone by a
    // reset.
    g->chirpRowIndex = 0;
    for (int32_t row = 1; row < 9; ++row) {
        if (sbrChirpTable[row].threshold <= crossover) g->chirpRowIndex = row;
    }
    g->chirpRow = &sbrChirpTable[g->chirpRowIndex];
    return nullptr;
}

const SbrErrorRecord* createSbrHfGenerator(std::unique_ptr<SbrHfGenerator>& out, const SbrConfig& config,
                                           int32_t coupling, int32_t kx, const int32_t* master, int32_t masterBands,
                                           int32_t bands, int32_t mode, int32_t slots, const int32_t* noise,
                                           int32_t noiseBands, int32_t outputRate) {
    out.reset();
    std::unique_ptr<SbrHfGenerator> g(new (std::nothrow) SbrHfGenerator{});
    if (!g) return &hfGeneratorError;
    // The truncated quotient must be 2, so values from 40 to just under 60 pass. On failure out
    // stays empty.
    g->configCheck = static_cast<int32_t>(static_cast<float>(config.hfConfigWord) / 20.0f);
    if (g->configCheck != 2 || mode != 0) return &hfGeneratorError;
    g->slots = slots;
    g->sourceOffset = config.hfSourceOffset;
    g->chirpOverride = config.chirpOverride;
    g->bands = bands;
    if (const SbrErrorRecord* e = resetSbrHfGenerator(g.get(), coupling, kx, master, masterBands, noise, noiseBands,
                                                      outputRate))
        return e;
    out = std::move(g);
    return nullptr;
}

void freeSbrHfGenerator(std::unique_ptr<SbrHfGenerator>& generator) { generator.reset(); }

void generateSbrHighBand(float** re, float** im, int32_t slotRatio, SbrFrameData* frame, SbrHfGenerator* g,
                         int32_t codedBandLimit) {
    const SbrFrameGrid& grid = frame->grid;
    const int32_t first = slotRatio * grid.borders[0];
    // The last envelope may reach into the next frame. With ratio 2, 16 time slots, 32 QMF slots
    // and a last border of 18, end is 2 * 2 + 32 = 36.
    const int32_t end = slotRatio * (grid.borders[grid.envelopes] - frame->slots) + g->slots;
    const int32_t noiseBands = std::clamp(frame->noiseBands, 1, SBR_NOISE_BANDS_MAX);

    for (int32_t q = 0; q < noiseBands; ++q) {
        const float fresh = sbrChirpFactor(frame->invfMode[q], frame->previousInvfMode[q], *g->chirpRow,
                                           g->chirpOverride, g->frameWord);
        g->chirp[q] = smoothChirp(fresh, g->previousChirp[q]);
    }

    for (int32_t l = first; l < end; ++l) {
        // No patch writes these bands, so old samples would otherwise remain in them.
        std::fill(re[l] + g->highestTargetEnd, re[l] + 64, 0.0f);
        std::fill(im[l] + g->highestTargetEnd, im[l] + 64, 0.0f);
    }
    // Puts the previous frame's last two slots in front of slot 0. This must precede the band
    // loop, whose predictor and filter both look two slots back.
    for (int32_t r = 0; r < 2; ++r) {
        std::copy(g->savedLowRe[r], g->savedLowRe[r] + SBR_SAVED_LOW_BANDS, re[r - 2]);
        std::copy(g->savedLowIm[r], g->savedLowIm[r] + SBR_SAVED_LOW_BANDS, im[r - 2]);
    }

    int32_t noiseBandOf[SBR_MAX_PATCHES] = {};
    // Looping over source bands computes each predictor once for all patches that use the band.
    // Within a patch the target rises with k, so its noise band index only moves forward.
    for (int32_t k = g->lowestSource; k < g->highestSourceEnd; ++k) {
        const Predictor p = predictorOf(re, im, k, g->slots + COVARIANCE_EXTRA_SLOTS);
        for (int32_t i = 0; i < g->patchCount; ++i) {
            const SbrPatch& patch = g->patches[i];
            if (k < patch.sourceStart || k >= patch.sourceEnd) continue;
            const int32_t t = k + patch.shift;
            if (t >= g->bands || t < codedBandLimit) continue;
            int32_t& q = noiseBandOf[i];
            while (q < noiseBands - 1 && t >= g->noiseUpperBorders[q]) ++q;
            const float b = g->chirp[q];
            // b scales the first coefficient and b * b the second, which pulls the filter towards
            // a plain copy as b shrinks.
            if (b * b > 0.0f) {
                const cfloat a0 = b * p.alpha0;
                const cfloat a1 = b * b * p.alpha1;
                for (int32_t l = first; l < end; ++l) {
                    const cfloat x = cfloat{re[l][k], im[l][k]} + a0 * cfloat{re[l - 1][k], im[l - 1][k]} +
                                     a1 * cfloat{re[l - 2][k], im[l - 2][k]};
                    re[l][t] = x.real();
                    im[l][t] = x.imag();
                }
            } else {
                for (int32_t l = first; l < end; ++l) {
                    re[l][t] = re[l][k];
                    im[l][t] = im[l][k];
                }
            }
        }
    }

    for (int32_t r = 0; r < 2; ++r) {
        std::copy(re[g->slots - 2 + r], re[g->slots - 2 + r] + SBR_SAVED_LOW_BANDS, g->savedLowRe[r]);
        std::copy(im[g->slots - 2 + r], im[g->slots - 2 + r] + SBR_SAVED_LOW_BANDS, g->savedLowIm[r]);
    }
    std::copy(g->chirp, g->chirp + noiseBands, g->previousChirp);
    const int32_t invfBands = std::clamp(frame->invfBands, 0, SBR_NOISE_BANDS_MAX);
    // Also what concealSbrFrame reuses as the modes of an unusable frame.
    std::copy(frame->invfMode, frame->invfMode + invfBands, frame->previousInvfMode);
    // frameWord is the modeWord of sbrChirpFactor, so a set value affects one frame only.
    g->frameWord = 0;
}
