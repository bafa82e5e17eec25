// The exciter link on the sandbox's veth pair: hand-built IPv4 fragments as the kernel
// sees and reassembles them, the link in "UDP (reverse)" mode, a send that has no route,
// and the static ARP entry of the exciter's MAC.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <string>
#include <vector>

#include "audioCounters.h"
#include "e2xRig.h"
#include "fakeClock.h"
#include "links/reverseUdpSender.h"
#include "osAbstraction/byteOrder.h"
#include "osAbstraction/uniqueFd.h"
#include "sandbox.h"
#include "testExciter.h"

namespace {

// The sender is bound to the eth0 end and the test exciter listens on the eth1 address. Captured
// fragments must name the first as their source.
constexpr const char* eth0Address = "192.168.100.1";
constexpr const char* eth1Address = "192.168.100.2";


// One IPv4 datagram or fragment as it left through the loopback device.
struct capturedFragment {
    // The IP total length, with the 20 header bytes counted; payload leaves them out.
    uint16_t total;
    uint16_t identification;
    bool more;
    uint32_t offset;  // bytes into the IP payload
    uint8_t ttl;
    uint8_t protocol;
    std::string source;
    std::vector<uint8_t> payload;  // after the IP header
};

// Captures the frames through "lo" (traffic between the pair's own addresses goes there),
// before the kernel reassembles them.
class loopbackCapture {
public:
    // SOCK_DGRAM on a packet socket strips the link-layer header, so a received frame begins at
    // the first byte of the IP header.
    loopbackCapture() : fd_(socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP))) {
        sockaddr_ll where{};
        where.sll_family = AF_PACKET;
        where.sll_protocol = htons(ETH_P_IP);
        where.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
        bind(fd_.get(), reinterpret_cast<sockaddr*>(&where), sizeof where);
    }
    // The outgoing UDP fragments captured within the time-out, up to n.
    std::vector<capturedFragment> take(size_t n, int timeoutMs = 2000) {
        std::vector<capturedFragment> got;
        while (got.size() < n) {
            pollfd p{fd_.get(), POLLIN, 0};
            // The time-out starts afresh for each frame, skipped ones included. When it runs out
            // the list comes back short, so callers check its size before indexing.
            if (poll(&p, 1, timeoutMs) <= 0) break;
            // Larger than the 65535 bytes an IPv4 datagram can have, so no frame is cut.
            uint8_t frame[70000];
            sockaddr_ll from{};
            socklen_t length = sizeof from;
            const ssize_t r = recvfrom(fd_.get(), frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&from), &length);
            // Each frame on "lo" is seen once, as the receiving side takes it.
            if (r < 20 || from.sll_pkttype != PACKET_HOST || frame[9] != 17) continue;
            capturedFragment f{};
            f.total = loadBe16(frame + 2);
            f.identification = loadBe16(frame + 4);
            // Flags and offset share one 16-bit word: 0x2000 says more fragments follow, and the
            // low 13 bits count units of 8 bytes. A middle fragment at byte 1480 carries 0x20B9,
            // where 0xB9 is 185 and 185 * 8 is 1480.
            f.more = (loadBe16(frame + 6) & 0x2000) != 0;
            f.offset = (loadBe16(frame + 6) & 0x1FFFu) * 8;
            f.ttl = frame[8];
            f.protocol = frame[9];
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, frame + 12, text, sizeof text);
            f.source = text;
            f.payload.assign(frame + 20, frame + r);
            got.push_back(f);
        }
        return got;
    }

private:
    uniqueFd fd_;
};

std::vector<uint8_t> packetOf(size_t n) {
    std::vector<uint8_t> p(n);
    // i * 13 alone would repeat every 256 bytes. Adding i / 256 shifts each run by one, so byte 0
    // is 0 and byte 256 is 1, and data misplaced by 256 bytes shows in the comparison.
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 13 + i / 256);
    return p;
}

// First in this program: the first packet after start carries identification 2.
TEST(reverseUdpSender, fragmentsLeaveLastFirstAndAreReassembled_sandbox) {
    QM_REQUIRE_SANDBOX();
    auto exciter = testExciter::udp(eth1Address);
    ASSERT_TRUE(exciter);
    // Opened before the first send, since a packet socket delivers only what passes after it
    // exists.
    loopbackCapture capture;
    traceLevel quiet{-2};
    reverseUdpSender sender(&quiet, "eth0");
    ASSERT_EQ(sender.openReverseUdpSocket(192, 168, 100, 2, exciter->port()), 0);

    struct fragmentCase {
        size_t packet;
        std::vector<uint32_t> offsets;  // in the order sent
        std::vector<uint16_t> totals;
    };
    // The 8-byte UDP header is part of the IP payload, of which a 1500-byte frame holds 1480. 3000
    // + 8 splits into 1480 + 1480 + 48, and 48 + 20 gives the total of 68. 1472 is the largest
    // packet that goes whole; 1473 leaves one byte over, a fragment of 21.
    const fragmentCase cases[] = {
        {100, {0}, {128}},
        {3000, {2960, 1480, 0}, {68, 1500, 1500}},
        {1472, {0}, {1500}},
        {1473, {1480, 0}, {21, 1500}},
    };
    uint16_t identification = 2;
    size_t received = 0;
    for (const fragmentCase& c : cases) {
        const std::vector<uint8_t> packet = packetOf(c.packet);
        ASSERT_EQ(sender.sendReverseUdp(packet.data(), static_cast<int32_t>(packet.size())), static_cast<int32_t>(c.packet));
        // Takes just the number expected. A surplus fragment would stay in the socket and upset
        // the next case, whose identification differs.
        const std::vector<capturedFragment> fragments = capture.take(c.offsets.size());
        ASSERT_EQ(fragments.size(), c.offsets.size()) << c.packet;
        for (size_t k = 0; k < fragments.size(); ++k) {
            const capturedFragment& f = fragments[k];
            EXPECT_EQ(f.offset, c.offsets[k]) << c.packet;
            EXPECT_EQ(f.total, c.totals[k]) << c.packet;
            // The packet's tail leaves first and is the one fragment without the flag; an
            // unfragmented packet is its own tail.
            EXPECT_EQ(f.more, k != 0) << c.packet;
            EXPECT_EQ(f.identification, identification) << c.packet;
            EXPECT_EQ(f.ttl, 255);
            EXPECT_EQ(f.source, eth0Address);
            // Only the fragment at offset 0 holds the UDP header.
            if (f.offset == 0) {
                EXPECT_EQ(loadBe16(f.payload.data()), reverseUdpSourcePort);
                EXPECT_EQ(loadBe16(f.payload.data() + 2), exciter->port());
                // The UDP length covers the whole datagram, not this fragment: 3008 for the packet
                // of 3000.
                EXPECT_EQ(loadBe16(f.payload.data() + 4), c.packet + 8);
                // Over IPv4 a UDP checksum of 0 means that none was computed, and the receiver
                // accepts it.
                EXPECT_EQ(loadBe16(f.payload.data() + 6), 0);
            }
        }
        // Fragments of one packet share an identification, by which the kernel joins them; the
        // next packet needs another.
        ++identification;
        // waitFor counts from the exciter's start, so the running total is asked for and the
        // newest packet is the last.
        const std::vector<exciterPacket> got = exciter->waitFor(++received, 5000);
        ASSERT_EQ(got.size(), received);
        EXPECT_EQ(got.back().bytes, packet) << c.packet;
    }

    // A packet that would overflow the UDP length and the IP total length is refused.
    const std::vector<uint8_t> largest = packetOf(reverseUdpMaxPacket);
    // The length given is one more than the buffer holds, so the refusal has to come before the
    // data is read.
    EXPECT_EQ(sender.sendReverseUdp(largest.data(), reverseUdpMaxPacket + 1), -1);
    EXPECT_EQ(sender.sendReverseUdp(largest.data(), reverseUdpMaxPacket), reverseUdpMaxPacket);
    const std::vector<exciterPacket> got = exciter->waitFor(received + 1, 5000);
    ASSERT_EQ(got.size(), received + 1);
    EXPECT_EQ(got.back().bytes, largest);
    // The four cases used 2 to 5, so this is 6: the refused packet consumed no identification.
    EXPECT_EQ(capture.take(1).at(0).identification, identification);
}

class e2xSandbox : public testing::Test {
protected:
    // Far past the targets of blocks 100 to 119 (block 119's is 0x081800), yet less than half the
    // 24-bit range ahead, so timing messages count as due and go without a wait.
    void SetUp() override { counter.setCount(0x400000); }
    manualAudioCounter counter;
    // A tenth into second 500, which the count of openings per second relies on.
    fakeClock clock{500100000};
};

// In reverse mode the stream starts at the holdoff's timing message with CL SEQ and
// AFL SEQ 0 until the next timing message.
TEST_F(e2xSandbox, reverseModeStreamStartsWithSequenceZero_sandbox) {
    QM_REQUIRE_SANDBOX();
    auto exciter = testExciter::udp(eth1Address);
    e2xRig rig(&counter);
    rig.configure(e2xProtocolUdpReverse, eth1Address, exciter->port(), 16);
    rig.pass();
    ASSERT_EQ(rig.state(), E2X_OPERATIONAL);
    // Twenty blocks of a timing and a data message each. With a holdoff of 16 the stream starts at
    // block 115, leaving 5 blocks, hence the 10 packets awaited below.
    rig.queueBlocks(100, 20);
    rig.drain();
    const std::vector<exciterPacket> got = exciter->waitFor(10, 5000);
    ASSERT_EQ(got.size(), 10u);
    struct expected {
        uint32_t msg;
        uint16_t clSeq;
        uint16_t aflSeq;
    };
    // Messages 12 and 4 of block 115 would be AFL 31 and 32; both go out with zeros. Block 116's
    // timing message then resumes the real numbers, CL 116 and AFL 33.
    const expected first[] = {{12, 0, 0}, {4, 0, 0}, {12, 116, 33}, {4, 116, 34}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].clMsg, first[i].msg) << i;
        EXPECT_EQ(got[i].clSeq, first[i].clSeq) << i;
        EXPECT_EQ(got[i].aflSeq, first[i].aflSeq) << i;
    }
    for (const exciterPacket& p : got) EXPECT_TRUE(p.crcOk);
    EXPECT_EQ(exciter->counts().aflSeqBreaks, 0u);
}

TEST_F(e2xSandbox, sendWithoutRouteReopensAtMostOncePerSecond_sandbox) {
    QM_REQUIRE_SANDBOX();
    e2xRig rig(&counter, 1);
    testing::internal::CaptureStdout();
    // This address lies outside the pair's network, so sends fail with 101, Linux's ENETUNREACH.
    rig.configure(e2xProtocolUdp, "10.10.10.100", 9000, 0);
    // Passes run from 500.1 s to 505.0 s, a tenth apart and each with a packet to send. They touch
    // six different seconds, which gives the upper bound on openings.
    for (int tenth = 0; tenth < 50; ++tenth) {
        rig.queue(4, static_cast<uint16_t>(tenth));
        rig.pass();
        clock.setMonotonicUs(500100000 + (tenth + 1) * 100000);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    size_t openings = 0;
    for (size_t at = out.find("Opening UDP E2X connection to 10.10.10.100"); at != std::string::npos;
         at = out.find("Opening UDP E2X connection to 10.10.10.100", at + 1)) {
        ++openings;
    }
    EXPECT_GE(openings, 4u);
    EXPECT_LE(openings, 6u);  // seconds 500 to 505
    EXPECT_NE(out.find("Unable to send HDP packet (101: "), std::string::npos);
    EXPECT_EQ(rig.dlm.e2xPacketsSent(), 0);
    clock.advanceUs(1000001);
    rig.refresh();
    EXPECT_TRUE(rig.faultActive(8));
}

// Returns an empty text when the command cannot be started; the test's first check, which needs
// the entry present, then fails.
std::string neighbours() {
    std::string text;
    FILE* p = popen("ip neigh show dev eth0", "r");
    if (!p) return text;
    char line[256];
    while (fgets(line, sizeof line, p)) text += line;
    pclose(p);
    return text;
}

TEST_F(e2xSandbox, macEntryLivesWhileTheUdpLinkIsOpen_sandbox) {
    QM_REQUIRE_SANDBOX();
    const std::string entry = "192.168.100.50 lladdr 02:00:00:00:00:50 PERMANENT";
    e2xRig rig(&counter);
    rig.configure(e2xProtocolUdp, "192.168.100.50", 9000, 0, true, "02:00:00:00:00:50");
    rig.pass();
    ASSERT_EQ(rig.state(), E2X_OPERATIONAL);
    EXPECT_NE(neighbours().find(entry), std::string::npos) << neighbours();

    clock.advanceUs(2000000);
    rig.configure(e2xProtocolUdp, "0.0.0.0", 9000, 0, true, "02:00:00:00:00:50");
    rig.pass();
    EXPECT_EQ(neighbours().find(entry), std::string::npos) << neighbours();

    clock.advanceUs(2000000);
    rig.configure(e2xProtocolTcp, "192.168.100.50", 9000, 0, true, "02:00:00:00:00:50");
    rig.pass();
    // Shows that the TCP link did open, so the missing entry is not just the result of a link left
    // closed.
    EXPECT_NE(rig.state(), E2X_DISCONNECTED);
    // Searches for the state alone, because connecting over TCP can leave an ordinary,
    // non-permanent entry for the same address.
    EXPECT_EQ(neighbours().find("PERMANENT"), std::string::npos) << neighbours();
}

}  // namespace
