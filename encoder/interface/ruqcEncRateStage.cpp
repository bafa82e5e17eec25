// The instance's converter stages: a converter with the input block it gathers.
#include "encoder/interface/ruqcEncoder.h"
#include "encoder/base/sbrStageAlloc.h"
#include "encoder/resample/sampleRateConverter.h"

#include <algorithm>

namespace {
constexpr float TRANSITION_FACTOR = 0.1f;
}  // namespace

// The stage's capacity comes from the input block the converter asks for, so the converter has to
// exist before the buffer is allocated.
int32_t ruqcEncRateStageCreate(ruqcEncRateStage* stage, int32_t channels, int32_t outBlock, int32_t inRate,
                               int32_t outRate, float cutoff) {
    // Starting from an empty record drops an earlier converter and clears fill, so no samples
    // gathered for the former rates reach the new one.
    ruqcEncRateStageRelease(stage);
    if (resamplerCreate(&stage->converter, channels, RESAMPLER_FIXED_OUTPUT, outBlock, inRate, outRate, cutoff,
                        TRANSITION_FACTOR, 0) != 0)
        return 0;
    stage->capacity = stage->converter->inBlock;
    stage->input = zeroedArray<float>(stage->capacity);
    if (!stage->input) {
        ruqcEncRateStageRelease(stage);
        return 0;
    }
    stage->channels = channels;
    stage->gain = 1.0f;
    stage->inUse = 1;
    return 1;
}

void ruqcEncRateStageRun(ruqcEncRateStage* stage, float* output) {
    uint32_t in = static_cast<uint32_t>(stage->fill);
    uint32_t out = 0;
    // `in` goes in as the samples offered and comes back as those taken.
    resamplerRun(stage->converter.get(), stage->input.get(), output, &in, &out);
    stage->produced = static_cast<int32_t>(out);
    // What the converter left waits at the start for the next block.
    std::copy(stage->input.get() + in, stage->input.get() + stage->fill, stage->input.get());
    // With 1000 samples gathered and 900 taken, 100 move to the front and fill becomes 100.
    stage->fill -= static_cast<int32_t>(in);
}

int32_t ruqcEncRateStageDelay(const ruqcEncRateStage* stage) { return stage->converter ? stage->converter->delay : 0; }

// Assigning a fresh record frees both owned blocks, so releasing twice does no harm.
void ruqcEncRateStageRelease(ruqcEncRateStage* stage) { *stage = ruqcEncRateStage{}; }
