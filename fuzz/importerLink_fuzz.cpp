// The importer link's handling of parsed packets through a session: the input is a list of
// packets an importer sends (registrations, pings, admin and data messages for the core,
// host-control questions, each with the input's fields, payload and option bytes, CRC
// broken on request, or raw bytes), parsed as the link receives them and handed to link
// control, forwarding to the core (which answers admin messages at once when the first byte asks) and host
// control, on a connected loopback socket whose far end the importer reads. Every reply
// is a whole packet with a good CRC; a packet sent whole and alone is answered as the link
// must: a whole ping to a registered link once, with its first words and the bytes asked,
// and nothing else with a ping answer; every packet taken from the pool is back in it
// afterwards. Each packet's replies are all read before the next packet is handled, so no
// reply is taken for a later packet's however late loopback delivers them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzzInput.h"
#include "hdpLib/hdpPacket.h"
#include "linkCore.h"
#include "linkPackets.h"
#include "links/dataLinkManager.h"
#include "links/importerLink.h"
#include "osAbstraction/byteOrder.h"
#include "osAbstraction/osaSocket.h"
#include "osAbstraction/uniqueFd.h"
#include "services/clock.h"

namespace {

constexpr uint32_t registrationMsg = 0x10000000;
constexpr uint32_t pingMsg = 0x11000000;
constexpr uint32_t pingAnswerMsg = 0x11000001;
constexpr size_t maxSteps = 32;
// The source of the rig's marker: an endpoint the link never sends from.
constexpr uint8_t markerEndpoint = 0xEE;
// Loopback delivery that lags this long on a loaded machine has lost the bytes.
constexpr std::chrono::seconds deliveryDeadline{10};

// Waits take no time: the admin answer's wait runs out at once when no answer comes.
class instantClock final : public clockSource {
public:
    timespec monotonic() const override { return timespec{1000, 0}; }
    timeval wall() const override { return timeval{1765630245, 0}; }
    void sleepUs(int64_t) const override {}
};

// Waits until the descriptor is ready for the events; a check fails at the deadline.
void awaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        check(left.count() > 0);
        pollfd ready{fd, events, 0};
        const int n = poll(&ready, 1, static_cast<int>(left.count()));
        if (n == 1) return;
        check(n < 0 && errno == EINTR);
    }
}

// The link's socket, a TCP client connected to a loopback listener whose accepted end is
// the importer.
struct rig {
    rig() {
        setClockSource(&clock);
        core.dlm = &dlm;
        dlm.initDataLinkManager({}, nullptr, &core, nullptr, nullptr, false);
        connect();
    }

    // A new connection, the link's end a socket of the socket layer. A failed send closes
    // it; the next input then starts on a new one.
    void connect() {
        uint16_t port = 0;
        const uniqueFd listener = loopbackListener(0, &port);
        if (link.isOpen) osaSockClose(&link);
        link = sockObject{};
        link.type = OSA_TCP_CLIENT;
        link.ipAddr[0] = 127;
        link.ipAddr[3] = 1;
        link.remotePort = port;
        check(osaSockOpen(&link) == OSA_OK);
        check(osaSockConnect(&link) != -6);
        importer.reset(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        check(importer.valid());
        for (int i = 0; i < 1000 && osaSockConnect(&link) == OSA_IN_PROGRESS; ++i) {
        }
        check(link.isConnected);
        fromLink = std::make_unique<linkPacketReader>();
    }

    // Everything the link has sent since the last call. The link's end sends a marker behind
    // it: TCP delivers in order, so once the marker has come nothing the link sent before it
    // is still on its way. A link that closed its end sends nothing more: its close comes
    // behind all it sent.
    std::vector<receivedLinkPacket> replies() {
        std::vector<receivedLinkPacket> out;
        const auto deadline = std::chrono::steady_clock::now() + deliveryDeadline;
        const bool marked = link.isOpen != 0;
        if (marked) sendMarker(deadline);
        for (;;) {
            awaitReady(importer.get(), POLLIN, deadline);
            uint8_t buffer[65536];
            const ssize_t n = read(importer.get(), buffer, sizeof buffer);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) {
                check(!marked);
                return out;
            }
            fromLink->feed(buffer, static_cast<size_t>(n), &out);
            if (!out.empty() && out.back().fields.src == markerEndpoint) {
                out.pop_back();
                return out;
            }
        }
    }

    void sendMarker(std::chrono::steady_clock::time_point deadline) {
        linkPacketFields f;
        f.src = markerEndpoint;
        f.dst = markerEndpoint;
        const std::vector<uint8_t> marker = wirePacket(f, {});
        const int fd = osaGetFileDescriptor(&link);
        awaitReady(fd, POLLOUT, deadline);
        check(send(fd, marker.data(), marker.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(marker.size()));
    }

    instantClock clock;
    linkCore core;
    dataLinkManager dlm;
    sockObject link;
    uniqueFd importer;
    std::unique_ptr<linkPacketReader> fromLink;
};

// One packet the importer sends, as the input describes it.
struct step {
    std::vector<uint8_t> wire;
    bool raw = false;  // bytes that need not be one packet
    bool isPing = false;
    bool wholePing = false;  // a good CRC and the four words
    uint32_t asked = 0;
    std::vector<uint8_t> firstWords;
};

step nextStep(fuzzReader& in) {
    const uint8_t op = in.byte();
    step s;
    linkPacketFields f;
    std::vector<uint8_t> payload;
    const bool badCrc = (op & 0x80) != 0;
    if (op & 0x40) f.mln = static_cast<uint8_t>(in.byte() % 16);
    switch (op % 6) {
    case 0:
        f.clMsg = registrationMsg;
        payload = in.bytes(in.byte() % 32);
        break;
    case 1: {
        f.clMsg = pingMsg;
        s.isPing = true;
        payload = in.bytes(8);
        s.asked = (op & 8) ? in.word() : in.byte() * 97u;
        for (int k = 0; k < 4; ++k) payload.push_back(static_cast<uint8_t>(s.asked >> (8 * k)));
        const std::vector<uint8_t> rest = in.bytes((op & 0x20) ? in.byte() % 8 : 4);
        payload.insert(payload.end(), rest.begin(), rest.end());
        s.wholePing = !badCrc && payload.size() >= importerPingRequestBytes;
        s.firstWords.assign(payload.begin(), payload.begin() + 8);
        break;
    }
    case 2:
    case 3:
        f.src = op % 6 == 2 ? hdpEndpointImporterAdmin : hdpEndpointImporterData;
        f.dst = hdpEndpointCore;
        f.clMsg = in.word();
        payload = in.bytes((op & 8) ? in.byte() * 64u : in.byte());
        break;
    case 4:
        f.src = hdpEndpointImporterAdmin;
        f.dst = hdpEndpointHostControl;
        f.clMsg = (op & 8) ? in.word() : in.byte() % 8u;
        f.clSeq = static_cast<uint16_t>(in.byte());
        payload = in.bytes(in.byte() % 16);
        break;
    default:
        s.wire = in.bytes(in.byte());
        s.raw = true;
        return s;
    }
    s.wire = wirePacket(f, payload, badCrc);
    return s;
}

}  // namespace

// The first byte: bit 0 makes the core answer admin messages.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static FILE* quiet = freopen("/dev/null", "w", stdout);
    static rig r;
    r.core.answerAdmin = (data[0] & 1) != 0;
    fuzzReader in{data + 1, size - 1};
    importerLink& link = r.dlm.importerService();
    if (!r.link.isOpen) r.connect();
    hdpPacket* packet = r.dlm.getFreeHdpPacket(true);
    bool fresh = true;  // the receive packet holds no bytes of an earlier step
    for (size_t steps = 0; in.more() && steps < maxSteps && packet; ++steps) {
        const step s = nextStep(in);
        const bool registered = r.dlm.isImporterLinkUp(true) && r.link.isOpen;
        // The step's bytes are one packet, parsed as it was written.
        const bool alone = fresh && !s.raw;
        for (size_t pos = 0; packet && pos < s.wire.size();) {
            uint8_t* where = nullptr;
            int32_t want = 0;
            check(packet->reqHdpData(&where, &want) == 0 && want > 0);
            const size_t piece = std::min(static_cast<size_t>(want), s.wire.size() - pos);
            memcpy(where, s.wire.data() + pos, piece);
            packet->newHdpData(static_cast<int32_t>(piece));
            pos += piece;
            fresh = packet->isRxComplete();
            if (!fresh) continue;
            if (packet->checkHdpCrc()) {
                link.handleDlmx2Dlmx(packet, &r.link, true);
                if (packet) link.handleImp2Core(packet, &r.link, true);
                if (packet) link.handleImp2Host(packet, &r.link, true);
            }
            r.dlm.returnHdpPacket(packet, true);
            packet = r.dlm.getFreeHdpPacket(true);
        }
        const bool expected = s.isPing && alone && registered && s.wholePing && s.asked <= importerMaxPingBytes;
        int answers = 0;
        for (const receivedLinkPacket& reply : r.replies()) {
            check(reply.crcGood);
            if (reply.fields.clMsg != pingAnswerMsg) continue;
            // An answer carries the bytes it was asked for.
            check(reply.payload.size() >= 12 && reply.payload.size() - 12 == loadLe32(reply.payload.data() + 8));
            ++answers;
            if (!alone) continue;
            check(expected && answers == 1);
            check(std::equal(s.firstWords.begin(), s.firstWords.end(), reply.payload.begin()));
            check(reply.payload.size() == 12 + s.asked);
        }
        if (alone && r.link.isOpen) check(answers == (expected ? 1 : 0));
    }
    r.dlm.returnHdpPacket(packet, true);
    check(r.dlm.freePacketQueue()->count(true) == static_cast<uint32_t>(dlmPoolPackets));
    if (quiet) fflush(quiet);
    return 0;
}
