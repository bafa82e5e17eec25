// Fixed data of the parametric stereo decoder beside what both codecs share: the index
// ranges, the top of the decorrelated bands and the IID values.
#pragma once

#include "codecTables/psParameterTables.h"

#include <cstdint>

inline constexpr int32_t PS_DEC_ICC_MAX = 7;   // ICC indices 0..7
inline constexpr int32_t PS_DEC_IID_MAX = 7;   // IID indices -7..7
inline constexpr int32_t PS_DEC_ICC_TOP = 23;  // QMF bands from here on carry no decorrelation

// Level ratio in log2 of amplitude of |index| 1..7 at [|index| - 1]; the sign follows the index.
inline constexpr float psDecIidValues[5][PS_DEC_IID_MAX] = {
    {0.1661f, 0.3322f, 0.4983f, 0.6644f, 0.8305f, 0.9966f, 1.3288f},
    {0.1661f, 0.3322f, 0.6644f, 0.9966f, 1.3288f, 1.8271f, 2.3253f},
    {0.3322f, 0.6644f, 0.9966f, 1.4949f, 2.1593f, 2.8236f, 3.488f},
    {0.3322f, 0.8305f, 1.4949f, 2.1593f, 2.9897f, 3.8202f, 4.6507f},
    {0.3322f, 0.8305f, 1.661f, 2.4914f, 3.488f, 4.6507f, 5.8134f},
};
