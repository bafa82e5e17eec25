// Audio helpers, name tables and small number helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "services/audioUtils.h"
#include "services/nameTables.h"

namespace {

// The checks compare pairs with each other and never with a fixed start, so they hold at whichever
// of the four steps the tone begins.
TEST(toneFill16, phaseContinuesAcrossCalls) {
    // A quarter of the sample rate repeats every 4 pairs: 0, a, 0, -a. Split into calls of
    // 10 and 20 pairs, the pattern must run on across the boundary.
    std::vector<int16_t> s(60);
    toneFill16(s.data(), 11025.0f, 0.5f, 10);
    // Ten pairs take 20 values, so the second call continues right behind the first.
    toneFill16(s.data() + 20, 11025.0f, 0.5f, 20);
    int peaks = 0;
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(s[2 * i], s[2 * i + 1]) << "both channels equal";
        if (i + 4 < 30) {
            EXPECT_EQ(s[2 * (i + 4)], s[2 * i]) << "pair " << i;
        }
        if (i + 2 < 30) {
            EXPECT_EQ(s[2 * (i + 2)], -s[2 * i]) << "pair " << i;
        }
        peaks += s[2 * i] == 16383 || s[2 * i] == -16383;
    }
    // Every other pair is a peak, 15 of 30, at half of 32767 cut to 16383. Without this count an
    // all-zero buffer would pass the comparisons above.
    EXPECT_EQ(peaks, 15);
}

// The count is in pairs, so 2 covers four samples. The results fill the first 8 of the 16 bytes;
// output i starts at byte 2i and its input at 4i, so working forward never overwrites a sample
// still to be read.
TEST(packSamples16, keepsUpperHalvesInPlace) {
    int32_t samples[4] = {0x12345678, -0x10000, 0x7fff0000, static_cast<int32_t>(0x80000001u)};
    packSamples16(samples, 2);
    const auto* packed = reinterpret_cast<const int16_t*>(samples);
    EXPECT_EQ(packed[0], 0x1234);
    EXPECT_EQ(packed[1], -1);
    EXPECT_EQ(packed[2], 0x7fff);
    EXPECT_EQ(packed[3], -32768);
}

TEST(sineBuffer, holdsWholeCyclesWithLowBitsClear) {
    sineBuffer b;
    // The capacity comes out as three times the 3000 requested. The cycle length is the first
    // multiple of 441 not below 3000: 6 * 441 is 2646, 7 * 441 is 3087.
    sineBufferSet(&b, 1000.0f, 16, 0, 3000, 44100, false);  // 32768 << 16, capped
    EXPECT_EQ(b.capacity, 9000);
    EXPECT_EQ(b.table.size(), 9000u);
    // 1000 Hz at 44100: 441 samples hold exactly 10 cycles, the first such length from 3000.
    EXPECT_EQ(b.cycleLength, 3087);
    EXPECT_FLOAT_EQ(b.frequency, 1000.0f);
    for (int i = 0; i < b.cycleLength; ++i) {
        EXPECT_EQ(b.table[static_cast<size_t>(i)].left & 0xFF, 0);
        EXPECT_EQ(b.table[static_cast<size_t>(i)].right, 0) << "level 0 is silence";
    }
    EXPECT_EQ(b.table[0].left, 0);
    // A cycle is 44.1 samples long, so its quarter falls at 11.025, next to index 11.
    EXPECT_GT(b.table[11].left, 2000000000);  // a quarter cycle: near full scale

    std::vector<sinePair> out(static_cast<size_t>(b.cycleLength + 5));
    // The first copy stops two samples before the end of the cycle. The next takes those two and
    // five from the start, which leaves the read position at 5.
    ringCopyOut(&b, out.data(), b.cycleLength - 2);
    ringCopyOut(&b, out.data() + b.cycleLength - 2, 7);
    EXPECT_EQ(b.readPosition, 5);
    EXPECT_EQ(out[static_cast<size_t>(b.cycleLength)].left, b.table[0].left) << "wraps at the cycle length";

    // Values out of range are clamped: 50 rises to 128 and 200000 falls to 88200. The read
    // position must lie inside the new cycle even though the buffer was in use before.
    sineBufferSet(&b, 5.0f, 1, 1, 50, 200000, true);
    EXPECT_EQ(b.requested, 128);
    EXPECT_EQ(b.sampleRate, 88200);
    EXPECT_LT(b.readPosition, b.cycleLength);
}

// Codes count the doublings from 64, starting at 1, so 512 gives 4. A size between the steps or
// outside 64 to 4096 gives 0.
TEST(blockSizes, transferSizeCodes) {
    const int sizes[] = {64, 128, 256, 512, 1024, 2048, 4096, 96, 0, -64, 8192};
    const int codes[] = {1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0};
    for (size_t i = 0; i < std::size(sizes); ++i) EXPECT_EQ(sizeCode(sizes[i]), codes[i]) << sizes[i];
}

// Values without a name get a fallback text, also in a gap such as 201.
TEST(nameTables, texts) {
    EXPECT_STREQ(digitalModeName(0), "Digital off");
    EXPECT_STREQ(digitalModeName(2), "Digital Sinwave Bare");
    EXPECT_STREQ(digitalModeName(3), "INVALID MODE");
    EXPECT_STREQ(coreStatusName(4), "Bad CRC");
    EXPECT_STREQ(coreStatusName(203), "New command pending");
    EXPECT_STREQ(coreStatusName(201), "Undefined status value");
}

TEST(numberHelpers, clampsAndCounterDifferences) {
    EXPECT_EQ(clamp0to4(-3), 0);
    EXPECT_EQ(clamp0to4(9), 4);
    int v = 17;
    // The limit is both returned and written back through the pointer.
    EXPECT_EQ(limitInt(&v, 0, 10), 10);
    EXPECT_EQ(v, 10);
    // The difference is taken modulo 2^24 and read as signed, so a counter that wrapped from
    // 0xFFFFF0 to 0x10 has advanced 32. Exactly half the range, 0x800000, counts as negative.
    EXPECT_EQ(counterDiff24(0x000010, 0xFFFFF0), 32);
    EXPECT_EQ(counterDiff24(0xFFFFF0, 0x000010), -32);
    EXPECT_EQ(counterDiff24(0x800000, 0), -8388608);
    EXPECT_EQ(counterDiff24(0x7FFFFF, 0), 8388607);
}

// Each step of two prints four values, so neighbouring blocks share a pair. A count of 4 therefore
// reads six values, and the array must extend two past the count.
TEST(printComplexPairs, layout) {
    const int32_t values[] = {1, 2, 0xAB, -1, 5, 6};
    testing::internal::CaptureStdout();
    printComplexPairs(values, 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "    0:         1         2\n"
              " -        AB  FFFFFFFFi\n"
              "    2:        AB  FFFFFFFF\n"
              " -         5         6i\n");
}

}  // namespace
