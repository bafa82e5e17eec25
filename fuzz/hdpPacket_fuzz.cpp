// Arbitrary bytes into the link packet parser in arbitrary splits: every write stays in
// the place the parser names, and each complete packet has its CRC checked and is dumped.
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "hdpLib/hdpPacket.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

// The first byte seeds the split sizes; the rest is the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint32_t split = data[0] | 1u;
    ++data;
    --size;
    static FILE* quiet = freopen("/dev/null", "w", stdout);
    hdpPacket packet(64);
    size_t pos = 0;
    while (pos < size) {
        uint8_t* where = nullptr;
        int32_t want = 0;
        check(packet.reqHdpData(&where, &want) == 0);
        check(want > 0 && where >= packet.getPacketStart() &&
              where + want <= packet.getPacketStart() + packet.capacity());
        split = split * 1103515245u + 12345u;
        const size_t piece = std::min<size_t>({static_cast<size_t>(want), size - pos, 1 + (split >> 16) % 97});
        memcpy(where, data + pos, piece);
        check(packet.newHdpData(static_cast<int32_t>(piece)) == 0);
        pos += piece;
        if (packet.isRxComplete()) {
            packet.checkHdpCrc();
            packet.dumpHdpPacket(16);
        }
    }
    if (quiet) fflush(quiet);
    return 0;
}
