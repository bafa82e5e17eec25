// The QMF round trip the parametric stereo downmix feeds the core with, for tests: a 64-band
// analysis at 44100 Hz whose lower 32 bands the 32-band bank synthesises at 22050 Hz, driven
// by a signal known at any time, such as a set of random tones below 10 kHz.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// count sines of the amplitude at random frequencies in [50, 10000) Hz and random phases;
// the result takes the time in samples at 44100 Hz.
std::function<double(double)> randomTones(uint32_t seed, int32_t count, double amplitude);
// frames x 1024 output samples of the round trip of frames x 2048 input samples.
std::vector<float> qmfLowBandRoundTrip(const std::function<double(double)>& signalAt, int32_t frames);
