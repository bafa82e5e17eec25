// Byte order: network to host conversions (used in both directions) and byte reversal
// for turning big-endian fields around.
#pragma once

#include <cstdint>

uint16_t osaNtohs(uint16_t networkValue);
uint32_t osaNtohl(uint32_t networkValue);

// Reverses the first n bytes in place; returns the exchanges made (n / 2, 0 for n <= 1).
int reverseBytes(void* buffer, int n);
// Copies n bytes of the source into the destination, the source's last byte first;
// nothing for n <= 0. The two must not overlap.
void copyReversed(void* destination, const void* source, int n);
