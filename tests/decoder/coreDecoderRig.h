// The decoder's core path as the engine will own it, for tests, the fuzz target and the
// benchmark: two stream readers, the ICS records of both streams and the four elements,
// with the stream mode choosing the elements.
#pragma once

#include "decoder/bufferBitReader.h"
#include "decoder/channelElement.h"
#include "decoder/icsInfo.h"

#include <cstdint>
#include <vector>

struct coreDecoderRig {
    // Element channels of the stream modes 0-8: core, enhancement (0 none).
    static constexpr int32_t CORE_CHANNELS[9] = {1, 1, 2, 1, 1, 1, 1, 2, 2};
    static constexpr int32_t ENHANCED_CHANNELS[9] = {0, 0, 0, 1, 1, 2, 2, 2, 0};
    static constexpr int32_t RATE_22050 = 7;

    CBufferBitReader streams[2];
    CCoreIcsInfo coreIcs;
    CEnhIcsInfo enhancedIcs{coreIcs};
    CSingleChannelElement single1{streams[0], coreIcs, 0};
    CChannelPairElement pair1{streams[0], coreIcs, 0};
    CSingleChannelElement single2{streams[1], enhancedIcs, 1};
    CChannelPairElement pair2{streams[1], enhancedIcs, 1};
    DecoderFormat format;
    int32_t mode = 0;

    explicit coreDecoderRig(int32_t streamMode = 0, int32_t rateIndex = RATE_22050) {
        format.samplingFrequencyIndex = rateIndex;
        setMode(streamMode);
    }
    void setMode(int32_t streamMode) {
        mode = streamMode;
        format.coreChannels = CORE_CHANNELS[mode];
        format.enhancedChannels = ENHANCED_CHANNELS[mode];
    }
    bool monoCoreStereo() const { return format.coreChannels == 1 && format.enhancedChannels == 2; }
    CChannelElement& core() { return format.coreChannels == 2 ? static_cast<CChannelElement&>(pair1) : single1; }
    CChannelElement& enhancement() {
        return format.enhancedChannels == 2 ? static_cast<CChannelElement&>(pair2) : single2;
    }
    void feed(int32_t stream, const uint8_t* bytes, int32_t length) {
        streams[stream].reset();
        int32_t remaining = length;
        streams[stream].feed(bytes, length, &remaining);
    }
    void feed(int32_t stream, const std::vector<uint8_t>& bytes) {
        feed(stream, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    int32_t bitsRead(int32_t stream, int32_t fedBytes) const { return 8 * fedBytes - streams[stream].bitsAvailable(); }
    // Decodes and finishes the elements of the mode; out[c] the finished channel streams.
    void decodeFrame(bool withEnhancement, CChannelStream* out[2]) {
        core().decode(format);
        if (withEnhancement) enhancement().decode(format);
        core().finish(withEnhancement, out, false);
        if (withEnhancement) enhancement().finish(true, out, monoCoreStereo());
    }
};
