// Header CRCs against published check values and a bit-by-bit reference.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "radioCore/hdrCrc.h"

namespace {

// The callers pass the length 9 themselves, so the string's closing zero is not part of the data.
const uint8_t* digits() { return reinterpret_cast<const uint8_t*>("123456789"); }

// Bit-by-bit MSB-first CRC with an all-ones register and no final inversion.
uint32_t bitwiseCrc(int width, uint32_t polynomial, const std::vector<uint8_t>& data) {
    const uint32_t top = 1u << (width - 1);
    // Shifting a 32-bit value by 32 is undefined in C++, so the full width needs its own case.
    const uint32_t mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    uint32_t reg = mask;
    for (uint8_t byte : data) {
        // Lines the byte up with the top of the register, which needs a width of at least 8. The
        // mask in the loop drops the bits that leave an 8- or 16-bit register.
        reg ^= uint32_t{byte} << (width - 8);
        for (int bit = 0; bit < 8; ++bit) reg = ((reg & top) ? (reg << 1) ^ polynomial : reg << 1) & mask;
    }
    return reg;
}

TEST(hdrCrc, checkValuesOfTheCatalogue) {
    struct {
        int width;
        uint32_t check;  // CRC-8/NRSC-5, CRC-16/IBM-3740, CRC-32/MPEG-2
    } cases[] = {{8, 0xF7}, {16, 0x29B1}, {32, 0x0376E6E7}};
    ASSERT_EQ(hdr_crc_init(), 1);
    for (const auto& c : cases) {
        uint32_t result = 0;
        ASSERT_EQ(hdr_crc_calc(c.width, digits(), 9, &result), 1);
        EXPECT_EQ(result >> (32 - c.width), c.check) << c.width;
        // For width 8 the expected word is 0xF7000000, and this checks that its lower 24 bits are
        // zero.
        EXPECT_EQ(result & ~(0xFFFFFFFFu << (32 - c.width) | (c.width == 32 ? 0xFFFFFFFFu : 0)), 0u)
            << "aligned to the top of the word";
    }
    uint32_t crc16 = 0;
    hdr_crc_calc(16, digits(), 9, &crc16);
    // 0x29B1 with its bits inverted is 0xD64E.
    EXPECT_EQ(static_cast<uint16_t>(~(crc16 >> 16)), 0xD64E) << "complemented: CRC-16/GENIBUS";
}

TEST(hdrCrc, tablesAgreeWithTheBitwiseDefinition) {
    // The fixed seed makes a failure repeatable. Lengths run from 0 to 63, so empty data may occur
    // too, for which the register stays all ones.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> data(random() % 64);
        for (uint8_t& b : data) b = static_cast<uint8_t>(random());
        for (auto [width, polynomial] : {std::pair{8, 0x31u}, {16, 0x1021u}, {32, 0x04C11DB7u}}) {
            uint32_t result = 0;
            hdr_crc_calc(width, data.data(), static_cast<uint32_t>(data.size()), &result);
            EXPECT_EQ(result >> (32 - width), bitwiseCrc(width, polynomial, data)) << width;
        }
    }
}

TEST(hdrCrc, otherWidthsAreRefused) {
    uint32_t result = 0x1234;
    EXPECT_EQ(hdr_crc_calc(12, digits(), 9, &result), 2);
    EXPECT_EQ(hdr_crc_calc(0, digits(), 9, &result), 2);
    // A refused width must leave the caller's result untouched.
    EXPECT_EQ(result, 0x1234u);
}

TEST(hdrCrc, nameHashIsCaseFoldedJamCrc) {
    EXPECT_EQ(hdr_crc_nameHash(9, "123456789"), 0x340BC6D9u);
    EXPECT_EQ(hdr_crc_nameHash(3, "ABC"), hdr_crc_nameHash(3, "abc"));
    EXPECT_NE(hdr_crc_nameHash(3, "abc"), hdr_crc_nameHash(3, "abd"));
    // '@' and '[' are the direct neighbours of 'A' and 'Z'. Folding by simply setting bit 0x20
    // would turn '[' into '{', which the next check rules out.
    EXPECT_EQ(hdr_crc_nameHash(6, "[Ab]@"), hdr_crc_nameHash(6, "[aB]@")) << "only A to Z fold";
    EXPECT_NE(hdr_crc_nameHash(1, "["), hdr_crc_nameHash(1, "{"));
    EXPECT_EQ(hdr_crc_nameHash(0, "abc"), 0u);
    EXPECT_EQ(hdr_crc_nameHash(3, nullptr), 0u);
}

TEST(hdrCrc, versionText) { EXPECT_STREQ(hdr_crc_version(), "hdr_crc v1.6 Jul 21 2008"); }

}  // namespace
