// The monitor decoder's core band held to a decode written apart from it: in every layout
// the product's output, brought to the core rate, agrees with the tests' own decode of the
// same frames (the core stream alone and, in two-stream layouts, both streams together),
// and the SBR stage costs the core band no quality.
#include "independentCoreDecode.h"
#include "qualityMeasures.h"
#include "testSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr double RATE = 44100.0;
constexpr int32_t SAMPLES = 40 * 2048;
constexpr double AMPLITUDE = 16384.0;  // -6 dBFS
constexpr size_t FROM = 8192;          // core-rate samples past both decoders' start-up
constexpr size_t EXCERPT = 8192;
// Core-rate samples from the input to the core decode, and from the core decode to the
// monitor output: the SBR stage runs a frame behind the core (1024) and adds its banks'
// delay and the six slots between analysis and synthesis (481). Searching a delay instead
// would lock onto the wrong period of a tone.
constexpr double CORE_DELAY = CODED_DELAY / 2.0 - 1024.0 - 481.0;
constexpr double SBR_STAGE_DELAY = 1024.0 + 481.0;

std::vector<float> excerpt(const std::vector<float>& x, size_t from) {
    return std::vector<float>(x.begin() + long(from), x.begin() + long(from + EXCERPT));
}

// The SNR in the core band of decoded against reference, once the delay between them is
// found (in core-rate samples, within range of expected).
double bandSnr(const std::vector<float>& reference, const std::vector<float>& decoded, double rate, double delay,
               double top) {
    return qualitySnrInBand(qualityDelayed(reference, delay, FROM, EXCERPT), excerpt(decoded, FROM), rate, 20.0, top);
}

// Product against the independent decode, dB, below the crossover. Both decode the same
// numbers, so what parts them is the SBR stage's own reconstruction: the QMF banks'
// aliasing (about 60 dB on tones). The noise a decoder adds to the high band is the
// analysis of no real signal, so the synthesis leaves images of it across the whole core
// band at its window's stopband: on noise 38.5 dB under the programme at the smallest
// budget (45 dB with the decoder's noise left out). A fault of scale, sign, table or
// alignment on either side falls to the coding noise, 2 to 45 dB.
constexpr double AGREEMENT = 40.0, NOISE_AGREEMENT = 36.0;

struct programme {
    const char* name;
    std::vector<float> signal;  // on both channels
    double agreement;
};

std::vector<programme> programmes() {
    return {
        {"chord", signalChord({110.0, 554.4, 1318.5, 2637.0}, AMPLITUDE / 4.0, SAMPLES, RATE), AGREEMENT},
        {"white noise", signalWhiteNoise(3, AMPLITUDE / 2.0, SAMPLES), NOISE_AGREEMENT},
        {"1 kHz tone", signalSine(1000.0, AMPLITUDE, SAMPLES, RATE), AGREEMENT},
        {"clicks", signalClickTrain(AMPLITUDE, 2205, SAMPLES), AGREEMENT},
    };
}

TEST(independentCoreDecode, productCoreBandAgreesWithTheIndependentDecodeInEverySingleStreamLayout) {
    // The SBR stage may cost the core band's SNR against the input at most 1 dB, up to the
    // stage's own reconstruction: beyond 50 dB nothing of the coding is heard.
    constexpr double SBR_STAGE_COST = 1.0, STAGE_CEILING = 50.0;
    for (const codedLayout& layout : {codedLayouts[0], codedLayouts[1], codedLayouts[2]}) {
        // Bands from a little under the crossover up mix the core's and SBR's.
        const double top = 0.9 * codedSbrBandOf(layout).crossover;
        for (const programme& p : programmes()) {
            SCOPED_TRACE(std::string(layout.name) + ", " + p.name);
            const independentCoreRun run = independentCoreDecode(layout, signalInterleaved({p.signal, p.signal}));
            ASSERT_EQ("", run.error);
            ASSERT_FALSE(run.core.empty());
            const std::vector<float> productCore = independentHalfRate(codedDecode(run.blocks).output.left);
            const std::vector<float> inputCore = independentHalfRate(p.signal);
            const double agreement = bandSnr(run.core[0], productCore, run.coreRate, SBR_STAGE_DELAY, top);
            const double independentSnr = bandSnr(inputCore, run.core[0], run.coreRate, CORE_DELAY, top);
            const double productSnr = bandSnr(inputCore, productCore, run.coreRate, CODED_DELAY / 2.0, top);
            std::printf("%-11s %-11s below %4.0f Hz: agreement %5.1f dB; SNR independent %5.1f dB, product %5.1f dB\n",
                        layout.name, p.name, top, agreement, independentSnr, productSnr);
            EXPECT_GE(agreement, p.agreement);
            EXPECT_GE(productSnr, std::min(independentSnr, STAGE_CEILING) - SBR_STAGE_COST);
        }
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
                    const double agreement = bandSnr(independent, independentHalfRate(*product[c]), run.coreRate,
                                                     SBR_STAGE_DELAY, top);
                    std::printf("%-24s %-12s %-4s channel %zu below %4.0f Hz: agreement %5.1f dB\n", layout.name,
                                p.name.c_str(), s.stream, c, top, agreement);
                    EXPECT_GE(agreement, p.agreement) << s.stream << " channel " << c;
                }
            }
        }
    }
}

}  // namespace
