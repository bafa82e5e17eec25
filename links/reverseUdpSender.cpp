// The exciter link's raw IPv4 sender: fragments built field by field, last one first.
#include "links/reverseUdpSender.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "osAbstraction/byteOrder.h"
#include "osAbstraction/osaNetUtils.h"
#include "services/errTrcLog.h"

namespace {

// Sends a packet as one UDP datagram over a raw socket, doing the IP fragmentation itself. Opening
// sets the destination and source addresses that every later fragment copies into its header, so
// it has to succeed before anything is sent. Sending checks the length, takes one identification
// for the whole packet and has each fragment built in the same send buffer and written before the
// next one is begun. The first failed write ends the packet.
constexpr const char* sourceName = "dataLinkManager";
constexpr uint32_t ipHeaderBytes = 20;
constexpr uint32_t udpHeaderBytes = 8;
constexpr int requestedSendBuffer = 0x32800;
constexpr uint16_t moreFragments = 0x2000;
constexpr uint8_t timeToLive = 255;
constexpr uint8_t protocolUdp = 17;

// Numbers the packets for the life of the process; the first packet sent carries 2.
std::atomic<uint16_t> identificationCounter{1};

// The IPv4 address of the interface, or 0.0.0.0 (the kernel then fills in the source).
in_addr interfaceAddress(const char* name) {
    in_addr address{};
    // The socket carries no traffic; it only gives the ioctl a descriptor to work on, and uniqueFd
    // closes it on every return.
    uniqueFd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe.valid()) return address;
    ifreq request{};
    snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name);
    if (ioctl(probe.get(), SIOCGIFADDR, &request) == 0) {
        sockaddr_in found{};
        memcpy(&found, &request.ifr_addr, sizeof found);
        address = found.sin_addr;
    }
    return address;
}

}  // namespace

reverseUdpSender::reverseUdpSender(traceLevel* level, const char* sourceInterface)
    : pTraceLevel_(level), sourceInterface_(sourceInterface), sendBuffer_(65536) {}

int reverseUdpSender::openReverseUdpSocket(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    // A second opening replaces the first: the old descriptor goes before any step that can fail,
    // so after a failure no earlier socket remains in use.
    closeReverseUdpSocket();
    raw_.reset(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, protocolUdp));
    if (!raw_.valid()) {
        reportErrorIn(sourceName, "openReverseUdpSocket", __LINE__, "%s\n", strerror(errno));
        return -1;
    }
    destination_ = sockaddr_in{};
    destination_.sin_family = AF_INET;
    destination_.sin_port = htons(port);
    const uint8_t address[4] = {a, b, c, d};
    // The four bytes are copied in written order, which is network order on any host, so no htonl
    // is needed.
    memcpy(&destination_.sin_addr.s_addr, address, sizeof address);
    QM_TRACE(pTraceLevel_, 0, "Opening raw socket to %d.%d.%d.%d:%d\n", a, b, c, d, port);

    int size = requestedSendBuffer;
    setsockopt(raw_.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    // The size is read back because the kernel may grant another value than the one requested; the
    // trace shows what is in effect.
    socklen_t sizeLength = sizeof size;
    getsockopt(raw_.get(), SOL_SOCKET, SO_SNDBUF, &size, &sizeLength);
    QM_TRACE(pTraceLevel_, 0, "Set transmit buffer to %d bytes\n", size);

    // Without it the kernel puts a header of its own in front of ours, and the exciter
    // would receive our header as data.
    const int on = 1;
    if (setsockopt(raw_.get(), IPPROTO_IP, IP_HDRINCL, &on, sizeof on) != 0) {
        reportErrorIn(sourceName, "openReverseUdpSocket", __LINE__, "Cannot set HDRINCL (%s)\n", strerror(errno));
        closeReverseUdpSocket();
        return -1;
    }
    // Unlike the header option, a failure here is only reported: unicast destinations work without
    // broadcast permission.
    if (setsockopt(raw_.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        reportErrorIn(sourceName, "openReverseUdpSocket", __LINE__, "Could not set broadcast mode (%s).\n",
                      strerror(errno));
    }
    source_ = interfaceAddress(sourceInterface_);
    return 0;
}

void reverseUdpSender::closeReverseUdpSocket() {
    QM_TRACE(pTraceLevel_, 0, "Closing reverse UDP socket\n");
    raw_.reset();
}

int32_t reverseUdpSender::sendReverseUdp(const uint8_t* data, int32_t length) {
    if (!raw_.valid()) {
        QM_TRACE(pTraceLevel_, -1, "ERROR: raw socket not open\n");
        return -1;
    }
    // The upper limit is 65507: with 8 bytes of UDP header and 20 of IP header that makes 65535,
    // the most a 16-bit length field holds. A length of 0 passes and goes out as a bare UDP
    // header, with 0 as the result.
    if (length < 0 || length > reverseUdpMaxPacket) {
        reportErrorIn(sourceName, "sendReverseUdp", __LINE__, "Packet of %d bytes does not fit a datagram\n", length);
        return -1;
    }
    QM_TRACE(pTraceLevel_, 2, "sendReverseUdp(%08x, %d bytes, %d dir)\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)), length, 0);
    const uint16_t identification = static_cast<uint16_t>(identificationCounter.fetch_add(1) + 1);

    const uint32_t ipPayload = udpHeaderBytes + static_cast<uint32_t>(length);
    // Rounds up, with the UDP header counted as payload. For 3000 packet bytes, ipPayload is 3008
    // and fragments is 3, at offsets 2960, 1480 and 0.
    const uint32_t fragments = (ipPayload + reverseUdpFragmentPayload - 1) / reverseUdpFragmentPayload;
    int32_t sent = 0;
    for (uint32_t k = fragments; k-- > 0;) {
        const int32_t result = sendFragment(data, length, k * reverseUdpFragmentPayload, identification);
        // The UDP header travels in the fragment at offset 0, which is written last, so after a
        // failure the receiver can't complete the datagram from what has already gone out.
        if (result < 0) return result;
        sent += result;
    }
    return sent;
}

// Builds and writes the fragment that starts at ipOffset of the IP payload; the packet
// bytes it carried, or the failed write's result.
int32_t reverseUdpSender::sendFragment(const uint8_t* data, int32_t length, uint32_t ipOffset, uint16_t identification) {
    const auto packetLength = static_cast<uint32_t>(length);
    const uint32_t ipPayload = udpHeaderBytes + packetLength;
    const uint32_t ipEnd = std::min(ipOffset + reverseUdpFragmentPayload, ipPayload);
    const bool first = ipOffset == 0;
    // Offsets count the UDP header, but data doesn't contain it, hence the 8 bytes taken off. With
    // 3000 bytes, offset 0 carries data 0 to 1471, offset 1480 carries 1472 to 2951 and offset
    // 2960 the last 48.
    const uint32_t dataOffset = first ? 0 : ipOffset - udpHeaderBytes;
    const uint32_t dataBytes = ipEnd - ipOffset - (first ? udpHeaderBytes : 0);
    const uint32_t headerBytes = ipHeaderBytes + (first ? udpHeaderBytes : 0);
    const uint32_t total = headerBytes + dataBytes;
    QM_TRACE(pTraceLevel_, 3, "IP Offset: %5d (%4d) Payload Offset %5d (%4d) TX: %5d/%5d=>%5d\n", ipOffset, total,
             dataOffset, dataBytes, packetLength - dataOffset - dataBytes, length, dataBytes);

    uint8_t* h = sendBuffer_.data();
    h[0] = 0x45;
    h[1] = 0;
    storeBe16(h + 2, static_cast<uint16_t>(total));
    storeBe16(h + 4, identification);
    // The offset field counts units of 8 bytes, so the fragment payload must stay a multiple of 8.
    // Offset 1480 becomes 185, with the flag set while more of the payload follows.
    storeBe16(h + 6, static_cast<uint16_t>((ipEnd < ipPayload ? moreFragments : 0) | (ipOffset / 8)));
    h[8] = timeToLive;
    h[9] = protocolUdp;
    // The checksum covers its own field, which must be zero while the sum is taken; the buffer
    // still holds the previous fragment's value.
    storeBe16(h + 10, 0);
    memcpy(h + 12, &source_.s_addr, 4);
    memcpy(h + 16, &destination_.sin_addr.s_addr, 4);
    if (first) {
        uint8_t* u = h + ipHeaderBytes;
        storeBe16(u, reverseUdpSourcePort);
        storeBe16(u + 2, ntohs(destination_.sin_port));
        storeBe16(u + 4, static_cast<uint16_t>(ipPayload));
        // In IPv4 a zero UDP checksum tells the receiver that none was computed.
        storeBe16(u + 6, 0);
    }
    memcpy(h + headerBytes, data + dataOffset, dataBytes);
    const uint16_t checksum = ipHeaderChecksum(h, 10);
    memcpy(h + 10, &checksum, sizeof checksum);

    const ssize_t written = sendto(raw_.get(), h, total, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&destination_),
                                   sizeof destination_);
    if (written < 0) return -1;
    return static_cast<int32_t>(dataBytes);
}
