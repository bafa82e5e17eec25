// SBR envelope estimation and noise quantisation: synthetic energy fields against the
// formula, sine bands, coupled level and balance, the ceiling the decoder accepts, and the
// noise share that the synthesis halves.
#include "encoder/sbr/sbrEnvelope.h"
#include "encoder/sbr/sbrNoiseShare.h"
#include "sbrRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Checks envelope and noise quantisation by writing known energies straight into a channel's QMF
// buffers and comparing the returned integers with a double-precision recomputation or with
// literal values. The grid builders say which slots an envelope spans, the fields supply the
// energy, and expectedValue turns a summed energy into the integer. The estimator reads the
// amplitude resolution and sine flags from the channel, so a test sets them, fills the energies,
// and then makes the call. The full-scale test differs in letting the encoder fill the buffers
// from audio. The last test feeds quantised noise levels back into the expected band energies.
constexpr int32_t FRAME = 2048;

// Borders count units of two slots, so the envelopes cover slots 0 to 11 and 12 to 31. The first
// has high frequency resolution and the second low, which makes one call go through both band
// tables. With transientEnvelope at 2 it is the second envelope that ends early, at slot 30
// instead of 32. The noise borders stay zero because the test using this grid passes no noise
// share.
sbrFrameInfo twoEnvelopes() {
    sbrFrameInfo info{};
    info.envelopes = 2;
    info.borders[0] = 0;
    info.borders[1] = 6;
    info.borders[2] = 16;
    info.freqRes[0] = 1;
    info.freqRes[1] = 0;
    info.transientEnvelope = 2;  // the envelope before it ends a border unit early
    info.noiseEnvelopes = 2;
    return info;
}

// One high-resolution envelope over all 32 slots. borders[0] and transientEnvelope are left at the
// zero of the initialiser, so the envelope starts with the frame and is not shortened.
sbrFrameInfo oneEnvelope() {
    sbrFrameInfo info{};
    info.envelopes = 1;
    info.borders[1] = 16;
    info.freqRes[0] = 1;
    info.noiseEnvelopes = 1;
    return info;
}

// Writes each slot and band that the buffers declare, so a second call leaves nothing of an
// earlier field. The parameter is a plain function pointer, so a lambda passed here must not
// capture.
void fillEnergy(sbrChannel* ch, float (*field)(int32_t t, int32_t k)) {
    const sbrQmfBuffers& q = *ch->qmfBuffers;
    for (int32_t t = 0; t < q.slots; ++t) {
        for (int32_t k = 0; k < q.bands; ++k) q.energy[static_cast<std::size_t>(t)][k] = field(t, k);
    }
}

// The value the quantisation gives for an energy sum over count slots x bands.
int32_t expectedValue(double sum, int32_t count, int32_t a) {
    // The tiny addend keeps the logarithm finite for a zero sum: silence comes to about -39.9 and
    // is then raised to 0. There is no upper limit here, so this helper fits only energies below
    // the decoder's ceiling.
    double v = std::log2(sum / (count * 64.0) + std::pow(2.0, -30) * 1e-12) + 30.0;
    if (v < 0) v = 0;
    // The factor a is the number of steps per doubling of energy, 2 at 1.5 dB and 1 at 3.0 dB, and
    // the 0.5 rounds to nearest. A mean energy of 1e-3 gives log2(1e-3 / 64) + 30 = 14.03, hence
    // 28 or 14.
    return static_cast<int32_t>(v * a + 0.5);
}

// Varies over both slot and band, so that a border off by one changes the sum. Even the smallest
// energy, 3e-7, lies at about 2.3 before scaling, which keeps the clamp at 0 from hiding a
// difference.
float rampField(int32_t t, int32_t k) { return static_cast<float>((k + 1) * (t % 7 + 1)) * 3.0e-7f; }

TEST(SbrEnvelope, SyntheticFieldGivesTheFormulasIntegers) {
    for (int32_t ampRes = 0; ampRes < 2; ++ampRes) {
        sbrRig rig(1, 0);
        ASSERT_EQ(nullptr, rig.result);
        sbrChannel* ch = rig.enc->channel[0].get();
        ch->data.ampRes = ampRes;
        ch->data.sinePresent = 1;
        ch->data.sineFlags[5] = 1;  // a sine in high band 5, and so in low band 2
        fillEnergy(ch, rampField);
        const sbrFrameInfo info = twoEnvelopes();
        const sbrBandTables& t = rig.enc->settings->bands;
        // The quantised values are never negative, so -1 marks an entry that was not written.
        std::vector<int32_t> values(64, -1);
        sbrEstimateEnvelope(ch->qmfBuffers->energy.get(), nullptr, &info, values.data(), nullptr,
                            rig.enc->settings.get(), ch, 0, nullptr);
        const int32_t a = 2 - ampRes;
        int32_t out = 0;
        for (int32_t e = 0; e < 2; ++e) {
            const int32_t t0 = 2 * info.borders[e];
            // Two slots per border unit; the second envelope gives up its last unit, 32 - 2 = 30,
            // as the transient index in the grid demands.
            const int32_t t1 = 2 * info.borders[e + 1] - (e == 1 ? 2 : 0);
            const int32_t* table = e == 0 ? t.highTable : t.lowTable;
            const int32_t n = e == 0 ? t.highBands : t.lowBands;
            // The output index runs on across envelopes: the values are packed, with the
            // low-resolution ones following directly after the highBands values of the first
            // envelope.
            for (int32_t b = 0; b < n; ++b, ++out) {
                // The flag is given per high band. In the low-resolution envelope the sine belongs
                // to the band whose range holds the lower edge of high band 5.
                const bool sine = e == 0 ? b == 5 : (table[b] <= t.highTable[5] && t.highTable[5] < table[b + 1]);
                const int32_t width = table[b + 1] - table[b];
                double sum = 0.0;
                int32_t count = 0;
                // A band with a sine takes the QMF band with the largest sum over time instead of
                // the mean over its width, so that the quiet neighbours do not dilute the tone.
                if (sine) {
                    for (int32_t k = table[b]; k < table[b + 1]; ++k) {
                        double s = 0.0;
                        for (int32_t slot = t0; slot < t1; ++slot) s += rampField(slot, k);
                        sum = std::max(sum, s);
                    }
                    // The peak is scaled by the width of the band: a single QMF band stays as it
                    // is, two are halved, and three or more take the smaller factor.
                    sum *= width >= 3 ? 0.39810726 : (width == 2 ? 0.5 : 1.0);
                    // Only slots are counted, since the sum comes from one QMF band.
                    count = t1 - t0;
                } else {
                    int32_t lo = table[b];
                    // The lowest QMF band is left out of the first band when that band is wide
                    // enough, more than one QMF band at high resolution and more than two at low.
                    if (b == 0 && width > (e == 0 ? 1 : 2)) ++lo;
                    for (int32_t slot = t0; slot < t1; ++slot) {
                        for (int32_t k = lo; k < table[b + 1]; ++k) sum += rampField(slot, k);
                    }
                    // The count must use the same lower edge as the sum. A first band four wide
                    // over the 18 slots of the second envelope averages 3 * 18 = 54 energies, not
                    // 72.
                    count = (table[b + 1] - lo) * (t1 - t0);
                }
                EXPECT_EQ(expectedValue(sum, count, a), values[static_cast<std::size_t>(out)])
                    << "ampRes " << ampRes << " envelope " << e << " band " << b;
            }
        }
        EXPECT_EQ(-1, values[static_cast<std::size_t>(out)]) << "nothing written past the frame's values";
    }
}

TEST(SbrEnvelope, SilenceAndBandsAboveTheAnalysis) {
    sbrRig rig(1, 0);
    sbrChannel* ch = rig.enc->channel[0].get();
    fillEnergy(ch, [](int32_t, int32_t) { return 0.0f; });
    const sbrFrameInfo info = oneEnvelope();
    // Starts at -1 so that the zeros expected below have to be written by the estimator.
    std::vector<int32_t> values(48, -1);
    sbrEstimateEnvelope(ch->qmfBuffers->energy.get(), nullptr, &info, values.data(), nullptr, rig.enc->settings.get(),
                        ch, 0, nullptr);
    for (int32_t b = 0; b < rig.enc->settings->bands.highBands; ++b) EXPECT_EQ(0, values[static_cast<std::size_t>(b)]);

    // A band table reaching past the 64 analysed bands: such a band counts as silent.
    sbrSettings wide = *rig.enc->settings;
    // Moving the last two edges makes the top band 64 to 70, wholly above the analysis, while the
    // band below it now ends exactly at 64 and stays measurable. The change is made in a copy, so
    // the rig's own tables are untouched.
    const int32_t last = wide.bands.highBands;
    wide.bands.highTable[last - 1] = 64;
    wide.bands.highTable[last] = 70;
    // An energy of 1 quantises to 24 steps of 3.0 dB, so a zero in the top band comes from its
    // position and not from a quiet field.
    fillEnergy(ch, [](int32_t, int32_t) { return 1.0f; });
    sbrEstimateEnvelope(ch->qmfBuffers->energy.get(), nullptr, &info, values.data(), nullptr, &wide, ch, 0, nullptr);
    EXPECT_EQ(0, values[static_cast<std::size_t>(last - 1)]);
    EXPECT_GT(values[static_cast<std::size_t>(last - 2)], 0);
}

// With coupling the first output holds the level of the two channels' mean energy and the second
// their ratio, centred on 24 or 12 for equal channels.
TEST(SbrEnvelope, CoupledLevelAndBalance) {
    struct balanceCase {
        const char* what;
        float left, right;
        int32_t ampRes;
        int32_t balance;   // every band
        bool errorLarge;   // the clipped part shows in the largest error
    };
    // Four times the energy on the left is log2(4) = 2 steps of 3.0 dB, hence 12 + 2 = 14. With
    // one channel silent the ratio is far outside the range and the balance stops at its end: 48
    // for left only at 1.5 dB, 0 for right only at 3.0 dB.
    const balanceCase cases[] = {
        {"equal, 1.5 dB", 1e-3f, 1e-3f, 0, 24, false},
        {"equal, 3.0 dB", 1e-3f, 1e-3f, 1, 12, false},
        {"left only, 1.5 dB", 1e-3f, 0.0f, 0, 48, true},
        {"right only, 3.0 dB", 0.0f, 1e-3f, 1, 0, true},
        {"left 6 dB up, 3.0 dB", 4e-3f, 1e-3f, 1, 14, false},
    };
    for (const balanceCase& c : cases) {
        sbrRig rig(2, SBR_COUPLED);
        ASSERT_EQ(nullptr, rig.result);
        sbrChannel* ch0 = rig.enc->channel[0].get();
        sbrChannel* ch1 = rig.enc->channel[1].get();
        // Set on channel 0 alone, because that is the channel handed to the coupled estimate.
        ch0->data.ampRes = c.ampRes;
        for (int32_t t = 0; t < 32; ++t) {
            for (int32_t k = 0; k < 64; ++k) {
                ch0->qmfBuffers->energy[static_cast<std::size_t>(t)][k] = c.left;
                ch1->qmfBuffers->energy[static_cast<std::size_t>(t)][k] = c.right;
            }
        }
        const sbrFrameInfo info = oneEnvelope();
        std::vector<int32_t> level(48);
        std::vector<int32_t> balance(48);
        float error = -1.0f;
        sbrEstimateEnvelope(ch0->qmfBuffers->energy.get(), ch1->qmfBuffers->energy.get(), &info, level.data(),
                            balance.data(), rig.enc->settings.get(), ch0, SBR_COUPLED_ESTIMATION, &error);
        // The fields are constant, so the mean over 32 slots equals the mean of the two energies
        // whatever the width of a band.
        const double mean = (c.left + c.right) / 2.0;
        for (int32_t b = 0; b < rig.enc->settings->bands.highBands; ++b) {
            EXPECT_EQ(c.balance, balance[static_cast<std::size_t>(b)]) << c.what << " band " << b;
            EXPECT_EQ(expectedValue(mean * 32, 32, 2 - c.ampRes), level[static_cast<std::size_t>(b)]) << c.what;
        }
        if (c.errorLarge) {
            EXPECT_GT(error, 5.0f) << c.what;
        } else {
            EXPECT_LT(error, 0.01f) << c.what;
        }
    }
}

// Both runs round the same logarithm v, one as 2v and one as v, so doubling the coarse value can
// miss the fine one by a single step. For v = 8.3 the values are 17 and 8, and 2 * 8 = 16.
TEST(SbrEnvelope, ThreeDecibelValuesAreHalfTheFinerOnes) {
    sbrRig rig(1, 0);
    sbrChannel* ch = rig.enc->channel[0].get();
    fillEnergy(ch, rampField);
    const sbrFrameInfo info = oneEnvelope();
    std::vector<int32_t> fine(48);
    std::vector<int32_t> coarse(48);
    ch->data.ampRes = 0;
    sbrEstimateEnvelope(ch->qmfBuffers->energy.get(), nullptr, &info, fine.data(), nullptr, rig.enc->settings.get(), ch,
                        0, nullptr);
    ch->data.ampRes = 1;
    sbrEstimateEnvelope(ch->qmfBuffers->energy.get(), nullptr, &info, coarse.data(), nullptr, rig.enc->settings.get(),
                        ch, 0, nullptr);
    for (int32_t b = 0; b < 16; ++b) EXPECT_LE(std::abs(2 * coarse[static_cast<std::size_t>(b)] - fine[static_cast<std::size_t>(b)]), 1) << b;
}

TEST(SbrEnvelope, HarmonicCompensationLowersTheValues) {
    sbrRig rig(1, 0);
    sbrChannel* ch = rig.enc->channel[0].get();
    fillEnergy(ch, rampField);
    const sbrFrameInfo info = oneEnvelope();
    std::vector<int32_t> plain(48);
    std::vector<int32_t> compensated(48);
    ch->data.ampRes = 0;
    // Set for both runs, so that they differ in nothing but the compensation.
    ch->data.sinePresent = 1;
    sbrEstimateEnvelope(ch->qmfBuffers->energy.get(), nullptr, &info, plain.data(), nullptr, rig.enc->settings.get(),
                        ch, 0, nullptr);
    sbrSettings compensating = *rig.enc->settings;
    compensating.harmonicCompensation = 1;
    // The magnitude counts, not the sign: -3 lowers band 4 by 3 * 2 = 6 steps of 1.5 dB, while 50
    // would take 100 steps from band 7 and is held at 0.
    ch->qmfBuffers->compensation[4] = -3;
    ch->qmfBuffers->compensation[7] = 50;
    sbrEstimateEnvelope(ch->qmfBuffers->energy.get(), nullptr, &info, compensated.data(), nullptr, &compensating, ch,
                        0, nullptr);
    for (int32_t b = 0; b < 16; ++b) {
        const int32_t expected = b == 4 ? plain[4] - 6 : (b == 7 ? 0 : plain[static_cast<std::size_t>(b)]);
        EXPECT_EQ(expected, compensated[static_cast<std::size_t>(b)]) << b;
    }
}

// Levels are rounded up, 3.2 to 4, with 7.0 unchanged and 40 limited to 30. A larger level means
// less noise.
TEST(SbrEnvelope, NoiseQuantisation) {
    const float levels0[4] = {3.2f, 7.0f, 40.0f, 10.0f};
    // Differs from the first channel in the last entry alone, where 10 against 2 is a difference
    // of 8 steps.
    const float levels1[4] = {3.2f, 7.0f, 40.0f, 2.0f};
    int32_t values[4];
    sbrQuantiseNoise(levels0, values, 4);
    EXPECT_EQ(4, values[0]);
    EXPECT_EQ(7, values[1]);
    EXPECT_EQ(30, values[2]);
    int32_t level[4];
    int32_t balance[4];
    sbrQuantiseNoiseCoupled(levels0, levels1, level, balance, 4);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(SBR_NOISE_PAN_OFFSET, balance[i]) << "equal noise in band " << i;
    EXPECT_EQ(4, level[0]);
    EXPECT_EQ(30, level[2]);
    // Channel 0 8 steps quieter: the balance leans to channel 1 by 8.
    EXPECT_EQ(4, balance[3]);
}

TEST(SbrEnvelope, EnergiesBeyondTheDecodersRangeAreClampedAtItsCeiling) {
    // 2^26 per slot and band is 50 steps of 3.0 dB, beyond the 35 (70) the decoder accepts.
    for (int32_t ampRes = 0; ampRes < 2; ++ampRes) {
        sbrRig rig(1, 0);
        sbrChannel* ch = rig.enc->channel[0].get();
        ch->data.ampRes = ampRes;
        // log2(2^26 / 64) + 30 = 50, or 100 at the finer resolution, so both runs pass the limit
        // by a wide margin.
        fillEnergy(ch, [](int32_t, int32_t) { return 67108864.0f; });
        const sbrFrameInfo info = oneEnvelope();
        std::vector<int32_t> values(48);
        sbrEstimateEnvelope(ch->qmfBuffers->energy.get(), nullptr, &info, values.data(), nullptr,
                            rig.enc->settings.get(), ch, 0, nullptr);
        // The limits are written as numbers rather than taken from sbrEnvelopeCeiling, so a change
        // to that function does not move the expectation with it.
        for (int32_t b = 0; b < 16; ++b) EXPECT_EQ(ampRes == 0 ? 70 : 35, values[static_cast<std::size_t>(b)]) << b;
    }
}

// Full-scale inputs (a square wave's bands pass the ceiling unclamped): values stay within what the decoder accepts at either resolution.
TEST(SbrEnvelope, FullScaleInputStaysBelowTheDecodersCeiling) {
    struct signalCase {
        const char* what;
        float (*sample)(int32_t n);
    };
    // The square counts half periods: n = 4 gives 40000 / 44100 = 0 and -1, n = 5 gives 1 and +1.
    // The noise is computed in unsigned arithmetic, where wrapping is well defined.
    const signalCase cases[] = {
        {"sine at 12 kHz", [](int32_t n) { return static_cast<float>(std::sin(2.0 * M_PI * 12000.0 * n / 44100.0)); }},
        {"noise", [](int32_t n) { return static_cast<float>((n * 1103515245u + 12345u) % 65536u) / 32768.0f - 1.0f; }},
        {"square at 5 kHz", [](int32_t n) { return (n * 10000 / 44100) % 2 ? 1.0f : -1.0f; }},
    };
    for (const signalCase& c : cases) {
        for (int32_t ampRes = 0; ampRes < 2; ++ampRes) {
            sbrRig rig(1, 0);
            sbrChannel* ch = rig.enc->channel[0].get();
            std::vector<float> frame(FRAME);
            // Runs on across the four frames, so the signal has no jump at a frame edge.
            int32_t n = 0;
            for (int32_t f = 0; f < 4; ++f) {
                for (float& s : frame) s = c.sample(n++);
                sbrEncEncodeFrame(rig.enc.get(), &rig.payload, frame.data());
                drainBits(rig.core.get());
            }
            // Set after encoding, so the estimate uses this resolution whatever the encoded frames
            // left in the field.
            ch->data.ampRes = ampRes;
            const sbrFrameInfo info = oneEnvelope();
            std::vector<int32_t> values(48);
            sbrEstimateEnvelope(ch->qmfBuffers->energy.get(), nullptr, &info, values.data(), nullptr,
                                rig.enc->settings.get(), ch, 0, nullptr);
            double loudest = 0.0;
            for (int32_t k = 14; k < 64; ++k) {
                double sum = 0.0;
                for (int32_t t = 0; t < 32; ++t) sum += ch->qmfBuffers->energy[static_cast<std::size_t>(t)][k];
                loudest = std::max(loudest, sum / 32.0);
            }
            // The quantiser's formula without rounding or limits, for the report alone. It takes
            // the loudest QMF band from 14 up, so it can exceed the value of the envelope band
            // that contains it.
            const double raw = (std::log2(loudest / 64.0) + 30.0) * (2 - ampRes);
            std::printf("%s at amplitude resolution %d: loudest band %.1f steps, ceiling %d\n", c.what, ampRes, raw,
                        sbrEnvelopeCeiling(ampRes));
            for (int32_t b = 0; b < 16; ++b) {
                EXPECT_GE(values[static_cast<std::size_t>(b)], 0);
                EXPECT_LE(values[static_cast<std::size_t>(b)], sbrEnvelopeCeiling(ampRes)) << c.what << " band " << b;
            }
        }
    }
}

// The decoder's noise reaches the output at half its energy: the level goes out one step
// (a factor of two) higher, and each band's energy by (1 + Q) / (1 + Q / 2), Q as sent,
// so that the decoder's copies keep their share. Envelopes the decoder adds no noise to
// (the transient's, and a frame's first after a transient on the frame's end) keep theirs.
TEST(SbrEnvelope, NoiseShareRaisesTheNoiseOneStepAndEachBandByWhatTheSynthesisLoses) {
    sbrRig rig(1, 0);
    ASSERT_EQ(nullptr, rig.result);
    sbrChannel* ch = rig.enc->channel[0].get();
    ch->data.ampRes = 0;
    // A constant field makes the noise gain the sole reason for a value to differ between
    // envelopes or bands. It also hides that the envelope before the transient is read one unit
    // short.
    fillEnergy(ch, [](int32_t, int32_t) { return 1.0e-3f; });
    const sbrBandTables& t = rig.enc->settings->bands;
    const int32_t noiseBands = t.noiseBandCount;
    // With at least two noise bands, a level taken from the wrong band becomes visible.
    ASSERT_GE(noiseBands, 2);
    // Three envelopes; the second starts at a transient, the third lies in the second noise envelope.
    sbrFrameInfo info{};
    info.envelopes = 3;
    const int32_t borders[4] = {0, 4, 10, 16};
    std::copy(borders, borders + 4, info.borders);
    info.freqRes[0] = info.freqRes[1] = info.freqRes[2] = 1;
    info.transientEnvelope = 1;
    info.noiseEnvelopes = 2;
    info.noiseBorders[1] = 10;
    info.noiseBorders[2] = 16;

    float estimated[SBR_NOISE_VALUES] = {};  // per noise envelope and band, a different level each
    for (int32_t i = 0; i < 2 * noiseBands; ++i) estimated[i] = 4.5f + 1.3f * static_cast<float>(i);
    sbrNoiseShare share{};
    sbrNoiseShareLevels(estimated, share.levels, SBR_NOISE_VALUES);
    int32_t sent[SBR_NOISE_VALUES];
    sbrQuantiseNoise(share.levels, sent, SBR_NOISE_VALUES);
    // The first level, 4.5, would round up to 5 and goes out as 4; the second, 5.8, goes out as 5.
    for (int32_t i = 0; i < 2 * noiseBands; ++i)
        EXPECT_EQ(static_cast<int32_t>(std::ceil(estimated[i])) - 1, sent[i]) << "one step up, level " << i;

    const int32_t bands = t.highBands;
    std::vector<int32_t> plain(size_t(3 * bands)), shared(size_t(3 * bands));
    sbrEstimateEnvelope(ch->qmfBuffers->energy.get(), nullptr, &info, plain.data(), nullptr, rig.enc->settings.get(),
                        ch, 0, nullptr);
    // The flag affects the first envelope; the same buffers and levels serve both passes.
    for (const bool carried : {false, true}) {
        SCOPED_TRACE(carried ? "after a transient on the previous frame's end" : "no transient carried");
        share.firstEnvelopeNoiseFree = carried;
        sbrEstimateEnvelope(ch->qmfBuffers->energy.get(), nullptr, &info, shared.data(), nullptr,
                            rig.enc->settings.get(), ch, 0, nullptr, &share);
        for (int32_t e = 0; e < 3; ++e) {
            for (int32_t b = 0; b < bands; ++b) {
                const size_t i = size_t(e * bands + b);
                const bool noiseFree = e == 1 || (e == 0 && carried);
                // Finds the last noise band whose lower edge is not above that of the envelope
                // band.
                int32_t noiseBand = 0;
                while (noiseBand + 1 < noiseBands && t.highTable[b] >= t.noiseTable[noiseBand + 1]) ++noiseBand;
                // The third envelope starts at unit 10, where the second noise envelope begins,
                // and that envelope's levels are stored after the first one's noiseBands entries.
                const double q = std::pow(2.0, 6 - sent[(e == 2 ? noiseBands : 0) + noiseBand]);
                // For the first level, sent as 4, q = 2^(6 - 4) = 4 and the gain is 5 / 3. That
                // lifts 1e-3 from 28 to 30 steps of 1.5 dB.
                const double gain = noiseFree ? 1.0 : (1.0 + q) / (1.0 + q / 2.0);
                EXPECT_EQ(expectedValue(1.0e-3 * gain, 1, 2), shared[i]) << "envelope " << e << " band " << b;
                // Compares with the run without a share as well, so an envelope free of noise must
                // match to the integer independently of the formula.
                if (noiseFree) {
                    EXPECT_EQ(plain[i], shared[i]);
                }
            }
        }
    }
}

}  // namespace
