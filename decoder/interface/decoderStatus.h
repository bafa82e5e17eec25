// The status record of the monitor decoder: a copy of format words 16..23 after every
// decoded frame, and the current status text.
#pragma once

#include <cstdint>

struct DecoderStatus {
    int32_t sampleRate = 0;
    int32_t profile = 3;
    int32_t bitRate = 0;
    int32_t transportKind = 0;
    int32_t reserved = 0;
    int32_t outputRate = 0;
    int32_t samplesPerChannel = 0;
    int32_t outputChannels = 0;
    const char* text = nullptr;
};
