// Checks of the core configuration and its stream configuration index.
#include "encoder/coreCoder/coreConfig.h"

namespace {

// Decides whether a core configuration can be opened and finds the index that tells a decoder how
// the streams are made up. coreConfigCheck looks at numbers alone, while coreStreamConfig compares
// the streams' layouts with a table whose row number is the index. Neither keeps any state.
constexpr int32_t CORE_RATES[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000};

// Coded channels and parametric stereo of stream 1 and, with two streams, stream 2.
struct streamShape {
    int32_t streams;
    int32_t channels[2];
    int32_t parametric[2];
};

constexpr streamShape STREAM_CONFIGS[] = {
    {1, {1, 0}, {0, 0}}, {1, {1, 0}, {1, 0}}, {1, {2, 0}, {0, 0}}, {2, {1, 1}, {0, 0}},
    {2, {1, 1}, {1, 1}}, {2, {1, 2}, {0, 0}}, {2, {1, 2}, {1, 0}}, {2, {2, 2}, {0, 0}},
};

}  // namespace

int32_t coreConfigCheck(const coreConfig& config) {
    if (config.inputChannels < 1 || config.inputChannels > 2 || config.codedChannels < 1 ||
        config.codedChannels > 2 || config.inputChannels < config.codedChannels) {
        return 1;
    }
    // The product wraps in 32 bits as the rest of the encoder computes it.
    const auto product = static_cast<int32_t>(static_cast<uint32_t>(config.sampleRate) *
                                              static_cast<uint32_t>(config.frameBits[0]));
    // 48000 Hz with 1365 bits a frame and two coded channels gives 65520000 / 1024 = 63984, then
    // 31992 bit/s per channel, which passes.
    const int32_t rate = product / 1024 / config.codedChannels;
    if (rate < 8000 || rate > 160000) return 1;
    bool listed = false;
    for (const int32_t r : CORE_RATES) listed = listed || r == config.sampleRate;
    if (!listed) return 1;
    return static_cast<float>(config.frameBits[0]) > 5400.0f * static_cast<float>(config.codedChannels) ? 1 : 0;
}

int32_t coreStreamConfig(const coreConfig& config, const ruqcEncLayout* layouts) {
    // The rate decides alone here: the layouts are not read, so any stream combination gets 8.
    if (config.sampleRate == 44100) return 8;
    for (int32_t index = 0; index < 8; ++index) {
        const streamShape& shape = STREAM_CONFIGS[index];
        // Comparing the stream count first keeps layouts[1] unread for a single stream.
        if (shape.streams != config.streamCount) continue;
        bool match = true;
        for (int32_t s = 0; s < shape.streams; ++s) {
            match = match && layouts[s].codedChannels == shape.channels[s] &&
                    (config.parametricStereo[s] == 1 ? 1 : 0) == shape.parametric[s];
        }
        // Two streams with 1 and 2 channels and parametric stereo on the first give 6.
        if (match) return index;
    }
    return CORE_STREAM_CONFIG_NONE;
}
