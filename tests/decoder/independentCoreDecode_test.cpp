// The monitor decoder's core band held to a decode written apart from it: in every layout
// the product's output, brought to the core rate, agrees with the tests' own decode of the
// same frames (the core stream alone and, in two-stream layouts, both streams together),
// and the SBR stage costs the core band no quality.
#include "independentCoreDecode.h"
#include "qualityMeasures.h"
#include "testSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double RATE = 44100.0;
constexpr int32_t SAMPLES = 40 * 2048;
constexpr double AMPLITUDE = 16384.0;  // -6 dBFS
constexpr size_t FROM = 8192;          // core-rate samples past both decoders' start-up
constexpr size_t EXCERPT = 8192;
// Core-rate samples from the core decode to the monitor output: the SBR stage runs a frame
// behind the core (1024) and adds its banks' delay and the six slots between analysis and
// synthesis (481). The input's delays follow from the layout's true delay, to the half
// sample (a quarter at the core rate) that a whole-sample alignment would count as noise:
// 23 dB on a 1 kHz tone. Searching a delay instead would lock onto the wrong period of a tone.
constexpr double SBR_STAGE_DELAY = 1024.0 + 481.0;

std::vector<float> excerpt(const std::vector<float>& x, size_t from) {
    return std::vector<float>(x.begin() + long(from), x.begin() + long(from + EXCERPT));
}

// The SNR in the core band of decoded against reference, `delay` core-rate samples
// earlier, at the gain that fits best, with that gain in dB.
struct bandFit {
    double snr, gainDb;
};
bandFit bandSnr(const std::vector<float>& reference, const std::vector<float>& decoded, double rate, double delay,
                double top) {
    std::vector<float> expected = qualityDelayed(reference, delay, FROM, EXCERPT);
    const std::vector<float> got = excerpt(decoded, FROM);
    const double gain = qualityGainInBandOverWindows(expected, got, rate, 20.0, top, EXCERPT);
    for (float& v : expected) v = float(v * gain);
    return {qualitySnrInBand(expected, got, rate, 20.0, top), 20.0 * std::log10(gain)};
}

// A fault of the monitor decoder's QMF synthesis, put on its output: a window coefficient
// off by a little leaves the slot rate's images, copies of the output at every multiple of
// 44100 / 64 Hz, here each `levelDb` under it.
std::vector<float> withQmfImages(std::vector<float> x, double levelDb) {
    const double e = std::pow(10.0, levelDb / 20.0);
    // 1 + e (64 [n mod 64 = 0] - 1) = 1 + e (sum of the 63 non-zero harmonics of the slot rate)
    for (size_t n = 0; n < x.size(); ++n) x[n] = float(x[n] * (1.0 + e * ((n % 64 == 0 ? 64.0 : 0.0) - 1.0)));
    return x;
}
// Images 66 dB under the output each, of a tone some 56 dB all told below the crossover.
constexpr double FAULT_IMAGES = -66.0;

// Product against the independent decode, dB, below the crossover, at the gain that fits
// (the banks' passband ripple, 0.01 dB; GAIN_TOLERANCE holds a fault of scale). Both decode
// the same numbers, so what parts them is the SBR stage's own reconstruction: on a tone
// 82 dB; on a chord and on clicks the QMF banks' aliasing, 56 to 59 dB; on noise also the
// images the synthesis leaves, across the whole core band, of the noise the decoder adds to
// the high band (the analysis of no real signal): down to 38.5 dB at the smallest budget.
// Each floor lies 2.5 to 12 dB under the least a programme reaches in any layout; the QMF
// fault's images at FAULT_IMAGES take the tone to 53 to 57 dB, 13 dB and more under its
// floor, in every layout; a fault of sign, table or alignment on either side falls to the
// coding noise, 2 to 45 dB.
constexpr double TONE_AGREEMENT = 70.0, CHORD_AGREEMENT = 55.0, CLICKS_AGREEMENT = 53.0, NOISE_AGREEMENT = 36.0;
constexpr double GAIN_TOLERANCE = 0.05;

struct programme {
    const char* name;
    std::vector<float> signal;  // on both channels
    double agreement;
};

std::vector<programme> programmes() {
    return {
        {"chord", signalChord({110.0, 554.4, 1318.5, 2637.0}, AMPLITUDE / 4.0, SAMPLES, RATE), CHORD_AGREEMENT},
        {"white noise", signalWhiteNoise(3, AMPLITUDE / 2.0, SAMPLES), NOISE_AGREEMENT},
        {"1 kHz tone", signalSine(1000.0, AMPLITUDE, SAMPLES, RATE), TONE_AGREEMENT},
        {"clicks", signalClickTrain(AMPLITUDE, 2205, SAMPLES), CLICKS_AGREEMENT},
    };
}

TEST(independentCoreDecode, productCoreBandAgreesWithTheIndependentDecodeInEverySingleStreamLayout) {
    // The SBR stage may cost the core band's SNR against the input at most 1 dB, up to the
    // stage's own reconstruction: beyond 50 dB nothing of the coding is heard.
    constexpr double SBR_STAGE_COST = 1.0, STAGE_CEILING = 50.0;
    const std::vector<programme> all = programmes();
    std::vector<std::vector<float>> inputCores;  // each programme at the core rate
    for (const programme& p : all) inputCores.push_back(independentHalfRate(p.signal));
    for (const codedLayout& layout : {codedLayouts[0], codedLayouts[1], codedLayouts[2]}) {
        // Bands from a little under the crossover up mix the core's and SBR's.
        const double top = 0.9 * codedSbrBandOf(layout).crossover;
        const double delay = codedDelayOf(layout) / 2.0;
        bool faultSeen = false;
        for (size_t i = 0; i < all.size(); ++i) {
            const programme& p = all[i];
            const std::vector<float>& inputCore = inputCores[i];
            SCOPED_TRACE(std::string(layout.name) + ", " + p.name);
            const independentCoreRun run = independentCoreDecode(layout, signalInterleaved({p.signal, p.signal}));
            ASSERT_EQ("", run.error);
            ASSERT_FALSE(run.core.empty());
            const std::vector<float> product = codedDecode(run.blocks).output.left;
            const std::vector<float> productCore = independentHalfRate(product);
            const bandFit agreement = bandSnr(run.core[0], productCore, run.coreRate, SBR_STAGE_DELAY, top);
            const bandFit faulted = bandSnr(run.core[0], independentHalfRate(withQmfImages(product, FAULT_IMAGES)),
                                            run.coreRate, SBR_STAGE_DELAY, top);
            const bandFit independent = bandSnr(inputCore, run.core[0], run.coreRate, delay - SBR_STAGE_DELAY, top);
            const bandFit productFit = bandSnr(inputCore, productCore, run.coreRate, delay, top);
            std::printf("%-11s %-11s below %4.0f Hz: agreement %5.1f dB (gain %+.3f dB, with a QMF fault %5.1f dB); "
                        "SNR independent %5.1f dB, product %5.1f dB\n",
                        layout.name, p.name, top, agreement.snr, agreement.gainDb, faulted.snr, independent.snr,
                        productFit.snr);
            EXPECT_GE(agreement.snr, p.agreement);
            EXPECT_LE(std::fabs(agreement.gainDb), GAIN_TOLERANCE);
            EXPECT_GE(productFit.snr, std::min(independent.snr, STAGE_CEILING) - SBR_STAGE_COST);
            faultSeen = faultSeen || faulted.snr < p.agreement;
        }
        EXPECT_TRUE(faultSeen) << layout.name << ": a QMF fault's images at " << FAULT_IMAGES << " dB pass";
    }
}

// The blocks with the enhancement stream withheld: the decoder then plays the core alone.
std::vector<codedBlock> coreStreamOnly(std::vector<codedBlock> blocks) {
    for (codedBlock& b : blocks) b.stream[1].clear();
    return blocks;
}

TEST(independentCoreDecode, productAgreesWithTheIndependentDecodeOfEachStreamInEveryTwoStreamLayout) {
    // As in the single-stream layouts: what parts the two decodes is the SBR stage's own
    // reconstruction; a fault in how the enhancement adds to the core (a missing core term,
    // a mid/side mask not carried over, a TNS filter held at the wrong band) falls to the
    // coding noise of the stream that lacks it.
    struct stereoProgramme {
        std::string name;
        stereoSignal signal;
        double agreement;
    };
    std::vector<stereoProgramme> stereoProgrammes;
    for (const programme& p : programmes()) stereoProgrammes.push_back({p.name, {p.signal, p.signal}, p.agreement});
    // Apart, the channels show a stereo decode's sign and mask faults, which a centred
    // programme hides; a parametric stereo output is the stereo stage's own, not the core's.
    stereoProgrammes.push_back({"panned noise", signalPanned(signalWhiteNoise(5, AMPLITUDE / 2.0, SAMPLES), 0.5),
                                NOISE_AGREEMENT});
    for (const codedLayout& layout : {codedLayouts[3], codedLayouts[4], codedLayouts[5], codedLayouts[6], codedLayouts[7]}) {
        const double top = 0.9 * codedSbrBandOf(layout).crossover;
        bool faultSeen = false;
        for (const stereoProgramme& p : stereoProgrammes) {
            SCOPED_TRACE(std::string(layout.name) + ", " + p.name);
            const bool panned = p.signal.left != p.signal.right;
            const independentCoreRun run = independentCoreDecode(layout, signalInterleaved({p.signal.left, p.signal.right}));
            ASSERT_EQ("", run.error);
            ASSERT_FALSE(run.core.empty());
            ASSERT_FALSE(run.enhanced.empty());
            const struct {
                const char* stream;
                int32_t mode;
                const std::vector<std::vector<float>>& independent;
                stereoSignal product;
            } streams[] = {
                {"core", layout.coreMode, run.core, codedDecode(coreStreamOnly(run.blocks)).output},
                {"both", layout.enhancedMode, run.enhanced, codedDecode(run.blocks).output},
            };
            for (const auto& s : streams) {
                if (panned && s.mode == 4) continue;
                const std::vector<float>* product[2] = {&s.product.left, &s.product.right};
                for (size_t c = 0; c < 2; ++c) {
                    // A mono decode plays on both outputs.
                    const std::vector<float>& independent = s.independent[std::min(c, s.independent.size() - 1)];
                    const bandFit agreement = bandSnr(independent, independentHalfRate(*product[c]), run.coreRate,
                                                      SBR_STAGE_DELAY, top);
                    // Noise hides the fault's images under its own; the others show them.
                    const bandFit faulted =
                        p.agreement > NOISE_AGREEMENT
                            ? bandSnr(independent, independentHalfRate(withQmfImages(*product[c], FAULT_IMAGES)),
                                      run.coreRate, SBR_STAGE_DELAY, top)
                            : agreement;
                    std::printf("%-24s %-12s %-4s channel %zu below %4.0f Hz: agreement %5.1f dB (gain %+.3f dB, "
                                "with a QMF fault %5.1f dB)\n",
                                layout.name, p.name.c_str(), s.stream, c, top, agreement.snr, agreement.gainDb,
                                faulted.snr);
                    EXPECT_GE(agreement.snr, p.agreement) << s.stream << " channel " << c;
                    EXPECT_LE(std::fabs(agreement.gainDb), GAIN_TOLERANCE) << s.stream << " channel " << c;
                    faultSeen = faultSeen || faulted.snr < p.agreement;
                }
            }
        }
        EXPECT_TRUE(faultSeen) << layout.name << ": a QMF fault's images at " << FAULT_IMAGES << " dB pass";
    }
}

}  // namespace
