// The partial packets per sender, step by step on the fake clock: each sender's packet
// comes back only to that sender (address and port); a host holds two places at most,
// giving up its own oldest beyond them; when all four are taken the oldest packet of the
// host holding the most gives way; a packet is dropped once it has waited longer than its
// time.
#include "links/partialPacketTable.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fakeClock.h"
#include "hdpLib/hdpPacket.h"

namespace {

enum class op { park, resume, expire };
constexpr int none = -1;

struct step {
    int64_t atUs;  // from the start
    op what;
    int sender;        // park and resume
    int64_t sinceUs;   // park: when its packet's first datagram came, from the start
    int expected;      // the sender whose packet comes out (gave way, resumed, expired), or none
};

TEST(partialPacketTable, parksResumesAndExpiresOnTheClock) {
    fakeClock clock;
    const int64_t startUs = clock.nowUs();
    // Four programs on one host, and three hosts of their own; each with a packet.
    enum { X0, X1, X2, X3, Y, Z, W };
    const struct {
        const char* address;
        uint16_t port;
    } where[] = {{"127.0.0.1", 5000}, {"127.0.0.1", 5001}, {"127.0.0.1", 5002}, {"127.0.0.1", 5003},
                 {"127.0.0.2", 5000}, {"127.0.0.3", 5000}, {"127.0.0.4", 5000}};
    std::vector<sockaddr_in> senders;
    std::vector<std::unique_ptr<hdpPacket>> packets;
    for (const auto& w : where) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(w.port);
        inet_pton(AF_INET, w.address, &a.sin_addr);
        senders.push_back(a);
        packets.push_back(std::make_unique<hdpPacket>(64));
    }
    const int64_t waitUs = psdPartialPacketUs;
    const step script[] = {
        {0, op::park, X0, 0, none},
        {100, op::park, X1, 100, none},
        {200, op::park, X2, 200, X0},   // beyond its host's share, with places free
        {300, op::park, Y, 300, none},
        {300, op::park, Z, 50, none},   // begun before all the others
        {400, op::park, W, 400, X1},    // the host holding the most, not the oldest packet
        {500, op::park, X1, 500, Z},    // one each: the oldest
        {600, op::park, X0, 600, X2},   // its host's own again
        {600, op::resume, X3, 0, none}, // another program of the host
        {600, op::resume, X1, 0, X1},
        {600, op::resume, X1, 0, none},
        {600, op::resume, Y, 0, Y},
        {600, op::park, Y, 300, none},  // still partial after that datagram
        {300 + waitUs, op::expire, 0, 0, none},
        {301 + waitUs, op::expire, 0, 0, Y},
        {301 + waitUs, op::expire, 0, 0, none},
        {401 + waitUs, op::expire, 0, 0, W},
        {2 * waitUs, op::expire, 0, 0, X0},
        {2 * waitUs, op::expire, 0, 0, none},
    };
    partialPacketTable table;
    int number = 0;
    for (const step& s : script) {
        SCOPED_TRACE(testing::Message() << "step " << ++number);
        clock.setMonotonicUs(startUs + s.atUs);
        partialPacketTable::entry out;
        switch (s.what) {
        case op::park: out = table.park(senders[s.sender], packets[s.sender].get(), startUs + s.sinceUs); break;
        case op::resume: out = table.resume(senders[s.sender]); break;
        case op::expire: out = table.expire(); break;
        }
        if (s.expected == none) {
            EXPECT_EQ(out.packet, nullptr);
            continue;
        }
        const size_t who = static_cast<size_t>(s.expected);
        EXPECT_EQ(out.packet, packets[who].get());
        EXPECT_EQ(out.sender.sin_addr.s_addr, senders[who].sin_addr.s_addr);
        EXPECT_EQ(out.sender.sin_port, senders[who].sin_port);
    }
}

}  // namespace
