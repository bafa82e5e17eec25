// The process's one CRC engine: the table-driven CRC object of width 8, 16 or 32 (most
// significant bit first, initial value all ones, no final inversion), the reflected
// `crc16`, and the register steps that the packet headers and the PSD framing run on.
//
// Width 8 is CRC-8/NRSC-5 (polynomial 0x31), width 16 CRC-16/IBM-3740 (0x1021) and
// width 32 CRC-32/MPEG-2 (0x04C11DB7). One table per polynomial serves the whole
// process, built at compile time.
#pragma once

#include <cstdint>

class crcObject {
public:
    static constexpr uint32_t tableSize = 256;

    // Width 8, 16 or 32: sets the object up for that width's shared table and returns 0;
    // any other width returns -1 and changes nothing.
    int crcInitTable(uint32_t width);

    // Runs the CRC over length bytes, from the initial value when restart is set, else
    // from the value the previous call left. Returns the CRC of the object's width in
    // the low bits. An object never initialised is set up for width 32 first.
    uint32_t crcUpdate(const void* bytes, uint32_t length, bool restart);

    uint32_t width() const { return width_; }
    // The shared table in use (entries aligned to the top of a 32-bit word), or null.
    const uint32_t* table() const { return table_; }

private:
    uint32_t width_ = 0;
    uint32_t initial_ = 0;     // aligned to the top of the register
    const uint32_t* table_ = nullptr;
    uint32_t register_ = 0;  // aligned to the top; kept for continued calls
};

// CRC-16/MCRF4XX: reflected polynomial 0x8408, initial value 0xFFFF, no final inversion.
uint16_t crc16(const void* bytes, uint32_t length);

// The most-significant-bit-first table of width 8, 16 or 32 (entries aligned to the top
// of a 32-bit word), or null for another width.
const uint32_t* crcMsbFirstTable(uint32_t width);
// Runs length bytes through such a table from the register given (aligned to the top).
uint32_t crcMsbFirstRun(const uint32_t* table, uint32_t reg, const void* bytes, uint32_t length);
// Runs length bytes through the reflected polynomial 0x8408 from the register given.
uint16_t crc16ReflectedRun(uint16_t reg, const void* bytes, uint32_t length);
// Runs length bytes through the reflected polynomial 0xEDB88320 from the register given.
uint32_t crc32ReflectedRun(uint32_t reg, const void* bytes, uint32_t length);

// CRC-16/IBM-3740 computed bit by bit; equals crcUpdate of a width-16 object.
uint16_t crc16Bitwise(const void* bytes, uint32_t length);
