// CRC utilities.
#include "services/crc.h"

#include <mutex>

#include "services/crc16Table.h"

namespace {

struct widthParameters {
    uint32_t width;
    uint32_t polynomial;
};
constexpr widthParameters widths[] = {{8, 0x31}, {16, 0x1021}, {32, 0x04C11DB7}};

struct sharedTable {
    std::once_flag built;
    uint32_t entries[crcObject::tableSize];
};
sharedTable tables[3];

// For each byte value i: w shifts of i, feeding back the polynomial whenever the top
// bit of the width is set; the entry is the result aligned to the top of the word.
void buildTable(uint32_t* entries, uint32_t width, uint32_t polynomial, uint32_t topBit) {
    const uint32_t widthMask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    for (uint32_t i = 0; i < crcObject::tableSize; ++i) {
        uint32_t v = i;
        for (uint32_t bit = 0; bit < width; ++bit) v = (v & topBit) ? (v << 1) ^ polynomial : v << 1;
        entries[i] = (v & widthMask) << (32 - width);
    }
}

}  // namespace

int crcObject::crcInitTable(uint32_t width) {
    for (int w = 0; w < 3; ++w) {
        if (widths[w].width != width) continue;
        width_ = width;
        initial_ = 0xFFFFFFFFu << (32 - width);
        polynomial_ = widths[w].polynomial;
        topBit_ = 1u << (width - 1);
        sharedTable& t = tables[w];
        std::call_once(t.built, buildTable, t.entries, width_, polynomial_, topBit_);
        table_ = t.entries;
        return 0;
    }
    return -1;
}

uint32_t crcObject::crcUpdate(const void* bytes, uint32_t length, bool restart) {
    if (!table_) crcInitTable(32);
    uint32_t reg = restart ? initial_ : register_;
    const auto* data = static_cast<const uint8_t*>(bytes);
    for (uint32_t i = 0; i < length; ++i) reg = (reg << 8) ^ table_[data[i] ^ (reg >> 24)];
    register_ = reg;
    return reg >> (32 - width_);
}

uint16_t crc16(const void* bytes, uint32_t length) {
    uint16_t reg = 0xFFFF;
    const auto* data = static_cast<const uint8_t*>(bytes);
    for (uint32_t i = 0; i < length; ++i) reg = static_cast<uint16_t>((reg >> 8) ^ crc16Table[(data[i] ^ reg) & 0xFF]);
    return reg;
}

uint16_t crc16Bitwise(const void* bytes, uint32_t length) {
    uint32_t reg = 0xFFFF;
    const auto* data = static_cast<const uint8_t*>(bytes);
    for (uint32_t i = 0; i < length; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const uint32_t feedback = ((reg >> 15) ^ (data[i] >> bit)) & 1u;
            reg = ((reg ^ (feedback ? 0x0810u : 0u)) << 1) | feedback;
        }
    }
    return static_cast<uint16_t>(reg);
}
