// Test signal generator.
#include "testSignals.h"

#include <algorithm>
#include <cmath>
#include <random>

// Computes each test signal as a complete vector of float samples, from the sample index or from a
// generator seeded by the caller, so equal arguments give equal signals. The chord sums sines, the
// panner splits one mono source into two channels, and the programme joins mono parts and ends
// with a panned one. Values stay unclipped floats until signalInterleaved brings them to 16 bits.
// No state is kept between calls, and sample counts must not be negative, as they are cast to
// size_t.
std::vector<float> signalSine(double hz, double amplitude, int32_t samples, double rate) {
    std::vector<float> x(static_cast<size_t>(samples));
    for (size_t n = 0; n < x.size(); ++n) x[n] = float(amplitude * std::sin(2.0 * M_PI * hz * double(n) / rate));
    return x;
}

std::vector<float> signalChord(const std::vector<double>& hz, double amplitude, int32_t samples, double rate) {
    std::vector<float> x(static_cast<size_t>(samples), 0.0f);
    for (const double f : hz) {
        const std::vector<float> tone = signalSine(f, amplitude, samples, rate);
        // The tones add at their full amplitude, so the peak can reach the number of tones times
        // amplitude; the programme divides by its four notes for that reason.
        for (size_t n = 0; n < x.size(); ++n) x[n] += tone[n];
    }
    return x;
}

std::vector<float> signalLogSweep(double f0, double f1, double amplitude, int32_t samples, double rate) {
    std::vector<float> x(static_cast<size_t>(samples));
    const double duration = double(samples) / rate;
    // Both frequencies must be positive and differ, since k divides below. From 20 to 20000 Hz it
    // is ln 1000, about 6.91.
    const double k = std::log(f1 / f0);
    for (size_t n = 0; n < x.size(); ++n) {
        const double t = double(n) / rate;
        // The integral of the rising frequency f0 * exp(k * t / duration), so the slope of the
        // phase gives f0 at the start and f1 at the end.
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
    // All rows are filled before the first sample, so sum holds their total from the start.
    for (double& r : rows) sum += (r = u(rng));
    std::vector<double> y(static_cast<size_t>(samples));
    for (size_t n = 0; n < y.size(); ++n) {
        // Row k changes every 2^k samples: the lowest set bit of n picks it.
        const uint32_t counter = uint32_t(n + 1);
        // At n = 3 the counter is 4, whose lowest set bit is bit 2, so row 2 is redrawn. The cap
        // keeps the index inside the array.
        int32_t row = 0;
        while (row < ROWS - 1 && ((counter >> row) & 1u) == 0) ++row;
        // The old value leaves the sum before the new one enters, which saves adding up all 16
        // rows for each sample.
        sum -= rows[row];
        rows[row] = u(rng);
        sum += rows[row];
        y[n] = sum + u(rng);
    }
    // Starts just above zero so that the division below is defined. The peak is known only once
    // the whole signal exists, hence the second pass.
    double peak = 1e-30;
    for (const double v : y) peak = std::max(peak, std::fabs(v));
    std::vector<float> x(y.size());
    for (size_t n = 0; n < x.size(); ++n) x[n] = float(y[n] / peak * amplitude);
    return x;
}

std::vector<float> signalClickTrain(double amplitude, int32_t period, int32_t samples) {
    std::vector<float> x(static_cast<size_t>(samples), 0.0f);
    // The first click falls on sample 0. The period must be positive, or the loop would not
    // advance.
    for (size_t n = 0; n < x.size(); n += size_t(period)) x[n] = float(amplitude);
    return x;
}

std::vector<float> signalSquare(double amplitude, int32_t period, int32_t samples) {
    std::vector<float> x(static_cast<size_t>(samples));
    // An odd period has the longer low half: 5 gives two samples high and three low.
    for (size_t n = 0; n < x.size(); ++n) x[n] = float((int32_t(n) % period) < period / 2 ? amplitude : -amplitude);
    return x;
}

std::vector<float> signalSilence(int32_t samples) { return std::vector<float>(static_cast<size_t>(samples), 0.0f); }

stereoSignal signalPanned(const std::vector<float>& source, double pan) {
    // Maps pan -1 to +1 onto 0 to a quarter turn. At the centre both gains are about 0.707, and
    // their squares add up to 1 at every position.
    const double angle = (pan + 1.0) * M_PI / 4.0;
    stereoSignal out{source, source};
    for (size_t n = 0; n < source.size(); ++n) {
        out.left[n] = float(source[n] * std::cos(angle));
        out.right[n] = float(source[n] * std::sin(angle));
    }
    return out;
}

stereoSignal signalProgramme(int32_t samples, double rate) {
    const double amplitude = 16384.0;
    // Rounds down, and the last part takes the remainder: 100 samples give six parts of 14 and a
    // last one of 16.
    const int32_t part = samples / 7;
    const std::vector<std::vector<float>> parts = {
        signalSine(1000.0, amplitude, part, rate),
        signalLogSweep(20.0, 20000.0, amplitude, part, rate),
        signalWhiteNoise(7, amplitude, part),
        signalClickTrain(amplitude, 4410, part),
        signalChord({261.6, 329.6, 392.0, 523.3}, amplitude / 4.0, part, rate),
        signalSilence(part),
    };
    stereoSignal out;
    for (const std::vector<float>& mono : parts) {
        out.left.insert(out.left.end(), mono.begin(), mono.end());
        out.right.insert(out.right.end(), mono.begin(), mono.end());
    }
    const std::vector<float> source = signalChord({440.0, 3000.0}, amplitude / 2.0, samples - 6 * part, rate);
    const int32_t steps = 8;
    // The added 1 keeps the count at eight steps or fewer, so pan cannot pass +1: 800 samples give
    // seven steps of 101 and one of 93.
    const size_t stepLength = source.size() / steps + 1;
    for (size_t at = 0; at < source.size(); at += stepLength) {
        const size_t end = std::min(source.size(), at + stepLength);
        const double pan = -1.0 + 2.0 * static_cast<double>(at / stepLength) / (steps - 1);
        const stereoSignal step = signalPanned(std::vector<float>(source.begin() + static_cast<std::ptrdiff_t>(at),
                                                                  source.begin() + static_cast<std::ptrdiff_t>(end)),
                                               pan);
        out.left.insert(out.left.end(), step.left.begin(), step.left.end());
        out.right.insert(out.right.end(), step.right.begin(), step.right.end());
    }
    return out;
}

std::vector<int16_t> signalInterleaved(const stereoSignal& signal) {
    std::vector<int16_t> out;
    // The shorter channel sets the length, so both reads stay in range.
    const size_t n = std::min(signal.left.size(), signal.right.size());
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        // Clamping before the cast turns 40000 into 32767; lround takes halves away from zero, so
        // 2.5 becomes 3.
        for (const float x : {signal.left[i], signal.right[i]})
            out.push_back(static_cast<int16_t>(std::lround(std::clamp(x, -32768.0f, 32767.0f))));
    }
    return out;
}
