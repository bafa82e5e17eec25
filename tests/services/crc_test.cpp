// The CRC object of widths 8, 16 and 32 and the reflected crc16, against the published
// check values and a bit-by-bit model written here.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "services/crc.h"
#include "services/crc16Table.h"

namespace {

const char digits[] = "123456789";

// Bit-serial model of a non-reflected CRC with all-ones start and no final inversion.
uint32_t serialCrc(uint32_t width, uint32_t polynomial, const uint8_t* data, size_t length) {
    const uint32_t top = 1u << (width - 1);
    const uint32_t mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    uint32_t reg = mask;
    for (size_t i = 0; i < length; ++i)
        for (int bit = 7; bit >= 0; --bit) {
            const bool feedback = ((reg & top) != 0) != (((data[i] >> bit) & 1) != 0);
            reg = ((reg << 1) ^ (feedback ? polynomial : 0)) & mask;
        }
    return reg;
}

TEST(crcObject, publishedCheckValuesPerWidth) {
    struct widthCase {
        uint32_t width;
        uint32_t polynomial;
        uint32_t check;
        uint32_t entry1, entry128, entry255;  // aligned to the top of the word
    };
    const widthCase cases[] = {
        {8, 0x31, 0xF7, 0x31000000, 0x7A000000, 0xAC000000},
        {16, 0x1021, 0x29B1, 0x10210000, 0x91880000, 0x1EF00000},
        {32, 0x04C11DB7, 0x0376E6E7, 0x04C11DB7, 0x690CE0EE, 0xB1F740B4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        crcObject crc;
        ASSERT_EQ(crc.crcInitTable(c.width), 0);
        EXPECT_EQ(crc.crcUpdate(digits, 9, true), c.check);
        EXPECT_EQ(crc.table()[1], c.entry1);
        EXPECT_EQ(crc.table()[128], c.entry128);
        EXPECT_EQ(crc.table()[255], c.entry255);

        // Continued calls equal one call over the joined buffers.
        crc.crcUpdate(digits, 2, true);
        EXPECT_EQ(crc.crcUpdate(digits + 2, 7, false), c.check);

        // Nothing to run over: the initial value with restart, the register kept without.
        EXPECT_EQ(crc.crcUpdate(digits, 0, false), c.check);
        EXPECT_EQ(crc.crcUpdate(digits, 0, true), (c.width == 32 ? 0xFFFFFFFFu : (1u << c.width) - 1));

        std::mt19937 random(c.width);
        std::vector<uint8_t> bytes(777);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        EXPECT_EQ(crc.crcUpdate(bytes.data(), bytes.size(), true),
                  serialCrc(c.width, c.polynomial, bytes.data(), bytes.size()));
    }
}

TEST(crcObject, refusesOtherWidthsAndDefaultsTo32) {
    crcObject crc;
    ASSERT_EQ(crc.crcInitTable(16), 0);
    EXPECT_EQ(crc.crcInitTable(12), -1);
    EXPECT_EQ(crc.width(), 16u) << "a refused width leaves the object as it was";

    crcObject fresh;
    EXPECT_EQ(fresh.crcUpdate(digits, 9, true), 0x0376E6E7u) << "never initialised: width 32";
    EXPECT_EQ(fresh.width(), 32u);
}

TEST(crc16, reflectedCheckValueAndTable) {
    EXPECT_EQ(crc16(digits, 9), 0x6F91);
    EXPECT_EQ(crc16(digits, 0), 0xFFFF);
    EXPECT_EQ(crc16Table[1], 0x1189);
    EXPECT_EQ(crc16Table[255], 0x0F78);
    // Every entry is byte i run through eight reflected shifts of 0x8408.
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t v = i;
        for (int bit = 0; bit < 8; ++bit) v = (v & 1) ? (v >> 1) ^ 0x8408 : v >> 1;
        ASSERT_EQ(crc16Table[i], v) << i;
    }
}

TEST(crc16Bitwise, equalsTheWidth16Object) {
    EXPECT_EQ(crc16Bitwise(digits, 9), 0x29B1);
    std::mt19937 random(5);
    crcObject crc;
    crc.crcInitTable(16);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> bytes(random() % 64);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        ASSERT_EQ(crc16Bitwise(bytes.data(), bytes.size()), crc.crcUpdate(bytes.data(), bytes.size(), true));
    }
}

}  // namespace
