// Sample generation of the built-in test programme.
#include "hardware/sim/simMixSignal.h"

#include <cmath>
#include <iterator>

namespace {

constexpr double sampleRate = 44100.0;
constexpr double chordTones = static_cast<double>(std::size(simMixChordHz));  // each at a share of the peak

double sine(double hz, uint32_t position) { return std::sin(2.0 * M_PI * hz * position / sampleRate); }

// Uniform in [-1, 1), a function of the position and channel alone (a 64-bit mix of both),
// so that the noise repeats with the loop and needs no state.
double noise(uint32_t position, uint32_t channel) {
    uint64_t x = (uint64_t{position} << 1 | channel) + 0x9E3779B97F4A7C15u;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    x ^= x >> 31;
    return static_cast<double>(x >> 11) / static_cast<double>(uint64_t{1} << 52) - 1.0;
}

}  // namespace

simMixPart simMixPartAt(uint32_t position) {
    return static_cast<simMixPart>(position % simMixLoopSamples / simMixPartSamples);
}

void simMixSample(uint32_t position, double amplitude, int32_t& left, int32_t& right) {
    const uint32_t at = position % simMixLoopSamples;  // the loop restarts its phases too
    double l = 0.0, r = 0.0;
    switch (simMixPartAt(position)) {
    case simMixPart::pannedTones:
        l = sine(simMixLeftHz, at);
        r = sine(simMixRightHz, at);
        break;
    case simMixPart::chord:
        for (double hz : simMixChordHz) l += sine(hz, at) / chordTones;
        r = l;
        break;
    case simMixPart::noise:
        l = noise(at, 0);
        r = noise(at, 1);
        break;
    case simMixPart::silence:
        break;
    }
    left = static_cast<int32_t>(std::lround(amplitude * l));
    right = static_cast<int32_t>(std::lround(amplitude * r));
}
