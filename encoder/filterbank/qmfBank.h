// The configurable pseudo-QMF filterbank of the SBR and parametric stereo stages: one
// flag word selects direction, modulation, band count, prototype family and phase; the
// slot loop and transform kernel are chosen at creation.
#pragma once

#include "encoder/base/errorDescriptor.h"

#include <cstdint>
#include <memory>

inline constexpr uint32_t QMF_PROTOTYPE_MASK = 0x7FF;
inline constexpr uint32_t QMF_PROTOTYPE_640 = 640;
inline constexpr uint32_t QMF_PROTOTYPE_384 = 383;
inline constexpr uint32_t QMF_RING = 0x800;
inline constexpr uint32_t QMF_SYNTHESIS = 0x1000;
inline constexpr uint32_t QMF_ANALYSIS = 0x2000;
inline constexpr uint32_t QMF_REAL = 0x4000;
inline constexpr uint32_t QMF_COMPLEX = 0x8000;
inline constexpr uint32_t QMF_BANDS_SHIFT = 16;
inline constexpr uint32_t QMF_PHASE_MASK = 0xFF000000;
inline constexpr uint32_t QMF_PHASE_SBR = 0x01000000;
inline constexpr uint32_t QMF_PHASE_LENGTH = 0x02000000;
inline constexpr uint32_t QMF_PHASE_MID = 0x04000000;
inline constexpr uint32_t QMF_PHASE_NONE = 0x08000000;

// The banks this encoder opens.
inline constexpr uint32_t QMF_SBR_ANALYSIS_64 = 0x0040A280;
inline constexpr uint32_t QMF_SBR_ANALYSIS_32 = 0x0020A280;
inline constexpr uint32_t QMF_PS_SYNTHESIS_32 = 0x00209000;
inline constexpr uint32_t QMF_PS_SYNTHESIS_64 = 0x00409000;

struct qmfBank;
// Analysis: samples in, re/im out. Synthesis: re/im in, added into samples.
using qmfSlotLoop = int32_t (*)(float* samples, int32_t stride, float** re, float** im, int32_t slots, qmfBank* bank);
// Analysis: work -> re, im. Synthesis: re, im -> work.
using qmfKernel = void (*)(qmfBank* bank, float* re, float* im);

// The bank's own history with QMF_RING: 2N blocks of M samples.
struct qmfRing {
    std::unique_ptr<float[]> samples;  // L values
    int32_t blocks;
    int32_t current;
    int32_t log2Bands;
    std::unique_ptr<float[]> window;   // L: the ring unrolled in window order for one slot
};

struct qmfBank {
    int32_t bands;            // M
    int32_t windowLength;     // L: samples spanned by one slot's window
    float prototypeLength;    // 640 / D, or 383 / D rounded down
    int32_t taps;             // N = L / 2M
    int32_t decimation;       // D = 64 / M
    float delay;
    int32_t overlap;          // L - M: history (analysis) or tail (synthesis) the caller keeps
    int32_t longFamily;       // 1: the 640-tap family
    uint32_t phaseType;
    uint32_t direction;
    uint32_t modulation;
    uint32_t ringMode;
    std::unique_ptr<qmfRing> ring;
    std::unique_ptr<float[]> window;  // L: the prototype coefficient of each sample position
    std::unique_ptr<float[]> postCos;  // rotation by the phase type; absent for QMF_PHASE_NONE
    std::unique_ptr<float[]> postSin;
    std::unique_ptr<float[]> preCos;   // s cos(pi i / 2M); read backwards as the sine
    std::unique_ptr<float[]> realCos;  // real modulation: its fixed rotation, negated in analysis
    std::unique_ptr<float[]> realSin;
    std::unique_ptr<float[]> work;     // 2M: folded or transformed vector of the slot
    std::unique_ptr<float[]> spectrum; // 2M: the M complex values of the DFT
    qmfSlotLoop slotLoop;
    qmfKernel kernel;
};

// Validates and completes a flag word and normalises its phase type; 0 when refused
// (both or neither direction or modulation bit, an unknown prototype length, more than
// 64 bands).
uint32_t qmfCheckFlags(uint32_t flags);

// *out owns the bank; it is null on failure.
const errorDescriptor* qmfOpen(std::unique_ptr<qmfBank>* out, float gain, uint32_t flags);
// Runs the slot loop over slots slots; returns the number processed. Analysis reads
// overlap + slots x M samples, oldest first; synthesis adds into slots x M + overlap.
int32_t qmfProcessSlots(float* samples, int32_t stride, float** re, float** im, int32_t slots, qmfBank* bank);
// Switches a bank to complex modulation in its direction and phase type.
void qmfSetComplex(qmfBank* bank);
