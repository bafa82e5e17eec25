// One encoder handle and the buffers of its encode calls, as tests drive the encoder
// interface: two 8192-byte frame buffers, the byte counts and the statistics words.
#pragma once

#include "encoder/ruqcEnc.h"
#include "encoder/ruqcEncoder.h"

#include <cstdint>
#include <memory>
#include <vector>

struct ruqcEncHandleCloser {
    void operator()(ruqcEnc_t* handle) const { ruqcEncClose(handle); }
};
using ruqcEncHandle = std::unique_ptr<ruqcEnc_t, ruqcEncHandleCloser>;

// Stream budgets in bytes and channel modes as the core's glue opens the encoder.
struct glueLayout {
    int32_t core, enhanced, coreMode, enhancedMode;
};

// Opens as the glue does: the budgets in both size arrays, no options.
inline ruqcEnc_t* openGlueLayout(const glueLayout& l) {
    int32_t bytes[2] = {l.core, l.enhanced};
    int32_t modes[2] = {l.coreMode, l.enhancedMode};
    float bandwidth = 0.0f;
    int32_t delay = 0;
    return ruqcEncOpen(bytes, bytes, modes, &bandwidth, 0, 0, &delay);
}

struct encodeCall {
    std::vector<uint8_t> frames[2] = {std::vector<uint8_t>(8192), std::vector<uint8_t>(8192)};
    uint8_t* buffers[2] = {frames[0].data(), frames[1].data()};
    int32_t capacity[2] = {8192, 8192};
    int32_t bytes[2] = {-1, -1};
    int32_t zeros[2] = {};
    int32_t out[3][2] = {};

    int32_t encode(ruqcEnc_t* handle, int16_t* pcm, int32_t perChannel) {
        return ruqcEncEncode(handle, pcm, perChannel, buffers, capacity, bytes, zeros, zeros, out[0], out[1], out[2]);
    }
    int32_t process(ruqcEncoder* enc, const int16_t* pcm, uint32_t count, uint32_t* consumed) {
        return ruqcEncProcess(enc, pcm, count, consumed, buffers, capacity, bytes, zeros, zeros, out[0], out[1], 0,
                              out[2]);
    }
};
