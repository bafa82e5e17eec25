// The SBR payloads of one stream and frame, collected while the engine reads the stream:
// the element type before each, and the payload bits up to the end of the stream's frame.
#pragma once

#include "decoder/core/bitSource.h"

#include <cstdint>

inline constexpr int32_t SBR_ELEMENT_SCE = 0;
inline constexpr int32_t SBR_ELEMENT_CPE = 2;
inline constexpr int32_t EXT_SBR_DATA = 13;
inline constexpr int32_t SBR_PAYLOAD_BYTES = 1016;
// Bits an entry can keep: its bytes less the 4 of the extension type's place in byte 0.
inline constexpr int32_t SBR_PAYLOAD_MAX_BITS = SBR_PAYLOAD_BYTES * 8 - 4;

struct SbrPayload {
    int32_t elementType = SBR_ELEMENT_SCE;
    int32_t extensionType = EXT_SBR_DATA;
    // Payload bits plus the 4 of byte 0's low nibble; 0 when the stream brought none.
    int32_t bitCount = 0;
    uint8_t bytes[SBR_PAYLOAD_BYTES] = {};
};

class CSbrPayloadList {
public:
    static constexpr int32_t MAX_PAYLOADS = 1;

    void init(CBitSource* source, int32_t streamNumber);
    // Clears the counts and the first entry's bit count before a frame.
    void startFrame();
    // Once per frame after the channel element; a second one is an invalid frame.
    void setElementType(int32_t type);
    // After the engine read the 4-bit extension type. Only plain SBR data (13) is accepted.
    // A stream whose remaining bits exceed what an entry holds is kept up to that bound, so
    // such a payload fails the parser's bits-read check instead of overrunning the entry.
    bool addSbrPayload(int32_t extensionType);

    int32_t payloadCount() const { return payloads; }
    int32_t elementCount() const { return elements; }
    int32_t streamNumber() const { return stream; }
    const SbrPayload& entry(int32_t index) const { return entries[index]; }

private:
    CBitSource* source = nullptr;
    int32_t stream = 0;
    int32_t payloads = 0;
    int32_t elements = 0;
    SbrPayload entries[MAX_PAYLOADS];
};
