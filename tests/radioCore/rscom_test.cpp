// Reed-Solomon parity: known vectors, the field tables and the generator against field
// arithmetic of the test's own, and syndromes of produced code words.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "audioTransportParser.h"
#include "radioCore/rscom.h"

namespace {

class rscom : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(rscom_init(rs_.get()), 1); }

    // Parity at offsets 0-7, data at 8-95.
    std::vector<uint8_t> codeWord(const std::vector<uint8_t>& data) {
        std::vector<uint8_t> word(RS_CODE_BYTES);
        std::copy(data.begin(), data.end(), word.begin() + RS_PARITY_BYTES);
        EXPECT_EQ(rscom_encode(rs_.get(), word.data() + RS_PARITY_BYTES, word.data()), 1);
        return word;
    }

    std::unique_ptr<rsState_t> rs_ = std::make_unique<rsState_t>();
};

TEST_F(rscom, knownVectors) {
    struct {
        std::vector<uint8_t> data;
        std::vector<uint8_t> parity;  // b[0] to b[7]
    } cases[] = {
        {std::vector<uint8_t>(88, 0), std::vector<uint8_t>(8, 0)},
        {{0x61, 0x62, 0x63}, {0x47, 0x81, 0x11, 0xE4, 0x75, 0x36, 0xEA, 0xE3}},
    };
    for (auto& c : cases) {
        c.data.resize(88, 0);
        const std::vector<uint8_t> word = codeWord(c.data);
        EXPECT_EQ(std::vector<uint8_t>(word.begin(), word.begin() + 8), c.parity);
    }
}

TEST_F(rscom, stateAndFieldTables) {
    const rsState_t& rs = *rs_;
    EXPECT_EQ(rs.n, 96);
    EXPECT_EQ(rs.k, 88);
    EXPECT_EQ(rs.nRoots, 8);
    EXPECT_EQ(rs.nRootsPlus1, 9);
    EXPECT_EQ(rs.t, 4);
    EXPECT_EQ(rs.kk, 247);
    EXPECT_EQ(rs.nn, 255);
    EXPECT_EQ(rs.mm, 8);
    EXPECT_EQ(rs.fieldSize, 256);
    EXPECT_EQ(rs.alphaTo[8], 0x1D);
    EXPECT_EQ(rs.alphaTo[254], 0x8E);
    EXPECT_EQ(rs.indexOf[2], 1);
    EXPECT_EQ(rs.indexOf[0], -1);
    EXPECT_EQ(rs.alphaTo[255], 0);
    for (uint32_t i = 0; i < 255; ++i) {
        ASSERT_EQ(rs.alphaTo[i], gfAlphaPower(i)) << i;
        ASSERT_EQ(rs.indexOf[rs.alphaTo[i]], static_cast<int16_t>(i)) << i;
    }
}

// (x - a^1)(x - a^2) ... (x - a^8) expanded with the test's field arithmetic, against the
// coefficient values of the code's definition and the powers the state holds.
TEST_F(rscom, generatorPolynomial) {
    std::vector<uint8_t> g{1};  // g[j]: coefficient of x^j
    for (uint32_t root = 1; root <= 8; ++root) {
        std::vector<uint8_t> next(g.size() + 1, 0);
        for (size_t j = 0; j < g.size(); ++j) {
            next[j + 1] ^= g[j];
            next[j] ^= gfMultiply(g[j], gfAlphaPower(root));  // minus is plus in GF(2^8)
        }
        g = next;
    }
    const std::vector<uint8_t> values{0x25, 0xE0, 0x08, 0xAC, 0x47, 0xB2, 0x2C, 0xE3, 0x01};
    EXPECT_EQ(g, values);
    for (size_t j = 0; j < values.size(); ++j) EXPECT_EQ(rs_->alphaTo[rs_->genPoly[j]], values[j]) << j;
}

TEST_F(rscom, producedWordsHaveZeroSyndromesAndAnyCorruptedByteShows) {
    std::mt19937 random(96);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> data(88);
        for (uint8_t& b : data) b = static_cast<uint8_t>(random());
        std::vector<uint8_t> word = codeWord(data);
        ASSERT_TRUE(rsSyndromesZero(word.data())) << round;
        for (size_t at = 0; at < word.size(); ++at) {
            const uint8_t delta = static_cast<uint8_t>(1 + random() % 255);
            word[at] ^= delta;
            ASSERT_FALSE(rsSyndromesZero(word.data())) << "byte " << at;
            word[at] ^= delta;
        }
    }
}

}  // namespace
