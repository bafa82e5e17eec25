// The address texts that "-s" accepts: dotted IPv4 and colon-separated MAC addresses.
#pragma once

#include "config/cfgTypes.h"

// Four decimal fields of 0-255 joined by '.', nothing before or after. False leaves
// *out untouched.
bool parseIpText(const char* text, ip_addr_s* out);
// Six hexadecimal fields of 0-ff joined by ':', nothing before or after. False leaves
// *out untouched.
bool parseMacText(const char* text, mac_addr_s* out);
