// An SBR element encoder of the default 44100 Hz set-up for tests and benchmarks, with
// payload buffers, and the payload bits read back one per entry.
#pragma once

#include "encoder/sbr/sbrEncoder.h"

#include <cstdint>
#include <vector>

struct sbrRig {
    std::unique_ptr<sbrEncoder> enc;
    sbrPayloadInfo payload{};
    bitBufOwner core;
    bitBufOwner enhanced;
    const errorDescriptor* result = nullptr;
    // channels 1 or 2; stereoMode as configured; split: the balance channel in the enhanced stream.
    sbrRig(int32_t channels, int32_t stereoMode, int32_t split = 0, int32_t ampRes = -1);
    sbrRig(const sbrRig&) = delete;
    sbrRig& operator=(const sbrRig&) = delete;
};

sbrConfig sbrRigConfig(int32_t channels, int32_t stereoMode);
// Every bit written to a buffer and not yet read, one per entry; the buffer is read empty.
std::vector<uint8_t> drainBits(bitBuf* buffer);
