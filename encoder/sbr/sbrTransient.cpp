// SBR transient detector and frame-split detector.
#include "encoder/sbr/sbrTransient.h"

#include "encoder/base/sbrStageAlloc.h"
#include "encoder/sbr/sbrEstimates.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Lower bound of a band's limit. The rise is divided by that limit, so the bound keeps the
// quotient finite in silent bands.
constexpr float SMALLEST_DEVIATION = 1.1920929e-4f;
constexpr float CONFIRM_LEVEL = 38400.0f;
constexpr float ENERGY_FLOOR = 9.313226e-10f;  // 2^-30
// Added once per border unit on each side of a split, so two silent parts have the same energy per
// unit and their log ratio comes out as 0.
constexpr float TILE_FLOOR = 0.0009313226f;    // 10^6 x 2^-30

}  // namespace

const errorDescriptor* sbrTransientCreate(std::unique_ptr<sbrTransientDetector>* out, int32_t frameLength,
                                          int32_t qmfRate, float bitRateRatio, float threshold, int32_t stopBand,
                                          float peakFactor, int32_t slots, int32_t bands, int32_t lookAhead,
                                          int32_t energyRows) {
    out->reset();
    // The detector computes slots + 2 measures from row lookAhead on, and each one looks one row
    // ahead. The highest row read is therefore lookAhead + slots + 2, which needs slots +
    // lookAhead + 3 rows.
    if (qmfRate <= 0 || slots + 2 + lookAhead + 1 > energyRows) return &genericError;
    std::unique_ptr<sbrTransientDetector> d = zeroedRecord<sbrTransientDetector>();
    if (!d) return &genericError;
    d->measure = zeroedArray<float>(slots + energyRows);
    if (!d->measure) return &genericError;
    // Frame duration less 10 ms, held at 0.1 ms or more so that the square below cannot reach 0.
    // For 2048 samples at 48000 Hz it is 0.0327 s, which gives a split threshold of about 0.070
    // times bitRateRatio.
    const float seconds = std::max(static_cast<float>(frameLength) / static_cast<float>(qmfRate) - 0.01f, 0.0001f);
    d->splitThreshold = 0.000075f / (seconds * seconds) * bitRateRatio;
    // Eight slots at 48000 Hz, 7 at 44100 Hz. The cap at lookAhead matters because the statistics
    // start that many rows before row lookAhead and would otherwise read in front of the energy
    // rows. The product is taken in 64 bits against overflow.
    d->deviationWindow = std::min(lookAhead, static_cast<int32_t>(static_cast<int64_t>(qmfRate) * 8 / 48000));
    d->measureCount = slots + 2;
    d->stopBand = stopBand;
    d->slots = slots;
    d->bands = bands;
    d->threshold = threshold;
    d->peakFactor = peakFactor;
    d->lookAhead = lookAhead;
    *out = std::move(d);
    return nullptr;
}

void sbrTransientThresholds(float* const* energy, int32_t window, int32_t stopBand, float* measure, int32_t count,
                            int32_t /*variant*/) {
    // The variance divides by window - 1, so a window of 1 has none. The measure then stays as the
    // caller left it.
    if (window < 2) return;
    const float w = static_cast<float>(window);
    const float w1 = w - 1.0f;
    // Bands side by side, slot after slot: each band's running sums take the same steps as
    // one band at a time would, and every slot's measure gains its bands in band order.
    float mean[SBR_QMF_MAX_BANDS];
    float squares[SBR_QMF_MAX_BANDS];
    const int32_t bands = std::min(stopBand, SBR_QMF_MAX_BANDS);
    for (int32_t k = 0; k < bands; ++k) {
        mean[k] = 0.0f;
        squares[k] = 0.0f;
    }
    for (int32_t i = -window; i < 0; ++i) {
        for (int32_t k = 0; k < bands; ++k) {
            const float e = energy[i][k];
            mean[k] += e;
            squares[k] += e * e;
        }
    }
    // Dividing the squares by window - 1 prepares the unbiased variance used below. With a window
    // of 2 and energies 1 and 3, the mean is 2, the squares give 10 and the variance is 10 - 2 * 4
    // = 2.
    for (int32_t k = 0; k < bands; ++k) {
        mean[k] /= w;
        squares[k] /= w1;
    }
    for (int32_t i = 0; i < count; ++i) {
        const float* newestRow = energy[i];
        const float* oldestRow = energy[i - window];
        const float* nextRow = energy[i + 1];
        const float* previousRow = energy[i - 1];
        // The bands' statistics side by side, which the vector unit takes several at a
        // time; then the measure, which gains its bands in band order.
        float limit[SBR_QMF_MAX_BANDS];
        for (int32_t k = 0; k < bands; ++k) {
            const float newest = newestRow[k];
            const float oldest = oldestRow[k];
            // Slides the window by one slot, so that it now ends at slot i itself. The row that
            // leaves is the one added window slots earlier.
            mean[k] += (newest - oldest) / w;
            squares[k] += (newest * newest - oldest * oldest) / w1;
            // Rounding in the running sums can push the difference slightly below 0, which the
            // square root could not take.
            const float variance = std::max(squares[k] - (w / w1) * mean[k] * mean[k], 0.0f);
            limit[k] = std::max(std::sqrt(variance) + mean[k], SMALLEST_DEVIATION);
        }
        // Each band's gain side by side too, 0 where the rise stays under the limit: the
        // measure, never -0, is unchanged by adding +0, and no branch waits on the rise.
        float gain[SBR_QMF_MAX_BANDS];
        for (int32_t k = 0; k < bands; ++k) {
            // The rise spans two slots, centred on slot i. This is why row i + 1 must exist for
            // the last measure too.
            const float rise = nextRow[k] - previousRow[k];
            // The gain counts how far the rise exceeds the limit, in units of that limit: a rise
            // of 6 over a limit of 2 gives 2.
            gain[k] = rise > limit[k] ? rise / limit[k] - 1.0f : 0.0f;
        }
        float sum = measure[i];
        for (int32_t k = 0; k < bands; ++k) sum += gain[k];
        measure[i] = sum;
    }
}

void sbrTransientDetect(float* const* energy, sbrTransientDetector* d, sbrTransientResult* result,
                        int32_t slotsPerBorder, int32_t variant) {
    float* m = d->measure.get();
    const int32_t history = d->slots + d->lookAhead;
    // Index history stands for energy row lookAhead of the current frame. Moving the buffer down
    // by slots keeps the older measures aligned with it; the last two measures of the previous
    // frame are not carried over but computed again.
    std::copy(m + d->slots, m + d->slots + history, m);
    // The thresholds function adds to what it finds, so the new part has to start at 0.
    std::fill(m + history, m + history + d->measureCount, 0.0f);
    sbrTransientThresholds(energy + d->lookAhead, d->deviationWindow, d->stopBand, m + history, d->measureCount,
                           variant);

    const int32_t span = 2 * d->deviationWindow;
    const float stopBand = static_cast<float>(std::max(d->stopBand, 1));
    float average = 0.0f;
    for (int32_t i = std::max(0, history - span); i < history; ++i) average += m[i];
    average /= static_cast<float>(std::max(span, 1));

    result->position = 0;
    result->flag = 0;
    for (int32_t i = history; i < history + d->slots; ++i) {
        // Moving average over the last span measures, including slot i. With a window of 0 the
        // added difference is 0 and the average stays 0.
        average += (m[i] - m[i - span]) / static_cast<float>(std::max(span, 1));
        // A peak is recognised one slot late, when the measure first falls again. It must exceed
        // both the fixed threshold and peakFactor times the local average.
        if (!d->candidate && m[i - 1] > d->threshold / stopBand && m[i] < m[i - 1] && m[i - 1] > average * d->peakFactor)
            d->candidate = 1;
        d->runningMax = std::max(d->runningMax, m[i]);
        // Confirmation waits until the measure has dropped and the next two values stay under the
        // largest one seen. These two values are the reason for computing slots + 2 measures. A
        // candidate that is not confirmed here carries over to the next frame.
        if (d->candidate && m[i] < CONFIRM_LEVEL / stopBand && m[i + 1] < d->runningMax && m[i + 2] < d->runningMax) {
            // Slots are rounded down to border units: slot 9 with 2 slots per border gives
            // position 4. The search ends here, so a frame reports at most one transient.
            result->position = (i - history) / slotsPerBorder;
            result->flag = 1;
            d->runningMax = 0.0f;
            d->candidate = 0;
            return;
        }
    }
}

float sbrSplitBandEnergies(float* const* energy, float tiles[SBR_SPLIT_MAX_UNITS][SBR_SPLIT_MAX_BANDS],
                           const int32_t* highTable, int32_t highBands, int32_t qmfBands, int32_t borderUnits,
                           int32_t slotsPerBorder, int32_t /*variant*/) {
    float total = ENERGY_FLOOR;
    for (int32_t b = 0; b < borderUnits; ++b) {
        for (int32_t j = 0; j < highBands; ++j) {
            float sum = 0.0f;
            // A band that reaches past the available QMF bands is cut there, and one that starts
            // beyond them gets energy 0.
            const int32_t top = std::min(qmfBands, highTable[j + 1]);
            for (int32_t r = b * slotsPerBorder; r < (b + 1) * slotsPerBorder; ++r)
                for (int32_t k = highTable[j]; k < top; ++k) sum += energy[r][k];
            tiles[b][j] = sum;
            total += sum;
        }
    }
    return total;
}

float sbrSplitMeasure(const float tiles[SBR_SPLIT_MAX_UNITS][SBR_SPLIT_MAX_BANDS], float total, int32_t highBands,
                      int32_t start, int32_t middle, int32_t end, int32_t /*variant*/) {
    // Both sides need at least one unit, because their lengths divide below.
    const float before = static_cast<float>(middle - start);
    const float after = static_cast<float>(end - middle);
    float sum = 0.0f;
    for (int32_t j = 0; j < highBands; ++j) {
        float e1 = before * TILE_FLOOR;
        float e2 = after * TILE_FLOOR;
        for (int32_t b = start; b < middle; ++b) e1 += tiles[b][j];
        for (int32_t b = middle; b < end; ++b) e2 += tiles[b][j];
        // Compares energy per unit, so sides of unequal length can be judged. The sign of the
        // change does not matter, and bands with more energy weigh more.
        sum += std::fabs(std::log(e2 / e1 * before / after)) * std::sqrt(e1 + e2);
    }
    // The factor below is 1 for a split in the centre and falls towards 0 at the edges: 1 unit
    // before and 3 after give a balance of 0.25 and a factor of 0.75.
    const float balance = 0.5f - before / static_cast<float>(end - start);
    return (1.0f - 4.0f * balance * balance) * sum / std::sqrt(total);
}

void sbrFrameSplitDetect(float* const* energy, sbrTransientDetector* d, const int32_t* highTable, int32_t highBands,
                         int32_t qmfBands, int32_t slotsPerBorder, int32_t slots, sbrTransientResult* result,
                         int32_t variant) {
    // Runs after sbrTransientDetect, whose position must survive when it found a transient. In
    // that case the stored low-band energy also keeps its older value.
    if (result->flag) return;
    const int32_t borderUnits = std::min(slots / slotsPerBorder, SBR_SPLIT_MAX_UNITS);
    highBands = std::min(highBands, SBR_SPLIT_MAX_BANDS);
    float low = ENERGY_FLOOR;
    for (int32_t r = slots / 2; r < slots / 2 + slots; ++r)
        for (int32_t k = 0; k < highTable[0]; ++k) low += energy[r][k];
    // Low-band energy enters the normalising total below, averaged with the stored value. A strong
    // low band thus lowers the measure and makes a split less likely.
    const float lowAverage = (low + d->prevLowEnergy) * 0.5f;

    float tiles[SBR_SPLIT_MAX_UNITS][SBR_SPLIT_MAX_BANDS];
    const float total =
        sbrSplitBandEnergies(energy, tiles, highTable, highBands, qmfBands, borderUnits, slotsPerBorder, variant);
    d->avgTileEnergy = total / static_cast<float>(borderUnits * highBands);
    const float measure =
        sbrSplitMeasure(tiles, total + lowAverage, highBands, 0, (borderUnits + 1) / 2, borderUnits, variant);
    result->position = measure > d->splitThreshold ? 1 : 0;
    // Stored after the average was formed, since that needs the earlier value.
    d->prevLowEnergy = low;
}
