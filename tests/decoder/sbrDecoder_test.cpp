// The SBR decoder object: its creation and queries, the coded band limit the enhancement
// leaves to the HF generation, and a payload that no header has yet made readable.
#include "decoder/sbr/sbrDecoder.h"

#include "decoder/core/bufferBitReader.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct sbrDecoderOwner {
    std::unique_ptr<CSbrDecoder> owned = createSbrDecoder(SBR_CORE_RATE, SBR_CORE_FRAME, initSbrConfig(0));
    CSbrDecoder* decoder = owned.get();
};

TEST(SbrDecoder, creation) {
    const struct {
        int32_t coreRate;
        int32_t mode;
        bool created;
    } cases[] = {{22050, 0, true}, {8000, 0, true}, {24000, 0, true}, {7999, 0, false}, {24001, 0, false}, {44100, 0, false}};
    for (const auto& c : cases) {
        const std::unique_ptr<CSbrDecoder> decoder = createSbrDecoder(c.coreRate, SBR_CORE_FRAME, initSbrConfig(c.mode));
        EXPECT_EQ(decoder != nullptr, c.created) << c.coreRate;
    }

    sbrDecoderOwner owner;
    ASSERT_NE(owner.decoder, nullptr);
    EXPECT_EQ(sbrRateFactor(owner.decoder), 2.0f);
    const struct {
        int32_t channelMode, channels, outputs;
    } outputs[] = {{SBR_MODE_MONO, 2, 1}, {SBR_MODE_STEREO, 1, 2}, {SBR_MODE_PARAMETRIC, 1, 2}, {0, 1, 1}, {0, 2, 2}};
    for (const auto& o : outputs) {
        owner.decoder->channels[0].frame.header.channelMode = o.channelMode;
        EXPECT_EQ(sbrOutputChannels(owner.decoder, o.channels), o.outputs) << o.channelMode;
    }
    owner.decoder->channels[0].frame.header.upsampling = 0;
    EXPECT_EQ(sbrRateFactor(owner.decoder), 1.0f);
    owner.decoder->channels[0].frame.header.upsampling = 2;
    EXPECT_EQ(sbrRateFactor(owner.decoder), -1.0f);
}

TEST(SbrDecoder, codedBandLimit) {
    SbrFrequencyTables withKx14;
    withKx14.kx = 14;
    withKx14.lowBands = 5;
    const int32_t low14[] = {14, 16, 18, 20, 24, 30};
    std::copy(std::begin(low14), std::end(low14), withKx14.low);
    SbrFrequencyTables withBorders;
    withBorders.kx = 12;
    withBorders.lowBands = 4;
    const int32_t low12[] = {12, 18, 22, 26, 32};
    std::copy(std::begin(low12), std::end(low12), withBorders.low);
    const struct {
        const SbrFrequencyTables& tables;
        int32_t lines, limit;
    } cases[] = {
        {withKx14, 0, 14},     // no enhancement: k_x
        {withKx14, 300, 14},   // 9 bands, below k_x
        {withBorders, 640, 18},  // 20 bands: the border below
        {withBorders, 704, 22},  // 22 bands: on a border
        {withBorders, 1024, 32},  // above the top border: the top
    };
    for (const auto& c : cases) EXPECT_EQ(sbrCodedBandLimit(c.tables, c.lines, SBR_CORE_FRAME), c.limit) << c.lines;
}

// A payload without a header for a channel that never had one cannot be read: the frame
// finishes with SBR off and reports 13, which the engine turns into a muted frame. Once
// the first frame has run, the same payload only switches SBR off.
TEST(SbrDecoder, aPayloadBeforeAnyHeaderFailsTheFrame) {
    sbrDecoderOwner owner;
    // Extension type 13, then a header flag of 0 and nothing readable after it.
    const std::vector<uint8_t> bytes = {0xD0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    auto reader = std::make_unique<CBufferBitReader>();
    auto list = std::make_unique<CSbrPayloadList>();
    auto empty = std::make_unique<CSbrPayloadList>();
    std::vector<float> pcm(4096, 0.0f);
    auto collect = [&] {
        reader->reset();
        int32_t remaining = static_cast<int32_t>(bytes.size());
        reader->feed(bytes.data(), remaining, &remaining);
        list->init(reader.get(), 0);
        list->startFrame();
        list->setElementType(SBR_ELEMENT_SCE);
        ASSERT_TRUE(list->addSbrPayload(static_cast<int32_t>(reader->readBits(4))));
    };
    empty->init(reader.get(), 1);
    empty->startFrame();
    collect();
    EXPECT_EQ(applySbr(owner.decoder, *list, *empty, pcm.data(), 1, 0, false, false), SBR_PARSE_NO_CHANNEL);
    EXPECT_EQ(owner.decoder->channels[0].headerState, SBR_HEADER_PREVIOUS);
    collect();
    EXPECT_EQ(applySbr(owner.decoder, *list, *empty, pcm.data(), 1, 0, false, false), 0);
}

}  // namespace
