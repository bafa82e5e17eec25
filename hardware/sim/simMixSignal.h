// The card model's built-in test programme: a loop of panned tones, a chord reaching into the
// band above the codec's core, white noise and silence, two seconds each, so that a listener
// hears channel identity, the upper band, a dense signal and the quiet between.
#pragma once

#include <cstdint>

enum class simMixPart { pannedTones, chord, noise, silence };

inline constexpr uint32_t simMixPartSamples = 2 * 44100;
inline constexpr uint32_t simMixLoopSamples = 4 * simMixPartSamples;
// The panned tones: one frequency on the left alone, another on the right alone.
inline constexpr double simMixLeftHz = 440.0;
inline constexpr double simMixRightHz = 1000.0;
inline constexpr double simMixChordHz[] = {300.0, 1500.0, 6000.0, 12000.0};

simMixPart simMixPartAt(uint32_t position);
// The samples at a stream position, the tones' peak and the noise's bound at amplitude.
void simMixSample(uint32_t position, double amplitude, int32_t& left, int32_t& right);
