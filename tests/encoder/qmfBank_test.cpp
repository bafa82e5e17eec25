// The QMF filterbank: every transform kernel against its closed formula,
// the flag word's normalisation and geometry, and the banks on signals: an impulse at a
// slot's newest sample, a band-centre sine, and the SBR analysis followed by the
// parametric-stereo synthesis of its lower half.
#include "encoder/filterbank/qmfBank.h"
#include "qmfRoundTrip.h"
#include "qualityMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

using cdouble = std::complex<double>;

// The fixed seed makes the values repeat from run to run, so a failing index can be reproduced.
// Values lie in [-1, 1).
std::vector<float> randomValues(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = dist(gen);
    return v;
}

// Opens a bank in the constructor and frees it at scope exit through the unique_ptr. The raw
// pointer is read after qmfOpen has filled the owner, so it stays null when the flags are refused;
// tests check result or bank before they dereference it. A null result means success.
struct bankOwner {
    std::unique_ptr<qmfBank> owned;
    qmfBank* bank = nullptr;
    explicit bankOwner(uint32_t flags, float gain = 1.0f) {
        result = qmfOpen(&owned, gain, flags);
        bank = owned.get();
    }
    const errorDescriptor* result;
};

double maxAbs(const std::vector<double>& v) {
    // The tiny starting value keeps the peak above zero for an empty or all-zero vector, so a
    // tolerance scaled by it never becomes zero.
    double m = 1e-30;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
}

// Every kernel against its formula: analysis X(k) = s sum u(m) e^{i pi (k+1/2)(m-d)/M}
// (real: -s Re with the real kernels' shifts); synthesis v(m) = s sum Re[X(k) e^{i pi
// (k+1/2)(m-d)/M}].
TEST(QmfBank, KernelsMatchTheirFormulas) {
    struct kernelCase {
        const char* what;
        uint32_t flags;
        // The factor s of the formula at gain 1. Across the cases its magnitude for analysis is 64
        // / bands, so 1, 2 and 4 for 64, 32 and 16 bands; for synthesis it is 1/64 with complex
        // modulation and 1/32 with real, whatever the band count.
        double scale;
        // The time shift in samples at the bank's own rate. The SBR phase scales with the band
        // count, 0.5 at 64 bands and 0.25 at 32, which is the same moment in time because the
        // 32-band bank runs at half the rate.
        double d;
        bool analysis;
        bool real;
    };
    const kernelCase cases[] = {
        {"64-band complex analysis, SBR phase", QMF_SBR_ANALYSIS_64, 1.0, 0.5, true, false},
        {"32-band complex analysis, SBR phase", QMF_SBR_ANALYSIS_32, 2.0, 0.25, true, false},
        {"64-band plain analysis, N odd", QMF_SBR_ANALYSIS_64 | QMF_PHASE_NONE, -1.0, 0.0, true, false},
        {"32-band analysis, mid phase", QMF_SBR_ANALYSIS_32 | QMF_PHASE_MID, 2.0, (320.0 + 32.0) / 2.0, true, false},
        {"16-band analysis, length phase, 384 family", 0x0010A17F, 4.0, 95.0, true, false},
        {"32-band real analysis, 640 family", 0x00206280, 2.0, -16.0, true, true},
        {"16-band real analysis, 384 family", 0x0010617F, 4.0, -8.5, true, true},
        {"32-band complex synthesis, SBR phase", QMF_PS_SYNTHESIS_32, 1.0 / 64, 320.0 - 0.25, false, false},
        {"64-band complex synthesis, SBR phase", QMF_PS_SYNTHESIS_64, 1.0 / 64, 639.5, false, false},
        {"32-band plain synthesis, 384 family", 0x0020917F, 1.0 / 64, 0.0, false, false},
        {"32-band synthesis, mid phase", QMF_PS_SYNTHESIS_32 | QMF_PHASE_MID, 1.0 / 64, (320.0 - 32.0) / 2.0, false, false},
        {"64-band real synthesis, 640 family", 0x00405280, 1.0 / 32, 32.0, false, true},
        {"32-band real synthesis, 384 family", 0x0020517F, 1.0 / 32, 15.5, false, true},
    };
    for (const kernelCase& c : cases) {
        bankOwner owner(c.flags);
        ASSERT_EQ(nullptr, owner.result) << c.what;
        qmfBank* b = owner.bank;
        const int32_t m = b->bands;
        // Synthesis takes these as its subband input. In analysis they are just old contents that
        // the kernel has to overwrite, so an output it failed to write would show up as a
        // mismatch.
        std::vector<float> re = randomValues(static_cast<size_t>(m), 3);
        std::vector<float> im = randomValues(static_cast<size_t>(m), 4);
        std::vector<double> expected;
        std::vector<float> got;
        if (c.analysis) {
            // The analysis kernel takes its 2M folded input samples from the bank's work buffer,
            // not from an argument, so they must be in place before the call. The copy in u stays
            // available for the formula.
            const std::vector<float> u = randomValues(2 * static_cast<size_t>(m), 5);
            std::copy(u.begin(), u.end(), b->work.get());
            b->kernel(b, re.data(), c.real ? nullptr : im.data());
            for (int32_t k = 0; k < m; ++k) {
                cdouble sum = 0.0;
                for (int32_t n = 0; n < 2 * m; ++n) sum += double(u[n]) * std::polar(1.0, M_PI * (k + 0.5) * (n - c.d) / m);
                sum *= c.scale;
                // A real bank has one output per band, the negated real part, and gets a null
                // pointer for the imaginary row.
                expected.push_back(c.real ? -sum.real() : sum.real());
                got.push_back(re[k]);
                if (!c.real) {
                    expected.push_back(sum.imag());
                    got.push_back(im[k]);
                }
            }
        } else {
            b->kernel(b, re.data(), c.real ? nullptr : im.data());
            for (int32_t n = 0; n < 2 * m; ++n) {
                double sum = 0.0;
                for (int32_t k = 0; k < m; ++k) {
                    const double x = c.real ? 0.0 : im[k];
                    // Moving d by 2M turns the angle by (2k+1) pi and so flips the sign. For 64
                    // bands d = 639.5 is 5 * 128 - 0.5: five flips leave a minus sign on the
                    // kernel with d = -0.5. The whole shift therefore matters, not just its
                    // fraction.
                    sum += (cdouble(re[k], x) * std::polar(1.0, M_PI * (k + 0.5) * (n - c.d) / m)).real();
                }
                expected.push_back(c.scale * sum);
                got.push_back(b->work[n]);
            }
        }
        const double scale = maxAbs(expected);
        // The tolerance follows the largest expected value, because small outputs come from large
        // terms cancelling in float: a peak of 20 allows an error of 2e-4. In the complex analysis
        // cases index 2k is the real part of band k and 2k+1 its imaginary part; otherwise the
        // index is the band or the sample itself.
        for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(expected[i], got[i], 1e-5 * scale) << c.what << " " << i;
    }
}

TEST(QmfBank, FlagWordsAndGeometry) {
    struct flagCase {
        const char* what;
        uint32_t flags;
        uint32_t normalised;  // 0: refused
    };
    // The refused rows show two fields of the word: 0x0040A1F4 ends in 0x1F4, which is 500, the
    // prototype length, and 0x0041A280 carries 0x41, which is 65, the band count.
    const flagCase cases[] = {
        {"complex analysis alone", QMF_COMPLEX | QMF_ANALYSIS, 0x0120A280},
        {"complex synthesis alone", QMF_COMPLEX | QMF_SYNTHESIS, 0x01409280},
        {"caller's NONE becomes LENGTH, then NONE in the 640 family", 0x0840A280, 0x0840A280},
        {"LENGTH in a 640-family analysis becomes NONE", 0x0240A280, 0x0840A280},
        {"two phase bits become SBR", 0x0340A280, 0x0140A280},
        {"384-family synthesis with SBR becomes NONE", 0x0140917F, 0x0840917F},
        {"384-family analysis with SBR becomes LENGTH", 0x0140A17F, 0x0240A17F},
        {"384-family keeps MID", 0x0440917F, 0x0440917F},
        {"ring mode is kept", 0x0140AA80, 0x0140AA80},
        {"both directions", 0x0040B280, 0},
        {"neither direction", 0x00408280, 0},
        {"both modulations", 0x0040E280, 0},
        {"prototype length 500", 0x0040A1F4, 0},
        {"65 bands", 0x0041A280, 0},
        {"255 bands", 0x00FFA280, 0},
    };
    for (const flagCase& c : cases) {
        EXPECT_EQ(c.normalised, qmfCheckFlags(c.flags)) << c.what;
        bankOwner owner(c.flags);
        // qmfOpen must agree with qmfCheckFlags: a word that normalises to 0 yields the address of
        // genericError and no bank, and one that does not yields null and a bank.
        EXPECT_EQ(c.normalised ? nullptr : &genericError, owner.result) << c.what;
        EXPECT_EQ(c.normalised == 0, owner.bank == nullptr) << c.what;
    }
    struct geometryCase {
        uint32_t flags;
        int32_t bands, windowLength, taps, decimation, overlap;
        float delay;
    };
    // The columns depend on each other. Overlap is the window length less one slot, 640 - 64 =
    // 576, and taps is the window length over twice the bands, 640 / 128 = 5 or 192 / 64 = 3.
    // Window length times decimation gives back the prototype length, 320 * 2 = 640 or 192 * 2 =
    // 384.
    const geometryCase geometry[] = {
        {QMF_SBR_ANALYSIS_64, 64, 640, 5, 1, 576, 289.0f},
        {QMF_SBR_ANALYSIS_32, 32, 320, 5, 2, 288, 145.0f},
        {QMF_PS_SYNTHESIS_32, 32, 320, 5, 2, 288, 144.0f},
        {0x0020A17F, 32, 192, 3, 2, 160, 80.5f},
        {0x0020917F, 32, 192, 3, 2, 160, 79.5f},
    };
    for (const geometryCase& g : geometry) {
        bankOwner owner(g.flags);
        ASSERT_NE(nullptr, owner.bank);
        EXPECT_EQ(g.bands, owner.bank->bands);
        EXPECT_EQ(g.windowLength, owner.bank->windowLength);
        EXPECT_EQ(g.taps, owner.bank->taps);
        EXPECT_EQ(g.decimation, owner.bank->decimation);
        EXPECT_EQ(g.overlap, owner.bank->overlap);
        EXPECT_FLOAT_EQ(g.delay, owner.bank->delay);
    }
    // A real bank switched to complex modulation computes what the complex bank does.
    bankOwner switched(0x00206280);
    bankOwner complexBank(QMF_SBR_ANALYSIS_32);
    // The switch has to come before the kernel call, since a real bank's kernel is called with no
    // imaginary row. The results are then compared exactly, not within a tolerance.
    qmfSetComplex(switched.bank);
    const std::vector<float> u = randomValues(64, 9);
    std::vector<float> re1(32), im1(32), re2(32), im2(32);
    std::copy(u.begin(), u.end(), switched.bank->work.get());
    std::copy(u.begin(), u.end(), complexBank.bank->work.get());
    switched.bank->kernel(switched.bank, re1.data(), im1.data());
    complexBank.bank->kernel(complexBank.bank, re2.data(), im2.data());
    EXPECT_EQ(re2, re1);
    EXPECT_EQ(im2, im1);
    // The plain kernel needs no rotation tables.
    bankOwner plain(0x0840A280);
    EXPECT_EQ(nullptr, plain.bank->postCos);
}

// Analysis of slots of a signal through the caller's buffer, as the SBR channels do.
std::vector<std::vector<float>> analyse(qmfBank* bank, const std::vector<float>& signal, int32_t slots,
                                        std::vector<std::vector<float>>* imag) {
    std::vector<std::vector<float>> re(static_cast<size_t>(slots), std::vector<float>(static_cast<size_t>(bank->bands)));
    // Assigning replaces whatever the caller's vector held, so one vector can serve several calls.
    imag->assign(static_cast<size_t>(slots), std::vector<float>(static_cast<size_t>(bank->bands)));
    std::vector<float*> reRows;
    std::vector<float*> imRows;
    for (int32_t i = 0; i < slots; ++i) {
        reRows.push_back(re[static_cast<size_t>(i)].data());
        imRows.push_back((*imag)[static_cast<size_t>(i)].data());
    }
    // The bank works on a mutable copy that holds the overlap of old samples followed by the new
    // slots. A shorter signal is padded with zeros and a longer one is cut: 640 samples for two
    // 64-band slots grow to 576 + 128 = 704.
    std::vector<float> samples = signal;
    samples.resize(static_cast<size_t>(bank->overlap + slots * bank->bands));
    // EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_EQ(slots, qmfProcessSlots(samples.data(), 1, reRows.data(), imRows.data(), slots, bank));
    return re;
}

// A bank with its own ring computes what the plain loops compute from the caller's buffer.
TEST(QmfBank, RingModeMatchesTheCallersBuffer) {
    const int32_t slots = 24;
    bankOwner plainAnalysis(QMF_SBR_ANALYSIS_32);
    bankOwner ringAnalysis(QMF_SBR_ANALYSIS_32 | QMF_RING);
    const int32_t m = plainAnalysis.bank->bands;
    const std::vector<float> signal = randomValues(static_cast<size_t>(slots * m), 7);
    // The zeros stand for the past of a newly opened ring. With 32 bands, 288 zeros and 24 * 32 =
    // 768 samples make 1056, exactly the length analyse expects, so nothing is padded or cut.
    std::vector<float> history(static_cast<size_t>(plainAnalysis.bank->overlap), 0.0f);
    history.insert(history.end(), signal.begin(), signal.end());
    std::vector<std::vector<float>> im;
    const std::vector<std::vector<float>> re = analyse(plainAnalysis.bank, history, slots, &im);
    std::vector<float> ringRe(static_cast<size_t>(slots * m)), ringIm(ringRe.size());
    std::vector<float*> reRows, imRows;
    for (int32_t i = 0; i < slots; ++i) {
        reRows.push_back(ringRe.data() + i * m);
        imRows.push_back(ringIm.data() + i * m);
    }
    // The ring bank keeps its own history, so it is given the new samples without the leading
    // overlap.
    std::vector<float> input = signal;
    qmfProcessSlots(input.data(), 1, reRows.data(), imRows.data(), slots, ringAnalysis.bank);
    for (int32_t i = 0; i < slots; ++i) {
        for (int32_t k = 0; k < m; ++k) {
            // Equality is exact because the ring may change where samples are stored but not the
            // result of any rounding step.
            ASSERT_EQ(re[size_t(i)][size_t(k)], reRows[size_t(i)][k]) << i << " " << k;
            ASSERT_EQ(im[size_t(i)][size_t(k)], imRows[size_t(i)][k]) << i << " " << k;
        }
    }

    bankOwner plainSynthesis(QMF_PS_SYNTHESIS_32);
    bankOwner ringSynthesis(QMF_PS_SYNTHESIS_32 | QMF_RING);
    // A synthesis window reaches past its own slot, so the caller's buffer needs the overlap as a
    // tail: the last slot starts at 736 and its 320 samples end at 1056.
    std::vector<float> plainOut(static_cast<size_t>(slots * m + plainSynthesis.bank->overlap), 0.0f);
    std::vector<float> ringOut(static_cast<size_t>(slots * m), 0.0f);
    qmfProcessSlots(plainOut.data(), 1, reRows.data(), imRows.data(), slots, plainSynthesis.bank);
    qmfProcessSlots(ringOut.data(), 1, reRows.data(), imRows.data(), slots, ringSynthesis.bank);
    // Just the 768 finished samples are compared; the 288 in the plain buffer's tail have no
    // counterpart in the ring bank's output.
    for (size_t n = 0; n < ringOut.size(); ++n) ASSERT_EQ(plainOut[n], ringOut[n]) << n;
}

TEST(QmfBank, ImpulseAtTheNewestSampleOfASlotGivesZero) {
    bankOwner owner(QMF_SBR_ANALYSIS_64);
    std::vector<float> signal(640, 0.0f);
    // Slot 0 covers samples 0 to 639, the 576 of overlap and its own 64. An exact zero in all
    // bands means the window coefficient at the newest sample is zero; slot 1 covers 64 to 703 and
    // sees the impulse at position 575.
    signal[639] = 1.0f;  // the newest sample that slot 0 reads
    std::vector<std::vector<float>> im;
    const std::vector<std::vector<float>> re = analyse(owner.bank, signal, 2, &im);
    for (int32_t k = 0; k < 64; ++k) {
        EXPECT_EQ(0.0f, re[0][static_cast<size_t>(k)]) << k;
        EXPECT_EQ(0.0f, im[0][static_cast<size_t>(k)]) << k;
    }
    // One slot later the impulse is inside the window.
    float energy = 0.0f;
    for (int32_t k = 0; k < 64; ++k) energy += re[1][static_cast<size_t>(k)] * re[1][static_cast<size_t>(k)];
    EXPECT_GT(energy, 0.0f);
}

TEST(QmfBank, SineAtABandCentreStaysInItsBand) {
    for (uint32_t flags : {QMF_SBR_ANALYSIS_32, QMF_SBR_ANALYSIS_64}) {
        bankOwner owner(flags);
        const int32_t m = owner.bank->bands;
        for (int32_t band : {0, 5, m / 2, m - 1}) {
            const int32_t slots = 40;
            // The tone fills the overlap as well as the slots, so no window contains an onset that
            // would spread energy into other bands.
            std::vector<float> signal(static_cast<size_t>(owner.bank->overlap + slots * m));
            // Band k is centred at (k + 1/2) / M of half the sampling rate; band 5 of 64 lies at
            // 5.5 / 64, about 8.6 percent of it.
            const double omega = M_PI * (band + 0.5) / m;
            for (size_t n = 0; n < signal.size(); ++n) signal[n] = static_cast<float>(std::cos(omega * static_cast<double>(n)));
            std::vector<std::vector<float>> im;
            const std::vector<std::vector<float>> re = analyse(owner.bank, signal, slots, &im);
            double inBand = 0.0;
            double total = 0.0;
            for (int32_t i = 10; i < slots; ++i) {
                for (int32_t k = 0; k < m; ++k) {
                    const double e = re[size_t(i)][size_t(k)] * re[size_t(i)][size_t(k)] + im[size_t(i)][size_t(k)] * im[size_t(i)][size_t(k)];
                    total += e;
                    if (k == band) inBand += e;
                }
            }
            // A share of the total energy does not depend on the bank's scale, which differs
            // between 32 and 64 bands, so one limit serves both.
            EXPECT_GT(inBand / total, 0.99) << m << " bands, band " << band;
        }
    }
}

// The 64-band analysis at 44100 Hz followed by the 32-band synthesis of its lower half
// gives the signal below 11025 Hz at 22050 Hz. Sines below 10 kHz make the reference
// exact at any delay; the delay and gain are fitted, and the SNR must reach a floor that
// a wrong window, phase or twiddle cannot.
TEST(QmfBank, AnalysisAndHalfBandSynthesisReconstructTheLowBand) {
    const std::function<double(double)> signalAt = randomTones(11, 12, 0.1);
    // The lower 32 of 64 bands at 44100 Hz and the 32 bands at 22050 Hz are both about 344.5 Hz
    // wide, so subbands carry over one to one, and 64 input samples become 32 output samples per
    // slot.
    const std::vector<float> out = qmfLowBandRoundTrip(signalAt, 12);
    ASSERT_EQ(12u * 1024u, out.size());
    // The newest input sample of a frame is 44100 Hz sample n; output sample j of the
    // whole run lies at input time 2j - delay (in 44100 Hz samples).
    const qualityDelayFit fit = qualityFitDelay(out, 4 * 32 * 32, 2.0, signalAt, 1400.0);
    std::printf("QMF 64-band analysis + 32-band synthesis: SNR %.1f dB, delay %.1f samples at 44100 Hz, gain %.4f\n",
                fit.snrDb, fit.delay, fit.gain);
    // At 60 dB the error carries a millionth of the signal's energy, about a thousandth of its
    // amplitude.
    EXPECT_GT(fit.snrDb, 60.0);
}

}  // namespace
