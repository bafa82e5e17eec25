// ARP table requests.
#include "osAbstraction/arpRequest.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "osAbstraction/uniqueFd.h"

// Fills a zeroed ARP request for one address and interface, which arpIoctl then runs on a
// short-lived datagram socket.
arpreq makeArpRequest(const char* interfaceName, uint32_t address) {
    arpreq r{};
    sockaddr_in ip{};
    ip.sin_family = AF_INET;
    ip.sin_addr.s_addr = address;
    memcpy(&r.arp_pa, &ip, sizeof ip);
    r.arp_ha.sa_family = ARPHRD_ETHER;
    // Copying one byte less than the field leaves the zeroed last byte as terminator, so a longer
    // name is cut.
    strncpy(r.arp_dev, interfaceName, sizeof r.arp_dev - 1);
    return r;
}

int arpIoctl(unsigned long request, arpreq* r) {
    const uniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return errno;
    return ioctl(fd.get(), request, r) < 0 ? errno : 0;
}
