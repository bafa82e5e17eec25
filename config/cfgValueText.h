// The strict readings of the value texts read field by field: IPv4 and MAC addresses, as
// their items read them, and dates and times, which an item scans as far as they match,
// keeping the rest of its old value; whoever takes a date on a person's word reads it here
// first, whole.
#pragma once

#include "config/cfgTypes.h"

// Four decimal fields of 0-255 joined by '.', nothing before or after. False leaves
// *out untouched.
bool parseIpText(const char* text, ip_addr_s* out);
// Six hexadecimal fields of one or two digits joined by ':', nothing before or after.
// False leaves *out untouched.
bool parseMacText(const char* text, mac_addr_s* out);
// A date and time as the date-and-time items print it, "2024-03-08 14:05:00": a day of
// the month, hours 0-23, minutes and seconds 0-59, nothing before or after. False leaves
// *out untouched.
bool parseDateTimeText(const char* text, qmtime_s* out);
