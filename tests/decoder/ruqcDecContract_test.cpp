// What the core's encoder glue relies on of the monitor decoder: open with the glue's
// arguments, one block of 2048 samples per channel per decode, the results of decode and
// close, and the version texts. Written against the operations alone, so that any decoder
// linked in runs it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "decoder/interface/ruqcDec.h"

namespace {

TEST(ruqcDecContract, decodeFillsBothChannelsOrMutes) {
    ruqcDec_t* decoder = ruqcDecOpen(1, 1, 0, 5);
    ASSERT_NE(decoder, nullptr);
    std::vector<uint8_t> core(400, 0x11), enhanced(300, 0x22);
    std::vector<int16_t> out(RUQC_DEC_OUT_SAMPLES, 0x5A5A);
    const int32_t result = ruqcDecDecode(decoder, core.data(), static_cast<uint16_t>(core.size()), 1,
                                         enhanced.data(), static_cast<uint16_t>(enhanced.size()), 1, out.data());
    EXPECT_TRUE(result == RUQC_DEC_OK || result == RUQC_DEC_MUTED) << result;
    if (result == RUQC_DEC_MUTED) {
        for (int16_t sample : out) ASSERT_EQ(sample, 0);
    }
    ruqcDec_t* handle = decoder;
    EXPECT_EQ(ruqcDecClose(&handle), RUQC_DEC_OK);
    EXPECT_EQ(handle, decoder) << "the handle is left as it was";
}

TEST(ruqcDecContract, disabledStreamsStillGiveABlock) {
    ruqcDec_t* decoder = ruqcDecOpen(1, 1, 0, 5);
    ASSERT_NE(decoder, nullptr);
    std::vector<uint8_t> bytes(400, 0x33);
    for (char disabled : {'\0', '0'}) {
        std::vector<int16_t> out(RUQC_DEC_OUT_SAMPLES, 0x5A5A);
        const int32_t result = ruqcDecDecode(decoder, bytes.data(), 400, disabled, bytes.data(), 400, 1, out.data());
        EXPECT_TRUE(result == RUQC_DEC_OK || result == RUQC_DEC_MUTED) << result;
        if (result == RUQC_DEC_MUTED) {
            for (int16_t sample : out) ASSERT_EQ(sample, 0);
        }
    }
    EXPECT_EQ(ruqcDecClose(&decoder), RUQC_DEC_OK);
}

TEST(ruqcDecContract, invalidHandles) {
    std::vector<int16_t> out(RUQC_DEC_OUT_SAMPLES);
    uint8_t byte = 0;
    EXPECT_EQ(ruqcDecDecode(nullptr, &byte, 1, 1, &byte, 1, 1, out.data()), RUQC_DEC_INVALID_HANDLE);
    ruqcDec_t* none = nullptr;
    EXPECT_EQ(ruqcDecClose(&none), RUQC_DEC_OK);
}

TEST(ruqcDecContract, versionTexts) {
    ruqcDecVersion_t version;
    memset(&version, 'x', sizeof version);
    ruqcDecGetVersion(&version);
    EXPECT_LT(strnlen(version.date, sizeof version.date), sizeof version.date);
    EXPECT_LT(strnlen(version.version, sizeof version.version), sizeof version.version);
    ruqcDecGetVersion(nullptr);
}

}  // namespace
