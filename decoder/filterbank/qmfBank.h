// The decoder's complex QMF banks: a 32- or 64-band analysis of the core output and the
// 64-band synthesis back to time samples, on the windowing and modulation that the
// encoder's banks use too, so that the two reconstruct the input to the window's own
// aliasing.
#pragma once

#include "decoder/sbr/sbrErrorRecord.h"

#include <cstdint>
#include <memory>

struct QmfBank {
    int32_t bands;         // L
    int32_t windowLength;  // samples under one slot's window: 10 L
    std::unique_ptr<float[]> window;   // the 640-tap window by sample position of a slot
    std::unique_ptr<float[]> preCos;   // L: the modulation's pre-rotation, with its scale
    // Analysis: the rotation of the bands from lowBand to highBand (inBand: the phase of
    // the bank, with its scale s) and of those outside (outBand), and the table in use,
    // built for the range turnLow..turnHigh.
    std::unique_ptr<float[]> inBandCos, inBandSin, outBandCos, outBandSin;
    // The rotation in use; synthesis: the bank's phase.
    std::unique_ptr<float[]> turnCos, turnSin;
    int32_t turnLow;
    int32_t turnHigh;
    std::unique_ptr<float[]> delayLine;  // synthesis: the filter state, then 64 slots
    std::unique_ptr<float[]> gained;     // synthesis: 2L, one slot's bands with their gains
    std::unique_ptr<float[]> spectrum;   // 2L: the modulation's FFT
    std::unique_ptr<float[]> scratch;    // 2L: folded (analysis) or transformed (synthesis) slot
    int32_t taps;
    int32_t slots;
    int32_t lowBand;   // analysis: rotated from here; synthesis: gainHigh from here
    int32_t highBand;  // rotated / synthesised below this band
    int32_t windowStep;
    float gainLow;   // synthesis: -g_low / 64
    float gainHigh;  // synthesis: -g_high / 64
};

// type 1: 64 bands, type 2: 32 bands; reserved must be 0. slots = frameLength / bands.
const SbrErrorRecord* createQmfAnalysisBank(std::unique_ptr<QmfBank>& out, int32_t reserved, int32_t type,
                                            int32_t frameLength);
// 64 bands, slots = outputFrameLength / 64; g_low below lowBand, g_high from lowBand on.
const SbrErrorRecord* createQmfSynthesisBank(std::unique_ptr<QmfBank>& out, int32_t reserved,
                                             int32_t outputFrameLength, float gLow, float gHigh);
void freeQmfBank(std::unique_ptr<QmfBank>& bank);

// Analyses bank->slots slots; slot l reads windowLength samples from timeInput + l L.
// Bands from lowBand to highBand - 1: X[k] = s sum_n u[n] e^{i pi (k + 1/2)(2n - delta) /
// 2L} (s = 2, delta = 1/2 for 32 bands; s = 1, delta = 1 for 64), u the windowed slot
// newest first; the other bands keep the unrotated s = 1, delta = -1.
void qmfAnalysisSlots(const float* timeInput, float** realSlots, float** imagSlots, QmfBank* bank);
// Synthesises bank->slots slots of 64 bands into 64 bank->slots samples.
void qmfSynthesisSlots(float** realSlots, float** imagSlots, float* output, QmfBank* bank);
// One synthesis slot: the 128 values v[n] = Re{(1/64) sum_m gamma_m X[m] e^{i pi (m + 1/2)
// (2n - 255) / 128}} of the slot, in the bank's scratch.
const float* qmfSynthesisTransform(const float* re, const float* im, QmfBank* bank);

using QmfAnalysisSlotsFn = void (*)(const float*, float**, float**, QmfBank*);
using QmfSynthesisSlotsFn = void (*)(float**, float**, float*, QmfBank*);
// The slot loops as the channel processor calls them.
extern const QmfAnalysisSlotsFn qmfAnalysisFn;
extern const QmfSynthesisSlotsFn qmfSynthesisFn;
