// Where a data message carries its PIDS PDU.
#include "dataMessagePids.h"

#include <algorithm>
#include <cstddef>

#include "osAbstraction/byteOrder.h"

namespace {

// Finds the PIDS bytes by adding up the lengths in the message header. With 8 analog bytes and
// channel lengths 100, 0, 0 and 0, the PDU starts at 64 + 8 + 100 = 172, so clLen must be at least
// 182. Negative lengths count as zero.
constexpr size_t headerBytes = 64;
constexpr size_t pidsBytes = 10;
constexpr int pidsChannel = 4;

int32_t word(const uint8_t* p) { return static_cast<int32_t>(loadHost32(p)); }

}  // namespace

const uint8_t* dataMessagePids(const exciterPacket& p) {
    if ((p.clMsg != 4 && p.clMsg != 6) || p.clLen < headerBytes) return nullptr;
    const uint8_t* body = p.payload();
    size_t offset = headerBytes + static_cast<size_t>(std::max(word(body + 16), 0));
    for (int c = 0; c < pidsChannel; ++c) offset += static_cast<size_t>(std::max(word(body + 20 + 4 * c), 0));
    if (word(body + 20 + 4 * pidsChannel) != static_cast<int32_t>(pidsBytes) || offset + pidsBytes > p.clLen)
        return nullptr;
    return body + offset;
}
