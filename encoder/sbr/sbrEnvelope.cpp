// SBR envelope estimation: mean energy per envelope and band (the strongest QMF band where
// a sinusoid is added), on a logarithmic scale in 1.5 or 3.0 dB steps.
#include "encoder/sbr/sbrEnvelope.h"

#include "encoder/sbr/sbrChannel.h"
#include "encoder/sbr/sbrEncoder.h"
#include "encoder/sbr/sbrNoiseShare.h"

#include <algorithm>
#include <cmath>

namespace {

// Turns summed QMF energies into the integers sent for envelopes and noise floors.
// sbrEstimateEnvelope walks the envelopes of the frame grid, takes the high or low band table for
// each, and lets sineBand decide whether bandEnergy measures a whole band or its peak. The result
// goes to a log scale, less what compensationOf reports, and a coupled pair stores its level and
// balance at the same output index. The noise functions stand apart from that path and keep no
// state between calls.
constexpr float TWO_POW_M30 = 9.313225746154785e-10f;       // 2^-30
constexpr float TWO_POW_30 = 1073741824.0f;
// Keeps the log2 argument above zero for a silent band, yet is too small to shift an energy at the
// 2^-30 reference.
constexpr float LOG_FLOOR = 9.313225746154785e-22f;         // 2^-30 x 10^-12

// One band's energy over slots [t0, t1): summed, or at a sine band its strongest QMF band.
struct bandRange {
    int32_t lo, hi;  // QMF bands, already limited to the analysed ones
    int32_t t0, t1;
    bool sine;
    int32_t width;   // the band's width before the limit
};

float bandEnergy(float* const* energy, const bandRange& r) {
    if (r.sine) {
        float peak = 0.0f;
        for (int32_t k = r.lo; k < r.hi; ++k) {
            float sum = 0.0f;
            for (int32_t t = r.t0; t < r.t1; ++t) sum += energy[t][k];
            peak = std::max(peak, sum);
        }
        // The peak is scaled down by the band's full width, not the part left after the limit to
        // analysed bands: about -4 dB from three QMF bands up, -3 dB for two.
        if (r.width >= 3) return peak * 0.39810726f;
        if (r.width == 2) return peak * 0.5f;
        return peak;
    }
    float sum = 0.0f;
    for (int32_t t = r.t0; t < r.t1; ++t) {
        for (int32_t k = r.lo; k < r.hi; ++k) sum += energy[t][k];
    }
    return sum;
}

bool sineBand(const sbrChannelData& d, const sbrBandTables& t, int32_t band, int32_t freqRes) {
    if (!d.sinePresent) return false;
    if (freqRes == 1) return d.sineFlags[band] != 0;
    // Flags are kept per high-resolution band, so a low-resolution band counts as a sine band if
    // one of the high bands it covers is flagged.
    for (int32_t j = sbrLowToHighBand(band, &t); j < sbrLowToHighBand(band + 1, &t); ++j) {
        if (d.sineFlags[j]) return true;
    }
    return false;
}

// What the missing sinusoids of a band already add to its energy, in quantisation steps.
int32_t compensationOf(const int32_t* compensation, const sbrBandTables& t, int32_t band, int32_t freqRes,
                       bool sine) {
    if (freqRes == 1) return std::abs(compensation[band]);
    // At low resolution a flagged band gets no reduction; an unflagged one takes the sum over the
    // high bands it covers.
    if (sine) return 0;
    int32_t total = 0;
    for (int32_t j = sbrLowToHighBand(band, &t); j < sbrLowToHighBand(band + 1, &t); ++j)
        total += std::abs(compensation[j]);
    return total;
}

}  // namespace

int32_t sbrEnvelopeCeiling(int32_t ampRes) { return ampRes == 1 ? 35 : 70; }

void sbrEstimateEnvelope(float* const* energy0, float* const* energy1, const sbrFrameInfo* info, int32_t* values,
                         int32_t* balance, const sbrSettings* settings, const sbrChannel* channel, int32_t mode,
                         float* largestBalanceError, const sbrNoiseShare* noiseShare) {
    const bool coupled = mode == SBR_COUPLED_ESTIMATION;
    const sbrChannelData& d = channel->data;
    const sbrQmfBuffers& q = *channel->qmfBuffers;
    const sbrBandTables& tables = settings->bands;
    // Steps per factor of two in energy: 2 at ampRes 0 (1.5 dB), 1 at ampRes 1 (3.0 dB).
    const int32_t a = 2 - d.ampRes;
    const int32_t pan = d.ampRes == 0 ? 24 : 12;
    const int32_t ceiling = sbrEnvelopeCeiling(d.ampRes);
    const int32_t slotsPerBorder = q.slotsPerBorder;
    const int32_t qmfBands = q.bands;
    const bool compensate = settings->harmonicCompensation && d.sinePresent;
    if (coupled) *largestBalanceError = 0.0f;
    int32_t out = 0;
    for (int32_t e = 0; e < info->envelopes; ++e) {
        const int32_t t0 = slotsPerBorder * info->borders[e];
        int32_t t1 = slotsPerBorder * info->borders[e + 1];
        // The envelope that ends at the transient border leaves out its last border unit, which
        // keeps energy next to the attack out of its mean. A transientEnvelope of 0 matches no
        // envelope.
        if (e == info->transientEnvelope - 1) t1 -= slotsPerBorder;
        const int32_t freqRes = info->freqRes[e];
        const int32_t* table = freqRes == 1 ? tables.highTable : tables.lowTable;
        const int32_t bandCount = freqRes == 1 ? tables.highBands : tables.lowBands;
        // out runs on across envelopes, so a low-resolution envelope takes fewer entries and the
        // next one follows without a gap.
        for (int32_t b = 0; b < bandCount; ++b, ++out) {
            float e0 = 0.0f;
            float e1 = 0.0f;
            int32_t count = 1;
            bool sine = false;
            // A band that starts above the analysed range keeps zero energy and a count of 1: its
            // value is 0 and its balance sits at the centre, pan.
            if (table[b] < qmfBands) {
                bandRange r{table[b], std::min(table[b + 1], qmfBands), t0, t1, false, table[b + 1] - table[b]};
                r.sine = sineBand(d, tables, b, freqRes);
                sine = r.sine;
                if (r.sine) {
                    count = t1 - t0;
                } else {
                    // The first band skips its lowest QMF band when wide enough to spare it. The
                    // count below must use the shifted lo, or the mean comes out too low.
                    if (b == 0 && r.hi - r.lo > (freqRes == 1 ? 1 : 2)) ++r.lo;
                    count = (r.hi - r.lo) * (t1 - t0);
                }
                e0 = bandEnergy(energy0, r);
                if (coupled) e1 = bandEnergy(energy1, r);
                if (noiseShare) {
                    e0 *= sbrNoiseShareGain(noiseShare[0], *info, tables, e, table[b]);
                    if (coupled) e1 *= sbrNoiseShareGain(noiseShare[1], *info, tables, e, table[b]);
                }
            }
            const float energy = coupled ? (e0 + e1) * 0.5f : e0;
            // A mean energy of 2^-20 gives v = 10, sent as 20 in 1.5 dB steps or 10 in 3.0 dB
            // steps. Limiting v at 0 first lets the cast below round to nearest.
            const float v = std::max(
                0.0f, std::log2(energy / static_cast<float>(count * 64) + LOG_FLOOR) + 30.0f);
            int32_t value = static_cast<int32_t>(v * static_cast<float>(a) + 0.5f);
            // Compensation counts 3 dB units, hence the factor a; the result stops at 0.
            if (compensate) value = std::max(0, value - a * compensationOf(q.compensation.get(), tables, b, freqRes, sine));
            values[out] = std::min(value, ceiling);
            if (coupled) {
                // The scaling by 2^-30 and 2^30 acts as a small offset on both energies, so two
                // silent channels give a ratio of 2^-30, which is u = 0.
                const float ratio = (e0 + TWO_POW_M30) / (e1 * TWO_POW_30 + 1.0f);
                const float u = static_cast<float>(a) * (std::log2(ratio + LOG_FLOOR) + 30.0f);
                const float s = u > 0.0f ? 1.0f : -1.0f;
                // Balance moves in even steps around pan. With a = 1 and e0 four times e1, u = 2
                // and g = 2, so 14 is sent; with the energies swapped it is 10.
                const int32_t g = std::min(pan, 2 * static_cast<int32_t>(s * u * 0.5f + 0.5f));
                balance[out] = static_cast<int32_t>(s) * g + pan;
                *largestBalanceError = std::max(*largestBalanceError, std::fabs(s * u - static_cast<float>(g)));
            }
        }
    }
}

int32_t sbrNoiseValue(float level) { return static_cast<int32_t>(std::min(30.0f, std::ceil(level))); }

void sbrQuantiseNoise(const float* levels, int32_t* values, int32_t count) {
    for (int32_t i = 0; i < count; ++i) values[i] = sbrNoiseValue(levels[i]);
}

void sbrQuantiseNoiseCoupled(const float* levels0, const float* levels1, int32_t* values0, int32_t* values1,
                             int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        // Levels are logarithmic and fall as noise rises, so they are averaged as linear energies:
        // levels 4 and 6 give 4 and 1, mean 2.5, level about 4.68, sent as 5.
        const float l = std::exp2(6.0f - levels0[i]);
        const float r = std::exp2(6.0f - levels1[i]);
        const float level = 6.0f - std::log2((l + r) * 0.5f);
        values0[i] = sbrNoiseValue(level);
        const int32_t y = std::clamp(static_cast<int32_t>(std::ceil(std::log2(l / r))), -30, 30);
        const int32_t s = y > 0 ? 1 : -1;
        // Rounds the magnitude to an even number, odd ones upwards: y = 3 gives 4 and sends 16, y
        // = -3 sends 8, and equal levels send 12.
        const int32_t g = std::min(SBR_NOISE_PAN_OFFSET, 2 * static_cast<int32_t>(static_cast<float>(s * y) * 0.5f + 0.5f));
        values1[i] = s * g + SBR_NOISE_PAN_OFFSET;
    }
}
