// Link packets as a peer of the exporter writes and reads them: a packet's wire bytes,
// and a parser that takes the bytes a peer receives. Header-only, for the fuzz targets
// and benchmarks too.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "hdpLib/hdpPacket.h"

struct linkPacketFields {
    uint8_t src = 0;
    uint8_t dst = 0;
    uint16_t clSeq = 0;
    uint32_t clMsg = 0;
    uint16_t aflSeq = 0;
    uint8_t mtp = 0;
    uint8_t mln = 0;  // option bytes, all zero
};

// The packet's bytes, CRC filled (or broken on request).
inline std::vector<uint8_t> wirePacket(const linkPacketFields& f, const std::vector<uint8_t>& payload,
                                       bool badCrc = false) {
    hdpPacket p(64);
    p.resizeHdpBuffer(static_cast<uint32_t>(payload.size()), f.mln);
    if (!payload.empty()) memcpy(p.getPayload(), payload.data(), payload.size());
    p.setAflSeq(f.aflSeq);
    p.setAflAr(0x10);
    p.setAflPt(0x69);
    p.setTalVer(0x10);
    p.setTalMtp(f.mtp);
    p.setTalMln(f.mln);
    p.setTalSrc(f.src);
    p.setTalDst(f.dst);
    p.setClVer(0x10);
    p.setClSeq(f.clSeq);
    p.setClMsg(f.clMsg);
    p.setRxComplete();
    p.fillHdpCrc();
    if (badCrc) p.setCrcField(static_cast<uint16_t>(p.getCrcField() ^ 0x5A5A));
    const uint8_t* start = p.getPacketStart();
    return std::vector<uint8_t>(start, start + p.getPacketLength());
}

// A packet the peer received: its headers, payload and whether its CRC checked.
struct receivedLinkPacket {
    linkPacketFields fields;
    uint8_t ar = 0;
    uint8_t pt = 0;
    uint8_t talVer = 0;
    uint8_t clVer = 0;
    uint8_t clRsr = 0;
    uint32_t totalBytes = 0;
    bool crcGood = false;
    std::vector<uint8_t> payload;
};

// Takes received bytes in any pieces and hands out whole packets.
class linkPacketReader {
public:
    // Feeds the bytes; appends every packet completed.
    void feed(const uint8_t* bytes, size_t n, std::vector<receivedLinkPacket>* out) {
        while (n > 0) {
            uint8_t* where = nullptr;
            int32_t wanted = 0;
            if (packet_.reqHdpData(&where, &wanted) != 0 || wanted <= 0) return;
            const size_t take = n < static_cast<size_t>(wanted) ? n : static_cast<size_t>(wanted);
            memcpy(where, bytes, take);
            packet_.newHdpData(static_cast<int32_t>(take));
            bytes += take;
            n -= take;
            if (!packet_.isRxComplete()) continue;
            receivedLinkPacket r;
            r.fields = {packet_.getTalSrc(), packet_.getTalDst(), packet_.getClSeq(), packet_.getClMsg(),
                        packet_.getAflSeq(), packet_.getTalMtp(), packet_.getTalMln()};
            r.ar = packet_.getAflAr();
            r.pt = packet_.getAflPt();
            r.talVer = packet_.getTalVer();
            r.clVer = packet_.getClVer();
            r.clRsr = packet_.getClRsr();
            r.totalBytes = packet_.getPacketLength();
            r.payload.assign(packet_.getPayload(), packet_.getPayload() + packet_.getClLen());
            r.crcGood = (r.ar & 0x80) != 0 && packet_.checkHdpCrc();
            out->push_back(std::move(r));
            packet_.resetHdpPacket();
        }
    }

private:
    hdpPacket packet_{64};
};
