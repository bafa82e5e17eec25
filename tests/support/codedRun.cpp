// Frames of the real encoder for the decoder's tests; see the header.
#include "codedRun.h"

#include "ruqcEncCall.h"

#include <algorithm>

// Feeds the PCM to one encoder handle block by block and collects both streams' bytes for each
// block, in order. An encoder that does not open gives an empty result, and a byte count below
// zero gives an empty stream entry.
std::vector<codedBlock> codedRun(const codedLayout& layout, const std::vector<int16_t>& pcm) {
    int32_t bytes[2] = {layout.coreBytes, layout.enhancedBytes};
    int32_t modes[2] = {layout.coreMode, layout.enhancedMode};
    float bandwidth = 0.0f;
    int32_t delay = 0;
    ruqcEncHandle handle(ruqcEncOpen(bytes, bytes, modes, &bandwidth, 0, 0, &delay));
    std::vector<codedBlock> blocks;
    if (!handle) return blocks;
    encodeCall call;
    std::vector<int16_t> block(4096);
    // Only full blocks are encoded: 10000 values make two blocks and the last 1808 are dropped.
    for (size_t at = 0; at + block.size() <= pcm.size(); at += block.size()) {
        block.assign(pcm.begin() + static_cast<std::ptrdiff_t>(at),
                     pcm.begin() + static_cast<std::ptrdiff_t>(at + block.size()));
        call.encode(handle.get(), block.data(), 2048);
        codedBlock coded;
        for (int32_t s = 0; s < 2; ++s)
            coded.stream[s].assign(call.frames[s].begin(), call.frames[s].begin() + std::max(call.bytes[s], 0));
        blocks.push_back(std::move(coded));
    }
    return blocks;
}
