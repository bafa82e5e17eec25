// The PSD, RCC and EAS port's handling of datagrams of any content and length: each input
// is one datagram from one of two loopback peers to the port, taken in by the port's passes
// while the clock moves on so that queued PSD goes to the core; the first byte also has the
// core answer RCC and EAS and chooses the peer, so that a packet left partial by one peer
// meets the other's datagram. Fixed port 11000: runs inside scripts/sandbox.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "linkCore.h"
#include <netinet/in.h>

#include "osAbstraction/uniqueFd.h"
#include "links/dataLinkManager.h"
#include "links/psdPort.h"
#include "services/clock.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// Two seconds pass at every reading, so that every pass may hand a PSD over.
class racingClock final : public clockSource {
public:
    timespec monotonic() const override { return timespec{seconds_.fetch_add(2), 0}; }
    timeval wall() const override { return timeval{1765630245, 0}; }
    void sleepUs(int64_t) const override {}

private:
    mutable std::atomic<int64_t> seconds_{1000};
};

struct rig {
    rig() {
        setClockSource(&clock);
        core.dlm = &dlm;
        dlm.initDataLinkManager({}, nullptr, &core, nullptr, nullptr, false);
        dlm.psdService().serviceUdpDlmConnections();
        check(dlm.psdSocketDescriptor() != -1);
        const char* addresses[] = {"127.0.0.1", "127.0.0.2"};
        for (int i = 0; i < 2; ++i) {
            peers[i].reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            sockaddr_in own{};
            own.sin_family = AF_INET;
            inet_pton(AF_INET, addresses[i], &own.sin_addr);
            check(peers[i].valid() && bind(peers[i].get(), reinterpret_cast<const sockaddr*>(&own), sizeof own) == 0);
        }
    }
    racingClock clock;
    linkCore core;
    dataLinkManager dlm;
    uniqueFd peers[2];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static FILE* quiet = freopen("/dev/null", "w", stdout);
    static rig r;
    if (data[0] & 1) r.core.queueAnswer(0x03020001, "rcc answer", &dataLinkManager::queueRccResponse);
    if (data[0] & 2) r.core.queueAnswer(0x03020002, "eas answer", &dataLinkManager::queueEasResponse);
    sockaddr_in port{};
    port.sin_family = AF_INET;
    port.sin_port = htons(static_cast<uint16_t>(dlmDefaultPsdPort));
    port.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const size_t length = std::min<size_t>(size - 1, 65507);
    const uniqueFd& peer = r.peers[(data[0] >> 2) & 1];
    check(sendto(peer.get(), data + 1, length, 0, reinterpret_cast<const sockaddr*>(&port), sizeof port) ==
          static_cast<ssize_t>(length));
    for (int pass = 0; pass < 40; ++pass) r.dlm.psdService().serviceUdpDlmConnections();
    // Answers sent to the peers are read away.
    uint8_t scratch[2048];
    for (const uniqueFd& each : r.peers) {
        while (recv(each.get(), scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
        }
    }
    if (quiet) fflush(quiet);
    return 0;
}
