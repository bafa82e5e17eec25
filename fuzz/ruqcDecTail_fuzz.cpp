// The monitor decoder on frames that are valid up to a point and hostile after it: the real
// encoder writes a run of frames of a two-tone signal in each stream layout the glue opens,
// once; the input picks the layout, the frame, the stream and the bit at which the frame
// turns into the input's own bytes, and its new length. The frames before it and after it
// are the encoder's (two before it, two after it), so the decoder meets the hostile tail
// with its state warm and must come back. Every result must be one the interface documents.
#include "codedRun.h"
#include "decoder/ruqcDec.h"
#include "ruqcEncCall.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr int32_t STATUS_FLAGS = 0x400 | 0x800 | 0x1000;
constexpr int BLOCKS = 8;

bool documented(int32_t result) {
    if (result < 0 || (result & ~(STATUS_FLAGS | 0x1F)) != 0) return false;
    const int32_t base = result & 0x1F;
    return base == 0 || base == 1 || base == 2 || base == 4 || base == 8 || base == 16 || base == 17;
}

// The frames of both streams, block by block, of one layout.
struct codedFrames {
    bool twoStreams = false;
    std::vector<std::vector<uint8_t>> stream[2];
};

codedFrames encodeLayout(const codedLayout& layout) {
    codedFrames frames;
    frames.twoStreams = layout.enhancedBytes != 0;
    const ruqcEncHandle encoder(
        openGlueLayout({layout.coreBytes, layout.enhancedBytes, layout.coreMode, layout.enhancedMode}));
    if (!encoder) std::abort();
    std::vector<int16_t> pcm(2 * RUQC_DEC_SAMPLES_PER_CHANNEL);
    size_t n = 0;
    for (int block = 0; block < BLOCKS; ++block) {
        for (size_t i = 0; i < pcm.size() / 2; ++i, ++n) {
            const double t = static_cast<double>(n) / 44100.0;
            pcm[2 * i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * t));
            pcm[2 * i + 1] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 3100.0 * t));
        }
        encodeCall call;
        if (call.encode(encoder.get(), pcm.data(), RUQC_DEC_SAMPLES_PER_CHANNEL) != 1) std::abort();
        for (int s = 0; s < 2; ++s) {
            const auto& bytes = call.frames[s];
            frames.stream[s].emplace_back(bytes.begin(), bytes.begin() + call.bytes[s]);
        }
    }
    return frames;
}

std::vector<codedFrames> encodeAll() {
    std::vector<codedFrames> all;
    for (const codedLayout& layout : codedLayouts) {
        if (codedByTheGlue(layout)) all.push_back(encodeLayout(layout));
    }
    return all;
}

// The first `keep` bits of the frame, then the tail's bits, cut to `length` bytes.
std::vector<uint8_t> cutFrame(const std::vector<uint8_t>& frame, size_t keep, const uint8_t* tail, size_t tailBytes,
                              size_t length) {
    std::vector<uint8_t> out(length, 0);
    for (size_t bit = 0; bit < 8 * length; ++bit) {
        uint8_t value = 0;
        if (bit < keep) {
            value = static_cast<uint8_t>(frame[bit / 8] >> (7 - bit % 8) & 1);
        } else if ((bit - keep) / 8 < tailBytes) {
            value = static_cast<uint8_t>(tail[(bit - keep) / 8] >> (7 - (bit - keep) % 8) & 1);
        }
        out[bit / 8] = static_cast<uint8_t>(out[bit / 8] | value << (7 - bit % 8));
    }
    return out;
}

}  // namespace

// Input: layout, frame, stream, the cut's bit (2 bytes, big-endian, modulo the frame's
// bits), the new length's change (-128..127 bytes), then the tail.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<codedFrames> all = encodeAll();
    if (size < 6) return 0;
    const codedFrames& frames = all[data[0] % all.size()];
    const size_t hostile = data[1] % BLOCKS;
    const int stream = frames.twoStreams ? data[2] & 1 : 0;
    const std::vector<uint8_t>& valid = frames.stream[stream][hostile];
    const size_t keep = (size_t{data[3]} << 8 | data[4]) % (8 * valid.size() + 1);
    const long length = static_cast<long>(valid.size()) + static_cast<int8_t>(data[5]);
    const std::vector<uint8_t> cut =
        cutFrame(valid, keep, data + 6, size - 6, static_cast<size_t>(std::max(0L, std::min(length, 65535L))));

    ruqcDec_t* decoder = ruqcDecOpen(1, 1, 0, 5);
    if (!decoder) std::abort();
    std::vector<int16_t> out(RUQC_DEC_OUT_SAMPLES);
    const size_t first = hostile < 2 ? 0 : hostile - 2;
    for (size_t block = first; block < BLOCKS && block <= hostile + 2; ++block) {
        const std::vector<uint8_t>* f[2] = {&frames.stream[0][block], &frames.stream[1][block]};
        if (block == hostile) f[stream] = &cut;
        const int32_t result = ruqcDecDecode(decoder, f[0]->data(), static_cast<uint16_t>(f[0]->size()), 1,
                                             f[1]->data(), static_cast<uint16_t>(f[1]->size()),
                                             frames.twoStreams ? 1 : 0, out.data());
        if (!documented(result)) std::abort();
    }
    if (ruqcDecClose(&decoder) != RUQC_DEC_OK) std::abort();
    return 0;
}
