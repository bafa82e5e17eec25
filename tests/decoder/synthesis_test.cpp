// The inverse transforms against the transform's formula, the synthesis against the
// encoder's forward transform through every window transition, and the decoder's scale
// against the encoder's dequantisation and through a coded tone.
#include "coreDecoderRig.h"
#include "encodedFrame.h"
#include "isoMdct.h"
#include "qualityMeasures.h"
#include "quantRig.h"

#include "codecTables/codecWindowData.h"
#include "decoder/imdct.h"
#include "decoder/streamStorage.h"
#include "encoder/mdctFilterbank.h"
#include "encoder/quantPrimitives.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

const double pi = std::acos(-1.0);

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
        constexpr int32_t NOISE_FRAMES = 8;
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
            const int32_t delay = bestDelay(input, output[c], 3 * 1024, 4 * 1024);
            for (int32_t f = 4; f < NOISE_FRAMES; ++f)
                EXPECT_EQ(bestDelay(input, output[c], 1024 * f, 1024 * (f + 1)), delay) << "frame " << f;
            const size_t from = (NOISE_FRAMES + 3) * 1024;
            const size_t count = (FRAMES - NOISE_FRAMES - 3) * 1024;
            const std::vector<float> reference(input.begin() + long(from) - delay, input.begin() + long(from + count) - delay);
            const std::vector<float> decoded(output[c].begin() + long(from), output[c].begin() + long(from + count));
            const double snr = qualitySnrInBand(reference, decoded, 22050.0, 0.0, 11025.0);
            std::printf("%d channel(s), %d bytes: delay %d samples; 1 kHz tone at -6 dBFS, channel %d: SNR %.1f dB\n",
                        channels, bytes, delay, c, snr);
            EXPECT_GE(snr, 60.0);
        }
    }
}

}  // namespace
