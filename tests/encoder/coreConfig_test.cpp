// The core configuration's checks, its stream configuration index and the per-stream bit
// reservoir.
#include "encoder/quant/coreBitBudget.h"
#include "encoder/coreCoder/coreConfig.h"
#include "encoder/bitstream/coreSbrFrame.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds a zeroed core configuration with two input channels and one stream, which the first two
// tests bend case by case before handing it to coreConfigCheck or coreStreamConfig. The reservoir
// test drives one bitBudget through create, begin and end, and its expected numbers follow from
// each other, so the order of its calls matters. The last test checks how many bits SBR payloads
// take in the core and the enhanced part.
coreConfig baseConfig(int32_t sampleRate, int32_t frameBits, int32_t coded) {
    coreConfig c{};
    c.sampleRate = sampleRate;
    c.frameBits[0] = frameBits;
    c.inputChannels = 2;
    c.codedChannels = coded;
    c.streamCount = 1;
    return c;
}

}  // namespace

TEST(CoreConfig, OpenChecks) {
    struct checkCase {
        int32_t sampleRate, frameBits, input, coded, result;
    };
    // The bit rates in the comments are frameBits * sampleRate / 1024, divided by the coded
    // channels: 376 * 22050 / 1024 is 8096, and 6826 * 48000 / 1024 / 2 is 159984.
    const checkCase cases[] = {
        {22050, 5400, 2, 1, 0},   // largest frame of one coded channel
        {22050, 5401, 2, 1, 1},
        {22050, 376, 2, 1, 0},    // 8096 bit/s
        {22050, 371, 2, 1, 1},    // 7988 bit/s
        {48000, 6826, 2, 2, 0},   // 159984 bit/s per channel
        {48000, 6827, 2, 2, 1},   // 160007
        {7999, 2000, 2, 1, 1},    // rate not listed
        {22050, 2000, 1, 2, 1},   // more coded than input channels
        {22050, 2000, 3, 1, 1},
        {22050, 2000, 2, 0, 1},
    };
    for (const checkCase& c : cases) {
        coreConfig config = baseConfig(c.sampleRate, c.frameBits, c.coded);
        config.inputChannels = c.input;
        EXPECT_EQ(coreConfigCheck(config), c.result) << c.sampleRate << " " << c.frameBits << " " << c.coded;
    }
}

TEST(CoreConfig, StreamConfigurationOfEveryCombination) {
    struct streamCase {
        int32_t sampleRate, streams, channels1, channels2, ps1, ps2, index;
    };
    const streamCase cases[] = {
        {22050, 1, 1, 0, 0, 0, 0}, {22050, 1, 1, 0, 1, 0, 1}, {22050, 1, 2, 0, 0, 0, 2},
        {22050, 2, 1, 1, 0, 0, 3}, {22050, 2, 1, 1, 1, 1, 4}, {22050, 2, 1, 2, 0, 0, 5},
        {22050, 2, 1, 2, 1, 0, 6}, {22050, 2, 2, 2, 0, 0, 7},
        {44100, 2, 2, 1, 0, 0, 8},                                      // 44100 overrides
        {22050, 2, 2, 1, 0, 0, CORE_STREAM_CONFIG_NONE},                // stereo then mono
        {22050, 1, 2, 0, 1, 0, CORE_STREAM_CONFIG_NONE},                // stereo with parametric stereo
        {22050, 2, 1, 1, 1, 0, CORE_STREAM_CONFIG_NONE},
        {22050, 2, 1, 2, 1, 1, CORE_STREAM_CONFIG_NONE},
    };
    for (const streamCase& c : cases) {
        coreConfig config = baseConfig(c.sampleRate, 2000, 1);
        config.streamCount = c.streams;
        config.parametricStereo[0] = c.ps1;
        config.parametricStereo[1] = c.ps2;
        // The channel counts under test go in through the layouts; config.codedChannels stays at 1
        // even for the stereo streams.
        ruqcEncLayout layouts[2] = {};
        layouts[0].codedChannels = c.channels1;
        layouts[1].codedChannels = c.channels2;
        EXPECT_EQ(coreStreamConfig(config, layouts), c.index)
            << c.streams << ":" << c.channels1 << c.channels2 << " ps " << c.ps1 << c.ps2;
    }
}

TEST(CoreBitBudget, ReservoirSizeGrantsAndCarry) {
    struct sizeCase {
        int32_t frameBits, channels, size;
    };
    // The size is the smaller of eight frames and 6144 bits per channel: 8 * 376 = 3008, whereas 8
    // * 2224 = 17792 is cut to 2 * 6144 = 12288.
    for (const sizeCase c : {sizeCase{376, 1, 3008}, sizeCase{2224, 2, 12288}, sizeCase{744, 2, 5952}}) {
        ruqcEncLayout layout{};
        layout.totalChannels = c.channels;
        const std::unique_ptr<bitBudget> b = bitBudgetCreate(&layout, c.frameBits, c.frameBits + 100);
        EXPECT_EQ(b->reservoirSize, c.size);
        EXPECT_EQ(b->fill, c.size);
        EXPECT_EQ(layout.frameBits, c.frameBits);
    }

    ruqcEncLayout layout{};
    layout.totalChannels = 1;
    const std::unique_ptr<bitBudget> b = bitBudgetCreate(&layout, 1000, 2000);
    int32_t fill = 0;
    int32_t budgetBits = 0;
    bitBudgetBegin(b.get(), &fill, &budgetBits);
    EXPECT_EQ(fill, 6144);
    EXPECT_EQ(budgetBits, 1000);
    b->fill = 2000 + 20;  // a surplus of 20 bits above the largest frame
    EXPECT_EQ(bitBudgetSurplusBytes(*b, 100), 2);
    EXPECT_EQ(bitBudgetSurplusBytes(*b, 0), 0);
    EXPECT_EQ(bitBudgetReservoirFree(*b), 2);
    bitBudgetEnd(b.get(), 1500, 1500);  // 500 below the largest frame: carried
    // Ending a frame takes out the bits used and puts in one average frame: 2020 - 1500 + 1000 =
    // 1520.
    EXPECT_EQ(b->fill, 2020 - 1500 + 1000);
    EXPECT_EQ(b->carry, 500);
    EXPECT_EQ(bitBudgetRatio(*b), 2);   // 1520 / 1000 rounded up
    bitBudgetEnd(b.get(), 3000, 3000);  // above the allowance: no carry
    EXPECT_EQ(b->carry, 0);
    // By the same sum the fill would be 1520 - 3000 + 1000 = -480, far below the largest frame,
    // and the free amount stops at 0 rather than going negative.
    EXPECT_EQ(bitBudgetReservoirFree(*b), 0);
}

TEST(CoreSbrFrame, ExtensionBitsPerStream) {
    struct sbrCase {
        int32_t header, core, coreCrc, enhanced, enhancedCrc;
        int32_t expectCore, expectEnhanced;
    };
    // A payload costs its header and data, 4 bits of type field and 10 more with a CRC: 0 + 100 +
    // 10 + 4 = 114. The core part pays the 4 bits even when empty, as in the last case.
    const sbrCase cases[] = {
        {20, 100, 0, 0, 0, 124, 0},     // no enhanced payload: no type field either
        {0, 100, 1, 30, 0, 114, 34},
        {0, 0, 0, 30, 1, 4, 44},
    };
    for (const sbrCase& c : cases) {
        sbrPayloadInfo payload{};
        payload.headerBits = c.header;
        payload.dataBitsCore = c.core;
        payload.crcFlagCore = c.coreCrc;
        payload.dataBitsEnhanced = c.enhanced;
        payload.crcFlagEnhanced = c.enhancedCrc;
        sbrFrame core{};
        sbrFrame enhanced{};
        int32_t coreBits = -1;
        int32_t enhancedBits = -1;
        sbrFrameBits(&core, &enhanced, &payload, &coreBits, &enhancedBits);
        EXPECT_EQ(coreBits, c.expectCore);
        EXPECT_EQ(enhancedBits, c.expectEnhanced);
        EXPECT_EQ(core.bits, c.expectCore);
        EXPECT_EQ(core.bitsCopy, c.expectCore);
        EXPECT_EQ(enhanced.bits, c.expectEnhanced);
    }
    int32_t coreBits = -1;
    int32_t enhancedBits = -1;
    // Without a payload both counts are 0, not the 4 bits that an empty core part costs.
    sbrFrameBits(nullptr, nullptr, nullptr, &coreBits, &enhancedBits);
    EXPECT_EQ(coreBits, 0);
    EXPECT_EQ(enhancedBits, 0);
}
