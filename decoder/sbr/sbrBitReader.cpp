// SBR payload reader and check word; see the header.
#include "decoder/sbr/sbrBitReader.h"

namespace {

// x^10 + x^9 + x^5 + x^4 + x + 1 without its top term.
constexpr uint32_t CRC_POLY = 0x233;
constexpr uint32_t CRC_MASK = 0x3FF;

// Feeds the low bits of value, highest first. From crc 0, a single 1 bit gives 0x233.
uint32_t crcUpdate(uint32_t crc, uint32_t value, int32_t bits) {
    for (int32_t i = bits - 1; i >= 0; --i) {
        const uint32_t top = (crc >> 9) & 1u;
        crc = (crc << 1) & CRC_MASK;
        if (top ^ ((value >> i) & 1u)) crc ^= CRC_POLY;
    }
    return crc;
}

}  // namespace

// bitCount must not exceed what data holds, as it alone bounds the fetching. The bytes are not
// copied and must outlive the reading.
void CSbrBitReader::init(const uint8_t* data, int32_t bitCount) {
    next = data;
    cacheBits = 0;
    cache = 0;
    readCount = 0;
    leftCount = bitCount;
}

uint32_t CSbrBitReader::getBits(int32_t n) {
    readCount += n;
    // With 3 bits left, a request for 8 returns those 3 and adds 8 to readCount; later calls
    // return 0.
    if (n > leftCount) {
        const int32_t available = leftCount;
        leftCount = 0;
        uint32_t value = 0;
        for (int32_t i = 0; i < available; ++i) {
            if (cacheBits == 0) {
                cache = (cache << 8) | *next++;
                cacheBits = 8;
            }
            --cacheBits;
            value = (value << 1) | ((cache >> cacheBits) & 1u);
        }
        // Drops the padding bits of a last byte that was only partly payload.
        cacheBits = 0;
        return value;
    }
    leftCount -= n;
    // With more than 16 bits cached any field fits; otherwise two more bytes still fit the 32-bit
    // cache.
    if (cacheBits <= 16) {
        // Only bytes inside the payload are fetched: the bits left bound the refill.
        const int32_t wanted = leftCount + n - cacheBits;
        for (int32_t b = 0; b < 2 && wanted > b * 8; ++b) {
            cache = (cache << 8) | *next++;
            cacheBits += 8;
        }
    }
    cacheBits -= n;
    return (cache >> cacheBits) & ((1u << n) - 1u);
}

uint32_t CSbrBitReader::sbrCrc(int32_t n) {
    uint32_t crc = 0;
    for (; n >= 16; n -= 16) crc = crcUpdate(crc, getBits(16), 16);
    if (n > 0) crc = crcUpdate(crc, getBits(n), n);
    return crc;
}

bool CSbrBitReader::crcCheck(int32_t n) {
    const uint32_t sent = getBits(10);
    // The CRC is run on a copy, so this reader does not move past the check word.
    CSbrBitReader copy = *this;
    return copy.sbrCrc(n < leftCount ? n : leftCount) == sent;
}
