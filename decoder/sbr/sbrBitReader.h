// The reader of one collected SBR payload: fields of up to 16 bits, most significant bit
// first, through a 32-bit cache refilled two bytes at a time, and the payload's 10-bit CRC.
#pragma once

#include <cstdint>

class CSbrBitReader {
public:
    void init(const uint8_t* data, int32_t bitCount);
    // n 1..16. Past the end only the bits left are returned, right-aligned, while bitsRead
    // still grows by n: the caller's bits-read check then fails the payload.
    uint32_t getBits(int32_t n);
    int32_t bitsRead() const { return readCount; }
    int32_t bitsLeft() const { return leftCount; }
    // Reads the 10-bit check word and compares it with the CRC of the next min(n, bits left)
    // bits; the reader stays just after the check word.
    bool crcCheck(int32_t n);
    // CRC of the next n bits, read from this reader.
    uint32_t sbrCrc(int32_t n);

private:
    const uint8_t* next = nullptr;
    int32_t cacheBits = 0;
    uint32_t cache = 0;
    int32_t readCount = 0;
    int32_t leftCount = 0;
};
