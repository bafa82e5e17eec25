// The psychoacoustic model's input: a frame's samples into each channel's delay line,
// with a channel pair narrowed by the stereo pre-processing where it has a state.
#pragma once

#include "encoder/psy/psyModel.h"
#include "encoder/interface/ruqcEncLayout.h"
#include "encoder/sbr/sbrPayloadInfo.h"
#include "encoder/psy/stereoPre.h"

#include <cstdint>

// samples holds bufferChannels interleaved channels, sampleCount values in all; each
// element of the layout takes its channels from it. pre may be null; payloads holds one
// record per element (null entries allowed) and receives the pair's weight W. Returns 0.
int32_t psyInputStage(const float* samples, int32_t sampleCount, int32_t bufferChannels, psyModel* model,
                      const stereoPre* pre, const ruqcEncLayout& layout, sbrPayloadInfo* const* payloads);
