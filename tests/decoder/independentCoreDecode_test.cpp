// The monitor decoder's core band held to a decode written apart from it: in every
// single-stream layout the product's output, brought to the core rate, agrees with the
// tests' own decode of the same frames, and the SBR stage costs the core band no quality.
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

TEST(independentCoreDecode, productCoreBandAgreesWithTheIndependentDecodeInEverySingleStreamLayout) {
    struct programme {
        const char* name;
        std::vector<float> signal;
    };
    const programme programmes[] = {
        {"chord", signalChord({110.0, 554.4, 1318.5, 2637.0}, AMPLITUDE / 4.0, SAMPLES, RATE)},
        {"white noise", signalWhiteNoise(3, AMPLITUDE / 2.0, SAMPLES)},
        {"1 kHz tone", signalSine(1000.0, AMPLITUDE, SAMPLES, RATE)},
        {"clicks", signalClickTrain(AMPLITUDE, 2205, SAMPLES)},
    };
    // Product against the independent decode, dB, below the crossover. Both decode the same
    // numbers, so what parts them is the SBR stage's own reconstruction: the QMF banks'
    // aliasing (about 60 dB on tones), which for noise also folds some of the high band's
    // energy under the crossover (43 dB at the smallest budget). A fault of scale, sign,
    // table or alignment on either side falls to the coding noise, 2 to 45 dB.
    constexpr double AGREEMENT = 40.0;
    // The SBR stage may cost the core band's SNR against the input at most 1 dB, up to the
    // stage's own reconstruction: beyond 50 dB nothing of the coding is heard.
    constexpr double SBR_STAGE_COST = 1.0, STAGE_CEILING = 50.0;
    for (const codedLayout& layout : {codedLayouts[0], codedLayouts[1], codedLayouts[2]}) {
        // Bands from a little under the crossover up mix the core's and SBR's.
        const double top = 0.9 * codedSbrBandOf(layout).crossover;
        for (const programme& p : programmes) {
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
            EXPECT_GE(agreement, AGREEMENT);
            EXPECT_GE(productSnr, std::min(independentSnr, STAGE_CEILING) - SBR_STAGE_COST);
        }
    }
}

}  // namespace
