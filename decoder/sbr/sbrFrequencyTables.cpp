// SBR frequency band tables; see the header.
#include "decoder/sbr/sbrFrequencyTables.h"

#include "codecTables/sbrConstantData.h"

#include <algorithm>
#include <cmath>

namespace {

// Derives the band tables from the header fields and the output rate. resetSbrFrequencyTables runs
// the chain: start and stop bands, the master table between them, then the high table cut from the
// master, the low table thinned from the high one and the noise table picked from the low one.
// buildLimiterTable is called separately because it also needs the patch starts, and it relies on
// low, kx and top being set. A builder that returns false may already have changed some fields, so
// the tables must not be used after a failure.
int32_t nint(float x) { return static_cast<int32_t>(x + 0.5f); }

int32_t offsetRow(int32_t rate) {
    switch (rate) {
        case 16000: return 0;
        case 22050: return 1;
        case 24000: return 2;
        case 32000: return 3;
        case 44100:
        case 48000:
        case 64000: return 4;
        case 88200:
        case 96000: return 5;
        default: return 6;
    }
}

// 6000, 8000 or 10000 Hz (start) and twice that (stop), by rate range.
float rangeBase(int32_t rate) { return rate <= 31999 ? 6000.0f : (rate <= 63999 ? 8000.0f : 10000.0f); }

void cumulate(int32_t start, const int32_t* widths, int32_t n, int32_t* borders) {
    borders[0] = start;
    for (int32_t i = 0; i < n; ++i) borders[i + 1] = borders[i] + widths[i];
}

// Rounding half the count and doubling it keeps the result even. One octave at 10 bands per octave
// gives 10; with warp 1.3 it gives 2 * nint(3.85) = 8.
int32_t bandCount(float bandsPerOctave, int32_t low, int32_t high, float warp) {
    return 2 * nint(bandsPerOctave * std::log(static_cast<float>(high) / static_cast<float>(low)) /
                    (2.0f * std::log(2.0f) * warp));
}

void bandWidths(int32_t low, int32_t high, int32_t n, int32_t* widths) {
    const float ratio = static_cast<float>(high) / static_cast<float>(low);
    int32_t previous = low;
    for (int32_t i = 1; i <= n; ++i) {
        const int32_t border =
            nint(static_cast<float>(low) * std::pow(ratio, static_cast<float>(i) / static_cast<float>(n)));
        widths[i - 1] = border - previous;
        previous = border;
    }
    // Rounded borders can make widths go up and down: 8 to 16 in 4 bands gives borders 10, 11, 13,
    // 16 and widths 2, 1, 2, 3. Sorting makes them grow with frequency and keeps their sum.
    std::sort(widths, widths + n);
}

}  // namespace

bool findSbrStartStop(SbrFrequencyTables* t, const SbrHeader& h, int32_t rate) {
    if (h.bs_start_freq < 0 || h.bs_start_freq > 15 || h.bs_stop_freq < 0 || h.bs_stop_freq > 15) return false;
    const float fs = static_cast<float>(rate);
    t->k0 = nint(64.0f * rangeBase(rate) / fs) + sbrStartOffsetRows[offsetRow(rate)][h.bs_start_freq];
    if (h.bs_stop_freq < 14) {
        const int32_t stopMin = nint(64.0f * 2.0f * rangeBase(rate) / fs);
        int32_t differences[13];
        int32_t previous = stopMin;
        // Splits stopMin to 64 into 13 logarithmic steps. After sorting, bs_stop_freq adds that
        // many of the smallest: 0 stops at stopMin, 13 at 64.
        for (int32_t i = 1; i <= 13; ++i) {
            const int32_t v = nint(static_cast<float>(stopMin) *
                                   std::pow(64.0f / static_cast<float>(stopMin), static_cast<float>(i) / 13.0f));
            differences[i - 1] = v - previous;
            previous = v;
        }
        std::sort(differences, differences + 13);
        t->k2 = stopMin;
        for (int32_t i = 0; i < h.bs_stop_freq; ++i) t->k2 += differences[i];
    } else {
        t->k2 = (h.bs_stop_freq == 14 ? 2 : 3) * t->k0;
    }
    t->k2 = std::min(t->k2, 64);
    const int32_t range = t->k2 - t->k0;
    if (range > 48 || range <= 0) return false;
    if (rate == 44100 && range > 35) return false;
    return !(rate >= 48000 && range > 32);
}

bool buildMasterTable(SbrFrequencyTables* t, const SbrHeader& h) {
    int32_t widths[48] = {};
    const int32_t k0 = t->k0;
    const int32_t k2 = t->k2;
    if (h.bs_freq_scale == 0) {
        const int32_t step = h.bs_alter_scale ? 2 : 1;
        const int32_t n = h.bs_alter_scale ? 2 * nint(static_cast<float>(k2 - k0) / 4.0f) : 2 * ((k2 - k0) / 2);
        if (n <= 0 || n > 48) return false;
        std::fill(widths, widths + n, step);
        // Spreads the rounding error so that the table ends exactly at k2. A range of 21 with step
        // 2 gives 10 bands and rest 1, so the last band becomes 3 wide; a range of 23 gives 12
        // bands and rest -1, so the first becomes 1 wide.
        int32_t rest = k2 - k0 - n * step;
        for (int32_t i = n - 1; rest > 0 && i >= 0; --i, --rest) ++widths[i];
        for (int32_t i = 0; rest < 0 && i < n; ++i, ++rest) --widths[i];
        cumulate(k0, widths, n, t->master);
        t->masterBands = n;
        return true;
    }
    const float bands = h.bs_freq_scale == 1 ? 12.0f : (h.bs_freq_scale == 2 ? 10.0f : 8.0f);
    const float warp = h.bs_alter_scale ? 1.3f : 1.0f;
    // A wide range is split one octave above k0, and the warp thins out only the upper region.
    // With k0 10 and k2 32 the regions are 10 to 20 and 20 to 32.
    const bool twoRegions = static_cast<float>(k2) / static_cast<float>(k0) > 2.2449f;
    const int32_t k1 = twoRegions ? 2 * k0 : k2;
    const int32_t n0 = bandCount(bands, k0, k1, 1.0f);
    if (n0 <= 0 || n0 > 48) return false;
    bandWidths(k0, k1, n0, widths);
    // The widths are sorted, so the first one shows whether rounding left an empty band.
    if (widths[0] <= 0) return false;
    cumulate(k0, widths, n0, t->master);
    t->masterBands = n0;
    if (!twoRegions) return true;
    const int32_t n1 = bandCount(bands, k1, k2, warp);
    if (n1 < 0 || n0 + n1 > 48) return false;
    int32_t second[48] = {};
    bandWidths(k1, k2, n1, second);
    // Keeps widths from shrinking across the join by moving bands from the widest to the
    // narrowest, at most half their difference. If the lower region ends with 3, widths 1 and 4
    // become 2 and 3; the sum, and so k2, stays.
    if (n1 > 0 && second[0] < widths[n0 - 1]) {
        const int32_t change = std::min(widths[n0 - 1] - second[0], (second[n1 - 1] - second[0]) / 2);
        second[0] += change;
        second[n1 - 1] -= change;
        std::sort(second, second + n1);
    }
    cumulate(k1, second, n1, t->master + n0);
    t->masterBands = n0 + n1;
    return t->masterBands > 0;
}

bool buildSbrDerivedTables(SbrFrequencyTables* t, SbrHeader* h, int32_t channels) {
    if (h->bs_xover_band >= t->masterBands || t->master[t->masterBands] > channels) return false;
    t->highBands = t->masterBands - h->bs_xover_band;
    std::copy(t->master + h->bs_xover_band, t->master + t->masterBands + 1, t->high);
    const bool odd = t->highBands % 2 != 0;
    t->lowBands = odd ? (t->highBands + 1) / 2 : t->highBands / 2;
    if (t->lowBands < 1 || t->lowBands > 24) return false;
    // An odd count leaves the first high band unpaired: high borders 10, 12, 14, 16, 18, 20 give
    // low borders 10, 12, 16, 20. forLowBand in the envelope decoder relies on this grouping.
    for (int32_t i = 0; i <= t->lowBands; ++i) t->low[i] = odd ? t->high[i == 0 ? 0 : 2 * i - 1] : t->high[2 * i];
    t->kx = t->low[0];
    t->top = t->low[t->lowBands];
    if (t->kx >= t->top || t->kx > (h->upsampling ? 32 : 64)) return false;
    int32_t q = 1;
    if (h->bs_noise_bands != 0) {
        q = std::max(1, nint(static_cast<float>(h->bs_noise_bands) *
                             std::log2(static_cast<float>(t->top) / static_cast<float>(t->kx))));
    }
    if (q > SBR_NOISE_BANDS_MAX) return false;
    t->noiseBands = q;
    // initSbrFrameData takes its noise band count from here.
    h->noiseBandCount = q;
    int32_t index = 0;
    int32_t remaining = t->lowBands;
    t->noise[0] = t->low[0];
    for (int32_t j = 1, left = q; j <= q; ++j, --left) {
        // Shares out the low bands, with the remainder going to the later noise bands: 8 low bands
        // in 3 noise bands take 2, 3 and 3.
        const int32_t step = remaining / left;
        index += step;
        remaining -= step;
        t->noise[j] = t->low[index];
    }
    return true;
}

// Start and stop are recomputed on each call, but an old master table stays in force unless
// h->reset is set. The flag is not cleared here.
bool resetSbrFrequencyTables(SbrFrequencyTables* t, SbrHeader* h, int32_t channels, int32_t outputRate) {
    if (!findSbrStartStop(t, *h, outputRate)) return false;
    if (h->reset && !buildMasterTable(t, *h)) return false;
    return buildSbrDerivedTables(t, h, channels);
}

bool buildLimiterTable(SbrFrequencyTables* t, const int32_t* patchStarts, int32_t patches, int32_t limiterBands) {
    if (limiterBands == 0) {
        t->limiter[0] = 0;
        t->limiter[1] = t->top - t->kx;
        t->limiterBands = 1;
        return true;
    }
    static constexpr float BANDS_PER_OCTAVE[4] = {0.0f, 1.2f, 2.0f, 3.0f};
    const float perOctave = BANDS_PER_OCTAVE[limiterBands & 3];
    // Up to 25 low-table borders and the patch starts: room beyond what the reduction keeps.
    int32_t entries[32] = {};
    int32_t count = 0;
    for (int32_t i = 0; i <= t->lowBands && count < 32; ++i) entries[count++] = t->low[i] - t->kx;
    // Patch 0 is left out because its start, kx, is already the first low border.
    for (int32_t p = 1; p < patches && count < 32; ++p) entries[count++] = patchStarts[p] - t->kx;
    std::sort(entries, entries + count);
    auto isPatchBorder = [&](int32_t relative) {
        if (relative == t->top - t->kx) return true;
        for (int32_t p = 0; p < patches; ++p) {
            if (patchStarts[p] - t->kx == relative) return true;
        }
        return false;
    };
    int32_t bands = count - 1;
    int32_t kept = 0;
    for (int32_t i = 1; i < count; ++i) {
        const int32_t a = entries[kept];
        const int32_t b = entries[i];
        const float octaves = std::log2(static_cast<float>(t->kx + b) / static_cast<float>(t->kx + a));
        // Borders less than 0.49 of a limiter band apart are merged. At 2 bands per octave and kx
        // 16, borders 0 and 2 span 0.34 and merge, while 0 and 3 span 0.496 and both stay.
        if (octaves * perOctave >= 0.49f) {
            kept = i;
            continue;
        }
        // Of two close borders the one that is no patch border goes; two distinct patch borders
        // both stay. A dropped entry is set to the absolute top, which exceeds any relative
        // border, so the final sort moves it behind the kept ones.
        if (b == a || !isPatchBorder(b)) {
            entries[i] = t->top;
            --bands;
        } else if (!isPatchBorder(a)) {
            entries[kept] = t->top;
            --bands;
            kept = i;
        } else {
            kept = i;
        }
    }
    std::sort(entries, entries + count);
    if (bands > 12) return false;
    std::copy(entries, entries + bands + 1, t->limiter);
    t->limiterBands = bands;
    return true;
}
