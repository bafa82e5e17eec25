// The constant table of the reflected CRC-16 (polynomial 0x8408) that `crc16` runs on.
#pragma once

#include <cstdint>

extern const uint16_t crc16Table[256];
