// Arbitrary bytes into the link packet parser in arbitrary splits: every write stays in
// the place the parser names, and each complete packet has its CRC checked and is dumped.
// The rule that tells a packet's start and its rest from other bytes agrees with the
// parser both ways: bytes it takes as a packet whole, or as parts ending where the parser
// asks for its next, are read by the parser so, and a waiting head takes as its rest
// exactly what joined to it would be taken so; a packet the parser reads whose lengths
// agree is whole by the rule, and its head split at the end of any part takes the rest.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "hdpLib/hdpPacket.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// Feeds the parser the bytes in the pieces it asks for, as long as each fits: how many it
// took, and whether the packet is complete then.
size_t feedWhole(hdpPacket& packet, const uint8_t* data, size_t size) {
    size_t fed = 0;
    while (fed < size && !packet.isRxComplete()) {
        uint8_t* where = nullptr;
        int32_t want = 0;
        check(packet.reqHdpData(&where, &want) == 0);
        if (static_cast<size_t>(want) > size - fed) break;
        memcpy(where, data + fed, static_cast<size_t>(want));
        check(packet.newHdpData(want) == 0);
        fed += static_cast<size_t>(want);
    }
    return fed;
}

bool takenAsParts(hdpPacket::bytesFit fit) {
    return fit == hdpPacket::bytesFit::atAPart || fit == hdpPacket::bytesFit::whole;
}

void checkStartRule(const uint8_t* data, size_t size, size_t headSize) {
    using fit = hdpPacket::bytesFit;
    const fit whole = hdpPacket::fitOf(data, size);
    hdpPacket packet(64);
    const size_t fed = feedWhole(packet, data, size);
    if (whole == fit::whole) check(packet.isRxComplete() && fed == size);
    if (whole == fit::atAPart) check(packet.isRxPartial() && fed == size);
    if (whole == fit::insideAPart) check(!packet.isRxComplete() && (fed < size || size < hdpAflSize));
    check(hdpPacket::beginsPacket(data, size) == takenAsParts(whole));

    headSize = std::min(headSize, size);
    if (hdpPacket::fitOf(data, headSize) != fit::atAPart) return;
    hdpPacket waiting(64);
    check(feedWhole(waiting, data, headSize) == headSize && waiting.isRxPartial());
    const uint8_t* rest = data + headSize;
    const size_t restSize = size - headSize;
    check(waiting.takesAsRest(rest, restSize) == (restSize > 0 && takenAsParts(whole)));
    const bool begins = hdpPacket::beginsPacket(rest, restSize, &waiting);
    check(!begins || takenAsParts(hdpPacket::fitOf(rest, restSize)));
}

// The packet the parser has just read, from its first byte: where its AFL length agrees
// with its TAL and CL lengths, the rule reads it as the parser did.
void checkReadPacket(const hdpPacket& packet, const uint8_t* bytes) {
    const auto length = static_cast<size_t>(packet.neededSize());
    if (uint64_t{packet.getAflLen()} + hdpAflSize + hdpCrcSize != length) return;
    check(hdpPacket::fitOf(bytes, length) == hdpPacket::bytesFit::whole);
    const size_t cl = hdpAflSize + hdpTalSize + packet.getTalMln();
    const size_t payload = cl + hdpClSize;
    const size_t talEnd = hdpAflSize + hdpTalSize;
    for (const size_t partEnd : {size_t{hdpAflSize}, talEnd, cl, payload, payload + packet.getClLen()}) {
        hdpPacket waiting(64);
        check(feedWhole(waiting, bytes, partEnd) == partEnd && waiting.isRxPartial());
        check(waiting.takesAsRest(bytes + partEnd, length - partEnd));
    }
}

}  // namespace

// The first byte seeds the split sizes; the rest is the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint32_t split = data[0] | 1u;
    ++data;
    --size;
    static FILE* quiet = freopen("/dev/null", "w", stdout);
    checkStartRule(data, size, split % 97);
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
            const auto length = static_cast<size_t>(packet.neededSize());
            checkReadPacket(packet, data + pos - length);
            // The packet just read, whole or short of its last bytes, split at some point.
            checkStartRule(data + pos - length, length - (split >> 8) % 3, (split >> 10) % 97);
        }
    }
    if (quiet) fflush(quiet);
    return 0;
}
