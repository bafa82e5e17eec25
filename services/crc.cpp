// The CRC engine: compile-time tables, one per polynomial, and the register steps on them.
#include "services/crc.h"

#include <array>

#include "services/crc16Table.h"

namespace {

using crcTable = std::array<uint32_t, crcObject::tableSize>;

// Entry for each byte: the register after shifting the byte through the polynomial,
// most significant bit first, with the polynomial aligned to the top of the word.
constexpr crcTable msbFirstTable(uint32_t polynomial, uint32_t width) {
    crcTable table{};
    // For width 8 the polynomial 0x31 becomes 0x31000000, so the same top-bit test works for each
    // width. The width must lie in 1 to 32, because a shift by 32 is undefined.
    const uint32_t top = polynomial << (32 - width);
    for (uint32_t byte = 0; byte < crcObject::tableSize; ++byte) {
        uint32_t reg = byte << 24;
        // A set top bit is shifted out and the polynomial folded in. For width 8, byte 1 shifts
        // seven times to 0x80000000, and the eighth step leaves 0x31000000.
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x80000000u) ? (reg << 1) ^ top : reg << 1;
        table[byte] = reg;
    }
    return table;
}

// Here the least significant bit goes first, so the register shifts right and the polynomial is
// given bit-reversed. Byte 0x80 reaches 1 after seven shifts, and the eighth makes its entry the
// polynomial itself.
constexpr crcTable reflectedTable(uint32_t polynomial) {
    crcTable table{};
    for (uint32_t byte = 0; byte < crcObject::tableSize; ++byte) {
        uint32_t reg = byte;
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 1u) ? (reg >> 1) ^ polynomial : reg >> 1;
        table[byte] = reg;
    }
    return table;
}

constexpr crcTable crc8Table = msbFirstTable(0x31, 8);
constexpr crcTable crc16MsbTable = msbFirstTable(0x1021, 16);
constexpr crcTable crc32Table = msbFirstTable(0x04C11DB7, 32);
constexpr crcTable crc32ReflectedTable = reflectedTable(0xEDB88320);

}  // namespace

const uint32_t* crcMsbFirstTable(uint32_t width) {
    switch (width) {
    case 8: return crc8Table.data();
    case 16: return crc16MsbTable.data();
    case 32: return crc32Table.data();
    default: return nullptr;
    }
}

uint32_t crcMsbFirstRun(const uint32_t* table, uint32_t reg, const void* bytes, uint32_t length) {
    const auto* data = static_cast<const uint8_t*>(bytes);
    // The top byte of the register, combined with the data byte, picks the entry. For narrow
    // widths the bits below the CRC stay zero, since both the entries and the register are aligned
    // to the top.
    for (uint32_t i = 0; i < length; ++i) reg = (reg << 8) ^ table[data[i] ^ (reg >> 24)];
    return reg;
}

uint16_t crc16ReflectedRun(uint16_t reg, const void* bytes, uint32_t length) {
    const auto* data = static_cast<const uint8_t*>(bytes);
    // The mask keeps the index within the 256 entries, as the 16-bit register reaches above the
    // data byte.
    for (uint32_t i = 0; i < length; ++i) reg = static_cast<uint16_t>((reg >> 8) ^ crc16Table[(data[i] ^ reg) & 0xFF]);
    return reg;
}

uint32_t crc32ReflectedRun(uint32_t reg, const void* bytes, uint32_t length) {
    const auto* data = static_cast<const uint8_t*>(bytes);
    for (uint32_t i = 0; i < length; ++i) reg = (reg >> 8) ^ crc32ReflectedTable[(reg ^ data[i]) & 0xFFu];
    return reg;
}

int crcObject::crcInitTable(uint32_t width) {
    const uint32_t* table = crcMsbFirstTable(width);
    if (!table) return -1;
    width_ = width;
    // Ones fill only the top width bits: width 8 gives 0xFF000000. register_ is left alone, so the
    // first update after a change of width must ask for a restart.
    initial_ = 0xFFFFFFFFu << (32 - width);
    table_ = table;
    return 0;
}

uint32_t crcObject::crcUpdate(const void* bytes, uint32_t length, bool restart) {
    // Without this, width_ would still be 0 and the final shift would be by 32 bits.
    if (!table_) crcInitTable(32);
    register_ = crcMsbFirstRun(table_, restart ? initial_ : register_, bytes, length);
    return register_ >> (32 - width_);
}

uint16_t crc16(const void* bytes, uint32_t length) { return crc16ReflectedRun(0xFFFF, bytes, length); }

uint16_t crc16Bitwise(const void* bytes, uint32_t length) {
    uint32_t reg = 0xFFFF;
    const auto* data = static_cast<const uint8_t*>(bytes);
    for (uint32_t i = 0; i < length; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const uint32_t feedback = ((reg >> 15) ^ (data[i] >> bit)) & 1u;
            // Feedback flips bits 4 and 11 before the shift and enters as bit 0 after it, which
            // together amount to 0x1021. Bits pushed above bit 15 do no harm: the feedback looks
            // at bit 15 alone and the final cast drops them.
            reg = ((reg ^ (feedback ? 0x0810u : 0u)) << 1) | feedback;
        }
    }
    return static_cast<uint16_t>(reg);
}
