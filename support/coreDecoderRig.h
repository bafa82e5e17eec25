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
    static constexpr int32_t RATE_22050 = 7;

    // Element channels of a stream mode 0-8: the core's, the enhancement's (0 none).
    struct modeChannels {
        int32_t core;
        int32_t enhanced;
    };
    static modeChannels channelsOfMode(int32_t mode) {
        static constexpr modeChannels table[9] = {{1, 0}, {1, 0}, {2, 0}, {1, 1}, {1, 1}, {1, 2}, {1, 2}, {2, 2}, {2, 0}};
        return table[mode];
    }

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
        format.coreChannels = channelsOfMode(mode).core;
        format.enhancedChannels = channelsOfMode(mode).enhanced;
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
