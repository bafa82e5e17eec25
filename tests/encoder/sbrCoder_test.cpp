// SBR envelope and noise coding: the direction rule with the header and the first-envelope
// bias, table choice, clamped differences, the high-resolution layout of the previous values.
#include "encoder/sbr/sbrChannel.h"
#include "encoder/sbr/sbrCoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace {

// These are the band counts at low and high resolution, handed to the coder as a pair that freqRes
// selects from (0 takes LOW, 1 takes HIGH). HIGH is exactly twice LOW, so each low band spans two
// high positions and the layout offset is 0; the last test relies on this.
constexpr int32_t LOW = 8;
constexpr int32_t HIGH = 16;

// An envelope coder and a noise coder wired to one channel's data, freshly built for each use
// because coding leaves state behind in the coder. The checks are EXPECT, since an ASSERT returns
// from its function and cannot be used in a constructor.
struct coders {
    std::unique_ptr<sbrCoder> envelope;
    std::unique_ptr<sbrCoder> noise;
    sbrChannelData data{};
    explicit coders(int32_t ampRes) {
        const int32_t counts[2] = {LOW, HIGH};
        const int32_t noiseCounts[2] = {3, 3};
        // The two 0.3 values match the factor 1.3 + 0.3 k that the bias test computes for itself;
        // change them together.
        EXPECT_EQ(nullptr, sbrCoderCreate(&envelope, counts, 1, 0.3f, 0.3f));
        EXPECT_EQ(nullptr, sbrCoderCreate(&noise, noiseCounts, 1, 0.0f, 0.0f));
        // This has to follow both creates, because it is given the raw pointers they fill in.
        EXPECT_EQ(nullptr, sbrCodeTablesInit(&data, envelope.get(), noise.get(), ampRes, 0));
    }
};

// Bits of one envelope coded along frequency and along time, from the tables themselves.
int32_t lengthOf(sbrHuffmanTableId id, int32_t delta) {
    // The length table is centred on difference 0, so index 0 holds -lav: with lav 60, a
    // difference of -5 reads entry 55. Nothing is clamped here, so callers must stay within -lav
    // to lav.
    const sbrHuffmanTable& t = sbrHuffmanTables[id];
    return t.length[delta + t.lav];
}

TEST(SbrCoder, TableChoiceByAmplitudeResolution) {
    struct tableCase {
        int32_t ampRes;
        sbrHuffmanTableId time, freq, timeBalance, freqBalance;
        int32_t lav, balanceLav, startBits, balanceStartBits;
    };
    const tableCase cases[] = {
        {0, SBR_T_HUFFMAN_ENV_1_5DB, SBR_F_HUFFMAN_ENV_1_5DB, SBR_T_HUFFMAN_ENV_BAL_1_5DB, SBR_F_HUFFMAN_ENV_BAL_1_5DB,
         60, 24, 7, 6},
        {1, SBR_T_HUFFMAN_ENV_3_0DB, SBR_F_HUFFMAN_ENV_3_0DB, SBR_T_HUFFMAN_ENV_BAL_3_0DB, SBR_F_HUFFMAN_ENV_BAL_3_0DB,
         31, 12, 6, 5},
    };
    for (const tableCase& c : cases) {
        coders k(c.ampRes);
        EXPECT_EQ(&sbrHuffmanTables[c.time], k.data.envelopeTables[SBR_TABLE_TIME]);
        EXPECT_EQ(&sbrHuffmanTables[c.freq], k.data.envelopeTables[SBR_TABLE_FREQ]);
        EXPECT_EQ(&sbrHuffmanTables[c.timeBalance], k.data.envelopeTables[SBR_TABLE_TIME_BALANCE]);
        EXPECT_EQ(&sbrHuffmanTables[c.freqBalance], k.data.envelopeTables[SBR_TABLE_FREQ_BALANCE]);
        EXPECT_EQ(c.lav, k.data.levelLav);
        EXPECT_EQ(c.balanceLav, k.data.balanceLav);
        EXPECT_EQ(c.startBits, k.envelope->startBits);
        EXPECT_EQ(c.balanceStartBits, k.envelope->balanceStartBits);
        EXPECT_EQ(c.ampRes, k.data.ampRes);
        // Noise floors always use the 3.0 dB noise set.
        EXPECT_EQ(&sbrHuffmanTables[SBR_T_HUFFMAN_NOISE_3_0DB], k.data.noiseTables[SBR_TABLE_TIME]);
        // Along frequency the noise coder shares the 3.0 dB envelope tables; only along time does
        // it have tables of its own.
        EXPECT_EQ(&sbrHuffmanTables[SBR_F_HUFFMAN_ENV_3_0DB], k.data.noiseTables[SBR_TABLE_FREQ]);
        EXPECT_EQ(&sbrHuffmanTables[SBR_T_HUFFMAN_NOISE_BAL_3_0DB], k.data.noiseTables[SBR_TABLE_TIME_BALANCE]);
        EXPECT_EQ(&sbrHuffmanTables[SBR_F_HUFFMAN_ENV_BAL_3_0DB], k.data.noiseTables[SBR_TABLE_FREQ_BALANCE]);
        // The noise start widths stay 5 in both cases, whereas the envelope widths follow the
        // amplitude resolution.
        EXPECT_EQ(5, k.noise->startBits);
        EXPECT_EQ(5, k.data.noiseLevelStartBits);
        EXPECT_EQ(5, k.data.noiseBalanceStartBits);
    }
    coders k(0);
    // Amplitude resolution accepts 0 or 1, so 2 is refused. Success is a null result, and a
    // refusal returns the address of genericError.
    EXPECT_EQ(&genericError, sbrCodeTablesInit(&k.data, k.envelope.get(), k.noise.get(), 2, 0));
    EXPECT_EQ(&genericError, sbrCodeTablesInit(nullptr, k.envelope.get(), k.noise.get(), 0, 0));
}

TEST(SbrCoder, HeaderFramesAndResolutionChangesCodeTheFirstEnvelopeInFrequency) {
    // Three equal rising high-resolution envelopes: along frequency each costs 7 + 15 x 4
    // bits, along time 16 x 2.
    coders k(0);
    const int32_t freqRes[3] = {1, 1, 1};
    int32_t values[3 * HIGH];
    int32_t df[3];
    // The values are refilled on every call because coding overwrites them with differences. The
    // coder itself is kept, so each call continues from the frame before and the order of the
    // calls below matters. Time wins for an unbiased first envelope, as 32 x 1.3 = 41.6 is below
    // 67.
    auto code = [&](int32_t headerSent) {
        for (int32_t i = 0; i < 3 * HIGH; ++i) values[i] = 10 + 2 * (i % HIGH);
        sbrCodeEnvelope(values, freqRes, k.envelope.get(), df, 0, 3, 0, headerSent);
    };
    code(1);
    EXPECT_EQ(0, df[0]) << "the first frame";
    EXPECT_EQ(1, df[1]) << "against the frame's own first envelope";
    EXPECT_EQ(1, df[2]);
    code(0);
    EXPECT_EQ(1, df[0]);
    code(1);
    EXPECT_EQ(0, df[0]) << "a frame with a header";
    code(0);
    EXPECT_EQ(1, df[0]);
    // A last argument of 0 discards the previous values of both coders. They were counted in the
    // old step size, so differences against them would be meaningless in the new one.
    ASSERT_EQ(nullptr, sbrCodeTablesInit(&k.data, k.envelope.get(), k.noise.get(), 1, 0));
    EXPECT_EQ(0, k.envelope->prevAvailable);
    EXPECT_EQ(0, k.noise->prevAvailable);
    // Besides showing the frequency choice without a header, this call makes previous values
    // available again, which the kept-on-request check below needs.
    code(0);
    EXPECT_EQ(0, df[0]) << "after a change of amplitude resolution";
    ASSERT_EQ(nullptr, sbrCodeTablesInit(&k.data, k.envelope.get(), k.noise.get(), 1, 1));
    EXPECT_EQ(1, k.envelope->prevAvailable) << "kept on request";
}

TEST(SbrCoder, FirstEnvelopeBiasGrowsWithTimeCodedFrames) {
    // Random envelopes against a random previous one: the first envelope goes along time
    // exactly when timeBits x (1.3 + 0.3 k) < freqBits, k the bias counter.
    std::mt19937 rng(7);
    // Counts the outcomes, indexed by the direction chosen: 0 for frequency, 1 for time.
    int32_t seen[2] = {};
    for (int32_t trial = 0; trial < 400; ++trial) {
        coders k(0);
        const int32_t freqRes[1] = {1};
        int32_t previous[HIGH];
        int32_t values[HIGH];
        int32_t df[1];
        for (int32_t& v : previous) v = 20 + static_cast<int32_t>(rng() % 9);
        int32_t copy[HIGH];
        // Coding overwrites its input, and previous is still needed below to work out the time
        // differences.
        std::copy(previous, previous + HIGH, copy);
        sbrCodeEnvelope(copy, freqRes, k.envelope.get(), df, 0, 1, 0, 1);
        const int32_t spread = 1 + static_cast<int32_t>(rng() % 6);
        // Values stay within 20 to 33, so no difference exceeds 13 and the unclamped length lookup
        // stays inside its table.
        for (int32_t b = 0; b < HIGH; ++b) values[b] = previous[b] + static_cast<int32_t>(rng() % spread);
        // Along frequency the first band is sent as a plain 7-bit start value; only the other
        // fifteen are differences.
        int32_t freqBits = 7;
        int32_t timeBits = 0;
        for (int32_t b = 0; b < HIGH; ++b) {
            if (b > 0) freqBits += lengthOf(SBR_F_HUFFMAN_ENV_1_5DB, values[b] - values[b - 1]);
            timeBits += lengthOf(SBR_T_HUFFMAN_ENV_1_5DB, values[b] - previous[b]);
        }
        const int32_t counter = static_cast<int32_t>(rng() % 4);
        // Set after the priming call, so whatever that call left in the counter does not matter.
        k.envelope->biasCounter = counter;
        sbrCodeEnvelope(values, freqRes, k.envelope.get(), df, 0, 1, 0, 0);
        const float factor = 1.3f + 0.3f * static_cast<float>(counter);
        // The comparison is strict, so a tie goes to frequency. With 40 time bits and k = 2 the
        // biased cost is 76: 80 frequency bits select time, 70 select frequency.
        EXPECT_EQ(static_cast<float>(timeBits) * factor < static_cast<float>(freqBits) ? 1 : 0, df[0])
            << "time " << timeBits << " frequency " << freqBits << " k " << counter;
        ++seen[df[0]];
    }
    // Without these two checks the test could pass with only one direction ever exercised.
    EXPECT_GT(seen[0], 20);
    EXPECT_GT(seen[1], 20);
}

TEST(SbrCoder, DeltaLengthsAndClamping) {
    const int32_t* level = sbrHuffmanTables[SBR_F_HUFFMAN_ENV_1_5DB].length;
    const int32_t* balance = sbrHuffmanTables[SBR_F_HUFFMAN_ENV_BAL_1_5DB].length;
    struct deltaCase {
        int32_t delta, coupled, balanceChannel;
        int32_t bits, clampedTo;
    };
    // Entries are indexed by difference plus limit: 25 reads level[85], and 24 on the balance
    // channel reads balance[48]. The limit of 24 applies only when both the coupled and balance
    // flags are set. Beyond a limit, the cost is a fixed constant instead of a table entry.
    const deltaCase cases[] = {
        {0, 0, 0, level[60], 0},
        {60, 0, 0, level[120], 60},
        {61, 0, 0, SBR_CLAMPED_DELTA_BITS, 60},
        {-75, 0, 0, SBR_CLAMPED_DELTA_BITS, -60},
        {25, 0, 0, level[85], 25},
        {25, 1, 0, level[85], 25},   // the level channel of a pair
        {24, 1, 1, balance[48], 24},
        {25, 1, 1, SBR_CLAMPED_DELTA_BITS, 24},
        {-30, 1, 1, SBR_CLAMPED_DELTA_BITS, -24},
    };
    for (const deltaCase& c : cases) {
        // The function rewrites the difference in place when it clamps, so it works on a copy of
        // the case's value.
        int32_t delta = c.delta;
        EXPECT_EQ(c.bits, sbrDeltaCodeBits(&delta, 60, 24, level, balance, c.coupled, c.balanceChannel)) << c.delta;
        EXPECT_EQ(c.clampedTo, delta) << c.delta;
    }
}

TEST(SbrCoder, PreviousValuesInTheHighResolutionLayout) {
    struct storeCase {
        int32_t offset, band, freqRes;
        int32_t first, count;  // positions written
    };
    // At high resolution a band writes just its own position. At low resolution a positive offset
    // narrows the first band to one position, so with offset 1 band 3 starts at 2 x 3 - 1 = 5. A
    // negative offset widens that many leading bands to three: with -2, band 1 covers 3 to 5 and
    // band 2 starts at 6.
    const storeCase cases[] = {
        {0, 3, 1, 3, 1},  {0, 3, 0, 6, 2},   {1, 0, 0, 0, 1},  {1, 3, 0, 5, 2},
        {-1, 0, 0, 0, 3}, {-1, 1, 0, 3, 2},  {-2, 1, 0, 3, 3}, {-2, 2, 0, 6, 2},
    };
    for (const storeCase& c : cases) {
        int32_t previous[SBR_CODER_PREVIOUS] = {};
        sbrStorePrevious(9, previous, c.offset, c.band, c.freqRes);
        // The whole array is scanned, so a write outside the expected run fails as well.
        for (int32_t i = 0; i < SBR_CODER_PREVIOUS; ++i) {
            const bool written = i >= c.first && i < c.first + c.count;
            EXPECT_EQ(written ? 9 : 0, previous[i]) << "offset " << c.offset << " band " << c.band << " at " << i;
        }
    }
}

TEST(SbrCoder, ClampedDifferencesContinueFromTheRebuiltValue) {
    // A full-scale band next to silent ones: 65 then 0 needs a difference of -65, beyond the
    // table. The -60 sent makes the decoder rebuild 5, so the next difference is -5 and the
    // coder's memory holds what the decoder holds.
    coders k(0);
    const int32_t freqRes[1] = {0};
    // 65 fits the 7-bit start value, so only the step down to the second band meets the limit.
    int32_t values[LOW] = {65, 0, 0, 0, 0, 0, 0, 0};
    int32_t df[1];
    sbrCodeEnvelope(values, freqRes, k.envelope.get(), df, 0, 1, 0, 1);
    EXPECT_EQ(0, df[0]);
    const int32_t expected[LOW] = {65, -60, -5, 0, 0, 0, 0, 0};
    // Decodes as a receiver would, taking the first value as it is and adding each difference
    // after it: 65, 5, 0 and then zeros.
    int32_t rebuilt = 0;
    for (int32_t b = 0; b < LOW; ++b) {
        EXPECT_EQ(expected[b], values[b]) << b;
        rebuilt = b == 0 ? values[0] : rebuilt + values[b];
        // Low band b covers high-resolution positions 2b and 2b + 1 here (offset 0).
        EXPECT_EQ(rebuilt, k.envelope->previous[2 * b]) << b;
    }
}

}  // namespace
