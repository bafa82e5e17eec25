// The decoder's QMF analysis and synthesis banks; see the header.
#include "decoder/filterbank/qmfBank.h"

#include "codecTables/sbrConstantData.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr SbrErrorRecord qmfBankError{"qmfBank.cpp", 0, "genericError", "generic Error"};
constexpr double pi = 3.141592653589793;
constexpr int32_t windowTaps = 640;

struct StoredWindow {
    float values[windowTaps];
};

// The slot loops walk the window from its far end: stored[p] = c[639 - p].
constexpr StoredWindow buildStoredWindow() {
    StoredWindow w{};
    for (int32_t p = 0; p < windowTaps; ++p) w.values[p] = sbrQmfWindowC[windowTaps - 1 - p];
    return w;
}

constexpr StoredWindow storedWindow = buildStoredWindow();

std::unique_ptr<float[]> zeroedFloats(int32_t count) {
    return std::unique_ptr<float[]>(new (std::nothrow) float[static_cast<size_t>(count)]());
}

// The DCT-IV / DST-IV twiddles of length bands, in double precision.
bool buildTrigTables(QmfBank& bank) {
    const int32_t L = bank.bands;
    bank.preCos = zeroedFloats(L / 2);
    bank.preSin = zeroedFloats(L / 2);
    bank.postSin = zeroedFloats(L / 2 + 1);
    if (!bank.preCos || !bank.preSin || !bank.postSin) return false;
    for (int32_t i = 0; i < L / 2; ++i) {
        bank.preCos[static_cast<size_t>(i)] = static_cast<float>(std::cos(pi * (i + 0.25) / L));
        bank.preSin[static_cast<size_t>(i)] = static_cast<float>(std::sin(pi * (i + 0.25) / L));
    }
    for (int32_t i = 0; i <= L / 2; ++i) bank.postSin[static_cast<size_t>(i)] = static_cast<float>(std::sin(pi * i / L));
    return true;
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
    bank->window = storedWindow.values;
    bank->taps = bank->windowLength / (2 * bands);
    bank->slots = frameLength / bands;
    bank->lowBand = 0;
    bank->highBand = bands;
    bank->windowStep = type == 1 ? 1 : 2;
    bank->rotCos = zeroedFloats(bands);
    bank->rotSin = zeroedFloats(bands);
    bank->analysisScratch = zeroedFloats(2 * bands);
    if (!buildTrigTables(*bank) || !bank->rotCos || !bank->rotSin || !bank->analysisScratch) return &qmfBankError;
    const double alpha = type == 1 ? 1.0 : 0.75;
    const double scale = type == 1 ? 1.0 : 2.0;
    for (int32_t k = 0; k < bands; ++k) {
        const double angle = alpha * pi * (k + 0.5) / bands;
        bank->rotCos[static_cast<size_t>(k)] = static_cast<float>(scale * std::cos(angle));
        bank->rotSin[static_cast<size_t>(k)] = static_cast<float>(scale * std::sin(angle));
    }
    out = std::move(bank);
    return nullptr;
}

const SbrErrorRecord* createQmfSynthesisBank(std::unique_ptr<QmfBank>& out, int32_t reserved,
                                             int32_t outputFrameLength, float gLow, float gHigh) {
    out.reset();
    constexpr int32_t bands = 64;
    if (reserved != 0 || outputFrameLength < bands) return &qmfBankError;
    std::unique_ptr<QmfBank> bank(new (std::nothrow) QmfBank{});
    if (!bank) return &qmfBankError;
    bank->bands = bands;
    bank->windowLength = windowTaps;
    bank->window = storedWindow.values;
    bank->taps = windowTaps / (2 * bands);
    bank->slots = outputFrameLength / bands;
    bank->lowBand = 0;
    bank->highBand = bands;
    bank->gainLow = -gLow / 64.0f;
    bank->gainHigh = -gHigh / 64.0f;
    bank->delayLine = zeroedFloats(windowTaps + bands * bank->slots);
    bank->synthScratch = zeroedFloats(2 * bands);
    if (!buildTrigTables(*bank) || !bank->delayLine || !bank->synthScratch) return &qmfBankError;
    out = std::move(bank);
    return nullptr;
}

void freeQmfBank(std::unique_ptr<QmfBank>& bank) { bank.reset(); }

void qmfAnalysisSlots(const float* timeInput, float** realSlots, float** imagSlots, QmfBank* bank) {
    const int32_t L = bank->bands;
    const int32_t M = 2 * L;
    const int32_t step = bank->windowStep;
    const float* window = bank->window;
    const TrigTables trig = bank->trigTables();
    float* u = bank->analysisScratch.get();
    for (int32_t l = 0; l < bank->slots; ++l) {
        const float* x = timeInput + l * L;
        // The newest sample meets c[0] and the oldest c[640 - step], so u comes out reversed.
        for (int32_t j = 0; j < M; ++j) {
            float sum = 0.0f;
            for (int32_t m = 0; m < bank->taps; ++m) sum += x[j + M * m] * window[step * (j + M * m) + step - 1];
            u[M - 1 - j] = sum;
        }
        // Fold into a (first half) and b (second half); j and L-1-j share their four slots.
        for (int32_t j = 0; j < L / 2; ++j) {
            const int32_t i = L - 1 - j;
            const float uj = u[j], ujMirror = u[M - 1 - j];
            const float ui = u[i], uiMirror = u[M - 1 - i];
            u[j] = uj - ujMirror;
            u[i] = ui - uiMirror;
            u[L + j] = ujMirror + uj;
            u[L + i] = uiMirror + ui;
        }
        float* a = u;
        float* b = u + L;
        dctIV(a, trig);
        dstIV(b, trig);
        float* re = realSlots[l];
        float* im = imagSlots[l];
        for (int32_t k = 0; k < L; ++k) {
            re[k] = a[k];
            im[k] = b[k];
        }
        for (int32_t k = bank->lowBand; k < bank->highBand; ++k) {
            const float c = bank->rotCos[static_cast<size_t>(k)];
            const float s = bank->rotSin[static_cast<size_t>(k)];
            re[k] = a[k] * c + b[k] * s;
            im[k] = b[k] * c - a[k] * s;
        }
    }
}

const float* qmfSynthesisTransform(const float* re, const float* im, QmfBank* bank) {
    constexpr int32_t L = 64;
    float* t = bank->synthScratch.get();
    for (int32_t k = 0; k < L; ++k) {
        const bool low = k < bank->lowBand;
        t[k] = low ? bank->gainLow * re[k] : 0.0f;
        t[L + k] = low ? bank->gainLow * im[k] : 0.0f;
    }
    for (int32_t k = bank->lowBand; k < bank->highBand; ++k) {
        t[k] += bank->gainHigh * re[k];
        t[L + k] += bank->gainHigh * im[k];
    }
    const TrigTables trig = bank->trigTables();
    dctIV(t, trig);
    dstIV(t + L, trig);
    // v[n] = A[n] - B[n], v[127 - n] = -(A[n] + B[n]); n and 63-n share their four slots.
    for (int32_t n = 0; n < L / 2; ++n) {
        const int32_t m = L - 1 - n;
        const float an = t[n], bn = t[L + n];
        const float am = t[m], bm = t[L + m];
        t[n] = an - bn;
        t[m] = am - bm;
        t[2 * L - 1 - n] = -(an + bn);
        t[2 * L - 1 - m] = -(am + bm);
    }
    return t;
}

void qmfSynthesisSlots(float** realSlots, float** imagSlots, float* output, QmfBank* bank) {
    constexpr int32_t L = 64;
    const float* window = bank->window;
    float* w = bank->delayLine.get() + L * bank->slots;
    // The filter state moves once per frame; the slots then walk it back to the start.
    std::memmove(w, bank->delayLine.get(), windowTaps * sizeof(float));
    for (int32_t l = 0; l < bank->slots; ++l) {
        const float* v = qmfSynthesisTransform(realSlots[l], imagSlots[l], bank);
        for (int32_t t = 0; t < bank->taps; ++t)
            for (int32_t j = 0; j < 2 * L; ++j) w[j + 2 * L * t] += v[2 * L - 1 - j] * window[j + 2 * L * t];
        float* out = output + L * l;
        for (int32_t j = 0; j < L; ++j) out[L - 1 - j] = w[windowTaps - L + j];
        w -= L;
        for (int32_t j = 0; j < L; ++j) w[j] = 0.0f;
    }
}

const QmfAnalysisSlotsFn qmfAnalysisFn = qmfAnalysisSlots;
const QmfSynthesisSlotsFn qmfSynthesisFn = qmfSynthesisSlots;
