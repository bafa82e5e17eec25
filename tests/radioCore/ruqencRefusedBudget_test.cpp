// The encoder glue on the real encoder with a budget the encoder refuses: the glue reports
// the failed open, encodes nothing while it has no encoder, and opens again with the next
// request whose budget the encoder admits; and the programme sizes of every service mode
// that open the encoder, with their neighbours that do not.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "radioCore/ruqenc.h"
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

// PDU programme sizes at the ends of what opens the encoder in each service mode: one
// stream 47..562 bytes, a mono core under stereo 93..371, an enhanced stream 69..425, and
// two stereo streams 743 bytes together at most.
struct sizeCase {
    int32_t codecMode;
    std::array<int32_t, 2> sizes;
    bool opens;
};
constexpr sizeCase SIZE_CASES[] = {
    {0, {1744, 0}, false},     {0, {1745, 0}, true},       {0, {18256, 0}, true},     {0, {18257, 0}, false},
    {13, {221, 0}, false},     {13, {222, 0}, true},       {13, {2285, 0}, true},     {13, {2286, 0}, false},
    {1, {405, 2321}, false},   {1, {406, 2321}, true},     {1, {466, 2320}, false},   {1, {466, 13744}, true},
    {1, {466, 13745}, false},  {1, {1309, 13744}, true},   {1, {1310, 13744}, false}, {1, {2285, 5936}, true},
    {1, {2285, 5937}, false},  {2, {405, 2321}, false},    {2, {406, 2321}, true},    {2, {1521, 13744}, true},
    {2, {1522, 2321}, false},  {2, {466, 2320}, false},    {2, {466, 13745}, false},  {3, {405, 2321}, false},
    {3, {406, 13744}, true},   {3, {1521, 2321}, true},    {3, {1522, 13744}, false}, {3, {466, 2320}, false},
};

TEST_F(refusedBudget, everyServiceModeOpensBetweenItsLimitsAndRunsOnWithoutFrames) {
    for (const sizeCase& c : SIZE_CASES) {
        SCOPED_TRACE(testing::Message() << "codec mode " << c.codecMode << " sizes " << c.sizes[0] << ", "
                                        << c.sizes[1]);
        const std::array<int32_t, 2> frames = {c.codecMode == 0 ? 32 : 4, c.sizes[1] ? 32 : 0};
        int32_t pre[2] = {0, 0};
        coreLogCapture capture;
        const int result =
            ruqenc_encodeInit(&ctx, c.codecMode, c.sizes.data(), pre, 96, 8, 0, 0, frames.data(), 0, 0);
        EXPECT_EQ(result, c.opens ? 1 : 2);
        EXPECT_EQ(capture.has(OPEN_FAILED), !c.opens);
        EXPECT_EQ(ctx.encoder != nullptr, c.opens);
        EXPECT_EQ(encode(), c.opens ? 1 : 2);
        EXPECT_EQ(capture.has("ruqenc_encode no encoder is open"), !c.opens);
        ruqenc_destroy(&ctx);
    }
}

}  // namespace
