// The encoder glue on the real encoder with a budget the encoder refuses: the glue reports
// the failed open, encodes nothing while it has no encoder, and opens again with the next
// request whose budget the encoder admits.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "core/ruqenc.h"
#include "coreHarness.h"

namespace {

// Codec mode 2 with 32 enhanced frames per PDU: 2254 bytes leave (2254 - 113) / 32 = 66
// bytes an enhanced frame, below the encoder's 69; 2997 leave 90.
constexpr int32_t CODEC_MODE = 2;
constexpr std::array<int32_t, 2> REFUSED = {466, 2254};
constexpr std::array<int32_t, 2> ADMITTED = {466, 2997};
constexpr std::array<int32_t, 2> FRAMES_PER_PDU = {4, 32};
const char OPEN_FAILED[] = "ruqenc_encodeInit unable to call ruqcEncOpen successfully ";

class refusedBudget : public ::testing::Test {
protected:
    void SetUp() override {
        ruqenc_useEncoderOps(nullptr);
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 37 + (i >> 9));
    }
    void TearDown() override { ruqenc_destroy(&ctx); }

    int open(std::array<int32_t, 2> sizes) {
        int32_t pre[2] = {0, 0};
        return ruqenc_encodeInit(&ctx, CODEC_MODE, sizes.data(), pre, 96, 8, 0, 0, FRAMES_PER_PDU.data(), 0, 0);
    }
    int encode() {
        int32_t done = 0;
        const int result = ruqenc_encode(&ctx, block.data(), &done, nullptr);
        reinitDone = done;
        return result;
    }
    // Encodes until the pending request was applied at a PDU boundary.
    void encodeUntilReinit() {
        for (int32_t b = 0; b < 64 && reinitDone == 0; ++b) ASSERT_EQ(encode(), 1) << "block " << b;
        ASSERT_EQ(reinitDone, 1);
    }

    ruqenc_t ctx{};
    std::vector<uint8_t> block = std::vector<uint8_t>(4 * RUQENC_SAMPLES_PER_CHANNEL);
    int32_t reinitDone = 0;
};

TEST_F(refusedBudget, atSetUpTheOpenIsReported) {
    coreLogCapture capture;
    EXPECT_EQ(open(REFUSED), 2);
    EXPECT_TRUE(capture.has(OPEN_FAILED));
    EXPECT_EQ(ctx.encoder, nullptr);
}

TEST_F(refusedBudget, atAReopenTheNextAdmittedRequestRecovers) {
    ASSERT_EQ(open(ADMITTED), 1);
    ASSERT_NE(ctx.encoder, nullptr);
    for (int32_t b = 0; b < 4; ++b) ASSERT_EQ(encode(), 1);
    {
        coreLogCapture capture;
        ruqenc_requestReinit(&ctx, REFUSED[0], REFUSED[1], 1, 2);
        encodeUntilReinit();
        EXPECT_TRUE(capture.has(OPEN_FAILED));
        EXPECT_EQ(ctx.encoder, nullptr);
        EXPECT_EQ(encode(), 2);
        EXPECT_TRUE(capture.has("ruqenc_encode no encoder is open"));
    }
    ruqenc_requestReinit(&ctx, ADMITTED[0], ADMITTED[1], 1, 2);
    EXPECT_EQ(encode(), 1);
    EXPECT_EQ(reinitDone, 1);
    ASSERT_NE(ctx.encoder, nullptr);
    for (int32_t b = 0; b < 8; ++b) EXPECT_EQ(encode(), 1) << "block " << b;
}

}  // namespace
