// The codec's delay from the encoder's input to the monitor decoder's output, to the half
// sample it really has: what the encoder reports is a whole number of samples, rounded
// where its 2:1 converter has an even number of taps.
#pragma once

#include "encoder/interface/ruqcEnc.h"

// In input samples, without the 16384 the open adds to what it reports. The stage build
// counts the 2:1 converter's delay as half its tap count, integer division: a converter of
// 2N taps, whose linear phase delays by N - 1/2, is counted half a sample too long, and so
// is the codec (8192 for 8191.5). The parametric-stereo path takes the core's input from its
// own downmix and has no such rounding.
double codecTrueDelay(const ruqcEnc_t* encoder);
