// Quality of the core coder through the test-side reconstruction (dequantisation, the
// inverse transform from its formula, overlap-add; delay 1600 core samples) in the core
// band: a sine's SNR, floors for the signal set, and quality that never falls as the
// budget rises.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "coreEncRig.h"
#include "encoder/quant/quantPrimitives.h"
#include "qualityMeasures.h"
#include "testSignals.h"

namespace {

constexpr double RATE = 22050.0;
constexpr double CORE_BAND_HZ = 6000.0;  // the rig's single-stream bandwidth
constexpr int32_t FRAMES = 16;
constexpr int32_t SETTLED = 4;  // frames left out at the start

struct qualityFigures {
    double segmentalSnr[2] = {};
    double noisyBandShare = 0.0;      // coded bands above their threshold whose noise exceeds it
    std::vector<float> reference[2];  // the input, delayed, and what came out, from frame SETTLED on
    std::vector<float> decoded[2];
};

// Bands of the frame just coded whose energy lies above their threshold, and how many of
// those carry more quantisation noise than the threshold allows.
void countNoisyBands(const coreEncRig& rig, int32_t* bands, int32_t* noisy) {
    const psyStreamOut& psy = *rig.encoder->psyOut[0];
    const quantOut& q = *rig.encoder->quant[0];
    for (int32_t c = 0; c < rig.layouts[0].codedChannels; ++c) {
        const psyChannelResult& ch = psy.channel[c];
        std::vector<float> lines(1024, 0.0f);
        quantDequantise(ch.bandCount, ch.maxSfb, ch.bandsPerGroup, ch.swbOffset, q.channel[c].quant,
                        q.channel[c].globalGain, q.channel[c].scalefactor, lines.data());
        for (int32_t g = 0; g < ch.bandCount; g += ch.bandsPerGroup) {
            for (int32_t b = g; b < g + ch.maxSfb; ++b) {
                if (ch.bandEnergy[b] <= ch.bandThreshold[b]) continue;
                double noise = 0.0;
                for (int32_t i = ch.swbOffset[b]; i < ch.swbOffset[b + 1]; ++i) {
                    const double d = double(ch.spectrum[i]) - double(lines[size_t(i)]);
                    noise += d * d;
                }
                ++*bands;
                if (noise > double(ch.bandThreshold[b])) ++*noisy;
            }
        }
    }
}

qualityFigures measure(const coreEncRigSetup& setup, const stereoSignal& input) {
    coreEncRig rig(setup);
    EXPECT_EQ(rig.openResult, 0);
    std::vector<float> decoded[2];
    int32_t bands = 0, noisy = 0;
    for (int32_t f = 0; f < FRAMES; ++f) {
        const std::vector<float> left(input.left.begin() + 1024 * f, input.left.begin() + 1024 * (f + 1));
        const std::vector<float> right(input.right.begin() + 1024 * f, input.right.begin() + 1024 * (f + 1));
        EXPECT_EQ(rig.frame(left, right, nullptr), 0);
        rig.reconstruct(0, decoded);
        if (f >= SETTLED) countNoisyBands(rig, &bands, &noisy);
    }
    qualityFigures figures;
    const size_t from = SETTLED * 1024;
    const size_t count = (FRAMES - SETTLED) * 1024;
    for (int32_t c = 0; c < setup.channels[0]; ++c) {
        const std::vector<float>& x = c == 0 ? input.left : input.right;
        figures.reference[c].assign(x.begin() + long(from - 1600), x.begin() + long(from - 1600 + count));
        figures.decoded[c].assign(decoded[c].begin() + long(from), decoded[c].begin() + long(from + count));
        figures.segmentalSnr[c] =
            qualitySegmentalSnr(figures.reference[c], figures.decoded[c], RATE, 0.0, CORE_BAND_HZ, 1024);
    }
    figures.noisyBandShare = bands > 0 ? double(noisy) / double(bands) : 0.0;
    return figures;
}

const int32_t SAMPLES = FRAMES * 1024;

stereoSignal both(const std::vector<float>& x) { return {x, x}; }

}  // namespace

TEST(CoreEncQuality, SineInAStereoStream) {
    const std::vector<float> x = signalSine(1000.0, 16384.0, SAMPLES, RATE);
    const qualityFigures q = measure(coreEncRigStreams(1, 2, 278), both(x));
    for (int32_t c = 0; c < 2; ++c) {
        // Eight frames: the whole-signal transform is a plain DFT.
        const std::vector<float> reference(q.reference[c].begin(), q.reference[c].begin() + 8 * 1024);
        const std::vector<float> decoded(q.decoded[c].begin(), q.decoded[c].begin() + 8 * 1024);
        const double snr = qualitySnrInBand(reference, decoded, RATE, 0.0, CORE_BAND_HZ);
        std::printf("1 kHz sine at -6 dBFS, stereo 278 bytes, channel %d: SNR %.1f dB\n", c, snr);
        EXPECT_GE(snr, 25.0);
    }
}

// Each signal at a middle budget of each channel count: its segmental SNR and the share
// of audible bands whose noise exceeds their threshold, held against the figures
// measured when the coder was built.
TEST(CoreEncQuality, SignalSetFloors) {
    struct signalCase {
        const char* name;
        stereoSignal input;
        // Floors about 3 dB under the segmental SNRs measured when the coder was built, and
        // ceilings about 5 points over the shares of noisy bands.
        double monoSnr, stereoSnr;
        double monoShare, stereoShare;
    };
    const signalCase cases[] = {
        {"sine 1 kHz -6 dBFS", both(signalSine(1000.0, 16384.0, SAMPLES, RATE)), 77, 77, .18, .20},
        {"chord", both(signalChord({262.0, 330.0, 392.0, 523.0}, 6000.0, SAMPLES, RATE)), 77, 77, .30, .36},
        {"log sweep", both(signalLogSweep(50.0, 5000.0, 16000.0, SAMPLES, RATE)), 65, 74, .22, .26},
        {"white noise", {signalWhiteNoise(1, 12000.0, SAMPLES), signalWhiteNoise(2, 12000.0, SAMPLES)}, 8, 5, .13, .10},
        {"pink noise", {signalPinkNoise(3, 16000.0, SAMPLES), signalPinkNoise(4, 16000.0, SAMPLES)}, 14, 8.5, .13, .10},
        {"click train", both(signalClickTrain(30000.0, 2205, SAMPLES)), 29, 27, .14, .45},
        {"panned pink noise", signalPanned(signalPinkNoise(5, 16000.0, SAMPLES), 0.6), 14, 4.7, .14, .11},
        {"square", both(signalSquare(16000.0, 64, SAMPLES)), 58, 77, .10, .12},
    };
    for (const signalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const qualityFigures mono = measure(coreEncRigStreams(1, 1, 186), c.input);
        const qualityFigures stereo = measure(coreEncRigStreams(1, 2, 278), c.input);
        std::printf(
            "%-18s mono 186: segmental SNR %5.1f dB, noisy bands %4.1f %%; stereo 278: %5.1f / %5.1f dB, "
            "noisy bands %4.1f %%\n",
            c.name, mono.segmentalSnr[0], 100.0 * mono.noisyBandShare, stereo.segmentalSnr[0], stereo.segmentalSnr[1],
            100.0 * stereo.noisyBandShare);
        EXPECT_GE(mono.segmentalSnr[0], c.monoSnr);
        EXPECT_GE(std::min(stereo.segmentalSnr[0], stereo.segmentalSnr[1]), c.stereoSnr);
        EXPECT_LE(mono.noisyBandShare, c.monoShare);
        EXPECT_LE(stereo.noisyBandShare, c.stereoShare);
    }
}

// More bytes never give a worse result.
TEST(CoreEncQuality, QualityDoesNotFallAsTheBudgetRises) {
    struct ladder {
        int32_t channels;
        int32_t bytes[3];
    };
    const ladder ladders[] = {{1, {47, 186, 371}}, {2, {93, 278, 562}}};
    const stereoSignal input = {signalPinkNoise(7, 12000.0, SAMPLES), signalPinkNoise(8, 12000.0, SAMPLES)};
    for (const ladder& l : ladders) {
        double previous = -100.0;
        for (const int32_t bytes : l.bytes) {
            const qualityFigures q = measure(coreEncRigStreams(1, l.channels, bytes), input);
            const double snr = l.channels == 1 ? q.segmentalSnr[0] : std::min(q.segmentalSnr[0], q.segmentalSnr[1]);
            std::printf("pink noise, %s %d bytes: segmental SNR %.1f dB, noisy bands %.1f %%\n",
                        l.channels == 1 ? "mono" : "stereo", bytes, snr, 100.0 * q.noisyBandShare);
            EXPECT_GE(snr, previous) << bytes << " bytes";
            previous = snr;
        }
    }
}
