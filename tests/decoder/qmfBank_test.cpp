// The decoder's QMF banks: creation, analysis and synthesis slots against their closed
// forms with the window c[i], the 32-band analysis and 64-band
// synthesis as a sample-rate doubler, and the encoder's 64-band analysis followed by this
// synthesis.
#include "decoder/filterbank/qmfBank.h"

#include "codecTables/sbrConstantData.h"
#include "encoder/filterbank/qmfBank.h"
#include "heapCounting.h"
#include "qmfRoundTrip.h"
#include "qualityMeasures.h"
#include "testSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using cdouble = std::complex<double>;

// n values uniform in [-1, 1].
std::vector<float> randomValues(size_t n, unsigned seed) { return signalWhiteNoise(seed, 1.0, int32_t(n)); }

// c[i] for 0 <= i <= 640, with c[640] = 0.
double windowC(int32_t i) { return i >= 640 ? 0.0 : sbrQmfWindowC[i]; }

// rows x width floats, with the pointer arrays the banks take.
struct SlotBuffers {
    std::vector<std::vector<float>> re, im;
    std::vector<float*> reRows, imRows;
    SlotBuffers(int32_t rows, int32_t width)
        : re(size_t(rows), std::vector<float>(size_t(width))), im(size_t(rows), std::vector<float>(size_t(width))) {
        for (int32_t i = 0; i < rows; ++i) {
            reRows.push_back(re[size_t(i)].data());
            imRows.push_back(im[size_t(i)].data());
        }
    }
};

TEST(DecoderQmfBank, CreationGeometryAndRefusals) {
    struct AnalysisCase {
        int32_t reserved, type, frameLength;
        bool made;
        int32_t bands, windowLength, step, slots;
    };
    const AnalysisCase cases[] = {
        {0, 2, 1024, true, 32, 320, 2, 32}, {0, 1, 1024, true, 64, 640, 1, 16}, {0, 3, 1024, false, 0, 0, 0, 0},
        {0, 0, 1024, false, 0, 0, 0, 0},    {1, 2, 1024, false, 0, 0, 0, 0},
    };
    for (const AnalysisCase& c : cases) {
        std::unique_ptr<QmfBank> bank;
        const SbrErrorRecord* error = createQmfAnalysisBank(bank, c.reserved, c.type, c.frameLength);
        EXPECT_EQ(c.made, error == nullptr) << c.type;
        EXPECT_EQ(c.made, bank != nullptr) << c.type;
        if (!bank) continue;
        EXPECT_EQ(c.bands, bank->bands);
        EXPECT_EQ(c.windowLength, bank->windowLength);
        EXPECT_EQ(c.step, bank->windowStep);
        EXPECT_EQ(c.slots, bank->slots);
        EXPECT_EQ(5, bank->taps);
        EXPECT_EQ(0, bank->lowBand);
        EXPECT_EQ(c.bands, bank->highBand);
        freeQmfBank(bank);
        EXPECT_EQ(nullptr, bank);
    }
    std::unique_ptr<QmfBank> synthesis;
    ASSERT_EQ(nullptr, createQmfSynthesisBank(synthesis, 0, 2048, 1.0f, 0.5f));
    EXPECT_EQ(64, synthesis->bands);
    EXPECT_EQ(32, synthesis->slots);
    EXPECT_FLOAT_EQ(-1.0f / 64, synthesis->gainLow);
    EXPECT_FLOAT_EQ(-0.5f / 64, synthesis->gainHigh);
    std::unique_ptr<QmfBank> refused;
    EXPECT_NE(nullptr, createQmfSynthesisBank(refused, 1, 2048, 1.0f, 1.0f));
    EXPECT_EQ(nullptr, refused);
}

// X[k] = s sum_n u[n] exp(i pi (k + 1/2)(2n - delta) / M), u[n] = sum_m x'[n + M m] c[step (n + M m)],
// x' the slot's samples newest first; bands outside lowBand..highBand - 1 unrotated (s = 1,
// delta = -1), also after the range moved.
TEST(DecoderQmfBank, AnalysisSlotsMatchTheirClosedForm) {
    struct RangeCase {
        int32_t type, lowBand, highBand;
    };
    const RangeCase cases[] = {{1, 0, 64}, {2, 0, 32}, {1, 0, 32}, {1, 10, 40}, {2, 4, 32}};
    std::unique_ptr<QmfBank> bank;
    for (const RangeCase& c : cases) {
        const int32_t type = c.type;
        if (!bank || bank->bands != (type == 1 ? 64 : 32)) {
            ASSERT_EQ(nullptr, createQmfAnalysisBank(bank, 0, type, 1024));
        }
        bank->lowBand = c.lowBand;
        bank->highBand = c.highBand;
        const int32_t L = bank->bands, M = 2 * L, step = bank->windowStep;
        const std::vector<float> input =
            randomValues(size_t(bank->windowLength - L + 1024), static_cast<unsigned>(type));
        SlotBuffers slots(bank->slots, L);
        EXPECT_EQ(qmfAnalysisSlots, qmfAnalysisFn);
        qmfAnalysisFn(input.data(), slots.reRows.data(), slots.imRows.data(), bank.get());
        for (int32_t l = 0; l < bank->slots; l += 7) {
            std::vector<double> u(size_t(M), 0.0);
            for (int32_t n = 0; n < M; ++n)
                for (int32_t m = 0; m < 5; ++m) {
                    const int32_t i = n + M * m;
                    u[size_t(n)] += input[size_t(l * L + bank->windowLength - 1 - i)] * windowC(step * i);
                }
            for (int32_t k = 0; k < L; ++k) {
                const bool inBand = k >= c.lowBand && k < c.highBand;
                const double s = !inBand ? 1.0 : type == 1 ? 1.0 : 2.0;
                const double delta = !inBand ? -1.0 : type == 1 ? 1.0 : 0.5;
                cdouble X = 0.0;
                for (int32_t n = 0; n < M; ++n)
                    X += u[size_t(n)] * std::polar(1.0, M_PI * (k + 0.5) * (2.0 * n - delta) / M);
                X *= s;
                EXPECT_NEAR(X.real(), slots.re[size_t(l)][size_t(k)], 2e-5) << type << " slot " << l << " band " << k;
                EXPECT_NEAR(X.imag(), slots.im[size_t(l)][size_t(k)], 2e-5) << type << " slot " << l << " band " << k;
            }
        }
    }
}

// v_l[n] = Re{(1/64) sum_m gamma_m X[m] exp(i pi (m + 1/2)(2n - 255) / 128)} and
// out[y] = sum_{k<10} c[y + 64k] v_{l-k}[(y + 64k) mod 128], over two frames so that
// the filter state crosses a frame; bands at or above highBand hold noise that must not show.
TEST(DecoderQmfBank, SynthesisSlotsMatchTheirClosedForm) {
    constexpr int32_t lowBand = 10, highBand = 50, frames = 2, slotsPerFrame = 32;
    constexpr double gLow = 1.0, gHigh = 0.5;
    std::unique_ptr<QmfBank> bank;
    ASSERT_EQ(nullptr, createQmfSynthesisBank(bank, 0, 2048, float(gLow), float(gHigh)));
    bank->lowBand = lowBand;
    bank->highBand = highBand;
    EXPECT_EQ(qmfSynthesisSlots, qmfSynthesisFn);
    std::vector<std::vector<double>> v;  // v of every slot so far
    std::vector<float> output;
    for (int32_t f = 0; f < frames; ++f) {
        SlotBuffers slots(slotsPerFrame, 64);
        for (int32_t l = 0; l < slotsPerFrame; ++l) {
            slots.re[size_t(l)] = randomValues(64, unsigned(100 * f + l));
            slots.im[size_t(l)] = randomValues(64, unsigned(100 * f + l + 50));
            slots.reRows[size_t(l)] = slots.re[size_t(l)].data();
            slots.imRows[size_t(l)] = slots.im[size_t(l)].data();
            std::vector<double> slotV(128);
            for (int32_t n = 0; n < 128; ++n) {
                cdouble sum = 0.0;
                for (int32_t m = 0; m < highBand; ++m) {
                    const double gamma = m < lowBand ? gLow : gHigh;
                    sum += gamma * cdouble(slots.re[size_t(l)][size_t(m)], slots.im[size_t(l)][size_t(m)]) *
                           std::polar(1.0, M_PI * (m + 0.5) * (2.0 * n - 255.0) / 128.0);
                }
                slotV[size_t(n)] = sum.real() / 64.0;
            }
            v.push_back(slotV);
        }
        std::vector<float> out(64 * slotsPerFrame);
        qmfSynthesisFn(slots.reRows.data(), slots.imRows.data(), out.data(), bank.get());
        output.insert(output.end(), out.begin(), out.end());
    }
    for (size_t l = 0; l < v.size(); ++l)
        for (int32_t y = 0; y < 64; ++y) {
            double expected = 0.0;
            for (size_t k = 0; k < 10 && k <= l; ++k)
                expected += windowC(y + 64 * int32_t(k)) * v[l - k][size_t((y + 64 * int32_t(k)) % 128)];
            EXPECT_NEAR(expected, output[64 * l + size_t(y)], 1e-5) << "slot " << l << " sample " << y;
        }
}

// The analysis input as a channel keeps it: the history, then the new frame.
struct AnalysisFeed {
    std::vector<float> timeInput;
    int32_t history;
    explicit AnalysisFeed(const QmfBank& bank, int32_t frameLength)
        : timeInput(size_t(bank.windowLength - bank.bands + frameLength), 0.0f), history(bank.windowLength - bank.bands) {}
    void push(const std::function<double(double)>& signalAt, int32_t first) {
        std::copy(timeInput.end() - history, timeInput.end(), timeInput.begin());
        for (size_t n = size_t(history); n < timeInput.size(); ++n)
            timeInput[n] = static_cast<float>(signalAt(first + double(n) - history));
    }
};

// With SBR off a 22050 Hz signal leaves the 32-band analysis and 64-band synthesis as the
// same signal at 44100 Hz, delayed by the two banks, and the frames take nothing from the
// heap. The window's own aliasing leaves about 60 dB; the window read back to front (four
// taps of the wrong sign, c[256] among them) would hold it near 21 dB.
TEST(DecoderQmfBank, HalfRateAnalysisAndFullSynthesisDoubleTheRate) {
    std::unique_ptr<QmfBank> analysis, synthesis;
    ASSERT_EQ(nullptr, createQmfAnalysisBank(analysis, 0, 2, 1024));
    ASSERT_EQ(nullptr, createQmfSynthesisBank(synthesis, 0, 2048, 1.0f, 1.0f));
    synthesis->lowBand = analysis->bands;
    synthesis->highBand = 64;
    // Tones below 10 kHz at 44100 Hz read at half the time: below 5 kHz at 22050 Hz.
    const std::function<double(double)> signalAt = randomTones(7, 12, 0.1);
    AnalysisFeed feed(*analysis, 1024);
    SlotBuffers slots(32, 64);
    constexpr int32_t frames = 12;
    std::vector<float> output(2048 * frames);
    const heapMark before = heapNow();
    for (int32_t f = 0; f < frames; ++f) {
        feed.push(signalAt, 1024 * f);
        qmfAnalysisFn(feed.timeInput.data(), slots.reRows.data(), slots.imRows.data(), analysis.get());
        qmfSynthesisFn(slots.reRows.data(), slots.imRows.data(), output.data() + 2048 * f, synthesis.get());
    }
    const heapMark after = heapNow();
    if (heapUnderSanitizer())
        EXPECT_EQ(before.held, after.held);
    else
        EXPECT_EQ(before.allocations, after.allocations);
    const qualityDelayFit fit = qualityFitDelay(output, 4 * 2048, 0.5, signalAt, 1000.0);
    std::printf("32-band analysis + 64-band synthesis: SNR %.1f dB, delay %.1f samples at 22050 Hz, gain %.4f\n",
                fit.snrDb, fit.delay, fit.gain);
    EXPECT_NEAR(1.0, fit.gain, 0.02);
    EXPECT_GE(fit.snrDb, 59.0);
}

// The encoder's 64-band analysis and this 64-band synthesis are one bank's two halves: the
// input comes back to the window's own aliasing, about 60 dB.
TEST(DecoderQmfBank, EncoderAnalysisThenDecoderSynthesisReturnsTheInput) {
    std::unique_ptr<qmfBank> encoderBank;
    ASSERT_EQ(nullptr, qmfOpen(&encoderBank, 1.0f, QMF_SBR_ANALYSIS_64));
    std::unique_ptr<QmfBank> synthesis;
    ASSERT_EQ(nullptr, createQmfSynthesisBank(synthesis, 0, 2048, 1.0f, 1.0f));
    const std::function<double(double)> signalAt = randomTones(5, 12, 0.1);
    constexpr int32_t slotCount = 32, frames = 12;
    std::vector<float> history(size_t(encoderBank->overlap + slotCount * 64), 0.0f);
    SlotBuffers slots(slotCount, 64);
    std::vector<float> output;
    for (int32_t f = 0; f < frames; ++f) {
        std::copy(history.end() - encoderBank->overlap, history.end(), history.begin());
        for (int32_t n = 0; n < slotCount * 64; ++n)
            history[size_t(encoderBank->overlap + n)] = static_cast<float>(signalAt(f * slotCount * 64 + n));
        qmfProcessSlots(history.data(), 1, slots.reRows.data(), slots.imRows.data(), slotCount, encoderBank.get());
        std::vector<float> out(2048);
        qmfSynthesisFn(slots.reRows.data(), slots.imRows.data(), out.data(), synthesis.get());
        output.insert(output.end(), out.begin(), out.end());
    }
    const qualityDelayFit fit = qualityFitDelay(output, 4 * 2048, 1.0, signalAt, 1400.0);
    std::printf("encoder 64-band analysis + decoder 64-band synthesis: SNR %.1f dB, delay %.1f samples, gain %.4f\n",
                fit.snrDb, fit.delay, fit.gain);
    EXPECT_NEAR(1.0, fit.gain, 0.02);
    EXPECT_GE(fit.snrDb, 59.0);
}

}  // namespace
