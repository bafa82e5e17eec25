// The codec's delay from the encoder's input to the monitor decoder's output, to the half
// sample it really has: what the encoder reports is a whole number of samples, rounded
// where its 2:1 converter has an even number of taps.
#pragma once

#include "encoder/interface/ruqcEnc.h"

// Input samples, for an encoder opened through the function interface. The open reports the
// stage build's delay plus 16384; the build counts the 2:1 converter's delay as half its
// tap count, integer division, so a converter of 2N taps, whose linear phase delays by
// N - 1/2, is counted half a sample late, and so is the whole codec. The parametric-stereo
// path, which takes the core's input from its own downmix, has no such rounding.
double codecTrueDelay(const ruqcEnc_t* encoder);
