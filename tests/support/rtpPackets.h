// RTP datagrams as the receiver's stream sends them, for receiver tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "osAbstraction/byteOrder.h"

// Frame n of the stream: left n, right -n, big-endian, behind a version 2, payload type
// 10 header with the SSRC given.
inline std::vector<uint8_t> rtpPacketOf(uint32_t firstFrame, size_t size = 1036, uint32_t ssrc = 0x5A5A0001) {
    std::vector<uint8_t> p(size, 0xA5);
    if (size >= 12) {
        p[0] = 0x80;
        p[1] = 0x0A;
        storeBe16(&p[2], static_cast<uint16_t>(firstFrame / 256));
        storeBe32(&p[4], firstFrame);
        storeBe32(&p[8], ssrc);
    }
    for (uint32_t f = 0; f < 256 && 16 + 4 * f <= size; ++f) {
        storeBe16(&p[12 + 4 * f], static_cast<uint16_t>(firstFrame + f));
        storeBe16(&p[14 + 4 * f], static_cast<uint16_t>(-static_cast<int32_t>(firstFrame + f)));
    }
    return p;
}
