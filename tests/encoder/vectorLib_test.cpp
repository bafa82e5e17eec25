// The vector library: element rules, strides with the destination among the sources,
// bit-exact fills and bitsFor.
#include "encoder/base/vectorLib.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Each operation runs twice, into a separate buffer and then over its own first source, and both
// runs must give the same table row.
TEST(VectorLib, PairwiseOperations) {
    using pairOp = void (*)(const float*, const float*, float*, int32_t);
    struct pairCase {
        const char* name;
        pairOp op;
        std::vector<float> expected;
    };
    const std::vector<float> a = {1.5f, -2.0f, 0.0f, 4.0f};
    const std::vector<float> b = {0.5f, -2.0f, -1.0f, 8.0f};
    // EXPECT_EQ compares floats with ==, so the -0.0f entries would also match 0.0f: the sign of a
    // zero result is not checked.
    const pairCase cases[] = {
        {"subtract", vecSubF, {1.0f, 0.0f, 1.0f, -4.0f}},
        {"multiply", vecMulF, {0.75f, 4.0f, -0.0f, 32.0f}},
        {"divide", vecDivF, {3.0f, 1.0f, -0.0f, 0.5f}},
        {"maximum", vecMaxF, {1.5f, -2.0f, 0.0f, 8.0f}},
    };
    for (const pairCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The fifth element is a sentinel: with n = 4 it must still hold 99 afterwards.
        std::vector<float> out(a.size() + 1, 99.0f);
        c.op(a.data(), b.data(), out.data(), 4);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.expected[i]) << i;
        EXPECT_EQ(out[4], 99.0f) << "wrote past n";
        std::vector<float> inPlace = a;  // the destination as the first source
        c.op(inPlace.data(), b.data(), inPlace.data(), 4);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(inPlace[i], c.expected[i]) << i;
    }
}

TEST(VectorLib, StridedForms) {
    // The even elements of an interleaved pair, scaled into the front of the same array.
    std::vector<float> interleaved = {1, 10, 2, 20, 3, 30, 4, 40};
    // Output i comes from index 2i, so a forward pass reads each source before overwriting it: the
    // 2 at index 2 is read for output 1, then replaced by output 2.
    vecScaleFS(interleaved.data(), 2, 0.5f, interleaved.data(), 1, 4);
    EXPECT_EQ(interleaved, (std::vector<float>{0.5f, 1.0f, 1.5f, 2.0f, 3, 30, 4, 40}));

    std::vector<float> spread(6, 0.0f);
    const float source[] = {7, 8, 9};
    // Starting at index 1 with stride 2, the three values land on 1, 3 and 5.
    vecCopyFS(source, 1, spread.data() + 1, 2, 3);
    EXPECT_EQ(spread, (std::vector<float>{0, 7, 0, 8, 0, 9}));

    // The count is of elements written, not the span: two at stride 3 touch indices 0 and 3,
    // replacing the 8.
    vecFillFS(spread.data(), 3, -1.0f, 2);
    EXPECT_EQ(spread, (std::vector<float>{-1, 7, 0, -1, 0, 9}));

    std::vector<float> copy(3), scaled(3);
    vecCopyF(source, copy.data(), 3);
    vecScaleF(source, 2.0f, scaled.data(), 3);
    vecScaleInPlaceF(copy.data(), -1.0f, 3);
    EXPECT_EQ(copy, (std::vector<float>{-7, -8, -9}));
    EXPECT_EQ(scaled, (std::vector<float>{14, 16, 18}));
}

TEST(VectorLib, FillsAndIntegerCopies) {
    float patterns[3];
    vecFillBits(patterns, 0x7FA00001u, 3);  // a signalling NaN with a payload
    for (float f : patterns) {
        uint32_t bits;
        // The bits are compared as integers because a NaN is unequal even to itself.
        std::memcpy(&bits, &f, sizeof bits);
        EXPECT_EQ(bits, 0x7FA00001u);
    }
    int32_t ints[4] = {0, 0, 0, 5};
    vecFillI(ints, -3, 3);
    int32_t copied[4] = {};
    vecCopyI(ints, copied, 4);
    EXPECT_EQ(std::vector<int32_t>(copied, copied + 4), (std::vector<int32_t>{-3, -3, -3, 5}));
    // A count of zero writes nothing, so the earlier -3 stays.
    vecFillI(ints, 9, 0);
    EXPECT_EQ(ints[0], -3);
}

TEST(VectorLib, BitsFor) {
    // The expected value is the smallest b with 2^b >= n, and 0 for n up to 1: 4 needs 2, 5 needs
    // 3.
    const struct {
        int32_t n, bits;
    } cases[] = {{INT32_MIN, 0}, {-1, 0}, {0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2},
                 {5, 3}, {8, 3}, {9, 4}, {64, 6}, {65, 7}, {INT32_MAX, 31}};
    for (const auto& c : cases) EXPECT_EQ(bitsFor(c.n), c.bits) << c.n;
}

}  // namespace
