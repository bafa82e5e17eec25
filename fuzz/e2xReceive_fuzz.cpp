// Arbitrary bytes from the exciter into the exciter link's TCP receive step, with the
// link waiting for its grant: grants in either byte order, denials with and without
// their reason, other link packets, short payloads, broken CRCs, stray bytes. The input
// arrives in pieces as the parser asks; byte 0 sets the largest piece. After the input
// the link must be waiting still, granted, or closed after a denial.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/videvi_config.h"
#include "links/dataLinkManager.h"
#include "links/e2xLink.h"
#include "osAbstraction/uniqueFd.h"
#include "services/clock.h"
#include "services/errTrcLog.h"

namespace {

void checkAt(bool condition, int line) {
    if (condition) return;
    fprintf(stderr, "check of line %d failed\n", line);
    abort();
}
#define check(condition) checkAt((condition), __LINE__)

// Simulated time: the link's sleeps pass at once, and each input starts a second on.
class fuzzClock final : public clockSource {
public:
    timespec monotonic() const override {
        return timespec{static_cast<time_t>(us_ / 1000000), static_cast<long>(us_ % 1000000) * 1000};
    }
    timeval wall() const override { return timeval{1700000000, 0}; }
    void sleepUs(int64_t microseconds) const override { us_ += microseconds; }
    void nextSecond() { us_ = (us_ / 1000000 + 1) * 1000000; }

private:
    mutable int64_t us_ = 1000000;
};

// A manager whose exciter is a silent TCP listener on loopback (a TCP link makes no ARP
// entry, so the machine is left alone).
struct world {
    world() {
        setClockSource(&clock);
        listener.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        check(bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener.get(), 64) == 0);
        socklen_t length = sizeof a;
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &length);
        cfg.bindProcess(generic_cfg::masterMode, &quiet, &log);
        cfg.addAllConfigItems();
        cfg.setIntValue(5, 1);
        cfg.setIpValue(6, ip_addr_s{{127, 0, 0, 1}});
        cfg.setIntValue(7, ntohs(a.sin_port));
        dlm.initDataLinkManager(&cfg, nullptr, nullptr, nullptr, &quiet, false);
        dlm.updateDlmConfig();
    }
    // Runs passes of a fresh link until it waits for its grant.
    void waitForGrant(e2xLink& link) {
        clock.nextSecond();
        // The connections of earlier inputs go; this input's stays open while it runs.
        accepted.clear();
        for (int i = 0; i < 1000 && dlm.e2xState() != E2X_WAIT_LINK_RESP; ++i) {
            for (uniqueFd c(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC)); c.valid();
                 c = uniqueFd(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC))) {
                accepted.push_back(std::move(c));
            }
            if (dlm.e2xQueue()->isEmpty(true)) {
                hdpPacket* packet = dlm.getFreeHdpPacket(true);
                static const uint8_t data[16] = {0x10, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 4};
                dlm.populateFromBufferCl(packet, data, sizeof data);
                dlm.queueE2xPacket(packet);
            }
            link.servicePass();
        }
        check(dlm.e2xState() == E2X_WAIT_LINK_RESP);
    }
    fuzzClock clock;
    traceLevel quiet{-2};
    ErrTrcLog log;
    videvi_config cfg;
    uniqueFd listener;
    std::vector<uniqueFd> accepted;
    dataLinkManager dlm;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static world w;
    if (size == 0) return 0;
    const int32_t largest = 1 + data[0] % 64;
    size_t at = 1;
    e2xLink link(w.dlm);
    w.waitForGrant(link);
    const e2xByteReader fromInput = [&](uint8_t* where, int32_t n) {
        const size_t piece = std::min({static_cast<size_t>(n), static_cast<size_t>(largest), size - at});
        memcpy(where, data + at, piece);
        at += piece;
        return static_cast<int32_t>(piece);
    };
    while (link.receiveOnce(w.dlm.e2xState(), fromInput) > 0) {
    }
    check(at == size || w.dlm.e2xState() != E2X_WAIT_LINK_RESP);
    const uint32_t state = w.dlm.e2xState();
    check(state == E2X_WAIT_LINK_RESP || state == E2X_OPERATIONAL || state == E2X_DISCONNECTED);
    return 0;
}
