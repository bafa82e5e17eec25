// Big- and little-endian fields at unaligned places, network-order conversions and byte
// reversal.
#include <gtest/gtest.h>

#include <cstring>

#include "osAbstraction/byteOrder.h"

namespace {

// Each field is written one byte past an aligned start, between guard bytes that must stay.
TEST(byteOrder, fieldsTravelInTheirOwnOrderWhateverTheHost) {
    // The wire array lists the expected bytes in address order. The 16-bit cases fill two of the
    // four, and the comparison below stops at width, so the zero-filled rest does not count.
    struct fieldCase {
        const char* name;
        int width;
        uint32_t value;
        uint8_t wire[4];
    };
    const fieldCase cases[] = {
        {"be16", 2, 0xA1B2, {0xA1, 0xB2}},
        {"be32", 4, 0xA1B2C3D4, {0xA1, 0xB2, 0xC3, 0xD4}},
        {"le16", 2, 0xA1B2, {0xB2, 0xA1}},
        {"le32", 4, 0xA1B2C3D4, {0xD4, 0xC3, 0xB2, 0xA1}},
    };
    for (const fieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t area[8];
        memset(area, 0xEE, sizeof area);
        // With width 4 the field covers area[1] to area[4], which leaves area[0] and area[5] as
        // the guards checked at the end.
        uint8_t* at = area + 1;
        // The first letter of the name picks the big- or little-endian functions, so a new case
        // has to be named accordingly.
        const bool big = c.name[0] == 'b';
        if (c.width == 2) {
            const auto v = static_cast<uint16_t>(c.value);
            big ? storeBe16(at, v) : storeLe16(at, v);
            EXPECT_EQ(big ? loadBe16(at) : loadLe16(at), v);
        } else {
            big ? storeBe32(at, c.value) : storeLe32(at, c.value);
            EXPECT_EQ(big ? loadBe32(at) : loadLe32(at), c.value);
        }
        // A store and a load that swapped bytes in the same wrong way would still agree with each
        // other. Comparing the raw bytes catches that.
        EXPECT_EQ(memcmp(at, c.wire, static_cast<size_t>(c.width)), 0);
        EXPECT_EQ(area[0], 0xEE);
        EXPECT_EQ(at[c.width], 0xEE);
    }

    // Host order has no fixed byte sequence to compare with, so a plain memcpy of the same four
    // bytes serves as the reference.
    uint8_t area[5] = {};
    storeHost32(area + 1, 0x01020304u);
    uint32_t word;
    memcpy(&word, area + 1, 4);
    EXPECT_EQ(word, 0x01020304u) << "host order";
    EXPECT_EQ(loadHost32(area + 1), 0x01020304u);
}

TEST(byteOrder, networkOrderReadsMostSignificantFirst) {
    const uint8_t bytes[4] = {0x01, 0x02, 0x03, 0x04};
    uint32_t word;
    memcpy(&word, bytes, 4);
    // On a little-endian host the copied word is 0x04030201 and the conversion has to swap it. On
    // a big-endian host it is already 0x01020304 and must stay so.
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
    // The result counts swapped pairs, n / 2: five bytes need 2 exchanges and the middle one
    // stays. A count of 0 or below leaves the buffer alone.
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
    // The fifth byte is a guard: a copy of four must leave its 9 in place.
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
