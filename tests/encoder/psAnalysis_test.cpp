// Parametric stereo analysis: parameters and downmix for the channel relations that pin
// them down, the settings that switch a set off, the hybrid filterbank's reconstruction and
// selectivity, and the refusals of creation.
#include "encoder/ps/psEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <vector>

namespace {

constexpr int32_t SLOTS = 32;
// The checks below treat rows 0..16 as the slots kept by the store and rows 17..48 as the frame's
// output. The rows after those serve as input only.
constexpr int32_t ROWS = SLOTS + 23;

// Slot rows of 64 bands for one channel's real and imaginary parts.
struct slotArrays {
    // The row pointers refer to the vectors of the object that built them. A copy takes over the
    // pointers unchanged, so its reRows and imRows still lead to the source; read a copy through
    // re and im only. The vectors must not be resized either, or the pointers dangle.
    std::vector<std::vector<float>> re, im;
    std::vector<float*> reRows, imRows;
    slotArrays() : re(ROWS, std::vector<float>(64)), im(ROWS, std::vector<float>(64)) {
        for (int32_t l = 0; l < ROWS; ++l) {
            reRows.push_back(re[size_t(l)].data());
            imRows.push_back(im[size_t(l)].data());
        }
    }
};

struct psOwner {
    psEncoderOwner ps;
    // gtest's ASSERT macros cannot be used in a constructor, so a failed open is recorded as a
    // nonfatal failure here and the test carries on.
    psOwner(int32_t iccOn, int32_t iidOn) { EXPECT_EQ(nullptr, psOpen(&ps, 44100, 64, SLOTS, 0, iccOn, iidOn)); }
};

enum class relation { identical, antiPhase, leftOnly, independent };

void fill(slotArrays* left, slotArrays* right, relation r, uint32_t seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (int32_t l = 0; l < ROWS; ++l) {
        for (int32_t k = 0; k < 64; ++k) {
            // All four values are drawn whatever the relation is, so one seed gives the same left
            // channel in each case.
            const float lr = noise(gen), li = noise(gen), ir = noise(gen), ii = noise(gen);
            left->re[size_t(l)][size_t(k)] = lr;
            left->im[size_t(l)][size_t(k)] = li;
            const float sign = r == relation::antiPhase ? -1.0f : 1.0f;
            const bool copy = r == relation::identical || r == relation::antiPhase;
            right->re[size_t(l)][size_t(k)] = copy ? sign * lr : (r == relation::independent ? ir : 0.0f);
            right->im[size_t(l)][size_t(k)] = copy ? sign * li : (r == relation::independent ? ii : 0.0f);
        }
    }
}

TEST(PsAnalysis, ParametersAndDownmixOfChannelRelations) {
    struct relationCase {
        const char* what;
        relation rel;
        int32_t iccOn, iidOn;
        std::function<void(float iid, int32_t band)> checkIid;
        std::function<void(float icc, int32_t band)> checkIcc;
        // A negative scale marks a case whose downmix has no fixed ratio to the left input, and
        // the comparison is skipped for it.
        float downmixScale;  // downmix / left input where the downmix is formed
    };
    // The upper limit of the ICC value depends on the band: 0.15 in the lowest, 0.5 in the next
    // and 0.8 from there on.
    const float ceiling[8] = {0.15f, 0.5f, 0.8f, 0.8f, 0.8f, 0.8f, 0.8f, 0.8f};
    // Equal energies do not give an IID of exactly 0 but log2(1.0001), about 0.000144, as 1.4427
    // is 1 / ln 2; the tolerance of 1e-5 tells the two apart. For the downmix, a plain average of
    // a left-only signal would give 0.5, while the expected sqrt(0.5) keeps the mean energy of
    // both channels. Opposite phases cancel to 0, which no gain can undo.
    const relationCase cases[] = {
        {"identical channels", relation::identical, 1, 1,
         [](float iid, int32_t) { EXPECT_NEAR(std::log(1.0001) * 1.4427, iid, 1e-5); },
         [](float icc, int32_t) { EXPECT_NEAR(0.0f, icc, 1e-5f); }, 1.0f},
        {"opposite phase", relation::antiPhase, 1, 1,
         [](float iid, int32_t) { EXPECT_NEAR(std::log(1.0001) * 1.4427, iid, 1e-5); },
         [&](float icc, int32_t b) { EXPECT_FLOAT_EQ(ceiling[b], icc); }, 0.0f},
        // 32 slots of unit noise: about log2(sqrt(64 x width / 2^-30)) = 18 in a band of width 1.
        {"left only", relation::leftOnly, 1, 1, [](float iid, int32_t) { EXPECT_GT(iid, 17.0f); },
         [](float icc, int32_t) { EXPECT_LT(icc, 1.0f / 17.0f); }, std::sqrt(0.5f)},
        {"independent, IID off: every ICC at its ceiling", relation::independent, 1, 0,
         [](float iid, int32_t) { EXPECT_EQ(0.0f, iid); },
         [&](float icc, int32_t b) { EXPECT_FLOAT_EQ(ceiling[b], icc); }, -1.0f},
        {"coherence only", relation::leftOnly, 1, 0, [](float iid, int32_t) { EXPECT_EQ(0.0f, iid); },
         [&](float icc, int32_t b) { EXPECT_FLOAT_EQ(ceiling[b], icc); }, std::sqrt(0.5f)},
        {"intensity only", relation::leftOnly, 0, 1, [](float iid, int32_t) { EXPECT_GT(iid, 17.0f); },
         [](float icc, int32_t) { EXPECT_EQ(0.0f, icc); }, std::sqrt(0.5f)},
    };
    for (const relationCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case opens its own stage, since kept slots and history from the case before would
        // enter the measurement.
        psOwner owner(c.iccOn, c.iidOn);
        psEncoder* ps = owner.ps.get();
        slotArrays left, right;
        fill(&left, &right, c.rel, 5);
        // The downmix is written over the left channel's rows, so the input has to be saved before
        // the call.
        const slotArrays input = left;
        // The imaginary rows go before the real ones, the opposite of psHybridAnalyse further
        // down. Both have the same type, so the compiler accepts a swapped pair.
        psAnalyse(ps, left.imRows.data(), left.reRows.data(), right.imRows.data(), right.reRows.data(), 1);
        EXPECT_EQ(1, ps->envelopes[0]);
        EXPECT_EQ(0, ps->envelopes[1]) << "nothing measured before";
        for (int32_t b = 0; b < PS_IID_BANDS; ++b) c.checkIid(ps->iid[0][b][0], b);
        for (int32_t b = 0; b < PS_ICC_BANDS; ++b) c.checkIcc(ps->icc[0][b][0], b);
        if (c.downmixScale < 0.0f) continue;
        // QMF bands 3..63 from slot 17 on; bands 0..2 once the hybrid filters see only this
        // frame's slots (from slot 29 on).
        for (int32_t l = PS_STORE_SLOTS; l < PS_STORE_SLOTS + SLOTS; ++l) {
            for (int32_t k = l < 29 ? 3 : 0; k < 64; ++k) {
                const std::complex<float> in(input.re[size_t(l)][size_t(k)], input.im[size_t(l)][size_t(k)]);
                const std::complex<float> out(left.re[size_t(l)][size_t(k)], left.im[size_t(l)][size_t(k)]);
                // Comparing complex values checks gain and phase together. The bound grows with
                // the input's magnitude and keeps a fixed part for samples near zero.
                ASSERT_LT(std::abs(out - c.downmixScale * in), 2e-5f * (1.0f + std::abs(in))) << l << " " << k;
            }
        }
        // The store gave slots 0..16 back as they were.
        EXPECT_EQ(input.re[16], left.re[16]);
        EXPECT_EQ(input.im[0], left.im[0]);
    }
}

// The parameters of a frame are those of the 17 slots kept from the previous frame and
// this frame's slots 17..n-1, and the history moves them one entry on.
TEST(PsAnalysis, MeasuresOverTheKeptSlotsAndAgesTheHistory) {
    psOwner owner(1, 1);
    psEncoder* ps = owner.ps.get();
    slotArrays left, right;
    // Frame 1: left 4 x right in slots 32..48, which the store keeps for frame 2.
    for (int32_t l = 0; l < ROWS; ++l) {
        for (int32_t k = 0; k < 64; ++k) {
            // Slots 32..48 are the last 17 of the 49 that a frame of 32 covers after the store,
            // and they come back as slots 0..16 of the next frame. An amplitude ratio of 4 to 1
            // gives an IID of log2(4) = 2.
            left.re[size_t(l)][size_t(k)] = l >= 32 && l < 49 ? 4.0f : 0.0f;
            right.re[size_t(l)][size_t(k)] = l >= 32 && l < 49 ? 1.0f : 0.0f;
        }
    }
    psAnalyse(ps, left.imRows.data(), left.reRows.data(), right.imRows.data(), right.reRows.data(), 1);
    // Frame 1 measures an empty store and slots 17..31, which are silent in both channels, so the
    // IID is the one for equal energies.
    EXPECT_NEAR(std::log(1.0001) * 1.4427, ps->iid[0][5][0], 1e-5) << "slots 32..48 are not measured in frame 1";
    // Frame 2: silence in its own slots; the kept slots alone give log2(4) = 2.
    for (int32_t l = 0; l < ROWS; ++l) {
        // Both channels are cleared in full, which also removes the downmix that the first call
        // wrote into the left rows.
        std::fill(left.re[size_t(l)].begin(), left.re[size_t(l)].end(), 0.0f);
        std::fill(right.re[size_t(l)].begin(), right.re[size_t(l)].end(), 0.0f);
    }
    psAnalyse(ps, left.imRows.data(), left.reRows.data(), right.imRows.data(), right.reRows.data(), 1);
    // The silence of frame 2 adds nothing to either channel's energy, so the ratio of the kept
    // slots comes through undiluted in every band.
    for (int32_t b = 0; b < PS_IID_BANDS; ++b) EXPECT_NEAR(2.0f, ps->iid[0][b][0], 1e-3f) << b;
    EXPECT_NEAR(std::log(1.0001) * 1.4427, ps->iid[0][5][1], 1e-5) << "frame 1's value moved to entry 1";
    EXPECT_EQ(1, ps->envelopes[1]);
    EXPECT_EQ(SLOTS, ps->borders[1][1]);
}

// Every QMF band's sub-bands add up to the band 6 slots earlier; a complex tone at the
// centre of a sub-band keeps most of its energy there.
TEST(PsAnalysis, HybridReconstructionAndSelectivity) {
    psHybridOwner owner;
    ASSERT_EQ(nullptr, psHybridOpen(&owner, SLOTS, PS_HYBRID_QMF_BANDS, psHybridSplit));
    psHybrid* hybrid = owner.get();
    const int32_t frames = 4;
    std::mt19937 gen(3);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    // Each call reads 6 rows beyond its 32 slots. The last of the four starts at row 96 and
    // reaches row 96 + 6 + 31 = 133, hence 134 rows.
    std::vector<std::vector<float>> re(frames * SLOTS + 6, std::vector<float>(64)), im = re;
    for (auto& row : re) for (float& v : row) v = noise(gen);
    for (auto& row : im) for (float& v : row) v = noise(gen);
    std::vector<float*> reRows, imRows;
    for (size_t l = 0; l < re.size(); ++l) {
        reRows.push_back(re[l].data());
        imRows.push_back(im[l].data());
    }
    // The 16 columns of a hybrid row hold the sub-bands of all three QMF bands in a line: 8, then
    // 4, then 4.
    std::vector<std::vector<float>> hRe(SLOTS, std::vector<float>(16)), hIm = hRe, qRe(SLOTS, std::vector<float>(64)),
        qIm = qRe;
    std::vector<float*> hReRows, hImRows, qReRows, qImRows;
    for (int32_t j = 0; j < SLOTS; ++j) {
        hReRows.push_back(hRe[size_t(j)].data());
        hImRows.push_back(hIm[size_t(j)].data());
        qReRows.push_back(qRe[size_t(j)].data());
        qImRows.push_back(qIm[size_t(j)].data());
    }
    double worst = 0.0;
    for (int32_t f = 0; f < frames; ++f) {
        // Input slot 6 + j of the rows handed over is global slot f n + 6 + j.
        ASSERT_EQ(nullptr, psHybridAnalyse(reRows.data() + f * SLOTS, imRows.data() + f * SLOTS, hReRows.data(),
                                           hImRows.data(), hybrid));
        psHybridSynthesise(hReRows.data(), hImRows.data(), qReRows.data(), qImRows.data(), hybrid);
        // Frame 0 is processed but not compared, because its filters start without earlier input.
        // From frame 1 on, output slot j must equal row f * 32 + j, although the newest row read
        // for that slot is 6 further on.
        for (int32_t j = 0; j < SLOTS && f > 0; ++j) {
            for (int32_t k = 0; k < PS_HYBRID_QMF_BANDS; ++k) {
                worst = std::max(worst, double(std::abs(qRe[size_t(j)][size_t(k)] - re[size_t(f * SLOTS + j)][size_t(k)])));
                worst = std::max(worst, double(std::abs(qIm[size_t(j)][size_t(k)] - im[size_t(f * SLOTS + j)][size_t(k)])));
            }
        }
    }
    EXPECT_LT(worst, 1e-5) << "hybrid analysis and synthesis: 6 slots of delay";

    for (int32_t band = 0; band < PS_HYBRID_QMF_BANDS; ++band) {
        const int32_t r = psHybridSplit[band];
        const int32_t firstSub = band == 0 ? 0 : (band == 1 ? 8 : 12);
        for (int32_t q = 0; q < r; ++q) {
            // A fresh filterbank for each tone keeps the history of the tone before out of the
            // energy sums.
            psHybridOwner freshOwner;
            ASSERT_EQ(nullptr, psHybridOpen(&freshOwner, SLOTS, PS_HYBRID_QMF_BANDS, psHybridSplit));
            psHybrid* fresh = freshOwner.get();
            // The r sub-bands divide the full circle of frequencies, and this is the centre of
            // number q in radians per slot. With r = 8, q = 0 gives pi / 8 and q = 7 gives 15 pi /
            // 8, the same as -pi / 8. That is why the tone has to be complex: a real one would
            // fill both.
            const double w = 2.0 * M_PI * (q + 0.5) / r;
            for (size_t l = 0; l < re.size(); ++l) {
                for (int32_t k = 0; k < 3; ++k) {
                    re[l][size_t(k)] = k == band ? static_cast<float>(std::cos(w * double(l))) : 0.0f;
                    im[l][size_t(k)] = k == band ? static_cast<float>(std::sin(w * double(l))) : 0.0f;
                }
            }
            // This call has null outputs and only loads the filter history. The second call
            // continues 32 rows later, so the energies are taken from a settled tone without its
            // onset.
            psHybridAnalyse(reRows.data(), imRows.data(), nullptr, nullptr, fresh);
            psHybridAnalyse(reRows.data() + SLOTS, imRows.data() + SLOTS, hReRows.data(), hImRows.data(), fresh);
            double inBand = 0.0, total = 0.0;
            for (int32_t j = 0; j < SLOTS; ++j) {
                for (int32_t s = 0; s < 16; ++s) {
                    const double e = double(hRe[size_t(j)][size_t(s)]) * hRe[size_t(j)][size_t(s)] +
                                     double(hIm[size_t(j)][size_t(s)]) * hIm[size_t(j)][size_t(s)];
                    total += e;
                    if (s == firstSub + q) inBand += e;
                }
            }
            EXPECT_GT(inBand / total, 0.9) << "QMF band " << band << ", sub-band " << q;
        }
    }
}

TEST(PsAnalysis, CreationRefusals) {
    struct openCase {
        const char* what;
        int32_t rate, bands, extraHistory;
        bool accepted;
    };
    // Extra entries come on top of the two basic ones, so 3 reaches the limit of five and 4 goes
    // past it. Each refused case departs from an accepted setting in one value only, which ties
    // the refusal to that value.
    const openCase cases[] = {
        {"44100 Hz, 64 bands", 44100, 64, 0, true},
        {"32000 Hz", 32000, 64, 0, true},
        {"48000 Hz, the longest history", 48000, 64, 3, true},
        {"22050 Hz", 22050, 64, 0, false},
        {"32 bands", 44100, 32, 0, false},
        {"a history beyond five entries", 44100, 64, 4, false},
    };
    for (const openCase& c : cases) {
        // A stage left from before must not survive a refused open.
        psEncoderOwner ps;
        // The first open fills the owner, so the null check after a refused second open proves
        // that the old stage was released and not merely never created.
        ASSERT_EQ(nullptr, psOpen(&ps, 44100, 64, SLOTS, 0, 1, 1));
        const errorDescriptor* e = psOpen(&ps, c.rate, c.bands, SLOTS, c.extraHistory, 1, 1);
        EXPECT_EQ(c.accepted, e == nullptr) << c.what;
        EXPECT_EQ(c.accepted, ps != nullptr) << c.what;
    }
    // The 6 in the middle is the only split here that is refused at creation, and the owner must
    // stay empty even though the 8 before it is valid.
    const int32_t odd[3] = {8, 6, 4};
    psHybridOwner owner;
    EXPECT_EQ(&genericError, psHybridOpen(&owner, SLOTS, 3, odd));
    EXPECT_EQ(nullptr, owner);
    const int32_t twelve[1] = {12};
    ASSERT_EQ(nullptr, psHybridOpen(&owner, SLOTS, 1, twelve)) << "a 12-band split is accepted at creation";
    psHybrid* hybrid = owner.get();
    std::vector<float> row(64);
    // All row pointers share one buffer of 64 floats. This is enough because the rows serve as
    // input only and the outputs are null.
    std::vector<float*> rows(SLOTS + 6, row.data());
    EXPECT_EQ(&genericError, psHybridAnalyse(rows.data(), rows.data(), nullptr, nullptr, hybrid)) << "but not analysed";
}

}  // namespace
