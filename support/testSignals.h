// Test signals for the encoder's tests, in sample units (full scale 32767) at a given
// rate: sines and chords, a logarithmic sweep, white and pink noise, a click train,
// panned sources, silence, a full-scale square and a programme of all of them in turn.
#pragma once

#include <cstdint>
#include <vector>

struct stereoSignal {
    std::vector<float> left;
    std::vector<float> right;
};

std::vector<float> signalSine(double hz, double amplitude, int32_t samples, double rate);
// The sum of equal-amplitude sines (a chord), each at amplitude.
std::vector<float> signalChord(const std::vector<double>& hz, double amplitude, int32_t samples, double rate);
// A sweep from f0 to f1 Hz whose frequency rises exponentially over the samples.
std::vector<float> signalLogSweep(double f0, double f1, double amplitude, int32_t samples, double rate);
// Uniform white noise of the given peak amplitude.
std::vector<float> signalWhiteNoise(uint32_t seed, double amplitude, int32_t samples);
// Noise falling 3 dB per octave (Voss-McCartney, 16 rows), scaled to the peak amplitude.
std::vector<float> signalPinkNoise(uint32_t seed, double amplitude, int32_t samples);
// One sample of the amplitude every period samples, zeros between.
std::vector<float> signalClickTrain(double amplitude, int32_t period, int32_t samples);
std::vector<float> signalSquare(double amplitude, int32_t period, int32_t samples);
std::vector<float> signalSilence(int32_t samples);
// A mono source placed by constant-power panning: pan -1 left, 0 centre, +1 right.
stereoSignal signalPanned(const std::vector<float>& source, double pan);

// Seven equal parts in turn: a 1 kHz tone, a sweep, white noise, a click train, a chord,
// silence, and a source panned from left to right in steps, all at -6 dBFS.
stereoSignal signalProgramme(int32_t samples, double rate);

// (left, right) pairs of 16-bit samples, clipped to their range.
std::vector<int16_t> signalInterleaved(const stereoSignal& signal);
