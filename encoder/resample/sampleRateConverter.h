// The encoder's sample-rate converter: a Kaiser-window linear-phase low-pass run as a
// polyphase filter, with an FFT overlap-add path for integer decimation and interpolation
// between branches for up-sampling factors of 512 and more.
#pragma once

#include <cstdint>
#include <memory>

// One polyphase branch: `length` taps of the prototype, zero-padded to the bank's
// taps per branch so that every branch is dotted with the whole history.
struct resamplerBranch {
    int32_t length;
    std::unique_ptr<float[]> coefficients;
};

struct resamplerBank {
    int32_t branches;       // P
    int32_t channels;       // 1: one bank serves every channel
    int32_t tapsPerBranch;  // Q
    int32_t blockLength;    // overlap-add input block, 1024 - Q (FFT path only, else 0)
    std::unique_ptr<float[]> kernel;  // spectrum of the prototype (FFT path only)
    std::unique_ptr<resamplerBranch[]> branch;
};

// Per channel state of the polyphase routine.
struct resamplerPolyState {
    int32_t step;          // D / U
    int32_t fracStep;      // D mod U
    int32_t phase;         // branch of the next output, 0 .. U - 1
    int32_t fftReadPos;    // position of the next output in the next block (decimation)
    int32_t countdown;     // input samples until the next output
    int32_t filterKind;
    int32_t historyPos;    // newest sample of the doubled history ring
    std::unique_ptr<float[]> history;  // direct path: 2 Q, newest first; FFT path: the Q tail values
    std::unique_ptr<float[]> fftWork;  // 1024 floats, FFT path only
};

// Per channel state of the interpolated routine (U >= 512): output m sits at m x S / U'
// branch positions, S / U' being D x 512 / U reduced.
struct resamplerInterpState {
    int32_t upReduced;       // U'
    int32_t step;            // S div U' branch positions per output
    int32_t fracStep;        // S mod U'
    int32_t branches;        // 512
    int32_t phase;           // branch of the next output
    int32_t fraction;        // 0 .. U' - 1, towards the next branch
    int32_t countdown;
    int32_t historyPos;
    int32_t inputRate;       // recorded by the first channel's state
    int32_t outputRate;
    std::unique_ptr<float[]> history;
};

struct resampler {
    int32_t channels;
    int32_t filterKind;          // 1: direct FIR branches
    int32_t inBlock;             // input samples per call, all channels
    int32_t inBlockPerChannel;
    int32_t outBlock;            // output samples per call, all channels
    int32_t outBlockPerChannel;
    int32_t tapsPerBranch;       // Q
    int32_t delay;               // Q / 2, in input samples
    int32_t fftInputPerBlock;
    std::unique_ptr<resamplerBank> bank;
    std::unique_ptr<resamplerPolyState[]> polyState;
    std::unique_ptr<resamplerInterpState[]> interpState;
    int32_t mode;                // 0 copy, 1 polyphase, 2 interpolated polyphase
};

// Which block length the caller fixes.
enum : int32_t {
    RESAMPLER_FIXED_OUTPUT = 0,
    RESAMPLER_FIXED_INPUT = 1,
};

// Creates a converter of interleaved `channels` from inputRate to outputRate. blockLength
// is the output block (kind 0) or the input block (kind 1), all channels. A cut-off of 0
// means half the lower rate; the transition width is transitionFactor x cut-off. The
// fast-path switch selects a half-band filter this converter does not carry, so it has no
// effect. 0 and *out owning the converter on success; non-zero and *out null on failure.
int32_t resamplerCreate(std::unique_ptr<resampler>* out, int32_t channels, int32_t kind, int32_t blockLength, int32_t inputRate,
                        int32_t outputRate, float cutoff, float transitionFactor, int32_t fastPath);

// As resamplerCreate with the stopband attenuation given (dB); the cut-off is held to at
// most half the lower rate.
int32_t resamplerCreateClamped(std::unique_ptr<resampler>* out, int32_t channels, int32_t kind, int32_t blockLength,
                               int32_t inputRate, int32_t outputRate, float cutoff, float transitionFactor,
                               int32_t fastPath, float attenuation);

// Converts one block. *inputCount: samples available (0 flushes the filter with zeros
// written into input); back: samples consumed. *outputCount: samples produced. The output
// holds at least outBlock samples; a flush needs room for its zeros in input.
void resamplerRun(resampler* converter, float* input, float* output, uint32_t* inputCount,
                  uint32_t* outputCount);

// Greatest common divisor of two positive numbers.
int32_t resamplerGcd(int32_t a, int32_t b);

// Normalised transition width that a tap count N reaches for attenuation A (dB).
double resamplerDesignTransition(double attenuation, int32_t taps);
