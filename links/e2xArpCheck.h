// Whether the kernel's ARP table lets the exciter be reached: the text of
// "/proc/net/arp" read line by line, the exciter's line found by its exact address.
#pragma once

#include <cstddef>

constexpr const char* e2xArpTablePath = "/proc/net/arp";
constexpr size_t e2xArpBufferBytes = 4096;

// True when the address has no line, or its line's flags mark the entry complete (0x2)
// or permanent (0x4); false for an entry with neither, or a line whose flags cannot be
// read.
bool e2xArpEntryUsable(const char* arpText, const char* dottedAddress);

// Reads at most e2xArpBufferBytes - 1 bytes of the table into the buffer and judges them;
// false when the file cannot be opened or is empty.
bool e2xArpCheck(const char* path, const char* dottedAddress, char (&buffer)[e2xArpBufferBytes]);
