// SBR frequency band tables: start and stop bands, master table, derived tables.
#include "encoder/sbr/sbrBandTables.h"

#include "encoder/sbr/sbrTables.h"

#include <algorithm>
#include <cmath>

namespace {

// Edge frequency in Hz of the band range's lower (start) or upper (stop) minimum.
int32_t minimumBand(int32_t sampleRate, float low, float mid, float high) {
    // A band is sampleRate / 128 Hz wide, so the edge is rounded to the nearest whole band: 4000
    // Hz at 44100 gives 11.6, hence 12. A rate of exactly 32000 already uses mid, and 64000 uses
    // high.
    const float edge = sampleRate < 32000 ? low : (sampleRate < 64000 ? mid : high);
    return static_cast<int32_t>(edge * 128.0f / static_cast<float>(sampleRate) + 0.5f);
}

// Widths of n bands spaced geometrically from a to b, sorted ascending.
void geometricWidths(int32_t a, int32_t b, int32_t n, int32_t* widths) {
    const float ratio = static_cast<float>(b) / static_cast<float>(a);
    const float fa = static_cast<float>(a);
    int32_t previous = a;
    for (int32_t i = 0; i < n; ++i) {
        const float exponent = static_cast<float>(i + 1) / static_cast<float>(n);
        // The borders are rounded, not the widths, so errors do not add up and the widths sum to b
        // - a.
        const int32_t border = static_cast<int32_t>(fa * std::pow(ratio, exponent) + 0.5f);
        widths[i] = border - previous;
        previous = border;
    }
    // Rounding can put a wide band before a narrow one: 8 to 16 in 4 bands gives borders 10, 11,
    // 13, 16 and widths 2, 1, 2, 3, sorted to 1, 2, 2, 3. Callers rely on the smallest width
    // coming first.
    std::sort(widths, widths + n);
}

// Bands of one logarithmic region: 2 x round(B x ln(b / a) / (2 ln 2 x warp)).
int32_t regionBands(int32_t a, int32_t b, float bandsPerOctave, float warp) {
    const float octaves = std::log(static_cast<float>(b) / static_cast<float>(a)) / (2.0f * std::log(2.0f) * warp);
    // Half the count is rounded and then doubled, so the result is even. One octave at 12 bands
    // gives 12; a warp of 1.3 lowers it to 10.
    return 2 * static_cast<int32_t>(bandsPerOctave * octaves + 0.5f);
}

// borders[0] = start, then running sums of the widths.
void accumulate(int32_t start, const int32_t* widths, int32_t n, int32_t* borders) {
    borders[0] = start;
    for (int32_t i = 0; i < n; ++i) {
        borders[i + 1] = borders[i] + widths[i];
    }
}

}  // namespace

int32_t sbrStartBand(int32_t startFreq, int32_t sampleRate, int32_t /*variant*/) {
    const int32_t startMin = minimumBand(sampleRate, 3000.0f, 4000.0f, 5000.0f);
    return startMin + sbrStartOffsets(sampleRate)[std::clamp(startFreq, 0, 15)];
}

int32_t sbrStopBand(int32_t stopFreq, int32_t sampleRate) {
    const int32_t stopMin = minimumBand(sampleRate, 6000.0f, 8000.0f, 10000.0f);
    int32_t steps[13];
    // The 13 widths span stopMin to 64, narrowest first, so index 0 yields stopMin and index 13
    // yields 64.
    geometricWidths(stopMin, 64, 13, steps);
    int32_t k2 = stopMin;
    for (int32_t i = 0; i < std::clamp(stopFreq, 0, 13); ++i) {
        k2 += steps[i];
    }
    return k2;
}

int32_t sbrStartFreqHz(uint32_t startFreq, int32_t sampleRate, int32_t variant) {
    // A negative index cast to unsigned becomes huge and is refused here as well.
    if (startFreq > 15) return -1;
    const int32_t k0 = sbrStartBand(static_cast<int32_t>(startFreq), sampleRate, variant);
    return static_cast<int32_t>(static_cast<float>(k0) * static_cast<float>(sampleRate) / 128.0f + 0.5f);
}

int32_t sbrStopFreqHz(uint32_t stopFreq, int32_t sampleRate) {
    if (stopFreq > 13) return -1;
    const int32_t k2 = sbrStopBand(static_cast<int32_t>(stopFreq), sampleRate);
    return static_cast<int32_t>(static_cast<float>(k2) * static_cast<float>(sampleRate) / 128.0f + 0.5f);
}

const errorDescriptor* sbrStartStopBands(int32_t sampleRate, int32_t startFreq, int32_t stopFreq, int32_t* k0,
                                         int32_t* k2, int32_t variant) {
    // Header fields are four bits wide; anything else cannot index the offset rows.
    if (startFreq < 0 || startFreq > 15 || stopFreq < 0 || stopFreq > 15) return &genericError;
    *k0 = sbrStartBand(startFreq, sampleRate, variant);
    // Indices 14 and 15 place the stop band relative to the start: with k0 = 20 they give 40 and
    // 60. The result is capped at 64 before the range is tested.
    if (stopFreq == 14) {
        *k2 = 2 * *k0;
    } else if (stopFreq == 15) {
        *k2 = 3 * *k0;
    } else {
        *k2 = sbrStopBand(stopFreq, sampleRate);
    }
    *k2 = std::min(*k2, 64);
    const int32_t range = *k2 - *k0;
    // k0 and k2 are already written when a refusal is returned, so the caller must test the result
    // before using them.
    if (range > 48 || range <= 0) return &genericError;
    // The allowed range narrows as the rate rises: 40 bands pass at 32000 but are refused at 44100
    // and 48000.
    if (sampleRate == 44100 && range > 35) return &genericError;
    if (sampleRate >= 48000 && range > 32) return &genericError;
    return nullptr;
}

const errorDescriptor* sbrMasterTable(int32_t* borders, int32_t* bandCount, int32_t k0, int32_t k2,
                                      int32_t freqScale, int32_t alterScale) {
    int32_t widths[SBR_MAX_MASTER_BORDERS] = {};
    int32_t n = 0;
    if (freqScale == 0) {
        const int32_t step = alterScale ? 2 : 1;
        // Both forms give an even count. With alterScale, 7 bands give 7 / 4 + 0.5 = 2.25, so n =
        // 4 widths of 2, one more than the range holds.
        n = alterScale ? 2 * static_cast<int32_t>(static_cast<float>(k2 - k0) / 4.0f + 0.5f) : 2 * ((k2 - k0) / 2);
        // At most 48 bands, because n + 1 borders must fit the table.
        if (n <= 0 || n >= SBR_MAX_MASTER_BORDERS) return &genericError;
        std::fill(widths, widths + n, step);
        int32_t rest = (k2 - k0) - n * step;
        // A remainder widens bands from the top: a range of 7 with step 1 becomes 1, 1, 1, 1, 1,
        // 2.
        for (int32_t i = n - 1; rest > 0 && i >= 0; --i, --rest) ++widths[i];
        // An excess narrows bands from the bottom: a range of 7 with step 2 becomes 1, 2, 2, 2.
        // Either way the last border lands on k2.
        for (int32_t i = 0; rest < 0 && i < n; ++i, ++rest) --widths[i];
        accumulate(k0, widths, n, borders);
    } else {
        const float bandsPerOctave = freqScale == 1 ? 12.0f : (freqScale == 2 ? 10.0f : 8.0f);
        // Wide ranges are split at one octave above k0, so that alterScale can thin out the upper
        // region alone.
        if (static_cast<float>(k2) / static_cast<float>(k0) > 2.2449f) {
            const int32_t k1 = 2 * k0;
            const int32_t n0 = regionBands(k0, k1, bandsPerOctave, 1.0f);
            const int32_t n1 = regionBands(k1, k2, bandsPerOctave, alterScale ? 1.3f : 1.0f);
            if (n0 <= 0 || n1 < 0 || n0 + n1 >= SBR_MAX_MASTER_BORDERS) return &genericError;
            geometricWidths(k0, k1, n0, widths);
            int32_t* second = widths + n0;
            geometricWidths(k1, k2, n1, second);
            // The upper region should not begin narrower than the lower one ends. From 10 to 32
            // with freqScale 3 and no alterScale, the lower widths end in 2 and the upper ones are
            // 1, 2, 2, 2, 2, 3; a shift of 1 makes them all 2. Taking from the widest band keeps
            // the sum, and the halved difference stops the two from crossing.
            if (n1 > 0 && second[0] < widths[n0 - 1]) {
                const int32_t shift = std::min(widths[n0 - 1] - second[0], (second[n1 - 1] - second[0]) / 2);
                second[0] += shift;
                second[n1 - 1] -= shift;
                // The changed first and last widths may now be out of order with those between
                // them.
                std::sort(second, second + n1);
            }
            n = n0 + n1;
        } else {
            n = regionBands(k0, k2, bandsPerOctave, 1.0f);
            if (n <= 0 || n >= SBR_MAX_MASTER_BORDERS) return &genericError;
            geometricWidths(k0, k2, n, widths);
        }
        accumulate(k0, widths, n, borders);
    }
    *bandCount = n;
    // The first width is the smallest of its region, so this catches rounding that produced empty
    // bands, as when 12 bands are asked of the 10 QMF bands from 10 to 20. The borders and count
    // are already stored by then.
    if (n <= 0 || widths[0] <= 0) return &genericError;
    return nullptr;
}

const errorDescriptor* sbrUpdateBandTables(sbrBandTables* t, const sbrHeaderData* header, int32_t sampleRate,
                                           int32_t variant, int32_t withMaster) {
    if (withMaster) {
        int32_t k0 = 0;
        int32_t k2 = 0;
        if (const errorDescriptor* e = sbrStartStopBands(sampleRate, header->startFreq, header->stopFreq, &k0, &k2, variant))
            return e;
        if (const errorDescriptor* e =
                sbrMasterTable(t->masterTable, &t->masterBands, k0, k2, header->freqScale, header->alterScale))
            return e;
    }
    // The crossover must lie below the last master border, which leaves at least one
    // high-resolution band.
    if (header->xoverBand < 0 || header->xoverBand >= t->masterBands) return &genericError;
    if (t->masterTable[t->masterBands] > 64) return &genericError;

    t->highBands = t->masterBands - header->xoverBand;
    std::copy(t->masterTable + header->xoverBand, t->masterTable + t->masterBands + 1, t->highTable);
    // Low-resolution bands join pairs of high-resolution ones. With an odd count the lowest band
    // stays single: borders 10, 11, 12, 13, 14, 15 become 10, 11, 13, 15.
    if (t->highBands % 2 == 0) {
        t->lowBands = t->highBands / 2;
        for (int32_t i = 0; i <= t->lowBands; ++i) t->lowTable[i] = t->highTable[2 * i];
    } else {
        t->lowBands = (t->highBands + 1) / 2;
        t->lowTable[0] = t->highTable[0];
        for (int32_t i = 1; i <= t->lowBands; ++i) t->lowTable[i] = t->highTable[2 * i - 1];
    }
    if (t->lowBands < 1 || t->lowBands > 24) return &genericError;
    t->kx = t->lowTable[0];
    t->k2 = t->lowTable[t->lowBands];
    t->sbrRangeBands = t->k2 - t->kx;
    if (t->kx > 32 || t->k2 <= t->kx) return &genericError;

    const float octaves = std::log2(static_cast<float>(t->k2) / static_cast<float>(t->kx));
    // noiseBands counts per octave: 2 over the range 16 to 48 gives 3.17, hence 3 bands. At least
    // one is kept.
    int32_t count = static_cast<int32_t>(static_cast<float>(header->noiseBands) * octaves + 0.5f);
    if (count == 0 || header->noiseBands == 0) count = 1;
    if (count > SBR_MAX_NOISE_BANDS) return &genericError;
    t->noiseBandCount = count;
    int32_t index = 0;
    t->noiseTable[0] = t->lowTable[0];
    for (int32_t k = 1; k <= count; ++k) {
        // Each step takes an equal share of the low bands still left, so the last border is k2: 7
        // low bands in 3 noise bands give indices 2, 4, 7.
        index += (t->lowBands - index) / (count + 1 - k);
        t->noiseTable[k] = t->lowTable[index];
    }
    return nullptr;
}

int32_t sbrLowToHighBand(int32_t lowBand, const sbrBandTables* t) {
    // Low borders are copies of high ones, so the search ends on an exact match. An index of
    // lowBands returns highBands.
    const int32_t border = t->lowTable[std::clamp(lowBand, 0, t->lowBands)];
    int32_t j = 0;
    while (j < t->highBands && t->highTable[j] < border) ++j;
    return j;
}

int32_t sbrMaxStopIndex(int32_t startFreq, int32_t sampleRate, int32_t variant) {
    const int32_t widest = sampleRate == 48000 ? 32 : (sampleRate == 44100 ? 35 : 48);
    // The widest range is turned into Hz above the start edge: 32 bands at 48000 are 12000 Hz.
    const int32_t limit =
        sbrStartFreqHz(static_cast<uint32_t>(startFreq), sampleRate, variant) + widest * sampleRate / 128;
    // Stop edges do not fall as the index grows, so the first one that fits from the top is the
    // largest. Index 0 is returned without being tested.
    int32_t k = 13;
    while (k > 0 && sbrStopFreqHz(static_cast<uint32_t>(k), sampleRate) > limit) --k;
    return k;
}
