// The real encoder's frames through the decoder's function interface, in every stream
// mode: every frame decodes cleanly, the delay stays the same from frame to frame and the
// core band comes back at a recorded quality.
#include "codedRun.h"
#include "ruqcEncCall.h"
#include "qualityMeasures.h"

#include "decoder/interface/ruqcDec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int32_t BLOCK = 2048;
constexpr int32_t BLOCKS = 40;
constexpr double RATE = 44100.0;

// Index i is the same instant in both forms: interleaved[2 * i + c] is channel[c][i] cut to 16
// bits. The float copies keep the fraction and serve as the reference for delay and SNR.
struct programme {
    std::vector<int16_t> interleaved;  // the encoder's input
    std::vector<float> channel[2];
};

// With blocks of 2048 the switch falls at sample 40960 of each channel, halfway through the 40
// blocks.
constexpr int32_t NOISE_BLOCKS = 20;  // then tones to the end

// Noise for finding the delay, the second channel partly its own, then a tone in each
// channel (1 kHz and 1.5 kHz), so that a swap or a lost side shows.
programme testProgramme(int32_t blocks) {
    programme p;
    // Fixed seeds make each run code the same samples, so the recorded floors stay comparable.
    // Both generators rely on unsigned arithmetic wrapping at 32 bits.
    uint32_t a = 12345, b = 987;
    const int32_t n = blocks * BLOCK;
    for (int32_t i = 0; i < n; ++i) {
        a = a * 1664525u + 1013904223u;
        b = b * 22695477u + 1u;
        const double t = i / RATE;
        const bool noise = i < NOISE_BLOCKS * BLOCK;
        // The upper 16 bits scale to 0 up to 1, so x lies between -3000 and 3000. In the line for
        // y, 0.6 of that (1800) plus at most 1200 of its own noise reaches the same 3000. The
        // shared part lets either channel correlate with the mean of both.
        const float x = noise ? 6000.0f * (static_cast<float>(a >> 16) / 65536.0f - 0.5f)
                              : static_cast<float>(8000.0 * std::sin(2.0 * M_PI * 1000.0 * t));
        const float y = noise ? 0.6f * x + 2400.0f * (static_cast<float>(b >> 16) / 65536.0f - 0.5f)
                              : static_cast<float>(5000.0 * std::sin(2.0 * M_PI * 1500.0 * t));
        p.channel[0].push_back(x);
        p.channel[1].push_back(y);
        p.interleaved.push_back(static_cast<int16_t>(x));
        p.interleaved.push_back(static_cast<int16_t>(y));
    }
    return p;
}

// A positive lag means the output is late: out[i] is paired with ref[i - lag]. Nothing is
// bounds-checked, so the caller must keep from - lag at zero or above and both windows inside
// their vectors. The sum is not normalised, so it only ranks lags against each other.
double correlation(const std::vector<float>& ref, const std::vector<float>& out, int32_t from, int32_t count,
                   int32_t lag) {
    double sum = 0.0;
    for (int32_t i = from; i < from + count; ++i) sum += static_cast<double>(ref[static_cast<size_t>(i - lag)]) * out[static_cast<size_t>(i)];
    return sum;
}

// Tries each lag from low up to but not including high over one block of output. On a tie the
// smallest lag wins, because only a strictly greater sum replaces the best.
int32_t bestLag(const std::vector<float>& ref, const std::vector<float>& out, int32_t from, int32_t low, int32_t high) {
    int32_t best = low;
    double bestValue = -1e300;
    for (int32_t lag = low; lag < high; ++lag) {
        const double v = correlation(ref, out, from, BLOCK, lag);
        if (v > bestValue) {
            bestValue = v;
            best = lag;
        }
    }
    return best;
}

TEST(ruqcDecRoundTrip, everyStreamModeDecodesCleanlyWithAConstantDelay) {
    // Tone SNR in the core band held as a floor (dB, per output channel), by stream mode; the
    // decoder's QMF banks keep every mode near 20 dB.
    const double snrFloor[8][2] = {{17, 17}, {9.5, 5},  {26, 18}, {18, 18},
                                   {9.5, 5}, {20, 15.5}, {38, 21.5}, {20, 15.5}};
    const programme input = testProgramme(BLOCKS);
    // Reference for layouts that bring back one common signal in both outputs. It also serves the
    // delay search in every layout, since the first output shares noise with it either way.
    const std::vector<float> mean = [&] {
        std::vector<float> m(input.channel[0].size());
        for (size_t i = 0; i < m.size(); ++i) m[i] = (input.channel[0][i] + input.channel[1][i]) / 2.0f;
        return m;
    }();
    for (const codedLayout& layout : codedLayouts) {
        SCOPED_TRACE(layout.name);
        const std::vector<codedBlock> blocks = codedRun(layout, input.interleaved);
        // Must hold before the loop below, which indexes one coded block per decoded frame.
        ASSERT_EQ(blocks.size(), static_cast<size_t>(BLOCKS));
        ruqcDec_t* decoder = ruqcDecOpen(1, 1, 0, 5);
        ASSERT_NE(decoder, nullptr);
        std::vector<float> out[2];
        std::vector<int16_t> pcm(RUQC_DEC_OUT_SAMPLES);
        const bool twoStreams = layout.enhancedBytes != 0;
        for (int32_t k = 0; k < BLOCKS; ++k) {
            const codedBlock& b = blocks[static_cast<size_t>(k)];
            const int32_t result = ruqcDecDecode(decoder, b.stream[0].data(), static_cast<uint16_t>(b.stream[0].size()), 1,
                                                 b.stream[1].data(), static_cast<uint16_t>(b.stream[1].size()), 1,
                                                 pcm.data());
            // On the first frame only bit 0x400 is looked at: set with two streams, clear with
            // one. From the second frame on, the whole result must be zero.
            if (k == 0)
                EXPECT_EQ(result & 0x400, twoStreams ? 0x400 : 0) << result;
            else
                EXPECT_EQ(result, 0) << "frame " << k;
            // The decoder writes its channels one after the other, 2048 samples each, unlike the
            // encoder's interleaved input.
            for (int32_t c = 0; c < 2; ++c)
                out[c].insert(out[c].end(), pcm.begin() + c * BLOCK, pcm.begin() + (c + 1) * BLOCK);
        }
        EXPECT_EQ(ruqcDecClose(&decoder), RUQC_DEC_OK);

        // The outputs are held against their own input channels if either the core or a present
        // enhanced stream has a mode other than 1; otherwise both are held against the mean.
        const bool separateChannels = layout.coreMode != 1 || (layout.enhancedBytes != 0 && layout.enhancedMode != 1);
        // Starting at sample 24576 leaves room for the largest lag tried, 16383, without reading
        // before the reference. The reference stays within the noise there; a steady tone would
        // give a peak at every period, about 44 samples apart at 1 kHz.
        const int32_t searchFrom = 12 * BLOCK;
        const int32_t delay = bestLag(mean, out[0], searchFrom, 0, 8 * BLOCK);
        std::printf("%-26s delay %d", layout.name, delay);
        // The core band alone carries the correlation, so its peak is a few samples wide;
        // a lost, repeated or shifted frame moves it by hundreds.
        for (int32_t k = 13; k < NOISE_BLOCKS + 2; ++k)
            EXPECT_NEAR(bestLag(mean, out[0], k * BLOCK, delay - 256, delay + 256), delay, 3) << "frame " << k;
        for (int32_t c = 0; c < 2; ++c) {
            const std::vector<float>& ref = separateChannels ? input.channel[c] : mean;
            // Measures tones only: from - delay is input sample 45056, two blocks after the noise
            // ends, so the change-over stays out of the SNR.
            const int32_t from = (NOISE_BLOCKS + 2) * BLOCK + delay;
            const size_t n = out[c].size() - static_cast<size_t>(from);
            // Shifted back by the delay and cut to the output's remaining length, so that
            // aligned[i] and decoded[i] are the same instant.
            std::vector<float> aligned(ref.begin() + from - delay, ref.begin() + from - delay + static_cast<std::ptrdiff_t>(n));
            std::vector<float> decoded(out[c].begin() + from, out[c].end());
            // The band from 100 to 4000 Hz holds both test tones, so a channel carrying the wrong
            // one loses SNR.
            const double snr = qualitySnrInBand(aligned, decoded, RATE, 100.0, 4000.0);
            std::printf("  ch%d %.1f dB", c, snr);
            EXPECT_GE(snr, snrFloor[layout.streamConfig][c]) << "channel " << c;
        }
        std::printf("\n");
    }
}

// The core alone at 44100 Hz (a channel pair, no mode field, no SBR), from the encoder's
// core-only open, through the single-stream decode.
TEST(ruqcDecRoundTrip, theCoreAt44100HzThroughTheSingleStreamDecode) {
    constexpr int32_t FRAME = 1024;
    // Eighty frames of 1024 cover the same 81920 samples per channel as the 40 blocks.
    constexpr int32_t FRAMES = 2 * BLOCKS;
    const programme input = testProgramme(BLOCKS);
    float bandwidth = 0.0f;
    int32_t encoderDelay = 0;
    // The bandwidth and delay handed back here are not used further; the delay is measured from
    // the decoded output instead.
    ruqcEncHandle encoder(ruqcEncOpenCoreOnly(400, &bandwidth, 0, &encoderDelay));
    ASSERT_NE(encoder, nullptr);
    ruqcDec_t* decoder = ruqcDecOpen(1, 1, 0, 5);
    ASSERT_NE(decoder, nullptr);
    std::vector<float> out[2];
    std::vector<int16_t> pcm(2 * FRAME);
    std::vector<uint8_t> frame(8192);
    for (int32_t f = 0; f < FRAMES; ++f) {
        // Two values per instant: frame 3 takes interleaved values 6144 to 8191. The encoder is
        // then given the count per channel, 1024.
        std::vector<int16_t> block(input.interleaved.begin() + 2 * f * FRAME,
                                   input.interleaved.begin() + 2 * (f + 1) * FRAME);
        int32_t bytes = 0, reservoir = 0;
        ASSERT_EQ(ruqcEncEncodeOne(encoder.get(), block.data(), FRAME, frame.data(), 8192, &bytes, &reservoir), 1);
        const int32_t result =
            ruqcDecDecodeSingle(decoder, frame.data(), static_cast<uint16_t>(bytes), 1, pcm.data());
        // The first frame's result is left unchecked; each later one must be zero.
        if (f > 0) {
            EXPECT_EQ(result, 0) << "frame " << f;
        }
        for (int32_t c = 0; c < 2; ++c) out[c].insert(out[c].end(), pcm.begin() + c * FRAME, pcm.begin() + (c + 1) * FRAME);
    }
    EXPECT_EQ(ruqcDecClose(&decoder), RUQC_DEC_OK);
    const int32_t searchFrom = 12 * BLOCK;
    // A channel pair keeps the channels apart, so the first input channel itself is the reference
    // rather than the mean.
    const int32_t delay = bestLag(input.channel[0], out[0], searchFrom, 0, 4 * BLOCK);
    for (int32_t k = 13; k < NOISE_BLOCKS + 2; ++k)
        EXPECT_NEAR(bestLag(input.channel[0], out[0], k * BLOCK, delay - 256, delay + 256), delay, 3) << "block " << k;
    std::printf("core at 44100 Hz           delay %d", delay);
    // Floors in dB for the first and second output channel, measured over the tones as in the test
    // above.
    const double floors[2] = {20, 16.5};
    for (int32_t c = 0; c < 2; ++c) {
        const int32_t from = (NOISE_BLOCKS + 2) * BLOCK + delay;
        const size_t n = out[c].size() - static_cast<size_t>(from);
        std::vector<float> aligned(input.channel[c].begin() + from - delay,
                                   input.channel[c].begin() + from - delay + static_cast<std::ptrdiff_t>(n));
        std::vector<float> decoded(out[c].begin() + from, out[c].end());
        const double snr = qualitySnrInBand(aligned, decoded, RATE, 100.0, 4000.0);
        std::printf("  ch%d %.1f dB", c, snr);
        EXPECT_GE(snr, floors[c]) << "channel " << c;
    }
    std::printf("\n");
}

}  // namespace
