// Host names, ARP look-ups and the IPv4 header checksum.
#include "osAbstraction/osaNetUtils.h"

#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <sys/ioctl.h>

#include "osAbstraction/arpRequest.h"
#include "osAbstraction/osaSocket.h"
#include "osAbstraction/osaSocketContext.h"

// Resolves a socket object's host name into its IPv4 address, looks up the hardware address of its
// destination in the kernel's ARP table, and computes the IPv4 header checksum. The three work
// independently of each other.
int osaResolveHostName(sockObject* object) {
    if (!object) return -1;
    char name[osaHostNameSize + 1] = {};
    memcpy(name, object->hostName, strnlen(object->hostName, osaHostNameSize));
    hostent entry{};
    hostent* found = nullptr;
    char work[1024];
    int hostError = 0;
    if (gethostbyname_r(name, &entry, work, sizeof work, &found, &hostError) != 0 || !found ||
        found->h_addrtype != AF_INET || found->h_length != 4 || !found->h_addr_list[0])
        return -1;
    memcpy(object->ipAddr, found->h_addr_list[0], 4);
    return 0;
}

int osaSockDestMacAddress(sockObject* object, uint8_t mac[6]) {
    osaStatus status = OSA_OK;
    const sockContext* c = sockContextOf(object, __func__, &status);
    if (!c) return status;
    arpreq request = makeArpRequest(osaArpInterface, c->dest.sin_addr.s_addr);
    const int error = arpIoctl(SIOCGARP, &request);
    // mac is written even when the look-up fails, so only a return of 0 makes it meaningful.
    memcpy(mac, request.arp_ha.sa_data, 6);
    static constexpr uint8_t noMac[6] = {};
    // An entry counts only if it is complete or permanent and its address is not all zeros.
    const bool usable = error == 0 && (request.arp_flags & (ATF_COM | ATF_PERM)) && memcmp(mac, noMac, 6) != 0;
    return usable ? 0 : -1;
}

uint16_t ipHeaderChecksum(const void* words, int count) {
    const auto* bytes = static_cast<const uint8_t*>(words);
    uint32_t sum = 0;
    for (int i = 0; i < count; ++i) {
        uint16_t word;
        memcpy(&word, bytes + 2 * i, sizeof word);
        sum += word;
    }
    // Two folds are needed because the first can carry again: 0x1FFFF becomes 0x10000, then
    // 0x0001, and the result is 0xFFFE.
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum = (sum >> 16) + (sum & 0xFFFF);
    return static_cast<uint16_t>(~sum);
}
