// Kaiser-window design of the converter's prototype low-pass.
#include "encoder/resample/resamplerDesign.h"

#include <cmath>

#include "encoder/resample/sampleRateConverter.h"

// Designs the low-pass filter from which a resampling bank is cut. kaiserTapCount sizes it and
// kaiserLowPass fills a caller-owned array of that many taps, drawing its window shape from
// kaiserBeta and besselI0. A count of 0 means no usable design, so callers test it before
// allocating. resamplerGcd stands apart and serves to reduce rate ratios.
int32_t kaiserTapCount(double attenuation, double transition) {
    const double taps = std::trunc((attenuation - 7.95) / (14.36 * transition) + 1.0);
    // Written as a negated range so that NaN, as well as infinity from a zero transition, is
    // refused before the integer cast. 90 dB with 0.01 gives 572.38, so 572 taps.
    if (!(taps >= 1.0 && taps <= resamplerMaxTaps)) return 0;
    return static_cast<int32_t>(taps);
}

float kaiserBeta(double attenuation) {
    double beta = 0.0;
    if (attenuation < 25.0 || attenuation > 140.0) {
        beta = 0.0;
    } else if (attenuation > 50.0) {
        beta = 0.1102 * (attenuation - 8.7);
    } else {
        beta = 0.5842 * std::pow(attenuation - 21.0, 0.4) + 0.07886 * (attenuation - 21.0);
    }
    return static_cast<float>(beta);
}

double besselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int32_t k = 1; k < 1000; ++k) {
        const double factor = x / 2.0 / k;
        term *= factor * factor;
        sum += term;
        // At this size a term no longer changes the double sum; x = 0 stops after one pass with 1.
        if (term < 1e-21 * sum) break;
    }
    return sum;
}

namespace {

// Window value at distance `offset` from the centre of a half-width `half`.
double kaiserWindow(double offset, double half, double beta, double i0Beta) {
    const double ratio = offset / half;
    const double radicand = 1.0 - ratio * ratio;
    return besselI0(beta * std::sqrt(radicand > 0.0 ? radicand : 0.0)) / i0Beta;
}

}  // namespace

void kaiserLowPass(double* h, int32_t taps, double attenuation, double cutoff, double transition) {
    const double beta = kaiserBeta(attenuation);
    const double i0Beta = besselI0(beta);
    const double twoPiA = 2.0 * M_PI * (cutoff - transition / 2.0);
    if (taps % 2 == 1) {
        const int32_t centre = (taps - 1) / 2;
        // The limit of sin(a i) / i at i = 0, where the loop's formula would divide by zero.
        h[centre] = twoPiA;
        for (int32_t i = 1; i <= centre; ++i) {
            const double tap = kaiserWindow(i, centre, beta, i0Beta) * std::sin(twoPiA * i) / i;
            h[centre + i] = tap;
            h[centre - i] = tap;
        }
    } else {
        const int32_t half = taps / 2;
        for (int32_t i = 0; i < half; ++i) {
            // An even length has no middle tap, so offsets run 0.5, 1.5, ... and never reach zero.
            const double offset = i + 0.5;
            const double tap = kaiserWindow(offset, half, beta, i0Beta) * std::sin(twoPiA * offset) / offset;
            h[half + i] = tap;
            h[half - 1 - i] = tap;
        }
    }
    double sum = 0.0;
    for (int32_t i = 0; i < taps; ++i) sum += h[i];
    for (int32_t i = 0; i < taps; ++i) h[i] /= sum;
}

// Euclid's algorithm; when one argument is 0 the other is returned.
int32_t resamplerGcd(int32_t a, int32_t b) {
    if (a < b) {
        const int32_t larger = b;
        b = a;
        a = larger;
    }
    while (b != 0) {
        const int32_t rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

double resamplerDesignTransition(double attenuation, int32_t taps) {
    return (attenuation - 7.95) / ((taps - 1) * 14.36 * 0.166);
}
