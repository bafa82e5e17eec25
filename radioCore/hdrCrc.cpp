// Header CRCs: tables aligned to the top of a 32-bit word, computed at compile time.
#include "radioCore/hdrCrc.h"

#include <array>

namespace {

using crcTable = std::array<uint32_t, 256>;

// Entry for each byte: the register after shifting the byte through the polynomial,
// most significant bit first, with the polynomial aligned to the top of the word.
constexpr crcTable msbFirstTable(uint32_t polynomial, int width) {
    crcTable table{};
    const uint32_t top = polynomial << (32 - width);
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint32_t reg = byte << 24;
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x80000000u) ? (reg << 1) ^ top : reg << 1;
        table[byte] = reg;
    }
    return table;
}

constexpr crcTable reflectedTable(uint32_t polynomial) {
    crcTable table{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint32_t reg = byte;
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 1u) ? (reg >> 1) ^ polynomial : reg >> 1;
        table[byte] = reg;
    }
    return table;
}

constexpr crcTable crc8Table = msbFirstTable(0x31, 8);
constexpr crcTable crc16Table = msbFirstTable(0x1021, 16);
constexpr crcTable crc32Table = msbFirstTable(0x04C11DB7, 32);
constexpr crcTable jamTable = reflectedTable(0xEDB88320);

}  // namespace

int hdr_crc_init() { return 1; }

int hdr_crc_calc(int width, const uint8_t* data, uint32_t length, uint32_t* result) {
    const crcTable* table = nullptr;
    uint32_t reg = 0;
    switch (width) {
    case 8: table = &crc8Table; reg = 0xFF000000u; break;
    case 16: table = &crc16Table; reg = 0xFFFF0000u; break;
    case 32: table = &crc32Table; reg = 0xFFFFFFFFu; break;
    default: return 2;
    }
    for (uint32_t i = 0; i < length; ++i) reg = (reg << 8) ^ (*table)[data[i] ^ (reg >> 24)];
    *result = reg;
    return 1;
}

const char* hdr_crc_version() { return "hdr_crc v1.6 Jul 21 2008"; }

uint32_t hdr_crc_nameHash(uint32_t length, const char* text) {
    if (length == 0 || !text) return 0;
    uint32_t reg = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
        reg = (reg >> 8) ^ jamTable[(reg ^ c) & 0xFFu];
    }
    return reg;
}
