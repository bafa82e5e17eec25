// The SBR header fields of one element: what the bitstream header sends and what the
// frequency band tables are derived from.
#pragma once

#include <cstdint>

struct sbrHeaderData {
    int32_t ampRes;        // 0: 1.5 dB steps, 1: 3.0 dB steps
    int32_t startFreq;     // start frequency index, 0..15
    int32_t stopFreq;      // stop frequency index, 0..15 (14 and 15: 2 and 3 times k0)
    int32_t xoverBand;     // first master band of the SBR range
    int32_t freqScale;     // 0 linear, 1/2/3: 12/10/8 bands per octave
    int32_t alterScale;    // linear: two QMF bands per band; logarithmic: warped second region
    int32_t noiseBands;    // noise bands per octave
    int32_t headerExtra1;  // 1 unless freqScale 2, alterScale 1 and noiseBands 2
    int32_t headerExtra2;  // 1 unless limiterBands 2, limiterGains 2, interpolFreq 1, smoothingMode 0
    int32_t limiterBands;
    int32_t limiterGains;
    int32_t interpolFreq;
    int32_t smoothingMode;
};
