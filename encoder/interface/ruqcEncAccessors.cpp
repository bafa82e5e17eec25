// The instance's accessors: its records in and out (each setter rebuilds every stage), the
// SBR settings, and what the core and the frame being gathered report.
#include "encoder/interface/ruqcEncoder.h"

#include "encoder/bitstream/latmWriter.h"

#include <algorithm>
#include <cmath>

// Reads and replaces the instance's settings and reports on its state. The getters copy a record
// out; the setters store the new values first and then call ruqcEncBuildStages, which receives
// only the instance and so has to find them there. Since one setter's rebuild covers all stages,
// anything derived from the settings should be read after the last of them.
int32_t ruqcEncGetTransport(const ruqcEncoder* enc, ruqcEncTransport* out) {
    if (!enc || !out) return 0;
    *out = enc->transport;
    return 1;
}

int32_t ruqcEncSetTransport(ruqcEncoder* enc, const ruqcEncTransport* transport) {
    if (!enc || !transport) return 0;
    enc->transport = *transport;
    // Syntax 3 overrides the caller's choice here, so a later ruqcEncGetTransport can return a
    // different value from the one set.
    if (enc->transport.syntax == 3) enc->transport.latmConfigOutOfBand = 0;
    return ruqcEncBuildStages(enc);
}

int32_t ruqcEncGetBandwidth(const ruqcEncoder* enc, ruqcEncBandwidth* out) {
    if (!enc || !out) return 0;
    *out = enc->bandwidth;
    return 1;
}

int32_t ruqcEncSetBandwidth(ruqcEncoder* enc, const ruqcEncBandwidth* bandwidth) {
    if (!enc || !bandwidth || bandwidth->toolMode > 2) return 0;
    enc->bandwidth = *bandwidth;
    // Half the sample rate is the highest frequency the signal can hold: at 44100 Hz a request of
    // 30000 becomes 22050. std::clamp would let a NaN through, hence the test before it.
    const float half = static_cast<float>(enc->config.sampleRate) * 0.5f;
    // A request that is not a number asks for nothing, as 0 does.
    const float requested = std::isnan(bandwidth->requestedBandwidth) ? 0.0f : bandwidth->requestedBandwidth;
    enc->bandwidth.requestedBandwidth = std::clamp(requested, 0.0f, half);
    return ruqcEncBuildStages(enc);
}

int32_t ruqcEncGetConfig(const ruqcEncoder* enc, ruqcEncConfig* out) {
    if (!enc || !out) return 0;
    *out = enc->config;
    return 1;
}

const std::unique_ptr<sbrConfig>* ruqcEncSetSbrConfigs(ruqcEncoder* enc, const sbrConfig* first,
                                                       const sbrConfig* second, int32_t sbr) {
    if (!enc) return nullptr;
    const sbrConfig* given[LAYOUT_MAX_ELEMENTS] = {first, second};
    for (int32_t e = 0; e < LAYOUT_MAX_ELEMENTS; ++e) {
        // Only elements that exist and were given a record are changed; a null argument leaves its
        // element's settings alone.
        if (!enc->sbr[e] || !given[e]) continue;
        *enc->sbrConfigs[e] = *given[e];
        if (given[e]->coreFlag) enc->bandwidth.requestedBandwidth = 0.0f;
    }
    // Set before the rebuild, so that the stages are built for the new mode.
    enc->config.codingMode = sbr != 0 ? 1 : 2;
    return ruqcEncBuildStages(enc) ? enc->sbrConfigs : nullptr;
}

int32_t ruqcEncCountSbrElements(const ruqcEncoder* enc) {
    // Stops at the first empty slot, so elements count only when they fill the array from index 0.
    int32_t count = 0;
    while (enc && count < LAYOUT_MAX_ELEMENTS && enc->sbr[count]) ++count;
    return count;
}

void ruqcEncGetRateValues(const ruqcEncoder* enc, float out[2]) {
    for (int32_t s = 0; s < 2; ++s)
        out[s] = enc && enc->core && enc->core->rate[s] ? enc->core->rate[s]->reservoirFactorCap : 0.0f;
}

int32_t ruqcEncGetStreamConfig(const ruqcEncoder* enc, int32_t stream, uint8_t* output, int32_t* bits) {
    if (!enc || !enc->core || (stream != 0 && stream != 1) || !bits) return 0;
    // latmGetConfig signals success with a null result, which becomes 1 here.
    return latmGetConfig(enc->core->latm.get(), output, bits, 0) == nullptr ? 1 : 0;
}

int32_t ruqcEncGetInputNeeded(const ruqcEncoder* enc) {
    if (!enc || !enc->built) return 0;
    // Picks the first buffer that incoming samples reach, in the same order as ruqcEncProcess.
    const ruqcEncRateStage& gatherer = enc->inputConverter.inUse ? enc->inputConverter : enc->sbrDownsampler;
    int32_t lacking = 0;
    int32_t channels = enc->frameBuffer.channels;
    if (gatherer.inUse) {
        lacking = gatherer.capacity - gatherer.fill;
        channels = gatherer.channels;
    } else {
        // The frame buffer's capacity is per channel, while a rate stage's already covers all
        // channels.
        lacking = enc->frameBuffer.channels * enc->frameBuffer.capacity - enc->frameBuffer.fill;
    }
    constexpr int32_t BYTES_PER_SAMPLE = 2;
    // Converts buffer samples to bytes of caller PCM. With 1536 samples lacking in a mono buffer
    // and stereo input, that is 1536 / 1 x 2 x 2 = 6144 bytes.
    return lacking / channels * static_cast<int32_t>(enc->inputChannels) * BYTES_PER_SAMPLE;
}
