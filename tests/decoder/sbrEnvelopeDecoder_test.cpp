// Envelope and noise decoding: concealment, range check, resolution mapping, timing
// compensation, noise clamping and level/balance coupling, on hand-set frames.
#include "decoder/sbr/sbrEnvelopeDecoder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A channel of 4 high and 2 low bands, 2 noise bands, one FIXFIX envelope at high
// resolution, after a frame that ended on the frame border.
struct channel {
    SbrFrameData data;
    SbrPrevData previous{};
    explicit channel(int32_t highBands = 4, int32_t lowBands = 2) {
        // The header's noise band count is in place before the frame data is set up, and the
        // memory is cleared, so a test that fills no history starts from an empty one.
        data.header.noiseBandCount = 2;
        initSbrFrameData(&data, lowBands, highBands, 64, 16);
        clearSbrPrevData(&previous);
        initSbrFrameGrid(&data.grid);
        data.frameClass = SBR_CLASS_FIXFIX;
        // One envelope at high resolution carries one value per high band. A test that switches to
        // low resolution has to lower this count itself.
        data.totalValues = highBands;
        data.ampRes = 1;
        previous.ampRes = 1;
    }
    // Copies from the front and leaves the remaining entries as they were, so an empty noise list
    // keeps the initial noise. Lengths are not checked against the arrays.
    void setValues(std::initializer_list<float> envelope, std::initializer_list<float> noise) {
        std::copy(envelope.begin(), envelope.end(), data.envelope);
        std::copy(noise.begin(), noise.end(), data.noise);
    }
};

// The energy a coded value stands for. At ampRes 1 each step doubles it, so 10 gives 64 * 1024 =
// 65536; at ampRes 0 it takes two steps to double, so 10 gives 64 * 32 = 2048.
float energy(float value, int32_t ampRes) { return 64.0f * std::exp2(value / (ampRes ? 1.0f : 2.0f)); }

TEST(SbrEnvelopeDecoder, ConcealmentAndRangeCheck) {
    struct concealCase {
        const char* what;
        int32_t ampRes;
        bool flagged;
        float first;  // first value, frequency-coded; the others are deltas of 0
        bool concealed;
    };
    const concealCase cases[] = {
        {"good frame", 1, false, 10.0f, false},
        {"parser's flag", 1, true, 10.0f, true},
        {"parser's flag at 1.5 dB", 0, true, 10.0f, true},
        {"36 at 3.0 dB", 1, false, 36.0f, true},
        {"36 at 1.5 dB", 0, false, 36.0f, false},
        {"below 0", 1, false, -1.0f, true},
    };
    for (const concealCase& c : cases) {
        channel ch;
        // The previous frame: 20, 21, 0, 5 with noise 3, 4.
        const float memory[4] = {20.0f, 21.0f, 0.0f, 5.0f};
        std::copy(std::begin(memory), std::end(memory), ch.previous.envelope);
        ch.previous.noise[0] = 3.0f;
        ch.previous.noise[1] = 4.0f;
        // The memory uses the same step size as the frame, so the expected values can take it
        // without conversion.
        ch.previous.ampRes = c.ampRes;
        ch.data.header.bs_amp_res = c.ampRes;
        ch.data.ampRes = c.ampRes;
        ch.data.header.frameError = c.flagged ? 1 : 0;
        ch.setValues({c.first, 0, 0, 0}, {1, 1});
        decodeSbrData(&ch.data, &ch.previous, nullptr, nullptr);
        EXPECT_EQ(c.concealed ? 1 : 0, ch.previous.frameError) << c.what;
        const float step = c.ampRes ? 1.0f : 2.0f;
        for (int32_t k = 0; k < 4; ++k) {
            // Concealment moves each remembered value down one 3.0 dB step, or up if it is 0: 20,
            // 21, 0, 5 become 19, 20, 1, 4. At 1.5 dB the step counts 2, giving 18, 19, 2, 3. A
            // good frame has c.first in all four bands because its deltas are 0.
            const float expected = c.concealed ? memory[k] + (memory[k] > 0 ? -step : step) : c.first;
            EXPECT_FLOAT_EQ(energy(expected, c.ampRes), ch.data.envelope[k]) << c.what << " band " << k;
        }
        // Noise is held without a step when concealed: the remembered 3 gives 2^(6 - 3) = 8, where
        // the frame's own 1 would give 32.
        const float noise0 = c.concealed ? 3.0f : 1.0f;
        EXPECT_FLOAT_EQ(std::exp2(6.0f - noise0), ch.data.noise[0]) << c.what;
    }
}

TEST(SbrEnvelopeDecoder, LowResolutionMapsOntoOddHighBands) {
    channel ch(5, 3);  // N_low = (N_high + 1) / 2: low band 0 alone, then pairs
    const float memory[5] = {1, 2, 3, 4, 5};
    std::copy(std::begin(memory), std::end(memory), ch.previous.envelope);
    ch.data.grid.freqRes[0] = 0;
    ch.data.totalValues = 3;
    // Coded along time, so each value is a delta to the memory: 10 + 1, 20 + 2 and 30 + 4.
    ch.data.dfEnvelope[0] = 1;
    ch.setValues({10, 20, 30}, {});
    accumulateSbrEnvelope(&ch.data, &ch.previous);
    EXPECT_EQ(11.0f, ch.data.envelope[0]);
    EXPECT_EQ(22.0f, ch.data.envelope[1]) << "band 1 reads high band 1";
    EXPECT_EQ(34.0f, ch.data.envelope[2]) << "band 2 reads high band 3";
    // The memory stays at high resolution, so each low band's sum is written to every high band it
    // covers, ready for a next frame of either resolution.
    const float stored[5] = {11, 22, 22, 34, 34};
    for (int32_t k = 0; k < 5; ++k) EXPECT_EQ(stored[k], ch.previous.envelope[k]) << k;
}

// The frame starts at slot 2 while the previous ended at slot 0: the first envelope, coded
// in frequency, is stretched back to slot 0 and every value lowered by log2 of the stretch.
TEST(SbrEnvelopeDecoder, DiscontinuityStretchesTheFirstEnvelopeEvenly) {
    channel ch;
    ch.data.grid.borders[0] = 2;
    ch.data.grid.noiseBorders[0] = 2;
    ch.setValues({10, 1, 1, 1}, {});
    decodeSbrData(&ch.data, &ch.previous, nullptr, nullptr);
    EXPECT_EQ(0, ch.data.grid.borders[0]);
    EXPECT_EQ(0, ch.data.grid.noiseBorders[0]);
    // The envelope grows from 14 slots to 16, so scaling by 14/16 keeps its total energy. At 3.0
    // dB a step is a factor of two, so the logarithm, about -0.19, adds directly to the
    // accumulated 10, 11, 12, 13.
    const float c = std::log2(14.0f / 16.0f);
    for (int32_t k = 0; k < 4; ++k)
        EXPECT_FLOAT_EQ(energy(10.0f + static_cast<float>(k) + c, 1), ch.data.envelope[k]) << k;
    EXPECT_EQ(0, ch.data.header.frameError);
}

TEST(SbrEnvelopeDecoder, NoiseIsClampedAndRepeatedAlongTime) {
    channel ch;
    ch.data.grid.noiseEnvelopes = 2;
    ch.data.dfNoise[0] = 0;
    ch.data.dfNoise[1] = 1;
    // The first noise envelope sums to 40 and -10, the second adds 1 and 2 along time to reach 41
    // and -8. Clamping to 0..35 follows the sums: clamping first would make the last value 0 + 2 =
    // 2 instead of 0.
    ch.setValues({0, 0, 0, 0}, {40, -50, 1, 2});
    decodeSbrNoise(&ch.data, &ch.previous);
    const float expected[4] = {35, 0, 35, 0};
    for (int32_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(std::exp2(6.0f - expected[i]), ch.data.noise[i]) << i;
    // The memory for the next frame receives the clamped value, not the raw 41.
    EXPECT_EQ(35.0f, ch.previous.noise[0]);
}

// The left channel carries the level and the right one the balance. The ratio is 2^(balance - 12),
// so 14 gives 4 and 9 gives 1/8, while the sum stays at twice the level's energy whatever the
// balance.
TEST(SbrEnvelopeDecoder, LevelAndBalanceGiveBothChannels) {
    struct couplingCase {
        float level, balance, ratio;  // balance at 3.0 dB centred on 12; ratio left / right
    };
    const couplingCase cases[] = {{10, 12, 1.0f}, {10, 14, 4.0f}, {20, 9, 0.125f}};
    for (const couplingCase& c : cases) {
        channel left;
        channel right;
        left.data.coupling = left.previous.coupling = 1;
        right.data.coupling = right.previous.coupling = 2;
        left.setValues({c.level, 0, 0, 0}, {6, 0});
        right.setValues({c.balance, 0, 0, 0}, {c.balance, 0});
        decodeSbrData(&left.data, &left.previous, &right.data, &right.previous);
        for (int32_t k = 0; k < 4; ++k) {
            EXPECT_FLOAT_EQ(c.ratio, left.data.envelope[k] / right.data.envelope[k]) << c.balance;
            EXPECT_FLOAT_EQ(2.0f * energy(c.level, 1), left.data.envelope[k] + right.data.envelope[k]) << c.balance;
        }
        EXPECT_FLOAT_EQ(c.ratio, left.data.noise[0] / right.data.noise[0]);
        EXPECT_FLOAT_EQ(2.0f, left.data.noise[0] + right.data.noise[0]) << "level 6: floor 1 per channel";
    }
}

TEST(SbrEnvelopeDecoder, SecondChannelFailingConcealsBoth) {
    channel left;
    channel right;
    left.setValues({10, 0, 0, 0}, {1, 1});
    // 50 is out of range at 3.0 dB, while the left channel is valid and has already stored its 10
    // when this one fails. Concealing the left channel then steps that 10 down to 9.
    right.setValues({50, 0, 0, 0}, {1, 1});
    decodeSbrData(&left.data, &left.previous, &right.data, &right.previous);
    EXPECT_EQ(1, left.previous.frameError);
    EXPECT_EQ(1, right.previous.frameError);
    EXPECT_FLOAT_EQ(energy(9.0f, 1), left.data.envelope[0]) << "concealed from the memory of the first run's 10";
}

}  // namespace
