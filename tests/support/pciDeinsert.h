// Takes the PDU control code word out of a channel PDU again, bit by bit, as a receiver
// would: written from the rule of where the word's bits go, independent of the core's
// shift-register insertion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Where the code bits of an n-byte PDU lie, in bits from the most significant bit of the
// first byte, bit 0 of the word first.
std::vector<uint32_t> pciPositions(uint32_t n);

struct pciFound {
    uint32_t word;              // the bits found, bit 0 of the word first
    std::vector<uint8_t> data;  // the PDU's own bytes before the word went in (all that survive whole)
};
pciFound pciDeinsert(const std::vector<uint8_t>& pdu);

// The part of a code word an n-byte PDU carries: 22 bits for 469 bytes, else 24.
uint32_t pciWordBits(uint32_t word, size_t n);
