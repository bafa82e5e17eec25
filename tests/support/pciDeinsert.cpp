// De-insertion of the PDU control code word.
#include "pciDeinsert.h"

namespace {

constexpr uint32_t amP1Bytes = 469;  // 3750 bits: a 22-bit word, the last byte right-aligned

uint32_t wordBits(size_t n) { return n == amP1Bytes ? 22 : 24; }

}  // namespace

std::vector<uint32_t> pciPositions(uint32_t n) {
    const uint32_t k = wordBits(n);
    const uint32_t startByte = n <= 8999 ? 15 : n - 3750;
    // The division drops its remainder before the factor 8, so the spacing is whole bytes and each
    // code bit lies at the top of a byte. For n = 469 that is 22 bits from byte 15, (469 - 15) /
    // 22 = 20 bytes apart, at 120, 280 and on to 3480.
    const uint32_t spacingBits = 8 * ((n - startByte) / k);
    std::vector<uint32_t> positions;
    for (uint32_t j = 0; j < k; ++j) positions.push_back(8 * startByte + j * spacingBits);
    return positions;
}

pciFound pciDeinsert(const std::vector<uint8_t>& pdu) {
    const size_t n = pdu.size();
    std::vector<uint8_t> bytes = pdu;
    if (n == amP1Bytes) bytes[n - 1] = static_cast<uint8_t>(bytes[n - 1] << 2);  // its last 6 bits back in place
    std::vector<bool> bits;
    for (uint8_t b : bytes) {
        for (int i = 7; i >= 0; --i) bits.push_back(((b >> i) & 1) != 0);
    }
    const std::vector<uint32_t> positions = pciPositions(static_cast<uint32_t>(n));
    pciFound found{0, {}};
    std::vector<bool> rest;
    size_t next = 0;
    for (uint32_t q = 0; q < bits.size(); ++q) {
        // Positions ascend, so one cursor is enough; it is also the number of the word's bit being
        // filled.
        if (next < positions.size() && q == positions[next]) {
            if (bits[q]) found.word |= 1u << next;
            ++next;
        } else {
            rest.push_back(bits[q]);
        }
    }
    // A 469-byte PDU leaves 3752 - 22 = 3730 bits, so 466 bytes; the two bits over are the zeros
    // the shift above brought in.
    for (size_t i = 0; i + 8 <= rest.size(); i += 8) {
        uint8_t b = 0;
        for (size_t t = 0; t < 8; ++t) b = static_cast<uint8_t>((b << 1) | (rest[i + t] ? 1 : 0));
        found.data.push_back(b);
    }
    return found;
}

uint32_t pciWordBits(uint32_t word, size_t n) { return word & ((1u << wordBits(n)) - 1u); }
