// The monitor decoder's function interface against arbitrary frames: the input is cut into
// several frames of two streams with their enable flags, all fed to one decoder. Nothing
// may escape the C functions and every result must be one the interface documents. (A
// result of 4 is also the status of a concealment that has muted the core while the SBR
// stage still fades out its high band, so it does not mean silence.) An input holds at most
// four frames: every frame that reaches SBR runs its filter banks in full, some ten
// milliseconds under the sanitizers and coverage, so that longer inputs only slow the search.
#include "decoder/ruqcDec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Input layout, repeated: length of stream 1 (2 bytes, big-endian), length of stream 2
// (2 bytes), a flag byte (bits 0-1 enable 1, bits 2-3 enable 2: 1, 0, '0' or 1), then the
// two streams' bytes; lengths are cut to what is left.
constexpr char enableOf[4] = {1, 0, '0', 1};
constexpr int maxFrames = 4;
constexpr int32_t STATUS_FLAGS = 0x400 | 0x800 | 0x1000;

bool documented(int32_t result) {
    if (result < 0 || (result & ~(STATUS_FLAGS | 0x1F)) != 0) return false;
    const int32_t base = result & 0x1F;
    return base == 0 || base == 1 || base == 2 || base == 4 || base == 8 || base == 16 || base == 17;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ruqcDec_t* decoder = ruqcDecOpen(1, 1, 0, 5);
    if (!decoder) std::abort();
    std::vector<int16_t> out(RUQC_DEC_OUT_SAMPLES);
    size_t at = 0;
    for (int frames = 0; frames < maxFrames && at + 5 <= size; ++frames) {
        size_t lengths[2] = {static_cast<size_t>(data[at] << 8 | data[at + 1]),
                             static_cast<size_t>(data[at + 2] << 8 | data[at + 3])};
        const uint8_t flags = data[at + 4];
        at += 5;
        const uint8_t* streams[2] = {};
        for (size_t& length : lengths) {
            if (length > size - at) length = size - at;
            streams[&length - lengths] = data + at;
            at += length;
        }
        const int32_t result = ruqcDecDecode(decoder, streams[0], static_cast<uint16_t>(lengths[0]), enableOf[flags & 3],
                                             streams[1], static_cast<uint16_t>(lengths[1]), enableOf[(flags >> 2) & 3],
                                             out.data());
        if (!documented(result)) std::abort();
    }
    if (ruqcDecClose(&decoder) != RUQC_DEC_OK) std::abort();
    return 0;
}
