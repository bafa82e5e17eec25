// The inverse transforms against the transform's formula, the synthesis against the
// encoder's forward transform through every window transition, and the decoder's scale
// against the encoder's dequantisation, through a coded tone, and through the encoder
// instance's frames in every stream configuration, finished and synthesised.
#include "coreDecoderRig.h"
#include "coreEncRig.h"
#include "encodedFrame.h"
#include "isoMdct.h"
#include "isoTns.h"
#include "qualityMeasures.h"
#include "quantRig.h"
#include "testSignals.h"

#include "codecTables/codecWindowData.h"
#include "decoder/imdct.h"
#include "decoder/streamStorage.h"
#include "encoder/filterbank/mdctFilterbank.h"
#include "encoder/quant/quantPrimitives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

const double pi = std::acos(-1.0);
// Frames of noise that open the coded-audio round trips: they fix the delay.
constexpr int32_t NOISE_FRAMES = 8;

double snrDb(const std::vector<double>& reference, const std::vector<double>& actual) {
    double signal = 0.0;
    double noise = 0.0;
    for (size_t i = 0; i < reference.size(); ++i) {
        signal += reference[i] * reference[i];
        noise += (actual[i] - reference[i]) * (actual[i] - reference[i]);
    }
    return 10.0 * std::log10(signal / noise);
}

TEST(Synthesis, InverseTransformsFollowTheFormula) {
    std::mt19937 rng(125);
    std::uniform_real_distribution<float> uniform(-1000.0f, 1000.0f);
    for (const int32_t half : {1024, 128}) {
        for (int32_t round = 0; round < 4; ++round) {
            std::vector<float> buffer(static_cast<size_t>(2 * half), 0.0f);
            std::vector<double> coefficients(static_cast<size_t>(half));
            for (int32_t k = 0; k < half; ++k) coefficients[size_t(k)] = buffer[size_t(k)] = uniform(rng);
            half == 1024 ? imdctLong(buffer.data()) : imdctShort(buffer.data());
            const std::vector<double> reference = isoInverseMdct(coefficients);
            const double snr = snrDb(reference, std::vector<double>(buffer.begin(), buffer.end()));
            EXPECT_GE(snr, 100.0) << "N = " << 2 * half;
            if (round == 0) std::printf("inverse transform N = %d: %.1f dB against the formula\n", 2 * half, snr);
        }
    }
    // One coefficient X[0] = 1: x[n] = (2/2048) cos(2 pi / 2048 (n + 512.5) / 2).
    std::vector<float> one(2048, 0.0f);
    one[0] = 1.0f;
    imdctLong(one.data());
    for (int32_t n = 0; n < 2048; ++n)
        ASSERT_NEAR(one[size_t(n)], 2.0 / 2048.0 * std::cos(2.0 * pi / 2048.0 * (n + 512.5) * 0.5), 1e-6 * 2.0 / 2048.0) << n;
    std::vector<float> zeros(256, 0.0f);
    imdctShort(zeros.data());
    for (float v : zeros) ASSERT_EQ(v, 0.0f);
}

// Frame f of the input (samples 1024 f .. 1024 f + 2047) through the encoder's transform,
// which windows its input, doubled to the standard's scale, into the stream.
void forwardTransform(const std::vector<float>& input, int32_t f, int32_t sequence, CChannelStream& stream) {
    const float* x = input.data() + 1024 * f;
    const int32_t windows = sequence == CIcsInfo::EIGHT_SHORT ? 8 : 1;
    for (int32_t w = 0; w < windows; ++w) {
        std::vector<float> spectrum(1024);
        mdctTransform(x + (windows == 8 ? 448 + 128 * w : 0), spectrum.data(), sequence);
        const int32_t lines = windows == 8 ? 128 : 1024;
        for (int32_t k = 0; k < lines; ++k) stream.spectrum(w)[k] = 2.0f * spectrum[size_t(k)];
    }
}

TEST(Synthesis, ReconstructsTheEncodersTransformThroughEveryTransition) {
    const int32_t sequences[] = {0, 0, 1, 2, 2, 3, 0, 1, 2, 3, 1, 2, 3, 0, 0};
    const int32_t frames = static_cast<int32_t>(std::size(sequences));
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> uniform(-20000.0f, 20000.0f);
    std::vector<float> input(size_t(1024 * (frames + 1)));
    for (float& v : input) v = uniform(rng);
    CCoreIcsInfo ics;
    CStreamStorage storage;
    std::vector<float> overlap(1024, 0.0f);
    std::vector<float> output(size_t(1024 * frames));
    for (int32_t f = 0; f < frames; ++f) {
        ics.windowSequence.value = sequences[f];
        CChannelStream& stream = storage.construct(ics, 0);
        forwardTransform(input, f, sequences[f], stream);
        stream.synthesise(overlap.data(), output.data() + 1024 * f, 1);
    }
    // Output frame f completes input samples 1024 f .. 1024 f + 1023 from frame 1 on.
    const std::vector<double> reference(input.begin() + 1024, input.begin() + 1024 * frames);
    const std::vector<double> decoded(output.begin() + 1024, output.end());
    const double snr = snrDb(reference, decoded);
    std::printf("encoder transform then synthesis over every transition: %.1f dB\n", snr);
    EXPECT_GE(snr, 100.0);
}

TEST(Synthesis, OneQuantisedLineIsAWindowedCosine) {
    CCoreIcsInfo ics;
    ics.windowSequence.value = CIcsInfo::ONLY_LONG;
    ics.maxSfb.value = 10;
    CStreamStorage storage;
    CChannelStream& stream = storage.construct(ics, 0);
    const int32_t line = ics.bandOffsets()[9] + 1;
    stream.quantised(0)[line] = -5;
    stream.scalefactors(0)[9] = 22;
    stream.inverseQuantise();
    const double X = -std::pow(5.0, 4.0 / 3.0) * std::pow(2.0, 22 / 4.0);
    std::vector<float> overlap(1024, 0.0f);
    std::vector<float> out(1024);
    stream.synthesise(overlap.data(), out.data(), 1);
    const double amplitude = 2.0 / 2048.0 * std::fabs(X);
    for (int32_t n = 0; n < 2048; ++n) {
        const double x = 2.0 / 2048.0 * X * std::cos(2.0 * pi / 2048.0 * (n + 512.5) * (line + 0.5));
        const double expected = x * (n < 1024 ? longWindowShape1[n] : longWindowShape1[2047 - n]);
        const double actual = n < 1024 ? out[size_t(n)] : overlap[size_t(n - 1024)];
        ASSERT_NEAR(actual, expected, 1e-5 * amplitude) << "sample " << n;
    }
}

// A band gain beyond float's range (a corrupt frame's scalefactors can climb that far)
// leaves the band's zero lines at zero rather than NaN, for both window kinds.
TEST(Synthesis, ZeroLinesStayZeroAtAnyGain) {
    for (const int32_t sequence : {CIcsInfo::ONLY_LONG, CIcsInfo::EIGHT_SHORT}) {
        CCoreIcsInfo ics;
        ics.windowSequence.value = sequence;
        ics.maxSfb.value = 2;
        CStreamStorage storage;
        CChannelStream& stream = storage.construct(ics, 0);
        stream.scalefactors(0)[1] = 600;  // 2^150
        stream.quantised(0)[ics.bandOffsets()[1]] = 1;
        stream.inverseQuantise();
        EXPECT_TRUE(std::isinf(stream.spectrum(0)[ics.bandOffsets()[1]]));
        for (int32_t i = ics.bandOffsets()[1] + 1; i < ics.bandOffsets()[2]; ++i) ASSERT_EQ(stream.spectrum(0)[i], 0.0f) << i;
    }
}

// One frame coded by the quantisation rig and written.
encodedFrame codeFrame(quantRig& rig, const std::vector<float>& left, const std::vector<float>& right, int32_t bits) {
    rig.psy.frame(left, right);
    rig.code(bits);
    return writeRigFrame(rig);
}

// Decodes the frame's element (the mode field first) with the rig's core element.
CChannelElement& decodeCoreFrame(coreDecoderRig& decoder, const encodedFrame& coded) {
    decoder.feed(0, coded.bytes);
    decoder.setMode(static_cast<int32_t>(decoder.streams[0].readBits(3)));
    CChannelElement& element = decoder.core();
    element.decode(decoder.format);
    return element;
}

// Distance in units in the last place of want.
double ulpsApart(double got, float want) {
    const float magnitude = std::fabs(want);
    const double ulp = std::nextafter(magnitude, 2.0f * magnitude + 1.0f) - magnitude;
    return std::fabs(got - want) / ulp;
}

// The decoder's lines are the exact 2^((g - sf) / 4) |q|^(4/3) of the encoder's fields
// times 32768 to within 1 ulp, and the encoder's own dequantised values times 32768 to
// within the few ulps its float exponent of 4/3 adds.
TEST(Synthesis, DequantisationIsTheEncodersTimes32768) {
    double worstExact = 0.0;
    double worstEncoder = 0.0;
    for (const int32_t channels : {1, 2}) {
        quantRig rig(channels, channels * 300 * 8, 2);
        coreDecoderRig decoder;
        int32_t shortFrames = 0;
        for (int32_t f = 0; f < 12; ++f) {
            SCOPED_TRACE("channels " + std::to_string(channels) + " frame " + std::to_string(f));
            // A burst every fourth frame brings the short windows in.
            std::vector<float> x = psyNoise(static_cast<uint32_t>(f), f % 4 == 3 ? 0.5f : 0.01f);
            std::vector<float> y = psyNoise(static_cast<uint32_t>(f + 100), 0.02f);
            const encodedFrame coded = codeFrame(rig, x, y, channels * 300 * 8);
            ASSERT_EQ(coded.writeResult, 0);
            CChannelElement& element = decodeCoreFrame(decoder, coded);
            const CIcsInfo& ics = decoder.coreIcs;
            shortFrames += ics.isLong() ? 0 : 1;
            for (int32_t c = 0; c < channels; ++c) {
                const psyChannelResult& layout = rig.psy.coreOut[size_t(c)];
                const quantOutChannel& q = rig.out->channel[c];
                std::vector<int32_t> scalefactors(q.scalefactor, q.scalefactor + 64);
                for (int32_t& s : scalefactors)
                    if (s == INT32_MIN) s = q.globalGain;  // an uncoded band: its lines are 0 at any gain
                std::vector<float> encoder(1024);
                quantDequantise(layout.bandCount, layout.maxSfb, layout.bandsPerGroup, layout.swbOffset, q.quant,
                                q.globalGain, scalefactors.data(), encoder.data());
                CChannelStream& stream = element.stream(c);
                stream.inverseQuantise();
                // The encoder's lines are in grouped order: group, band, window of the group.
                const int16_t* offsets = ics.bandOffsets();
                size_t i = 0;
                int32_t firstWindow = 0;
                for (int32_t g = 0; g < ics.numWindowGroups; ++g) {
                    for (int32_t b = 0; b < ics.numSwb; ++b) {
                        const int32_t band = g * layout.bandsPerGroup + b;
                        const double gain = b < ics.maxSfb.value ? std::pow(2.0, (q.globalGain - scalefactors[size_t(band)]) / 4.0) : 0.0;
                        for (int32_t w = firstWindow; w < firstWindow + ics.windowGroupLength[g]; ++w)
                            for (int32_t line = offsets[b]; line < offsets[b + 1]; ++line, ++i) {
                                const float got = stream.spectrum(w)[line];
                                const double exact = gain * std::pow(std::abs(q.quant[i]), 4.0 / 3.0) * (q.quant[i] < 0 ? -32768.0 : 32768.0);
                                if (exact == 0.0) {
                                    ASSERT_EQ(got, 0.0f) << "window " << w << " line " << line;
                                    continue;
                                }
                                const double fromExact = ulpsApart(got, static_cast<float>(exact));
                                ASSERT_LE(fromExact, 1.0) << "window " << w << " line " << line;
                                worstExact = std::max(worstExact, fromExact);
                                worstEncoder = std::max(worstEncoder, ulpsApart(got, encoder[i] * 32768.0f));
                            }
                    }
                    firstWindow += ics.windowGroupLength[g];
                }
            }
        }
        EXPECT_GT(shortFrames, 0);
    }
    std::printf("dequantised lines: %.2f ulp from the exact value, %.2f ulp from the encoder's\n", worstExact, worstEncoder);
    EXPECT_LE(worstEncoder, 8.0);
}

// The delay at which the output matches the input best over output samples [from, to).
int32_t bestDelay(const std::vector<float>& input, const std::vector<float>& output, int32_t from, int32_t to) {
    int32_t best = 0;
    double bestError = 1e300;
    for (int32_t d = 0; d <= from; ++d) {
        double error = 0.0;
        for (int32_t n = from; n < to; ++n) {
            const double e = output[size_t(n)] - input[size_t(n - d)];
            error += e * e;
        }
        if (error < bestError) {
            bestError = error;
            best = d;
        }
    }
    return best;
}

// The delay at which output frames 4 .. noiseFrames - 1 match the input, which must be the
// same in each of them, and the SNR of the tone that follows over its last frames, once the
// transition from the noise has left the decoder.
struct decodedFigures {
    int32_t delay;
    double snr;
};
decodedFigures delayAndToneSnr(const std::vector<float>& input, const std::vector<float>& output, int32_t noiseFrames,
                               int32_t frames, double rate) {
    const int32_t delay = bestDelay(input, output, 3 * 1024, 4 * 1024);
    for (int32_t f = 4; f < noiseFrames; ++f)
        EXPECT_EQ(bestDelay(input, output, 1024 * f, 1024 * (f + 1)), delay) << "frame " << f;
    const size_t from = size_t(noiseFrames + 3) * 1024;
    const size_t count = size_t(frames - noiseFrames - 3) * 1024;
    const std::vector<float> reference(input.begin() + long(from) - delay, input.begin() + long(from + count) - delay);
    const std::vector<float> decoded(output.begin() + long(from), output.begin() + long(from + count));
    return {delay, qualitySnrInBand(reference, decoded, rate, 0.0, rate / 2.0)};
}

// Noise to find the delay without a tone's ambiguity, then a 1 kHz tone at -6 dBFS, coded
// by the encoder's stages and decoded through these classes: one delay for every frame,
// and the tone's SNR at that delay.
TEST(Synthesis, CodedAudioDecodesWithAConstantDelay) {
    for (const int32_t channels : {1, 2}) {
        const int32_t bytes = channels == 1 ? 186 : 278;
        quantRig rig(channels, bytes * 8, 2);
        coreDecoderRig decoder;
        std::vector<float> overlap[2] = {std::vector<float>(1024, 0.0f), std::vector<float>(1024, 0.0f)};
        std::vector<float> input;
        std::vector<float> output[2];
        constexpr int32_t FRAMES = 16;
        for (int32_t f = 0; f < FRAMES; ++f) {
            const std::vector<float> pcm = f < NOISE_FRAMES ? psyNoise(static_cast<uint32_t>(f), 8000.0f) : quantRigSine(1000.0f, 16384.0f, f);
            // The encoder's input is PCM / 32768; the decoder's output is PCM again.
            std::vector<float> scaled(pcm);
            for (float& v : scaled) v /= 32768.0f;
            input.insert(input.end(), pcm.begin(), pcm.end());
            const encodedFrame coded = codeFrame(rig, scaled, scaled, bytes * 8);
            ASSERT_EQ(coded.writeResult, 0);
            CChannelElement& element = decodeCoreFrame(decoder, coded);
            CChannelStream* streams[2] = {};
            element.finish(false, streams, false);
            for (int32_t c = 0; c < channels; ++c) {
                std::vector<float> out(1024);
                streams[c]->synthesise(overlap[c].data(), out.data(), 1);
                output[c].insert(output[c].end(), out.begin(), out.end());
            }
        }
        for (int32_t c = 0; c < channels; ++c) {
            const decodedFigures figures = delayAndToneSnr(input, output[c], NOISE_FRAMES, FRAMES, 22050.0);
            std::printf("%d channel(s), %d bytes: delay %d samples; 1 kHz tone at -6 dBFS, channel %d: SNR %.1f dB\n",
                        channels, bytes, figures.delay, c, figures.snr);
            EXPECT_GE(figures.snr, 60.0);
        }
    }
}

// The programme of the encoder-instance round trips: NOISE_FRAMES frames of noise on both
// channels, then tones of 1 kHz at -6 dBFS on the left and 1.5 kHz at -12 dBFS on the
// right. Frame f in PCM units, per channel.
struct programme {
    std::vector<float> tones[2];
    programme(int32_t frames, double rate)
        : tones{signalSine(1000.0, 16384.0, frames * 1024, rate), signalSine(1500.0, 8192.0, frames * 1024, rate)} {}
    std::vector<float> frame(int32_t f, int32_t channel) const {
        if (f < NOISE_FRAMES) return psyNoise(static_cast<uint32_t>(f + 50 * channel), 8000.0f);
        return std::vector<float>(tones[channel].begin() + 1024 * f, tones[channel].begin() + 1024 * (f + 1));
    }
};

// The instance takes PCM / 32768; the decoder gives PCM back.
std::vector<float> encoderScale(std::vector<float> pcm) {
    for (float& v : pcm) v /= 32768.0f;
    return pcm;
}

// The decoder's output of one stream configuration: the core stream alone, or the core
// with its enhancement.
struct configurationOutput {
    coreDecoderRig decoder;
    std::vector<float> overlap[2] = {std::vector<float>(1024, 0.0f), std::vector<float>(1024, 0.0f)};
    std::vector<float> samples[2];
    int32_t channels = 0;

    configurationOutput(int32_t mode, int32_t rateIndex) : decoder(mode, rateIndex) {}

    // Decodes one frame of each stream taken; the core's stream mode field is read first
    // unless the configuration has none.
    void decode(const coreEncRigStream* frames, bool withEnhancement, bool modeField) {
        CChannelStream* streams[2] = {};
        finishFrame(frames, streams, withEnhancement, modeField);
        for (int32_t c = 0; c < channels; ++c) {
            std::vector<float> out(1024);
            streams[c]->synthesise(overlap[c].data(), out.data(), 1);
            samples[c].insert(samples[c].end(), out.begin(), out.end());
        }
    }

    // Decodes and finishes one frame; streams[c] the finished channels.
    void finishFrame(const coreEncRigStream* frames, CChannelStream* streams[2], bool withEnhancement = true,
                     bool modeField = true) {
        decoder.feed(0, frames[0].data);
        if (modeField) {
            EXPECT_EQ(static_cast<int32_t>(decoder.streams[0].readBits(3)), decoder.mode);
        }
        if (withEnhancement) decoder.feed(1, frames[1].data);
        decoder.decodeFrame(withEnhancement, streams);
        channels = withEnhancement ? std::max(decoder.format.coreChannels, decoder.format.enhancedChannels)
                                   : decoder.format.coreChannels;
    }
};

// Every stream configuration the encoder instance opens, coded frame by frame by it and
// decoded through these classes: the core stream alone (what a receiver of the core
// hears) and, in two-stream configurations, the core with its enhancement. Noise on both
// channels finds the delay, one for every frame and every configuration; then tones of
// 1 kHz at -6 dBFS on the left and 1.5 kHz at -12 dBFS on the right give the SNR, held at
// a floor a few dB under the figures seen. A mono core under stereo carries the mean of
// the two channels. The floors of single-stream stereo are low on purpose: at those rates
// the stereo pre-processing draws the two channels towards each other.
TEST(Synthesis, EncoderFramesDecodeInEveryStreamConfiguration) {
    struct configurationCase {
        const char* name;
        coreEncRigSetup setup;
        int32_t streamConfig;
        double coreFloor;      // SNR floor of the core stream alone, dB
        double enhancedFloor;  // of the core with its enhancement
    };
    auto parametric = [](coreEncRigSetup s) {
        s.parametric[0] = 1;
        s.parametric[1] = s.streams == 2 && s.channels[1] == 1 ? 1 : 0;
        return s;
    };
    auto at44100 = [](coreEncRigSetup s) {
        s.sampleRate = 44100;
        return s;
    };
    const configurationCase cases[] = {
        {"mono", coreEncRigStreams(1, 1, 186), 0, 65.0, 0.0},
        {"mono, parametric stereo", parametric(coreEncRigStreams(1, 1, 186)), 1, 65.0, 0.0},
        {"stereo", coreEncRigStreams(1, 2, 278), 2, 29.0, 0.0},
        {"mono + mono", coreEncRigStreams(2, 1, 93, 1, 93), 3, 65.0, 65.0},
        {"parametric + parametric", parametric(coreEncRigStreams(2, 1, 93, 1, 93)), 4, 65.0, 65.0},
        {"mono + stereo", coreEncRigStreams(2, 1, 134, 2, 423), 5, 64.0, 31.0},
        {"parametric + stereo", parametric(coreEncRigStreams(2, 1, 134, 2, 423)), 6, 62.0, 30.0},
        {"stereo + stereo", coreEncRigStreams(2, 2, 278, 2, 279), 7, 59.0, 59.0},
        {"stereo at 44100 Hz", at44100(coreEncRigStreams(1, 2, 278)), 8, 15.0, 0.0},
    };
    constexpr int32_t FRAMES = 16;
    int32_t commonDelay = -1;
    for (const configurationCase& c : cases) {
        SCOPED_TRACE(c.name);
        const double rate = c.setup.sampleRate;
        coreEncRig rig(c.setup);
        ASSERT_EQ(rig.openResult, 0);
        ASSERT_EQ(rig.encoder->streamConfig, c.streamConfig);
        const int32_t rateIndex = c.setup.sampleRate == 44100 ? 4 : coreDecoderRig::RATE_22050;
        const bool twoStreams = c.setup.streams == 2;
        configurationOutput core(c.streamConfig, rateIndex);
        configurationOutput enhanced(c.streamConfig, rateIndex);
        const programme signal(FRAMES, rate);
        std::vector<float> input[2];
        for (int32_t f = 0; f < FRAMES; ++f) {
            std::vector<float> pcm[2] = {signal.frame(f, 0), signal.frame(f, 1)};
            for (int32_t ch = 0; ch < 2; ++ch) input[ch].insert(input[ch].end(), pcm[ch].begin(), pcm[ch].end());
            coreEncRigStream frames[2];
            ASSERT_EQ(rig.frame(encoderScale(pcm[0]), encoderScale(pcm[1]), frames), 0) << "frame " << f;
            for (int32_t s = 0; s < c.setup.streams; ++s) ASSERT_TRUE(frames[s].parsed) << frames[s].parseError;
            const bool modeField = c.streamConfig != 8;
            core.decode(frames, false, modeField);
            if (twoStreams) enhanced.decode(frames, true, modeField);
        }
        // What each output channel should carry: the input channels coded, or their mean.
        std::vector<float> mean(input[0].size());
        for (size_t i = 0; i < mean.size(); ++i) mean[i] = 0.5f * (input[0][i] + input[1][i]);
        const int32_t inputChannels = c.setup.channels[c.setup.streams - 1];
        auto check = [&](const configurationOutput& out, const char* what, double floor) {
            for (int32_t ch = 0; ch < out.channels; ++ch) {
                const std::vector<float>& reference = out.channels < inputChannels ? mean : input[ch];
                const decodedFigures figures = delayAndToneSnr(reference, out.samples[ch], NOISE_FRAMES, FRAMES, rate);
                std::printf("%-24s %-20s channel %d: delay %d, tone SNR %.1f dB\n", c.name, what, ch, figures.delay,
                            figures.snr);
                if (commonDelay < 0) commonDelay = figures.delay;
                EXPECT_EQ(figures.delay, commonDelay) << what << " channel " << ch;
                EXPECT_GE(figures.snr, floor) << what << " channel " << ch;
            }
        };
        check(core, "core stream", c.coreFloor);
        if (twoStreams) check(enhanced, "with enhancement", c.enhancedFloor);
    }
}

// The encoder's lines of one stream's channel, dequantised, at the decoder's scale.
std::vector<double> encoderLines(const coreEncRig& rig, int32_t s, int32_t c) {
    const psyChannelResult& psy = rig.encoder->psyOut[s]->channel[c];
    const quantOutChannel& q = rig.encoder->quant[s]->channel[c];
    std::vector<float> lines(1024);
    quantDequantise(psy.bandCount, psy.maxSfb, psy.bandsPerGroup, psy.swbOffset, q.quant, q.globalGain, q.scalefactor,
                    lines.data());
    std::vector<double> scaled(lines.begin(), lines.end());
    for (double& v : scaled) v *= 32768.0;
    return scaled;
}

// A long frame of two streams rebuilt from the encoder's own fields by the standard's
// rules: the enhancement added to the core, or with a mono core the mid of mid/side bands;
// mid/side where either stream asks for it; then the inverse of the channel's own TNS
// filter and of the core's, each over the lines the encoder filtered with it: up to the
// enhancement's band limit, and for the core's filter above a mono core up to the core's.
std::vector<double> rebuiltLines(const coreEncRig& rig, int32_t channel) {
    const psyChannelResult* core = rig.encoder->psyOut[0]->channel;
    const psyChannelResult* enh = rig.encoder->psyOut[1]->channel;
    const int32_t coreChannels = rig.layouts[0].codedChannels;
    const int32_t enhChannels = rig.layouts[1].codedChannels;
    const int32_t maxSfb = enh[0].maxSfb;
    const int32_t* offsets = enh[0].swbOffset;
    std::vector<double> out[2];
    for (int32_t c = 0; c < enhChannels; ++c) out[c] = encoderLines(rig, 1, c);
    if (coreChannels == enhChannels)
        for (int32_t c = 0; c < enhChannels; ++c) {
            const std::vector<double> lines = encoderLines(rig, 0, c);
            for (size_t i = 0; i < lines.size(); ++i) out[c][i] += lines[i];
        }
    if (enhChannels == 2) {
        const std::vector<double> mid = encoderLines(rig, 0, 0);
        const int32_t* enhMs = rig.encoder->psyOut[1]->element[0].msUsed;
        const int32_t* coreMs = rig.encoder->psyOut[0]->element[0].msUsed;
        for (int32_t b = 0; b < maxSfb; ++b) {
            const bool monoCore = coreChannels == 1;
            if (enhMs[b] == 0 && (monoCore || coreMs[b] == 0)) continue;
            for (int32_t i = offsets[b]; i < offsets[b + 1]; ++i) {
                const double m = out[0][size_t(i)] + (monoCore ? mid[size_t(i)] : 0.0);
                const double side = out[1][size_t(i)];
                out[0][size_t(i)] = m + side;
                out[1][size_t(i)] = m - side;
            }
        }
    }
    // Stream 2 carries filters of its own only above a mono core.
    const bool ownFilters = coreChannels == 1 && enhChannels == 2;
    const int32_t limit = std::min(46, maxSfb);  // the long TNS band limit at the core rates
    // Above a mono core the encoder ran the core's (mid) filter only up to its own band limit.
    const int32_t coreLimit =
        ownFilters ? std::min(rig.encoder->psy->model.config[0][0].tnsMid.maxBand, limit) : limit;
    const struct {
        const tnsResult* tns;
        int32_t limit;
    } filters[2] = {{ownFilters ? &enh[channel].tnsResult : nullptr, limit},
                    {&core[coreChannels == 2 ? channel : 0].tnsResult, coreLimit}};
    for (const auto& f : filters)
        if (f.tns != nullptr && f.tns->nFilt[0] != 0)
            isoInverseFilter(*f.tns, 0, out[channel],
                             offsets[std::min(enh[0].bandCount - f.tns->length[0], f.limit)], offsets[f.limit]);
    return out[channel];
}

// Real two-stream frames of the encoder instance, finished by the decoder's elements, equal
// the lines rebuilt from the encoder's fields by the standard's rules (long frames).
TEST(Synthesis, TwoStreamFramesFinishAsTheEncoderCodedThem) {
    coreEncRigSetup parametricCore = coreEncRigStreams(2, 1, 134, 2, 423);
    parametricCore.parametric[0] = 1;
    const coreEncRigSetup setups[] = {
        coreEncRigStreams(2, 1, 93, 1, 93),
        coreEncRigStreams(2, 1, 134, 2, 423),
        parametricCore,
        coreEncRigStreams(2, 2, 278, 2, 279),
    };
    constexpr int32_t FRAMES = 14;
    for (const coreEncRigSetup& setup : setups) {
        coreEncRig rig(setup);
        ASSERT_EQ(rig.openResult, 0);
        SCOPED_TRACE("stream configuration " + std::to_string(rig.encoder->streamConfig));
        configurationOutput decoded(rig.encoder->streamConfig, coreDecoderRig::RATE_22050);
        const programme signal(FRAMES, 22050.0);
        int32_t filtered = 0;
        double worst = 0.0;
        for (int32_t f = 0; f < FRAMES; ++f) {
            coreEncRigStream frames[2];
            ASSERT_EQ(rig.frame(encoderScale(signal.frame(f, 0)), encoderScale(signal.frame(f, 1)), frames), 0);
            CChannelStream* streams[2] = {};
            decoded.finishFrame(frames, streams);
            if (rig.encoder->psyOut[0]->channel[0].windowSequence == CIcsInfo::EIGHT_SHORT) continue;
            filtered += rig.encoder->psyOut[0]->channel[0].tnsResult.nFilt[0];
            for (int32_t c = 0; c < decoded.channels; ++c) {
                const std::vector<double> expected = rebuiltLines(rig, c);
                double energy = 0.0;
                double error = 0.0;
                for (int32_t i = 0; i < 1024; ++i) {
                    energy += expected[size_t(i)] * expected[size_t(i)];
                    const double e = streams[c]->spectrum(0)[i] - expected[size_t(i)];
                    error += e * e;
                }
                if (energy > 0.0) worst = std::max(worst, error / energy);
                ASSERT_LE(error, 1e-9 * energy) << "frame " << f << " channel " << c;
            }
        }
        std::printf("stream configuration %d: %d long frames with the core's filter; worst error %.1f dB under the lines\n",
                    rig.encoder->streamConfig, filtered, -10.0 * std::log10(std::max(worst, 1e-30)));
        EXPECT_GT(filtered, 0) << "the core's filter reaches the enhancement";
    }
}

}  // namespace
