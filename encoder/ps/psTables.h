// Fixed data of the parametric stereo stage beside what both codecs share: the hybrid split
// of the lowest QMF bands with its prototype filters, the IID thresholds, and the four codes
// of index differences with their ranges.
#pragma once

#include "codecTables/psParameterTables.h"

#include <cstdint>

inline constexpr int32_t PS_QMF_BANDS = 64;

// QMF bands 0, 1 and 2 split into 8, 4 and 4 hybrid bands (16 in all).
inline constexpr int32_t PS_HYBRID_QMF_BANDS = 3;
inline constexpr int32_t PS_HYBRID_BANDS = 16;
inline constexpr int32_t psHybridSplit[PS_HYBRID_QMF_BANDS] = {8, 4, 4};

// 13-tap prototypes, g(0..6); g(12 - k) = g(k).
inline constexpr int32_t PS_HYBRID_TAPS = 13;
inline constexpr int32_t PS_HYBRID_HISTORY = PS_HYBRID_TAPS - 1;
inline constexpr float psHybridProto8[7] = {0.0074608293f, 0.02270421f, 0.04546866f, 0.07266114f,
                                            0.098851085f,  0.1179371f,  0.125f};
inline constexpr float psHybridProto4[7] = {-0.00305152f, -0.00794862f, 0.0f, 0.04318924f,
                                            0.12542449f,  0.21227806f,  0.25f};
inline constexpr float psHybridProto2[7] = {0.0f, 0.018994875f, 0.0f, -0.072931394f, 0.0f, 0.30596632f, 0.5f};

// Ascending thresholds per class. IID values are log2 amplitude ratios (0.1661 per dB).
inline constexpr float psIidThresholds[5][PS_QUANT_STEPS] = {
    {0.0830f, 0.2491f, 0.4153f, 0.5814f, 0.7474f, 0.9136f, 1.1627f},
    {0.0830f, 0.2491f, 0.4983f, 0.8305f, 1.1627f, 1.5780f, 2.0762f},
    {0.1661f, 0.4983f, 0.8305f, 1.2457f, 1.8271f, 2.4914f, 3.1558f},
    {0.1661f, 0.5814f, 1.1627f, 1.8271f, 2.5745f, 3.4049f, 4.2355f},
    {0.1661f, 0.5814f, 1.2458f, 2.0762f, 2.9897f, 4.0694f, 5.2320f},
};

// A code of index differences -lav..lav: the codeword of difference d at d + lav.
struct psCode {
    int32_t lav;
    const huffCodeword* codes;
};

inline constexpr psCode psIccFreqCode = {7, psIccFreqCodes};
inline constexpr psCode psIccTimeCode = {7, psIccTimeCodes};
inline constexpr psCode psIidFreqCode = {14, psIidFreqCodes};
inline constexpr psCode psIidTimeCode = {14, psIidTimeCodes};
