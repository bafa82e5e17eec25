// The decoder's QMF analysis and synthesis banks; see the header.
#include "decoder/filterbank/qmfBank.h"

#include "codecDsp/qmfModulation.h"
#include "codecDsp/qmfWindow.h"

#include <algorithm>
#include <new>

namespace {

// Splits time samples into complex subband slots and turns 64-band slots back into time samples,
// with the working arrays held in a QmfBank. A create function sizes the bank, fills its window
// and rotation tables and hands it over only when complete. The slot loops then reuse the bank's
// scratch arrays, so one bank serves one call at a time. Analysis keeps no signal history and
// reads it from the caller's input, while synthesis carries its overlap from frame to frame in the
// delay line.
constexpr SbrErrorRecord qmfBankError{"qmfBank.cpp", 0, "genericError", "generic Error"};
constexpr int32_t windowTaps = 640;
constexpr int32_t synthesisBands = 64;

// Allocation failure comes back as null instead of an exception, so callers must test the pointer.
// The trailing parentheses zero the array, which the synthesis delay line needs for its first
// frame.
std::unique_ptr<float[]> zeroedFloats(int32_t count) {
    return std::unique_ptr<float[]>(new (std::nothrow) float[static_cast<size_t>(count)]());
}

// The arrays every bank has: window, pre-rotation, the rotation in use, scratch.
bool allocateCommon(QmfBank& bank, bool analysis, double scale) {
    // bands and windowLength must be set before this call, since they size the arrays here.
    const int32_t L = bank.bands;
    bank.window = zeroedFloats(bank.windowLength);
    bank.preCos = zeroedFloats(L);
    bank.turnCos = zeroedFloats(L);
    bank.turnSin = zeroedFloats(L);
    bank.spectrum = zeroedFloats(2 * L);
    bank.scratch = zeroedFloats(2 * L);
    if (!bank.window || !bank.preCos || !bank.turnCos || !bank.turnSin || !bank.spectrum || !bank.scratch) return false;
    qmfWindowByPosition(bank.window.get(), L, analysis);
    qmfFillPreCos(bank.preCos.get(), L, scale);
    return true;
}

qmfModulation modulationOf(QmfBank* bank) {
    return {bank->bands, bank->preCos.get(), bank->turnCos.get(), bank->turnSin.get(), bank->spectrum.get()};
}

// The analysis rotation for the current band range, rebuilt only when the range moved.
void followBandRange(QmfBank* bank) {
    // Creation sets turnLow to -1, which cannot match the initial lowBand of 0, so the first call
    // builds the table.
    if (bank->turnLow == bank->lowBand && bank->turnHigh == bank->highBand) return;
    for (int32_t k = 0; k < bank->bands; ++k) {
        const bool inBand = k >= bank->lowBand && k < bank->highBand;
        const size_t at = static_cast<size_t>(k);
        bank->turnCos[at] = inBand ? bank->inBandCos[at] : bank->outBandCos[at];
        bank->turnSin[at] = inBand ? bank->inBandSin[at] : bank->outBandSin[at];
    }
    bank->turnLow = bank->lowBand;
    bank->turnHigh = bank->highBand;
}

}  // namespace

const SbrErrorRecord* createQmfAnalysisBank(std::unique_ptr<QmfBank>& out, int32_t reserved, int32_t type,
                                            int32_t frameLength) {
    out.reset();
    if (reserved != 0 || (type != 1 && type != 2)) return &qmfBankError;
    const int32_t bands = type == 1 ? 64 : 32;
    if (frameLength < bands) return &qmfBankError;
    std::unique_ptr<QmfBank> bank(new (std::nothrow) QmfBank{});
    if (!bank) return &qmfBankError;
    bank->bands = bands;
    bank->windowLength = 10 * bands;
    // Five for both types: 640 / 128 or 320 / 64.
    bank->taps = bank->windowLength / (2 * bands);
    // Rounds down; a frame length of 1024 gives 16 slots of 64 bands or 32 slots of 32.
    bank->slots = frameLength / bands;
    bank->lowBand = 0;
    bank->highBand = bands;
    bank->turnLow = -1;
    bank->windowStep = type == 1 ? 1 : 2;
    bank->inBandCos = zeroedFloats(bands);
    bank->inBandSin = zeroedFloats(bands);
    bank->outBandCos = zeroedFloats(bands);
    bank->outBandSin = zeroedFloats(bands);
    if (!allocateCommon(*bank, true, 1.0) || !bank->inBandCos || !bank->inBandSin || !bank->outBandCos ||
        !bank->outBandSin)
        return &qmfBankError;
    // In the modulation's terms exp(i pi (k + 1/2)(m - d) / L): d = delta / 2.
    qmfFillTurn(bank->inBandCos.get(), bank->inBandSin.get(), bands, type == 1 ? 0.5 : 0.25, type == 1 ? 1.0 : 2.0);
    qmfFillTurn(bank->outBandCos.get(), bank->outBandSin.get(), bands, -0.5, 1.0);
    // out was reset on entry, so a failure above leaves it null and has already dropped any bank
    // it held before.
    out = std::move(bank);
    return nullptr;
}

const SbrErrorRecord* createQmfSynthesisBank(std::unique_ptr<QmfBank>& out, int32_t reserved,
                                             int32_t outputFrameLength, float gLow, float gHigh) {
    out.reset();
    if (reserved != 0 || outputFrameLength < synthesisBands) return &qmfBankError;
    std::unique_ptr<QmfBank> bank(new (std::nothrow) QmfBank{});
    if (!bank) return &qmfBankError;
    bank->bands = synthesisBands;
    bank->windowLength = windowTaps;
    bank->taps = windowTaps / (2 * synthesisBands);
    bank->slots = outputFrameLength / synthesisBands;
    bank->lowBand = 0;
    bank->highBand = synthesisBands;
    bank->gainLow = -gLow / 64.0f;
    bank->gainHigh = -gHigh / 64.0f;
    // With 32 slots this is 640 + 2048 = 2688 samples; the last slot starts at 31 * 64 = 1984 and
    // its 640-sample window ends at 2624, inside the line.
    bank->delayLine = zeroedFloats(windowTaps + synthesisBands * bank->slots);
    bank->gained = zeroedFloats(2 * synthesisBands);
    // The gains carry -1/64; the modulation's scale of -1 leaves the 1/64.
    if (!allocateCommon(*bank, false, -1.0) || !bank->delayLine || !bank->gained) return &qmfBankError;
    // exp(i pi (k + 1/2)(2n - 255) / 128) is the rotation by d = 639.5, a whole number of
    // periods away.
    qmfFillTurn(bank->turnCos.get(), bank->turnSin.get(), synthesisBands, windowTaps - 0.5, 1.0);
    out = std::move(bank);
    return nullptr;
}

void freeQmfBank(std::unique_ptr<QmfBank>& bank) { bank.reset(); }

void qmfAnalysisSlots(const float* timeInput, float** realSlots, float** imagSlots, QmfBank* bank) {
    const int32_t L = bank->bands;
    // The range is read once per call, so a change to lowBand or highBand applies to whole frames.
    followBandRange(bank);
    const qmfModulation modulation = modulationOf(bank);
    for (int32_t l = 0; l < bank->slots; ++l) {
        // Successive windows start only L samples apart, so the input must hold (slots - 1) L + 10
        // L samples: 31 * 32 + 320 = 1312 for 32 slots of 32 bands.
        qmfFold(timeInput + l * L, 1, bank->window.get(), L, bank->taps, bank->scratch.get());
        qmfAnalysisModulation(modulation, bank->scratch.get(), realSlots[l], imagSlots[l]);
    }
}

const float* qmfSynthesisTransform(const float* re, const float* im, QmfBank* bank) {
    constexpr int32_t L = synthesisBands;
    float* gainedRe = bank->gained.get();
    float* gainedIm = gainedRe + L;
    for (int32_t k = 0; k < L; ++k) {
        // The two tests exclude each other: a band gets gainLow, gainHigh or, from highBand up,
        // zero. With the initial lowBand of 0, gainLow has no effect.
        float gain = k < bank->lowBand ? bank->gainLow : 0.0f;
        if (k >= bank->lowBand && k < bank->highBand) gain += bank->gainHigh;
        gainedRe[k] = gain * re[k];
        gainedIm[k] = gain * im[k];
    }
    qmfSynthesisModulation(modulationOf(bank), gainedRe, gainedIm, bank->scratch.get());
    // The result lives in the bank and is overwritten by the next transform, so it must be used
    // before then.
    return bank->scratch.get();
}

void qmfSynthesisSlots(float** realSlots, float** imagSlots, float* output, QmfBank* bank) {
    constexpr int32_t L = synthesisBands;
    const int32_t overlap = windowTaps - L;
    const int32_t frame = L * bank->slots;
    float* line = bank->delayLine.get();
    // The filter state sits at the front between frames; slot l adds from sample l L on,
    // and its first L samples are final once it has.
    for (int32_t l = 0; l < bank->slots; ++l) {
        const float* v = qmfSynthesisTransform(realSlots[l], imagSlots[l], bank);
        qmfOverlapAdd(v, bank->window.get(), L, bank->taps, line + L * l, 1);
    }
    std::copy(line, line + frame, output);
    // The 576 samples still waiting for later slots move to the front. Below nine slots the two
    // ranges overlap, which a forward copy allows because the destination starts first.
    std::copy(line + frame, line + frame + overlap, line);
    // Clears the part the next frame adds into; sums left here would be counted a second time.
    std::fill(line + overlap, line + overlap + frame, 0.0f);
}

const QmfAnalysisSlotsFn qmfAnalysisFn = qmfAnalysisSlots;
const QmfSynthesisSlotsFn qmfSynthesisFn = qmfSynthesisSlots;
