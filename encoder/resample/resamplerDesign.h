// The sample-rate converter's prototype filter: a low-pass windowed sinc under a Kaiser
// window, sized for a stopband attenuation and a transition width.
#pragma once

#include <cstdint>

// Longest prototype the converter designs; a request for more taps is refused.
inline constexpr int32_t resamplerMaxTaps = 1 << 20;

// Tap count for attenuation A (dB) and normalised transition width dt:
// trunc((A - 7.95) / (14.36 dt) + 1); 0 when that is not a count from 1 to resamplerMaxTaps.
int32_t kaiserTapCount(double attenuation, double transition);

// Kaiser's beta for attenuation A, rounded to single precision (8.95926 for 90 dB).
float kaiserBeta(double attenuation);

// Zeroth-order modified Bessel function of the first kind, by its power series.
double besselI0(double x);

// h[0 .. taps-1]: the windowed sinc with its -6 dB point at cutoff - transition / 2
// (frequencies normalised to the sampling rate), scaled to unit gain at 0 Hz.
void kaiserLowPass(double* h, int32_t taps, double attenuation, double cutoff, double transition);
