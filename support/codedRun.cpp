// Frames of the real encoder for the decoder's tests; see the header.
#include "codedRun.h"

#include "ruqcEncCall.h"

#include "decoder/interface/ruqcDec.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// ruqcDecClose takes the address of the pointer, so it is given the parameter, a local copy.
struct decoderCloser {
    void operator()(ruqcDec_t* decoder) const { ruqcDecClose(&decoder); }
};

// Opens as the glue does: the budgets in both size arrays, no options.
ruqcEnc_t* openCoded(const codedLayout& layout, float* bandwidth) {
    int32_t bytes[2] = {layout.coreBytes, layout.enhancedBytes};
    int32_t modes[2] = {layout.coreMode, layout.enhancedMode};
    int32_t delay = 0;
    return ruqcEncOpen(bytes, bytes, modes, bandwidth, 0, 0, &delay);
}

}  // namespace

// Opens an encoder just to question it. The bandwidth is filled in by the open call, so it may be
// read only after the handle is made; without a crossover both values are 0.
codedSbrBand codedSbrBandOf(const codedLayout& layout) {
    float bandwidth = 0.0f;
    const ruqcEncHandle handle(openCoded(layout, &bandwidth));
    double crossover = 0.0;
    if (!ruqcEncGetSbrCrossover(handle.get(), &crossover)) return {0.0, 0.0};
    return {crossover, bandwidth};
}

double codedDelayOf(const codedLayout& layout) {
    float bandwidth = 0.0f;
    const ruqcEncHandle handle(openCoded(layout, &bandwidth));
    // Starts as NaN, so a delay that the call does not write cannot pass for a real one.
    double delay = std::nan("");
    ruqcEncGetExactDelay(handle.get(), &delay);
    return delay;
}

std::vector<codedBlock> codedRun(const codedLayout& layout, const std::vector<int16_t>& pcm) {
    float bandwidth = 0.0f;
    const ruqcEncHandle handle(openCoded(layout, &bandwidth));
    std::vector<codedBlock> blocks;
    if (!handle) return blocks;
    encodeCall call;
    std::vector<int16_t> block(4096);
    // Only whole blocks of 4096 values are encoded and the rest is dropped: 10000 values give two
    // blocks and leave 1808 unused. One encoder serves them all, so its state carries over from
    // block to block.
    for (size_t at = 0; at + block.size() <= pcm.size(); at += block.size()) {
        block.assign(pcm.begin() + static_cast<std::ptrdiff_t>(at),
                     pcm.begin() + static_cast<std::ptrdiff_t>(at + block.size()));
        call.encode(handle.get(), block.data(), 2048);
        codedBlock coded;
        // A negative byte count becomes an empty stream instead of a range that ends before it
        // begins.
        for (int32_t s = 0; s < 2; ++s)
            coded.stream[s].assign(call.frames[s].begin(), call.frames[s].begin() + std::max(call.bytes[s], 0));
        blocks.push_back(std::move(coded));
    }
    return blocks;
}

codedDecoding codedDecode(const std::vector<codedBlock>& blocks) {
    const std::unique_ptr<ruqcDec_t, decoderCloser> decoder(ruqcDecOpen(1, 1, 0, 5));
    std::vector<int16_t> out(RUQC_DEC_OUT_SAMPLES);
    codedDecoding decoding;
    for (size_t b = 0; b < blocks.size(); ++b) {
        const codedBlock& c = blocks[b];
        const int32_t status =
            ruqcDecDecode(decoder.get(), c.stream[0].data(), static_cast<uint16_t>(c.stream[0].size()), 1,
                          c.stream[1].data(), static_cast<uint16_t>(c.stream[1].size()), 1, out.data());
        // The status of the first block is not counted, though its output is kept like the others.
        if (b > 0 && status != RUQC_DEC_OK) ++decoding.unclean;
        // The output is not interleaved: the left channel fills the first part and the right the
        // remainder. Both are appended whatever the status, so positions in the output stay in
        // step with the blocks.
        const auto half = out.begin() + RUQC_DEC_SAMPLES_PER_CHANNEL;
        decoding.output.left.insert(decoding.output.left.end(), out.begin(), half);
        decoding.output.right.insert(decoding.output.right.end(), half, out.end());
    }
    return decoding;
}
