// Network-order conversions and byte reversal.
#include <gtest/gtest.h>

#include <cstring>

#include "osAbstraction/byteOrder.h"

namespace {

TEST(byteOrder, networkOrderReadsMostSignificantFirst) {
    const uint8_t bytes[4] = {0x01, 0x02, 0x03, 0x04};
    uint32_t word;
    memcpy(&word, bytes, 4);
    EXPECT_EQ(osaNtohl(word), 0x01020304u);
    uint16_t half;
    memcpy(&half, bytes, 2);
    EXPECT_EQ(osaNtohs(half), 0x0102);
}

TEST(byteOrder, reverseInPlaceAndCopy) {
    struct reverseCase {
        int n;
        const char* before;
        const char* after;
        int exchanges;
    };
    const reverseCase cases[] = {
        {5, "12345", "54321", 2}, {4, "1234", "4321", 2}, {1, "1", "1", 0}, {0, "12", "12", 0}, {-3, "12", "12", 0},
    };
    for (const auto& c : cases) {
        char buffer[8] = {};
        strcpy(buffer, c.before);
        EXPECT_EQ(reverseBytes(buffer, c.n), c.exchanges) << c.n;
        EXPECT_STREQ(buffer, c.after) << c.n;
    }

    const uint8_t source[4] = {1, 2, 3, 4};
    uint8_t destination[5] = {9, 9, 9, 9, 9};
    copyReversed(destination, source, 4);
    const uint8_t expected[5] = {4, 3, 2, 1, 9};
    EXPECT_EQ(memcmp(destination, expected, 5), 0);
    EXPECT_EQ(source[0], 1) << "the source is left as it was";
    copyReversed(destination, source, 0);
    copyReversed(destination, source, -1);
    EXPECT_EQ(memcmp(destination, expected, 5), 0);
}

}  // namespace
