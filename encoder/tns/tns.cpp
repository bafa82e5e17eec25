// Temporal noise shaping: configuration, detection by linear prediction across frequency,
// coefficient quantisation and the lattice filter with its adaptive start.
#include "encoder/tns/tns.h"

#include "codecTables/aacBands.h"
#include "encoder/filterbank/mdctFilterbank.h"
#include "encoder/tns/tnsTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

constexpr float pi = 3.14159265358979f;

// Mono is absent from the list because tnsConfigInit handles it separately; a count that is
// neither 1 nor listed makes the configuration fail.
bool isMultiChannel(int32_t channels) {
    constexpr int32_t counts[] = {2, 4, 5, 6, 8, 12};
    return std::find(std::begin(counts), std::end(counts), channels) != std::end(counts);
}

// The band whose start edge lies nearest the line of `frequency`; `count` above the layout.
int32_t bandOfFrequency(const int32_t* offsets, int32_t count, float sampleRate, float frequency) {
    const int32_t total = offsets[count];
    const auto line = static_cast<int32_t>(static_cast<float>(total) * 2.0f * frequency / sampleRate + 0.5f);
    // Also bounds the search below, which relies on the final edge lying above the line.
    if (line >= total) {
        return count;
    }
    int32_t i = 0;
    while (offsets[i + 1] <= line) {
        ++i;
    }
    return offsets[i + 1] - line < line - offsets[i] ? i + 1 : i;
}

// Reconstruction angle of quantisation index `index` as the decoder computes it.
float angleOf(int32_t index, int32_t coefBits) {
    const float half = static_cast<float>(1 << (coefBits - 1));
    // The negative side has one index more, so its steps are finer. With 4 bits, index 7 is 84
    // degrees and index -8 about -84.7. The sine therefore stays inside -1 to 1, which keeps the
    // decoder's inverse filter stable.
    const float step = index >= 0 ? (half - 0.5f) / (pi / 2.0f) : (half + 0.5f) / (pi / 2.0f);
    return static_cast<float>(index) / step;
}

float dequantise(int32_t index, int32_t coefBits) { return std::sin(angleOf(index, coefBits)); }

// Decision levels between neighbouring reconstruction values, for 3 and 4 bits: the sines
// of the midpoints of their angles.
struct decisionLevels {
    // The row is the bit count minus 3. Three bits use 7 of the 15 entries, four bits use all of
    // them.
    float level[2][15];
    decisionLevels() : level{} {
        for (int32_t bits = 3; bits <= 4; ++bits) {
            const int32_t half = 1 << (bits - 1);
            for (int32_t i = -half; i < half - 1; ++i) {
                level[bits - 3][i + half] = std::sin((angleOf(i, bits) + angleOf(i + 1, bits)) / 2.0f);
            }
        }
    }
};

// The index of the reconstruction value nearest on the angle scale: the number of
// decision levels below the value, offset to be signed.
int32_t quantise(float value, int32_t coefBits) {
    // Built on the first call and only read afterwards. coefBits must be 3 or 4, as it selects the
    // row.
    static const decisionLevels levels;
    const int32_t half = 1 << (coefBits - 1);
    const float* level = levels.level[coefBits - 3];
    int32_t below = 0;
    // Values outside the range end at the lowest or highest index. With 4 bits, 0 lies above 8
    // levels and gives index 0.
    while (below < 2 * half - 1 && level[below] < value) {
        ++below;
    }
    return below - half;
}

// The prediction-error lattice: forward error f and backward error b per stage; `memory`
// holds each stage's previous backward input and carries across calls.
void latticeFilter(const float* parcor, int32_t order, float* memory, const float* in, float* out, int32_t count) {
    for (int32_t n = 0; n < count; ++n) {
        float f = in[n];
        float b = in[n];
        for (int32_t i = 0; i < order; ++i) {
            // Both new errors are computed from the old f and the old memory before either is
            // replaced. For one coefficient of 0.5 and the inputs 1, 1, the outputs are 1 and 1.5.
            // Each input is read before its output is written, so in and out may be the same
            // array.
            const float nextF = f + parcor[i] * memory[i];
            const float nextB = memory[i] + parcor[i] * f;
            memory[i] = b;
            f = nextF;
            b = nextB;
        }
        out[n] = f;
    }
}

float energyOf(const float* x, int32_t count) {
    float sum = 0.0f;
    for (int32_t i = 0; i < count; ++i) {
        sum += x[i] * x[i];
    }
    return sum;
}

// Quantises the window's coefficients in place and returns the order kept by the cut
// after the last coefficient above 0.1 and by the order penalty.
int32_t quantiseFilter(const tnsConfig& config, tnsWindowWork& ww, int32_t* indices) {
    int32_t order = 0;
    for (int32_t i = 0; i < config.lpcOrder; ++i) {
        indices[i] = quantise(ww.parcor[i], config.coefBits);
        // The filter has to run with the values the decoder will reconstruct, otherwise the
        // decoder could not undo it.
        ww.parcor[i] = dequantise(indices[i], config.coefBits);
        // The smallest nonzero values are about 0.18 with 4 bits and 0.34 with 3 bits, so this
        // test drops exactly the trailing zero indices.
        if (std::fabs(ww.parcor[i]) > 0.1f) {
            order = i + 1;
        }
    }
    // Weighs the logarithm of the remaining prediction error against a fixed price per order, with
    // 0 as the cost of no filter. At a price of 0.008, a last coefficient of -0.184 gains 0.034;
    // after four zero stages it costs 5 * 0.008 = 0.04 and is cut.
    if (config.orderPenalty > 0.0f && order > 0) {
        float error = 1.0f - ww.parcor[0] * ww.parcor[0];
        const float firstCost = config.orderPenalty + std::log(error);
        int32_t best = indices[0] == 0 || firstCost > 0.0f ? -1 : 0;
        float bestCost = best < 0 ? 0.0f : firstCost;
        for (int32_t i = 2; i <= order; ++i) {
            error *= 1.0f - ww.parcor[i - 1] * ww.parcor[i - 1];
            const float cost = std::log(error) + config.orderPenalty * static_cast<float>(i);
            // The strict comparison lets the shorter filter win a tie.
            if (cost < bestCost) {
                bestCost = cost;
                best = i - 1;
            }
        }
        order = std::min(order, best + 1);
    }
    // Clears everything above the kept order, so a later run at the full order passes through
    // these stages unchanged.
    std::fill(ww.parcor + order, ww.parcor + 20, 0.0f);
    std::fill(indices + order, indices + 20, 0);
    return order;
}

void clearWindowResult(tnsResult* result, int32_t w) {
    result->nFilt[w] = 0;
    result->coefRes[w] = 0;
    result->length[w] = 0;
    result->order[w] = 0;
    result->direction[w] = 0;
    result->coefCompress[w] = 0;
    std::fill(result->coef[w], result->coef[w] + 20, 0);
}

}  // namespace

void tnsLagWindow(float* window, int32_t count, float sampleRate, int32_t lines, float lagWidth) {
    // Sets the width of a Gaussian over the lags; a larger lagWidth damps long lags more. At 48000
    // Hz, 1024 lines and a lagWidth of 1, c is 0.147 and entry 12 is about 0.18.
    const float c = sampleRate * pi * 0.001f * lagWidth / static_cast<float>(lines);
    for (int32_t i = 0; i < count; ++i) {
        const float x = c * (static_cast<float>(i) + 0.5f);
        window[i] = std::exp(-0.5f * x * x);
    }
}

int32_t tnsConfigInit(int32_t elementBitRate, int32_t sampleRate, int32_t channels, int32_t blockType,
                      tnsConfig* out, const psyTuning& layout, int32_t bandLimit, int32_t enable) {
    tnsConfig& c = *out;
    // A return of 1 further down leaves the configuration all zero. Its active field is then 0,
    // and tnsDetect asks for no filter.
    std::memset(&c, 0, sizeof(c));
    const bool isShort = blockType == PSY_BLOCK_SHORT;
    const bool multi = isMultiChannel(channels);
    if (channels != 1 && !multi) {
        return 1;
    }
    // Bit rate per channel, though the divisor stops at 2: an element bit rate given with 6
    // channels is halved, not divided by 6.
    const int32_t rate = elementBitRate / std::min(channels, int32_t{2});
    const tnsParamRow* row = nullptr;
    // Takes the first row whose upper rate is high enough, so the rows must be in rising order. A
    // rate below the lowest or above the last row finds none and fails.
    for (const tnsParamRow& r : tnsParamTable) {
        if (rate >= tnsLowestRate && rate <= r.upToRate) {
            row = &r;
            break;
        }
    }
    if (row == nullptr) {
        return 1;
    }
    // Sets 0 and 1 are mono long and short, sets 2 and 3 the same for multichannel.
    c.params = row->sets[(multi ? 2 : 0) + (isShort ? 1 : 0)];
    c.lpcOrder = isShort ? 5 : 12;
    c.startFreq = isShort ? 2750 : 1275;
    c.coefBits = isShort ? 3 : 4;
    c.adaptiveStart = 1;
    c.orderPenalty = isShort ? 0.0f : 0.008f;
    const float rateHz = static_cast<float>(sampleRate);
    tnsLagWindow(c.lagWindow, 21, rateHz, isShort ? 128 : 1024, c.params.lagWidth);
    const int32_t rateIndex = aacRateIndex(sampleRate);
    c.maxBandSr = rateIndex < 0 ? -1
                  : isShort     ? aacRateTable[rateIndex].tnsMaxBandsShort
                                : aacRateTable[rateIndex].tnsMaxBandsLong;
    c.active = enable != 0 ? 1 : 0;

    const int32_t* offsets = layout.swbOffset;
    const int32_t count = layout.bandCount;
    // An unknown sample rate gives -1 above, which becomes 0 here so that the value can index the
    // offsets.
    c.maxBand = std::max(int32_t{0}, std::min(c.maxBandSr, count));
    if (bandLimit > 0) {
        c.maxBand = std::min(c.maxBand, bandLimit);
    }
    c.maxLine = offsets[c.maxBand];
    auto bandOf = [&](float frequency) { return bandOfFrequency(offsets, count, rateHz, frequency); };
    c.startBand = bandOf(static_cast<float>(c.startFreq));
    c.lowFactorBand = bandOf(380.0f);
    c.highFactorBand = bandOf(2600.0f);
    // Converts the edge of maxBand to a frequency and back, which leads to maxBand again.
    c.topBand = bandOf(rateHz / 2.0f * static_cast<float>(offsets[c.maxBand]) / static_cast<float>(offsets[count]));
    // Prediction is analysed below the lowpass only, as the bands above it hold nothing to predict
    // from.
    c.analysisStopBand = std::min(bandOf(static_cast<float>(c.params.analysisStopFreq)), layout.bandsBelowLowpass);
    if (bandLimit > 0) {
        c.analysisStopBand = std::min(c.analysisStopBand, c.maxBand);
    }
    c.analysisStartBand = bandOf(static_cast<float>(c.params.analysisStartFreq));
    c.startLine = offsets[c.startBand];
    c.analysisStartLine = offsets[c.analysisStartBand];
    c.analysisStopLine = offsets[c.analysisStopBand];
    return 0;
}

namespace {

// sums[k] += x(j) x(j + k) for lags k up to the order, all lags in one pass over the lines:
// each lag's sum still adds its products line after line, but the lags' sums no longer
// wait for one another. The lines are widened to double once; the orders in use are
// fixed at compile time (FixedOrder, 0 for any other), so that the lags unroll.
template <int32_t FixedOrder>
void autocorrelate(const float* x, int32_t start, int32_t stop, int32_t order, double* sums) {
    const int32_t n = FixedOrder > 0 ? FixedOrder : order;
    double wide[1024];
    // The buffer holds 1024 lines; a longer range is cut there.
    const int32_t lines = std::min(stop - start, 1024);
    for (int32_t j = 0; j < lines; ++j) wide[j] = x[start + j];
    int32_t j = 0;
    for (; j < lines - n; ++j) {
        for (int32_t k = 0; k <= n; ++k) sums[k] += wide[j] * wide[j + k];
    }
    // The last lines, whose longer lags reach past the range.
    for (; j < lines; ++j) {
        for (int32_t k = 0; k <= lines - 1 - j; ++k) sums[k] += wide[j] * wide[j + k];
    }
}

}  // namespace

void tnsDetect(const tnsConfig& config, tnsWork* work, int32_t windowIndex, int32_t windowSequence,
               const float* spectrum, float* scratch, const psyTuning& layout, const float* bandEnergy) {
    const bool isShort = windowSequence == EIGHT_SHORT;
    // Short windows own 64 factors each, so one window's call leaves the others alone. A long
    // window uses the first 128.
    float* factors = isShort ? work->bandFactor + 64 * windowIndex : work->bandFactor;
    std::fill(factors, factors + (isShort ? 64 : 128), 1.0f);
    // Cleared on each call, so tnsPairSync has to run after the detection of the window.
    work->mismatchFlag = 0;
    tnsWindowWork& ww = work->window[windowIndex];
    std::fill(ww.parcor, ww.parcor + 20, 0.0f);
    ww.filterWanted = 0;
    ww.predictionGain = 0.0f;
    if (config.active == 0) {
        return;
    }

    // Each line weighted by its band's inverse amplitude, so that loud bands do not rule
    // the prediction; the band below the stop band keeps its neighbour's weight.
    const int32_t start = config.analysisStartLine;
    const int32_t stop = config.analysisStopLine;
    const int32_t* offsets = layout.swbOffset;
    // The small constant keeps the weight of an empty band finite.
    auto weightOf = [&](int32_t band) { return 1.0f / (std::sqrt(bandEnergy[band]) + 1e-30f); };
    int32_t band = config.analysisStartBand;
    float weight = weightOf(band);
    for (int32_t j = start; j < stop; ++j) {
        while (band + 1 < config.analysisStopBand - 1 && j >= offsets[band + 1]) {
            weight = weightOf(++band);
        }
        scratch[j] = weight;
    }
    // Two recursive averages, downwards and then upwards, smooth the steps between bands from both
    // sides. The weights 1, 1, 3 become 1.5, 2, 3 after the first pass and 1.5, 1.75, 2.375 after
    // the second.
    for (int32_t j = stop - 2; j >= start; --j) {
        scratch[j] = (scratch[j + 1] + scratch[j]) / 2.0f;
    }
    for (int32_t j = start + 1; j < stop; ++j) {
        scratch[j] = (scratch[j - 1] + scratch[j]) / 2.0f;
    }
    for (int32_t j = start; j < stop; ++j) {
        scratch[j] *= spectrum[j];
    }

    const int32_t order = config.lpcOrder;
    float r[21] = {};
    double sums[21] = {};
    // The orders 12 and 5 are those tnsConfigInit sets for long and short blocks. The branches
    // differ in speed, not in the sums they form.
    if (order == 12) {
        autocorrelate<12>(scratch, start, stop, order, sums);
    } else if (order == 5) {
        autocorrelate<5>(scratch, start, stop, order, sums);
    } else {
        autocorrelate<0>(scratch, start, stop, order, sums);
    }
    for (int32_t k = 0; k <= order; ++k) r[k] = static_cast<float>(sums[k]) * config.lagWindow[k];

    // Levinson-Durbin: predictor a[1..i] and reflection coefficients stage by stage.
    float a[21] = {};
    float error = r[0];
    for (int32_t i = 1; i <= order; ++i) {
        float k = 0.0f;
        // A silent range has error 0. Its coefficients then stay 0 and the gain below becomes 1
        // instead of a division by zero.
        if (error > 0.0f) {
            float acc = r[i];
            for (int32_t j = 1; j < i; ++j) {
                acc += a[j] * r[i - j];
            }
            k = -acc / error;
        }
        // The update reads a from both ends, so the new values are collected apart before they
        // replace the old ones.
        float next[21];
        for (int32_t j = 1; j < i; ++j) {
            next[j] = a[j] + k * a[i - j];
        }
        std::copy(next + 1, next + i, a + 1);
        a[i] = k;
        ww.parcor[i - 1] = k;
        // Each stage shrinks the error by 1 - k * k. A first coefficient of -0.8 leaves 0.36 of
        // the energy, which alone is a gain of about 2.8.
        error *= 1.0f - k * k;
    }
    ww.predictionGain = (r[0] + 1e-30f) / (error + 1e-30f);
    ww.filterWanted = ww.predictionGain > config.params.gainThreshold ? 1 : 0;
}

int32_t tnsApply(tnsResult* result, tnsWork* work, const tnsConfig& config, float* spectrum, float* scratch,
                 const psyTuning& layout, const float* bandEnergy, int32_t windowIndex, int32_t windowSequence,
                 int32_t writeResult) {
    const bool isShort = windowSequence == EIGHT_SHORT;
    tnsWindowWork& ww = work->window[windowIndex];
    int32_t indices[20] = {};
    int32_t order = config.lpcOrder;
    // With writeResult set, the coefficients are quantised and stored in the result. Without it,
    // the filter runs at full order with the coefficients already in the work record, and neither
    // the result nor those coefficients change.
    if (writeResult != 0) {
        // A long block clears all eight window entries, a short one only its own.
        for (int32_t w = isShort ? windowIndex : 0; w <= (isShort ? windowIndex : 7); ++w) {
            clearWindowResult(result, w);
        }
        if (ww.filterWanted != 0) {
            order = quantiseFilter(config, ww, indices);
            // Quantisation may leave no coefficient worth keeping. The request is then withdrawn
            // and the spectrum stays as it was.
            ww.filterWanted = order > 0 ? 1 : 0;
        }
    }
    if (ww.filterWanted == 0) {
        return 0;
    }

    const int32_t* offsets = layout.swbOffset;
    const int32_t lowpass = layout.lowpassLine;
    const int32_t end = isShort ? config.maxLine : std::min(config.maxLine, lowpass);
    int32_t startBand = config.startBand;
    float memory[20] = {};
    if (config.adaptiveStart != 0 && writeResult != 0) {
        // The start moves up past bands that the filter would make louder than they are.
        int32_t top = config.maxBand;
        while (top > 0 && offsets[top] > lowpass) {
            --top;
        }
        // Only the lower half of the range is on trial: from band 20 with a top of 40, the start
        // can rise to 30 at most.
        const int32_t mid = std::max(startBand, (startBand + top) / 2);
        float limit = 1.1f;
        for (int32_t i = startBand; i < mid; ++i) {
            const int32_t width = offsets[i + 1] - offsets[i];
            // The trial output goes to scratch, so a rejected band keeps its original lines.
            latticeFilter(ww.parcor, order, memory, spectrum + offsets[i], scratch + offsets[i], width);
            if (energyOf(scratch + offsets[i], width) > limit * bandEnergy[i]) {
                startBand = i + 1;
                // The filter restarts with empty memory at the next band, because the filtered
                // range now begins there.
                std::fill(memory, memory + 20, 0.0f);
                limit = 1.1f;
            } else {
                // Every accepted band loosens the limit for the next: 1.1, 1.5, 1.9, 2.3, 2.7,
                // then 2.8. A rejection discards all bands accepted so far, so this becomes harder
                // the longer the run is.
                limit = std::min(limit + 0.4f, 2.8f);
            }
        }
        std::copy(scratch + offsets[startBand], scratch + offsets[mid], spectrum + offsets[startBand]);
        // Carries on in place with the memory of the trial, so there is no break at band mid. The
        // count is held at 0 when the range already ends below it.
        latticeFilter(ww.parcor, order, memory, spectrum + offsets[mid], spectrum + offsets[mid],
                      std::max(end - offsets[mid], int32_t{0}));
    } else {
        latticeFilter(ww.parcor, order, memory, spectrum + config.startLine, spectrum + config.startLine,
                      std::max(end - config.startLine, int32_t{0}));
    }

    float* factors = isShort ? work->bandFactor + 64 * windowIndex : work->bandFactor;
    if ((config.params.thresholdMode & 1) != 0) {
        // Bands left below the filter's start get a quarter of their threshold. The maximum keeps
        // the range from running backwards when the start lies below lowFactorBand.
        std::fill(factors + config.lowFactorBand, factors + std::max(startBand, config.lowFactorBand), 0.25f);
    }
    if ((config.params.thresholdMode & 2) != 0) {
        const int32_t from = std::max(startBand, config.highFactorBand);
        // Filtered bands from highFactorBand on get a higher threshold. Both factor sets take
        // effect only through tnsScaleThresholds.
        std::fill(factors + from, factors + std::max(config.topBand, from), 1.67f);
    }

    if (writeResult != 0) {
        const int32_t w = windowIndex;
        result->nFilt[w] = 1;
        result->coefRes[w] = config.coefBits;
        result->direction[w] = 0;
        // The length counts bands downwards from the top of the layout, not from maxBand: 49 bands
        // with a start at 12 give 37.
        result->length[w] = layout.bandCount - startBand;
        result->order[w] = order;
        const int32_t quarter = 1 << (config.coefBits - 2);
        int32_t compress = 1;
        for (int32_t i = 0; i < order; ++i) {
            result->coef[w][i] = indices[i];
            // One bit per coefficient can be saved when all indices lie in the middle half of the
            // range: -4 to 3 with 4 bits, -2 to 1 with 3.
            compress &= indices[i] >= -quarter && indices[i] < quarter ? 1 : 0;
        }
        result->coefCompress[w] = compress;
    }
    return 1;
}

void tnsPairSync(tnsWork* second, const tnsWork& first, int32_t order, int32_t windowIndex) {
    tnsWindowWork& mine = second->window[windowIndex];
    const tnsWindowWork& theirs = first.window[windowIndex];
    // The tolerance is 3 percent of the second channel's gain: 2.0 against 2.05 differs by 0.05,
    // under 0.06, and the first channel's filter is taken over. This must happen before tnsApply,
    // which quantises the coefficients in place.
    if (std::fabs(mine.predictionGain - theirs.predictionGain) < 0.03f * mine.predictionGain) {
        mine.filterWanted = theirs.filterWanted;
        std::copy(theirs.parcor, theirs.parcor + order, mine.parcor);
    } else if (mine.filterWanted != 0 || theirs.filterWanted != 0) {
        second->mismatchFlag = 1;
    }
}

void tnsScaleThresholds(const float* factors, int32_t filterWanted, float* thresholds, int32_t count) {
    // The factors may be set while no filter is wanted, so the thresholds change only for a
    // filtered window. A factor of 1, the reset value from tnsDetect, leaves a band as it is.
    if (filterWanted == 0) {
        return;
    }
    for (int32_t b = 0; b < count; ++b) {
        thresholds[b] *= factors[b];
    }
}
