// The monitor decoder's function interface on the real decoder: the stream flags, the
// output layout, the configuration fixed by the first decode, versions, handles and close,
// the hold-off of the enhancement, and no heap per frame.
#include "codedRun.h"
#include "heapCounting.h"

#include "decoder/interface/decoderStatus.h"
#include "decoder/interface/ruqcDec.h"
#include "decoder/interface/ruqcDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t BLOCK = 2048;

const codedLayout& layoutOfMode(int32_t streamConfig) {
    return *std::find_if(std::begin(codedLayouts), std::end(codedLayouts),
                         [streamConfig](const codedLayout& l) { return l.streamConfig == streamConfig; });
}

// A tone on the left, another on the right, a little noise on both.
std::vector<codedBlock> codedBlocks(int32_t streamConfig, int32_t blocks) {
    std::vector<int16_t> pcm;
    uint32_t noise = 99;
    for (int32_t i = 0; i < blocks * BLOCK; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double n = static_cast<double>(noise >> 16) / 65536.0 - 0.5;
        pcm.push_back(static_cast<int16_t>(7000.0 * std::sin(i * 0.1425) + 500.0 * n));
        pcm.push_back(static_cast<int16_t>(4000.0 * std::sin(i * 0.2137) - 500.0 * n));
    }
    return codedRun(layoutOfMode(streamConfig), pcm);
}

struct decoderOwner {
    ruqcDec_t* handle = ruqcDecOpen(1, 1, 0, 5);
    ~decoderOwner() { ruqcDecClose(&handle); }
    int32_t decode(const codedBlock& b, char flag1 = 1, char flag2 = 1) {
        return ruqcDecDecode(handle, b.stream[0].data(), static_cast<uint16_t>(b.stream[0].size()), flag1,
                             b.stream[1].data(), static_cast<uint16_t>(b.stream[1].size()), flag2, pcm.data());
    }
    std::vector<int16_t> pcm = std::vector<int16_t>(RUQC_DEC_OUT_SAMPLES);
};

bool allZero(const std::vector<int16_t>& v) {
    return std::all_of(v.begin(), v.end(), [](int16_t s) { return s == 0; });
}

TEST(ruqcDecInterface, streamFlagsDecideWhatIsFed) {
    const std::vector<codedBlock> blocks = codedBlocks(7, 6);
    struct flagCase {
        char flag1, flag2;
        int32_t result, nextResult;  // of the flagged frame and of the good frame after it
    };
    // The status word reads the previous frame's outcome, as the output is one frame late:
    // a core-only frame shows 0x400 with the next frame. A lost core makes the concealment
    // repeat the last good frame (1); the next good frame reports that the core alone was decoded.
    const flagCase cases[] = {
        {1, 1, 0, 0},          {1, 0, 0, 0x400},      {1, '0', 0, 0x400},
        {0, 1, 1, 0x400},      {'0', 1, 1, 0x400},    {'0', '0', 1, 0x400},
    };
    for (const flagCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << int{c.flag1} << ", " << int{c.flag2});
        decoderOwner d;
        for (int32_t k = 0; k < 4; ++k) d.decode(blocks[static_cast<size_t>(k)]);
        EXPECT_EQ(d.decode(blocks[4], c.flag1, c.flag2), c.result);
        EXPECT_EQ(d.decode(blocks[5]), c.nextResult);
    }
}

TEST(ruqcDecInterface, aMonoFrameFillsBothHalvesAlike) {
    for (int32_t streamConfig : {0, 2}) {
        const std::vector<codedBlock> blocks = codedBlocks(streamConfig, 4);
        decoderOwner d;
        for (const codedBlock& b : blocks) EXPECT_EQ(d.decode(b) & ~0x400, 0);
        const bool same = std::equal(d.pcm.begin(), d.pcm.begin() + BLOCK, d.pcm.begin() + BLOCK);
        EXPECT_EQ(same, streamConfig == 0) << "stream mode " << streamConfig;
        EXPECT_FALSE(allZero(d.pcm));
    }
}

TEST(ruqcDecInterface, theDecodeSlotUsedFirstKeepsItsConfiguration) {
    const std::vector<codedBlock> blocks = codedBlocks(2, 3);
    std::vector<int16_t> single(2 * RUQC_DEC_SINGLE_SAMPLES_PER_CHANNEL);
    {
        decoderOwner d;
        ruqcDecDecodeSingle(d.handle, blocks[0].stream[0].data(), static_cast<uint16_t>(blocks[0].stream[0].size()), 1,
                            single.data());
        d.decode(blocks[1]);
        const DecoderStatus* status = ruqcDecGetStatus(d.handle);
        EXPECT_EQ(status->sampleRate, 44100);
        EXPECT_EQ(status->samplesPerChannel, 1024);
    }
    {
        decoderOwner d;
        d.decode(blocks[0]);
        ruqcDecDecodeSingle(d.handle, blocks[1].stream[0].data(), static_cast<uint16_t>(blocks[1].stream[0].size()), 1,
                            single.data());
        const DecoderStatus* status = ruqcDecGetStatus(d.handle);
        EXPECT_EQ(status->sampleRate, 22050);
        EXPECT_EQ(status->samplesPerChannel, 2048);
        EXPECT_EQ(status->outputRate, 44100);
    }
}

TEST(ruqcDecInterface, versions) {
    ruqcDecVersion_t version;
    memset(&version, 'x', sizeof version);
    ruqcDecGetVersion(&version);
    const char* bytes = reinterpret_cast<const char*>(&version);
    EXPECT_STREQ(bytes, "Apr 28 2006");
    EXPECT_STREQ(bytes + 40, "1.6.0");
    ruqcDecGetVersion(nullptr);

    const char expected[] = " v 1.6.0  / sbr v 3.0 / Apr 28 2006";
    char text[64];
    EXPECT_EQ(ruqcDecGetVersionText(text, sizeof expected), RUQC_DEC_OK);
    EXPECT_STREQ(text, expected);
    EXPECT_EQ(ruqcDecGetVersionText(text, sizeof expected - 1), 4102);
    EXPECT_EQ(ruqcDecGetVersionText(nullptr, 64), 4102);
}

TEST(ruqcDecInterface, handlesThatAreNotLive) {
    std::vector<int16_t> out(RUQC_DEC_OUT_SAMPLES, 0x1234);
    const uint8_t byte = 0xFF;
    EXPECT_EQ(ruqcDecDecode(nullptr, &byte, 1, 1, &byte, 1, 1, out.data()), RUQC_DEC_INVALID_HANDLE);
    EXPECT_TRUE(allZero(out));
    std::fill(out.begin(), out.end(), 0x1234);
    EXPECT_EQ(ruqcDecDecodeSingle(nullptr, &byte, 1, 1, out.data()), RUQC_DEC_INVALID_HANDLE);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 2048, [](int16_t s) { return s == 0; }));
    EXPECT_EQ(ruqcDecReset(nullptr), 4102);
    int32_t remaining = 1;
    EXPECT_EQ(ruqcDecFeedStream1(nullptr, &byte, 1, &remaining), 4102);
    EXPECT_EQ(ruqcDecGetStatus(nullptr)->profile, 3) << "the shared default record";

    ruqcDec_t* none = nullptr;
    EXPECT_EQ(ruqcDecClose(&none), RUQC_DEC_OK);
    EXPECT_EQ(ruqcDecClose(nullptr), RUQC_DEC_OK);

    // A handle whose magic word is wrong: refused everywhere, nothing freed.
    ruqcDec_t* handle = ruqcDecOpen(1, 1, 0, 5);
    ASSERT_NE(handle, nullptr);
    CRuqcDecoderImpl* decoder = CRuqcDecoderImpl::live(reinterpret_cast<IruqcDecoder*>(handle));
    ASSERT_NE(decoder, nullptr);
    decoder->magic = 0x12345678u;
    std::fill(out.begin(), out.end(), 0x1234);
    EXPECT_EQ(ruqcDecDecode(handle, &byte, 1, 1, &byte, 1, 1, out.data()), RUQC_DEC_INVALID_HANDLE);
    EXPECT_TRUE(allZero(out));
    const heapMark before = heapNow();
    EXPECT_EQ(ruqcDecClose(&handle), RUQC_DEC_NOT_LIVE);
    EXPECT_EQ(heapNow().held, before.held) << "nothing freed";
    decoder->magic = CRuqcDecoderImpl::MAGIC;
    EXPECT_EQ(ruqcDecClose(&handle), RUQC_DEC_OK);
    EXPECT_LT(heapNow().held, before.held);
}

TEST(ruqcDecInterface, openRefusesConcealmentParametersOutOfRange) {
    const uint8_t refused[][2] = {{0, 1}, {1, 0}, {9, 1}, {1, 9}};
    for (const auto& fades : refused) EXPECT_EQ(ruqcDecOpen(fades[0], fades[1], 0, 5), nullptr);
    ruqcDec_t* accepted = ruqcDecOpen(8, 8, 255, 0);
    EXPECT_NE(accepted, nullptr);
    ruqcDecClose(&accepted);
    EXPECT_THROW(ruqcDecCreate(0, 1, 0, 5), CAacOpenException) << "the creator lets the error out";
}

// Mode 7, the enhancement lost at frame k and present afterwards: it comes back after five
// good frames; the status word follows one frame behind.
TEST(ruqcDecInterface, theEnhancementIsHeldOffAfterALoss) {
    const std::vector<codedBlock> blocks = codedBlocks(7, 16);
    decoderOwner d;
    std::vector<int32_t> results;
    for (size_t k = 0; k < blocks.size(); ++k) results.push_back(d.decode(blocks[k], 1, k == 6 ? '0' : 1));
    const std::vector<int32_t> expected = {0x400, 0, 0, 0, 0, 0, 0, 0x400, 0x800, 0x800, 0x800, 0x800, 0x800, 0, 0, 0};
    EXPECT_EQ(results, expected);
}

// Without the enhancement in the very first frame nothing is held off: the first frame
// goes from "nothing yet" to "core" without arming the count.
TEST(ruqcDecInterface, aFirstFrameWithoutEnhancementArmsNoHoldOff) {
    const std::vector<codedBlock> blocks = codedBlocks(7, 8);
    decoderOwner d;
    std::vector<int32_t> results;
    for (size_t k = 0; k < blocks.size(); ++k) results.push_back(d.decode(blocks[k], 1, k == 0 ? 0 : 1));
    const std::vector<int32_t> expected = {0x400, 0x400, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(results, expected);
}

// Mode 5, the enhancement lost at frame 7: when it returns, its first stereo frame carries
// a balance envelope coded against a frame that was not decoded, so SBR keeps that frame
// mono (0x1000, both halves alike); the next one is stereo again.
TEST(ruqcDecInterface, theFirstStereoEnhancementFrameOnATimeCodedBalanceStaysMono) {
    const std::vector<codedBlock> blocks = codedBlocks(5, 40);
    decoderOwner d;
    for (size_t k = 0; k < 14; ++k) d.decode(blocks[k], 1, k == 7 ? '0' : 1);
    EXPECT_EQ(d.decode(blocks[14]), 0x1000);
    EXPECT_TRUE(std::equal(d.pcm.begin(), d.pcm.begin() + BLOCK, d.pcm.begin() + BLOCK));
    EXPECT_EQ(d.decode(blocks[15]), 0);
    EXPECT_FALSE(std::equal(d.pcm.begin(), d.pcm.begin() + BLOCK, d.pcm.begin() + BLOCK));
}

// After open nothing is taken from the heap, whatever the stream mode or the flags. A
// corrupt frame is reported inside by an exception, whose object the C++ runtime takes
// from the heap and gives back: nothing stays held.
TEST(ruqcDecInterface, decodingAfterOpenTakesNothingFromTheHeap) {
    for (const codedLayout& layout : codedLayouts) {
        SCOPED_TRACE(layout.name);
        const std::vector<codedBlock> blocks = codedBlocks(layout.streamConfig, 8);
        codedBlock corrupt = blocks[5];
        corrupt.stream[0].assign(corrupt.stream[0].size(), 0xA5);
        decoderOwner d;
        const heapMark before = heapNow();
        for (size_t k = 0; k < blocks.size(); ++k) d.decode(blocks[k], 1, k == 3 ? '0' : 1);
        const heapMark afterGood = heapNow();
        d.decode(corrupt);
        d.decode(blocks[0]);
        const heapMark after = heapNow();
        EXPECT_EQ(after.held, before.held);
        if (!heapUnderSanitizer()) {
            EXPECT_EQ(afterGood.allocations, before.allocations);
        }
    }
}

}  // namespace
