// The core coder's quantiser, its inverse and the band measures built on them.
#include "encoder/quant/quantPrimitives.h"

#include <cmath>

namespace {

constexpr float QUANT_ROUND_BAND = -0.0946f;
constexpr float QUANT_ROUND_SPECTRUM = 0.4054f;
// Larger quantised values only occur on the way to a coarser gain; keeping them below
// this keeps every conversion defined.
constexpr float QUANT_VALUE_LIMIT = 1.0e8f;

// The gains of every step offset the coder reaches, 2^(-3a/16) and 2^(a/4) for |a| below
// gainReach; beyond it they are made on the spot. Power-of-two scaling is exact, so both
// ways give the same value.
constexpr int32_t gainReach = 512;

struct gainTables {
    float quant[2 * gainReach];
    float dequant[2 * gainReach];
    gainTables() {
        float quantFraction[16];    // 2^(-3i/16)
        float dequantFraction[16];  // 2^(i/4)
        for (int32_t i = 0; i < 16; ++i) {
            quantFraction[i] = std::pow(2.0f, -3.0f * static_cast<float>(i) / 16.0f);
            dequantFraction[i] = std::pow(2.0f, static_cast<float>(i) / 4.0f);
        }
        for (int32_t a = -gainReach; a < gainReach; ++a) {
            quant[a + gainReach] = std::ldexp(quantFraction[a & 15], -3 * (a >> 4));
            dequant[a + gainReach] = std::ldexp(dequantFraction[a & 15], 4 * (a >> 4));
        }
    }
};

const gainTables& gains() {
    static const gainTables tables;
    return tables;
}

bool inReach(int32_t a) { return a >= -gainReach && a < gainReach; }

struct powTable {
    float value[QUANT_POW_TABLE_SIZE];
    powTable() {
        for (int32_t i = 0; i < QUANT_POW_TABLE_SIZE; ++i) value[i] = std::pow(static_cast<float>(i), 1.3333334f);
    }
};

int32_t toQuant(float v) { return static_cast<int32_t>(v < QUANT_VALUE_LIMIT ? v : QUANT_VALUE_LIMIT); }

}  // namespace

const float* quantPowTableInit() {
    static const powTable table;
    return table.value;
}

float quantPow43Beyond(int32_t magnitude) { return std::pow(static_cast<float>(magnitude), 1.3333334f); }

float quantPow43(int32_t q) { return quantPow43From(quantPowTableInit(), q); }

// a = 16k + i with 0 <= i < 16 for negative a too, so the power of two is exact.
float quantGain(int32_t a) {
    if (inReach(a)) return gains().quant[a + gainReach];
    return std::ldexp(std::pow(2.0f, -3.0f * static_cast<float>(a & 15) / 16.0f), -3 * (a >> 4));
}
float dequantGain(int32_t a) {
    if (inReach(a)) return gains().dequant[a + gainReach];
    return std::ldexp(std::pow(2.0f, static_cast<float>(a & 15) / 4.0f), 4 * (a >> 4));
}

void quantPow34(float* out, const float* in, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const float x = std::fabs(in[i]);
        const float r = std::sqrt(x);
        out[i] = r * std::sqrt(r);
    }
}

float quantBand(const float* values, const float* pow34, int32_t* quant, int32_t width, int32_t a, int32_t b) {
    const float step = quantGain(a + b);
    // Rounding v to the nearest integer is truncating v + 1/2. v is at least the rounding
    // offset, so at or below 0 that gives 0 as well; NaN goes to 0 too. A select instead of
    // a branch, in a loop of its own that runs in vectors.
    for (int32_t i = 0; i < width; ++i) {
        const float up = step * pow34[i] + QUANT_ROUND_BAND + 0.5f;
        quant[i] = toQuant(up > 0.0f ? up : 0.0f);
    }
    const float scale = dequantGain(a);
    const float* table = quantPowTableInit();
    float error = 0.0f;
    for (int32_t i = 0; i < width; ++i) {
        const float diff = scale * quantPow43From(table, quant[i]) - std::fabs(values[i]);
        error += diff * diff;
    }
    return error;
}

void quantBandEnergy(const float* values, const int32_t* quant, int32_t width, int32_t a, float* energy,
                     float* error) {
    const float scale = dequantGain(a);
    const float* table = quantPowTableInit();
    float e = 0.0f;
    float d = 0.0f;
    for (int32_t i = 0; i < width; ++i) {
        const float y = scale * quantPow43From(table, quant[i]);
        const float diff = y - std::fabs(values[i]);
        e += y * y;
        d += diff * diff;
    }
    *energy = e;
    *error = d;
}

void quantDequantise(int32_t bandCount, int32_t maxSfb, int32_t bandsPerGroup, const int32_t* swbOffset,
                     const int32_t* quant, int32_t globalGain, const int32_t* scalefactor, float* out) {
    const float* table = quantPowTableInit();
    for (int32_t i = 0; i < 1024; ++i) out[i] = 0.0f;
    for (int32_t group = 0; group < bandCount; group += bandsPerGroup) {
        for (int32_t band = group; band < group + maxSfb; ++band) {
            const float gain = dequantGain(globalGain - scalefactor[band]);
            for (int32_t i = swbOffset[band]; i < swbOffset[band + 1]; ++i) {
                const float y = gain * quantPow43From(table, quant[i]);
                out[i] = quant[i] < 0 ? -y : y;
            }
        }
    }
}

void quantSpectrum(int32_t a, int32_t count, const float* values, int32_t* quant) {
    const float step = quantGain(a);
    for (int32_t i = 0; i < count; ++i) {
        float p;
        quantPow34(&p, &values[i], 1);
        const int32_t q = toQuant(step * p + QUANT_ROUND_SPECTRUM);
        quant[i] = values[i] < 0.0f ? -q : q;
    }
}

void formFactor(const psyChannelResult& channel, float* formFactors, float* activeLines) {
    for (int32_t band = 0; band < 64; ++band) {
        formFactors[band] = QUANT_TINY;
        activeLines[band] = 0.0f;
    }
    for (int32_t group = 0; group < channel.bandCount; group += channel.bandsPerGroup) {
        for (int32_t band = group; band < group + channel.maxSfb; ++band) {
            const float energy = channel.bandEnergy[band];
            if (!(energy > channel.bandThreshold[band])) continue;
            float sum = QUANT_TINY;
            const int32_t first = channel.swbOffset[band];
            const int32_t width = channel.swbOffset[band + 1] - first;
            for (int32_t i = first; i < first + width; ++i) sum += std::sqrt(std::fabs(channel.spectrum[i]));
            formFactors[band] = sum;
            activeLines[band] = sum / std::pow(energy / static_cast<float>(width), 0.25f);
        }
    }
}
