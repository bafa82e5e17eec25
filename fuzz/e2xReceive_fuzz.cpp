// The exciter link over TCP through its states, the exciter a loopback peer that the input
// plays: from the wait for the grant on, each step sends the link arbitrary bytes or a link
// answer (a grant, a denial with its reason, another word, CRC broken on request), queues
// a timing or data message, runs a pass, moves the clock, changes the holdoff or the data
// drop count, or ends the connection from either side. After every step the link is in a
// state of its table, and everything the exciter received is a whole packet: per
// connection the link request first, then only what was queued, no timing message before
// the holdoff has passed since the grant, a broken CRC only on a data message dropped on
// request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "config/videvi_config.h"
#include "fuzzInput.h"
#include "linkPackets.h"
#include "links/dataLinkManager.h"
#include "links/e2xLink.h"
#include "osAbstraction/uniqueFd.h"
#include "services/clock.h"
#include "services/errTrcLog.h"

namespace {

constexpr uint32_t itemPacketHoldoff = 309;
constexpr uint32_t linkRequestMsg = 0x10000000;
constexpr size_t maxSteps = 48;

// Simulated time: the link's sleeps pass at once, and each input starts a second on.
class fuzzClock final : public clockSource {
public:
    timespec monotonic() const override { return timespecOfUs(us_); }
    timeval wall() const override { return timeval{static_cast<time_t>(1700000000 + us_ / 1000000), 0}; }
    void sleepUs(int64_t microseconds) const override { us_ += microseconds; }
    void nextSecond() { us_ = (us_ / 1000000 + 1) * 1000000; }

private:
    mutable int64_t us_ = 1000000;
};

// One connection the link made, as the exciter sees it.
struct connection {
    uniqueFd fd;
    linkPacketReader reader;
    size_t packets = 0;
    uint32_t timingQueued = 0;  // while it was the link's newest connection, or a little more
    uint32_t timingSeen = 0;
};

// A manager whose exciter is a TCP listener on loopback (a TCP link makes no ARP entry, so
// the machine is left alone).
struct world {
    world() {
        // The exporter handles SIGPIPE: a send to an exciter that has gone fails instead.
        signal(SIGPIPE, SIG_IGN);
        setClockSource(&clock);
        uint16_t port = 0;
        listener = loopbackListener(SOCK_NONBLOCK, &port);
        cfg.context().bind(generic_cfg::masterMode, &quiet, &log);
        cfg.addAllConfigItems();
        cfg.setIntValue(5, 1);
        cfg.setIpValue(6, ip_addr_s{{127, 0, 0, 1}});
        cfg.setIntValue(7, port);
        dlm.initDataLinkManager({&cfg}, nullptr, nullptr, nullptr, &quiet, false);
        dlm.updateDlmConfig();
    }

    // A new second, with the holdoff that the input names for the whole of it.
    void setHoldoff(uint32_t holdoff) {
        clock.nextSecond();
        cfg.setIntValue(itemPacketHoldoff, static_cast<int32_t>(holdoff));
        dlm.updateDlmConfig();
        holdoff_ = holdoff;
    }

    // Seconds on, and data messages to spoil.
    void later(uint32_t seconds, int32_t dropCount) {
        for (uint32_t s = 0; s < seconds; ++s) clock.nextSecond();
        dlm.setE2xDropCount(dropCount);
        if (dropCount > 0) dropsAsked = true;
    }

    void queue(uint32_t msg, uint16_t seq, size_t bodyBytes) {
        hdpPacket* packet = dlm.getFreeHdpPacket(true);
        if (!packet) return;
        std::vector<uint8_t> cl(12 + bodyBytes, 0x5A);
        const uint32_t fields[3] = {0x10000000u | seq, msg, static_cast<uint32_t>(bodyBytes)};
        for (size_t w = 0; w < 3; ++w) {
            for (size_t k = 0; k < 4; ++k) cl[4 * w + k] = static_cast<uint8_t>(fields[w] >> (24 - 8 * k));
        }
        if (dlm.populateFromBufferCl(packet, cl.data(), static_cast<uint32_t>(cl.size())) != 0 ||
            dlm.queueE2xPacket(packet) != 0) {
            dlm.returnHdpPacket(packet, true);
        }
    }

    void emptyQueue() {
        while (hdpPacket* p = dlm.e2xQueue()->get(true)) dlm.returnHdpPacket(p, true);
    }

    // Takes the connections the link has opened.
    void acceptNew() {
        for (uniqueFd c(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)); c.valid();
             c = uniqueFd(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK))) {
            connections.emplace_back().fd = std::move(c);
        }
    }

    // Takes what every open connection received, checking each packet; on a busy machine
    // the bytes of a connection may arrive a step late.
    void collect() {
        acceptNew();
        for (connection& c : connections) {
            uint8_t buffer[4096];
            std::vector<receivedLinkPacket> packets;
            for (ssize_t n; c.fd.valid() && (n = read(c.fd.get(), buffer, sizeof buffer)) > 0;) {
                c.reader.feed(buffer, static_cast<size_t>(n), &packets);
            }
            for (const receivedLinkPacket& p : packets) checkPacket(c, p);
        }
    }

    void checkPacket(connection& c, const receivedLinkPacket& p) {
        const uint32_t msg = p.fields.clMsg;
        if (c.packets++ == 0) {
            check(msg == linkRequestMsg && p.crcGood);
            return;
        }
        check(msg == e2xTimingMsgId || msg == 4 || msg == 6);
        check(p.crcGood || (dropsAsked && msg != e2xTimingMsgId));
        // A holdoff of h drops the first h - 1 timing messages after each opening.
        if (msg == e2xTimingMsgId) check(++c.timingSeen + (holdoff_ > 0 ? holdoff_ - 1 : 0) <= c.timingQueued);
    }

    // Sends the exciter's bytes on the newest connection.
    void exciterSends(const std::vector<uint8_t>& bytes) {
        if (connections.empty() || !connections.back().fd.valid()) return;
        (void)!send(connections.back().fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    // Runs passes of a fresh link until it waits for its grant.
    void waitForGrant(e2xLink& link) {
        clock.nextSecond();
        emptyQueue();
        connections.clear();
        dropsAsked = false;
        for (int i = 0; i < 1000 && dlm.e2xState() != E2X_WAIT_LINK_RESP; ++i) {
            if (dlm.e2xQueue()->isEmpty(true)) queue(4, 1, 4);
            link.servicePass();
            collect();
        }
        check(dlm.e2xState() == E2X_WAIT_LINK_RESP);
        emptyQueue();
    }

    fuzzClock clock;
    traceLevel quiet{-2};
    ErrTrcLog log;
    videvi_config cfg;
    uniqueFd listener;
    std::deque<connection> connections;  // the reader inside a connection stays where it is
    dataLinkManager dlm;
    bool dropsAsked = false;
    uint32_t holdoff_ = 0;
};

// A link-control answer: the word (1 grants), then a reason text.
std::vector<uint8_t> answer(fuzzReader& in) {
    const uint8_t kind = in.byte();
    std::vector<uint8_t> payload{1, 0, 0, 0};
    if (kind & 1) payload = in.bytes(1 + in.byte() % 40);
    linkPacketFields fields;
    fields.clMsg = (kind & 2) ? in.byte() : linkRequestMsg;
    return wirePacket(fields, payload, (kind & 4) != 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* quiet = freopen("/dev/null", "w", stdout);  // the socket layer's and link's reports
    static world w;
    fuzzReader in{data, size};
    e2xLink link(w.dlm);
    w.waitForGrant(link);
    w.setHoldoff(in.byte() % 8);
    for (size_t steps = 0; in.more() && steps < maxSteps; ++steps) {
        const uint8_t op = in.byte();
        switch (op % 8) {
        case 0: w.exciterSends(in.bytes(in.byte() % 64)); break;
        case 1: w.exciterSends(answer(in)); break;
        case 2: w.queue(e2xTimingMsgId, static_cast<uint16_t>(in.byte()), 8); break;
        case 3: w.queue((op & 8) ? 6 : 4, static_cast<uint16_t>(in.byte()), in.byte()); break;
        case 4: break;
        case 5: w.later(in.byte() % 4, in.byte() % 3); break;
        case 6:
            if (!w.connections.empty()) w.connections.back().fd.reset();
            break;
        default: w.dlm.forceE2xDisconnect(); break;
        }
        link.servicePass();
        const uint32_t state = w.dlm.e2xState();
        // The link sends on its newest connection, opened in this pass or before it.
        w.acceptNew();
        if (op % 8 == 2 && !w.connections.empty()) ++w.connections.back().timingQueued;
        w.collect();
        check(state == E2X_DISCONNECTED || state == E2X_OPEN_CONNECTION || state == E2X_SOCKET_CONNECT ||
              state == E2X_INSERT_LINK_REQ || state == E2X_WAIT_LINK_RESP || state == E2X_OPERATIONAL);
    }
    w.emptyQueue();
    if (quiet) fflush(quiet);
    return 0;
}
