// ARP table requests on one interface, by the kernel's ARP ioctls.
#pragma once

#include <cstdint>
#include <net/if_arp.h>

// A request for the IPv4 address (network order) on the interface.
arpreq makeArpRequest(const char* interfaceName, uint32_t address);
// Runs SIOCGARP, SIOCSARP or SIOCDARP; returns 0 or the system's error number.
int arpIoctl(unsigned long request, arpreq* r);
