// Fixed data of the parametric stereo stage: the parameter bands over the QMF bands, the
// hybrid split of the lowest QMF bands with its prototype filters, the quantiser classes
// and thresholds, and the four codes of index differences.
#pragma once

#include <cstdint>

inline constexpr int32_t PS_IID_BANDS = 20;
inline constexpr int32_t PS_ICC_BANDS = 8;
inline constexpr int32_t PS_QMF_BANDS = 64;
inline constexpr int32_t PS_QUANT_STEPS = 7;  // thresholds per class; indices 0..7 (IID -7..7)

// QMF band ranges of the parameter bands; QMF bands 23..63 carry no ICC.
inline constexpr int32_t psIidBorders[PS_IID_BANDS + 1] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10,
                                                           11, 12, 13, 14, 15, 18, 22, 26, 32, 64};
inline constexpr int32_t psIccBorders[PS_ICC_BANDS + 1] = {0, 1, 2, 3, 5, 7, 10, 13, 23};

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

// Quantiser class of each parameter band.
inline constexpr int32_t psIidClass[PS_IID_BANDS] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4};
inline constexpr int32_t psIccClass[PS_ICC_BANDS] = {0, 1, 2, 2, 2, 2, 2, 2};

// Ascending thresholds per class. IID values are log2 amplitude ratios (0.1661 per dB).
inline constexpr float psIidThresholds[5][PS_QUANT_STEPS] = {
    {0.0830f, 0.2491f, 0.4153f, 0.5814f, 0.7474f, 0.9136f, 1.1627f},
    {0.0830f, 0.2491f, 0.4983f, 0.8305f, 1.1627f, 1.5780f, 2.0762f},
    {0.1661f, 0.4983f, 0.8305f, 1.2457f, 1.8271f, 2.4914f, 3.1558f},
    {0.1661f, 0.5814f, 1.1627f, 1.8271f, 2.5745f, 3.4049f, 4.2355f},
    {0.1661f, 0.5814f, 1.2458f, 2.0762f, 2.9897f, 4.0694f, 5.2320f},
};
inline constexpr float psIccThresholds[3][PS_QUANT_STEPS] = {
    {0.0501f, 0.0706f, 0.0995f, 0.1399f, 0.1957f, 0.2713f, 0.3699f},
    {0.1778f, 0.2818f, 0.4467f, 0.5623f, 0.7079f, 0.8913f, 1.0f},
    {0.1778f, 0.2818f, 0.4467f, 0.5623f, 0.7079f, 0.8913f, 1.0f},
};

// A code of index differences -lav..lav: the codeword of difference d at d + lav,
// right-aligned, with its length.
struct psCode {
    int32_t lav;
    const uint32_t* code;
    const int32_t* length;
};

inline constexpr uint32_t psIccFreqCodes[15] = {0x7E, 0x7F, 0x3D, 0x3C, 0x1B, 0xC,  0xB, 0x0,
                                                0xA,  0x1A, 0x1C, 0x3A, 0x3B, 0x3E, 0x4};
inline constexpr int32_t psIccFreqLengths[15] = {7, 7, 6, 6, 5, 4, 4, 1, 4, 5, 5, 6, 6, 6, 3};
inline constexpr uint32_t psIccTimeCodes[15] = {0xFE, 0x7E, 0x7C, 0x3C, 0x1C, 0xC,   0x4,  0x0,
                                                0x5,  0xD,  0x1D, 0x3D, 0x7D, 0x1FE, 0x1FF};
inline constexpr int32_t psIccTimeLengths[15] = {8, 7, 7, 6, 5, 4, 3, 1, 3, 4, 5, 6, 7, 9, 9};

inline constexpr uint32_t psIidFreqCodes[29] = {
    0xFFFC, 0x7FFA, 0xFFFD, 0x7FFB, 0x1FFC, 0x3FFA, 0xFFC,  0x1FE,  0x1FC, 0xFC,
    0x7C,   0x3C,   0x1C,   0x2,    0x0,    0x6,    0x1D,   0x3D,   0x7D,  0xFD,
    0x1FD,  0x3FE,  0xFFD,  0x3FFB, 0x3FFC, 0x7FFC, 0xFFFE, 0x7FFD, 0xFFFF};
inline constexpr int32_t psIidFreqLengths[29] = {16, 15, 16, 15, 13, 14, 12, 9,  9,  8,  7,  6,  5,  2, 1,
                                                 3,  5,  6,  7,  8,  9,  10, 12, 14, 14, 15, 16, 15, 16};
inline constexpr uint32_t psIidTimeCodes[29] = {
    0x3FFF8, 0x3FFF9, 0x3FFFA, 0x3FFFB, 0x7FFC,  0xFFFC,  0x3FFC,  0x1FFC, 0xFFC,  0x7FC,
    0xFE,    0x3E,    0xE,     0x2,     0x0,     0x6,     0x1E,    0x7E,   0x1FE,  0x7FD,
    0xFFD,   0x1FFD,  0x3FFD,  0xFFFD,  0x7FFD,  0x3FFFC, 0x3FFFD, 0x3FFFE, 0x3FFFF};
inline constexpr int32_t psIidTimeLengths[29] = {18, 18, 18, 18, 15, 16, 14, 13, 12, 11, 8,  6,  4,  2, 1,
                                                 3,  5,  7,  9,  11, 12, 13, 14, 16, 15, 18, 18, 18, 18};

inline constexpr psCode psIccFreqCode = {7, psIccFreqCodes, psIccFreqLengths};
inline constexpr psCode psIccTimeCode = {7, psIccTimeCodes, psIccTimeLengths};
inline constexpr psCode psIidFreqCode = {14, psIidFreqCodes, psIidFreqLengths};
inline constexpr psCode psIidTimeCode = {14, psIidTimeCodes, psIidTimeLengths};
