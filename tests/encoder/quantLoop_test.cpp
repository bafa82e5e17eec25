// The quantisation loop from audio to written frames: counts that the writer and a reader
// agree on, global gain fields that hold their values, the bound on the loop at budgets
// no gain can meet, quality mode, and the enhancement residual.
#include "coreSynthesis.h"
#include "qualityMeasures.h"
#include "quantRig.h"

#include "encoder/quant/quantPrimitives.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<float> noise(uint32_t seed, float amplitude) { return psyNoise(seed, amplitude); }

std::vector<float> alternating() {
    std::vector<float> x(1024);
    for (size_t i = 0; i < x.size(); ++i) x[i] = i % 2 == 0 ? 32767.0f : -32767.0f;
    return x;
}

struct signalCase {
    const char* name;
    std::vector<float> (*make)(int32_t frame);
};

const signalCase signals[] = {
    {"full-scale noise", [](int32_t f) { return noise(uint32_t(100 + f), 32767.0f); }},
    {"square", [](int32_t) { return quantRigSquare(32767.0f, 50); }},
    {"alternating", [](int32_t) { return alternating(); }},
    {"sine -6 dBFS", [](int32_t f) { return quantRigSine(1000.0f, 16384.0f, f); }},
    {"1-LSB noise", [](int32_t f) { return noise(uint32_t(200 + f), 1.0f); }},
    {"silence", [](int32_t) { return std::vector<float>(1024, 0.0f); }},
};

int32_t channelBitsParsed(const parsedChannel& c) { return c.sectionBits + c.scalefactorBits + c.spectralBits; }

void checkFrame(const quantRig& rig, const quantRigFrame& f, const std::string& what) {
    ASSERT_EQ(f.writeResult, 0) << what;
    ASSERT_TRUE(f.parsed) << what << ": " << f.parseError;
    const parsedElement& element = f.frame.elements.at(0);
    EXPECT_EQ(element.sideInfoBits, rig.out->element[0].sideInfoBits) << what;
    int32_t bits = 0;
    for (size_t c = 0; c < element.channels.size(); ++c) {
        bits += channelBitsParsed(element.channels[c]);
        EXPECT_EQ(element.channels[c].globalGain, f.expectedGainField[c]) << what;  // no wrap in 8 bits
        EXPECT_EQ(element.channels[c].quant, std::vector<int32_t>(rig.out->channel[c].quant,
                                                                  rig.out->channel[c].quant + 1024))
            << what;
    }
    EXPECT_EQ(bits, rig.out->element[0].bitsUsed) << what;
    EXPECT_EQ(f.writtenBits, f.frame.totalBits) << what;
}

}  // namespace

// Every signal at the smallest and largest budgets of each channel count: every call
// returns, the frames read back with the counted bits, and where no gain met the budget
// the bound coded the channel silent and counted it.
TEST(QuantLoop, FramesFromFullScaleToSilenceAtEveryBudget) {
    struct budgetCase {
        int32_t channels;
        int32_t frameBytes;
    };
    for (const budgetCase b : {budgetCase{1, 47}, budgetCase{1, 371}, budgetCase{2, 93}, budgetCase{2, 562}}) {
        for (const signalCase& s : signals) {
            quantRig rig(b.channels, b.frameBytes * 8, 2);
            for (int32_t f = 0; f < 4; ++f) {
                const std::vector<float> x = s.make(f);
                const quantRigFrame frame = rig.frame(x, noise(uint32_t(f), 0.0f), b.frameBytes * 8);
                checkFrame(rig, frame, std::string(s.name) + " " + std::to_string(b.frameBytes));
                for (int32_t c = 0; c < b.channels; ++c) {
                    for (int32_t i = 0; i < 1024; ++i) ASSERT_LE(std::abs(rig.out->channel[c].quant[i]), 8191);
                }
            }
            std::printf("%-17s %d ch %3d bytes: bound acted in %u of 4 frames\n", s.name, b.channels, b.frameBytes,
                        rig.state->loopBoundHits);
            if (std::string(s.name) == "silence") {
                EXPECT_EQ(rig.state->loopBoundHits, 0u);
            }
        }
    }
}

// A budget below what any gain can meet (the last element's share can even be negative):
// the channel goes out silent and counted instead of the loop running for ever; quality
// mode takes its budget from the element's maximum and codes the same frame.
TEST(QuantLoop, UnreachableBudgetEndsInASilentCountedChannel) {
    struct modeCase {
        int32_t frameBits;
        uint32_t hits;
        bool silent;
    };
    for (const modeCase m : {modeCase{376, 1, true}, modeCase{0, 0, false}}) {
        quantRig rig(1, m.frameBits, 2);
        for (int32_t f = 0; f < 3; ++f) rig.frame(noise(uint32_t(f), 20000.0f), {}, 2000);
        ASSERT_EQ(rig.state->loopBoundHits, 0u);
        const quantRigFrame frame = rig.frame(noise(7, 20000.0f), {}, -200);
        checkFrame(rig, frame, "budget -200");
        EXPECT_EQ(rig.state->loopBoundHits, m.hits);
        int32_t nonZero = 0;
        for (int32_t i = 0; i < 1024; ++i) nonZero += rig.out->channel[0].quant[i] != 0 ? 1 : 0;
        EXPECT_EQ(nonZero == 0, m.silent);
    }
}

TEST(QuantLoop, RoomyBudgetFitsWithoutTheBoundAndQualityRisesWithTheBudget) {
    // Floors a few dB under the figures measured when the loop was built.
    struct floorCase {
        int32_t bytes;
        double snrFloor;
    };
    double previous = 0.0;
    for (const floorCase fc : {floorCase{47, 32.0}, floorCase{186, 60.0}, floorCase{371, 78.0}}) {
        const int32_t bytes = fc.bytes;
        quantRig rig(1, bytes * 8, 2);
        double snr = 0.0;
        for (int32_t f = 0; f < 6; ++f) {
            const std::vector<float> x = quantRigSine(1000.0f, 16384.0f, f);
            const quantRigFrame frame = rig.frame(x, {}, bytes * 8);
            checkFrame(rig, frame, "sine");
            EXPECT_LT(rig.out->element[0].bitsUsed + rig.out->element[0].sideInfoBits, bytes * 8 + 1);
            const psyChannelResult& ch = rig.psy.coreOut[0];
            std::vector<float> y(1024);
            const quantOutChannel& q = rig.out->channel[0];
            quantDequantise(ch.bandCount, ch.maxSfb, ch.bandsPerGroup, ch.swbOffset, q.quant, q.globalGain,
                            q.scalefactor, y.data());
            double signal = 0.0;
            double error = 0.0;
            for (int32_t i = 0; i < ch.swbOffset[ch.maxSfb]; ++i) {
                signal += double(ch.spectrum[i]) * ch.spectrum[i];
                error += double(ch.spectrum[i] - y[size_t(i)]) * (ch.spectrum[i] - y[size_t(i)]);
            }
            if (f >= 2) snr += 10.0 * std::log10(signal / (error + 1e-9)) / 4.0;
        }
        std::printf("sine 1 kHz -6 dBFS, mono %3d bytes: spectral SNR %.1f dB\n", bytes, snr);
        EXPECT_EQ(rig.state->loopBoundHits, 0u) << bytes;
        EXPECT_GE(snr, previous - 0.5) << bytes;
        EXPECT_GE(snr, fc.snrFloor) << bytes;
        previous = snr;
    }
}

TEST(QuantLoop, ResidualIsTheSpectrumMinusTheDequantisedCoreBitForBit) {
    quantRig rig(2, 278 * 8, 2);
    for (int32_t f = 0; f < 3; ++f) rig.frame(noise(uint32_t(30 + f), 8000.0f), noise(uint32_t(40 + f), 3000.0f), 2224);
    std::vector<psyChannelResult> enhanced(rig.psy.coreOut.begin(), rig.psy.coreOut.end());
    psyChannelResult* enh[2] = {&enhanced[0], &enhanced[1]};
    const psyChannelResult* core[2] = {&rig.psy.coreOut[0], &rig.psy.coreOut[1]};
    const quantOutChannel* coreOut[2] = {&rig.out->channel[0], &rig.out->channel[1]};
    psyElementResult element = rig.psy.coreElement;
    auto work = std::make_unique<residualWork>();
    enhancementResidual(rig.state->elementRates.element[0], enh, core, &element, coreOut, 2, 2, &rig.out->element[0],
                        work.get());
    for (int32_t c = 0; c < 2; ++c) {
        const psyChannelResult& x = rig.psy.coreOut[size_t(c)];
        std::vector<float> d(1024);
        quantDequantise(x.bandCount, x.maxSfb, x.bandsPerGroup, x.swbOffset, coreOut[c]->quant, coreOut[c]->globalGain,
                        coreOut[c]->scalefactor, d.data());
        for (int32_t i = 0; i < x.swbOffset[x.maxSfb]; ++i) ASSERT_EQ(enhanced[size_t(c)].spectrum[i], x.spectrum[i] - d[size_t(i)]);
    }
    EXPECT_EQ(rig.out->element[0].peExtra, 0.0f);
}

// A mono core under a stereo pair whose channels are equal: every band goes mid/side,
// the mid lines carry the residual, and a minimum SNR driven to 1 or above becomes 1.01.
TEST(QuantLoop, MonoCoreResidualCarriesTheMidResidual) {
    quantRig rig(1, 186 * 8, 2);
    for (int32_t f = 0; f < 3; ++f) rig.frame(quantRigSine(700.0f, 12000.0f, f), {}, 1488);
    const psyChannelResult& core = rig.psy.coreOut[0];
    std::vector<psyChannelResult> enhanced = {core, core};
    for (int32_t b = 0; b < 64; ++b) enhanced[0].bandMinSnr[b] = enhanced[1].bandMinSnr[b] = 0.5f;
    psyChannelResult* enh[2] = {&enhanced[0], &enhanced[1]};
    const psyChannelResult* corePtr[1] = {&core};
    const quantOutChannel* coreOut[1] = {&rig.out->channel[0]};
    psyElementResult element{};
    auto work = std::make_unique<residualWork>();
    enhancementResidual(rig.state->elementRates.element[0], enh, corePtr, &element, coreOut, 1, 2,
                        &rig.out->element[0], work.get());
    std::vector<float> d(1024);
    quantDequantise(core.bandCount, core.maxSfb, core.bandsPerGroup, core.swbOffset, coreOut[0]->quant,
                    coreOut[0]->globalGain, coreOut[0]->scalefactor, d.data());
    int32_t capped = 0;
    for (int32_t b = 0; b < core.maxSfb; ++b) {
        ASSERT_EQ(element.msUsed[b], 1) << b;
        for (int32_t i = core.swbOffset[b]; i < core.swbOffset[b + 1]; ++i) {
            ASSERT_EQ(enhanced[0].spectrum[i], core.spectrum[i] - d[size_t(i)]);
            ASSERT_EQ(enhanced[1].spectrum[i], 0.0f);
        }
        EXPECT_LE(enhanced[0].bandMinSnr[b], 1.01f);
        capped += enhanced[0].bandMinSnr[b] == 1.01f ? 1 : 0;
    }
    EXPECT_GT(capped, 0);
    EXPECT_EQ(rig.out->element[0].peExtra, 0.0f);
}

TEST(QuantLoop, SameInputGivesTheSameBits) {
    std::vector<std::vector<int32_t>> runs;
    for (int32_t run = 0; run < 2; ++run) {
        quantRig rig(2, 278 * 8, 2);
        std::vector<int32_t> out;
        for (int32_t f = 0; f < 5; ++f) {
            rig.frame(noise(uint32_t(f), 9000.0f), quantRigSine(440.0f, 9000.0f, f), 2224);
            for (int32_t c = 0; c < 2; ++c) out.insert(out.end(), rig.out->channel[c].quant, rig.out->channel[c].quant + 1024);
            out.push_back(rig.out->channel[0].globalGain);
        }
        runs.push_back(out);
    }
    EXPECT_EQ(runs[0], runs[1]);
}

// Through the test-side reconstruction, with the core's delay of 1600 samples: a 1 kHz
// sine at -6 dBFS in a 278-byte stereo stream.
TEST(QuantLoop, SineThroughTheReconstructionInAStereoStream) {
    quantRig rig(2, 278 * 8, 2);
    coreSynthesis synthesis[2];
    std::vector<float> input;
    std::vector<float> output[2];
    for (int32_t f = 0; f < 10; ++f) {
        const std::vector<float> x = quantRigSine(1000.0f, 16384.0f, f);
        input.insert(input.end(), x.begin(), x.end());
        const quantRigFrame frame = rig.frame(x, x, 2224);
        checkFrame(rig, frame, "sine stereo");
        const std::vector<std::vector<float>> lines =
            coreSynthesisLines(rig.psy.coreOut.data(), rig.out->channel, rig.psy.coreElement, 2);
        for (int32_t c = 0; c < 2; ++c) {
            synthesis[c].frame(rig.psy.coreOut[size_t(c)].windowSequence, lines[size_t(c)], &output[c]);
        }
    }
    // Frames 4..9 of the output against the input 1600 samples earlier.
    const size_t from = 4 * 1024;
    const size_t count = 6 * 1024;
    const std::vector<float> reference(input.begin() + long(from - 1600), input.begin() + long(from - 1600 + count));
    for (int32_t c = 0; c < 2; ++c) {
        const std::vector<float> decoded(output[c].begin() + long(from), output[c].begin() + long(from + count));
        const double snr = qualitySnrInBand(reference, decoded, 22050.0, 0.0, 11025.0);
        std::printf("sine 1 kHz -6 dBFS, stereo 278 bytes, channel %d: SNR %.1f dB\n", c, snr);
        EXPECT_GE(snr, 80.0);  // a floor under the 85.7 dB measured when the loop was built
    }
}
