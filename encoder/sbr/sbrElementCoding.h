// The coding half of one SBR element's frame: envelope estimation, the stereo coding
// decision, noise-floor quantisation, envelope and noise coding, the bias counters and the
// payload. Runs after the grids and the tonality stages of the frame.
#pragma once

#include <cstdint>

struct sbrEncoder;
struct sbrPayloadInfo;

// stereoMode: the mode this frame is coded in. Without a payload nothing is written.
void sbrCodeElement(sbrEncoder* encoder, sbrPayloadInfo* payload, int32_t stereoMode);
