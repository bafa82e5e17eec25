// Feeds a frame into the psychoacoustic model's delay lines.
#include "encoder/psy/psyInputStage.h"

#include <algorithm>

int32_t psyInputStage(const float* samples, int32_t sampleCount, int32_t bufferChannels, psyModel* model,
                      const stereoPre* pre, const ruqcEncLayout& layout, sbrPayloadInfo* const* payloads) {
    const int32_t stride = std::max(bufferChannels, int32_t{1});
    const int32_t count = std::min(sampleCount / stride, PSY_DELAY_LENGTH - PSY_DELAY_NEWEST);
    for (int32_t e = 0; e < layout.elementCount; ++e) {
        const ruqcEncElement& element = layout.element[e];
        const int32_t channelIndex[2] = {element.firstChannel, element.secondChannel};
        const int32_t channels = element.channels == 2 ? 2 : 1;
        float* line[2] = {};
        for (int32_t c = 0; c < channels; ++c) {
            line[c] = model->channel[channelIndex[c]]->delayLine + PSY_DELAY_NEWEST;
            const float* from = samples + channelIndex[c];
            for (int32_t i = 0; i < count; ++i) line[c][i] = from[i * stride];
        }
        // The mix is the same sample by sample whether it runs before or after the copy;
        // running it on the delay lines leaves the caller's frame untouched.
        stereoPreElement* state = pre != nullptr ? pre->element[e].get() : nullptr;
        if (channels == 2 && state != nullptr && state->active != 0) {
            float weight = 1.0f;
            stereoPreProcess(line[0], line[1], 1, pre, state, count, &weight);
            if (payloads != nullptr && payloads[e] != nullptr) payloads[e]->stereoWeight = weight;
        }
    }
    return 0;
}
