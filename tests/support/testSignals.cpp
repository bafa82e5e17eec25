// Test signal generator.
#include "testSignals.h"

#include <algorithm>
#include <cmath>
#include <random>

// Builds mono test signals as float vectors, and a stereo pair from any one of them. The chord
// sums sines from the sine generator, while the other generators work alone. Sample n stands for
// time n / rate wherever a rate is given, and the noise generators take a seed, so a repeated call
// returns the same samples.
std::vector<float> signalSine(double hz, double amplitude, int32_t samples, double rate) {
    std::vector<float> x(static_cast<size_t>(samples));
    for (size_t n = 0; n < x.size(); ++n) x[n] = float(amplitude * std::sin(2.0 * M_PI * hz * double(n) / rate));
    return x;
}

// Tones add at full amplitude, so three tones of 0.25 can peak at up to 0.75; an empty list gives
// silence.
std::vector<float> signalChord(const std::vector<double>& hz, double amplitude, int32_t samples, double rate) {
    std::vector<float> x(static_cast<size_t>(samples), 0.0f);
    for (const double f : hz) {
        const std::vector<float> tone = signalSine(f, amplitude, samples, rate);
        for (size_t n = 0; n < x.size(); ++n) x[n] += tone[n];
    }
    return x;
}

std::vector<float> signalLogSweep(double f0, double f1, double amplitude, int32_t samples, double rate) {
    std::vector<float> x(static_cast<size_t>(samples));
    const double duration = double(samples) / rate;
    const double k = std::log(f1 / f0);
    for (size_t n = 0; n < x.size(); ++n) {
        const double t = double(n) / rate;
        // Integral of a frequency growing exponentially from f0 to f1, so the phase has no jumps.
        // Halfway from 20 to 20000 Hz it passes about 632 Hz, the geometric mean. Both ends must
        // be positive and differ, since k divides.
        const double phase = 2.0 * M_PI * f0 * duration / k * (std::exp(t / duration * k) - 1.0);
        x[n] = float(amplitude * std::sin(phase));
    }
    return x;
}

std::vector<float> signalWhiteNoise(uint32_t seed, double amplitude, int32_t samples) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-amplitude, amplitude);
    std::vector<float> x(static_cast<size_t>(samples));
    for (float& v : x) v = float(u(rng));
    return x;
}

std::vector<float> signalPinkNoise(uint32_t seed, double amplitude, int32_t samples) {
    constexpr int32_t ROWS = 16;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    double rows[ROWS];
    double sum = 0.0;
    for (double& r : rows) sum += (r = u(rng));
    std::vector<double> y(static_cast<size_t>(samples));
    for (size_t n = 0; n < y.size(); ++n) {
        // Row k changes every 2^k samples: the lowest set bit of n picks it.
        const uint32_t counter = uint32_t(n + 1);
        // For n = 3 the counter is 4, binary 100, so row 2 is redrawn. The last row takes all
        // higher counts.
        int32_t row = 0;
        while (row < ROWS - 1 && ((counter >> row) & 1u) == 0) ++row;
        // Swapping one row's old value for its new one keeps the sum current without adding up all
        // rows.
        sum -= rows[row];
        rows[row] = u(rng);
        sum += rows[row];
        y[n] = sum + u(rng);
    }
    // The tiny floor keeps the division below defined if every value is 0.
    double peak = 1e-30;
    for (const double v : y) peak = std::max(peak, std::fabs(v));
    std::vector<float> x(y.size());
    for (size_t n = 0; n < x.size(); ++n) x[n] = float(y[n] / peak * amplitude);
    return x;
}

// The first click is at sample 0; period must be positive for the loop to advance.
std::vector<float> signalClickTrain(double amplitude, int32_t period, int32_t samples) {
    std::vector<float> x(static_cast<size_t>(samples), 0.0f);
    for (size_t n = 0; n < x.size(); n += size_t(period)) x[n] = float(amplitude);
    return x;
}

std::vector<float> signalSquare(double amplitude, int32_t period, int32_t samples) {
    std::vector<float> x(static_cast<size_t>(samples));
    // An odd period has the longer half low: 5 gives 2 samples high, 3 low.
    for (size_t n = 0; n < x.size(); ++n) x[n] = float((int32_t(n) % period) < period / 2 ? amplitude : -amplitude);
    return x;
}

std::vector<float> signalSilence(int32_t samples) { return std::vector<float>(static_cast<size_t>(samples), 0.0f); }

stereoSignal signalPanned(const std::vector<float>& source, double pan) {
    // Maps pan -1..1 to 0..π/2, so the squared gains add up to 1: -1 is left only, 0 gives both
    // about 0.707.
    const double angle = (pan + 1.0) * M_PI / 4.0;
    stereoSignal out{source, source};
    for (size_t n = 0; n < source.size(); ++n) {
        out.left[n] = float(source[n] * std::cos(angle));
        out.right[n] = float(source[n] * std::sin(angle));
    }
    return out;
}
