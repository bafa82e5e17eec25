// The importer link's handling of parsed packets: arbitrary bytes are parsed as the link
// receives them, and every complete packet goes through link control, forwarding to the
// core (which answers admin and data at once) and host control. Every packet taken from
// the pool must be back in it afterwards.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hdpLib/hdpPacket.h"
#include "linkCore.h"
#include "links/dataLinkManager.h"
#include "links/importerLink.h"
#include "osAbstraction/osaSocket.h"
#include "services/clock.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// Waits take no time: the admin answer's wait runs out at once when no answer comes.
class instantClock final : public clockSource {
public:
    timespec monotonic() const override { return timespec{1000, 0}; }
    timeval wall() const override { return timeval{1765630245, 0}; }
    void sleepUs(int64_t) const override {}
};

struct rig {
    rig() {
        setClockSource(&clock);
        core.dlm = &dlm;
        dlm.initDataLinkManager(nullptr, nullptr, &core, nullptr, nullptr, false);
    }
    instantClock clock;
    linkCore core;
    dataLinkManager dlm;
    sockObject closedSocket;
};

}  // namespace

// The first byte: bit 0 makes the core answer admin messages.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static FILE* quiet = freopen("/dev/null", "w", stdout);
    static rig r;
    r.core.answerAdmin = (data[0] & 1) != 0;
    ++data;
    --size;
    importerLink& link = r.dlm.importerService();
    hdpPacket* packet = r.dlm.getFreeHdpPacket(true);
    size_t pos = 0;
    while (packet && pos < size) {
        uint8_t* where = nullptr;
        int32_t want = 0;
        check(packet->reqHdpData(&where, &want) == 0 && want > 0);
        const size_t piece = std::min(static_cast<size_t>(want), size - pos);
        memcpy(where, data + pos, piece);
        packet->newHdpData(static_cast<int32_t>(piece));
        pos += piece;
        if (!packet->isRxComplete()) continue;
        if (packet->checkHdpCrc()) {
            link.handleDlmx2Dlmx(packet, &r.closedSocket, true);
            if (packet) link.handleImp2Core(packet, &r.closedSocket, true);
            if (packet) link.handleImp2Host(packet, &r.closedSocket, true);
        }
        r.dlm.returnHdpPacket(packet, true);
        packet = r.dlm.getFreeHdpPacket(true);
    }
    r.dlm.returnHdpPacket(packet, true);
    check(r.dlm.freePacketQueue()->count(true) == static_cast<uint32_t>(dlmPoolPackets));
    if (quiet) fflush(quiet);
    return 0;
}
