// The decoder's complex QMF banks: a 32- or 64-band analysis of the core output and the
// 64-band synthesis back to time samples, each slot reduced to a DCT-IV and a DST-IV.
// The shared 640-tap window c[i] is applied as written, so that the analysis and the
// synthesis reconstruct the input to the window's own aliasing.
#pragma once

#include "decoder/sbr/sbrErrorRecord.h"
#include "decoder/filterbank/transformKernels.h"

#include <cstdint>
#include <memory>

struct QmfBank {
    int32_t bands;         // L
    int32_t windowLength;  // samples under one analysis slot's window
    const float* window;   // the shared window read from its far end, stored[p] = c[639 - p]
    std::unique_ptr<float[]> preCos;   // L/2
    std::unique_ptr<float[]> preSin;   // L/2
    std::unique_ptr<float[]> postSin;  // L/2 + 1
    std::unique_ptr<float[]> rotCos;   // analysis: s cos(alpha pi (k + 1/2) / L)
    std::unique_ptr<float[]> rotSin;
    std::unique_ptr<float[]> delayLine;        // synthesis: 640 + 64 slots, the filter state first
    std::unique_ptr<float[]> synthScratch;     // synthesis: 128
    std::unique_ptr<float[]> analysisScratch;  // analysis: 2L
    int32_t taps;
    int32_t slots;
    int32_t lowBand;   // analysis: rotated from here; synthesis: gainHigh from here
    int32_t highBand;  // rotated / synthesised below this band
    int32_t windowStep;
    float gainLow;   // synthesis: -g_low / 64
    float gainHigh;  // synthesis: -g_high / 64

    TrigTables trigTables() const { return {bands, preCos.get(), preSin.get(), postSin.get()}; }
};

// type 1: 64 bands, type 2: 32 bands; reserved must be 0. slots = frameLength / bands.
const SbrErrorRecord* createQmfAnalysisBank(std::unique_ptr<QmfBank>& out, int32_t reserved, int32_t type,
                                            int32_t frameLength);
// 64 bands, slots = outputFrameLength / 64; g_low below lowBand, g_high from lowBand on.
const SbrErrorRecord* createQmfSynthesisBank(std::unique_ptr<QmfBank>& out, int32_t reserved,
                                             int32_t outputFrameLength, float gLow, float gHigh);
void freeQmfBank(std::unique_ptr<QmfBank>& bank);

// Analyses bank->slots slots; slot l reads windowLength samples from timeInput + l L.
void qmfAnalysisSlots(const float* timeInput, float** realSlots, float** imagSlots, QmfBank* bank);
// Synthesises bank->slots slots of 64 bands into 64 bank->slots samples.
void qmfSynthesisSlots(float** realSlots, float** imagSlots, float* output, QmfBank* bank);
// One synthesis slot: the 128 values v of the slot, in the bank's scratch.
const float* qmfSynthesisTransform(const float* re, const float* im, QmfBank* bank);

using QmfAnalysisSlotsFn = void (*)(const float*, float**, float**, QmfBank*);
using QmfSynthesisSlotsFn = void (*)(float**, float**, float*, QmfBank*);
// The slot loops as the channel processor calls them.
extern const QmfAnalysisSlotsFn qmfAnalysisFn;
extern const QmfSynthesisSlotsFn qmfSynthesisFn;
