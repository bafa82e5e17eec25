// Bits of an element's SBR extension in each stream.
#include "encoder/bitstream/coreSbrFrame.h"

namespace {

// The 4-bit extension type, and a 10-bit check word behind it when the payload has one.
int32_t extensionBits(int32_t crcFlag) { return crcFlag != 0 ? 14 : 4; }

void store(sbrFrame* frame, int32_t bits) {
    if (frame == nullptr) return;
    *frame = sbrFrame{bits, 0, bits, {0, 0, 0}};
}

}  // namespace

void sbrFrameBits(sbrFrame* core, sbrFrame* enhanced, const sbrPayloadInfo* payload, int32_t* coreBits,
                  int32_t* enhancedBits) {
    *coreBits = 0;
    *enhancedBits = 0;
    if (payload == nullptr) return;
    *coreBits = payload->headerBits + payload->dataBitsCore + extensionBits(payload->crcFlagCore);
    *enhancedBits = payload->dataBitsEnhanced;
    if (*enhancedBits > 0) *enhancedBits += extensionBits(payload->crcFlagEnhanced);
    store(core, *coreBits);
    store(enhanced, *enhancedBits);
}
