// What sockets do to the machine's network state, inside the sandbox's own network
// namespace (eth0 192.168.100.1): the static ARP entry of a transmit destination, and a
// host name that cannot be resolved.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "osAbstraction/osaSocket.h"
#include "sandbox.h"

namespace {

// The line of /proc/net/arp for the address, or "".
std::string arpLine(const std::string& address) {
    std::ifstream in("/proc/net/arp");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, address.size() + 1, address + " ") == 0) return line;
    return "";
}

// destMac stays all zero here. A test that wants a static ARP entry fills it in before the open.
sockObject transmitterTo(uint8_t lastOctet) {
    sockObject o{};
    o.type = OSA_UDP_TRANSMIT;
    const uint8_t address[4] = {192, 168, 100, lastOctet};
    memcpy(o.ipAddr, address, 4);
    o.remotePort = 9000;
    return o;
}

TEST(osaSocketSandbox, staticArpEntryLivesAsLongAsTheSocket) {
    QM_REQUIRE_SANDBOX();
    sockObject tx = transmitterTo(9);
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    memcpy(tx.destMac, mac, 6);
    // The table must not know the address beforehand, or the entry found after the open would
    // prove nothing.
    ASSERT_EQ(arpLine("192.168.100.9"), "");
    ASSERT_EQ(osaSockOpen(&tx), OSA_OK);
    EXPECT_THAT(arpLine("192.168.100.9"),
                testing::MatchesRegex("192\\.168\\.100\\.9 +0x1 +0x6 +02:11:22:33:44:55 +\\* +eth0"));

    uint8_t found[6] = {};
    // Reads the hardware address back through the socket object, which has to agree with what the
    // kernel's table shows.
    EXPECT_EQ(osaSockDestMacAddress(&tx, found), 0);
    EXPECT_EQ(memcmp(found, mac, 6), 0);
    // No host has to answer at this address: the static entry supplies the hardware address, so
    // the datagram can leave without an ARP exchange.
    EXPECT_EQ(osaSockWrite(&tx, "to the pinned address", 21), 21);

    EXPECT_EQ(osaSockClose(&tx), OSA_OK);
    EXPECT_EQ(arpLine("192.168.100.9"), "") << "closing removed the entry";

    // This destination has no destMac, so opening it adds no entry and the lookup has nothing to
    // find.
    sockObject unknown = transmitterTo(77);
    ASSERT_EQ(osaSockOpen(&unknown), OSA_OK);
    // The array starts as ones so that the zeros expected afterwards can come only from the failed
    // lookup clearing its output.
    uint8_t none[6] = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(osaSockDestMacAddress(&unknown, none), -1) << "no entry for that destination";
    EXPECT_EQ(memcmp(none, "\0\0\0\0\0\0", 6), 0);
    osaSockClose(&unknown);
}

TEST(osaSocketSandbox, unresolvableHostNameFailsTheOpen) {
    QM_REQUIRE_SANDBOX();
    sockObject client{};
    client.type = OSA_TCP_CLIENT;
    client.remotePort = 10000;
    // The .invalid top-level domain is reserved and has no hosts, so the lookup fails whatever
    // name server is configured.
    strcpy(client.hostName, "no-such-host.invalid");
    testing::internal::CaptureStdout();
    EXPECT_EQ(osaSockOpen(&client), OSA_SOCKET_ERROR);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr("Unable to resolve host name"));
    // The failure comes before a connection is tried, and the object must be left closed as after
    // other failed opens.
    EXPECT_FALSE(client.isOpen);
}

}  // namespace
