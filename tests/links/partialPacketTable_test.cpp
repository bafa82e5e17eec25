// The partial packets per sender, step by step on the fake clock: each sender's packet
// comes back only to that sender, the oldest packet gives way when a fifth sender's comes,
// and a packet is dropped once it has waited longer than its time.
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
    // Five programs on one host, each with a packet of its own.
    std::vector<sockaddr_in> senders(5);
    std::vector<std::unique_ptr<hdpPacket>> packets;
    for (size_t i = 0; i < senders.size(); ++i) {
        senders[i].sin_family = AF_INET;
        senders[i].sin_port = htons(static_cast<uint16_t>(5000 + i));
        inet_pton(AF_INET, "127.0.0.1", &senders[i].sin_addr);
        packets.push_back(std::make_unique<hdpPacket>(64));
    }
    const int64_t waitUs = psdPartialPacketUs;
    const step script[] = {
        {0, op::park, 0, 0, none},
        {100, op::park, 1, 100, none},
        {200, op::park, 2, 200, none},
        {200, op::park, 3, 50, none},   // begun before the third's
        {300, op::park, 4, 300, 0},     // the oldest packet gives way
        {300, op::resume, 0, 0, none},
        {300, op::resume, 1, 0, 1},
        {300, op::resume, 1, 0, none},
        {300, op::park, 1, 100, none},  // still partial after that datagram
        {50 + waitUs, op::expire, 0, 0, none},
        {51 + waitUs, op::expire, 0, 0, 3},
        {51 + waitUs, op::expire, 0, 0, none},
        {101 + waitUs, op::expire, 0, 0, 1},
        {2 * waitUs, op::expire, 0, 0, 2},
        {2 * waitUs, op::expire, 0, 0, 4},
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
        EXPECT_EQ(out.sender.sin_port, senders[who].sin_port);
    }
}

}  // namespace
