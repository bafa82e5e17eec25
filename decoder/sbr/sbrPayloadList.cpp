// Collecting a stream's SBR payload; see the header.
#include "decoder/sbr/sbrPayloadList.h"

#include "decoder/sbr/sbrDecoder.h"

// Copies SBR payloads from the bit source into a fixed list, restarted by startFrame for each
// frame; setElementType comes before addSbrPayload, as it labels the entry filled next.
void CSbrPayloadList::init(CBitSource* bitSource, int32_t streamNumber) {
    source = bitSource;
    stream = streamNumber;
    payloads = 0;
    elements = 0;
}

void CSbrPayloadList::startFrame() {
    payloads = 0;
    elements = 0;
    entries[0].bitCount = 0;
}

void CSbrPayloadList::setElementType(int32_t type) {
    // elements is cleared only by init and startFrame, so a second element in the same frame
    // throws.
    if (elements > 0 || payloads >= MAX_PAYLOADS) throw CSbrDecoder::EInvalidFrame{};
    entries[payloads].elementType = type;
    ++elements;
}

bool CSbrPayloadList::addSbrPayload(int32_t extensionType) {
    if (extensionType != EXT_SBR_DATA || payloads >= MAX_PAYLOADS) throw CSbrDecoder::EInvalidFrame{};
    SbrPayload& p = entries[payloads];
    const int32_t left = source->bitsAvailable();
    const int32_t kept = left < 0 ? 0 : (left > SBR_PAYLOAD_MAX_BITS ? SBR_PAYLOAD_MAX_BITS : left);
    p.bitCount = kept + 4;
    p.extensionType = EXT_SBR_DATA;
    const int32_t first = kept < 4 ? kept : 4;
    // Four zero bits precede the data, so the first byte takes at most 4 source bits. With 10 bits
    // kept, bitCount is 14: 4 bits go here and 6 into the next byte, shifted left by 2.
    p.bytes[0] = static_cast<uint8_t>(source->readBits(first) << (4 - first));
    const int32_t bytes = (kept + 4 + 7) / 8;
    for (int32_t i = 1; i < bytes; ++i) {
        const int32_t bits = kept + 4 - 8 * i < 8 ? kept + 4 - 8 * i : 8;
        p.bytes[i] = static_cast<uint8_t>(source->readBits(bits) << (8 - bits));
    }
    ++payloads;
    return true;
}
