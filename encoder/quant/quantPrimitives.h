// The quantiser of the core coder and its inverse: 3/4 powers, quantisation of a band or
// a spectrum at a scalefactor, the error and energy of dequantised bands, dequantisation
// of a channel, and each band's form factor for the rate control.
#pragma once

#include "encoder/psy/psyResult.h"

#include <cstdint>

// A band that carries no scalefactor.
constexpr int32_t SCF_NOT_CODED = INT32_MIN;
// Entries of the table of |q|^(4/3); quantised values reach at most one below it.
constexpr int32_t QUANT_POW_TABLE_SIZE = 8192;
// The guard added where a band's energy or sum may be zero.
constexpr float QUANT_TINY = 1.1754944e-38f;

// The table i^(4/3) for i < 8192, built on first use.
const float* quantPowTableInit();
// |q|^(4/3) of any value, from the table where it reaches.
float quantPow43(int32_t q);
// m^(4/3) of a magnitude beyond the table.
float quantPow43Beyond(int32_t magnitude);
// quantPow43 with the table in hand, for the loops over a band's lines.
inline float quantPow43From(const float* table, int32_t q) {
    const int32_t a = q < 0 ? -q : q;
    return a < QUANT_POW_TABLE_SIZE ? table[a] : quantPow43Beyond(a);
}

// 2^(-3a/16) and 2^(a/4) for any integer a.
float quantGain(int32_t a);
float dequantGain(int32_t a);

// out[i] = |in[i]|^(3/4) as sqrt(x) * sqrt(sqrt(x)), each step in float.
void quantPow34(float* out, const float* in, int32_t count);

// Quantises a band at scalefactor a + step offset b (round to nearest after -0.0946) and
// returns the squared error of the values dequantised at a. The values come out unsigned.
float quantBand(const float* values, const float* pow34, int32_t* quant, int32_t width, int32_t a, int32_t b);

// Energy of the band's dequantised values at scalefactor a, and their squared error.
void quantBandEnergy(const float* values, const int32_t* quant, int32_t width, int32_t a, float* energy,
                     float* error);

// Dequantises a channel: every band below maxSfb of every group at 2^((globalGain -
// scalefactor) / 4); the lines of uncoded bands and above maxSfb become 0.
void quantDequantise(int32_t bandCount, int32_t maxSfb, int32_t bandsPerGroup, const int32_t* swbOffset,
                     const int32_t* quant, int32_t globalGain, const int32_t* scalefactor, float* out);

// Quantises count values at scalefactor a (truncation after +0.4054), signs kept.
void quantSpectrum(int32_t a, int32_t count, const float* values, int32_t* quant);

// Per band below maxSfb of every group: the form factor (sum of sqrt|x| of a band above
// its threshold) and the lines that carry its energy; both stay at rest elsewhere.
void formFactor(const psyChannelResult& channel, float* formFactors, float* activeLines);
