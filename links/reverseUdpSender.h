// The exciter link's "UDP (reverse)" transport: each packet goes out as hand-built IPv4
// datagrams (UDP header included) on a raw socket that carries our own IP headers, cut
// into fragments of at most 1500 bytes and written from the last fragment to the first.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <vector>

#include "osAbstraction/uniqueFd.h"
#include "services/trace.h"

constexpr uint16_t reverseUdpSourcePort = 32000;
constexpr uint32_t reverseUdpFragmentPayload = 1480;  // IP payload bytes per fragment
// The largest packet whose UDP length and IP total length still fit 16 bits.
constexpr int32_t reverseUdpMaxPacket = 65535 - 20 - 8;

class reverseUdpSender {
public:
    // The source address is read from the named interface at every opening.
    explicit reverseUdpSender(traceLevel* level, const char* sourceInterface = "eth0");
    reverseUdpSender(const reverseUdpSender&) = delete;
    reverseUdpSender& operator=(const reverseUdpSender&) = delete;

    // 0 when the raw socket is ready for the exciter a.b.c.d:port, -1 when it could not be
    // made (the kernel must take our headers as they are, or nothing is sent).
    int openReverseUdpSocket(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port);
    // The length when every fragment was written; the negative result of the first failed
    // write; -1 when the socket is not open or the packet does not fit one datagram.
    int32_t sendReverseUdp(const uint8_t* data, int32_t length);
    void closeReverseUdpSocket();
    bool isOpen() const { return raw_.valid(); }

private:
    int32_t sendFragment(const uint8_t* data, int32_t length, uint32_t ipOffset, uint16_t identification);

    traceLevel* pTraceLevel_;
    const char* sourceInterface_;
    uniqueFd raw_;
    sockaddr_in destination_{};
    in_addr source_{};
    std::vector<uint8_t> sendBuffer_;
};
